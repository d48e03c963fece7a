/*
 * Builds the text of a query plan as a list of entries, joined from fixed sentence pieces and the
 * names, costs and row counts the caller supplies. The public methods put together headers,
 * sections and condition texts, and these pass through a few small writers that append to the
 * shared lines_ list. When lines_ is null, nothing is recorded. Statement texts have passwords
 * after ENCRYPTED WITH masked before they are wrapped and stored. The order of the plan is the
 * order of the calls, as entries are simply appended.
 */
#include "engine/sql/plan_text/plan_writer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "engine/foundation/plan_texts.h"

namespace brdb {
namespace {

// The fixed sentences of a plan.
namespace sentence {
constexpr std::string_view StatementTitle = "SQL statement (Executed with 4.26 Build 3)";
constexpr std::string_view SubQueryTitle = "Sub-query";
constexpr std::string_view QuerySuffix = " query";
constexpr std::string_view FooterStart = ">>>>> ";
constexpr std::string_view FooterRows = " rows affected in ";
constexpr std::string_view FooterSeconds = " seconds";

constexpr std::string_view ResultSetGeneration = "Result Set Generation";
constexpr std::string_view Live = "Result set will be live";
constexpr std::string_view Canned = "Result set will be canned";
constexpr std::string_view Rows = "Result set will consist of one or more rows";
constexpr std::string_view GroupedRow = "Result set will consist of one grouped row";
constexpr std::string_view GroupedRows = "Result set will consist of one or more grouped rows";
constexpr std::string_view GroupedBy =
    "Result set will be grouped by the following column(s) using a temporary index:";
constexpr std::string_view TheExpression = "The expression:";
constexpr std::string_view HavingApplied =
    "will be applied to each grouped row in the result set after the result set is generated";
constexpr std::string_view DistinctRows = "Result set will consist of one or more distinct rows";
constexpr std::string_view DistinctRemoved =
    "Duplicate result set rows will be removed using a temporary index on all of the result set "
    "columns";
constexpr std::string_view PhysicalOrder = "Result set will be in physical record order for the table ";
constexpr std::string_view SecondaryOrder = "Result set will be ordered by the secondary index ";
constexpr std::string_view ForTheTable = " for the table ";
constexpr std::string_view PrimaryOrder = "Result set will be ordered by the primary index for the table ";
constexpr std::string_view OrderNoCase =
    "Result set will be ordered by the following column(s) using a case-insensitive temporary "
    "index:";
constexpr std::string_view OrderCase =
    "Result set will be ordered by the following column(s) using a case-sensitive temporary index:";
constexpr std::string_view OrderByGrouping =
    "Result set will be ordered by the temporary index created for the grouping";
constexpr std::string_view Merged =
    "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
    "operations, and any distinct merging will use a temporary index";

constexpr std::string_view ScanExpression = "Scan Expression Execution";
constexpr std::string_view ScanApplied =
    "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result "
    "set is generated";

constexpr std::string_view SubQueryExecution = "Sub-Query Execution";
constexpr std::string_view EstimatedCost = " and is estimated to cost ";
constexpr std::string_view PerCandidateRow = " bytes per candidate row";

constexpr std::string_view TablesInvolved = "Tables Involved";
constexpr std::string_view OpenedExclusive = ") table opened exclusive, has ";
constexpr std::string_view OpenedShared = ") table opened shared, has ";
constexpr std::string_view RowsEnd = " rows";

constexpr std::string_view WhereClause = "WHERE Clause Execution";
constexpr std::string_view TextSearchNote =
    "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
    "I/O costs";
constexpr std::string_view NotNote =
    "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
    "the need for an additional record scan to remove deleted records";
constexpr std::string_view Rewritten = "has been rewritten and is ";
constexpr std::string_view Is = "is ";
constexpr std::string_view Covers = ", covers ";
constexpr std::string_view CoversRows = " rows or index keys, costs ";
constexpr std::string_view CostBytes = " bytes, and will be applied to the ";
constexpr std::string_view BeforeJoins = ") before any joins";
constexpr std::string_view OuterTarget =
    "will be applied to each candidate row in the result set as the result set is generated due to "
    "the ";
constexpr std::string_view OuterTargetEnd = ") being the target of an OUTER join";
constexpr std::string_view PerRow = " and will be applied to each candidate row in the ";
constexpr std::string_view PerRowEnd = ") as the result set is generated";
// Opens a parenthesis that BeforeJoins, OuterTargetEnd or PerRowEnd closes after the correlation
// name. The pieces carry their own blanks and punctuation because Concat inserts no separator.
constexpr std::string_view TableOpen = " table (";
}  // namespace sentence

// Removes blanks alone; tabs and line breaks at the end stay.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The buffer is ample for the integers passed here: a 64-bit value needs at most 20 characters
// including its sign. The output does not depend on the locale.
template <typename T>
std::string Decimal(T value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// The views may point into temporaries such as the result of Decimal, since those live until the
// end of the calling expression.
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

// Breaks a long text into pieces joined by CR LF inside one entry. With a width of 10, "alpha beta
// gamma" passes the limit at the second blank (i=10), where breakAt is 11; the piece "alpha beta"
// is written without its trailing blank and the next one starts at "gamma".
std::string TPlanWriter::WrapEntry(std::string_view text) {
  std::string out;
  size_t start = 0;    // first character of the current piece
  size_t breakAt = 0;  // the piece may end before this position (0: no break point yet)
  char quote = 0;
  auto piece = [&](size_t end) {
    // The separator goes in front of a piece, and start is 0 for the first piece alone, so the
    // text does not begin with an extra line break.
    if (start > 0) out.append("\r\n");
    out.append(TrimRight(text.substr(start, end - start)));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      piece(i);
      // CR LF counts as one break; without this step it would yield an additional empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
      breakAt = 0;
      quote = 0;
      continue;
    }
    // Inside quotes no break point is recorded, so a literal is not split, even if the line grows
    // past the width.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ' ' || c == ',' || c == '-') {
      // The break lies behind the character, so a comma or hyphen stays on the line it ends.
      breakAt = i + 1;
    }
    // Both conditions are needed: a piece that is too long but has no break point keeps growing
    // until one turns up. breakAt is the latest point seen, so after the break it returns to 0 for
    // the new piece.
    if (i + 1 - start > kWidth && breakAt > start) {
      piece(breakAt);
      start = breakAt;
      while (start <= i && text[start] == ' ') ++start;
      breakAt = 0;
    }
  }
  piece(text.size());
  return out;
}

namespace {
// Bytes from 0x80 up count as word characters, so a keyword directly beside a non-ASCII UTF-8
// letter is not taken for a whole word.
bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The keyword at i (any case) standing as a whole word.
bool KeywordAt(std::string_view text, size_t i, std::string_view word) {
  // Only the text is converted to upper case, so word must be given in capitals. The length test
  // comes first and keeps the comparison within the text.
  if (i + word.size() > text.size() || (i > 0 && IsWordChar(text[i - 1]))) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != word[k]) return false;
  return i + word.size() == text.size() || !IsWordChar(text[i + word.size()]);
}

// Line breaks count as blanks too, so ENCRYPTED and WITH are recognised on separate lines.
size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The end of the quoted text opening at i (after its closing quote; a
// doubled quote stands for one); text.size() when it never closes.
size_t QuotedEnd(std::string_view text, size_t i) {
  const char q = text[i];
  for (size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] != q) continue;
    // In 'a''b' the quote at offset 2 is followed by another, so both are skipped; the quote at
    // offset 5 stands alone and the result is 6.
    if (k + 1 < text.size() && text[k + 1] == q) {
      ++k;
      continue;
    }
    return k + 1;
  }
  return text.size();
}
}  // namespace

// Copies the text and replaces the quoted password after ENCRYPTED WITH: ENCRYPTED WITH "abc"
// becomes ENCRYPTED WITH "********". The number of asterisks is fixed, so the length of the
// password does not show.
std::string TPlanWriter::MaskPasswords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Quoted texts and bracketed names are copied whole, so the word ENCRYPTED inside one is not
    // mistaken for the keyword. One that is not closed runs to the end of the text.
    if (c == '\'' || c == '"' || c == '[') {
      size_t end = text.size();
      if (c != '[') end = QuotedEnd(text, i);
      else if (const size_t close = text.find(']', i); close != std::string_view::npos) end = close + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (KeywordAt(text, i, "ENCRYPTED")) {
      // The 9 and the 4 are the lengths of ENCRYPTED and WITH. If the full pattern does not
      // follow, k is dropped and the character at i is copied like any other.
      size_t k = SkipBlanks(text, i + 9);
      if (KeywordAt(text, k, "WITH")) {
        k = SkipBlanks(text, k + 4);
        if (k < text.size() && (text[k] == '\'' || text[k] == '"')) {
          const size_t end = QuotedEnd(text, k);
          out.append(text.substr(i, k + 1 - i));
          out.append("********");
          // The closing quote is written if the source has one. The first test keeps a lone
          // opening quote at the end of the text from counting as its own closing quote.
          if (end > k + 1 && end <= text.size() && text[end - 1] == text[k]) out.push_back(text[k]);
          i = end;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string TPlanWriter::SecondsText(double seconds) {
  // Written as a negated comparison so that NaN, which compares false, also gives "0", along with
  // zero and negative values.
  if (!(seconds > 0) || !std::isfinite(seconds)) return "0";
  char buf[64];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3. A value of 0.00001
  // first comes out as "1e-05" and is then printed again as "0.00001".
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::general, 15);
  std::string text(buf, r.ptr);
  // The general form may print an exponent for very small or large
  // values; plan readers expect a plain decimal.
  if (text.find('e') != std::string::npos) {
    r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    text.assign(buf, r.ptr);
  }
  return text;
}

// One call makes one entry, even when the text is wrapped over several lines.
void TPlanWriter::Add(std::string_view text) {
  if (lines_ != nullptr) lines_->push_back(WrapEntry(text));
}

void TPlanWriter::Blank() {
  if (lines_ != nullptr) lines_->emplace_back();
}

void TPlanWriter::Rule(char c) {
  if (lines_ != nullptr) lines_->push_back(std::string(kWidth, c));
}

// The underline is as long as the title in bytes, which matches the visible width for the ASCII
// titles used here.
void TPlanWriter::Section(std::string_view title) {
  if (lines_ == nullptr) return;
  Add(title);
  lines_->push_back(std::string(title.size(), '-'));
  Blank();
}

// Leaves the sentence open: "The expression:" and the text must be followed by an entry that
// completes it, such as "is ..." or "will be applied ...".
void TPlanWriter::Expression(std::string_view text) {
  Add(sentence::TheExpression);
  Blank();
  Add(text);
  Blank();
}

void TPlanWriter::StatementHeader(std::string_view statementText) {
  // Returns early to spare the masking and wrapping of the statement when no plan is being
  // written.
  if (!Active()) return;
  Rule('=');
  Add(sentence::StatementTitle);
  Rule('=');
  Blank();
  // Masking comes before the entry is stored. The trimmed view points into the masked temporary,
  // which lives until Add returns.
  Add(TrimRight(MaskPasswords(statementText)));
  Blank();
}

void TPlanWriter::SubQueryHeader(std::string_view statementText) {
  Rule('-');
  Add(sentence::SubQueryTitle);
  Rule('-');
  Blank();
  Add(TrimRight(MaskPasswords(statementText)));
  Blank();
}

void TPlanWriter::SetMemberHeader(int setOperation, std::string_view statementText) {
  Rule('-');
  // The title is the text of the set operation followed by " query".
  Add(SetOperationText(setOperation) + std::string(sentence::QuerySuffix));
  Rule('-');
  Blank();
  Add(TrimRight(MaskPasswords(statementText)));
  Blank();
}

void TPlanWriter::MemberFooter() {
  Rule('-');
  Blank();
}

void TPlanWriter::StatementFooter(int64_t rowsAffected, double seconds) {
  if (!Active()) return;
  Rule('=');
  // Three rows in half a second give ">>>>> 3 rows affected in 0.5 seconds".
  Add(Concat({sentence::FooterStart, Decimal(rowsAffected), sentence::FooterRows, SecondsText(seconds),
              sentence::FooterSeconds}));
  Rule('=');
}

void TPlanWriter::ResultSetGeneration(const TResultSetPlan& plan) {
  if (lines_ == nullptr) return;
  // Names the order a scan delivers: IndexNo 255 stands for the physical record order, 0 for the
  // primary index, and other values for a secondary index, where IndexName is used as well.
  auto indexOrder = [&] {
    if (plan.IndexNo == 255)
      Add(Concat({sentence::PhysicalOrder, plan.TableName}));
    else if (plan.IndexNo != 0)
      Add(Concat({sentence::SecondaryOrder, plan.IndexName, sentence::ForTheTable, plan.TableName}));
    else
      Add(Concat({sentence::PrimaryOrder, plan.TableName}));
    Blank();
  };
  Section(sentence::ResultSetGeneration);
  // A live result set is described by its index order alone; the return skips grouping, DISTINCT,
  // temporary ordering and set members.
  if (plan.Live) {
    Add(sentence::Live);
    Blank();
    Add(sentence::Rows);
    Blank();
    indexOrder();
    return;
  }
  Add(sentence::Canned);
  Blank();
  // The first matching case wins: pure aggregates before GROUP BY, and that before DISTINCT. The
  // HAVING text is written within the GROUP BY case.
  if (plan.AggregatesOnly) {
    Add(sentence::GroupedRow);
    Blank();
  } else if (plan.GroupBy) {
    Add(sentence::GroupedRows);
    Blank();
    Add(sentence::GroupedBy);
    Blank();
    for (const std::string& f : plan.GroupByFields) Add(f);
    Blank();
    if (plan.HasHaving) {
      Expression(plan.HavingText);
      Add(sentence::HavingApplied);
      Blank();
    }
  } else if (plan.Distinct) {
    Add(sentence::DistinctRows);
    Blank();
    Add(sentence::DistinctRemoved);
    Blank();
  } else {
    Add(sentence::Rows);
    Blank();
  }
  // ORDER BY is served by an existing index if OrderByIndex is set, otherwise by a temporary one
  // whose columns are listed with their direction. Without ORDER BY, a grouped result follows the
  // index made for the grouping.
  if (plan.OrderBy && plan.OrderByIndex) {
    indexOrder();
  } else if (plan.OrderBy) {
    Add(plan.OrderByNoCase ? sentence::OrderNoCase : sentence::OrderCase);
    Blank();
    for (const auto& c : plan.OrderColumns) Add(c.Name + (c.Descending ? " DESC" : " ASC"));
    Blank();
  } else if (plan.GroupBy && !plan.AggregatesOnly) {
    Add(sentence::OrderByGrouping);
    Blank();
  }
  if (plan.HasSetMembers) {
    Add(sentence::Merged);
    Blank();
  }
}

void TPlanWriter::ScanExpression(std::string_view expressionText) {
  if (lines_ == nullptr) return;
  Section(sentence::ScanExpression);
  Expression(expressionText);
  // Completes the sentence that Expression has opened.
  Add(sentence::ScanApplied);
  Blank();
}

void TPlanWriter::SubQueryExecution(std::string_view conditionText, bool rewritten, int level, int64_t bytes) {
  if (lines_ == nullptr) return;
  Section(sentence::SubQueryExecution);
  Expression(conditionText);
  // The choice between the two openings tells whether the condition was rewritten; the level text
  // follows directly, so both end in a blank.
  Add(Concat({rewritten ? sentence::Rewritten : sentence::Is, OptimizationLevelText(level), sentence::EstimatedCost,
              Decimal(bytes), sentence::PerCandidateRow}));
  Blank();
}

void TPlanWriter::TableInvolved(std::string_view tableName, std::string_view correlationName, bool exclusive,
                                uint32_t recordCount) {
  if (lines_ == nullptr) return;
  // Gives, for example, "customer (c) table opened shared, has 10 rows". No blank entry follows,
  // so tables reported one after another form a block.
  Add(Concat({tableName, " (", correlationName, exclusive ? sentence::OpenedExclusive : sentence::OpenedShared,
              Decimal(recordCount), sentence::RowsEnd}));
}

void TPlanWriter::WhereHeader(bool hasTextSearch, bool hasNot) {
  if (lines_ == nullptr) return;
  Section(sentence::WhereClause);
  // The notes explain the figures of the conditions that follow, so this header has to be written
  // before them.
  if (hasTextSearch) {
    Add(sentence::TextSearchNote);
    Blank();
  }
  if (hasNot) {
    Add(sentence::NotNote);
    Blank();
  }
}

void TPlanWriter::ConditionAsFilter(std::string_view conditionText, bool rewritten, int level, int32_t rows,
                                    int64_t bytes, std::string_view tableName,
                                    std::string_view correlationName) {
  if (lines_ == nullptr) return;
  Expression(conditionText);
  // For a condition applied to a table before the joins. This is the form that reports the rows
  // covered as well as the bytes, in that order.
  Add(Concat({rewritten ? sentence::Rewritten : sentence::Is, OptimizationLevelText(level), sentence::Covers,
              Decimal(rows), sentence::CoversRows, Decimal(bytes), sentence::CostBytes, tableName,
              sentence::TableOpen, correlationName, sentence::BeforeJoins}));
  Blank();
}

void TPlanWriter::ConditionOnOuterJoinTarget(std::string_view conditionText, std::string_view tableName,
                                             std::string_view correlationName) {
  if (lines_ == nullptr) return;
  Expression(conditionText);
  // No optimization level or cost is given here; the sentence names the outer join target as the
  // reason for testing each candidate row.
  Add(Concat({sentence::OuterTarget, tableName, sentence::TableOpen, correlationName, sentence::OuterTargetEnd}));
  Blank();
}

void TPlanWriter::ConditionPerRow(std::string_view conditionText, int level, std::string_view tableName,
                                  std::string_view correlationName) {
  if (lines_ == nullptr) return;
  Expression(conditionText);
  // Takes no rewritten flag, so the sentence starts with "is ". Apart from the level it names the
  // table whose rows are tested, without rows or cost.
  Add(Concat({sentence::Is, OptimizationLevelText(level), sentence::PerRow, tableName, sentence::TableOpen,
              correlationName, sentence::PerRowEnd}));
  Blank();
}

}  // namespace brdb
