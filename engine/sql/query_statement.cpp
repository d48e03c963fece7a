/*
 * Carries one SQL statement from text to result by joining the parser, the type checker, the query
 * model and the caller's callbacks. Parsing builds a fresh query and gathers its parameter tokens;
 * preparation opens what that query needs, values are copied into the tokens, and a run hands back
 * the query's cursor. The statement kind found while parsing decides what is prepared and which
 * options reach the query. A new parse replaces the query, so parameter tokens of an earlier parse
 * must not be used after it. Facts about the database come from the directory, with fallback
 * values when there is none.
 */
#include "engine/sql/query_statement.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/foundation/convert_error.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/expression_functions.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/path_helpers.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/engine_functions.h"

namespace brdb {

namespace {

// The engine's custom functions, for the statement's parser and checker.
const ICustomFunctionCatalog* StatementFunctions() { return EngineFunctionCatalog(); }

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : directory_(directory),
      parser_(this),
      verifier_(this),
      query_(std::make_unique<TDataQuery>(this)),
      sqlParser_(parser_, verifier_) {
  // The parser and the checker reach this statement through SqlOwner, which is how sub-selects and
  // parameter markers found in the text end up here.
  parser_.SqlOwner = this;
  verifier_.SqlOwner = this;
  parser_.CustomFunctions = StatementFunctions();
  verifier_.CustomFunctions = StatementFunctions();
  // Registration comes last, so the directory does not list a statement whose members and hooks
  // are still being set up.
  if (directory_) directory_->AddStatement(this);
}

TQueryStatement::~TQueryStatement() {
  // Leaving the directory comes first, so it no longer lists the statement while its parts are
  // being freed.
  if (directory_) directory_->RemoveStatement(this);
  // Params holds plain pointers into the query's trees, so it is emptied before the query is
  // freed.
  Params.clear();
  query_.reset();
  orphanQueries_.clear();
  PlanLines.clear();
}

void TQueryStatement::SetMaxRowCount(int32_t count) {
  if (count == maxRowCount_) return;
  maxRowCount_ = count;
  // The current query gets the limit at once; maxRowCount_ keeps it for the queries that later
  // parses create.
  query_->MaxRowCount = count;
}

void TQueryStatement::Prepare(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  Parse(text, firstLine, firstColumn);
  // Kinds whose preparation exists are prepared now (tables opened,
  // names resolved, definitions built); the others stay parsed only, and
  // a statement without a database only parses.
  if (directory_ && ((StatementKind >= stmtkind::CreateTable && StatementKind <= stmtkind::DropIndex) ||
                     (StatementKind >= stmtkind::Insert && StatementKind <= stmtkind::Delete) ||
                     StatementKind == stmtkind::Select))
    query_->Prepare();
  // Parse has set the first two flags to false, and preparing the query can settle them, so they
  // are read again from the query here.
  ResultIsLive = query_->ResultIsLive;
  ResultIsSourceCursor = query_->ResultIsSourceCursor;
  SelectStar = query_->SelectStar;
}

void TQueryStatement::Parse(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  // A statement is prepared once; a second Prepare starts from a fresh
  // query rather than mixing two texts in one model.
  Params.clear();
  ParamCount = 0;
  // Frees the previous query together with its trees, which is why Params was emptied above.
  query_ = std::make_unique<TDataQuery>(this);
  query_->MaxRowCount = maxRowCount_;

  std::string database = GetDatabaseName();
  // Parser and checker get the same code, database name and context, so an error reads alike
  // whichever of them finds it.
  parser_.ErrorCode = BRDB_SQLPARSE;
  parser_.DatabaseName = database;
  parser_.Context = "SQL statement";
  parser_.Query = query_.get();
  parser_.SetExpressionText(text, firstLine, firstColumn);
  // Loads the first token, so that ParseStatement starts with a current token.
  parser_.NextToken();
  verifier_.ErrorCode = BRDB_SQLPARSE;
  verifier_.DatabaseName = database;
  verifier_.Context = "SQL statement";

  // Params fills up during this call, through AddParameter; its size is therefore taken only
  // afterwards.
  sqlParser_.ParseStatement(*query_);
  StatementKind = query_->StatementKind;
  // The row limit and the caller's wish for a live result count for SELECT alone. Other kinds get
  // -1, the default of maxRowCount_, so a limit of 10 meant for a SELECT does not reach an INSERT.
  if (StatementKind == stmtkind::Select) {
    query_->LiveAllowed = RequestLive;
    query_->MaxRowCount = maxRowCount_;
  } else {
    query_->LiveAllowed = true;
    query_->MaxRowCount = -1;
  }
  // Preparation of the parsed query (tables, columns, plans) is a later
  // stage; until then no result is live.
  ResultIsLive = false;
  ResultIsSourceCursor = false;
  SelectStar = query_->SelectStar;
  ParamCount = static_cast<uint32_t>(Params.size());

  // Stays empty for kinds outside the two ranges below. Both tests rely on the numeric order of
  // the stmtkind constants, so a constant added inside a range is treated like its neighbours.
  TargetTableName.clear();
  if (StatementKind >= stmtkind::Insert && StatementKind <= stmtkind::Delete) {
    if (TSourceTable* first = query_->FirstSourceTable()) TargetTableName = first->TableName;
  } else if (StatementKind >= stmtkind::CreateTable && StatementKind <= stmtkind::DropIndex) {
    // A temporary table object is used just for its SetTableName, so that the target's name takes
    // the same form as the name of a table in a query.
    TSourceTable target(query_.get());
    target.SetTableName(query_->TargetName);
    TargetTableName = target.TableName;
  }
}

TDataCursor* TQueryStatement::Execute() {
  if (!directory_) RaiseExecutionError("Internal error: the statement has no database");
  if (StatementKind == stmtkind::None) RaiseExecutionError("Internal error: the statement is not prepared");
  // The time is counted in whole milliseconds, as the plan reports it.
  const auto start = std::chrono::steady_clock::now();
  // PlanEntries gives null unless GeneratePlan is set, so the writer has a list to fill only when
  // a plan is wanted.
  TPlanWriter plan(PlanEntries());
  plan.StatementHeader(query_->StatementText);
  // Reset before the run, so that a run that raises does not leave the previous run's row count or
  // cancel mark behind.
  RowsAffected = 0;
  Cancelled = false;
  try {
    query_->Execute();
  } catch (const EConvertError& e) {
    // A value that does not fit its type (a DECIMAL or MONEY product
    // beyond its range, say) fails the statement like any other
    // execution error.
    RaiseExecutionError(e.what());
  }
  RowsAffected = query_->RowsAffected;
  Cancelled = query_->Cancelled;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // 2345 ms becomes 2.345 seconds; a run shorter than one millisecond is reported as 0.
  ExecutionTime = ms.count() > 0 ? static_cast<double>(ms.count()) / 1000 : 0;
  query_->ExecutionTime = ExecutionTime;
  plan.StatementFooter(RowsAffected, ExecutionTime);
  return query_->GetResultCursor();
}

TDataCursor* TQueryStatement::ResultCursor() const { return query_->GetResultCursor(); }

void TQueryStatement::SaveResult(const std::string& databaseName, const std::string& tableName, bool withProgress) {
  query_->SaveResultToTable(databaseName, tableName, withProgress);
}

void TQueryStatement::ReportQueryProgress(int32_t percent, bool& abort) {
  // Without a routine abort keeps the value the caller gave it, so the query simply runs on.
  if (QueryProgress) QueryProgress.Routine(QueryProgress.UserData, percent, abort);
}

// Keeps the step at 1 or more: a directory step of 0 gives 1. Without a directory the step is 100.
int32_t TQueryStatement::QueryProgressStep() const { return std::max(1, GetProgressStep()); }

void TQueryStatement::ReportProgress(int32_t percent) {
  if (Progress) Progress.Routine(Progress.UserData, percent);
}
void TQueryStatement::ReportSteppedProgress(const std::string& step, int32_t percent) {
  if (SteppedProgress) SteppedProgress.Routine(SteppedProgress.UserData, step, percent);
}
void TQueryStatement::ReportDataLost(int32_t cause, const std::string& context, bool& goOn, bool& stopAsking) {
  // With no routine set, goOn and stopAsking come back unchanged, so the caller's initial values
  // are the answer.
  if (DataLost) DataLost.Routine(DataLost.UserData, cause, context, goOn, stopAsking);
}
void TQueryStatement::ReportLog(const std::string& message) {
  if (Log) Log.Routine(Log.UserData, message);
}

// Matches values to markers by position and writes them into the tokens in place. With three
// markers and two values the third token is left as it was. When an entry raises, the tokens
// before it have already been changed.
void TQueryStatement::BindParameters(const TParamBlock& params) {
  size_t count = std::min(params.Count(), Params.size());
  for (size_t i = 0; i < count; ++i) {
    TExpToken* token = Params[i];
    TParamValue value;
    if (!ReadParamValue(params, i, value))
      RaiseExecutionError("Internal error: the value of parameter " + std::to_string(i + 1) +
                          " lies outside the parameter block");
    token->DataType = value.DataType;
    token->SubType = value.SubType;
    token->IsNull = value.IsNull;
    if (!value.IsBlob) {
      // The size is set before Value() is called, so the pointer used for the copy belongs to the
      // new size.
      token->SetDataSize(static_cast<int32_t>(value.Bytes.size()));
      token->Scale = value.Scale;
      if (!value.Bytes.empty()) std::memcpy(token->Value(), value.Bytes.data(), value.Bytes.size());
      continue;
    }
    token->Scale = 0;
    // Compared as size_t, before the size is narrowed to int32_t below.
    if (value.Bytes.size() > static_cast<size_t>(kMaxExpressionValueSize))
      RaiseExecutionError("Internal error: the value of parameter " + std::to_string(i + 1) +
                          " is too large");
    // A memo gets one extra byte for a closing zero: five characters give a data size of 6, and an
    // empty memo gives 1.
    bool memo = value.SubType == expsubtype::Memo;
    int32_t size = static_cast<int32_t>(value.Bytes.size()) + (memo ? 1 : 0);
    token->SetDataSize(size);
    if (!value.Bytes.empty()) std::memcpy(token->Value(), value.Bytes.data(), value.Bytes.size());
    if (memo) token->Value()[value.Bytes.size()] = 0;
  }
}

void TQueryStatement::SetQueryProgressCallback(void* userData, TQueryProgressRoutine routine) {
  // Removing a routine clears its user data too, so the pair returns to its initial state. The
  // other setters do the same.
  QueryProgress = {routine ? userData : nullptr, routine};
}
void TQueryStatement::SetProgressCallback(void* userData, TProgressRoutine routine) {
  Progress = {routine ? userData : nullptr, routine};
}
void TQueryStatement::SetSteppedProgressCallback(void* userData, TSteppedProgressRoutine routine) {
  SteppedProgress = {routine ? userData : nullptr, routine};
}
void TQueryStatement::SetDataLostCallback(void* userData, TDataLostRoutine routine) {
  DataLost = {routine ? userData : nullptr, routine};
}
void TQueryStatement::SetLogCallback(void* userData, TLogRoutine routine) {
  Log = {routine ? userData : nullptr, routine};
}

void TQueryStatement::SetCallbackUserData(void* userData) {
  // User data is replaced only where a routine is set, so an unset callback keeps its null
  // pointer.
  if (QueryProgress) QueryProgress.UserData = userData;
  if (Progress) Progress.UserData = userData;
  if (SteppedProgress) SteppedProgress.UserData = userData;
  if (DataLost) DataLost.UserData = userData;
  if (Log) Log.UserData = userData;
}

void TQueryStatement::RaiseExecutionError(const std::string& message) const {
  TErrorContext ctx;
  ctx.Code = BRDB_SQLEXEC;
  ctx.Database = GetDatabaseName();
  ctx.Message = message;
  RaiseEngineError(std::move(ctx));
}

std::string TQueryStatement::GetDatabaseName() const {
  return directory_ ? directory_->GetDatabaseName() : std::string();
}

TDataSession* TQueryStatement::Session() const { return directory_ ? &directory_->Session() : nullptr; }

int32_t TQueryStatement::GetProgressStep() const {
  return directory_ ? directory_->GetProgressStep() : 100;
}

std::string TQueryStatement::DefaultDatabaseName() const {
  if (!directory_) return "";
  // A database in memory has no folder to be named after, so it gets a fixed name.
  if (directory_->IsInMemory()) return "Memory";
  return StripTrailingPathDelimiters(directory_->Path());
}

std::string TQueryStatement::DataFileExtension() const {
  TDataEngine* engine = GetDataEngine();
  return engine ? engine->Settings.TableDataExtension : std::string(".dat");
}

// Returns a plain pointer to a query owned elsewhere: by the parent if there is one, else by
// orphanQueries_, which keeps it until the statement is destroyed. The vector holds pointers, so
// its growth does not move the queries.
TDataQuery* TQueryStatement::CreateInSubQuery(TDataQuery* parentQuery) {
  auto query = std::make_unique<TDataQuery>(this, parentQuery);
  query->SubQueryKind = subquerykind::InCondition;
  query->LiveAllowed = true;
  if (parentQuery) return parentQuery->AddSubQuery(std::move(query));
  orphanQueries_.push_back(std::move(query));
  return orphanQueries_.back().get();
}

std::string TQueryStatement::ParseSubQuery(TDataQuery* query, TDataQuery* parentQuery,
                                           TExpressionParser& parser) {
  (void)parentQuery;
  (void)parser;  // always this statement's own scanner
  // No new text is set, so the sub-select is read on from the scanner's current token, with the
  // parser object that also reads the main statement.
  sqlParser_.ParseStatement(*query);
  return query->StatementText;
}

// The order of these calls fixes the parameter numbers, since BindParameters uses the index in
// Params.
void TQueryStatement::AddParameter(TExpToken* token) { Params.push_back(token); }

void* TQueryStatement::CreateFunctionSourceTable(TDataQuery* query, const std::string& tableName) {
  // A call without a query puts the table in the statement's main query; either way the owner
  // keeps the table and the caller gets a borrowed pointer.
  TDataQuery* owner = query ? query : query_.get();
  auto table = std::make_unique<TSourceTable>(owner);
  table->SetTableName(tableName);
  owner->FunctionSourceTables.push_back(std::move(table));
  return owner->FunctionSourceTables.back().get();
}

}  // namespace brdb
