// TSelectRowSource: the rows a single-table SELECT reads -- the rows of
// the query's first source table that satisfy its WHERE clause -- and the
// column values and services its expressions are evaluated with.
//
// This class is the one place where a SELECT puts WHERE to work, through
// the query's TWherePlan (where_plan.h): conditions the indexes answer
// become filters on the source cursor, the rest is checked on each row
// the cursor lets through (or, for a live result, every condition is a
// filter of the cursor). It delivers exactly this:
//
//   Prepare()        once, at preparation, after the source tables are
//                    open and before a live result's columns are laid over
//                    the source cursor: binds and checks WHERE (errors BRDB_SQLPARSE
//                    at the clause, in the statement's context).
//   StartScan()      at each execution of a canned result: the next
//                    NextRow() returns the first qualifying row in the
//                    source cursor's current order (the caller sets that
//                    order: record order, or the index giving ORDER BY).
//   NextRow(record)  the next row (the table's stored record layout) that
//                    satisfies the whole WHERE clause, each at most once;
//                    false after the last one. RowsRead() counts the rows
//                    fetched from the table for it (only those the index
//                    filters let through). StartScan writes the WHERE
//                    sections of the plan.
//   NextCandidate(record)  the next row the filters let through (counted in
//                    RowsRead()), before the per-row conditions and the
//                    scan expression: the caller checks it with
//                    CandidatePasses(). NextRow() is the two together.
//   ApplyToLiveCursor()  at each execution of a live result: from then on
//                    the source cursor shows only rows that satisfy WHERE,
//                    also after rows are edited through it. Calling it
//                    again replaces what an earlier call installed.
//
// Column values are read from a record of the first source table by its
// table field numbers (the numbers the column lookup binds), so they stay
// right after a live result's own field list is laid over the cursor.
//
// Joins: when the query has several source tables (TDataQuery::JoinPlan
// is set), the same calls walk the combinations of joined rows
// (join_row_walk.h) and the same loops can consume them:
//
//   StartScan()      also orders the joins (unless an index gives the
//                    ORDER BY order) and writes the join sections of the
//                    plan; the first source table is then the driver.
//   NextRow(record)  the next combination of rows that satisfies WHERE;
//                    record receives the driver's row (resized to its
//                    buffer), every table's row is CurrentRecord(table).
//   Context(...)     reads each column from its own table's current row
//                    (a table on the null side of an outer join reads as
//                    null); the record argument is not used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/exp_token.h"
#include "engine/foundation/record_source.h"
#include "engine/storage/data_file_format.h"

namespace brdb {

class TDataQuery;
class TSourceTable;
class TFilter;
class TExpressionVerifier;
class TJoinRowWalk;

class TSelectRowSource : public IColumnSource, public IExpressionServices {
 public:
  explicit TSelectRowSource(TDataQuery& query);
  TSelectRowSource(const TSelectRowSource&) = delete;
  TSelectRowSource& operator=(const TSelectRowSource&) = delete;
  ~TSelectRowSource() override;

  // Takes each source table's own field definitions (before anything is
  // laid over its cursor); the column lookup works from then on.
  void BindTables();
  void Prepare();
  void StartScan();
  bool NextRow(std::vector<uint8_t>& record);
  bool NextCandidate(std::vector<uint8_t>& record);
  bool CandidatePasses(const std::vector<uint8_t>& record);
  void ApplyToLiveCursor();
  int64_t RowsRead() const { return rowsRead_; }
  // With joins: table's row in the current combination, nullptr when it
  // stands on no row (the null side of an outer join) or no walk runs.
  // Without joins: nullptr (the caller holds the row it was given).
  const uint8_t* CurrentRecord(const TSourceTable& table) const;

  // Column lookup for select-list and condition expressions: binds a
  // column reference (with or without a correlation name) to its source
  // table's field. False for an unknown column.
  bool LookupColumn(TExpToken& token);
  // True when the WHERE clause holds for record (the first table's stored
  // layout).
  bool RowQualifies(const uint8_t* record);
  // The evaluation context of expressions over record.
  TEvaluationContext Context(const uint8_t* record);

  // --- IColumnSource
  void ReadColumn(const void* record, TExpToken& column) override;
  // --- IExpressionServices
  bool TextSearch(void* source, uint16_t fieldNo, const std::string& columnName, std::string_view words,
                  std::string_view value) override;
  int32_t TextOccurs(void* source, uint16_t fieldNo, const std::string& columnName, std::string_view words,
                     std::string_view value) override;
  int32_t LastAutoIncValue(void* source) override;
  int64_t RunSubQuery(TDataQuery* subQuery, TExpToken& inToken) override;
  std::string SourceTableName(void* source) override;
  void CallCustomFunction(const TExpressionFunctionCall& call,
                          std::optional<std::vector<uint8_t>>& result) override;

 private:
  const TFieldDefinition* TableField(const TSourceTable& table, uint16_t number) const;
  TSourceTable* TableOfSource(const void* source) const;

  TDataQuery& query_;
  // Per source table: its table's own field definitions (copied before
  // any field list is laid over its cursor). Keyed by table, since join
  // ordering rearranges the query's list.
  std::vector<std::pair<const TSourceTable*, std::vector<TFieldDefinition>>> tableFields_;
  // The walk over joined rows (queries with joins only).
  std::unique_ptr<TJoinRowWalk> walk_;
  bool scanning_ = false;
  int64_t rowsRead_ = 0;
};

}  // namespace brdb
