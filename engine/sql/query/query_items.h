// The items of a parsed query: result columns, ORDER BY and GROUP BY
// columns, INSERT/UPDATE columns and values, column and index
// definitions, and the JOIN ... ON clauses as written.
//
// Every item points back at the query it belongs to and owns its
// expression trees. Names and short texts are at most 255 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/token_tree.h"

namespace brdb {

class TDataQuery;
class TSourceTable;

// One column of the select list.
struct TResultField {
  explicit TResultField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string ColumnName;  // the referenced column, or the expression's text
  std::string TableName;   // correlation name of the column's table
  std::string Alias;       // result column name; follows ColumnName until AS
  bool AliasFollowsName = true;
  bool Calculated = false;  // an expression, not a plain column
  bool Aggregate = false;
  std::string ExpressionText;
  TokenTreePtr Expression;
  TokenTreePtr AliasToken;

  // --- Typed state filled by preparation
  TSourceTable* SourceTable = nullptr;  // table of a plain column or COUNT(*)
  uint16_t FieldNo = 0;                 // its field number in that table
  uint16_t ResultNo = 0;                // 1-based position in the result
  // Type of the column, or of an aggregate's argument.
  uint8_t ValueType = 0, ValueSubType = 0;
  int32_t ValueSize = 0;
  uint8_t ValueScale = 0;
  // Type of the result column (a string's size counts its terminator).
  uint8_t ResultType = 0, ResultSubType = 0;
  int32_t ResultSize = 0;
  uint8_t ResultScale = 0;
  uint8_t AggregateKind = 0;  // the aggregate's operator code, 0 none
  bool CountAll = false;      // COUNT(*)
  bool Hidden = false;
  bool ContainsAggregates = false;
};

// One ORDER BY column: a column reference or a 1-based column number.
struct TOrderByField {
  explicit TOrderByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  TokenTreePtr Expression;
  int32_t ColumnNo = 0;  // select-list position when a number was given
  int32_t ResultNo = 0;  // the result column it resolved to (preparation)
  bool Descending = false;
  std::string Text;
  std::string ColumnName;
  std::string TableName;
};

struct TGroupByField {
  explicit TGroupByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  TokenTreePtr Expression;
  int32_t ColumnNo = 0;
  int32_t ResultNo = 0;
  std::string Text;
  std::string ColumnName;
  std::string TableName;
};

// An INSERT column or an UPDATE SET target.
struct TUpdateField {
  explicit TUpdateField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  TokenTreePtr Column;
  std::string ColumnName;
  std::string TableName;
  std::string Text;
};

// An INSERT VALUES value or an UPDATE SET value.
struct TUpdateValue {
  explicit TUpdateValue(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  TokenTreePtr Value;
  std::string Text;
};

// A column of CREATE TABLE, or an ADD, REDEFINE or DROP column item of
// ALTER TABLE.
struct TCreateField {
  explicit TCreateField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string ColumnName;
  std::string NewColumnName;  // REDEFINE old new ...
  uint16_t FieldNo = 0;
  uint8_t DataType = 0;  // 0 when no type was given (REDEFINE, DROP)
  uint8_t SubType = 0;
  int32_t Size = 0;      // declared length of strings, bytes and varbytes
  uint8_t Scale = 0;     // declared scale of BCD
  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool NullabilityGiven = false;
  uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
  bool CharCaseGiven = false;
  int32_t Compression = 0;
  bool CompressionGiven = false;
  std::string MinText, MaxText, DefaultText;  // at most 100 bytes each
  bool MinGiven = false, MaxGiven = false, DefaultGiven = false;
  bool AddItem = false, RedefineItem = false, DropItem = false;
  int32_t Position = 0;  // AT n
  std::string Text;
  TokenTreePtr Column;
  TokenTreePtr NewColumn;
  bool IfExists = false, IfNotExists = false;
};

struct TCreateIndexField {
  explicit TCreateIndexField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  TokenTreePtr Column;
  std::string ColumnName;
  bool Descending = false;
  std::string Text;
};

// A primary key, a CREATE INDEX index or an ALTER TABLE key item.
struct TCreateIndex {
  explicit TCreateIndex(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string IndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> Columns;
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool AddItem = false, RedefineItem = false, DropItem = false;
  bool Primary = false;  // the primary key (not a secondary index)
  int32_t Line = 0, Column = 0;
};

// A join from an owner source table to a target source table.
namespace joinkind {
inline constexpr uint8_t Cartesian = 0, Inner = 1, LeftOuter = 2, RightOuter = 3;
}

struct TJoin {
  TJoin(TSourceTable* owner, TSourceTable* target, TExpToken* condition, uint8_t kind)
      : OwnerTable(owner), Kind(kind), TargetTable(target), Condition(condition) {}
  TSourceTable* OwnerTable;
  uint8_t Kind;
  TSourceTable* TargetTable;
  TokenTreePtr Condition;  // may be null
  // Of an outer join whose target drives tables of its own (a RIGHT join
  // turned round over the joins written before it): the parts of the ON
  // condition that read tables below the target, checked once those
  // tables stand on a row; the match (or the null row) is decided on the
  // whole condition.
  TokenTreePtr Deferred;
  uint8_t OptimizeLevel = 0;
  bool ConditionLogged = false;
};

// One JOIN ... ON clause as parsed.
struct TJoinExpression {
  explicit TJoinExpression(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  uint8_t Kind = joinkind::Inner;  // 1 INNER or JOIN, 2 LEFT, 3 RIGHT
  TSourceTable* Table = nullptr;   // the joined table (owned by the query)
  TokenTreePtr Condition;
};

}  // namespace brdb
