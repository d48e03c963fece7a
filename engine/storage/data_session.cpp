/*
 * Runs one user's session on the storage engine: its settings, its table passwords and its open
 * databases. Most operations first ask whether the session is remote; if so they go through the
 * owned connection, otherwise they work on the lists held here. Passwords sit in an active and a
 * removed list, so cipher contexts borrowed elsewhere stay valid until the session ends. Databases
 * are shared by open count, and the list of them changes only under its lock because other
 * sessions may walk it. Teardown order matters: kept results, server session, databases, then
 * passwords.
 */
#include "engine/storage/data_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {

namespace {

// Database names are cut to 60 bytes (on a character boundary).
constexpr size_t kMaxDatabaseName = 60;

// From this server version on, opening a database sends the keep-open flag.
constexpr int64_t kServer417 = 41700;

// Zeroes the block before releasing it. The volatile pointer keeps the compiler from dropping the
// writes as dead stores ahead of the free. The block must come from the C allocator, since
// std::free releases it; a size of 0 or less frees without zeroing.
void WipeAndFree(void* context, int32_t size) {
  if (context == nullptr) return;
  if (size > 0) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(context);
    for (int32_t i = 0; i < size; ++i) p[i] = 0;
  }
  std::free(context);
}

void WipeText(std::string& text) {
  // The characters must be overwritten before clear(), which only resets the length and would
  // leave the secret in the buffer.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

// --- TDataPassword -------------------------------------------------------------------

TDataPassword::~TDataPassword() { Clear(); }

// contextSize_ doubles as the ownership mark: above 0 the context is wiped and freed, at 0 it is
// borrowed (see Assign) and only the pointer is dropped. Both fields are reset, so a second call
// does nothing.
void TDataPassword::FreeContext() {
  if (contextSize_ > 0) WipeAndFree(context_, contextSize_);
  context_ = nullptr;
  contextSize_ = 0;
}

void TDataPassword::Clear() {
  FreeContext();
  WipeText(text_);
  digest_.fill(0);
}

void TDataPassword::SetText(std::string_view text) {
  std::string newText = ShortText(text);
  TMD5Digest newDigest = MD5OfString(newText);
  // The new key material is built entirely in locals, and the members are touched only once
  // CryptoInit has succeeded. A throw therefore leaves the old text, digest and context working
  // together.
  void* context = nullptr;
  int32_t size = 0;
  TDataEngine& engine = session_->Engine();
  try {
    engine.CryptoInit(newDigest.data(), static_cast<int32_t>(newDigest.size()), context, size);
  } catch (...) {
    WipeText(newText);
    newDigest.fill(0);
    throw;
  }
  // The old context has to be released before context_ is overwritten, or an owned one would leak.
  FreeContext();
  WipeText(text_);
  text_ = std::move(newText);
  digest_ = newDigest;
  newDigest.fill(0);
  context_ = context;
  contextSize_ = size;
}

bool TDataPassword::MatchesStoredDigest(const TMD5Digest& stored) const {
  if (context_ == nullptr) return false;
  // Decryption works in place, so it runs on a copy and the caller's stored bytes stay enciphered
  // for the next password to be tried.
  TMD5Digest copy = stored;
  session_->Engine().DecryptBuffer(context_, copy.data(), static_cast<int64_t>(copy.size()));
  bool same = SameMD5Digest(copy, digest_);
  copy.fill(0);
  return same;
}

void TDataPassword::Assign(const TDataPassword& source) {
  if (&source == this) return;
  // A context this object owned must go first, because contextSize_ becomes 0 below and nothing
  // could free it afterwards.
  FreeContext();
  WipeText(text_);
  text_ = source.text_;
  digest_ = source.digest_;
  context_ = source.context_;
  contextSize_ = 0;  // borrowed: the source frees it
}

// --- TDataSession ----------------------------------------------------------------------

TDataSession::TDataSession(TDataEngine& engine)
    : engine_(engine), remote_(std::make_unique<TRemoteConnection>(engine)) {
  privateDir_ = ShortText(engine_.Files().GetEnv()->TempDirectory());
  // Brings the connection's progress step in line with the session default: 20 steps give 100 / 20
  // = 5 percent per report.
  TRemoteSettings settings = remote_->Settings();
  settings.ProgressStep = GetProgressStep();
  remote_->SetSettings(settings);
  // The server's callbacks reach this session's own handlers.
  remote_->SetOnPassword(this, [](void* self, bool& again) {
    again = static_cast<TDataSession*>(self)->DoPassword();
  });
  remote_->SetOnProcedureProgress(
      this, [](void* self, const std::string& text, int32_t percent, bool& flag) {
        static_cast<TDataSession*>(self)->DoProcedureProgress(text, percent, flag);
      });
}

TDataSession::~TDataSession() {
  // A remote session ends its server session first; its databases then go
  // without further requests (the server frees them with the session).
  // Kept result tables hold cursors of the in-memory database: they go
  // while it is still there.
  keptResults_.Set(nullptr);
  if (IsRemote()) remote_->Logout();
  remote_->Disconnect();
  // Databases (and with them their tables, which may still write
  // enciphered buffers) go first, while every password context is alive.
  while (!databases_.empty()) {
    std::unique_ptr<TDataDirectory> owned;
    {
      std::lock_guard<std::recursive_mutex> guard(databasesLock_);
      // The database leaves the list under the lock but is destroyed at the end of the iteration,
      // after the inner block has released it. Its teardown thus never runs with the lock held by
      // this loop, and ReleaseKeptTablesFor cannot meet a half-destroyed entry.
      owned = std::move(databases_.back());
      databases_.pop_back();
    }
  }
  // Only now is no database left that could still encipher through one of these contexts. Removed
  // passwords count as well, since tables may have kept using them after the removal.
  passwords_.clear();
  removedPasswords_.clear();
}

void TDataSession::ReleaseKeptTablesFor(const TDataDirectory& requester, const std::string& name) {
  // Only tries the lock. Waiting here could deadlock two sessions that each hold their own lock
  // and want the other's, so when another thread is changing the list the request is simply
  // skipped and the kept tables stay open.
  std::unique_lock<std::recursive_mutex> guard(databasesLock_, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (const auto& db : databases_) db->ReleaseKeptTableFor(requester, name);
}

void TDataSession::SetLocal(bool on) {
  // The early return protects the saved handler: a repeated SetLocal(true) would otherwise
  // overwrite it with whatever handler was installed during local mode.
  if (on == localMode_) return;
  if (on) {
    savedOnPassword_ = onPassword_;
  } else {
    onPassword_ = savedOnPassword_;
    savedOnPassword_ = {};
  }
  localMode_ = on;
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  // Normalised before the comparison, so a directory given with or without its trailing delimiter
  // counts as the same value.
  std::string value = ShortText(AppendPathDelimiter(dir));
  if (value == privateDir_) return;
  privateDir_ = std::move(value);
}

std::shared_ptr<TSpillBudget> TDataSession::MakeResultBudget() {
  auto budget = std::make_shared<TSpillBudget>();
  // 64 shifted left by 20 bits is 67,108,864 bytes, that is 64 MiB. The int64_t operand makes the
  // shift a 64-bit one.
  budget->Limit = int64_t{64} << 20;
  return budget;
}

const std::shared_ptr<TSpillBudget>& TDataSession::ResultBudget() {
  // Refreshed on each call because the private directory, or the current directory standing in for
  // it, may have changed. The budget object is shared, so earlier holders see the new directory
  // too.
  resultBudget_->Directory = GetPrivateDir();
  return resultBudget_;
}

std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  return ShortText(AppendPathDelimiter(engine_.Files().GetEnv()->CurrentDirectory()));
}

// --- Settings --------------------------------------------------------------------------

TRemoteSessionParams TDataSession::SessionParams() const {
  TRemoteSessionParams params;
  params.ForceBufferFlush = forceBufferFlush_;
  params.StrictChangeDetection = strictChangeDetection_;
  params.LockRetryCount = lockRetryCount_;
  params.LockWaitTime = lockWaitTime_;
  params.LockProtocol = static_cast<uint8_t>(lockProtocol_);
  params.ProgressSteps = progressSteps_;
  return params;
}

void TDataSession::SettingsChanged() {
  // Before login nothing is sent; the values wait in the fields until Activate or SendSettings
  // passes them on. The caller has already stored its new value, so an error thrown here does not
  // undo it.
  if (IsRemote() && remote_->LoggedIn()) remote_->SendSettings(SessionParams());
}

// Does not use UpdateSetting, because the connection's own progress step must follow as well. With
// 50 steps it becomes 2, with 0 steps it becomes 100. The local copy is updated before the server
// is told, so it is right even if the request fails.
void TDataSession::SetProgressSteps(uint16_t steps) {
  if (steps == progressSteps_) return;
  progressSteps_ = steps;
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.ProgressStep = GetProgressStep(); });
  SettingsChanged();
}

void TDataSession::SetForceBufferFlush(bool on) { UpdateSetting(forceBufferFlush_, on); }

void TDataSession::SetStrictChangeDetection(bool on) { UpdateSetting(strictChangeDetection_, on); }

void TDataSession::SetLockRetryCount(uint8_t count) { UpdateSetting(lockRetryCount_, count); }

void TDataSession::SetLockWaitTime(uint16_t ms) { UpdateSetting(lockWaitTime_, ms); }

void TDataSession::SetLockProtocol(TLockProtocol protocol) { UpdateSetting(lockProtocol_, protocol); }

// --- Remote session ----------------------------------------------------------------------

template <class Fn>
void TDataSession::ChangeRemoteSettings(Fn change) {
  // The settings are read and written back as a whole, so a change to one field keeps the current
  // values of the others.
  TRemoteSettings settings = remote_->Settings();
  change(settings);
  remote_->SetSettings(settings);
}

void TDataSession::SetRemote(bool on) {
  TSessionType type = on ? TSessionType::stRemote : TSessionType::stLocal;
  // Result tables kept for later statements are no database of the user's.
  if (type != sessionType_) keptResults_.Set(nullptr);
  // The kept results are dropped above, before this test, so tables held only for later statements
  // do not count as a reason to refuse. A refusal is silent: sessionType_ stays as it was, and
  // callers can check it with IsRemote().
  if (type == sessionType_ || remote_->Connected() || !databases_.empty()) return;
  sessionType_ = type;
}

void TDataSession::SetRemoteSettings(const TRemoteSettings& settings) {
  TRemoteSettings copy = settings;
  copy.RemoteHost = ShortText(copy.RemoteHost);
  copy.RemoteAddress = ShortText(copy.RemoteAddress);
  copy.RemoteService = ShortText(copy.RemoteService);
  copy.RemoteEncryptionPassword = ShortText(copy.RemoteEncryptionPassword);
  copy.RemoteUser = ShortText(copy.RemoteUser);
  copy.RemotePassword = ShortText(copy.RemotePassword);
  // Levels above 9 are lowered, so 12 is stored as 9. The template argument keeps both operands of
  // std::min the same type.
  copy.RemoteCompression = std::min<uint8_t>(copy.RemoteCompression, 9);
  // Overrides whatever step the caller passed in, as this value is derived from progressSteps_
  // alone.
  copy.ProgressStep = GetProgressStep();
  remote_->SetSettings(copy);
  WipeText(copy.RemotePassword);
}

void TDataSession::SetRemoteHost(std::string_view host) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemoteHost = ShortText(host); });
}

void TDataSession::SetRemoteAddress(std::string_view address) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemoteAddress = ShortText(address); });
}

void TDataSession::SetRemotePort(int32_t port) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemotePort = port; });
}

void TDataSession::SetRemoteService(std::string_view service) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemoteService = ShortText(service); });
}

void TDataSession::SetRemoteEncryptionPassword(std::string_view password) {
  std::string cut = ShortText(password);
  remote_->SetRemoteEncryptionPassword(cut);
  WipeText(cut);
}

void TDataSession::SetRemoteCompression(uint8_t level) {
  ChangeRemoteSettings(
      [&](TRemoteSettings& s) { s.RemoteCompression = std::min<uint8_t>(level, 9); });
}

void TDataSession::SetRemoteTimeout(uint16_t seconds) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemoteTimeout = seconds; });
}

void TDataSession::SetRemoteUser(std::string_view user) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemoteUser = ShortText(user); });
}

void TDataSession::SetRemotePassword(std::string_view password) {
  TRemoteSettings settings = remote_->Settings();
  settings.RemotePassword = ShortText(password);
  remote_->SetSettings(settings);
  // This local copy holds the password in clear, so it is wiped once the connection has taken the
  // settings.
  WipeText(settings.RemotePassword);
}

void TDataSession::SetRemoteTrace(bool on) {
  ChangeRemoteSettings([&](TRemoteSettings& s) { s.RemoteTrace = on; });
}

void TDataSession::Activate() {
  if (!IsRemote()) return;
  // The order is fixed: login needs the connection, and the settings request needs the login. A
  // throw from either of the first two steps leaves the settings unsent.
  remote_->Connect();
  remote_->Login();
  SendSettings();
}

void TDataSession::Deactivate() {
  if (!IsRemote()) return;
  remote_->Logout();
  remote_->Disconnect();
}

void TDataSession::Connect() {
  if (IsRemote()) remote_->Connect();
}

void TDataSession::Reconnect() {
  if (IsRemote()) remote_->Reconnect();
}

void TDataSession::CheckConnected() {
  if (IsRemote()) remote_->CheckConnected();
}

void TDataSession::Disconnect() {
  if (IsRemote()) remote_->Disconnect();
}

void TDataSession::Login() {
  if (IsRemote()) remote_->Login();
}

void TDataSession::Logout() {
  if (IsRemote()) remote_->Logout();
}

void TDataSession::SendSettings() {
  if (IsRemote()) remote_->SendSettings(SessionParams());
}

// --- Passwords -------------------------------------------------------------------------

namespace {

// One password request; the text is wiped from the request buffers after
// the exchange, whatever its outcome.
void SendPasswordRequest(TRemoteConnection& remote, uint16_t code, std::string_view text) {
  TRemoteRequestScope scope(remote);
  remote.BeginRequest(code);
  // Deleting all passwords needs no argument, so that request goes out with an empty body and text
  // is ignored.
  if (code != REQUEST_DELALLPASSWORDS) remote.Request().WriteText(ShortText(text));
  auto wipe = [&] {
    std::vector<uint8_t>& data = remote.Request().Data();
    // The data keeps its length while it is zeroed, so that the frame rebuilt by FinishRequest
    // covers the same bytes that carried the password. Clearing first would leave nothing to
    // overwrite them with.
    std::fill(data.begin(), data.end(), uint8_t{0});
    // Errors from rebuilding the frame are swallowed, because wipe also runs inside a catch block,
    // where a new exception would replace the one about to be rethrown.
    try {
      remote.FinishRequest();  // overwrites the frame with the zeroed data
    } catch (...) {
    }
    data.clear();
  };
  uint16_t reply;
  try {
    reply = remote.SendAndReceive();
  } catch (...) {
    wipe();
    throw;
  }
  wipe();
  remote.CheckReplyError(reply);
}

}  // namespace

TDataPassword* TDataSession::FindPassword(std::string_view text) const {
  for (const auto& p : passwords_)
    if (p->SameText(text)) return p.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& stored) const {
  // Tries each active password in the order added. Every try costs a decryption of the stored
  // bytes, and the first match wins.
  for (const auto& p : passwords_)
    if (p->MatchesStoredDigest(stored)) return p.get();
  return nullptr;
}

void TDataSession::AddPassword(std::string_view text) {
  if (IsRemote()) {
    SendPasswordRequest(*remote_, REQUEST_ADDPASSWORD, text);
    return;
  }
  // Stored texts are already cut, so the new text is cut before it is compared; otherwise an
  // overlong password would not be recognised as one already held.
  std::string cut = ShortText(text);
  if (cut.empty() || HasPassword(cut)) {
    WipeText(cut);
    return;
  }
  for (auto it = removedPasswords_.begin(); it != removedPasswords_.end(); ++it) {
    if ((*it)->SameText(cut)) {
      // Moving the old object back keeps its existing context, so no new keying is needed and
      // copies made with Assign still point to a live context. The function returns right after
      // erase, which invalidates the iterator.
      passwords_.push_back(std::move(*it));
      removedPasswords_.erase(it);
      WipeText(cut);
      return;
    }
  }
  auto password = std::make_unique<TDataPassword>(this);
  try {
    // The password joins the list only after keying succeeds, so no entry without a usable context
    // is ever appended by this path.
    password->SetText(cut);
  } catch (...) {
    WipeText(cut);
    throw;
  }
  WipeText(cut);
  passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
  if (IsRemote()) {
    SendPasswordRequest(*remote_, REQUEST_DELPASSWORD, text);
    return;
  }
  for (auto it = passwords_.begin(); it != passwords_.end(); ++it) {
    if ((*it)->SameText(text)) {
      // Moved rather than destroyed, because an object filled by Assign may still use this
      // password's context and does not own it.
      removedPasswords_.push_back(std::move(*it));
      passwords_.erase(it);
      return;
    }
  }
}

void TDataSession::RemoveAllPasswords() {
  if (IsRemote()) {
    SendPasswordRequest(*remote_, REQUEST_DELALLPASSWORDS, {});
    return;
  }
  while (!passwords_.empty()) {
    // Taking from the back avoids shifting the vector: active a, b, c are appended to the removed
    // list as c, b, a.
    removedPasswords_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

bool TDataSession::DoPassword() {
  if (!onPassword_) return false;
  return onPassword_.Handler(onPassword_.UserData, this);
}

void TDataSession::SetOnPassword(void* userData, TPasswordHandler routine) {
  onPassword_ = {routine, userData};
}

namespace {

// The password find gives, asking the session's password handler while
// it answers true; BRDB_NOTSUFFTABLERIGHTS naming the table (never the
// password) when the handler gives up.
template <class Find>
TDataPassword* AskUntilFound(TDataSession& session, Find find, std::string_view tableName,
                             std::string_view databaseName) {
  for (;;) {
    // The search runs before the handler is asked, so a password already present never causes a
    // prompt. There is no limit on the rounds: a handler that keeps answering true without adding
    // the right password is asked again each time. The loop ends with a match or with the error
    // raised below.
    if (TDataPassword* p = find()) return p;
    if (!session.DoPassword()) {
      TErrorContext context;
      context.Code = BRDB_NOTSUFFTABLERIGHTS;
      context.Database = std::string(databaseName);
      context.Table = std::string(tableName);
      session.Engine().RaiseError(context);
    }
  }
}

}  // namespace

TDataPassword* TDataSession::RequireStoredPassword(const TMD5Digest& stored,
                                                   std::string_view tableName,
                                                   std::string_view databaseName) {
  return AskUntilFound(*this, [&] { return FindPasswordByDigest(stored); }, tableName, databaseName);
}

TDataPassword* TDataSession::RequirePassword(std::string_view text, std::string_view tableName,
                                             std::string_view databaseName) {
  return AskUntilFound(*this, [&] { return FindPassword(text); }, tableName, databaseName);
}

// --- Databases ------------------------------------------------------------------------

TDataDirectory* TDataSession::OpenDatabase(std::string_view name, std::string_view directory,
                                           bool matchName, bool byNameOnly,
                                           bool keepTablesOpen) {
  if (IsRemote()) return OpenRemoteDatabase(name, byNameOnly, keepTablesOpen);
  std::string path;
  // A directory given by the caller wins even for the in-memory name. Only that name without a
  // directory leaves path empty, which is how the in-memory database is told apart in the search
  // below.
  if (!TrimBlanks(directory).empty()) {
    path = ShortText(AppendPathDelimiter(directory));
  } else if (!IsMemoryDatabase(name)) {
    path = ShortText(AppendPathDelimiter(engine_.Files().GetEnv()->CurrentDirectory()));
  }
  // Cut before the search as well as for the new object, so a name longer than 60 bytes finds the
  // database opened earlier under its shortened form.
  std::string cutName = Utf8Cut(TrimBlanks(name), kMaxDatabaseName);
  for (const auto& db : databases_) {
    if (CompareShortText(TrimBlanks(db->Path()), TrimBlanks(path)) != 0) continue;
    // Without matchName the path alone decides, so a database opened under another name in the
    // same directory is shared. An existing database keeps its own KeepTablesOpen value; the
    // argument matters only for a new one.
    if (matchName && CompareShortText(TrimBlanks(db->Name()), cutName) != 0) continue;
    db->IncOpenCount();
    return db.get();
  }
  auto db = std::make_unique<TDataDirectory>(*this, cutName, path);
  db->IncOpenCount();
  db->KeepTablesOpen = keepTablesOpen;
  // Only the list change needs the lock. The database is built beforehand, so a throwing
  // constructor leaves the list untouched and other sessions are not held up.
  std::lock_guard<std::recursive_mutex> guard(databasesLock_);
  databases_.push_back(std::move(db));
  return databases_.back().get();
}

TDataDirectory* TDataSession::OpenRemoteDatabase(std::string_view name, bool byNameOnly,
                                                 bool keepTablesOpen) {
  std::string cutName = Utf8Cut(TrimBlanks(name), kMaxDatabaseName);
  auto findByName = [&]() -> TDataDirectory* {
    for (const auto& db : databases_)
      if (CompareShortText(TrimBlanks(db->Name()), cutName) == 0) return db.get();
    return nullptr;
  };
  std::unique_ptr<TDataDirectory> db;
  if (byNameOnly) {
    if (TDataDirectory* open = findByName()) {
      open->IncOpenCount();
      return open;
    }
    db = std::make_unique<TDataDirectory>(*this, cutName, std::string());
  } else {
    // The scope stays open until the handle and flag have been read, since both come from the
    // connection's shared reply buffer.
    TRemoteRequestScope scope(*remote_);
    remote_->BeginRequest(REQUEST_OPENDATADIR);
    remote_->Request().WriteText(ShortText(TrimBlanks(name)));
    // Older servers get the name alone: version 41600 receives no flag, 41700 and later do.
    if (remote_->ServerVersion() >= kServer417) remote_->Request().WriteBool(keepTablesOpen);
    remote_->CheckReplyError(remote_->SendAndReceive());
    if (TDataDirectory* open = findByName()) {
      open->IncOpenCount();
      return open;
    }
    // The handle comes first in the reply and the read-only flag second; the reads must keep that
    // order.
    uint32_t handle = remote_->Reply().ReadUInt32();
    bool readOnly = remote_->Reply().ReadBool();
    db = std::make_unique<TDataDirectory>(*this, cutName, std::string());
    db->SetRemoteHandle(handle, readOnly);
  }
  db->IncOpenCount();
  db->KeepTablesOpen = keepTablesOpen;
  std::lock_guard<std::recursive_mutex> guard(databasesLock_);
  databases_.push_back(std::move(db));
  return databases_.back().get();
}

void TDataSession::CloseDatabase(TDataDirectory* database, bool noRemoteRequest) {
  auto it = std::find_if(databases_.begin(), databases_.end(),
                         [&](const auto& d) { return d.get() == database; });
  // The pointer is only compared until it is found in the list, so one that is unknown to this
  // session is not dereferenced. The count test prevents lowering it below zero.
  if (it == databases_.end() || database->OpenCount() == 0) return;
  database->DecOpenCount();
  // Other opens remain, so the database stays: two opens need two closes, and only the second
  // reaches the request and the removal.
  if (database->OpenCount() > 0) return;
  if (IsRemote() && !noRemoteRequest) {
    // The database goes whatever the server answers.
    try {
      TRemoteRequestScope scope(*remote_);
      remote_->BeginRequest(REQUEST_CLOSEDATADIR);
      remote_->Request().WriteUInt32(database->RemoteHandle());
      remote_->SendAndReceive();
    } catch (...) {
    }
  }
  std::unique_ptr<TDataDirectory> owned;
  {
    std::lock_guard<std::recursive_mutex> guard(databasesLock_);
    // Ownership moves out before erase, so the list no longer shows the database while it is being
    // torn down, and the destruction at the end runs without the lock.
    owned = std::move(*it);
    databases_.erase(it);
  }
  owned.reset();
}

// --- Handlers ----------------------------------------------------------------------------

void TDataSession::DoProcedureProgress(const std::string& status, int32_t percentDone, bool& abort) {
  // Without a handler abort keeps the value it arrived with, so the server's own flag becomes the
  // answer.
  if (procedureProgress_) procedureProgress_.Handler(procedureProgress_.UserData, this, status, percentDone, abort);
}

void TDataSession::DoGetDatabaseDirectory(const std::string& databaseName, std::string& directory) {
  // With no handler installed, directory is left exactly as the caller set it, so the caller's
  // value serves as the default.
  if (getDatabaseDirectory_)
    getDatabaseDirectory_.Handler(getDatabaseDirectory_.UserData, this, databaseName, directory);
}

void TDataSession::DoGetDatabaseRights(const std::string& databaseName, uint32_t& rights) {
  // As with the directory, rights passes through unchanged when no handler is installed.
  if (getDatabaseRights_) getDatabaseRights_.Handler(getDatabaseRights_.UserData, this, databaseName, rights);
}

void TDataSession::DoCheckRights(const std::string& databaseName, uint32_t right) {
  // There is no result to return, and without a handler the call does nothing.
  if (checkRights_) checkRights_.Handler(checkRights_.UserData, this, databaseName, right);
}

void TDataSession::SetName(std::string_view name) {
  name_ = ShortText(name);
}

}  // namespace brdb
