// TDataSession: one user's unit of work in the engine, and TDataPassword,
// one table password of a session.
//
// A session carries the settings that govern locking, flushing and
// progress reports, the table passwords its user supplied, and the
// databases (TDataDirectory) its user opened. The engine object creates
// and frees sessions (TDataEngine::CreateSession<TDataSession>(),
// TDataEngine::FreeSession).
//
// A remote session (SetRemote(true) before connecting) forwards its
// operations to a database server through the TRemoteConnection it owns:
// Activate() connects, logs in and sends the session settings; password
// and database operations become requests; freeing the session logs out
// and disconnects. A local session never opens the connection, and its
// ping thread never starts.
//
// Passwords are secrets: their texts are never logged, shown or put into
// an error message. Cipher contexts are zero-filled before they are freed.
//
// Threads: a session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/md5.h"
#include "engine/storage/attached_object.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_connection.h"

namespace brdb {

class TDataSession;

enum class TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };
enum class TSessionType : uint8_t { stLocal = 0, stRemote = 1 };

// One table password: its text, the MD5 digest of the text and the cipher
// context keyed by that digest.
class TDataPassword {
 public:
  explicit TDataPassword(TDataSession* session) : session_(session) {}
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;
  // Zero-fills and frees the context when this object owns it.
  ~TDataPassword();

  // text := text (cut to 255 bytes), digest := MD5 of it, and a fresh
  // context from the engine's crypto-initialisation hook keyed with the 16
  // digest bytes. On failure the object is left as it was and the failure
  // propagates.
  void SetText(std::string_view text);
  // Deciphers a copy of the 16 stored bytes with this password's context
  // and answers whether they equal the digest.
  bool MatchesStoredDigest(const TMD5Digest& stored) const;
  // Case-sensitive comparison of the texts.
  bool SameText(std::string_view text) const { return text_ == text; }
  // Copies text, digest and the context pointer but not the ownership:
  // the copy uses the source's context, which must outlive it.
  void Assign(const TDataPassword& source);
  // Drops text, digest and context (freeing an owned context).
  void Clear();

  // The secret text: for comparisons and key derivation only.
  const std::string& Text() const { return text_; }
  const TMD5Digest& Digest() const { return digest_; }
  void* Context() const { return context_; }
  // Above 0 only when this object owns the context.
  int32_t ContextSize() const { return contextSize_; }
  TDataSession* Session() const { return session_; }

 private:
  void FreeContext();

  TDataSession* session_;
  std::string text_;
  TMD5Digest digest_{};
  void* context_ = nullptr;
  int32_t contextSize_ = 0;
};

// Handlers: a routine plus the user data passed back as its first argument.
// The password handler answers true when it added a password with
// AddPassword and the search should run again.
using TPasswordHandler = bool (*)(void* userData, TDataSession* session);
using TProcedureProgressHandler = void (*)(void* userData, TDataSession* session,
                                           const std::string& status, int32_t percentDone,
                                           bool& abort);
// Server-side handlers; a client engine installs none of them.
using TGetDatabaseDirectoryHandler = void (*)(void* userData, TDataSession* session,
                                              const std::string& databaseName,
                                              std::string& directory);
using TGetDatabaseRightsHandler = void (*)(void* userData, TDataSession* session,
                                           const std::string& databaseName, uint32_t& rights);
using TCheckRightsHandler = void (*)(void* userData, TDataSession* session,
                                     const std::string& databaseName, uint32_t right);

class TDataSession : public TEngineSession {
 public:
  // Sets the defaults; the private directory is the system's temporary
  // directory.
  explicit TDataSession(TDataEngine& engine);
  // Closes every database first (their tables flush and close while the
  // password contexts they use are still alive), then drops the passwords
  // and frees their contexts. Never throws.
  ~TDataSession() override;

  TDataEngine& Engine() const { return engine_; }

  // The session's name in messages and lists (at most 255 bytes).
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  // The component layer's object for this session, freed with it.
  TAttachedSlot& Attached() { return attached_; }
  // The SQL layer's result tables kept for the session's next statements
  // (emptied, open in the in-memory database). Freed before the session's
  // databases go, and when the session changes between local and remote.
  TAttachedSlot& KeptResults() { return keptResults_; }

  // --- Local mode (TEngineSession) ------------------------------------------
  // Turning local mode on saves the password handler; turning it off
  // restores it.
  bool IsLocal() const override { return localMode_; }
  void SetLocal(bool on) override;
  void ReleaseKeptTablesFor(const TDataDirectory& requester, const std::string& name) override;
  TSessionType SessionType() const { return sessionType_; }
  bool IsRemote() const { return sessionType_ == TSessionType::stRemote; }
  // The engine serves remote clients and this session is not in local
  // mode. Always false for a client engine.
  bool IsServerSession() const { return engine_.IsServer() && !localMode_; }

  // --- Settings ------------------------------------------------------------------
  // Stored trimmed with one trailing delimiter; empty clears it.
  void SetPrivateDir(std::string_view dir);
  // The stored directory, or the current directory (with a trailing
  // delimiter) when none is stored.
  std::string GetPrivateDir() const;
  // What the session's SQL results may hold in memory together before a
  // result moves on to a temporary file in the private directory (bytes;
  // 64 MiB unless set; 0 or less: no limit).
  void SetResultMemoryLimit(int64_t bytes) { resultBudget_->Limit = bytes; }
  int64_t GetResultMemoryLimit() const { return resultBudget_->Limit; }
  // The budget the in-memory files of the session's results count
  // against, its directory the private directory of now.
  const std::shared_ptr<TSpillBudget>& ResultBudget();
  // The AutoInc value of the row this session appended last (SELECT
  // @@IDENTITY); 0 before any.
  int32_t GetLastAutoIncValue() const { return lastAutoIncValue_; }
  void SetLastAutoIncValue(int32_t value) { lastAutoIncValue_ = value; }
  // The setters below do nothing for an unchanged value; on a remote,
  // logged-in session a change is sent to the server at once
  // (REQUEST_SESSIONPARAMS) and a refusal raises the server's error, the
  // new value staying set locally.
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t steps);
  // 100 div ProgressSteps, 100 when ProgressSteps is 0.
  int32_t GetProgressStep() const { return progressSteps_ == 0 ? 100 : 100 / progressSteps_; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool on);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool on);
  // Record, table and semaphore locks: retries after the first attempt and
  // the pause between attempts in milliseconds.
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t count);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t ms);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol protocol);

  // --- Remote session ------------------------------------------------------------
  // Chooses a remote (true) or local session. Ignored while connected and
  // while any database is open (their kind follows the session's).
  void SetRemote(bool on);
  // The connection of a remote session: cursors and table operations send
  // their requests through it, inside a TRemoteRequestScope.
  TRemoteConnection& Remote() { return *remote_; }
  // The remote settings (the progress step is the session's).
  TRemoteSettings RemoteSettings() const { return remote_->Settings(); }
  // Replaces the remote settings; while connected the encryption flag and
  // password keep their values. A compression level above 9 is taken as 9.
  void SetRemoteSettings(const TRemoteSettings& settings);
  void SetRemoteHost(std::string_view host);
  void SetRemoteAddress(std::string_view address);
  void SetRemotePort(int32_t port);
  void SetRemoteService(std::string_view service);
  // Both ignored while connected.
  void SetRemoteEncryption(bool on) { remote_->SetRemoteEncryption(on); }
  void SetRemoteEncryptionPassword(std::string_view password);
  void SetRemoteCompression(uint8_t level);
  void SetRemoteTimeout(uint16_t seconds);
  // Starts or stops the ping of a logged-in session.
  void SetRemotePing(bool on) { remote_->SetRemotePing(on); }
  void SetRemotePingInterval(uint16_t seconds) { remote_->SetRemotePingInterval(seconds); }
  void SetRemoteUser(std::string_view user);
  // A secret: kept for the login only, never logged or shown.
  void SetRemotePassword(std::string_view password);
  void SetRemoteTrace(bool on);
  // RemoteHost when set, else RemoteAddress.
  std::string GetRemoteServerName() const { return remote_->GetRemoteServerName(); }
  bool Connected() const { return remote_->Connected(); }
  bool LoggedIn() const { return remote_->LoggedIn(); }

  // Local session: nothing. Remote session: connects, logs in (raising
  // BRDB_REMOTECONNECT, BRDB_REMOTEINVLOGIN or the server's refusal, disconnected) and sends the
  // session settings, so that the server works with the values set
  // before the login.
  void Activate();
  // Remote session: logs out and disconnects (never raises).
  void Deactivate();
  // Connection steps for callers that need them one by one; each is
  // nothing for a local session.
  void Connect();
  void Reconnect();
  void CheckConnected();
  void Disconnect();
  void Login();
  void Logout();
  // REQUEST_SESSIONPARAMS with the current settings; raises the reply's
  // error.
  void SendSettings();

  // Handlers of the remote session (a null routine clears the slot).
  void SetOnRemoteLogin(void* userData, TRemoteLoginHandler routine) {
    remote_->SetOnRemoteLogin(userData, routine);
  }
  void SetOnRemoteTimeout(void* userData, TRemoteTimeoutHandler routine) {
    remote_->SetOnRemoteTimeout(userData, routine);
  }
  void SetOnRemoteSendProgress(void* userData, TRemoteProgressHandler routine) {
    remote_->SetOnRemoteSendProgress(userData, routine);
  }
  void SetOnRemoteReceiveProgress(void* userData, TRemoteProgressHandler routine) {
    remote_->SetOnRemoteReceiveProgress(userData, routine);
  }
  void SetOnRemoteTrace(void* userData, TRemoteTraceHandler routine) {
    remote_->SetOnRemoteTrace(userData, routine);
  }
  void SetOnRemoteReconnect(void* userData, TRemoteReconnectHandler routine) {
    remote_->SetOnRemoteReconnect(userData, routine);
  }

  // --- Passwords -------------------------------------------------------------------
  // Remote: REQUEST_ADDPASSWORD with the text (the server keeps it).
  // Local: nothing for an empty or already active text. A removed password
  // with the same text comes back (with its context); otherwise a new one
  // is keyed and appended. A keying failure leaves the lists unchanged.
  void AddPassword(std::string_view text);
  // Remote: REQUEST_DELPASSWORD. Local: the first active password with the
  // text moves to the removed list, where it stays alive until the
  // session is freed.
  void RemovePassword(std::string_view text);
  // Remote: REQUEST_DELALLPASSWORDS. Local: every active password moves to
  // the removed list, last first.
  void RemoveAllPasswords();
  bool HasPassword(std::string_view text) const { return FindPassword(text) != nullptr; }
  // The first active password with the text; nullptr when none.
  TDataPassword* FindPassword(std::string_view text) const;
  // The first active password whose context deciphers stored to its
  // digest; nullptr when none.
  TDataPassword* FindPasswordByDigest(const TMD5Digest& stored) const;
  // The password handler's answer; false without a handler.
  bool DoPassword();
  void SetOnPassword(void* userData, TPasswordHandler routine);
  size_t PasswordCount() const { return passwords_.size(); }
  size_t RemovedPasswordCount() const { return removedPasswords_.size(); }

  // The password whose check value is stored: searches, asks the handler
  // while it answers true, and raises BRDB_NOTSUFFTABLERIGHTS naming the table (never the
  // password) when the handler gives up.
  TDataPassword* RequireStoredPassword(const TMD5Digest& stored, std::string_view tableName,
                                       std::string_view databaseName);
  // The active password with the text, asking the handler as above.
  TDataPassword* RequirePassword(std::string_view text, std::string_view tableName,
                                 std::string_view databaseName);

  // --- Databases -----------------------------------------------------------------
  // The database of name/directory: an open one with the same path (and
  // name with matchName) gets one more open; otherwise a new database is
  // opened. "Memory" is the in-memory database (empty path without a
  // directory); any other name without a directory uses the current
  // directory.
  // Remote: with byNameOnly an open database of that name, or a new one
  // with an empty path, without contacting the server; otherwise
  // REQUEST_OPENDATADIR, then an open database of that name or a new one
  // holding the server's handle and read-only flag.
  TDataDirectory* OpenDatabase(std::string_view name, std::string_view directory, bool matchName,
                               bool byNameOnly, bool keepTablesOpen);
  // Lowers the open count and frees the database at 0 (rolling back its
  // transaction, freeing its statements, cursors and tables); a remote
  // session first sends REQUEST_CLOSEDATADIR unless noRemoteRequest,
  // ignoring any failure. Nothing when the database is not open in this
  // session.
  void CloseDatabase(TDataDirectory* database, bool noRemoteRequest = false);
  size_t DatabaseCount() const { return databases_.size(); }
  TDataDirectory* DatabaseAt(size_t index) const { return databases_[index].get(); }

  // --- Handlers ------------------------------------------------------------------
  // Also answers the server's procedure-progress callbacks: abort arrives
  // with the server's flag, and the handler's value is the answer.
  void SetOnProcedureProgress(void* userData, TProcedureProgressHandler routine) {
    procedureProgress_ = {routine, userData};
  }
  void DoProcedureProgress(const std::string& status, int32_t percentDone, bool& abort);
  void SetOnGetDatabaseDirectory(void* userData, TGetDatabaseDirectoryHandler routine) {
    getDatabaseDirectory_ = {routine, userData};
  }
  void SetOnGetDatabaseRights(void* userData, TGetDatabaseRightsHandler routine) {
    getDatabaseRights_ = {routine, userData};
  }
  void SetOnCheckRights(void* userData, TCheckRightsHandler routine) {
    checkRights_ = {routine, userData};
  }
  void DoGetDatabaseDirectory(const std::string& databaseName, std::string& directory);
  void DoGetDatabaseRights(const std::string& databaseName, uint32_t& rights);
  void DoCheckRights(const std::string& databaseName, uint32_t right);

 private:
  int32_t lastAutoIncValue_ = 0;
  TRemoteSessionParams SessionParams() const;
  TDataDirectory* OpenRemoteDatabase(std::string_view name, bool byNameOnly, bool keepTablesOpen);
  // Sends the settings when the session is remote and logged in.
  void SettingsChanged();
  // Stores a session setting and tells the server when it changed.
  template <class T>
  void UpdateSetting(T& field, T value) {
    if (field == value) return;
    field = value;
    SettingsChanged();
  }
  // Applies a change to the remote settings.
  template <class Fn>
  void ChangeRemoteSettings(Fn change);

  TDataEngine& engine_;
  // Declared first among the owned parts, so it is destroyed last: the
  // databases never outlive the connection they may send through.
  std::unique_ptr<TRemoteConnection> remote_;
  std::vector<std::unique_ptr<TDataDirectory>> databases_;
  // Held while databases_ changes, tried by ReleaseKeptTablesFor from
  // another session's thread.
  std::recursive_mutex databasesLock_;
  std::vector<std::unique_ptr<TDataPassword>> passwords_;
  std::vector<std::unique_ptr<TDataPassword>> removedPasswords_;
  std::string privateDir_;
  std::shared_ptr<TSpillBudget> resultBudget_ = MakeResultBudget();
  static std::shared_ptr<TSpillBudget> MakeResultBudget();
  uint16_t progressSteps_ = 20;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  std::string name_;
  TSessionType sessionType_ = TSessionType::stLocal;
  bool localMode_ = false;
  THookSlot<TPasswordHandler> onPassword_;
  THookSlot<TPasswordHandler> savedOnPassword_;
  THookSlot<TProcedureProgressHandler> procedureProgress_;
  THookSlot<TGetDatabaseDirectoryHandler> getDatabaseDirectory_;
  THookSlot<TGetDatabaseRightsHandler> getDatabaseRights_;
  THookSlot<TCheckRightsHandler> checkRights_;
  // Last, so that it is freed first.
  TAttachedSlot attached_;
  TAttachedSlot keptResults_;
};

}  // namespace brdb
