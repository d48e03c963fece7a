// TPlanWriter: the entries of a statement's execution plan, with every
// fixed sentence of the plan in one place (plan_writer.cpp).
//
// A plan is a list of entries (the statement's PlanLines); the text the
// caller gets is the entries joined by "\r\n". Each entry passes through
// WrapEntry, so that no piece of it is longer than 80 characters where a
// break is allowed. A writer over no list writes nothing, so callers need
// not test whether a plan was asked for before every line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brdb {

// How a SELECT's result set is produced, as its "Result Set Generation"
// section tells it.
struct TResultSetPlan {
  bool Live = false;
  // The first source table's name and the index that gives the order:
  // 255 the physical record order, 0 the primary index, else the secondary
  // index IndexName.
  std::string TableName;
  int32_t IndexNo = 0;
  std::string IndexName;
  // --- Canned results only.
  bool AggregatesOnly = false;  // aggregates without GROUP BY: one grouped row
  bool GroupBy = false;
  std::vector<std::string> GroupByFields;  // the grouping index's key fields
  bool HasHaving = false;
  std::string HavingText;
  bool Distinct = false;
  bool OrderBy = false;
  bool OrderByIndex = false;  // the ORDER BY order comes from the source index above
  bool OrderByNoCase = false;
  struct TOrderColumn {
    std::string Name;
    bool Descending = false;
  };
  // The result table's primary key fields (pseudo fields left out).
  std::vector<TOrderColumn> OrderColumns;
  bool HasSetMembers = false;
};

class TPlanWriter {
 public:
  // The width of rules and of wrapped pieces.
  static constexpr size_t kWidth = 80;

  // Appends to lines; nullptr writes nothing.
  explicit TPlanWriter(std::vector<std::string>* lines) : lines_(lines) {}

  bool Active() const { return lines_ != nullptr; }

  // One entry, wrapped.
  void Add(std::string_view text);
  // An empty entry.
  void Blank();
  // The title, a rule of "-" as long as the title, an empty entry.
  void Section(std::string_view title);

  // --- Headers and footers of queries.
  void StatementHeader(std::string_view statementText);
  void SubQueryHeader(std::string_view statementText);
  // setOperation: 1 UNION ... 6 EXCEPT ALL.
  void SetMemberHeader(int setOperation, std::string_view statementText);
  void MemberFooter();
  void StatementFooter(int64_t rowsAffected, double seconds);

  // --- SELECT sections.
  void ResultSetGeneration(const TResultSetPlan& plan);
  // "Scan Expression Execution" for a condition checked on every
  // candidate row.
  void ScanExpression(std::string_view expressionText);
  // "Sub-Query Execution": how an IN (SELECT ...) condition is answered
  // from the sub-select's result, the first time it is.
  void SubQueryExecution(std::string_view conditionText, bool rewritten, int level, int64_t bytes);

  // --- WHERE sections.
  // One line of "Tables Involved" (the caller writes the section title
  // and the closing empty entry).
  void TableInvolved(std::string_view tableName, std::string_view correlationName, bool exclusive,
                     uint32_t recordCount);
  // "WHERE Clause Execution" with its notes.
  void WhereHeader(bool hasTextSearch, bool hasNot);
  // A condition applied to its table as a filter.
  void ConditionAsFilter(std::string_view conditionText, bool rewritten, int level, int32_t rows,
                         int64_t bytes, std::string_view tableName, std::string_view correlationName);
  // A condition checked on each candidate row because its table is the
  // target of an outer join.
  void ConditionOnOuterJoinTarget(std::string_view conditionText, std::string_view tableName,
                                  std::string_view correlationName);
  // A condition checked on each candidate row of its table.
  void ConditionPerRow(std::string_view conditionText, int level, std::string_view tableName,
                       std::string_view correlationName);

  // text cut into pieces of at most kWidth characters joined by "\r\n".
  // A piece may end after a blank, a comma or a hyphen (a blank at the
  // end of a piece and blanks at the start of the next are dropped);
  // carriage returns and line feeds always end a piece; nothing breaks
  // inside a quoted text ('...' or "..."). A run without a break point
  // stays whole, however long.
  static std::string WrapEntry(std::string_view text);
  // The statement text with the password of each ENCRYPTED WITH clause
  // replaced by "********" (plans are shown and stored; passwords never
  // are). The headers apply it themselves.
  static std::string MaskPasswords(std::string_view text);
  // Seconds in the shortest general decimal form (up to 15 significant
  // digits): 0.016, 2, 0.
  static std::string SecondsText(double seconds);

 private:
  void Rule(char c);
  void Expression(std::string_view text);
  std::vector<std::string>* lines_;
};

}  // namespace brdb
