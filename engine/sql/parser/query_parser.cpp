// Statement dispatch, SELECT, INSERT, UPDATE and DELETE.
#include "engine/sql/parser/query_parser.h"

#include <charconv>
#include <limits>

#include "engine/foundation/expr_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/sql/parser/parse_texts.h"
#include "engine/storage/data_engine.h"

namespace brdb {
namespace {

// Expression options of each clause.
constexpr uint8_t kSelectColumnOptions = parseopt::Aggregates | parseopt::Star |
                                         parseopt::Predicates | parseopt::Qualified;
// Of the option sets here this one alone carries SubSelects, so the clauses parsed with the others
// do not ask for nested queries.
constexpr uint8_t kWhereOptions =
    parseopt::Predicates | parseopt::Parameters | parseopt::SubSelects | parseopt::Qualified;
constexpr uint8_t kJoinOptions = parseopt::Predicates | parseopt::Parameters | parseopt::Qualified;
constexpr uint8_t kUpdateValueOptions = kJoinOptions;
constexpr uint8_t kHavingOptions = parseopt::Aggregates | parseopt::Predicates | parseopt::Qualified;
// Unlike the other sets this one lacks Qualified: a VALUES list has no source table whose columns
// it could name.
constexpr uint8_t kInsertValueOptions = parseopt::Predicates | parseopt::Parameters;
constexpr uint8_t kColumnItemOptions = parseopt::Qualified;

// Words that end a FROM table where a bare alias could stand.
const std::initializer_list<std::string_view> kSelectAliasStops = {
    "EXCLUSIVE", "LEFT",    "RIGHT",  "INNER",     "JOIN",   "WHERE",
    "ORDER",     "GROUP",   "HAVING", "TOP",       "RANGE",  "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT"};
// COMMIT is added because the commit clause of the INSERT follows its source query. In INSERT INTO
// t SELECT * FROM u COMMIT FLUSH the word would otherwise be taken as the alias of u.
const std::initializer_list<std::string_view> kInsertSelectAliasStops = {
    "EXCLUSIVE", "LEFT",    "RIGHT",  "INNER",     "JOIN",   "WHERE",
    "ORDER",     "GROUP",   "HAVING", "TOP",       "RANGE",  "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT",
    "COMMIT"};
// For UPDATE and DELETE, which have no GROUP BY, ORDER BY or set operations, but can have a COMMIT
// clause after their tables.
const std::initializer_list<std::string_view> kChangeAliasStops = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS"};

// Changes ASCII letters only, so the result does not depend on the C locale and UTF-8 bytes pass
// through as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Restores the scanner's context and current query when a nested query
// is done (and on the way out of an error, which leaves them as they were
// at the error).
class NestedScope {
 public:
  // The copies are taken while the members are built, before the nested statement sets a context
  // or query of its own.
  NestedScope(TExpressionParser& p, TExpressionVerifier& v, int& nesting)
      : p_(p), v_(v), nesting_(nesting), context_(p.Context), query_(p.Query) {
    ++nesting_;
  }
  ~NestedScope() {
    // The depth is lowered on the error path too; the context and the query are put back only on a
    // normal exit.
    --nesting_;
    if (std::uncaught_exceptions() > 0) return;
    p_.Context = context_;
    v_.Context = context_;
    p_.Query = query_;
  }
  NestedScope(const NestedScope&) = delete;
  NestedScope& operator=(const NestedScope&) = delete;

 private:
  TExpressionParser& p_;
  TExpressionVerifier& v_;
  int& nesting_;
  std::string context_;
  TDataQuery* query_;
};

}  // namespace

// --- helpers -------------------------------------------------------------------

void TQueryParser::SetContext(const std::string& keywords) {
  // The bare keywords are kept beside the full context so that ParseStatement can save and restore
  // them. Parser and verifier get the same text, for example "CREATE TABLE SQL statement", so that
  // errors from either name the same statement.
  keywords_ = keywords;
  p_.Context = keywords + " SQL statement";
  v_.Context = p_.Context;
}

bool TQueryParser::AnyKeyword(Words words) const {
  for (std::string_view w : words)
    if (p_.IsKeyword(w)) return true;
  return false;
}

// Moves on only when the word matches, so callers can probe for optional words one after another
// without losing the token.
bool TQueryParser::SkipKeyword(std::string_view word) {
  if (!p_.IsKeyword(word)) return false;
  p_.NextToken();
  return true;
}

void TQueryParser::RequireKeyword(std::string_view word) {
  p_.CheckKeyword(word);
  p_.NextToken();
}

int32_t TQueryParser::ParseInteger(int64_t max) {
  if (!p_.IsToken(toktype::Integer)) p_.ExpectedError(parsetext::kInteger);
  std::string text = p_.TokenText();
  int64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value > max)
    p_.ExpectedError(parsetext::kInteger);
  p_.NextToken();
  return static_cast<int32_t>(value);
}

// The text is fetched before NextToken, which replaces the current token. The argument what is the
// wording used in the error.
std::string TQueryParser::ParseName(const char* what) {
  if (!p_.IsNameToken()) p_.ExpectedError(what);
  std::string name = ShortText(p_.GetTokenString());
  p_.NextToken();
  return name;
}

// Accepts one name or two joined by a backslash, as in db\orders. ShortText runs again on the
// joined text because each part passed through it separately.
std::string TQueryParser::ParseTableName() {
  std::string name = ParseName(parsetext::kTableName);
  if (p_.IsToken('\\')) {
    p_.NextToken();
    name += "\\" + ParseName(parsetext::kTableName);
  }
  return ShortText(name);
}

// Ends at the last token consumed, not at the current one, so the lookahead token and the blanks
// before it stay out. When nothing has been consumed since start, the result is empty.
std::string TQueryParser::TextSince(size_t start) const {
  size_t end = p_.PreviousTokenEnd();
  const std::string& text = p_.GetText();
  if (end <= start || start >= text.size()) return {};
  return text.substr(start, end - start);
}

// The semicolon is optional and one at most is skipped; a second one is an error, as is any other
// token.
void TQueryParser::ParseEndOfStatement() {
  p_.SkipToken(';');
  if (!p_.IsToken(toktype::End)) p_.ExpectedError(parsetext::kEndOfStatement);
}

// Reads a single primary, not a full expression, so that what follows the column (a comma, ASC or
// the '=' of a SET item) is left for the caller.
TExpToken* TQueryParser::ParseColumnItem() { return p_.ParsePrimary(kColumnItemOptions); }

// --- dispatch -------------------------------------------------------------------

void TQueryParser::ParseStatement(TDataQuery& query) {
  // An executed query is not parsed again, and the scanner stays where it is.
  if (query.Executed) return;
  NestedScope scope(p_, v_, nesting_);
  // The scope has already counted this statement, so kMaxNesting levels pass and the next one
  // fails. Recursion through sub-selects and set members comes back here, which bounds the stack
  // depth.
  if (nesting_ > kMaxNesting) p_.RaiseErrorAt(p_.CurrentLine(), p_.TokenColumn(), parsetext::kNestedTooDeeply);
  p_.Query = &query;
  // NestedScope does not hold keywords_, so it is saved here and put back after Dispatch.
  std::string outerKeywords = keywords_;
  bool nested = query.ParentQuery != nullptr;
  // An opening parenthesis admits nothing but a SELECT, even at the top level. The flag makes
  // ParseSelect take the matching ')'.
  if (p_.IsToken('(')) {
    p_.NextToken();
    query.Parenthesized = true;
    p_.CheckKeyword("SELECT");
  } else if (nested) {
    // Set members and INSERT sources are queries, never other statements.
    p_.CheckKeyword("SELECT");
  }
  // Taken after the parenthesis, so StatementText starts at the statement's first keyword.
  size_t start = p_.TokenStartOffset();
  p_.MarkStatementStart();
  Dispatch(query);
  query.StatementText = TextSince(start);
  keywords_ = outerKeywords;
}

void TQueryParser::Dispatch(TDataQuery& q) {
  // Copied now because withTable needs the word after the scanner has moved on: for "empty table
  // t" it builds the context "EMPTY TABLE".
  std::string first = Upper(p_.TokenText());
  // Consumes the last keyword of the statement's name, so the parse method called next starts on
  // the token after it.
  auto dispatch = [&](uint8_t kind, std::string keywords) {
    q.StatementKind = kind;
    p_.NextToken();
    SetContext(keywords);
  };
  // TABLE is checked but not consumed here, since dispatch itself steps over the current token.
  auto withTable = [&](uint8_t kind) {
    p_.NextToken();
    p_.CheckKeyword("TABLE");
    dispatch(kind, first + " TABLE");
  };
  if (Keyword("SELECT")) {
    dispatch(stmtkind::Select, first);
    ParseSelect(q);
  } else if (Keyword("INSERT")) {
    dispatch(stmtkind::Insert, first);
    ParseInsert(q);
  } else if (Keyword("UPDATE")) {
    dispatch(stmtkind::Update, first);
    ParseUpdate(q);
  } else if (Keyword("DELETE")) {
    dispatch(stmtkind::Delete, first);
    ParseDelete(q);
  } else if (Keyword("CREATE")) {
    p_.NextToken();
    if (Keyword("TABLE")) {
      dispatch(stmtkind::CreateTable, "CREATE TABLE");
      ParseCreateTable(q);
      // Returns early because the code after this chain parses an index definition for the
      // remaining kinds.
      return;
    }
    if (Keyword("INDEX")) {
      dispatch(stmtkind::CreateIndex, "CREATE INDEX");
    } else if (Keyword("UNIQUE")) {
      // Only UNIQUE is consumed by the dispatch. For CREATE UNIQUE INDEX the word INDEX is still
      // the current token when ParseCreateIndex starts, whereas after plain CREATE INDEX it is
      // already gone. NOCASE works the same way.
      q.UniqueIndex = true;
      dispatch(stmtkind::CreateIndex, "CREATE UNIQUE");
    } else if (Keyword("NOCASE")) {
      q.NoCaseIndex = true;
      dispatch(stmtkind::CreateIndex, "CREATE NOCASE");
    } else {
      p_.ExpectedError(parsetext::kCreateKinds);
    }
    ParseCreateIndex(q);
  } else if (Keyword("ALTER")) {
    withTable(stmtkind::AlterTable);
    ParseAlterTable(q);
  } else if (Keyword("DROP")) {
    p_.NextToken();
    if (Keyword("TABLE")) dispatch(stmtkind::DropTable, "DROP TABLE");
    else if (Keyword("INDEX")) dispatch(stmtkind::DropIndex, "DROP INDEX");
    else p_.ExpectedError(parsetext::kDropKinds);
    ParseMaintenance(q);
  } else if (AnyKeyword({"EMPTY", "OPTIMIZE", "EXPORT", "IMPORT", "VERIFY", "REPAIR", "UPGRADE",
                         "RENAME"})) {
    static const std::pair<const char*, uint8_t> kKinds[] = {
        {"EMPTY", stmtkind::EmptyTable},     {"OPTIMIZE", stmtkind::OptimizeTable},
        {"EXPORT", stmtkind::ExportTable},   {"IMPORT", stmtkind::ImportTable},
        {"VERIFY", stmtkind::VerifyTable},   {"REPAIR", stmtkind::RepairTable},
        {"UPGRADE", stmtkind::UpgradeTable}, {"RENAME", stmtkind::RenameTable}};
    // The table lists the same eight words as the condition above, so the loop always replaces
    // this 0. A new word must go into both.
    uint8_t kind = 0;
    for (const auto& [word, code] : kKinds)
      if (Keyword(word)) kind = code;
    withTable(kind);
    ParseMaintenance(q);
  } else if (Keyword("START")) {
    p_.NextToken();
    p_.CheckKeyword("TRANSACTION");
    dispatch(stmtkind::StartTransaction, "START TRANSACTION");
    ParseStartTransaction(q);
  } else if (Keyword("ROLLBACK")) {
    dispatch(stmtkind::Rollback, "ROLLBACK");
    ParseRollback();
  } else if (Keyword("COMMIT")) {
    dispatch(stmtkind::Commit, "COMMIT");
    ParseCommit(q);
  } else {
    p_.ExpectedError(parsetext::kStatementKeywords);
  }
}

// --- SELECT -------------------------------------------------------------------------

void TQueryParser::ParseSelect(TDataQuery& q) {
  // own marks the outermost statement, which alone checks for the end of the text; a nested query
  // leaves the tokens after it to its caller. member marks the right side of a UNION, INTERSECT or
  // EXCEPT.
  bool own = q.ParentQuery == nullptr;
  bool member = q.SetOperation != setop::None;
  // SELECT @@IDENTITY has no column list and no FROM, so the parse ends within this branch. The
  // two '@' arrive as separate tokens.
  if (p_.IsToken('@')) {
    p_.NextToken();
    p_.ExpectToken('@');
    RequireKeyword("IDENTITY");
    q.Identity = true;
    if (own) ParseEndOfStatement();
    return;
  }
  SkipKeyword("ALL");
  if (SkipKeyword("DISTINCT")) q.Distinct = true;
  for (;;) {
    ParseSelectColumn(q);
    if (!p_.SkipToken(',')) break;
  }
  // True only for a lone, unqualified star: SELECT * sets it, while SELECT t.* and SELECT *, a do
  // not.
  if (q.ResultFields.size() == 1) {
    const TExpToken* e = q.ResultFields[0]->Expression.get();
    q.SelectStar = e && e->Kind == tokkind::Column && e->Name == "*" && e->TableName.empty();
  }
  // A target table is accepted in the outermost statement only, not in a set member, sub-select or
  // INSERT source.
  if (Keyword("INTO")) {
    if (!own) p_.InvalidExpressionError(false);
    ParseInto(q);
  }
  RequireKeyword("FROM");
  ParseSourceTables(q, q.SubQueryKind == subquerykind::InsertSource ? kInsertSelectAliasStops
                                                                    : kSelectAliasStops,
                    false);
  ParseWhere(q);
  ParseGroupBy(q);
  if (SkipKeyword("HAVING")) {
    q.HavingCondition.reset(p_.ParseExpression(kHavingOptions));
    q.HasHaving = true;
  }
  // A member reads no ORDER BY, so that one after the last member is left for the first query,
  // where it orders the combined result.
  if (!member) ParseOrderBy(q);
  ParseTrailingOptions(q);
  // Closed before the set operations are looked for, so in (SELECT a FROM t) UNION SELECT a FROM u
  // the parentheses enclose the first query alone.
  if (q.Parenthesized) p_.ExpectToken(')');
  if (member) return;
  // An ORDER BY ends the query: a UNION after it is not read here and, in an outermost statement,
  // fails the end-of-statement check.
  if (!q.HasOrderBy) ParseSetOperations(q);
  // Tested after the set operations, because ParseSetOperations may have read an ORDER BY for the
  // combined result, which then takes the place of the added one.
  if (q.SubQueryKind == subquerykind::InCondition && !q.HasOrderBy) {
    // The IN test looks values up in the sub-select's result in order.
    auto item = std::make_unique<TOrderByField>(&q);
    TExpToken* one = new TExpToken;
    one->Kind = tokkind::Constant;
    one->SetInt32Value(1);
    one->Text = "1";
    one->Query = &q;
    item->Expression.reset(one);
    item->ColumnNo = 1;
    item->Text = "1";
    q.OrderByFields.push_back(std::move(item));
    q.HasOrderBy = true;
    // Tells this added ORDER BY 1 from one that was written in the text.
    q.ImplicitOrderBy = true;
    q.OrderByNoCase = false;
  }
  if (own) ParseEndOfStatement();
}

void TQueryParser::ParseSelectColumn(TDataQuery& q) {
  auto field = std::make_unique<TResultField>(&q);
  // The mark must be set right before the expression and the text fetched right after it, as
  // GetClauseText covers what was read in between. The other clause parsers keep the same order.
  p_.MarkClauseStart();
  field->Expression.reset(p_.ParseExpression(kSelectColumnOptions));
  field->ExpressionText = p_.GetClauseText();
  const TExpToken* e = field->Expression.get();
  // A plain column keeps its own name; anything else is named after its source text, so the column
  // a + b is called "a + b" unless an alias follows.
  if (e->Kind == tokkind::Column) {
    field->ColumnName = e->Name;
    field->TableName = e->TableName;
  } else {
    field->ColumnName = ShortText(field->ExpressionText);
    field->Calculated = true;
    field->Aggregate = ContainsAggregate(e);
  }
  field->Alias = field->ColumnName;
  bool hasAlias = false;
  if (SkipKeyword("AS")) {
    // Without AS a name is an alias too, except the two words that can follow the column list.
    // Otherwise SELECT a FROM t would give a the alias FROM.
    hasAlias = true;
  } else if (p_.IsNameToken() && !Keyword("INTO") && !Keyword("FROM")) {
    hasAlias = true;
  }
  if (hasAlias) {
    field->AliasToken.reset(p_.ParsePrimary(kColumnItemOptions));
    // The alias is read with the parser for column items, which also accepts constants; this check
    // refuses those.
    v_.ExpectColumn(field->AliasToken.get());
    field->Alias = field->AliasToken->Name;
    field->AliasFollowsName = false;
  }
  q.ResultFields.push_back(std::move(field));
}

void TQueryParser::ParseInto(TDataQuery& q) {
  p_.NextToken();
  q.TargetName = ParseTableName();
}

TSourceTable* TQueryParser::AddSourceTable(TDataQuery& q, const std::string& name, int32_t line,
                                           int32_t column) {
  auto table = std::make_unique<TSourceTable>(&q);
  // Computed before the push_back, so numbering starts at 1 in the order of the text.
  table->SequenceNo = static_cast<uint16_t>(q.SourceTables.size() + 1);
  table->SetTableName(name);
  table->Line = line;
  table->Column = column;
  q.SourceTables.push_back(std::move(table));
  // The list owns its tables through unique_ptr, so this pointer stays good when later tables make
  // the list grow.
  return q.SourceTables.back().get();
}

// The stop words matter only for a bare alias. After AS the next name is taken without consulting
// them.
void TQueryParser::ParseTableAlias(TSourceTable& table, Words aliasStops) {
  if (SkipKeyword("AS")) {
    table.SetCorrelationName(ParseName(parsetext::kCorrelationName));
  } else if (p_.IsNameToken() && !AnyKeyword(aliasStops)) {
    table.SetCorrelationName(ParseName(parsetext::kCorrelationName));
  }
  if (SkipKeyword("EXCLUSIVE")) table.ExclusiveOpen = true;
}

// Must run after the alias is parsed, as that can change the correlation name. The table is
// already in the list, hence the skip of itself.
void TQueryParser::CheckDuplicateCorrelationName(TDataQuery& q, const TSourceTable& table) {
  for (const auto& other : q.SourceTables) {
    if (other.get() == &table) continue;
    if (CompareShortText(other->CorrelationName, table.CorrelationName) == 0)
      p_.RaiseErrorAt(table.Line, table.Column,
                      std::string(parsetext::kDuplicateCorrelation) + table.CorrelationName);
  }
}

// Reads a comma-separated list in which each item is a table followed by its own chain of joins.
// With updateFrom the first name refers to the table ParseUpdate has already added.
void TQueryParser::ParseSourceTables(TDataQuery& q, Words aliasStops, bool updateFrom) {
  bool first = true;
  for (;;) {
    // Counts leading parentheses, which ParseJoinClauses closes as joins complete. For ((a JOIN b
    // ON x) JOIN c ON y) it starts at 2, drops to 1 after x and to 0 after y.
    int open = 0;
    while (p_.SkipToken('(')) ++open;
    int32_t line = p_.CurrentLine();
    int32_t column = p_.TokenColumn();
    size_t start = p_.TokenStartOffset();
    std::string name = ParseTableName();
    TSourceTable* table;
    if (updateFrom && first) {
      // The UPDATE table again, not a new table.
      table = q.FirstSourceTable();
      // The name in the FROM may carry a path and an extension, so both are stripped before it is
      // compared with the stored table name.
      std::string ext = q.Owner ? q.Owner->DataFileExtension() : ".dat";
      std::string bare = ExtractBareFileName(NormalizePathDelimiters(name), ext);
      if (CompareShortText(bare, table->TableName) != 0)
        p_.RaiseErrorAt(line, column,
                        std::string("Expected ") + parsetext::kUpdateTableName +
                            " but instead found " + TextSince(start));
      bool hasAlias = false;
      if (SkipKeyword("AS")) {
        hasAlias = true;
        if (!p_.IsNameToken()) p_.ExpectedError(parsetext::kCorrelationName);
      } else if (p_.IsNameToken() && !AnyKeyword(kChangeAliasStops)) {
        hasAlias = true;
      }
      // The alias may be left out, but one that is given must repeat the correlation name of the
      // UPDATE table, since the SET columns were already parsed against it.
      if (hasAlias) {
        if (CompareShortText(p_.GetTokenString(), table->CorrelationName) != 0)
          p_.ExpectedError(parsetext::kUpdateCorrelationName);
        p_.NextToken();
      }
      if (SkipKeyword("EXCLUSIVE")) table->ExclusiveOpen = true;
    } else {
      table = AddSourceTable(q, name, line, column);
      ParseTableAlias(*table, first ? aliasStops : (updateFrom ? kChangeAliasStops : aliasStops));
      CheckDuplicateCorrelationName(q, *table);
    }
    first = false;
    ParseJoinClauses(q, open);
    if (!p_.SkipToken(',')) break;
    // A comma counts as a join as well: FROM a, b sets the flag although JoinExpressions stays
    // empty.
    q.HasJoins = true;
  }
}

void TQueryParser::ParseJoinClauses(TDataQuery& q, int& openParens) {
  // Closes no more parentheses than this item opened. A further ')' belongs to something around
  // it, such as an enclosing sub-select, and must stay unread.
  auto closeParens = [&] {
    while (openParens > 0 && p_.IsToken(')')) {
      p_.NextToken();
      --openParens;
    }
  };
  closeParens();
  for (;;) {
    uint8_t kind;
    // Each branch stops with JOIN as the current token, and the one NextToken after the chain
    // consumes it.
    if (Keyword("JOIN")) {
      kind = joinkind::Inner;
    } else if (SkipKeyword("INNER")) {
      kind = joinkind::Inner;
      p_.CheckKeyword("JOIN");
    } else if (SkipKeyword("LEFT")) {
      kind = joinkind::LeftOuter;
      SkipKeyword("OUTER");
      p_.CheckKeyword("JOIN");
    } else if (SkipKeyword("RIGHT")) {
      kind = joinkind::RightOuter;
      SkipKeyword("OUTER");
      p_.CheckKeyword("JOIN");
    } else {
      break;
    }
    p_.NextToken();
    int32_t line = p_.CurrentLine();
    int32_t column = p_.TokenColumn();
    std::string name = ParseTableName();
    TSourceTable* table = AddSourceTable(q, name, line, column);
    // The list is this short because ON must follow the table; any other name here is taken as the
    // alias.
    ParseTableAlias(*table, {"EXCLUSIVE", "ON"});
    CheckDuplicateCorrelationName(q, *table);
    RequireKeyword("ON");
    auto clause = std::make_unique<TJoinExpression>(&q);
    clause->Kind = kind;
    // A plain pointer: the table belongs to q.SourceTables, the condition to the clause.
    clause->Table = table;
    clause->Condition.reset(p_.ParseExpression(kJoinOptions));
    q.JoinExpressions.push_back(std::move(clause));
    q.HasJoins = true;
    // Parentheses can close after any join, so that the next JOIN applies to the group just ended.
    closeParens();
  }
  if (Keyword("FULL")) p_.InvalidExpressionError(false);
  if (openParens > 0) p_.ExpectedError(")");
}

void TQueryParser::ParseWhere(TDataQuery& q) {
  if (!SkipKeyword("WHERE")) return;
  q.WhereCondition.reset(p_.ParseExpression(kWhereOptions));
  q.HasWhere = true;
}

void TQueryParser::ParseGroupBy(TDataQuery& q) {
  if (!SkipKeyword("GROUP")) return;
  RequireKeyword("BY");
  q.HasGroupBy = true;
  for (;;) {
    auto item = std::make_unique<TGroupByField>(&q);
    p_.MarkClauseStart();
    item->Expression.reset(ParseColumnItem());
    item->Text = p_.GetClauseText();
    const TExpToken* e = item->Expression.get();
    v_.ExpectColumnOrConstant(e);
    // An item is either a column or the number of one. GROUP BY 2 sets ColumnNo to 2 and leaves
    // the names unset; GROUP BY t.b sets the names instead.
    if (e->Kind == tokkind::Constant) {
      v_.ExpectInteger(e);
      item->ColumnNo = static_cast<int32_t>(e->GetIntegerValue());
    } else {
      item->ColumnName = e->Name;
      item->TableName = e->TableName;
    }
    q.GroupByFields.push_back(std::move(item));
    if (!p_.SkipToken(',')) break;
  }
}

void TQueryParser::ParseOrderBy(TDataQuery& q) {
  if (!Keyword("ORDER")) return;
  p_.MarkToken();
  p_.NextToken();
  RequireKeyword("BY");
  q.HasOrderBy = true;
  for (;;) {
    auto item = std::make_unique<TOrderByField>(&q);
    p_.MarkClauseStart();
    item->Expression.reset(ParseColumnItem());
    item->Text = p_.GetClauseText();
    const TExpToken* e = item->Expression.get();
    v_.ExpectColumnOrConstant(e);
    if (e->Kind == tokkind::Constant) {
      v_.ExpectInteger(e);
      item->ColumnNo = static_cast<int32_t>(e->GetIntegerValue());
    } else {
      item->ColumnName = e->Name;
      item->TableName = e->TableName;
    }
    // At most one direction word is consumed. Ascending is the default, so ASC and ASCENDING are
    // skipped without setting anything.
    if (SkipKeyword("DESC") || SkipKeyword("DESCENDING")) item->Descending = true;
    else if (!SkipKeyword("ASC")) SkipKeyword("ASCENDING");
    q.OrderByFields.push_back(std::move(item));
    if (!p_.SkipToken(',')) break;
  }
  // Stands once after the whole list and applies to the ordering as a whole, not to the last item.
  if (SkipKeyword("NOCASE")) q.OrderByNoCase = true;
}

void TQueryParser::ParseTrailingOptions(TDataQuery& q) {
  // The first query of a set chain reads its options twice (its own, then
  // the combined result's), and both land in the same members: an option
  // given the second time would silently replace the first.
  if ((Keyword("TOP") && q.TopCount >= 0) || (Keyword("LOCALE") && q.LocaleGiven) ||
      (Keyword("ENCRYPTED") && q.EncryptionGiven) || (Keyword("NOJOINOPTIMIZE") && q.NoJoinOptimize) ||
      (Keyword("JOINOPTIMIZECOSTS") && q.JoinOptimizeCosts))
    p_.InvalidExpressionError(false);
  // A negative TopCount means that no TOP was given, so TOP 0 counts as given in the test above.
  // The options are read in this fixed order; one that is out of order stays unread.
  if (SkipKeyword("TOP")) q.TopCount = ParseInteger();
  ParseLocale(q);
  ParseEncryption(q);
  ParseJoinOptions(q);
}

void TQueryParser::ParseJoinOptions(TDataQuery& q) {
  if (SkipKeyword("NOJOINOPTIMIZE")) q.NoJoinOptimize = true;
  if (SkipKeyword("JOINOPTIMIZECOSTS")) q.JoinOptimizeCosts = true;
}

void TQueryParser::ParseLocale(TDataQuery& q) {
  if (!SkipKeyword("LOCALE")) return;
  if (SkipKeyword("CODE")) {
    if (!p_.IsToken(toktype::Integer)) p_.ExpectedError(parsetext::kLocaleCode);
    std::string text = p_.TokenText();
    uint32_t id = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), id);
    // The token must be a number throughout and name a locale the engine knows; otherwise the
    // error points at the number, which is still the current token.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !TDataEngine::IsValidLocale(id))
      p_.ExpectedError(parsetext::kLocaleCode);
    q.LocaleId = id;
  } else {
    TDataEngine* engine = GetDataEngine();
    // The engine is tested before it is used, so without one the clause ends in the locale
    // constant error. The lookup below relies on this test.
    if (!p_.IsNameToken() || engine == nullptr || !engine->LocaleNameExists(p_.GetTokenString()))
      p_.ExpectedError(parsetext::kLocaleConstant);
    q.LocaleId = engine->GetLocaleIdByName(p_.GetTokenString());
  }
  // Shared by both forms and placed last, because each still needs the text of the current token.
  p_.NextToken();
  q.LocaleGiven = true;
}

void TQueryParser::ParseEncryption(TDataQuery& q) {
  if (!SkipKeyword("ENCRYPTED")) return;
  RequireKeyword("WITH");
  if (!p_.IsStringToken()) p_.ExpectedError(parsetext::kString);
  q.Password = ShortText(p_.GetTokenString());
  q.Encrypted = !q.Password.empty();
  // Set whatever the password is, so that ParseTrailingOptions can refuse a second ENCRYPTED
  // clause.
  q.EncryptionGiven = true;
  p_.NextToken();
}

void TQueryParser::ParseSetOperations(TDataQuery& q) {
  bool any = false;
  for (;;) {
    uint8_t op;
    if (Keyword("UNION")) op = setop::Union;
    else if (Keyword("INTERSECT")) op = setop::Intersect;
    else if (Keyword("EXCEPT")) op = setop::Except;
    else break;
    p_.NextToken();
    // Relies on the code of each ALL variant being one above that of its plain operation in setop.
    // DISTINCT is the default and is just skipped.
    if (SkipKeyword("ALL")) ++op;
    else SkipKeyword("DISTINCT");
    auto member = std::make_unique<TDataQuery>(q.Owner, &q);
    // Must be set before ParseStatement: it makes ParseSelect return before it looks for set
    // operations. The chain is therefore flat: for a UNION b EXCEPT c both b and c become members
    // of the first query, in that order.
    member->SetOperation = op;
    member->LiveAllowed = true;
    ParseStatement(*q.AddSetMember(std::move(member)));
    any = true;
  }
  // With no member the query's own ORDER BY and options have already been read by ParseSelect.
  if (!any) return;
  // ORDER BY and the options after the last member apply to the combined
  // result.
  ParseOrderBy(q);
  ParseTrailingOptions(q);
}

// --- INSERT, UPDATE, DELETE ---------------------------------------------------------

void TQueryParser::ParseInsert(TDataQuery& q) {
  q.LiveAllowed = true;
  RequireKeyword("INTO");
  int32_t line = p_.CurrentLine();
  int32_t column = p_.TokenColumn();
  std::string name = ParseTableName();
  TSourceTable* table = AddSourceTable(q, name, line, column);
  if (SkipKeyword("AS")) {
    table->SetCorrelationName(ParseName(parsetext::kCorrelationName));
  } else if (p_.IsNameToken() && !AnyKeyword({"EXCLUSIVE", "VALUES", "SELECT"})) {
    table->SetCorrelationName(ParseName(parsetext::kCorrelationName));
  }
  if (SkipKeyword("EXCLUSIVE")) table->ExclusiveOpen = true;

  auto newSource = [&]() {
    auto sub = std::make_unique<TDataQuery>(q.Owner, &q);
    // Makes ParseSelect use the alias stops that include COMMIT. As q is the parent,
    // ParseStatement accepts nothing but a SELECT.
    sub->SubQueryKind = subquerykind::InsertSource;
    sub->LiveAllowed = true;
    return q.AddSubQuery(std::move(sub));
  };
  bool haveSource = false;
  // A parenthesis can open a sub-select or a column list, and only the token after it tells which.
  // As it is consumed here, the nested ParseStatement does not see it, and the ')' is taken here
  // too.
  if (p_.SkipToken('(')) {
    if (Keyword("SELECT")) {
      // INSERT INTO t (SELECT ...): every column from the sub-select.
      ParseStatement(*newSource());
      p_.ExpectToken(')');
      haveSource = true;
    } else {
      for (;;) {
        auto field = std::make_unique<TUpdateField>(&q);
        p_.MarkClauseStart();
        field->Column.reset(ParseColumnItem());
        field->Text = p_.GetClauseText();
        v_.ExpectColumn(field->Column.get());
        field->ColumnName = field->Column->Name;
        field->TableName = field->Column->TableName;
        q.UpdateFields.push_back(std::move(field));
        if (!p_.SkipToken(',')) break;
      }
      p_.ExpectToken(')');
    }
  }
  if (!haveSource) {
    if (SkipKeyword("VALUES")) {
      p_.ExpectToken('(');
      for (;;) {
        auto value = std::make_unique<TUpdateValue>(&q);
        p_.MarkClauseStart();
        value->Value.reset(p_.ParseExpression(kInsertValueOptions));
        value->Text = p_.GetClauseText();
        q.UpdateValues.push_back(std::move(value));
        if (!p_.SkipToken(',')) break;
      }
      p_.ExpectToken(')');
    } else if (Keyword("SELECT") || p_.IsToken('(')) {
      // Here the parenthesis is left in place: ParseStatement consumes it and ParseSelect its
      // counterpart, as in INSERT INTO t (a) (SELECT b FROM u).
      ParseStatement(*newSource());
    } else {
      p_.ExpectedError(parsetext::kValuesOrSelect);
    }
  }
  ParseCommitClause(q);
  ParseEndOfStatement();
}

void TQueryParser::ParseUpdate(TDataQuery& q) {
  q.LiveAllowed = true;
  int32_t line = p_.CurrentLine();
  int32_t column = p_.TokenColumn();
  std::string name = ParseTableName();
  TSourceTable* table = AddSourceTable(q, name, line, column);
  if (SkipKeyword("AS")) {
    table->SetCorrelationName(ParseName(parsetext::kCorrelationName));
  } else if (p_.IsNameToken() && !AnyKeyword({"EXCLUSIVE", "SET"})) {
    table->SetCorrelationName(ParseName(parsetext::kCorrelationName));
  }
  if (SkipKeyword("EXCLUSIVE")) table->ExclusiveOpen = true;
  RequireKeyword("SET");
  // Each pass adds one field and one value, so UpdateFields[i] and UpdateValues[i] belong
  // together.
  for (;;) {
    auto field = std::make_unique<TUpdateField>(&q);
    p_.MarkClauseStart();
    field->Column.reset(ParseColumnItem());
    field->Text = p_.GetClauseText();
    v_.ExpectColumn(field->Column.get());
    field->ColumnName = field->Column->Name;
    field->TableName = field->Column->TableName;
    q.UpdateFields.push_back(std::move(field));
    p_.ExpectToken('=');
    auto value = std::make_unique<TUpdateValue>(&q);
    p_.MarkClauseStart();
    value->Value.reset(p_.ParseExpression(kUpdateValueOptions));
    value->Text = p_.GetClauseText();
    q.UpdateValues.push_back(std::move(value));
    if (!p_.SkipToken(',')) break;
  }
  // The UPDATE table is already first in SourceTables, which the updateFrom mode depends on.
  if (SkipKeyword("FROM")) ParseSourceTables(q, kChangeAliasStops, true);
  ParseWhere(q);
  ParseCommitClause(q);
  ParseJoinOptions(q);
  ParseEndOfStatement();
}

void TQueryParser::ParseDelete(TDataQuery& q) {
  q.LiveAllowed = true;
  RequireKeyword("FROM");
  // updateFrom is false: no table has been added yet, so the first name in the FROM becomes the
  // first source table.
  ParseSourceTables(q, kChangeAliasStops, false);
  ParseWhere(q);
  ParseCommitClause(q);
  ParseJoinOptions(q);
  ParseEndOfStatement();
}

// Accepts INTERVAL n, INTERVAL n FLUSH or FLUSH alone. In FLUSH INTERVAL 100 the INTERVAL stays
// unread and the callers' end-of-statement check refuses it.
void TQueryParser::ParseCommitClause(TDataQuery& q) {
  if (!SkipKeyword("COMMIT")) return;
  if (SkipKeyword("INTERVAL")) {
    q.CommitInterval = ParseInteger();
    q.CommitIntervalGiven = true;
    if (SkipKeyword("FLUSH")) q.CommitFlush = true;
  } else if (SkipKeyword("FLUSH")) {
    q.CommitFlush = true;
  } else {
    p_.ExpectedError(parsetext::kIntervalOrFlush);
  }
}

}  // namespace brdb
