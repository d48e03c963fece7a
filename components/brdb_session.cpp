/*
 * Keeps a component's settings, name and databases in step with one engine session. The setters
 * store a value and pass it on while an engine session exists; Activate creates that session and
 * hands it the stored lock, buffer and directory settings, and Deactivate closes the databases
 * before letting it go. A non-null dataSession_ is what being active means, so the point where it
 * is set or cleared matters. Automatic naming builds the name from a number the engine component
 * gives out and copies it to databases of the same owner. Password requests from the engine come
 * back through PasswordBridge to DoPassword.
 */
#include "components/brdb_session.h"

#include <algorithm>
#include <cstdint>

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "engine/public/engine.h"
#include "engine/public/text.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

namespace {

TBRDBSession* gDefaultSession = nullptr;
// The hook is a function-local static, so it is constructed on first use and can be set even while
// other static objects are still being initialized.
TPasswordDialogHook& PasswordDialogHook() {
  static TPasswordDialogHook hook;
  return hook;
}

TBRDBEngine& EngineComponent() {
  TBRDBEngine* e = TBRDBEngine::Instance();
  if (e == nullptr) data::DatabaseError("The engine component does not exist");
  return *e;
}

bool SameName(const std::string& a, const std::string& b) { return brdb::CompareShortText(a, b) == 0; }

// Any value other than lpOptimistic becomes pessimistic locking.
brdb::TLockProtocol ToEngine(TLockProtocol p) {
  return p == TLockProtocol::lpOptimistic ? brdb::TLockProtocol::lpOptimistic : brdb::TLockProtocol::lpPessimistic;
}

// Plain function that the engine can call with an untyped pointer. The pointer must have been made
// from a TBRDBSession*: the class has two bases, and a void* taken from one of them could cast
// back to a wrong address.
bool PasswordBridge(void* self, brdb::TDataSession*) { return static_cast<TBRDBSession*>(self)->DoPassword(); }

}  // namespace

TBRDBSession* TBRDBSession::DefaultSession() { return gDefaultSession; }
void TBRDBSession::SetDefaultSession(TBRDBSession* session) { gDefaultSession = session; }

// Hands back the previous hook so that the caller can restore it later.
TPasswordDialogHook TBRDBSession::SetPasswordDialogHook(TPasswordDialogHook hook) {
  TPasswordDialogHook old = std::move(PasswordDialogHook());
  PasswordDialogHook() = std::move(hook);
  return old;
}

TBRDBSession::TBRDBSession(TComponent* owner) : TComponent(owner) {
  if (owner != nullptr) {
    // The check runs before AddSession, so a refused session is never registered with the engine
    // component. The base constructor has already entered this object in the owner's list, hence
    // the test against this.
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TBRDBSession*>(owner->Components(i));
      if (other != nullptr && other != this && other->AutoSessionName()) {
        // Leave the owner again before the failure propagates.
        owner->RemoveComponent(this);
        DatabaseErrorFmt(Msg::AutoSessionExists);
      }
    }
  }
  EngineComponent().AddSession(this);
}

TBRDBSession::~TBRDBSession() {
  Destroying();
  // An exception must not leave a destructor, so a failing shutdown is reported through
  // HandleException and the cleanup below still runs.
  try {
    SetActive(false);
  } catch (...) {
    data::HandleException(this);
  }
  // The engine component may already be gone here. Instance() is tested directly because
  // EngineComponent() would throw.
  if (autoSessionName_ && TBRDBEngine::Instance() != nullptr)
    TBRDBEngine::Instance()->FreeAutoSessionNumber(autoNumber_);
  if (TBRDBEngine::Instance() != nullptr) TBRDBEngine::Instance()->RemoveSession(this);
  if (gDefaultSession == this) gDefaultSession = nullptr;
  // Declared databases outlive their session: they fall back to the
  // default session.
  std::vector<TBRDBDatabase*> list = databases_;
  // Walks a copy, so the loop stays valid if a database takes itself off databases_ during the
  // call.
  for (TBRDBDatabase* d : list) d->SessionDestroyed();
}

std::string TBRDBSession::EngineVersion() const { return TBRDBEngine::kEngineVersion; }

void TBRDBSession::CheckSessionActive() const {
  if (!Active()) DatabaseErrorFmt(Msg::SessionInactive, this);
}

void TBRDBSession::CheckSessionInactive() const {
  if (Active()) DatabaseErrorFmt(Msg::SessionActive, this);
}

// --- Activation ---------------------------------------------------------------------------------

void TBRDBSession::SetActive(bool value) {
  if (IsLoading()) {
    // While the owner is being loaded the wish is only remembered. Loaded acts on it once the
    // other properties have been read.
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    Activate();
  else
    Deactivate();
}

void TBRDBSession::Activate() {
  TBRDBEngine& engine = EngineComponent();
  if (engine.EngineType() == TEngineType::etServer && sessionType_ == TSessionType::stRemote)
    DatabaseErrorFmt(Msg::RemoteSessionServerEngine, this);
  engine.SetActive(true);
  // The startup event comes before the name check, so a handler can still supply a missing session
  // name.
  if (OnStartup) OnStartup(this);
  if (sessionName_.empty()) DatabaseErrorFmt(Msg::SessionNameMissing, this);
  // The default session is started first. The test against this stops endless recursion when the
  // default session itself is activating, because Active() is still false at this point.
  if (gDefaultSession != nullptr && gDefaultSession != this) gDefaultSession->SetActive(true);
  brdb::TDataSession* session = engine.Engine().CreateSession<brdb::TDataSession>();
  // Stored before the settings are applied, so that Deactivate in the catch block finds the engine
  // session and frees it.
  dataSession_ = session;
  attached_ = false;
  try {
    // The object's address makes the engine-side name distinct for each live component: "Default"
    // at address 4096 becomes "Default_4096".
    session->SetName(sessionName_ + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    session->SetPrivateDir(brdb::ShortText(privateDir_));
    session->SetStrictChangeDetection(strictChangeDetection_);
    session->SetForceBufferFlush(forceBufferFlush_);
    session->SetLockRetryCount(lockRetryCount_);
    session->SetLockWaitTime(lockWaitTime_);
    session->SetLockProtocol(ToEngine(lockProtocol_));
    session->SetProgressSteps(progressSteps_);
    session->SetOnPassword(this, &PasswordBridge);
    session->SetLocal(true);
    session->Activate();
  } catch (...) {
    // Undoes a half-finished start. This also raises OnShutdown, so a handler can see a shutdown
    // for a session that never became usable.
    Deactivate();
    throw;
  }
}

void TBRDBSession::Deactivate() {
  std::vector<TBRDBDatabase*> list = databases_;
  // Goes through a copy from the newest database to the oldest, since deleting or closing one can
  // change databases_.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    TBRDBDatabase* d = *it;
    // An earlier step of this loop may have removed or deleted d. Looking the pointer up first
    // avoids touching a freed object.
    if (std::find(databases_.begin(), databases_.end(), d) == databases_.end()) continue;
    if (d->Temporary()) {
      delete d;
    } else {
      d->Close();
    }
  }
  // An attached engine session belongs to someone else, so it is only let go. One made by Activate
  // is freed, provided the engine component still exists.
  if (attached_) {
    attached_ = false;
  } else if (dataSession_ != nullptr && TBRDBEngine::Instance() != nullptr) {
    TBRDBEngine::Instance()->Engine().FreeSession(dataSession_);
  }
  dataSession_ = nullptr;
  if (OnShutdown) OnShutdown(this);
}

void TBRDBSession::Loaded() {
  TComponent::Loaded();
  // The databases receive the automatic name before the session is activated.
  if (autoSessionName_) UpdateAutoSessionNames();
  if (streamedActive_) SetActive(true);
}

// --- Names --------------------------------------------------------------------------------------

void TBRDBSession::SetSessionName(const std::string& value) {
  if (value == sessionName_) return;
  // An automatic name cannot be changed by hand. SetAutoName raises settingAutoName_ to get past
  // this test.
  if (autoSessionName_ && !settingAutoName_) DatabaseErrorFmt(Msg::AutoSessionActive, this);
  CheckSessionInactive();
  // An empty name skips the duplicate check, so several sessions may be unnamed while inactive;
  // Activate refuses a name that is still empty.
  if (!value.empty()) {
    TBRDBEngine& engine = EngineComponent();
    for (int i = 0; i < engine.SessionCount(); ++i) {
      TBRDBSession* other = engine.Sessions(i);
      if (other != this && SameName(other->SessionName(), value)) DatabaseErrorFmt(Msg::SessionNameExists, {value});
    }
  }
  sessionName_ = value;
}

void TBRDBSession::SetAutoName() {
  settingAutoName_ = true;
  try {
    // The stored number counts from one less than the number shown: component "Session" with
    // autoNumber_ 0 gets the name "Session_1". Going through SetSessionName keeps the inactive and
    // duplicate checks in force.
    SetSessionName(data::FormatMessage("%s_%d", {Name(), std::to_string(autoNumber_ + 1)}));
  } catch (...) {
    settingAutoName_ = false;
    throw;
  }
  settingAutoName_ = false;
}

void TBRDBSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckSessionInactive();
    if (Owner() != nullptr) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TBRDBSession*>(Owner()->Components(i));
        // Automatic naming needs this to be the owner's only session, as one name is given to all
        // the owner's databases. The constructor turns away sessions created under that owner
        // later.
        if (other != nullptr && other != this) DatabaseErrorFmt(Msg::AutoSessionOnly, this);
      }
    }
    autoNumber_ = EngineComponent().AllocAutoSessionNumber();
    autoSessionName_ = true;
    try {
      SetAutoName();
    } catch (...) {
      // If the generated name is refused, the flag and the number are rolled back, so the session
      // ends up as it was before the call.
      autoSessionName_ = false;
      EngineComponent().FreeAutoSessionNumber(autoNumber_);
      autoNumber_ = -1;
      throw;
    }
    UpdateAutoSessionNames();
  } else {
    // Switching off returns the number but keeps the last generated name, which can then be edited
    // by hand.
    autoSessionName_ = false;
    EngineComponent().FreeAutoSessionNumber(autoNumber_);
    autoNumber_ = -1;
  }
}

void TBRDBSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (autoSessionName_) {
    // The generated name contains the component name, so renaming the component means building it
    // again and passing it on to the databases.
    SetAutoName();
    UpdateAutoSessionNames();
  }
}

void TBRDBSession::UpdateAutoSessionNames() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* d = dynamic_cast<TBRDBDatabase*>(Owner()->Components(i));
    if (d != nullptr && !SameName(d->SessionName(), sessionName_)) d->SetSessionName(sessionName_);
  }
}

void TBRDBSession::Notification(TComponent* component, data::TOperation operation) {
  TComponent::Notification(component, operation);
  // Covers databases reported under the same owner after the name was made, which
  // UpdateAutoSessionNames has not visited.
  if (operation == data::TOperation::opInsert && autoSessionName_ && component != this &&
      component->Owner() == Owner()) {
    if (auto* d = dynamic_cast<TBRDBDatabase*>(component)) d->SetSessionName(sessionName_);
  }
}

// --- Settings -----------------------------------------------------------------------------------

template <class T, class Push>
void TBRDBSession::SetSetting(T& field, T value, Push push) {
  // An unchanged value never reaches the engine. While inactive only the field changes, and
  // Activate passes it on later, so a new setting of this kind must be added to Activate as well.
  if (field == value) return;
  field = value;
  if (dataSession_ != nullptr) push(*dataSession_);
}

void TBRDBSession::SetPrivateDir(const std::string& value) {
  SetSetting(privateDir_, value, [&](brdb::TDataSession& s) { s.SetPrivateDir(brdb::ShortText(value)); });
}

void TBRDBSession::SetProgressSteps(uint16_t value) {
  if (value > 100) return;
  SetSetting(progressSteps_, value, [&](brdb::TDataSession& s) { s.SetProgressSteps(value); });
}

void TBRDBSession::SetForceBufferFlush(bool value) {
  SetSetting(forceBufferFlush_, value, [&](brdb::TDataSession& s) { s.SetForceBufferFlush(value); });
}

void TBRDBSession::SetStrictChangeDetection(bool value) {
  SetSetting(strictChangeDetection_, value, [&](brdb::TDataSession& s) { s.SetStrictChangeDetection(value); });
}

void TBRDBSession::SetLockRetryCount(uint8_t value) {
  SetSetting(lockRetryCount_, value, [&](brdb::TDataSession& s) { s.SetLockRetryCount(value); });
}

void TBRDBSession::SetLockWaitTime(uint16_t value) {
  SetSetting(lockWaitTime_, value, [&](brdb::TDataSession& s) { s.SetLockWaitTime(value); });
}

void TBRDBSession::SetLockProtocol(TLockProtocol value) {
  SetSetting(lockProtocol_, value, [&](brdb::TDataSession& s) { s.SetLockProtocol(ToEngine(value)); });
}

void TBRDBSession::SetSessionType(TSessionType value) {
  if (value == sessionType_) return;
  // Activate tests the type against the engine type only once, at the start, so it must not change
  // under a running session.
  CheckSessionInactive();
  sessionType_ = value;
}

void TBRDBSession::SetRemoteAddress(const std::string& value) {
  if (value == remoteAddress_) return;
  CheckSessionInactive();
  remoteAddress_ = value;
}

void TBRDBSession::SetRemotePort(int32_t value) {
  if (value == remotePort_) return;
  CheckSessionInactive();
  remotePort_ = value;
}

// Small values are raised rather than refused, also while active: 10 is stored as 60, and 61 stays
// 61.
void TBRDBSession::SetRemoteTimeout(uint16_t value) { remoteTimeout_ = std::max<uint16_t>(value, 60); }
void TBRDBSession::SetRemotePingInterval(uint16_t value) { remotePingInterval_ = std::max<uint16_t>(value, 30); }

// --- Passwords ----------------------------------------------------------------------------------

void TBRDBSession::AddPassword(const std::string& password) {
  // Without this check dataSession_ could be null below. The component keeps no copy of the
  // password; it goes only to the engine session.
  CheckSessionActive();
  dataSession_->AddPassword(brdb::ShortText(password));
}

void TBRDBSession::RemovePassword(const std::string& password) {
  CheckSessionActive();
  dataSession_->RemovePassword(brdb::ShortText(password));
}

void TBRDBSession::RemoveAllPasswords() {
  CheckSessionActive();
  dataSession_->RemoveAllPasswords();
}

bool TBRDBSession::DoPassword() {
  if (OnPassword) {
    // An assigned handler decides alone: the dialog is not tried after it, and a handler that
    // leaves doContinue untouched declines.
    bool doContinue = false;
    OnPassword(this, doContinue);
    return doContinue;
  }
  // A server engine never shows the dialog.
  if (EngineComponent().EngineType() == TEngineType::etServer) return false;
  return PasswordDialogHook() ? PasswordDialogHook()(this) : false;
}

// --- Databases ----------------------------------------------------------------------------------

void TBRDBSession::AddDatabase(TBRDBDatabase* database) {
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
    databases_.push_back(database);
}

void TBRDBSession::RemoveDatabase(TBRDBDatabase* database) {
  auto it = std::find(databases_.begin(), databases_.end(), database);
  if (it != databases_.end()) databases_.erase(it);
}

namespace {
// Names of directory paths compare as short texts.
bool SameDatabaseName(const std::string& a, const std::string& b) {
  // Only the sought name b decides how to compare. For a directory path both sides get uniform
  // delimiters and are cut to short texts, so long paths that differ only after the cut count as
  // equal.
  if (brdb::IsPathName(b) && !brdb::IsMemoryDatabase(b))
    return SameName(brdb::ShortText(brdb::NormalizePathDelimiters(a)), brdb::ShortText(brdb::NormalizePathDelimiters(b)));
  return SameName(a, b);
}
}  // namespace

TBRDBDatabase* TBRDBSession::FindDatabase(const std::string& name) {
  for (TBRDBDatabase* d : databases_) {
    // A declared database without a name is passed over; a temporary one is still compared.
    if (d->DatabaseName().empty() && !d->Temporary()) continue;
    if (SameDatabaseName(d->DatabaseName(), name)) return d;
  }
  return nullptr;
}

TBRDBDatabase* TBRDBSession::LookupDatabase(const std::string& name) {
  for (TBRDBDatabase* d : databases_)
    if (SameDatabaseName(d->DatabaseName(), name)) return d;
  return FindDatabase(name);
}

TBRDBDatabase* TBRDBSession::OpenDatabase(const std::string& name) {
  SetActive(true);
  TBRDBDatabase* database = LookupDatabase(name);
  // Remembers only a database made in this call. If opening fails, that one is deleted, while a
  // database that already existed is kept, as deleting a null pointer does nothing.
  TBRDBDatabase* created = nullptr;
  try {
    if (database == nullptr) {
      created = new TBRDBDatabase(this);
      created->SetTemporary(true);
      created->SetDatabaseName(name);
      if (brdb::IsPathName(name) && !brdb::IsMemoryDatabase(name)) created->SetDirectory(name);
      created->SetKeepConnection(KeepConnections);
      database = created;
    }
    database->Open();
  } catch (...) {
    delete created;
    throw;
  }
  // Counted only after a successful open, so a failed call needs no matching CloseDatabase. A
  // database with one use has two after this.
  database->SetUseCount(database->UseCount() + 1);
  return database;
}

void TBRDBSession::CloseDatabase(TBRDBDatabase* database) {
  if (database == nullptr) return;
  database->SetUseCount(database->UseCount() - 1);
  // Going from 2 uses to 1 leaves it open. At 0 a database with KeepConnection also stays open;
  // since KeepConnections starts out true, temporary ones by default last until Deactivate deletes
  // them.
  if (database->UseCount() > 0 || database->KeepConnection()) return;
  if (database->Temporary()) {
    // A database already being destroyed must not be deleted a second time.
    if (!database->IsDestroying()) delete database;
  } else {
    database->Close();
  }
}

void TBRDBSession::AttachDataSession(brdb::TDataSession* session) {
  dataSession_ = session;
  attached_ = true;
  // Settings flow the other way here: the fields are assigned directly from the engine session,
  // without the setters and their checks, so nothing is pushed back to it.
  sessionName_ = session->Name();
  privateDir_ = session->GetPrivateDir();
  strictChangeDetection_ = session->StrictChangeDetection();
  forceBufferFlush_ = session->ForceBufferFlush();
  lockRetryCount_ = session->LockRetryCount();
  lockWaitTime_ = session->LockWaitTime();
  lockProtocol_ = session->LockProtocol() == brdb::TLockProtocol::lpOptimistic ? TLockProtocol::lpOptimistic
                                                                                : TLockProtocol::lpPessimistic;
  progressSteps_ = session->ProgressSteps();
  session->SetOnPassword(this, &PasswordBridge);
}

// --- Password dialog ----------------------------------------------------------------------------

void TBRDBPasswordDialogLogic::EditChange(const std::string& text) { text_ = text; }

void TBRDBPasswordDialogLogic::AddButtonClick() {
  // An inactive session makes this throw, and then the text and added_ stay as they were.
  session_.AddPassword(text_);
  // Keeps OK enabled although the edit box is emptied: after typing "abc" and adding it,
  // AddEnabled() is false and OKEnabled() is true.
  added_ = true;
  text_.clear();
}

void TBRDBPasswordDialogLogic::RemoveButtonClick() {
  session_.RemovePassword(text_);
  text_.clear();
}

void TBRDBPasswordDialogLogic::RemoveAllButtonClick() { session_.RemoveAllPasswords(); }

void TBRDBPasswordDialogLogic::OKButtonClick() {
  // Text typed but not yet added still counts when the dialog is confirmed.
  if (!text_.empty()) session_.AddPassword(text_);
}

}  // namespace brask::components
