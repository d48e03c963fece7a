/*
 * Ties a dataset to a database for as long as something needs it, and passes engine callbacks on
 * to the dataset's events. Opening a cursor sets a flag; the first flag finds the session and
 * database by name, opens the database and registers the dataset with it, and clearing the last
 * flag undoes this. The names are looked up only at that moment, so apart from loading they can
 * change only while the dataset is inactive and holds no database. The callbacks arrive with an
 * untyped pointer, and shared helpers turn it back into the dataset and call the event if one is
 * assigned.
 */
#include "components/brdb_db_dataset.h"

#include <algorithm>

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_session.h"
#include "engine/public/text.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"

namespace brask::components {

namespace {

// Clamped before narrowing: 130 becomes 100 and -5 becomes 0, where a bare cast would turn -5 into
// 65531.
uint16_t Percent(int32_t percent) { return static_cast<uint16_t>(std::clamp<int32_t>(percent, 0, 100)); }

// The cast adjusts nothing, so the pointer handed to the engine must have been a TBRDBDBDataSet
// pointer to begin with.
TBRDBDBDataSet* Self(void* self) { return static_cast<TBRDBDBDataSet*>(self); }

// The member pointer selects the event, so one helper serves all the percentage callbacks.
void Progress(void* self, TProgressEvent TBRDBDBDataSet::*event, int32_t percent) {
  TBRDBDBDataSet* ds = Self(self);
  if (ds != nullptr && ds->*event) (ds->*event)(ds, Percent(percent));
}

void Stepped(void* self, TSteppedProgressEvent TBRDBDBDataSet::*event, const std::string& step, int32_t percent) {
  TBRDBDBDataSet* ds = Self(self);
  if (ds != nullptr && ds->*event) (ds->*event)(ds, step, Percent(percent));
}

void Log(void* self, TLogEvent TBRDBDBDataSet::*event, const std::string& line) {
  TBRDBDBDataSet* ds = Self(self);
  if (ds != nullptr && ds->*event) (ds->*event)(ds, line);
}

}  // namespace

TBRDBDBDataSet::TBRDBDBDataSet(data::TComponent* owner) : TBRDBDataSet(owner) {}

TBRDBDBDataSet::~TBRDBDBDataSet() {
  Destroying();
  try {
    // Closing has to happen here, while calls to CloseCursor still reach this class and release
    // the database. Exceptions are handed on, because one leaving a destructor would end the
    // program.
    Close();
  } catch (...) {
    data::HandleException(this);
  }
  // Whatever still holds the database (an operation that cannot be running
  // now) is given up.
  if (database_ != nullptr) {
    // All flags are cleared at once and the release is called directly, since SetDBFlag would
    // release only on the last of them.
    db_flags_.reset();
    try {
      ReleaseDatabase();
    } catch (...) {
      data::HandleException(this);
    }
  }
}

brdb::TDataDirectory* TBRDBDBDataSet::EngineDatabase() const {
  return database_ == nullptr ? nullptr : database_->Handle();
}

// --- Holding the database -----------------------------------------------------------------------

bool TBRDBDBDataSet::SetDBFlag(int flag, bool value) {
  // Each flag is one reason to hold the database. With flags 0 and 3 set, clearing 0 keeps it and
  // clearing 3 releases it. The return value is the flag's earlier state; a number outside 0 to 15
  // gives false.
  if (flag < 0 || flag > 15) return false;
  const auto bit = static_cast<size_t>(flag);
  const bool previous = db_flags_.test(bit);
  if (value) {
    if (previous) return true;
    // Acquired before the flag is set, so a failed open leaves no flag behind claiming a database.
    if (db_flags_.none()) AcquireDatabase();
    db_flags_.set(bit);
  } else {
    if (!previous) return false;
    db_flags_.reset(bit);
    if (db_flags_.none()) ReleaseDatabase();
  }
  return previous;
}

void TBRDBDBDataSet::AcquireDatabase() {
  TBRDBEngine* engine = TBRDBEngine::Instance();
  if (engine == nullptr) data::DatabaseErrorFmt(data::Msg::SessionNameInvalid, {session_name_}, this);
  if (!session_name_.empty() && !database_name_.empty()) {
    // A database component that names this session but was made while
    // the session did not exist yet sits in the default session: it is
    // moved to its own session first.
    TBRDBSession* session = engine->FindSession(session_name_);
    TBRDBSession* fallback = TBRDBSession::DefaultSession();
    if (session != nullptr && session != fallback && session->LookupDatabase(database_name_) == nullptr &&
        fallback != nullptr) {
      if (TBRDBDatabase* other = fallback->LookupDatabase(database_name_)) other->ValidateSession(true);
    }
  }
  TBRDBDatabase* database = engine->GetSession(session_name_)->OpenDatabase(database_name_);
  // The member is assigned last, so it stays unset if opening or registering throws.
  database->RegisterClient(this);
  database_ = database;
}

void TBRDBDBDataSet::ReleaseDatabase() {
  TBRDBDatabase* database = database_;
  if (database == nullptr) return;
  // Cleared first, so a nested call during the steps below finds nothing left to release.
  database_ = nullptr;
  database->UnRegisterClient(this);
  if (database->ClosingDataSets()) {
    // The database is disconnecting and closes this dataset: it resets
    // its use count itself and must not be closed or freed from inside.
    database->SetUseCount(database->UseCount() - 1);
    return;
  }
  if (database->Session() != nullptr) {
    database->Session()->CloseDatabase(database);
  } else {
    // Without a session there is nobody to close the database through, so only its use count goes
    // down.
    database->SetUseCount(database->UseCount() - 1);
  }
}

void TBRDBDBDataSet::OpenCursor(bool infoQuery) {
  // The database must be held first, as EngineDatabase() returns null until then.
  SetDBFlag(kFlagCursorOpen, true);
  TBRDBDataSet::OpenCursor(infoQuery);
}

void TBRDBDBDataSet::CloseCursor() {
  try {
    TBRDBDataSet::CloseCursor();
  } catch (...) {
    // The flag is given up on failure too; otherwise a failed close would keep the database in
    // use.
    SetDBFlag(kFlagCursorOpen, false);
    throw;
  }
  SetDBFlag(kFlagCursorOpen, false);
}

void TBRDBDBDataSet::Disconnect() { Close(); }

// --- Names ----------------------------------------------------------------------------------------

void TBRDBDBDataSet::SetDatabaseName(const std::string& value) {
  // While loading, the name is taken as it stands, without normalizing or any of the checks below.
  if (IsLoading()) {
    database_name_ = value;
    return;
  }
  // Normalized before comparing, so another spelling of the current name changes nothing and does
  // not need a closed dataset.
  const std::string name = brdb::NormalizePathDelimiters(value);
  if (name == database_name_) return;
  CheckInactive();
  Unprepare();
  // Even an inactive, unprepared dataset may hold the database through another flag, and the name
  // must not change under it.
  if (database_ != nullptr) data::DatabaseErrorFmt(data::Msg::DatabaseOpen, this);
  database_name_ = name;
  DataEvent(data::TDataEvent::dePropertyChange, nullptr);
}

void TBRDBDBDataSet::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  CheckInactive();
  Unprepare();
  session_name_ = value;
  DataEvent(data::TDataEvent::dePropertyChange, nullptr);
}

// --- Engine callbacks -----------------------------------------------------------------------------

void TBRDBDBDataSet::ImportProgressBridge(void* self, int32_t p) { Progress(self, &TBRDBDBDataSet::OnImportProgress, p); }
void TBRDBDBDataSet::ExportProgressBridge(void* self, int32_t p) { Progress(self, &TBRDBDBDataSet::OnExportProgress, p); }
void TBRDBDBDataSet::LoadFromStreamProgressBridge(void* self, int32_t p) {
  Progress(self, &TBRDBDBDataSet::OnLoadFromStreamProgress, p);
}
void TBRDBDBDataSet::SaveToStreamProgressBridge(void* self, int32_t p) {
  Progress(self, &TBRDBDBDataSet::OnSaveToStreamProgress, p);
}
void TBRDBDBDataSet::IndexProgressBridge(void* self, int32_t p) { Progress(self, &TBRDBDBDataSet::OnIndexProgress, p); }
void TBRDBDBDataSet::OptimizeProgressBridge(void* self, int32_t p) {
  Progress(self, &TBRDBDBDataSet::OnOptimizeProgress, p);
}
void TBRDBDBDataSet::AlterProgressBridge(void* self, int32_t p) { Progress(self, &TBRDBDBDataSet::OnAlterProgress, p); }
// The callbacks that also name a step go through Stepped, which passes the step on unchanged and
// clamps the percentage.
void TBRDBDBDataSet::VerifyProgressBridge(void* self, const std::string& step, int32_t p) {
  Stepped(self, &TBRDBDBDataSet::OnVerifyProgress, step, p);
}
void TBRDBDBDataSet::RepairProgressBridge(void* self, const std::string& step, int32_t p) {
  Stepped(self, &TBRDBDBDataSet::OnRepairProgress, step, p);
}
void TBRDBDBDataSet::UpgradeProgressBridge(void* self, const std::string& step, int32_t p) {
  Stepped(self, &TBRDBDBDataSet::OnUpgradeProgress, step, p);
}
void TBRDBDBDataSet::VerifyLogBridge(void* self, const std::string& line) { Log(self, &TBRDBDBDataSet::OnVerifyLog, line); }
void TBRDBDBDataSet::RepairLogBridge(void* self, const std::string& line) { Log(self, &TBRDBDBDataSet::OnRepairLog, line); }
void TBRDBDBDataSet::UpgradeLogBridge(void* self, const std::string& line) {
  Log(self, &TBRDBDBDataSet::OnUpgradeLog, line);
}

void TBRDBDBDataSet::DataLostBridge(void* self, int32_t cause, const std::string& context, bool& doContinue,
                                    bool& stopAsking) {
  TBRDBDBDataSet* ds = Self(self);
  // Without a handler, doContinue and stopAsking keep the values the caller gave them. With one,
  // its answers go back through the same references.
  if (ds == nullptr || !ds->OnDataLost) return;
  // Cause 1 is a duplicate key; every other value is reported as dlOtherFailure.
  const TDataLossCause c = cause == 1 ? TDataLossCause::dlDuplicateKey : TDataLossCause::dlOtherFailure;
  ds->OnDataLost(ds, c, context, doContinue, stopAsking);
}

}  // namespace brask::components
