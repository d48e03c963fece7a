#include "engine/sql/query/data_query.h"

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/os_services.h"
#include "engine/sql/query/join_plan.h"
#include "engine/sql/query/kept_result_tables.h"
#include "engine/sql/query/where_plan.h"
#include "engine/sql/query/select_row_source.h"

namespace brdb {

TDataQuery::TDataQuery(IQueryOwner* owner, TDataQuery* parent) : Owner(owner), ParentQuery(parent) {}

// The lists hold each other's tables and trees: joins point at source
// tables and JOIN clauses at source tables, so the join lists go before
// the tables they point at.
TDataQuery::~TDataQuery() {
  // The WHERE plan's filters on the source cursors may call back into
  // the row source: they go first.
  WherePlan.reset();
  RowSource.reset();
  JoinPlan.reset();
  // A canned result's table stays, emptied, for a later statement of the
  // same layout; the cursor handed out with it dies with the query either
  // way.
  if (ResultKeep && ResultCursor && ResultDatabase.Get() != nullptr) {
    try {
      if (TKeptResultTables* kept = TKeptResultTables::Of(*ResultDatabase.Get()))
        kept->Give(std::move(*ResultKeep), std::move(ResultCursor));
    } catch (...) {
      // Not kept: the table goes with its cursor.
    }
  }
  ResultKeep.reset();
  ColumnNames.reset();
  TransactionTables.reset();
  StopWords.clear();
  for (auto& table : SourceTables) table->Joins.clear();
  JoinExpressions.clear();
  SourceTables.clear();
  FunctionSourceTables.clear();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndexColumns.reset();
  OrderByFields.clear();
  GroupByFields.clear();
  WhereCondition.reset();
  HavingCondition.reset();
  SubQueries.clear();
  SetMembers.clear();
}

TDataQuery* TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  SubQueries.push_back(std::move(query));
  return SubQueries.back().get();
}

TDataQuery* TDataQuery::AddSetMember(std::unique_ptr<TDataQuery> query) {
  SetMembers.push_back(std::move(query));
  return SetMembers.back().get();
}

TSourceTable* TDataQuery::FirstSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

TSourceTable* TDataQuery::FindSourceTable(const std::string& correlationName) const {
  for (const auto& table : SourceTables)
    if (CompareShortText(table->CorrelationName, correlationName) == 0) return table.get();
  return nullptr;
}

}  // namespace brdb
