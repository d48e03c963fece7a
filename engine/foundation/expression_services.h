// What the expression language needs of the SQL engine and of the engine
// object, as small abstract interfaces.
//
// The parser builds IN (SELECT ...) sub-selects as SQL queries, appends
// "?" parameters to its statement and looks up custom functions; the
// verifier creates source tables for LASTAUTOINC and IDENT_CURRENT. Those
// objects live in higher layers, which implement these interfaces; the
// expression language only holds opaque pointers to them.
#pragma once

#include <cstdint>
#include <string>

namespace brdb {

class TDataQuery;  // a parsed SQL query (defined by the SQL engine)
class TExpToken;
class TExpressionParser;

// Implemented by an SQL statement that owns an expression parser.
class IExpressionSqlOwner {
 public:
  virtual ~IExpressionSqlOwner() = default;

  // A fresh, empty query for an IN sub-select, owned by the statement,
  // already appended to parentQuery's sub-queries (parentQuery may be
  // null), marked nested and as an IN sub-query. Never returns null.
  virtual TDataQuery* CreateInSubQuery(TDataQuery* parentQuery) = 0;

  // Parses the sub-select of `query` with `parser`, starting at its
  // current token (the SELECT keyword) and consuming up to, not
  // including, the closing ")". Returns the sub-select's statement text.
  // Parse errors are raised through the parser's error operations.
  virtual std::string ParseSubQuery(TDataQuery* query, TDataQuery* parentQuery,
                                    TExpressionParser& parser) = 0;

  // Appends a "?" parameter token to the statement's parameter list. The
  // statement does not own the token (the tree does).
  virtual void AddParameter(TExpToken* token) = 0;

  // Creates a source table of `query` for LASTAUTOINC or IDENT_CURRENT,
  // named from SQL text, owned by the query's list of function source
  // tables. Returns the opaque source to store in the token.
  virtual void* CreateFunctionSourceTable(TDataQuery* query, const std::string& tableName) = 0;
};

// Declaration of a custom function registered with the engine.
struct TCustomFunctionInfo {
  int32_t ParamCount = 0;
  uint8_t ParamTypes[64] = {};     // declared DataType of each parameter
  uint8_t ParamSubTypes[64] = {};  // declared SubType of each parameter
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  int32_t ResultSize = 0;          // value buffer size of the result type
};

// Implemented by the engine object: the custom functions registered with it.
class ICustomFunctionCatalog {
 public:
  virtual ~ICustomFunctionCatalog() = default;
  // True and info filled when a custom function of that name (compared
  // case-insensitively) is registered. REQUIRES: info.ParamCount <= 64.
  virtual bool FindCustomFunction(const std::string& name, TCustomFunctionInfo& info) const = 0;
};

}  // namespace brdb
