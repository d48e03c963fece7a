// TJoinPlan: the join tree of a query over several source tables -- how
// the tables join one another, checked and normalised at preparation,
// and re-ordered before each execution.
//
// Every source table except the driver (the root) is the target of
// exactly one join: cartesian (from the FROM list), INNER, or LEFT OUTER
// ("L RIGHT JOIN t ON c" becomes "t LEFT JOIN L ON c": t drives, and what
// was joined before it stays as it was on the null side). The query's SourceTables are kept in walk order: the
// driver first, then the tables in depth-first order of the tree, each
// table's JoinLevel its position from 1. A table therefore always comes
// after every table its join condition may read.
//
// Preparation, in this order:
//   BuildTree()            chains the FROM list, checks and attaches the
//                          JOIN ... ON clauses left to right, each joining
//                          what was written before it: an inner join
//                          naming a table on the null side of a LEFT join
//                          hangs from that LEFT join's owner, a RIGHT join
//                          drives everything before it (errors BRDB_SQLPARSE at
//                          the offending place).
//   TakeWhereCondition()   called by the WHERE split for a comparison of
//                          columns of two tables: attaches it to an inner
//                          join when the tree allows it.
//   FinishTree()           drops redundant cartesian joins, rejects a
//                          table joined with conditions from two places,
//                          numbers the tables and splits each join
//                          condition (single-table parts of an INNER join
//                          go to the WHERE conditions, parts that cannot be
//                          given to one comparison to the target's
//                          RowCondition).
// Execution:
//   OrderJoins()           makes the table the cheapest walk starts from
//                          the driver (the preserved side of an outer join
//                          stays in front); writes the "Join Ordering"
//                          sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/token_tree.h"
#include "engine/sql/query/table_sets.h"

namespace brdb {

class TDataQuery;
class TSourceTable;
class TPlanWriter;
class TExpToken;
class TDataCursor;
struct TJoin;

// How a join finds its target's rows for each row of its owner: a seek
// of an index that leads with the target's column of a top-level
// "target column = expression of earlier tables"; else, for such an
// equality on an integer column, a hash table built once from the
// target's rows (exec/hash_join.h); else every row of the target.
struct TJoinMethod {
  enum Kind : uint8_t { Scan, Seek, Hash };
  Kind How = Scan;
  int32_t IndexNo = -1;          // Seek
  uint16_t FieldNo = 0;          // Seek, Hash: the target's column
  TExpToken* KeySide = nullptr;  // Seek, Hash: the equality's other side
};

class TJoinPlan {
 public:
  explicit TJoinPlan(TDataQuery& query);
  TJoinPlan(const TJoinPlan&) = delete;
  TJoinPlan& operator=(const TJoinPlan&) = delete;

  // --- Preparation (source tables open, their columns can be looked up)
  void BuildTree();
  // slot is a verified comparison whose two sides name columns of two
  // different source tables. True when it now belongs to a join (slot is
  // then null); false leaves it to the caller.
  bool TakeWhereCondition(TExpToken*& slot);
  void FinishTree();

  // --- Execution
  // Chooses the driver table (see above) and writes the ordering
  // sections of the plan.
  void OrderJoins(TPlanWriter& plan);
  // "Join Execution" (costs taken into account or not).
  void WriteJoinExecution(TPlanWriter& plan) const;
  // The join tree as the plan describes it.
  std::string Description() const;
  // The optimisation level of every join condition, as the target's
  // cursor rates it, combined as for AND (2 only when all are 2, 0 only
  // when all are 0). Keeps each join's own level in OptimizeLevel and
  // its estimated cost for the plan.
  uint8_t CombinedOptimizeLevel();
  // Writes the entries of one join's condition and of its target's row
  // condition (once per join per execution).
  void WriteJoinEntries(TJoin& join, TPlanWriter& plan);
  // Forgets which joins wrote their entries (start of an execution).
  void ResetEntries();

  // How join finds its target's rows (see TJoinMethod).
  TJoinMethod MethodOf(const TJoin& join) const;
  // A column type whose values a hash join compares as 64-bit integers.
  static bool HashableType(uint8_t type);

  // The table of a bound column reference (by its cursor, else by
  // correlation name); nullptr when none.
  TSourceTable* TableOfColumn(const TExpToken& column) const;
  // The join whose target is table (nullptr for the driver).
  TJoin* JoinTo(const TSourceTable* table) const;
  // The tables an expression reads.
  std::vector<TSourceTable*> TablesRead(const TExpToken* node) const;

 private:
  TTableSet TablesOf(const TExpToken* node) const;
  bool HasCrossTableComparison(const TExpToken* node) const;
  TSourceTable* FirstTableOf(const TExpToken* node) const;
  TSourceTable* FindJoinExpressionTable(TExpToken* node, const TSourceTable* joined);
  bool ConditionReady(const TExpToken* node, uint16_t level) const;
  bool AllJoinConditionsReady() const;
  TJoin* DriverJoin(const TSourceTable* table, uint8_t kind) const;
  bool Reaches(const TSourceTable* from, const TSourceTable* to) const;
  // The table or a table on its path from the driver is the target of an
  // outer join.
  bool BelowOuterJoin(const TSourceTable* table) const;
  bool IsTargetOfKind(const TSourceTable* table, uint8_t kind) const;
  void RerootJoin(uint8_t kind, TSourceTable* table);
  // Drops the FROM chain's cartesian joins into table.
  void RemoveCartesianInto(const TSourceTable* table);
  // Climbing from table through JOIN-clause joins: the table where they
  // begin (the root, or a table joined only through the FROM list).
  TSourceTable* SegmentTop(TSourceTable* table) const;
  // The owner of the topmost LEFT join on that climb (table itself when
  // there is none): the deepest table the rows of table's FROM entry
  // reach through inner joins alone.
  TSourceTable* PreservedOwner(TSourceTable* table) const;
  // Turns the joins from table up to top round, so that table drives
  // them (inner and cartesian joins only).
  void RerootWithin(TSourceTable* table, TSourceTable* top);
  void TurnRightJoin(TSourceTable* target, TSourceTable* driver, TExpToken* condition);
  // Moves the parts of an outer join's condition that read tables walked
  // after its target into TJoin::Deferred.
  void DeferUnready(TJoin& join);
  // Puts the comparisons of a join's condition with the owner's side first.
  void OrientCondition(TJoin& join) const;
  // Keeps SourceTables in walk order and numbers JoinLevel from 1.
  void Renumber();
  void CheckJoinTargets();
  // Splits one join's condition (see above).
  bool SplitNode(TJoin& join, TExpToken*& slot, bool belowOr);
  void MoveToWhere(TExpToken*& slot);
  void MoveToRowCondition(TJoin& join, TExpToken*& slot);
  // Which join goes from which table to which, in each table's order.
  struct TTreeShape {
    struct TEdge {
      TJoin* Join;
      TSourceTable* Owner;
      TSourceTable* Target;
    };
    std::vector<TEdge> Joins;
    TSourceTable* Root = nullptr;
  };
  TTreeShape Shape() const;
  void Restore(const TTreeShape& shape);
  // The tables that could drive the walk instead of the current driver.
  std::vector<TSourceTable*> EligibleDrivers() const;
  // What a walk in the current order costs, roughly (rows read and
  // lookups made).
  double EstimateCost() const;
  uint8_t RateJoin(TJoin& join);
  // Puts the value of fieldNo in the table's first row into constant
  // (left as it is when there is no row or the value is null).
  static void SampleValue(TDataCursor& cursor, uint16_t fieldNo, TExpToken& constant);
  [[noreturn]] void RaiseAt(int32_t line, int32_t column, const std::string& message) const;
  [[noreturn]] void RaiseAtToken(TExpToken* token, const std::string& message) const;

  TDataQuery& query_;
  TSourceTable* root_ = nullptr;
  std::vector<const TJoin*> entriesWritten_;
  // Per join (by address): the cost its rating estimated, for the plan.
  std::vector<std::pair<const TJoin*, int64_t>> costs_;
};

}  // namespace brdb
