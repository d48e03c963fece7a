// A table of a query's FROM and JOIN clauses (for INSERT, UPDATE and
// DELETE the target table comes first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/token_tree.h"
#include "engine/sql/query/query_items.h"

namespace brdb {

class TDataQuery;

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* query) : Query(query) {}
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  TDataQuery* Query;
  uint16_t JoinLevel = 0;   // 1 for the driver table
  uint16_t SequenceNo = 0;  // position in the FROM/JOIN text, from 1
  std::string DatabaseName; // a directory, or "Memory"
  std::string TableName;    // without directory and data-file extension
  std::string CorrelationName;
  bool ExclusiveOpen = false;
  std::vector<std::unique_ptr<TJoin>> Joins;
  TokenTreePtr RowCondition;
  int32_t Line = 0, Column = 0;  // of the table name in the text

  // Sets the table from SQL text. A path ("\" or "/" in it, or a drive)
  // gives the bare file name (the data-file extension dropped) and the
  // directory part as the database ("Memory" when that part names the
  // in-memory database); a plain name lives in the statement's database.
  // Without a correlation name the bare table name becomes it.
  void SetTableName(std::string_view text);
  void SetCorrelationName(std::string_view text);

  // A join of the same kind (or a cartesian one) to target takes the new
  // kind and ANDs the condition into its own; otherwise a new join is
  // appended. Takes ownership of condition.
  void AddJoin(uint8_t kind, TExpToken* condition, TSourceTable* target);
  // Every target reached through joins of a non-cartesian kind gets the
  // level of its owner + 1. Each table is visited once, so a cycle of
  // joins cannot loop.
  void SetJoinLevels();
  bool HasJoinTo(uint8_t kind, const TSourceTable* target) const;
};

// Orders for lists of source tables.
bool LessBySequenceNo(const TSourceTable* a, const TSourceTable* b);
bool LessByJoinLevel(const TSourceTable* a, const TSourceTable* b);

}  // namespace brdb
