// TBRDBQuery: runs the SQL text of its SQL list against the database named
// by DatabaseName and, when the last statement is a SELECT, shows its
// result as the dataset.
//
// The text may be a script: statements separated by ";" outside literals,
// bracketed names and comments run one after the other in one execution;
// each gets its own engine statement, prepared with the line and column
// where it starts so that error positions count in the whole text. The
// last statement's result becomes the dataset; RowsAffected is the sum
// over the script. ":name" parameters are collected into Params and may
// follow the current record of a master dataset (DataSource).
//
// OnQueryError decides what a failing statement does to the rest of the
// script (continue, run it again, or stop; stopping rolls back a
// transaction the script itself started). Without a handler the error
// propagates after that rollback.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/brdb_db_dataset.h"
#include "components/brdb_params.h"
#include "platform/dataset/custom_connection.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/string_list.h"

namespace brdb {
class TQueryStatement;
}

namespace brask::data {
class TDataSource;
class TParams;
}  // namespace brask::data

namespace brask::components {

enum TAbortAction : uint8_t { qaContinue = 0, qaRetry = 1, qaAbort = 2 };
using TAbortProgressEvent = std::function<void(data::TObject* sender, uint16_t percentDone, bool& abort)>;
using TAbortErrorEvent =
    std::function<void(data::TObject* sender, const std::exception& e, TAbortAction& action)>;

class TBRDBQuery;

// Follows the master of a query whose parameters come from DataSource.
class TBRDBQueryDataLink : public data::TDetailDataLink {
 public:
  explicit TBRDBQueryDataLink(TBRDBQuery* query) : query_(query) {}
  std::string ClassName() const override { return "TBRDBQueryDataLink"; }
  data::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(data::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TBRDBQuery* query_;
};

class TBRDBQuery : public TBRDBDBDataSet {
 public:
  explicit TBRDBQuery(data::TComponent* owner);
  ~TBRDBQuery() override;
  std::string ClassName() const override { return "TBRDBQuery"; }

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  // Every change of the list (SetText, Add, ...) re-reads the first
  // statement and disconnects the query.
  data::TStringList& SQL() { return *sql_; }
  // Takes value's lines in one change; nothing when the text is equal.
  void SetSQL(const data::TStringList& value);

  TBRDBParams& Params() { return *params_; }
  // Same-named parameters take value's values.
  void SetParams(const TBRDBParams& value);
  // "Parameter '<name>' not found".
  TBRDBParam* ParamByName(const std::string& name) const { return params_->ParamByName(name); }
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool value) { param_check_ = value; }
  // The current statement with each parameter written as "?".
  const std::string& StatementText() const { return statement_text_; }

  bool Prepared() const { return statement_ != nullptr; }
  // Holds the database and prepares the current statement.
  void Prepare();
  // REQUIRES: inactive.
  void SetPrepared(bool value);
  void Unprepare() override;
  // The statement prepared last (the last one run of a script), or null.
  brdb::TQueryStatement* Statement() const { return statement_.get(); }

  // Runs the SQL: a SELECT last leaves the query open on its result,
  // anything else leaves it closed. REQUIRES: inactive.
  void ExecSQL();
  int32_t RowsAffected() const { return rows_affected_; }

  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool value) { request_live_ = value; }
  int32_t MaxRowCount() const { return max_row_count_; }
  // A prepared statement takes the new limit for its next run.
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return read_only_; }
  // Changes only while inactive.
  void SetReadOnly(bool value);
  bool GeneratePlan() const { return generate_plan_; }
  void SetGeneratePlan(bool value) { generate_plan_ = value; }
  // The plan text of the last statement run (empty unless GeneratePlan).
  const data::TStringList& Plan() const { return *plan_; }

  data::TDataSource* DataSource() const;
  // "Circular data links are not allowed" for a source whose dataset
  // follows this query.
  void SetDataSource(data::TDataSource* value);
  data::TDataSource* GetDataSource() const override { return DataSource(); }
  // For each parameter: the master's field of its name (when the master
  // has it), then this query's field of that name (when it has it).
  void GetDetailLinkFields(std::vector<data::TField*>& masterFields, std::vector<data::TField*>& detailFields);

  // Copies the open result into a new table (nothing without one).
  void SaveToTable(const std::string& databaseName, const std::string& tableName);

  // Transfers on the open result (REQUIRES: active).
  uint64_t ImportTable(const std::string& fileName, const TTextFileOptions& options = {},
                       const data::TStringList* fields = nullptr) override;
  uint64_t ExportTable(const std::string& fileName, const TTextFileOptions& options = {},
                       const data::TStringList* fields = nullptr) override;
  void LoadFromStream(data::TStream& stream) override;
  void SaveToStream(data::TStream& stream) override;

  // --- Provider support (brdb_query_provider.cpp) --------------------------------
  // The order an ORDER BY of the text gives, when nothing else does.
  std::unique_ptr<data::TIndexDef> PSGetDefaultOrder() override;
  // A copy of Params, kept by the query.
  data::TParams* PSGetParams() override;
  // Non-empty params become Params' values; the query closes either way.
  void PSSetParams(const data::TParams* params) override;
  // The one table the SELECT reads, else empty.
  std::string PSGetTableName() override;
  void PSExecute() override { ExecSQL(); }
  void PSSetCommandText(const std::string& text) override;

  void Disconnect() override;
  bool SetDBFlag(int flag, bool value) override;

  // The master changed: the query runs again with its new values.
  void RefreshParams();

  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  data::TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;

 protected:
  brdb::TDataCursor* CreateCursor() override;
  // The result belongs to its statement.
  bool CursorIsShared() const override { return true; }
  bool GetCanModify() override;

 private:
  struct TParsePosition {
    int Position = 1, Line = 1, Column = 1, StartLine = 1, StartColumn = 1;
  };

  void SQLChanged();
  void ParseStatement(bool rebuild);
  void PrepareStatement();
  void FreeStatement();
  // Runs every statement of the text; the last result cursor or null.
  brdb::TDataCursor* ExecuteSQL();
  void InstallCallbacks(uint8_t kind, bool& scriptTransaction);
  void SetParamsFromDataSource();
  // Runs work on the result cursor with browse mode forced first and the
  // dataset re-read afterwards.
  template <class Work>
  auto OnResultCursor(bool resyncBuffers, Work&& work) -> decltype(work(std::declval<brdb::TDataCursor&>()));
  void RollbackScriptTransaction(bool scriptTransaction);
  static void QueryProgressBridge(void* self, int32_t percent, bool& abort);
  static void SaveProgressBridge(void* self, int32_t percent);

  std::unique_ptr<brdb::TQueryStatement> statement_;
  std::unique_ptr<data::TStringList> plan_;
  std::unique_ptr<data::TStringList> sql_;
  bool generate_plan_ = false;
  std::unique_ptr<TBRDBParams> params_;
  std::unique_ptr<data::TParams> provider_params_;
  std::string statement_text_;
  TParsePosition pos_;
  TParsePosition saved_pos_;
  std::unique_ptr<TBRDBQueryDataLink> data_link_;
  bool request_live_ = false;
  int32_t max_row_count_ = -1;
  int32_t rows_affected_ = 0;
  bool param_check_ = true;
  bool read_only_ = false;
  bool use_executed_cursor_ = false;
  brdb::TDataCursor* executed_cursor_ = nullptr;
  bool destroying_ = false;
};

}  // namespace brask::components
