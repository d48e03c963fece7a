/*
 * Wraps the process's one shared data engine as a component: it holds the settings, switches the
 * engine on and off, keeps the registry of session components and turns engine callbacks into
 * component events. Setters of engine settings compare first and then refuse a change while the
 * engine is active. When the engine calls back, a static bridge casts the self pointer to the
 * component; for triggers and record errors it then finds or creates the components that stand for
 * the engine's session, database and cursor. Custom function calls have their arguments decoded
 * from the engine's buffer and their result encoded back.
 */
#include "components/brdb_engine_component.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "components/brdb_database.h"
#include "components/brdb_functions.h"
#include "components/brdb_params.h"
#include "components/brdb_record.h"
#include "components/brdb_session.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "engine/public/field_types.h"
#include "engine/public/text.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field_type_mapping.h"
#include "platform/dataset/native_value.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

namespace {

// The single instance. It is set by Acquire and cleared by Release when the last reference goes.
TBRDBEngine* gEngine = nullptr;

// The lowest value a buffer setting may take; anything below (negative
// values too) is raised to it.
int32_t AtLeast(int32_t value, int32_t floor) { return value < floor ? floor : value; }

// Puts an extension into its stored form with a leading dot: "dat" becomes ".dat", ".dat" stays as
// it is, and an empty value becomes ".".
std::string WithDot(const std::string& value) {
  if (!value.empty() && value[0] == '.') return brdb::ShortText(value);
  return brdb::ShortText("." + value);
}

// Trigger kinds of the engine: 0/1 insert, 2/3 update, 4/5 delete.
constexpr int32_t kBeforeInsert = 0, kBeforeUpdate = 2, kBeforeDelete = 4;

}  // namespace

// The defaults are set before the bridges go in, and the engine is published through SetDataEngine
// last, when it is fully set up.
TBRDBEngine::TBRDBEngine()
    : TComponent(nullptr),
      engine_(std::make_unique<brdb::TDataEngine>()),
      functions_(std::make_unique<TBRDBFunctions>(this)) {
  engine_->LoadLocales();
  signature_ = std::string(brdb::kEngineSignature);
  ResetEngineDefaults();
  InstallHandlers();
  brdb::SetDataEngine(engine_.get());
}

// Takes things down in order of dependence: deactivate, free the session components, free the
// remaining engine sessions, withdraw the global pointer, then destroy the engine.
TBRDBEngine::~TBRDBEngine() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // An exception must not leave a destructor, so a failed shutdown is reported here and the
    // cleanup below still runs.
    data::HandleException(this);
  }
  FreeSessions();
  // Engine sessions that no session component owned (those the trigger
  // handlers attached components to) go before the registry does.
  engine_->FreeSessions();
  // Withdrawn before the reset, so the global pointer does not refer to a destroyed engine.
  brdb::SetDataEngine(nullptr);
  engine_.reset();
}

// The first call creates the engine with one reference and the second shares it. A third call
// while both references are held raises EngineAlreadyExists.
TBRDBEngine* TBRDBEngine::Acquire() {
  if (gEngine == nullptr) {
    gEngine = new TBRDBEngine();
  } else if (gEngine->references_ >= 2) {
    DatabaseErrorFmt(Msg::EngineAlreadyExists);
  }
  ++gEngine->references_;
  return gEngine;
}

void TBRDBEngine::Release(TBRDBEngine* engine) {
  // Null and any pointer other than the current instance are ignored, so a late release after the
  // engine has gone does nothing.
  if (engine == nullptr || engine != gEngine) return;
  if (--engine->references_ > 0) return;
  // gEngine is cleared only after the delete, so Instance still returns the engine while its
  // destructor closes the sessions.
  delete engine;
  gEngine = nullptr;
}

TBRDBEngine* TBRDBEngine::Instance() { return gEngine; }

// These three bridges stay installed for the engine's whole life and look up the events or
// functions at call time. The events set through a SetOn method are registered only while a
// handler exists.
void TBRDBEngine::InstallHandlers() {
  engine_->SetOnTrigger(&TriggerBridge, this);
  engine_->SetOnRecordError(&RecordErrorBridge, this);
  engine_->SetOnGetFunctions(&GetFunctionsBridge, this);
}

// --- Settings ----------------------------------------------------------------------------------

void TBRDBEngine::CheckInactive() {
  // While the component is loading, settings are accepted whatever the engine's state, because
  // activation is itself put off until Loaded.
  if (!IsLoading() && engine_->Active()) DatabaseErrorFmt(Msg::EngineActive, this);
}

bool TBRDBEngine::Active() const { return engine_->Active(); }

// During loading the value is only remembered, since the other properties may not have been read
// yet; Loaded applies it afterwards. Setting the state the engine already has does nothing and
// fires no event.
void TBRDBEngine::SetActive(bool value) {
  if (IsLoading()) {
    streamedActive_ = value;
    return;
  }
  if (value == engine_->Active()) return;
  if (value) {
    // Runs before Activate, while the engine is still inactive, so the handler can still change
    // settings that CheckInactive would refuse later.
    if (OnStartup) OnStartup(this);
    engine_->Activate(brdb::ShortText(lockFileName_));
    engine_->StartAdminServer();
    engine_->StartMainServer();
  } else {
    // Session components are closed while the engine still runs; OnShutdown comes last and sees an
    // inactive engine.
    DeactivateSessions();
    engine_->Deactivate();
    if (OnShutdown) OnShutdown(this);
  }
}

void TBRDBEngine::Loaded() {
  // The base class goes first: as long as IsLoading holds, SetActive would just store the value
  // again.
  TComponent::Loaded();
  SetActive(streamedActive_);
}

void TBRDBEngine::SetEngineType(TEngineType value) {
  // The comparison comes before CheckInactive, here and in the setters below, so assigning the
  // current value to an active engine raises no error.
  if (value == engineType_) return;
  CheckInactive();
  engineType_ = value;
}

void TBRDBEngine::SetEngineSignature(const std::string& value) {
  if (value == signature_) return;
  CheckInactive();
  signature_ = value;
  // The component keeps the full value for comparison; the engine receives it as short text.
  engine_->SetEngineSignature(brdb::ShortText(value));
}

void TBRDBEngine::SetLargeFileSupport(bool value) {
  if (value == largeFileSupport_) return;
  CheckInactive();
  largeFileSupport_ = value;
  engine_->Settings.LargeFileSupport = value;
}

void TBRDBEngine::SetLockFileName(const std::string& value) {
  if (value == lockFileName_) return;
  CheckInactive();
  // Only stored here. The engine gets the name when SetActive passes it to Activate.
  lockFileName_ = value;
}

// Generates a getter and a setter that work directly on the engine's Settings. The value is raised
// to the floor before the comparison, so a too low value counts as unchanged when the setting
// already stands at its floor.
#define BUFFER_SETTING(Name, Floor)                                   \
  int32_t TBRDBEngine::Name() const { return engine_->Settings.Name; } \
  void TBRDBEngine::Set##Name(int32_t value) {                          \
    value = AtLeast(value, Floor);                                      \
    if (value == engine_->Settings.Name) return;                        \
    CheckInactive();                                                    \
    engine_->Settings.Name = value;                                     \
  }
// For example, SetMaxTableDataBufferSize(100) stores 8192, and a second such call returns before
// CheckInactive.
BUFFER_SETTING(MaxTableDataBufferSize, 8192)
BUFFER_SETTING(MaxTableDataBufferCount, 16)
BUFFER_SETTING(MaxTableIndexBufferSize, 32768)
BUFFER_SETTING(MaxTableIndexBufferCount, 8)
BUFFER_SETTING(MaxTableBlobBufferSize, 8192)
BUFFER_SETTING(MaxTableBlobBufferCount, 32)
#undef BUFFER_SETTING

namespace {
// Returns the address of the setting, so that reading and writing an extension share one mapping.
// The pointer refers into the engine's Settings.
std::string* ExtensionField(brdb::TEngineSettings& s, TBRDBEngine::TExtension kind) {
  using E = TBRDBEngine::TExtension;
  switch (kind) {
    case E::Data: return &s.TableDataExtension;
    case E::Index: return &s.TableIndexExtension;
    case E::Blob: return &s.TableBlobExtension;
    case E::DataBackup: return &s.TableDataBackupExtension;
    case E::IndexBackup: return &s.TableIndexBackupExtension;
    case E::BlobBackup: return &s.TableBlobBackupExtension;
    case E::DataUpgrade: return &s.TableDataUpgradeExtension;
    case E::IndexUpgrade: return &s.TableIndexUpgradeExtension;
    case E::BlobUpgrade: return &s.TableBlobUpgradeExtension;
    case E::DataTemp: return &s.TableDataTempExtension;
    case E::IndexTemp: return &s.TableIndexTempExtension;
    case E::BlobTemp: return &s.TableBlobTempExtension;
  }
  // Reached only by a value outside the enumeration; a pointer must be returned because the
  // callers dereference it at once.
  return &s.TableDataExtension;
}

// The same scheme as ExtensionField for the lock settings, which all have the type uint16_t.
uint16_t* LockField(brdb::TEngineSettings& s, TBRDBEngine::TLockSetting which) {
  using L = TBRDBEngine::TLockSetting;
  switch (which) {
    case L::ReadWaitTime: return &s.TableReadLockWaitTime;
    case L::WriteWaitTime: return &s.TableWriteLockWaitTime;
    case L::TransWaitTime: return &s.TableTransLockWaitTime;
    case L::ReadRetryCount: return &s.TableReadLockRetryCount;
    case L::WriteRetryCount: return &s.TableWriteLockRetryCount;
    case L::TransRetryCount: return &s.TableTransLockRetryCount;
    case L::MaxReadLockCount: return &s.TableMaxReadLockCount;
  }
  return &s.TableReadLockWaitTime;
}
}  // namespace

std::string TBRDBEngine::Extension(TExtension kind) const { return *ExtensionField(engine_->Settings, kind); }

void TBRDBEngine::SetExtension(TExtension kind, const std::string& value) {
  std::string* field = ExtensionField(engine_->Settings, kind);
  // Brought to its stored form before the comparison, so "dat" equals a stored ".dat" and passes
  // even while the engine is active.
  const std::string text = WithDot(value);
  if (text == *field) return;
  CheckInactive();
  *field = text;
}

bool TBRDBEngine::CreateTempTablesInDatabase() const { return engine_->Settings.CreateTempTablesInDatabase; }

void TBRDBEngine::SetCreateTempTablesInDatabase(bool value) {
  if (value == engine_->Settings.CreateTempTablesInDatabase) return;
  CheckInactive();
  engine_->Settings.CreateTempTablesInDatabase = value;
}

uint8_t TBRDBEngine::TableFilterIndexThreshhold() const { return engine_->Settings.TableFilterIndexThreshhold; }

void TBRDBEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  if (value == engine_->Settings.TableFilterIndexThreshhold) return;
  // Checked before the range: on an active engine a value of 150 raises the error, on an inactive
  // one it is silently dropped.
  CheckInactive();
  if (value > 100) return;  // ignored: the old value stays
  engine_->Settings.TableFilterIndexThreshhold = value;
}

uint16_t TBRDBEngine::LockSetting(TLockSetting which) const { return *LockField(engine_->Settings, which); }

void TBRDBEngine::SetLockSetting(TLockSetting which, uint16_t value) {
  uint16_t* field = LockField(engine_->Settings, which);
  if (value == *field) return;
  CheckInactive();
  // A maximum of zero read locks is not accepted and the old count stays. The other lock settings
  // may be zero.
  if (which == TLockSetting::MaxReadLockCount && value == 0) return;  // ignored
  *field = value;
}

// Puts settings and events back to their initial state; the constructor uses it too. The trigger,
// record error and function bridges stay installed.
void TBRDBEngine::ResetEngineDefaults() {
  const brdb::TEngineSettings defaults;
  engineType_ = TEngineType::etClient;
  signature_ = std::string(brdb::kEngineSignature);
  largeFileSupport_ = false;
  FilterRecordCounts = true;
  lockFileName_ = "brdb.lck";
  // Only the component's values: the engine object's defaults are the
  // same, and it keeps what it has.
  engine_->Settings = defaults;
  // Cleared through the setters, not by assigning the members, because a setter also withdraws the
  // bridge from the engine. The trigger and error events below are plain members that their
  // bridges test at each call.
  SetOnCryptoInit(nullptr);
  SetOnEncryptBlock(nullptr);
  SetOnDecryptBlock(nullptr);
  SetOnCryptoReset(nullptr);
  SetOnCompress(nullptr);
  SetOnDecompress(nullptr);
  SetOnTextIndexFilter(nullptr);
  SetOnTextIndexTokenFilter(nullptr);
  SetOnCustomFunction(nullptr);
  BeforeInsertTrigger = AfterInsertTrigger = BeforeUpdateTrigger = AfterUpdateTrigger = BeforeDeleteTrigger =
      AfterDeleteTrigger = nullptr;
  OnInsertError = OnUpdateError = OnDeleteError = nullptr;
}

// --- Event bridges ----------------------------------------------------------------------------

void TBRDBEngine::SetOnCryptoInit(TCryptoInitEvent event) {
  // Stored before the registration because the bridge calls the stored event, not a copy of its
  // own. This is the pattern of all the SetOn methods here.
  onCryptoInit_ = std::move(event);
  // The lambda captures nothing and the plus sign turns it into a function pointer, so it fits a
  // C-style callback and the component travels as self. An empty event registers nullptr, which
  // means the engine has no callback to make.
  engine_->SetOnCryptoInit(
      onCryptoInit_ ? +[](void* self, const void* key, int32_t keyLength, void*& context, int32_t& contextSize) {
        auto* e = static_cast<TBRDBEngine*>(self);
        e->onCryptoInit_(e, key, keyLength, context, contextSize);
      }
                    : nullptr,
      this);
}

void TBRDBEngine::SetOnEncryptBlock(TCryptoBlockEvent event) {
  onEncryptBlock_ = std::move(event);
  engine_->SetOnEncryptBlock(onEncryptBlock_ ? +[](void* self, void* context, uint8_t* block) {
    auto* e = static_cast<TBRDBEngine*>(self);
    e->onEncryptBlock_(e, context, block);
  }
                                             : nullptr,
                             this);
}

void TBRDBEngine::SetOnDecryptBlock(TCryptoBlockEvent event) {
  onDecryptBlock_ = std::move(event);
  engine_->SetOnDecryptBlock(onDecryptBlock_ ? +[](void* self, void* context, uint8_t* block) {
    auto* e = static_cast<TBRDBEngine*>(self);
    e->onDecryptBlock_(e, context, block);
  }
                                             : nullptr,
                             this);
}

void TBRDBEngine::SetOnCryptoReset(TCryptoResetEvent event) {
  onCryptoReset_ = std::move(event);
  engine_->SetOnCryptoReset(onCryptoReset_ ? +[](void* self, void* context) {
    auto* e = static_cast<TBRDBEngine*>(self);
    e->onCryptoReset_(e, context);
  }
                                           : nullptr,
                            this);
}

void TBRDBEngine::SetOnCompress(TCompressEvent event) {
  onCompress_ = std::move(event);
  // The event appends or assigns its output to the engine's own vector, which is passed on by
  // reference.
  engine_->SetOnCompress(
      onCompress_ ? +[](void* self, const void* in, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out) {
        auto* e = static_cast<TBRDBEngine*>(self);
        e->onCompress_(e, in, inBytes, level, out);
      }
                  : nullptr,
      this);
}

void TBRDBEngine::SetOnDecompress(TDecompressEvent event) {
  onDecompress_ = std::move(event);
  engine_->SetOnDecompress(
      onDecompress_ ? +[](void* self, const void* in, int32_t inBytes, std::vector<uint8_t>& out) {
        auto* e = static_cast<TBRDBEngine*>(self);
        e->onDecompress_(e, in, inBytes, out);
      }
                    : nullptr,
      this);
}

void TBRDBEngine::SetOnTextIndexFilter(TTextIndexFilterEvent event) {
  onTextIndexFilter_ = std::move(event);
  // The text is passed by reference, so what the event changes in it reaches the engine.
  engine_->SetOnTextIndexFilter(
      onTextIndexFilter_ ? +[](void* self, const std::string& table, const std::string& field, std::string& text) {
        auto* e = static_cast<TBRDBEngine*>(self);
        e->onTextIndexFilter_(e, table, field, text);
      }
                         : nullptr,
      this);
}

void TBRDBEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event) {
  onTextIndexTokenFilter_ = std::move(event);
  // The event answers through include, which belongs to the engine and keeps its incoming value if
  // the event leaves it alone.
  engine_->SetOnTextIndexTokenFilter(
      onTextIndexTokenFilter_
          ? +[](void* self, const std::string& table, const std::string& field, const std::string& token,
                bool& include) {
              auto* e = static_cast<TBRDBEngine*>(self);
              e->onTextIndexTokenFilter_(e, table, field, token, include);
            }
          : nullptr,
      this);
}

// --- Session registry --------------------------------------------------------------------------

void TBRDBEngine::AddSession(TBRDBSession* session) {
  // The mutex is recursive, so a thread that already holds the registry lock can enter these
  // methods again.
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  sessions_.push_back(session);
}

void TBRDBEngine::RemoveSession(TBRDBSession* session) {
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  // A session that is not registered is ignored.
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it != sessions_.end()) sessions_.erase(it);
}

void TBRDBEngine::DeactivateSessions() {
  // Works on a copy so the registry lock is not held while sessions close, and a session that
  // unregisters meanwhile does not disturb the loop. The newest session is closed first.
  std::vector<TBRDBSession*> list;
  {
    std::lock_guard<std::recursive_mutex> lock(registryLock_);
    list = sessions_;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->SetActive(false);
}

void TBRDBEngine::FreeSessions() {
  // Each session unregisters itself in its destructor, which takes the
  // registry lock again: the list is copied first, so the lock is never
  // held while a session goes. Sessions attached to engine sessions belong
  // to those and go with them.
  std::vector<TBRDBSession*> list;
  {
    std::lock_guard<std::recursive_mutex> lock(registryLock_);
    list = sessions_;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->OwnedByEngineSession()) continue;
    // The default session is forgotten before it is deleted; otherwise FindSession with an empty
    // name would return a dangling pointer.
    if (*it == TBRDBSession::DefaultSession()) TBRDBSession::SetDefaultSession(nullptr);
    delete *it;
  }
}

// An empty name means the default session, which can be nullptr. Other names are compared as short
// text, and the first match in order of registration wins.
TBRDBSession* TBRDBEngine::FindSession(const std::string& name) {
  if (name.empty()) return TBRDBSession::DefaultSession();
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  for (TBRDBSession* s : sessions_)
    if (brdb::CompareShortText(s->SessionName(), name) == 0) return s;
  return nullptr;
}

// The raising form of FindSession. An empty name fails as well when there is no default session.
TBRDBSession* TBRDBEngine::GetSession(const std::string& name) {
  TBRDBSession* s = FindSession(name);
  if (s == nullptr) DatabaseErrorFmt(Msg::SessionNameInvalid, {name});
  return s;
}

int TBRDBEngine::SessionCount() {
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  return static_cast<int>(sessions_.size());
}

// An index out of range gives nullptr, not an error, so a loop stays valid when the count shrinks
// between SessionCount and this call.
TBRDBSession* TBRDBEngine::Sessions(int index) {
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  return index >= 0 && index < static_cast<int>(sessions_.size()) ? sessions_[static_cast<size_t>(index)] : nullptr;
}

// Hands out the lowest free number; the position in autoNumbers_ is the number itself. With 0, 1
// and 2 in use and 1 given back, the next call returns 1 and the one after it 3.
int TBRDBEngine::AllocAutoSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  for (size_t i = 0; i < autoNumbers_.size(); ++i)
    if (!autoNumbers_[i]) {
      autoNumbers_[i] = true;
      return static_cast<int>(i);
    }
  autoNumbers_.push_back(true);
  return static_cast<int>(autoNumbers_.size() - 1);
}

void TBRDBEngine::FreeAutoSessionNumber(int number) {
  // A negative number stands for none allocated and is ignored, as is one that was never handed
  // out.
  if (number < 0) return;
  std::lock_guard<std::recursive_mutex> lock(registryLock_);
  if (static_cast<size_t>(number) < autoNumbers_.size()) autoNumbers_[static_cast<size_t>(number)] = false;
}

// --- Stand-ins for the trigger and record-error events ------------------------------------

TBRDBSession* TBRDBEngine::SessionFor(brdb::TEngineSession* session) {
  auto* engineSession = dynamic_cast<brdb::TDataSession*>(session);
  if (engineSession == nullptr) return nullptr;
  // A component made for an earlier event is used again, so handlers see the same object for the
  // same engine session.
  if (auto* existing = dynamic_cast<TBRDBSession*>(engineSession->Attached().Get())) return existing;
  auto component = std::make_unique<TBRDBSession>(nullptr);
  component->AttachDataSession(engineSession);
  // The raw pointer is taken before the move, since the engine session owns the component from the
  // next line on.
  TBRDBSession* raw = component.get();
  engineSession->Attached().Set(std::move(component));
  return raw;
}

// Works like SessionFor: the component is created on first use and then owned by the engine's
// database object.
TBRDBDatabase* TBRDBEngine::DatabaseFor(brdb::TDataDirectory* database) {
  if (database == nullptr) return nullptr;
  if (auto* existing = dynamic_cast<TBRDBDatabase*>(database->Attached().Get())) return existing;
  auto component = std::make_unique<TBRDBDatabase>(nullptr);
  component->AttachDirectory(database);
  TBRDBDatabase* raw = component.get();
  database->Attached().Set(std::move(component));
  return raw;
}

// Keeps one record component per cursor. It comes back without a buffer when new; Trigger and
// RecordError attach the one that belongs to the event.
TBRDBRecord* TBRDBEngine::RecordFor(brdb::TDataCursor* cursor) {
  if (cursor == nullptr) return nullptr;
  if (auto* existing = dynamic_cast<TBRDBRecord*>(cursor->Attached().Get())) return existing;
  auto record = std::make_unique<TBRDBRecord>();
  TBRDBRecord* raw = record.get();
  cursor->Attached().Set(std::move(record));
  return raw;
}

// --- Triggers and record errors ----------------------------------------------------------------

void TBRDBEngine::TriggerBridge(void* self, int32_t kind, brdb::TEngineSession* session,
                                brdb::TDataDirectory* database, brdb::IDatabaseCursor* cursor, int32_t,
                                const uint8_t* newRecord, const uint8_t*) {
  // A cursor of another kind becomes nullptr in the cast, and Trigger then returns without an
  // event.
  static_cast<TBRDBEngine*>(self)->Trigger(kind, session, database, dynamic_cast<brdb::TDataCursor*>(cursor),
                                           newRecord);
}

void TBRDBEngine::Trigger(int32_t kind, brdb::TEngineSession* session, brdb::TDataDirectory* database,
                          brdb::TDataCursor* cursor, const uint8_t* newRecord) {
  // Ordered by the engine's kind number, so kind indexes the array directly and kind + 1 is the
  // after event that belongs to a before event. Kind 2, for example, is BeforeUpdateTrigger and 3
  // is AfterUpdateTrigger.
  TTriggerEvent* events[] = {&BeforeInsertTrigger, &AfterInsertTrigger, &BeforeUpdateTrigger,
                             &AfterUpdateTrigger,  &BeforeDeleteTrigger, &AfterDeleteTrigger};
  bool any = false;
  for (TTriggerEvent* e : events) any = any || static_cast<bool>(*e);
  // With no trigger assigned at all it stops here, before any component is created for the
  // session, database or cursor.
  if (!any || kind < 0 || kind > 5 || cursor == nullptr) return;
  TBRDBSession* sessionComponent = SessionFor(session);
  TBRDBDatabase* databaseComponent = DatabaseFor(database);
  TBRDBRecord* record = RecordFor(cursor);
  const std::string tableName = cursor->GetTableName();
  const bool before = kind % 2 == 0;
  TTriggerEvent& event = *events[kind];
  try {
    // BLOBs are opened in the before call even if only the after event is assigned, because the
    // after call does not open them. This applies to updates and deletes on tables with BLOB
    // fields.
    if ((kind == kBeforeUpdate || kind == kBeforeDelete) && (event || *events[kind + 1]) &&
        cursor->GetBlobFieldCount() > 0 && newRecord != nullptr)
      cursor->OpenRecordBlobsForTrigger(const_cast<uint8_t*>(newRecord), true);
    if (before) {
      if (!event) return;
      // A record that is still attached keeps its buffer, as after a record error answered with
      // daRetry.
      if (!record->Attached()) record->Attach(cursor, newRecord);
      try {
        event(this, sessionComponent, databaseComponent, tableName, record);
      } catch (...) {
        // A failed before event means that the matching after call cannot be relied on to detach
        // the record, so it is done here.
        record->Detach();
        throw;
      }
    } else {
      // Ends the attachment left by the before event, even when no after event is assigned, and
      // then attaches the buffer of this call.
      if (record->Attached()) record->Detach();
      if (!event) return;
      record->Attach(cursor, newRecord);
      event(this, sessionComponent, databaseComponent, tableName, record);
    }
  } catch (const brdb::EBRDBEngineError&) {
    // Engine errors pass unchanged and keep their own code. This handler and the two for EAbort
    // must stand before the one for std::exception, which would otherwise wrap them as trigger
    // errors.
    throw;
  } catch (const data::EAbort&) {
    // A silent stop stays silent: the write is cancelled without a message.
    throw;
  } catch (const brdb::EAbort&) {
    // The engine has an abort class of its own, separate from the platform's; both end the
    // operation in the same way.
    throw;
  } catch (const std::exception& e) {
    // An exception of the program's own kinds becomes the engine's
    // trigger error, naming the table.
    engine_->RaiseError(brdb::BRDB_TRIGGERERROR, cursor->GetDisplayName(), e.what());
  }
}

void TBRDBEngine::RecordErrorBridge(void* self, int32_t kind, brdb::TEngineSession* session,
                                    brdb::TDataDirectory* database, brdb::IDatabaseCursor* cursor, int32_t,
                                    const uint8_t* record, const std::exception& error, uint8_t& action) {
  static_cast<TBRDBEngine*>(self)->RecordError(kind, session, database, dynamic_cast<brdb::TDataCursor*>(cursor),
                                               record, error, action);
}

void TBRDBEngine::RecordError(int32_t kind, brdb::TEngineSession* session, brdb::TDataDirectory* database,
                              brdb::TDataCursor* cursor, const uint8_t* buffer, const std::exception& error,
                              uint8_t& action) {
  // The kinds are numbered differently from triggers: 0 is insert, 1 update and 3 delete. For any
  // other kind, or without a handler, action keeps the value the engine passed in.
  TErrorEvent* event = kind == 0 ? &OnInsertError : kind == 1 ? &OnUpdateError : kind == 3 ? &OnDeleteError : nullptr;
  if (event == nullptr || !*event || cursor == nullptr) return;
  TBRDBSession* sessionComponent = SessionFor(session);
  TBRDBDatabase* databaseComponent = DatabaseFor(database);
  TBRDBRecord* record = RecordFor(cursor);
  if (!record->Attached()) record->Attach(cursor, buffer);
  // A handler that gives no answer lets the operation fail.
  TDataAction answer = TDataAction::daFail;
  try {
    (*event)(this, sessionComponent, databaseComponent, cursor->GetTableName(), record, error, answer);
  } catch (...) {
    // On an exception action is left untouched and the record is released from the buffer.
    record->Detach();
    throw;
  }
  action = static_cast<uint8_t>(answer);
  // On a retry the record stays attached, so the values it holds are still there for the before
  // trigger of the next attempt.
  if (answer != TDataAction::daRetry) record->Detach();
}

}  // namespace brask::components

namespace brask::components {

// --- Custom functions --------------------------------------------------------------------------

void TBRDBEngine::SetFunctions(const TBRDBFunctions& value) { functions_->Assign(&value); }

void TBRDBEngine::SetOnCustomFunction(TCustomFunctionEvent event) {
  onCustomFunction_ = std::move(event);
  // Only the handler's presence is registered here; the bridge finds the event itself through
  // self.
  engine_->SetOnCustomFunction(onCustomFunction_ ? &CustomFunctionBridge : nullptr, this);
}

void TBRDBEngine::GetFunctionsBridge(void* self, std::vector<brdb::TCustomFunctionDef>& functions,
                                     size_t capacity) {
  auto* e = static_cast<TBRDBEngine*>(self);
  // Collected in a separate table first, so the engine's list is unchanged if there are too many
  // functions.
  std::vector<brdb::TCustomFunctionDef> table;
  e->functions_->GetEngineFunctions(table);
  if (table.size() > capacity) DatabaseErrorFmt(Msg::TooManyFunctions, e);
  functions.insert(functions.end(), table.begin(), table.end());
}

namespace {

// The arguments of an engine call as a parameter block. Every definition's
// entry must lie inside the call's value buffer.
brdb::TParamBlock CallArguments(const brdb::TCustomFunctionCall& call, const TComponent* context) {
  namespace fd = brdb::fielddef;
  // Each definition is a byte record read at the fielddef offsets. It says where in the value
  // buffer its entry lies: one indicator byte followed by size bytes of value.
  brdb::TParamBlock block;
  for (size_t i = 0; i < call.ParameterCount; ++i) {
    const uint8_t* def = call.Parameters ? call.Parameters[i] : nullptr;
    // Raises ParameterLimits, so the code after a failed check does not run.
    auto bad = [&]() { DatabaseErrorFmt(Msg::ParameterLimits, context); };
    if (def == nullptr || call.ParameterBuffer == nullptr) bad();
    // The name is stored with its length in front; the length is capped at 60 so a larger byte
    // cannot carry the read further.
    const size_t nameLength = std::min<size_t>(def[fd::Name], 60);
    const std::string name(reinterpret_cast<const char*>(def + fd::Name + 1), nameLength);
    const uint8_t type = def[fd::Type];
    const uint8_t sub = def[fd::SubType];
    uint16_t size = 0, offset = 0;
    // Copied bytewise because the fields of the record need not be aligned for a uint16_t.
    std::memcpy(&size, def + fd::PhysicalSize, 2);
    std::memcpy(&offset, def + fd::Offset, 2);
    // The extra 1 is the indicator byte. An entry at offset 10 with size 4 takes bytes 10 to 14
    // and needs a buffer of at least 15. The sum is formed in size_t and so cannot wrap at 16
    // bits.
    if (static_cast<size_t>(offset) + 1 + size > call.ParameterBufferSize) bad();
    const uint8_t* entry = call.ParameterBuffer + offset;
    // An indicator of zero means null; the value bytes are then not interpreted as a BLOB
    // reference.
    const bool isNull = entry[0] == 0;
    bool ok;
    if (type == data::engine_type::kBlob) {
      // An argument BLOB is the evaluator's own text: its length and address.
      std::vector<uint8_t> bytes;
      if (!isNull) {
        // The entry must hold a 4-byte length and a pointer, which is 12 bytes on a 64-bit
        // platform. The text is copied, so the block does not depend on the evaluator's memory.
        if (size < 4 + sizeof(const void*)) bad();
        uint32_t length = 0;
        const uint8_t* text = nullptr;
        std::memcpy(&length, entry + 1, 4);
        std::memcpy(&text, entry + 5, sizeof text);
        if (text != nullptr && length > 0) bytes.assign(text, text + length);
      }
      ok = brdb::AppendParamBlob(block, name, type, sub, std::move(bytes), isNull);
    } else {
      ok = brdb::AppendParamValue(block, name, type, sub, def[fd::PhysicalScale],
                                  std::span<const uint8_t>(entry + 1, size), isNull);
    }
    if (!ok) bad();
  }
  return block;
}

}  // namespace

// Runs one function call: arguments into a parameter list, the event, then the result into the
// engine's form. An empty result is the answer when no event is assigned.
void TBRDBEngine::CustomFunctionBridge(void* self, const brdb::TCustomFunctionCall& call,
                                       std::optional<std::vector<uint8_t>>& result) {
  auto* e = static_cast<TBRDBEngine*>(self);
  result.reset();
  if (!e->onCustomFunction_) return;
  TBRDBParams params(e);
  params.SetEngineParams(CallArguments(call, e));
  // An event that does not set the value leaves it Null, and nothing is returned to the engine.
  data::TVariant value = data::TVariant::Null();
  e->onCustomFunction_(e, call.Name, params, value);
  e->CustomFunctionResult(call.Name, value, call.ResultType, result);
}

// Converts in two steps: the value is first written in the native form of its own kind, then
// converted in place to the type the engine expects. Wherever the method returns early, out stays
// empty.
void TBRDBEngine::CustomFunctionResult(const std::string& functionName, const data::TVariant& value,
                                       uint8_t resultType, std::optional<std::vector<uint8_t>>& out) const {
  namespace et = data::engine_type;
  constexpr size_t kBlock = 513;
  out.reset();
  if (value.IsClear()) return;
  if (resultType == et::kBlob) {
    // A BLOB result is built from text only, with no size limit here, and gets a terminating zero
    // byte.
    if (value.Kind() != data::varString) return;
    const std::string text = value.AsString();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    out = std::move(bytes);
    return;
  }
  // Filled with zeros, so a text copied in without its terminator is terminated already.
  std::vector<uint8_t> block(kBlock, 0);
  uint8_t writtenType = 0, writtenScale = 0;
  size_t writtenSize = 0;
  // Records type and size along with the bytes, since ConvertFieldValue needs to know what it
  // converts from.
  auto put = [&](const std::vector<uint8_t>& bytes, uint8_t type) {
    std::memcpy(block.data(), bytes.data(), bytes.size());
    writtenSize = bytes.size();
    writtenType = type;
  };
  switch (value.Kind()) {
    case data::varSmallint: case data::varByte:
      put(data::ValueToNative(data::ftSmallint, value, functionName), et::kSmallInt);
      break;
    case data::varInteger: put(data::ValueToNative(data::ftInteger, value, functionName), et::kInteger); break;
    case data::varSingle: case data::varDouble:
      put(data::ValueToNative(data::ftFloat, value, functionName), et::kFloat);
      break;
    case data::varCurrency:
      put(data::ValueToNative(data::ftBCD, value, functionName), et::kBCD);
      // Currency carries four decimal places, which the conversion needs in order to scale the BCD
      // value correctly.
      writtenScale = 4;
      break;
    case data::varDate: put(data::ValueToNative(data::ftDateTime, value, functionName), et::kTimeStamp); break;
    case data::varBoolean: put(data::ValueToNative(data::ftBoolean, value, functionName), et::kBoolean); break;
    case data::varString: {
      const std::string text = value.AsString();
      // A text result has room for 512 bytes and its terminator.
      if (text.size() + 1 > kBlock) DatabaseErrorFmt(Msg::FunctionResultTooLarge, {functionName}, this);
      std::memcpy(block.data(), text.data(), text.size());
      writtenSize = text.size() + 1;
      writtenType = et::kString;
      break;
    }
    default:
      return;
  }
  // A result type for which no value size is known yields no result.
  const uint16_t targetSize = brdb::GetTypeValueSize(resultType, 0);
  if (targetSize == 0) return;
  const uint8_t targetScale = resultType == et::kBCD ? 4 : 0;
  // Source and target share the block, so its full size is passed as the room available. A value
  // that cannot be converted gives an empty result, not an error.
  if (!brdb::ConvertFieldValue(writtenType, static_cast<uint16_t>(writtenSize), writtenScale, resultType, targetSize,
                               targetScale, block.data(), block.size())) {
    return;
  }
  size_t size = targetSize;
  // Text is cut to its real length plus terminator: "abc" returns 4 bytes, not the full size of
  // the type. Text with a zero byte inside ends there.
  if (resultType == et::kString) size = std::strlen(reinterpret_cast<const char*>(block.data())) + 1;
  block.resize(std::min(size, block.size()));
  out = std::move(block);
}

}  // namespace brask::components
