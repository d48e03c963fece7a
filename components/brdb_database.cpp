/*
 * Ties a connection component to a session and to the engine database opened there. Name and
 * directory are stored first; connecting then checks the name, resolves and activates the session,
 * and opens the engine database into handle_, whose null value means closed. Disconnecting closes
 * the attached datasets before the engine database. Session and database know each other, so
 * BindSession leaves the old session before joining the new one, and losing the session falls back
 * to the default one.
 */
#include "components/brdb_database.h"

#include <memory>

#include "components/brdb_db_dataset.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "engine/public/engine.h"
#include "engine/public/text.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/database_error.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

namespace {
std::string TrimText(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  // Blank text has to be caught here, because substr with npos as its start would throw. Otherwise
  // inner blanks survive: "  a b " becomes "a b".
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
}  // namespace

TBRDBDatabase::TBRDBDatabase(data::TComponent* owner) : TCustomConnection(owner) {
  auto* session = dynamic_cast<TBRDBSession*>(owner);
  if (session == nullptr) session = TBRDBSession::DefaultSession();
  if (session != nullptr) {
    sessionName_ = session->SessionName();
    BindSession(session);
  }
  // A session of the same owner that is named automatically is this
  // database's session (its insert notice came while this object was not
  // yet a database).
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* s = dynamic_cast<TBRDBSession*>(owner->Components(i));
      // The loop does not stop at the first match, so with several such sessions each name is
      // applied in turn and the last one found wins.
      if (s != nullptr && s->AutoSessionName()) SetSessionName(s->SessionName());
    }
  }
}

TBRDBDatabase::~TBRDBDatabase() {
  Destroying();
  try {
    // Must run before the session is let go below, since DoDisconnect closes the engine database
    // through session_.
    Close();
  } catch (...) {
    data::HandleException(this);
  }
  if (session_ != nullptr) {
    session_->RemoveDatabase(this);
    if (session_ != Owner()) RemoveFreeNotification(session_);
  }
}

std::string TBRDBDatabase::EngineVersion() const { return TBRDBEngine::kEngineVersion; }

void TBRDBDatabase::BindSession(TBRDBSession* session) {
  if (session == session_) return;
  if (session_ != nullptr) {
    session_->RemoveDatabase(this);
    if (session_ != Owner()) RemoveFreeNotification(session_);
  }
  session_ = session;
  if (session_ != nullptr) {
    // An owner is not asked for a free notice, so the places that unbind skip
    // RemoveFreeNotification for it too. Keep the two conditions alike.
    if (session_ != Owner()) FreeNotification(session_);
    session_->AddDatabase(this);
  }
}

void TBRDBDatabase::SessionDestroyed() {
  // The bound session is going: fall back to the default session.
  if (session_ == nullptr) return;
  TBRDBSession* gone = session_;
  // Cleared before Close on purpose: DoDisconnect then closes the datasets and forgets the handle
  // without calling into the session that is going away.
  session_ = nullptr;
  if (gone != Owner()) RemoveFreeNotification(gone);
  try {
    Close();
  } catch (...) {
    data::HandleException(this);
  }
  sessionName_.clear();
  TBRDBSession* fallback = TBRDBSession::DefaultSession();
  // When the default session is itself the one going, the database stays unbound with an empty
  // session name.
  if (fallback != gone && fallback != nullptr) BindSession(fallback);
}

void TBRDBDatabase::Notification(data::TComponent* component, data::TOperation operation) {
  TCustomConnection::Notification(component, operation);
  if (operation == data::TOperation::opRemove && component == session_ && session_ != TBRDBSession::DefaultSession())
    SessionDestroyed();
}

// --- Properties ---------------------------------------------------------------------------------

void TBRDBDatabase::CheckDatabaseOpen() const {
  if (handle_ == nullptr) DatabaseErrorFmt(Msg::DatabaseClosed, this);
}

void TBRDBDatabase::CheckDatabaseClosed() const {
  if (handle_ != nullptr) DatabaseErrorFmt(Msg::DatabaseOpen, this);
}

void TBRDBDatabase::CheckDatabaseName() const {
  if (databaseName_.empty() && !temporary_) DatabaseErrorFmt(Msg::DatabaseNameMissing, this);
}

void TBRDBDatabase::SetDatabaseName(const std::string& value) {
  const std::string name = brdb::NormalizePathDelimiters(value);
  // While loading, the name is stored unchecked, because the session may not be known yet.
  // ValidateSession checks it for duplicates later.
  if (IsLoading()) {
    databaseName_ = name;
    return;
  }
  // Compared before the closed check, so assigning the current name to an open database is not an
  // error.
  if (name == databaseName_) return;
  CheckDatabaseClosed();
  // A path is accepted as a name just for temporary databases; others give their location through
  // Directory.
  if (!temporary_ && !name.empty() && brdb::IsPathName(name)) DatabaseErrorFmt(Msg::DatabaseNameInvalid, {name}, this);
  // Runs before the assignment, so a refused name leaves the old one in place.
  CheckDuplicateName(name);
  databaseName_ = name;
}

void TBRDBDatabase::SetDirectory(const std::string& value) {
  const std::string dir = brdb::NormalizePathDelimiters(value);
  if (IsLoading()) {
    directory_ = dir;
    return;
  }
  // Blanks go first, otherwise a trailing one would hide the delimiter before it: "/data/x/ " is
  // stored as "/data/x".
  const std::string stored = brdb::StripTrailingPathDelimiters(TrimText(dir));
  if (stored == directory_) return;
  CheckDatabaseClosed();
  directory_ = stored;
}

void TBRDBDatabase::SetKeepConnection(bool value) {
  keepConnection_ = value;
  // A database still in use stays open when the property is switched off.
  if (!value && useCount_ == 0) Close();
}

void TBRDBDatabase::SetKeepTablesOpen(bool value) {
  // The value is handed to the engine when the database is opened, so it cannot change under an
  // open one.
  CheckDatabaseClosed();
  keepTablesOpen_ = value;
}

void TBRDBDatabase::SetSessionName(const std::string& value) {
  if (IsLoading()) {
    sessionName_ = value;
    return;
  }
  if (value == sessionName_) return;
  CheckDatabaseClosed();
  sessionName_ = value;
  // Not required here: if no session has this name yet, the old binding remains and connecting
  // looks the name up again.
  ValidateSession(false);
}

void TBRDBDatabase::CheckDuplicateName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  TBRDBDatabase* other = session_->FindDatabase(name);
  if (other == nullptr || other == this) return;
  if (!other->Temporary() || other->UseCount() > 0) DatabaseErrorFmt(Msg::DatabaseNameExists, {name}, this);
  // A temporary database nobody uses gives way.
  delete other;
}

void TBRDBDatabase::ValidateSession(bool required) {
  TBRDBEngine* engine = TBRDBEngine::Instance();
  if (engine == nullptr) return;
  TBRDBSession* session = required ? engine->GetSession(sessionName_) : engine->FindSession(sessionName_);
  // Binding comes before the duplicate check, which searches the session bound at that moment.
  if (session != nullptr && session != session_) BindSession(session);
  try {
    CheckDuplicateName(databaseName_);
  } catch (...) {
    // The name is given up on a conflict, so this component does not sit in the session under a
    // name that another database holds. The error still reaches the caller.
    databaseName_.clear();
    throw;
  }
  if (required && session_ != nullptr) session_->SetActive(true);
}

void TBRDBDatabase::Loaded() {
  TCustomConnection::Loaded();
  // A database streamed as connected is left to DoConnect, which validates with required set.
  if (!StreamedConnected()) ValidateSession(false);
}

// --- Connecting ---------------------------------------------------------------------------------

void TBRDBDatabase::DoConnect() {
  if (handle_ != nullptr) return;
  CheckDatabaseName();
  ValidateSession(true);
  session_->SetActive(true);
  brdb::TDataSession* engineSession = session_->DataSession();
  const std::string name = brdb::ShortText(brdb::TrimPathDelimiters(databaseName_));
  std::string directory;
  // The in-memory database takes its directory from the engine session; any other uses the
  // Directory property.
  if (brdb::IsMemoryDatabase(databaseName_))
    engineSession->DoGetDatabaseDirectory(name, directory);
  else
    directory = directory_;
  handle_ = engineSession->OpenDatabase(name, brdb::ShortText(directory), false, false, keepTablesOpen_);
  // Marks the handle as opened here, so DoDisconnect has to close it.
  attached_ = false;
}

void TBRDBDatabase::DoDisconnect() {
  if (handle_ == nullptr) return;
  // Datasets go first, while the engine database they work on is still open.
  CloseDataSets();
  // An attached handle belongs to whoever opened it, so it is forgotten and not closed.
  if (attached_) {
    attached_ = false;
  } else if (session_ != nullptr && session_->DataSession() != nullptr) {
    session_->DataSession()->CloseDatabase(handle_);
  }
  handle_ = nullptr;
  useCount_ = 0;
}

void TBRDBDatabase::CloseDataSets() {
  // A counter rather than a flag, so a nested call does not end the closing state of the outer
  // one.
  ++closingDataSets_;
  try {
    for (int i = DataSetCount() - 1; i >= 0; --i) {
      // Closing one dataset may detach others. If five shrink to two after the first step, indexes
      // 3 and 2 are skipped and the loop goes on at 1.
      if (i >= DataSetCount()) continue;
      data::TDataSet* ds = DataSets(i);
      if (auto* bound = dynamic_cast<TBRDBDBDataSet*>(ds)) {
        bound->Disconnect();
      } else {
        ds->Close();
      }
    }
  } catch (...) {
    // Lowered on the error path as well, otherwise ClosingDataSets would stay true for good.
    --closingDataSets_;
    throw;
  }
  --closingDataSets_;
}

void TBRDBDatabase::AttachDirectory(brdb::TDataDirectory* database) {
  handle_ = database;
  attached_ = true;
  // Written directly, because the setters refuse changes once handle_ is set and SetDatabaseName
  // may reject a path.
  databaseName_ = database->Name();
  directory_ = brdb::StripTrailingPathDelimiters(database->Path());
}

// --- Transactions -------------------------------------------------------------------------------

bool TBRDBDatabase::InTransaction() const { return handle_ != nullptr && handle_->InTransaction(); }

void TBRDBDatabase::StartTransaction(const std::vector<std::string>& tables) {
  CheckDatabaseOpen();
  // Transactions do not nest here: a second start is an error raised before the engine is asked.
  if (handle_->InTransaction()) DatabaseErrorFmt(Msg::DatabaseInTransaction, {databaseName_}, this);
  handle_->StartTransaction(false, tables);
}

void TBRDBDatabase::Commit(bool forceFlush) {
  CheckDatabaseOpen();
  // Committing without a transaction is an error, not a no-op. InTransaction can be asked first
  // and answers false for a closed database.
  if (!handle_->InTransaction()) DatabaseErrorFmt(Msg::DatabaseNoTransaction, {databaseName_}, this);
  handle_->Commit(forceFlush, true);
}

void TBRDBDatabase::Rollback() {
  CheckDatabaseOpen();
  if (!handle_->InTransaction()) DatabaseErrorFmt(Msg::DatabaseNoTransaction, {databaseName_}, this);
  handle_->Rollback();
}

int32_t TBRDBDatabase::Execute(const std::string& sql, const TBRDBParams* params, TBRDBQuery* query) {
  Open();
  std::unique_ptr<TBRDBQuery> own;
  if (query == nullptr) {
    // Made without an owner and held by own, so it is freed on return and also when the SQL fails.
    own = std::make_unique<TBRDBQuery>(nullptr);
    query = own.get();
  }
  // A query passed in is closed and keeps the session, database and SQL set here after the call.
  query->Close();
  query->SetSessionName(SessionName());
  query->SetDatabaseName(DatabaseName());
  query->SQL().SetText(sql);
  if (params != nullptr) query->Params().Assign(params);
  query->ExecSQL();
  return query->RowsAffected();
}

}  // namespace brask::components
