// TJoinPlan: the join tree of a query over several source tables -- how
// the tables join one another, checked and normalised at preparation,
// and re-ordered before each execution.
//
// Every source table except the driver (the root) is the target of
// exactly one join: cartesian (from the FROM list), INNER, or LEFT OUTER
// (a RIGHT OUTER join is turned round into a LEFT OUTER join from its
// preserved side). The query's SourceTables are kept in walk order: the
// driver first, then the tables in depth-first order of the tree, each
// table's JoinLevel its position from 1. A table therefore always comes
// after every table its join condition may read.
//
// Preparation, in this order:
//   BuildTree()            chains the FROM list, checks and attaches the
//                          JOIN ... ON clauses, turns RIGHT OUTER joins
//                          round (errors 11949 at the offending place).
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
//   OrderJoins()           may make a smaller table the driver when that
//                          keeps the joins as well optimised; writes the
//                          "Join Ordering" sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/token_tree.h"

namespace brdb {

class TDataQuery;
class TSourceTable;
class TPlanWriter;
class TExpToken;
class TDataCursor;
struct TJoin;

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

  // The table of a bound column reference (by its cursor, else by
  // correlation name); nullptr when none.
  TSourceTable* TableOfColumn(const TExpToken& column) const;
  // The join whose target is table (nullptr for the driver).
  TJoin* JoinTo(const TSourceTable* table) const;
  // The tables an expression reads.
  std::vector<TSourceTable*> TablesRead(const TExpToken* node) const;

 private:
  struct TTables {
    std::vector<TSourceTable*> List;
    bool Flagged = false;
  };
  TTables TablesOf(const TExpToken* node) const;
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
  // Puts the comparisons of a join's condition with the owner's side first.
  void OrientCondition(TJoin& join) const;
  // Keeps SourceTables in walk order and numbers JoinLevel from 1.
  void Renumber();
  void CheckJoinTargets();
  // Splits one join's condition (see above).
  bool SplitNode(TJoin& join, TExpToken*& slot, bool belowOr);
  void MoveToWhere(TExpToken*& slot);
  void MoveToRowCondition(TJoin& join, TExpToken*& slot);
  // The tables that could drive the walk instead of the current driver.
  TSourceTable* SmallestEligibleDriver() const;
  bool BetterDriverExists() const;
  uint8_t RateJoin(TJoin& join);
  // Puts the value of fieldNo in the table's first row into constant
  // (left as it is when there is no row or the value is null).
  static void SampleValue(TDataCursor& cursor, uint16_t fieldNo, TExpToken& constant);
  [[noreturn]] void RaiseAt(int32_t line, int32_t column, const std::string& message) const;
  [[noreturn]] void RaiseAtToken(TExpToken* token, const std::string& message) const;

  TDataQuery& query_;
  TSourceTable* root_ = nullptr;
  std::vector<TSourceTable*> triedDrivers_;
  std::vector<const TJoin*> entriesWritten_;
  // Per join (by address): the cost its rating estimated, for the plan.
  std::vector<std::pair<const TJoin*, int64_t>> costs_;
};

}  // namespace brdb
