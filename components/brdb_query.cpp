/*
 * Runs an SQL script of one or more statements and gives the dataset the cursor of the last one. A
 * change of the text disconnects the query and parses the first statement; PrepareStatement
 * compiles it, and ExecuteSQL binds, runs and moves on to the next until the parse position is
 * past the text. The position, the current statement text, the parameters and the compiled
 * statement are shared by these steps, so they must stay in step with one another. Opening and
 * ExecSQL both end in ExecuteSQL, and a master data source reruns the query through the data link.
 */
#include "components/brdb_query.h"

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/sql.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/param.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

// --- Data link ------------------------------------------------------------------------------------

data::TDataSet* TBRDBQueryDataLink::DetailDataSet() const { return query_; }

// Only an open query follows its master; a closed one picks up the master's values when it is next
// run.
void TBRDBQueryDataLink::ActiveChanged() {
  if (query_->Active()) query_->RefreshParams();
}

void TBRDBQueryDataLink::RecordChanged(data::TField* field) {
  // A null field stands for a move to another record or a change of the whole record. Edits to a
  // single master field do not rerun the query.
  if (field == nullptr && query_->Active()) query_->RefreshParams();
}

void TBRDBQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

// --- Life cycle -----------------------------------------------------------------------------------

TBRDBQuery::TBRDBQuery(data::TComponent* owner)
    : TBRDBDBDataSet(owner),
      plan_(std::make_unique<data::TStringList>()),
      sql_(std::make_unique<data::TStringList>()),
      params_(std::make_unique<TBRDBParams>(this)),
      provider_params_(std::make_unique<data::TParams>(this)),
      data_link_(std::make_unique<TBRDBQueryDataLink>(this)) {
  // The handler captures this, so the destructor has to remove it before the members go away.
  sql_->OnChange = [this](data::TStringList*) { SQLChanged(); };
}

TBRDBQuery::~TBRDBQuery() {
  // Keeps SQLChanged from parsing or disconnecting a query that is being taken down.
  destroying_ = true;
  // An exception leaving a destructor would end the program, so failures while closing are
  // dropped.
  try {
    Disconnect();
  } catch (...) {
  }
  sql_->OnChange = nullptr;
  data_link_->SetDataSource(nullptr);
}

std::string TBRDBQuery::EngineVersion() const { return TBRDBEngine::kEngineVersion; }

// --- SQL text and parameters ----------------------------------------------------------------------

void TBRDBQuery::SetSQL(const data::TStringList& value) {
  // Setting the same text again keeps the prepared statement and an open cursor.
  if (value.Text() == sql_->Text()) return;
  Disconnect();
  sql_->Assign(&value);
}

void TBRDBQuery::SQLChanged() {
  if (destroying_) return;
  // A new text starts at its first statement, whatever a script run had reached before.
  pos_ = TParsePosition{};
  if (IsLoading()) {
    // Parameters read with the component keep their values and types.
    ParseStatement(false);
    return;
  }
  Disconnect();
  ParseStatement(param_check_ || IsDesigning());
  DataEvent(data::TDataEvent::dePropertyChange, nullptr);
}

void TBRDBQuery::ParseStatement(bool rebuild) {
  // Remembers where this statement begins, because parsing moves pos_ past it; ExecuteSQL returns
  // here for a retry.
  saved_pos_ = pos_;
  const std::string text = sql_->Text();
  std::string statement;
  if (rebuild) {
    // Parsing into a fresh list lets values survive by name. Going from ":a, :b" to ":b, :c" keeps
    // the value and type of b, drops a and adds c without a type.
    TBRDBParams fresh(this);
    fresh.ParseSQL(text, pos_.Position, pos_.Line, pos_.Column, pos_.StartLine, pos_.StartColumn, true,
                   statement);
    fresh.AssignValues(*params_);
    params_->Assign(&fresh);
  } else {
    params_->ParseSQL(text, pos_.Position, pos_.Line, pos_.Column, pos_.StartLine, pos_.StartColumn, false,
                      statement);
  }
  statement_text_ = std::move(statement);
}

void TBRDBQuery::SetParams(const TBRDBParams& value) { params_->AssignValues(value); }

// --- Preparing ------------------------------------------------------------------------------------

void TBRDBQuery::SetPrepared(bool value) {
  CheckInactive();
  if (value == Prepared()) return;
  if (value) {
    PrepareStatement();
  } else {
    FreeStatement();
  }
}

// Compiles the statement that ParseStatement left in statement_text_. The new object reaches
// statement_ only once Prepare has succeeded, so a failure leaves no half-prepared statement
// behind.
void TBRDBQuery::PrepareStatement() {
  // Blanks alone are no statement either.
  if (statement_text_.find_first_not_of(" \t\r\n") == std::string::npos) DatabaseErrorFmt(Msg::NoSQLStatement, this);
  brdb::TDataDirectory* directory = EngineDatabase();
  if (directory == nullptr) DatabaseErrorFmt(Msg::HandleError, this);
  auto statement = std::make_unique<brdb::TQueryStatement>(directory);
  statement->RequestLive = request_live_;
  statement->SetMaxRowCount(max_row_count_);
  statement->Prepare(statement_text_, pos_.StartLine, pos_.StartColumn);
  statement_ = std::move(statement);
}

// Taking the flag first keeps the database available during preparation. On failure it is given
// back only if this call was the one that set it.
void TBRDBQuery::Prepare() {
  // The database stays held while the statement is prepared.
  const bool was = TBRDBDBDataSet::SetDBFlag(kFlagPrepared, true);
  try {
    SetPrepared(true);
  } catch (...) {
    if (!was) SetDBFlag(kFlagPrepared, false);
    throw;
  }
}

void TBRDBQuery::FreeStatement() {
  // The cursor came from this statement, so the pointer is forgotten before the statement is
  // destroyed; CreateCursor could otherwise hand it out afterwards.
  executed_cursor_ = nullptr;
  statement_.reset();
}

// The statement is freed while the flag still holds the database, as dropping the last flag may
// let go of it.
void TBRDBQuery::Unprepare() {
  FreeStatement();
  SetDBFlag(kFlagPrepared, false);
}

void TBRDBQuery::Disconnect() {
  // The dataset must let go of its cursor before Unprepare destroys the statement behind it.
  Close();
  Unprepare();
}

// Frees the statement when the last of the 16 flags is about to go. With the prepared and
// cursor-open flags both set, clearing the second keeps the statement; clearing the first after
// that frees it, before the base class acts on the change.
bool TBRDBQuery::SetDBFlag(int flag, bool value) {
  if (!value && DBFlag(flag)) {
    bool others = false;
    for (int f = 0; f < 16; ++f) others = others || (f != flag && DBFlag(f));
    // The statement never outlives the database it was prepared on.
    if (!others) FreeStatement();
  }
  return TBRDBDBDataSet::SetDBFlag(flag, value);
}

void TBRDBQuery::SetMaxRowCount(int32_t value) {
  max_row_count_ = value;
  if (statement_ != nullptr) statement_->SetMaxRowCount(value);
}

void TBRDBQuery::SetReadOnly(bool value) {
  if (value == read_only_) return;
  CheckInactive();
  read_only_ = value;
}

bool TBRDBQuery::GetCanModify() { return TBRDBDBDataSet::GetCanModify() && !read_only_; }

// --- Master link ----------------------------------------------------------------------------------

data::TDataSource* TBRDBQuery::DataSource() const { return data_link_->DataSource(); }

void TBRDBQuery::SetDataSource(data::TDataSource* value) {
  // Tested before linking: a query that was its own master, directly or through others, would keep
  // rerunning itself.
  if (value != nullptr && IsLinkedTo(value)) DatabaseErrorFmt(Msg::CircularDataLink, this);
  data_link_->SetDataSource(value);
}

// Matches by name: a parameter called like a master field makes that field a link field.
// Parameters the master does not know are passed over.
void TBRDBQuery::GetDetailLinkFields(std::vector<data::TField*>& masterFields,
                                     std::vector<data::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  data::TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (int i = 0; i < params_->Count(); ++i) {
    const std::string& name = params_->Items(i)->Name();
    data::TField* master = source->DataSet()->FindField(name);
    if (master == nullptr) continue;
    masterFields.push_back(master);
    if (data::TField* own = FindField(name)) detailFields.push_back(own);
  }
}

void TBRDBQuery::SetParamsFromDataSource() {
  data::TDataSource* source = data_link_->DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  data::TDataSet* master = source->DataSet();
  master->FieldDefs().Update();
  for (int i = 0; i < params_->Count(); ++i) {
    TBRDBParam* p = params_->Items(i);
    // A parameter given a value by the program wins over the master's field of the same name.
    if (p->Bound()) continue;
    p->AssignField(master->FieldByName(p->Name()));
    // Not bound: it follows the master again on the next run.
    p->SetBound(false);
  }
}

// Reruns the query by closing and reopening it, which fills the unbound parameters from the
// current master record. Controls are disabled meanwhile so that they do not show the closed
// state, and enabled again on either path. A master in dsSetKey is ignored, since its buffer then
// holds search values and not a record.
void TBRDBQuery::RefreshParams() {
  DisableControls();
  try {
    data::TDataSource* source = data_link_->DataSource();
    data::TDataSet* master = source == nullptr ? nullptr : source->DataSet();
    if (master != nullptr && master->Active() && master->State() != data::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// --- Running --------------------------------------------------------------------------------------

void TBRDBQuery::QueryProgressBridge(void* self, int32_t percent, bool& abort) {
  auto* q = static_cast<TBRDBQuery*>(self);
  if (q == nullptr || !q->OnQueryProgress) return;
  // The handler works on a copy, so abort changes only if the handler returns normally.
  // Percentages are limited to 0 through 100 before the narrowing cast: -5 is reported as 0 and
  // 130 as 100.
  bool stop = abort;
  q->OnQueryProgress(q, static_cast<uint16_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent), stop);
  abort = stop;
}

void TBRDBQuery::SaveProgressBridge(void* self, int32_t percent) {
  auto* q = static_cast<TBRDBQuery*>(self);
  if (q == nullptr || !q->OnSaveProgress) return;
  q->OnSaveProgress(q, static_cast<uint16_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
}

// Installs only the callbacks that suit the statement kind and have an event handler assigned, so
// the engine does not call back for nothing.
void TBRDBQuery::InstallCallbacks(uint8_t kind, bool& scriptTransaction) {
  namespace k = brdb::stmtkind;
  brdb::TQueryStatement& s = *statement_;
  auto progress = [&](const TProgressEvent& event, brdb::TProgressRoutine routine) {
    if (event) s.SetProgressCallback(this, routine);
  };
  auto stepped = [&](const TSteppedProgressEvent& event, brdb::TSteppedProgressRoutine routine) {
    if (event) s.SetSteppedProgressCallback(this, routine);
  };
  auto log = [&](const TLogEvent& event, brdb::TLogRoutine routine) {
    if (event) s.SetLogCallback(this, routine);
  };
  auto dataLost = [&] {
    if (OnDataLost) s.SetDataLostCallback(this, &TBRDBDBDataSet::DataLostBridge);
  };
  switch (kind) {
    case k::Select:
    case k::Insert:
    case k::Update:
    case k::Delete:
      if (OnQueryProgress) s.SetQueryProgressCallback(this, &TBRDBQuery::QueryProgressBridge);
      break;
    case k::AlterTable:
      progress(OnAlterProgress, &TBRDBDBDataSet::AlterProgressBridge);
      dataLost();
      break;
    case k::OptimizeTable:
      progress(OnOptimizeProgress, &TBRDBDBDataSet::OptimizeProgressBridge);
      break;
    case k::ExportTable:
      progress(OnExportProgress, &TBRDBDBDataSet::ExportProgressBridge);
      break;
    case k::ImportTable:
      progress(OnImportProgress, &TBRDBDBDataSet::ImportProgressBridge);
      break;
    case k::VerifyTable:
      stepped(OnVerifyProgress, &TBRDBDBDataSet::VerifyProgressBridge);
      log(OnVerifyLog, &TBRDBDBDataSet::VerifyLogBridge);
      break;
    case k::RepairTable:
      stepped(OnRepairProgress, &TBRDBDBDataSet::RepairProgressBridge);
      log(OnRepairLog, &TBRDBDBDataSet::RepairLogBridge);
      break;
    case k::UpgradeTable:
      stepped(OnUpgradeProgress, &TBRDBDBDataSet::UpgradeProgressBridge);
      log(OnUpgradeLog, &TBRDBDBDataSet::UpgradeLogBridge);
      break;
    case k::CreateIndex:
      progress(OnIndexProgress, &TBRDBDBDataSet::IndexProgressBridge);
      dataLost();
      break;
    case k::StartTransaction:
      // Set before the statement has run, so it may be true without an open transaction;
      // RollbackScriptTransaction therefore asks the database as well.
      scriptTransaction = true;
      break;
    case k::Rollback:
    case k::Commit:
      scriptTransaction = false;
      break;
    default:
      break;
  }
}

// Only a transaction begun by the script itself is rolled back. One the program had started
// earlier is left for the program to end.
void TBRDBQuery::RollbackScriptTransaction(bool scriptTransaction) {
  if (!scriptTransaction) return;
  TBRDBDatabase* database = Database();
  if (database != nullptr && database->InTransaction()) database->Rollback();
}

// Each round runs the current statement, then parses the next. Errors go to OnQueryError, whose
// answer decides between stopping, running the same statement again and going on with the
// following one.
brdb::TDataCursor* TBRDBQuery::ExecuteSQL() {
  if (sql_->Count() < 1) DatabaseErrorFmt(Msg::NoSQLStatement, this);
  rows_affected_ = 0;
  TAbortAction action = qaContinue;
  bool scriptTransaction = false;
  bool severalStatements = false;
  const std::string text = sql_->Text();
  const int length = static_cast<int>(text.size());
  brdb::TDataCursor* result = nullptr;
  // The values given for the first statement: a later statement without
  // those names would otherwise drop them, and the next run of the same
  // script would find them empty.
  TBRDBParams firstParams(this);
  firstParams.Assign(params_.get());

  // Back at the first statement after a script, whatever happened.
  auto restart = [&] {
    if (!severalStatements) return;
    pos_ = TParsePosition{};
    ParseStatement(param_check_ || IsDesigning());
    params_->AssignValues(firstParams);
  };

  try {
    while (action != qaAbort) {
      try {
        // The position already points past the current statement, so a value within the text means
        // that another one follows. A closing semicolon with only blanks after it does not count,
        // as ParseSQL skips those.
        if (pos_.Position <= length) severalStatements = true;
        // A statement prepared beforehand is used as it stands; the later ones of a script are
        // prepared here.
        if (statement_ == nullptr) PrepareStatement();
        brdb::TQueryStatement& s = *statement_;
        const uint8_t kind = s.StatementKind;
        try {
          InstallCallbacks(kind, scriptTransaction);
          namespace k = brdb::stmtkind;
          if (kind == k::Select || kind == k::Insert || kind == k::Update || kind == k::Delete) {
            // The handler runs ahead of the master's values: what it sets becomes bound, and
            // SetParamsFromDataSource then leaves it alone.
            if (params_->Count() > 0 && OnGetParams) OnGetParams(this);
            if (DataSource() != nullptr) SetParamsFromDataSource();
          }
          if (BeforeExecute) BeforeExecute(this);
          plan_->Clear();
          {
            brdb::TParamBlock block;
            if (params_->GetEngineParams(block) > 0) s.BindParameters(block);
            s.GeneratePlan = generate_plan_;
            result = s.Execute();
          }
          // Adds up over the script: statements affecting 3 and 2 rows report 5.
          rows_affected_ += s.RowsAffected;
          for (const std::string& line : s.PlanLines) plan_->Add(line);
        } catch (...) {
          // The callbacks carry a pointer to this query, so they are removed whether the statement
          // succeeds or fails.
          s.SetCallbackUserData(nullptr);
          s.SetQueryProgressCallback(nullptr, nullptr);
          s.SetProgressCallback(nullptr, nullptr);
          s.SetSteppedProgressCallback(nullptr, nullptr);
          s.SetDataLostCallback(nullptr, nullptr);
          s.SetLogCallback(nullptr, nullptr);
          throw;
        }
        s.SetQueryProgressCallback(nullptr, nullptr);
        s.SetProgressCallback(nullptr, nullptr);
        s.SetSteppedProgressCallback(nullptr, nullptr);
        s.SetDataLostCallback(nullptr, nullptr);
        s.SetLogCallback(nullptr, nullptr);
      } catch (const data::EAbort&) {
        // An abort is a deliberate stop, so it bypasses OnQueryError and passes on after the
        // rollback.
        RollbackScriptTransaction(scriptTransaction);
        throw;
      } catch (const std::exception& e) {
        result = nullptr;
        // Without a handler nobody can choose an action, and at design time handlers are not
        // consulted; the error then goes to the caller.
        if (!OnQueryError || IsDesigning()) {
          RollbackScriptTransaction(scriptTransaction);
          throw;
        }
        OnQueryError(this, e, action);
        if (action == qaAbort) {
          RollbackScriptTransaction(scriptTransaction);
          // Raises the silent abort exception, so the caller's code stops without a second error
          // message.
          data::Abort();
        }
        // Puts the position back to the start of the failed statement, and the ParseStatement
        // below then reads that one again instead of the next.
        if (action == qaRetry) pos_ = saved_pos_;
      }
      if (AfterExecute) AfterExecute(this);
      if (pos_.Position > length) break;
      ParseStatement(param_check_ || IsDesigning());
      if (statement_text_.empty()) break;
      // Forces the next round to prepare the newly parsed text. The previous result goes with its
      // statement, which is why only the last cursor can be returned.
      FreeStatement();
      result = nullptr;
    }
  } catch (...) {
    // A failure while rewinding must not hide the error that ended the script.
    try {
      restart();
    } catch (...) {
    }
    throw;
  }
  // Makes GetCanModify refuse edits that the cursor could not store.
  if (result != nullptr && result->IsReadOnly()) read_only_ = true;
  restart();
  return result;
}

brdb::TDataCursor* TBRDBQuery::CreateCursor() {
  // ExecSQL has already run the statement and is only opening the dataset on its cursor; running
  // again would execute the script twice.
  if (use_executed_cursor_) return executed_cursor_;
  executed_cursor_ = ExecuteSQL();
  return executed_cursor_;
}

void TBRDBQuery::ExecSQL() {
  CheckInactive();
  // Holds the database for the whole run, even if the query was not prepared beforehand.
  SetDBFlag(kFlagCursorOpen, true);
  try {
    brdb::TDataCursor* cursor = ExecuteSQL();
    executed_cursor_ = cursor;
    // A script ending in a SELECT opens the dataset on the result just made. In the other case the
    // flag is dropped, which also frees the statement unless another flag is set.
    if (statement_ != nullptr && statement_->StatementKind == brdb::stmtkind::Select && cursor != nullptr) {
      use_executed_cursor_ = true;
      try {
        Open();
      } catch (...) {
        use_executed_cursor_ = false;
        throw;
      }
      use_executed_cursor_ = false;
    } else {
      SetDBFlag(kFlagCursorOpen, false);
    }
  } catch (...) {
    try {
      SetDBFlag(kFlagCursorOpen, false);
    } catch (...) {
    }
    throw;
  }
}

// Does nothing without a result to save. The callback is installed just for the call and removed
// on both paths, since it points to this query.
void TBRDBQuery::SaveToTable(const std::string& databaseName, const std::string& tableName) {
  if (statement_ == nullptr || statement_->ResultCursor() == nullptr) return;
  statement_->SetProgressCallback(this, &TBRDBQuery::SaveProgressBridge);
  try {
    statement_->SaveResult(databaseName, tableName, static_cast<bool>(OnSaveProgress));
  } catch (...) {
    statement_->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  statement_->SetProgressCallback(nullptr, nullptr);
}

}  // namespace brask::components
