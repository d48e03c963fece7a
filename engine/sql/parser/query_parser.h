// TQueryParser: the hand-written recursive-descent parser of the SQL
// dialect. It reads tokens, names, literals and expressions through the
// statement's TExpressionParser and builds the query model.
//
// Every error is the engine error of the scanner's ErrorCode (the SQL
// statement sets BRDB_SQLPARSE) with "Expected W but instead found T",
// "Missing W" or "Invalid expression T found", followed by " in " and the
// context: the statement's leading keywords and " SQL statement". The
// first error stops the parse; nothing is skipped to go on.
//
// Nesting: sub-selects come back here through the statement (the
// expression parser asks its IExpressionSqlOwner, and the statement calls
// the same TQueryParser again), set members and INSERT sources are parsed
// directly; each nested query restores the outer context and current
// query when it is done, and the depth of nested queries is bounded.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/sql/query/data_query.h"

namespace brdb {

class TQueryParser {
 public:
  // Both keep the statement's error code and database name; the parser's
  // Context and Query are set and restored here.
  TQueryParser(TExpressionParser& parser, TExpressionVerifier& verifier)
      : p_(parser), v_(verifier) {}

  // Parses one statement into query, starting at the scanner's current
  // token. The statement's own query (no ParentQuery) must end with ";"
  // or the end of the text; nested queries stop before the token that
  // follows them. Nothing happens for a query already executed.
  void ParseStatement(TDataQuery& query);

 private:
  using Words = std::initializer_list<std::string_view>;

  // --- helpers
  void SetContext(const std::string& keywords);
  bool Keyword(std::string_view word) const { return p_.IsKeyword(word); }
  bool AnyKeyword(Words words) const;
  // Moves past a keyword when it is current.
  bool SkipKeyword(std::string_view word);
  void RequireKeyword(std::string_view word);  // expected word, then moves past it
  // An integer literal of at most max (expected "Integer" otherwise).
  int32_t ParseInteger(int64_t max = 0x7fffffff);
  std::string ParseName(const char* what);     // a name token's text
  std::string ParseTableName();
  std::string TextSince(size_t start) const;
  void ParseEndOfStatement();
  TExpToken* ParseColumnItem();  // one primary, table-qualified names allowed

  // --- queries and data changes
  void Dispatch(TDataQuery& q);
  void ParseSelect(TDataQuery& q);
  void ParseSelectColumn(TDataQuery& q);
  void ParseInto(TDataQuery& q);
  // Source tables of FROM (SELECT, DELETE, UPDATE ... FROM): aliases may
  // not be one of the given keywords. For UPDATE ... FROM the first table
  // must be the UPDATE table itself.
  void ParseSourceTables(TDataQuery& q, Words aliasStops, bool updateFrom);
  TSourceTable* AddSourceTable(TDataQuery& q, const std::string& name, int32_t line, int32_t column);
  void ParseTableAlias(TSourceTable& table, Words aliasStops);
  void CheckDuplicateCorrelationName(TDataQuery& q, const TSourceTable& table);
  void ParseJoinClauses(TDataQuery& q, int& openParens);
  void ParseGroupBy(TDataQuery& q);
  void ParseOrderBy(TDataQuery& q);
  void ParseTrailingOptions(TDataQuery& q);
  void ParseLocale(TDataQuery& q);
  void ParseEncryption(TDataQuery& q);
  void ParseSetOperations(TDataQuery& q);
  void ParseInsert(TDataQuery& q);
  void ParseUpdate(TDataQuery& q);
  void ParseDelete(TDataQuery& q);
  void ParseWhere(TDataQuery& q);
  void ParseCommitClause(TDataQuery& q);
  void ParseJoinOptions(TDataQuery& q);

  // --- definitions, maintenance, transactions (query_parser_ddl.cpp)
  void ParseCreateTable(TDataQuery& q);
  void ParseCreateIndex(TDataQuery& q);
  void ParseAlterTable(TDataQuery& q);
  void ParseMaintenance(TDataQuery& q);
  void ParseStartTransaction(TDataQuery& q);
  void ParseRollback();
  void ParseCommit(TDataQuery& q);
  void ParseIfExists(bool& flag);
  void ParseIfNotExists(bool& flag);
  void ParseIndexColumns(TCreateIndex& index);
  void ParseIndexCompression(TCreateIndex& index);
  void ParseKeyOptions(TCreateIndex& index);
  void ParsePrimaryKey(TCreateIndex& index);
  std::string ParseTextValue();
  char ParseCharValue();
  // A column name and its data type; false when the type is missing and
  // optional. Fills ColumnName, Column, the type and Text.
  bool ParseColumnNameAndType(TCreateField& field, bool typeRequired);
  bool ParseDataType(TCreateField& field, bool typeRequired);
  void ParseColumnAttributes(TDataQuery& q, TCreateField& field);
  std::string ParseConstantValue(const char* what);
  void ParseTableOptions(TDataQuery& q, bool alter);
  void ParseTransferOptions(TDataQuery& q);

  // Nested queries (sub-selects, INSERT sources, parenthesised set
  // members) deeper than this are refused, so that hostile text cannot
  // exhaust the stack.
  static constexpr int kMaxNesting = 64;

  TExpressionParser& p_;
  TExpressionVerifier& v_;
  int nesting_ = 0;
  std::string keywords_;  // dispatching keywords of the statement being parsed
};

}  // namespace brdb
