// TQueryStatement: the engine side of one SQL statement of the query
// component. It is created on a database, prepared once with the
// statement's text and the line and column where that text starts inside
// the component's whole SQL text (so that every reported position is
// relative to the whole text), and owns the parsed query, the scanner and
// type checker that build it, and the list of "?" parameter markers.
//
// Definition, maintenance and transaction statements, INSERT ... VALUES
// and SELECT over one table are prepared and run; the other kinds are
// parsed only so far.
//
// Everything runs in the caller's thread; the statement takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_services.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/safe_object.h"
#include "engine/sql/param_block.h"
#include "engine/sql/parser/query_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/data_directory.h"

namespace brdb {

class TDataSession;

// Callbacks, each a routine and the user data it is called with.
using TQueryProgressRoutine = void (*)(void* userData, int32_t percent, bool& abort);
using TProgressRoutine = void (*)(void* userData, int32_t percent);
using TSteppedProgressRoutine = void (*)(void* userData, const std::string& step, int32_t percent);
using TDataLostRoutine = void (*)(void* userData, int32_t cause, const std::string& context,
                                  bool& goOn, bool& stopAsking);
using TLogRoutine = void (*)(void* userData, const std::string& message);

template <class R>
struct TStatementCallback {
  void* UserData = nullptr;
  R Routine = nullptr;
  explicit operator bool() const { return Routine != nullptr; }
};

class TQueryStatement : public TSafeObject,
                        public IDatabaseStatement,
                        public IExpressionSqlOwner,
                        public IQueryOwner {
 public:
  // Registers with directory. A null directory gives a statement that
  // only parses: its tables are named in the current directory.
  explicit TQueryStatement(TDataDirectory* directory);
  // Unregisters, then frees the query, the scanner and the checker.
  ~TQueryStatement() override;

  TDataDirectory* Directory() const { return directory_; }
  TExpressionParser& Parser() { return parser_; }
  TExpressionVerifier& Verifier() { return verifier_; }
  TDataQuery& Query() { return *query_; }
  const TDataQuery& Query() const { return *query_; }

  // --- Options set before Prepare
  bool RequestLive = false;
  int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(int32_t count);

  // --- Results of Prepare
  uint8_t StatementKind = stmtkind::None;
  uint32_t ParamCount = 0;
  // The "?" tokens in text order; they belong to the query's trees.
  std::vector<TExpToken*> Params;
  bool ResultIsLive = false;
  bool ResultIsSourceCursor = false;
  bool SelectStar = false;
  std::string TargetTableName;

  // --- Results of a run
  double ExecutionTime = 0;
  int32_t RowsAffected = 0;
  bool GeneratePlan = false;
  std::vector<std::string> PlanLines;

  // Parses text into the query. Every error is engine error BRDB_SQLPARSE at a
  // line and column counted from firstLine and firstColumn. After an
  // error the statement is unusable and is freed by its caller.
  // Preparation then opens the tables of the kinds that can run and
  // builds their definitions (errors BRDB_SQLPARSE at the offending item, or the
  // lower layers' errors).
  void Prepare(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
  // The parsing half of Prepare alone: the query model, nothing opened.
  void Parse(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);

  // Runs the prepared statement. RowsAffected and ExecutionTime hold the
  // run's results afterwards. A SELECT returns its result cursor (owned by
  // the statement: the source table's own cursor for a live result, else
  // the result table's), valid until the statement goes; every other kind
  // returns nullptr. A SELECT stopped through the query progress callback
  // returns the rows produced so far and sets Cancelled.
  TDataCursor* Execute();
  TDataCursor* ResultCursor() const;
  // Copies the executed SELECT's result into a new table tableName of
  // databaseName (empty: this statement's database), with progress to the
  // Progress callback when withProgress.
  void SaveResult(const std::string& databaseName, const std::string& tableName, bool withProgress);
  bool Cancelled = false;

  // Gives the parameter tokens their types and values from params, for
  // each index below both params.Count() and the markers found. An entry
  // that does not fit the block raises BRDB_SQLEXEC with an internal error text.
  void BindParameters(const TParamBlock& params);

  // --- Callbacks (a null routine removes one)
  void SetQueryProgressCallback(void* userData, TQueryProgressRoutine routine);
  void SetProgressCallback(void* userData, TProgressRoutine routine);
  void SetSteppedProgressCallback(void* userData, TSteppedProgressRoutine routine);
  void SetDataLostCallback(void* userData, TDataLostRoutine routine);
  void SetLogCallback(void* userData, TLogRoutine routine);
  // Replaces the user data of every callback that is set.
  void SetCallbackUserData(void* userData);
  TStatementCallback<TQueryProgressRoutine> QueryProgress;
  TStatementCallback<TProgressRoutine> Progress;
  TStatementCallback<TSteppedProgressRoutine> SteppedProgress;
  TStatementCallback<TDataLostRoutine> DataLost;
  TStatementCallback<TLogRoutine> Log;

  // Raises engine error BRDB_SQLEXEC with message and the database name.
  [[noreturn]] void RaiseExecutionError(const std::string& message) const override;

  // --- Small accessors for the query
  std::string GetDatabaseName() const;
  TDataSession* Session() const;
  int32_t GetProgressStep() const;
  bool WantsPlan() const { return GeneratePlan; }
  std::vector<std::string>* PlanEntries() override { return GeneratePlan ? &PlanLines : nullptr; }

  // --- IQueryOwner
  std::string DefaultDatabaseName() const override;
  std::string DataFileExtension() const override;
  TDataDirectory* OwnerDatabase() const override { return directory_; }
  TExpressionVerifier* OwnerVerifier() override { return &verifier_; }
  bool HasProgressCallback() const override { return static_cast<bool>(Progress); }
  bool HasSteppedProgressCallback() const override { return static_cast<bool>(SteppedProgress); }
  bool HasDataLostCallback() const override { return static_cast<bool>(DataLost); }
  bool HasLogCallback() const override { return static_cast<bool>(Log); }
  void ReportProgress(int32_t percent) override;
  void ReportSteppedProgress(const std::string& step, int32_t percent) override;
  void ReportDataLost(int32_t cause, const std::string& context, bool& goOn, bool& stopAsking) override;
  void ReportLog(const std::string& message) override;
  bool HasQueryProgressCallback() const override { return static_cast<bool>(QueryProgress); }
  void ReportQueryProgress(int32_t percent, bool& abort) override;
  int32_t QueryProgressStep() const override;
  bool HasParameters() const override { return !Params.empty(); }

  // --- IExpressionSqlOwner
  TDataQuery* CreateInSubQuery(TDataQuery* parentQuery) override;
  std::string ParseSubQuery(TDataQuery* query, TDataQuery* parentQuery,
                            TExpressionParser& parser) override;
  void AddParameter(TExpToken* token) override;
  void* CreateFunctionSourceTable(TDataQuery* query, const std::string& tableName) override;

 private:
  TDataDirectory* directory_;
  TExpressionParser parser_;
  TExpressionVerifier verifier_;
  std::unique_ptr<TDataQuery> query_;
  TQueryParser sqlParser_;
  // Sub-selects created without a parent query.
  std::vector<std::unique_ptr<TDataQuery>> orphanQueries_;
  int32_t maxRowCount_ = -1;
};

}  // namespace brdb
