// TDataQuery: one parsed query -- the statement's own query, a sub-select
// used as a value source (INSERT ... SELECT, IN (SELECT ...)) or a member
// of a UNION, INTERSECT or EXCEPT chain -- with its clauses as items.
//
// The parser fills the clause members; preparation and execution will add
// their derived state to the same object. A query owns its items, its
// source tables, its sub-queries and its set members.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/token_tree.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/query_items.h"
#include "engine/sql/query/query_owner.h"
#include "engine/sql/query/source_table.h"
#include "engine/sql/query/statement_kind.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"

namespace brdb {

namespace subquerykind {
inline constexpr uint8_t Statement = 0;  // the statement's own query
inline constexpr uint8_t InsertSource = 1;
inline constexpr uint8_t InCondition = 2;  // IN / NOT IN (SELECT ...)
}  // namespace subquerykind

namespace setop {
inline constexpr uint8_t None = 0, Union = 1, UnionAll = 2, Intersect = 3, IntersectAll = 4,
                         Except = 5, ExceptAll = 6;
}

// The bytes a SPACECHARS or INCLUDECHARS clause lists, as the statement
// gave them (turned into the table's character set when it runs).
using TQueryCharSet = std::bitset<256>;

class TDataCursor;
class TWherePlan;
class TSelectRowSource;
struct TEvaluationContext;
class TJoinPlan;
class TResultRows;
struct TKeptResultKey;
namespace exec {
class TSetRows;
}

class TDataQuery {
 public:
  explicit TDataQuery(IQueryOwner* owner, TDataQuery* parent = nullptr);
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;
  ~TDataQuery();

  // --- Nesting and identity
  IQueryOwner* Owner;
  TDataQuery* ParentQuery;
  uint8_t StatementKind = stmtkind::None;
  bool Executed = false;
  bool Parenthesized = false;
  uint8_t SubQueryKind = subquerykind::Statement;
  uint8_t SetOperation = setop::None;
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;
  std::vector<std::unique_ptr<TDataQuery>> SetMembers;
  std::string StatementText;
  // "<leading keywords> SQL statement", for errors found after parsing.
  std::string ErrorContext;

  // --- Options
  bool LiveAllowed = false;
  int32_t MaxRowCount = -1;
  int32_t TopCount = -1;
  uint32_t LocaleId = 0;
  bool LocaleGiven = false;
  bool Encrypted = false;
  std::string Password;
  bool EncryptionGiven = false;
  bool NoJoinOptimize = false;
  bool JoinOptimizeCosts = false;
  int32_t CommitInterval = 0;
  bool CommitIntervalGiven = false;
  bool CommitFlush = false;

  // --- Query clauses
  bool Identity = false;  // SELECT @@IDENTITY
  bool Distinct = false;
  bool SelectStar = false;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::string TargetName;  // SELECT INTO; the table of a definition statement
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  // Tables named by LASTAUTOINC and IDENT_CURRENT in expressions.
  std::vector<std::unique_ptr<TSourceTable>> FunctionSourceTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  bool HasJoins = false;
  TokenTreePtr WhereCondition;
  bool HasWhere = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  bool HasGroupBy = false;
  TokenTreePtr HavingCondition;
  bool HasHaving = false;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  bool HasOrderBy = false;
  bool OrderByNoCase = false;
  bool ImplicitOrderBy = false;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;

  // --- Definitions and maintenance
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndexColumns;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  TQueryCharSet SpaceChars, IncludeChars;
  bool SpaceCharsGiven = false, IncludeCharsGiven = false;
  std::string Description;
  bool DescriptionGiven = false;
  int32_t IndexPageSize = 4096;
  bool IndexPageSizeGiven = false;
  int32_t BlobBlockSize = 512;
  bool BlobBlockSizeGiven = false;
  uint16_t UserMajorVersion = 1, UserMinorVersion = 0;
  bool UserMajorVersionGiven = false, UserMinorVersionGiven = false;
  int32_t LastAutoInc = -1;
  bool StructureChanged = false;
  bool NoBackup = false;
  bool IfExists = false, IfNotExists = false;
  bool Exclusive = false;
  std::string IndexName;
  std::string FileName;
  std::string NewTableName;
  char Delimiter = ',';
  bool WithHeaders = false;
  std::unique_ptr<std::vector<std::string>> ColumnNames;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  char DecimalSeparator = '.';
  bool ForceIndexRebuild = false;
  std::unique_ptr<std::vector<std::string>> TransactionTables;
  bool UniqueIndex = false, NoCaseIndex = false;

  // --- Prepared state
  // The table a definition or maintenance statement works on (or a
  // result table): its database and a cursor that is not yet open.
  TQueryDatabase ResultDatabase;
  std::string ResultTableName;
  std::unique_ptr<TDataCursor> ResultCursor;
  // A canned result's table that goes back to the session's kept result
  // tables when the query goes (kept_result_tables.h); null otherwise.
  std::unique_ptr<TKeptResultKey> ResultKeep;
  // New structure of CREATE TABLE, CREATE INDEX and ALTER TABLE. A field
  // of ALTER TABLE carries the number of the field whose values it takes
  // over; index key fields name fields by those numbers.
  std::vector<TFieldDefinition> FieldDefinitions;
  std::vector<TIndexDescriptor> IndexDefinitions;  // [0] primary
  TIndexDescriptor TextIndexDefinition;
  // ALTER TABLE only: the table was missing and IF EXISTS was given.
  bool TargetMissing = false;
  bool HasBlobColumns = false;
  // The WHERE clause taken apart for the source tables (made by
  // preparation, put to work by each execution).
  std::unique_ptr<TWherePlan> WherePlan;

  // --- Prepared state of a SELECT
  bool ResultIsLive = false;
  bool ResultIsSourceCursor = false;  // always equal to ResultIsLive
  bool AggregateOnly = false;
  bool CalculatedColumns = false;
  bool AggregateExpressions = false;
  bool CalculatedBlobColumn = false;
  bool HasAggregates = false;
  bool HasColumnsOutsideAggregates = false;
  bool OrderByIndexMatched = false;
  int32_t OrderByIndexNo = 0;
  // No index gives the whole ORDER BY, but one leads with its first
  // OrderByPrefixFields columns: a TOP walks that index and stops once the
  // rows kept come before every row still to come.
  int32_t OrderByPrefixIndexNo = -1;
  int OrderByPrefixFields = 0;
  bool OrderByCalculated = false;
  // Why the prepared SELECT cannot run in this build (empty: it can).
  std::string NotRunnable;
  // The rows of the first source table that satisfy WHERE.
  std::unique_ptr<TSelectRowSource> RowSource;
  // The join tree of a query over several source tables (join_plan.h).
  std::unique_ptr<TJoinPlan> JoinPlan;
  // A canned SELECT was stopped through the query progress callback.
  bool Cancelled = false;
  // This sub-query's "Sub-Query Execution" plan section was written in
  // the current execution.
  bool SubQueryLogged = false;
  // An IN sub-query's buffers for the key it looks up (RunSubQuery).
  std::vector<uint8_t> LookupKey, LookupValue;

  // --- Run-time results (filled by execution)
  double ExecutionTime = 0;
  int32_t RowsAffected = 0;

  // Prepares the query by its kind (sub-queries and set members first).
  // Errors are the verifier's (BRDB_SQLPARSE) or those of the lower layers.
  void Prepare();
  // Runs a prepared statement; RowsAffected holds its count afterwards.
  // A SELECT leaves its result in GetResultCursor() (Cancelled tells a
  // stop through the query progress callback).
  void Execute();
  // The result of an executed SELECT: the first source table's cursor
  // for a live result, else the result table's; nullptr otherwise.
  TDataCursor* GetResultCursor() const;
  // Copies the rows of an executed SELECT's result (a live result: its
  // source table) into a new table tableName of databaseName (a directory,
  // "Memory", or empty for the statement's own database); progress goes to
  // the statement's progress callback when withProgress.
  void SaveResultToTable(const std::string& databaseName, const std::string& tableName, bool withProgress);

  // Sets up ResultDatabase, ResultTableName and a closed ResultCursor for
  // name (a table of the statement's database, or a path; "Memory\name"
  // reaches the in-memory database).
  void OpenResultTarget(const std::string& name);
  // Opens the database and an exclusive-or-shared cursor of every source
  // table (not yet for reading: the cursor is opened).
  void OpenSourceTables();
  void AllocSourceBuffers();
  // Rows between the commits of a statement transaction on a table of
  // records of recordSize bytes: COMMIT INTERVAL when given, else
  // min(2 x the engine's data buffer size div recordSize, its data
  // buffer count). Never below 1: an interval of 0 (written, or computed
  // for records larger than two buffers) would divide by zero.
  int32_t StatementCommitInterval(uint32_t recordSize) const;

  // --- Sub-selects (sub_query.cpp)
  // Runs every sub-query, then every set member, each completely and with
  // its own plan header and footer; false when one was cancelled.
  bool ExecuteSubQueries();
  // The number of rows of sub's result (one of SubQueries, executed) that
  // equal the value IN / NOT IN node in tests (its first argument, already
  // evaluated for the current outer row). Used by the row sources'
  // expression services.
  int64_t RunSubQuery(TDataQuery* sub, TExpToken& in);
  // Binds the placeholder column of an IN (SELECT ...) node to the
  // sub-query's one result column; false when token is no such placeholder.
  bool LookupSubQueryColumn(TExpToken& token) const;

  // --- Grouping and aggregates (data_query_group.cpp)
  // One aggregate call of the select list: a select column of its own
  // (ResultNo), or a call inside a column expression, which preparation
  // turns into a constant (Node) that takes the group's value before the
  // expression is evaluated on the grouped row.
  struct TAggregateCall {
    uint8_t Kind = 0;  // opcode::Sum ... opcode::StdDev
    bool CountAll = false;
    uint16_t ResultNo = 0;
    TExpToken* Node = nullptr;
    // Evaluated on each source row; owned here for a call in an expression.
    TExpToken* Argument = nullptr;
    TokenTreePtr OwnedArgument;
    uint8_t ResultType = 0, ResultSubType = 0;
    int32_t ResultSize = 0;
    uint8_t ResultScale = 0;
  };
  std::vector<TAggregateCall> AggregateCalls;
  bool HasRunningSum = false;
  // The HAVING clause as written (preparation rewrites its tree).
  std::string HavingText;
  // One COUNT(*), MIN or MAX answered from the first table (MIN and MAX
  // through index IndexAggregateIndex).
  bool IndexAggregate = false;
  int32_t IndexAggregateIndex = -1;

  TDataQuery* AddSubQuery(std::unique_ptr<TDataQuery> query);
  TDataQuery* AddSetMember(std::unique_ptr<TDataQuery> query);
  // The first entry of SourceTables, or nullptr.
  TSourceTable* FirstSourceTable() const;
  // The source table of that correlation name (compared ignoring case),
  // or nullptr.
  TSourceTable* FindSourceTable(const std::string& correlationName) const;

 private:
  // --- SELECT (data_query_select.cpp)
  void PrepareSelect();
  void PrepareResultColumns();
  void TypeResultColumn(TResultField& column);
  std::string MakeResultColumnName(const TResultField& column, size_t position) const;
  void CheckOrderByColumns();
  void CheckDistinctColumns();
  void CheckSetMemberColumns();
  int32_t FindResultColumn(bool includeAggregates, const std::string& name, const std::string& tableName) const;
  // The result column an ORDER BY or GROUP BY item names (clause says
  // which), by its number or its name; raises the clause's errors for a
  // number or name that is no column, and for a BLOB column.
  int32_t ResolveClauseColumn(TExpToken* e, int32_t columnNo, const std::string& columnName,
                              const std::string& tableName, const std::string& clause) const;
  bool CanBeLive() const;
  void MatchOrderByIndex();
  void InstallLiveColumns();
  void CreateResultTable();
  // Lays the source fields' origins over the result cursor's field list.
  void LayOriginsOverResult(const std::vector<std::pair<uint16_t, TFieldDefinition>>& origins);
  void ExecuteSelect();
  // How the result is produced, for the plan.
  TResultSetPlan ResultSetPlan() const;
  // The generation loops hand their rows to set (the set merge of a
  // chain of queries) when it is given, else to the result table.
  bool GenerateRows(bool distinct, exec::TSetRows* set);
  void BuildResultRow(const std::vector<uint8_t>& source, std::vector<uint8_t>& row);
  bool RowLimitReached(int64_t taken) const;
  void KeepTopRows(std::vector<uint8_t>& row, bool keepIds);
  void AppendIdentityRow();
  void OpenIdentityTables();

  // --- Grouping and aggregates (data_query_group.cpp)
  void PrepareAggregates();
  void CheckGroupByColumns();
  void PrepareHaving();
  bool CheckIndexAggregate();
  bool GenerateGroupedRows(exec::TSetRows* set);
  void GenerateIndexAggregate(exec::TSetRows* set);
  bool EvaluateHaving(const uint8_t* row);

  // --- Set operations (data_query_set.cpp)
  // set: the first query's rows when they were collected in memory;
  // nullptr when they are in the result table (BLOB columns).
  void MergeSetOperations(exec::TSetRows* set);
  void MergeSetOperationsInTable();

  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
  void PrepareInsert();
  void ResolveUpdateColumns(bool allowStar);
  void VerifyUpdateValues();
  // --- INSERT ... SELECT, UPDATE, DELETE (data_query_update.cpp)
  void AddSelectValues();
  void PrepareRowChange();
  void ExecuteInsertSelect();
  void ExecuteRowChanges();
  // Writes UpdateValues[i], already evaluated into value, into the
  // target column of record (the target table's record buffer).
  void StoreUpdateValue(TDataCursor& cursor, uint8_t* record, size_t i, const TExpToken& value);
  // Changes the row the target cursor stands on (read into record); the
  // values are evaluated in context.
  void UpdateCurrentRow(TDataCursor& cursor, std::vector<uint8_t>& record, const TEvaluationContext& context);
  // The WHERE clause (what is left of it after the join conditions)
  // holds for the rows context reads.
  bool RowStillQualifies(const TEvaluationContext& context);
  // Key field numbers of index from fields (names compared ignoring case;
  // RecordID and RecordHash by name); the verifier's error otherwise.
  TIndexDescriptor BuildIndexDefinition(const TCreateIndex& index,
                                        const std::vector<TFieldDefinition>& fields);
  TIndexDescriptor BuildTextIndexDefinition(const std::vector<TFieldDefinition>& fields);
  bool TargetExists();
  void ConnectCallbacks(TDataCursor& cursor, bool progress, bool dataLost, bool stepped);
  void ExecuteCreateTable();
  void ExecuteCreateIndex();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteVerifyTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteDropIndex();
  void ExecuteTransactionStatement();
  void ExecuteInsertValues();
  std::vector<TFieldDefinition> TransferFields(TDataCursor& cursor);
};

}  // namespace brdb
