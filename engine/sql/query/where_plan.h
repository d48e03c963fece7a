// TWherePlan: a query's WHERE clause taken apart once, at preparation,
// and put to work at each execution.
//
// Split() leaves in the query's WhereCondition only conditions that one
// source table can answer and moves everything else (conditions spanning
// tables, IN / NOT IN with a sub-select) into the scan expression, which
// is checked on each candidate row.
//
// Apply(pass) gives each remaining condition to its table: pass 1 makes
// the conditions the cursor can answer through its indexes (level 1 or 2)
// table filters; pass 0 handles the rest: without joins they become
// per-row conditions, checked on each candidate row like the scan
// expression. A live result (or an index aggregate) takes every condition
// as a filter. Every condition is applied exactly once per execution,
// whatever the passes ask: a condition that became a filter in pass 1 is
// never filtered or checked again in pass 0, and one that pass 1 left is
// always handled in pass 0, even when the cursor's answer to its level
// changed between the passes.
//
// Filters are added to the source tables' cursors through their public
// operations only; Reset() drops the filters this plan added.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/record_source.h"
#include "engine/foundation/token_tree.h"
#include "engine/sql/query/table_sets.h"

namespace brdb {

class TDataQuery;
class TSourceTable;
class TPlanWriter;
class TFilter;
class TExpToken;

class TWherePlan {
 public:
  explicit TWherePlan(TDataQuery& query);
  TWherePlan(const TWherePlan&) = delete;
  TWherePlan& operator=(const TWherePlan&) = delete;
  // Drops the filters it added (the cursors must still exist). Never
  // throws.
  ~TWherePlan();

  // --- Preparation
  // Takes the query's verified WHERE clause apart (see above); HasWhere
  // is cleared when nothing is left for the tables. Comparisons with the
  // column on the right are turned round (5 = x becomes x = 5).
  void Split();
  const TExpToken* ScanCondition() const { return scan_.get(); }
  bool HasScanCondition() const { return scan_ != nullptr; }

  // --- Execution
  // Live result: every condition becomes a filter, in whichever pass
  // runs first.
  bool ResultIsLive = false;
  // The query is one COUNT(*), MIN or MAX an index answers: as live.
  bool IndexAggregate = false;
  // Services for folding constant parts of conditions and for record
  // filters (may be null).
  IExpressionServices* Services = nullptr;
  // Reads a column of a record of its source table (the record a record
  // filter is handed); needed only when a condition names columns the
  // cursor's own field list no longer holds (a live result's fields).
  IColumnSource* RecordColumns = nullptr;

  // Drops the filters this plan added and forgets the per-row
  // conditions, the cost total and what was applied.
  void Reset();
  // Refreshes every source table (whether or not a plan is written), its
  // cursor left with no position, and writes "Tables Involved".
  void WriteTablesInvolved(TPlanWriter& plan);
  // "WHERE Clause Execution" with its notes (before pass 1, or before
  // pass 0 of a live result).
  void WriteHeader(TPlanWriter& plan) const;
  // pass 1: what the indexes answer; pass 0: the rest.
  void Apply(int pass, TPlanWriter& plan);
  // "Scan Expression Execution" (canned results with a scan expression).
  void WriteScanExpression(TPlanWriter& plan) const;

  const TExpToken* RowConditions() const { return rowConditions_.get(); }
  bool HasRowConditions() const { return rowConditions_ != nullptr; }
  // True when no candidate row can pass: a scan expression or per-row
  // condition that refers to no column is false. Evaluated once before
  // the row walk.
  bool NoCandidateRows(const TEvaluationContext& context);
  // The checks of one candidate row (true when there is nothing to check).
  // The context reads the columns of the current rows of the source
  // tables.
  bool EvaluateScanExpression(const TEvaluationContext& context);
  bool EvaluateRowConditions(const TEvaluationContext& context);
  // Both checks; counts the rows checked.
  bool CandidateRowPasses(const TEvaluationContext& context);

  // --- What the last execution did.
  int32_t FiltersApplied() const { return static_cast<int32_t>(filters_.size()); }
  uint64_t FilterCostTotal() const { return costTotal_; }
  // Candidate rows checked by CandidateRowPasses since Reset.
  int64_t RowsChecked() const { return rowsChecked_; }

 private:
  // The tables an expression names, and whether it cannot be given to
  // the tables as it stands (table_sets.h).
  TTableSet TablesOf(const TExpToken* node) const;
  bool HasCrossTableComparison(const TExpToken* node) const;
  TTableOfColumn ColumnTables() const;
  TSourceTable* TableOfColumn(const TExpToken& column) const;
  // true when the node left the WHERE conditions.
  bool SplitNode(TExpToken*& slot);
  void MoveToScan(TExpToken*& slot);
  void ApplyTree(const TExpToken* node, int pass, TPlanWriter& plan);
  void ApplyTableCondition(const TExpToken* condition, TSourceTable* table, int pass, TPlanWriter& plan);
  // A copy of condition with its columns bound to table's cursor,
  // prepared for the cursor's filter builder.
  TokenTreePtr BindToTable(const TExpToken* condition, TSourceTable& table) const;
  bool IsOuterJoinTarget(const TSourceTable* table) const;
  static bool IsTrue(TExpToken* tree, const TEvaluationContext& context);

  TDataQuery& query_;
  TokenTreePtr scan_;
  TokenTreePtr rowConditions_;
  std::vector<std::pair<TSourceTable*, TFilter*>> filters_;
  std::set<const TExpToken*> applied_;
  uint64_t costTotal_ = 0;
  // The cost of each filter added, by its table.
  std::vector<std::pair<TSourceTable*, uint64_t>> tableCosts_;
  int64_t rowsChecked_ = 0;
};

}  // namespace brdb
