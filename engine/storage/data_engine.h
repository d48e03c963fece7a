// TDataEngine: the storage engine's single process-wide object.
//
// It holds the engine-wide settings, the limits and lock-space constants
// computed at activation, the locale list, the two registries of shared
// file objects, the sessions, the custom function table, the hook slots
// through which the component layer replaces the cipher, the compression,
// the full-text word filters and evaluates custom functions, triggers and
// record errors, and the context of the last raised engine error.
//
// The component layer creates the one engine object, copies its settings
// into it, calls LoadLocales and installs its handlers; every other engine
// object reaches it through GetDataEngine().
//
// Threads: each list has its own re-entrant lock (sessions, disk files,
// memory files); the error context has the error lock; the engine-wide
// format settings have theirs. Settings and limits are read without locks:
// they change only while the engine is inactive.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/foundation/compression.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/format_settings.h"
#include "engine/storage/data_locale.h"
#include "engine/storage/file_registry.h"

namespace brdb {

class TDataDirectory;  // a database (directory or in-memory database)
class IDatabaseCursor;  // a table cursor (data_directory.h)

// What the engine object needs of a session: it owns the sessions and
// switches a session to local mode while trigger and record-error
// handlers run. The session layer's TDataSession derives from it.
class TEngineSession {
 public:
  TEngineSession() = default;
  TEngineSession(const TEngineSession&) = delete;
  TEngineSession& operator=(const TEngineSession&) = delete;
  virtual ~TEngineSession() = default;

  virtual bool IsLocal() const = 0;
  virtual void SetLocal(bool on) = 0;
  // Another session wants table name of requester's folder exclusively:
  // this session's databases on that folder let go of a kept idle object
  // of it (TDataDirectory::ReleaseKeptTableFor). Never throws.
  virtual void ReleaseKeptTablesFor(const TDataDirectory& requester, const std::string& name) {
    (void)requester;
    (void)name;
  }
};

// Engine-wide settings. The component layer writes them while the engine
// is inactive (and clamps them before it does); the engine takes them as
// they are.
struct TEngineSettings {
  bool LargeFileSupport = false;
  bool CreateTempTablesInDatabase = false;
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
  uint8_t TableFilterIndexThreshhold = 1;
  uint16_t TableReadLockWaitTime = 3;  // milliseconds
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableMaxReadLockCount = 100;
};

// The file-size limits and the lock-space constants. The lock protocol
// places every byte-range lock with them: T = LockTop, A =
// DirectoryLockBase, R = the three table lock bases, M = MaxRecordCount,
// S = SemaphoreCount.
struct TEngineLimits {
  int64_t MaxFileSize = 0;
  int32_t MaxRecordCount = 0;
  int64_t LockTop = 0;
  int64_t RecordLockTop = 0;
  int64_t DirectoryLockSize = 0;
  int64_t TransactionLockSize = 0;
  int64_t TableReadLockSize = 0;
  int64_t TableWriteLockSize = 0;
  int64_t AllTablesWriteLockSize = 0;
  int64_t RecordLockSize = 0;
  int64_t DirectoryLockBase = 0;
  int64_t TableReadLockBase = 0;
  int64_t TableWriteLockBase = 0;
  int64_t AllTablesWriteLockBase = 0;
  int64_t RecordLockBase = 0;
  int64_t SemaphoreCount = 0;
};

// The limits for large files (lock space up to 2^63 - 1, 128 GB files,
// 10^9 records) or without them (lock space up to 2^32 - 1, 4 GB files,
// 2 * 10^8 records).
TEngineLimits ComputeEngineLimits(bool largeFileSupport);

// --- Custom functions ---------------------------------------------------------
inline constexpr size_t kMaxCustomFunctions = 1023;
inline constexpr size_t kMaxCustomFunctionParams = 64;
inline constexpr size_t kMaxCustomFunctionName = 128;

// The definition of one custom function of the expression language. The
// engine reads only the name; the parser and verifier read the rest.
struct TCustomFunctionDef {
  std::string Name;  // at most 128 bytes
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;  // at most 64
  std::array<uint8_t, kMaxCustomFunctionParams> ParamTypes{};
  std::array<uint8_t, kMaxCustomFunctionParams> ParamSubTypes{};
};

// One call of a custom function, as the evaluator builds it.
struct TCustomFunctionCall {
  std::string Name;                          // upper-cased, at most 255 bytes
  uint16_t ParameterCount = 0;
  const uint8_t* const* Parameters = nullptr;  // descriptor slots: field definition records
  const uint8_t* ParameterBuffer = nullptr;    // per parameter a null flag and its value bytes
  size_t ParameterBufferSize = 0;
  uint8_t ResultType = 0;
};

// --- Hook slots ------------------------------------------------------------------
// Each slot holds a handler and the user data passed back to it as its
// first argument; an empty slot means the engine's default. A handler
// reports failure by throwing.

// Returns a fresh cipher context for the key, allocated with std::calloc
// or std::malloc (its owner frees it with std::free), and its size.
using TCryptoInitHandler = void (*)(void* userData, const void* key, int32_t keyLength,
                                    void*& context, int32_t& contextSize);
// Transforms exactly 8 bytes in place.
using TCryptoBlockHandler = void (*)(void* userData, void* context, uint8_t* block);
using TCryptoResetHandler = void (*)(void* userData, void* context);
// The compression handlers (TCompressHandler, TDecompressHandler) are
// declared with the compression routines (compression.h).
// Receives a copy of the text to index and may replace it.
using TTextIndexFilterHandler = void (*)(void* userData, const std::string& tableName,
                                         const std::string& fieldName, std::string& text);
using TTextIndexTokenFilterHandler = void (*)(void* userData, const std::string& tableName,
                                              const std::string& fieldName,
                                              const std::string& token, bool& include);
// Leaves result empty for NULL, or sets it to the value's bytes in the
// call's ResultType.
using TCustomFunctionHandler = void (*)(void* userData, const TCustomFunctionCall& call,
                                        std::optional<std::vector<uint8_t>>& result);
// Appends at most capacity definitions to functions.
using TGetFunctionsHandler = void (*)(void* userData, std::vector<TCustomFunctionDef>& functions,
                                      size_t capacity);
// Kind 0-5: before and after insert, update and delete.
using TTriggerHandler = void (*)(void* userData, int32_t kind, TEngineSession* session,
                                 TDataDirectory* database, IDatabaseCursor* cursor,
                                 int32_t recordNumber, const uint8_t* newRecord,
                                 const uint8_t* oldRecord);
// Kind 0 insert, 1 update, 3 delete; action 0 fail, 1 abort, 2 retry.
using TRecordErrorHandler = void (*)(void* userData, int32_t kind, TEngineSession* session,
                                     TDataDirectory* database, IDatabaseCursor* cursor,
                                     int32_t recordNumber, const uint8_t* record,
                                     const std::exception& error, uint8_t& action);
// The database server's events. This system never runs the server, so the
// engine only keeps these slots for the component layer.
using TServerEventHandler = void (*)(void* userData, void* arguments);

enum class TServerEvent : uint8_t {
  Start, Stop, LogEvent, LogCount, LogRecord, Connect, Reconnect, Login, Logout, Disconnect,
  ScheduledEvent, Procedure,
};
inline constexpr size_t kServerEventCount = 12;

template <class Fn>
struct THookSlot {
  Fn Handler = nullptr;
  void* UserData = nullptr;
  explicit operator bool() const { return Handler != nullptr; }
};

class TDataEngine {
 public:
  // Sets the default settings and the signature with its digest.
  TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;
  // Frees the sessions, then deactivates and frees the locale list and both
  // registries.
  ~TDataEngine();

  // --- Life cycle -------------------------------------------------------------
  // Seeds the engine's random numbers, stores the lock file name, computes
  // the limits and lock-space constants from LargeFileSupport, loads the
  // custom functions and sets Active.
  void Activate(const std::string& lockFileName);
  // Frees the custom functions and every registered file object (the
  // contents of in-memory files are lost) and clears Active.
  void Deactivate();
  bool Active() const { return active_; }
  // Always false: this system runs a client engine only.
  bool IsServer() const { return false; }
  // Nothing for a client engine.
  void StartMainServer() {}
  void StartAdminServer() {}

  // --- Settings ---------------------------------------------------------------
  // REQUIRES: changed only while the engine is inactive.
  TEngineSettings Settings;
  const std::string& LockFileName() const { return lockFileName_; }
  void SetEngineSignature(std::string_view text);
  const std::string& EngineSignature() const { return signature_; }
  const TMD5Digest& SignatureDigest() const { return signatureDigest_; }
  // Valid while active.
  const TEngineLimits& Limits() const { return limits_; }
  // A random number in [0, range) from the generator seeded at activation.
  // REQUIRES: range > 0.
  uint32_t RandomNumber(uint32_t range);

  // True for table format versions 0 to 6.
  static bool IsSupportedVersion(uint8_t version);
  // "1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00" for versions
  // 0..6; empty for any other.
  static std::string GetVersionText(uint8_t version);

  // A name no registered file and, for disk files, no existing file has:
  // directory + delimiter + the first 5 digits of |thread id| + a counter
  // from 0 + extension.
  std::string GetUniqueFileName(const std::string& directory, const std::string& extension,
                                bool inMemory);

  // --- File registries --------------------------------------------------------
  TFileRegistries& Files() { return files_; }
  void LockDiskFiles() { files_.LockDiskFiles(); }
  void UnlockDiskFiles() { files_.UnlockDiskFiles(); }
  void LockMemoryFiles() { files_.LockMemoryFiles(); }
  void UnlockMemoryFiles() { files_.UnlockMemoryFiles(); }
  // Registered, or, for disk files, existing on disk. Never raises.
  bool FileExists(const std::string& name, bool inMemory);

  // --- Sessions ---------------------------------------------------------------
  // Creates a session of the session layer's type (constructed from the
  // engine) and appends it to the owned list under the session lock.
  template <class Session>
  Session* CreateSession() {
    static_assert(std::is_base_of_v<TEngineSession, Session>);
    auto session = std::make_unique<Session>(*this);
    Session* raw = session.get();
    AddSession(std::move(session));
    return raw;
  }
  void AddSession(std::unique_ptr<TEngineSession> session);
  // Removes the session from the list and frees it; nothing when it is not
  // in the list.
  void FreeSession(TEngineSession* session);
  // Frees every session, last first.
  void FreeSessions();
  size_t SessionCount();
  // Asks every session but requester's own database to let go of the
  // objects they keep idle for later SQL statements of table name in
  // requester's folder, so that an exclusive open, a repair, a drop or a
  // rename is not refused for a table nobody uses.
  void ReleaseKeptTablesFor(const TDataDirectory& requester, const std::string& name);
  void LockSessions() { sessionLock_.lock(); }
  void UnlockSessions() { sessionLock_.unlock(); }

  // --- Errors -----------------------------------------------------------------
  // Records the context (code, the nine texts, line and column of
  // context; OS and socket error from LastOSError and LastSocketError),
  // resets LastOSError and LastSocketError and raises EBRDBEngineError.
  // Holds the error lock while the exception is built.
  [[noreturn]] void RaiseError(const TErrorContext& context);
  [[noreturn]] void RaiseError(uint16_t code, std::string_view table = {},
                               std::string_view message = {});
  // Stores the calling thread's last OS error (errno of the failed Env
  // call) in LastOSError and returns the engine code it maps to.
  uint16_t SetLastOSError();
  int32_t LastOSError() const { return lastOSError_.load(); }
  void SetLastSocketError(int32_t error) { lastSocketError_.store(error); }
  int32_t LastSocketError() const { return lastSocketError_.load(); }
  // The code of an engine error; BRDB_OSUNKNOWN for any other exception.
  static uint16_t GetExceptionErrorCode(const std::exception& error);
  static uint16_t GetExceptionErrorCode(std::exception_ptr error);
  // The code's message filled from the current error context, at most
  // 254 bytes.
  std::string GetErrorMessage(uint16_t code);
  // The code's constant name; "BRDB_NONE" for 0, empty when unknown.
  static std::string GetErrorName(uint16_t code);
  // A copy of the context of the last raise.
  TErrorContext ErrorContext();
  void LockErrorContext() { errorLock_.lock(); }
  void UnlockErrorContext() { errorLock_.unlock(); }

  // --- Locales (see data_locale.h) ---------------------------------------------
  // Builds the locale list: "ANSI Standard" (id 0) first, then the
  // system's locales with an abbreviation, sorted by name.
  void LoadLocales();
  void FreeLocales();
  size_t LocaleCount() const { return locales_.size(); }
  const TDataLocale& LocaleAt(size_t index) const { return *locales_[index]; }
  // True for 0, otherwise when the system has the locale.
  static bool IsValidLocale(uint32_t id);
  bool LocaleNameExists(std::string_view name) const;
  // The id of the first entry with the name (ignoring case); 0 when none.
  uint32_t GetLocaleIdByName(std::string_view name) const;
  // The character order table of the first entry with the id, built on
  // first request; the identity table when no entry has the id. Valid as
  // long as the engine.
  const uint8_t* GetLocaleSortOrder(uint32_t id);
  // The format settings of a locale: fixed literal-form values for 0,
  // otherwise the locale's own defaults with fallbacks.
  static void GetLocaleSettings(uint32_t id, TLocaleSettings& settings);
  // The engine-wide format settings, for code that reads value texts in
  // a locale's forms. They are a value held by the engine, never the C
  // library's locale. A caller that applies a locale's settings holds the
  // format-settings lock from saving to restoring.
  void SaveFormatSettings(TLocaleSettings& settings);
  void ApplyFormatSettings(const TLocaleSettings& settings);
  void LockFormatSettings() { formatLock_.lock(); }
  void UnlockFormatSettings() { formatLock_.unlock(); }

  // --- Custom functions ---------------------------------------------------------
  // Asks the get-functions handler (when set) to fill the table.
  void LoadFunctions();
  void FreeFunctions() { functions_.clear(); }
  size_t FunctionCount() const { return functions_.size(); }
  // The first definition whose name equals name ignoring case; nullptr
  // when none.
  const TCustomFunctionDef* FindFunction(std::string_view name) const;
  // Clears result, then lets the handler (when set) compute it.
  void DoCustomFunction(const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result);

  // --- Ciphers ----------------------------------------------------------------
  // A fresh cipher context for the key and its size; the caller frees it
  // with std::free. By default a zero-filled 4184-byte Blowfish context
  // keyed without IV.
  void CryptoInit(const void* key, int32_t keyLength, void*& context, int32_t& contextSize);
  // Transform 8 bytes in place (default: Blowfish in CBC mode).
  void EncryptBlock(void* context, uint8_t* block);
  void DecryptBlock(void* context, uint8_t* block);
  // Resets the CBC chain to the IV.
  void CryptoReset(void* context);
  // Length div 8 blocks in place; a tail of length mod 8 bytes is left
  // unchanged; the chain is reset afterwards in every case, also when a
  // block step throws (the exception then propagates).
  void EncryptBuffer(void* context, void* buffer, int64_t length);
  void DecryptBuffer(void* context, void* buffer, int64_t length);

  // --- Compression --------------------------------------------------------------
  // Replace out with the compressed (zlib stream) or decompressed bytes.
  // Any failure of the handler or of the default raises BRDB_COMPRESS or BRDB_UNCOMPRESS
  // with empty context texts. maxOutBytes bounds the default's output.
  void Compress(const void* in, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out);
  void Decompress(const void* in, int32_t inBytes, std::vector<uint8_t>& out,
                  int64_t maxOutBytes = kMaxDecompressedBytes);

  // --- Full-text filters ----------------------------------------------------------
  // True with out set when the handler replaced the text; false (use the
  // text as it is) without a handler or when the handler failed.
  bool FilterTextToIndex(const std::string& tableName, const std::string& fieldName,
                         std::string_view text, std::string& out);
  // True unless the handler excludes the word; a failing handler keeps it.
  bool FilterTextIndexToken(const std::string& tableName, const std::string& fieldName,
                            const std::string& token);

  // --- Triggers and record errors -------------------------------------------------
  // When the slot is set: switches the session to local mode, calls the
  // handler, and restores the session's mode (also when the handler
  // throws, whose exception then propagates). Nothing when empty.
  void DoTrigger(int32_t kind, TEngineSession* session, TDataDirectory* database,
                 IDatabaseCursor* cursor, int32_t recordNumber, const uint8_t* newRecord,
                 const uint8_t* oldRecord);
  // As DoTrigger; action keeps the caller's value when the slot is empty.
  void DoRecordError(int32_t kind, TEngineSession* session, TDataDirectory* database,
                     IDatabaseCursor* cursor, int32_t recordNumber, const uint8_t* record,
                     const std::exception& error, uint8_t& action);

  // --- Hook slot setters (a null handler clears the slot) -----------------------
  void SetOnCryptoInit(TCryptoInitHandler h, void* userData) { cryptoInit_ = {h, userData}; }
  void SetOnEncryptBlock(TCryptoBlockHandler h, void* userData) { encryptBlock_ = {h, userData}; }
  void SetOnDecryptBlock(TCryptoBlockHandler h, void* userData) { decryptBlock_ = {h, userData}; }
  void SetOnCryptoReset(TCryptoResetHandler h, void* userData) { cryptoReset_ = {h, userData}; }
  void SetOnCompress(TCompressHandler h, void* userData) { compress_ = {h, userData}; }
  void SetOnDecompress(TDecompressHandler h, void* userData) { decompress_ = {h, userData}; }
  void SetOnTextIndexFilter(TTextIndexFilterHandler h, void* userData) { textFilter_ = {h, userData}; }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterHandler h, void* userData) {
    tokenFilter_ = {h, userData};
  }
  void SetOnCustomFunction(TCustomFunctionHandler h, void* userData) { customFunction_ = {h, userData}; }
  void SetOnGetFunctions(TGetFunctionsHandler h, void* userData) { getFunctions_ = {h, userData}; }
  void SetOnTrigger(TTriggerHandler h, void* userData) { trigger_ = {h, userData}; }
  void SetOnRecordError(TRecordErrorHandler h, void* userData) { recordError_ = {h, userData}; }
  void SetOnServerEvent(TServerEvent event, TServerEventHandler h, void* userData) {
    server_[static_cast<size_t>(event)] = {h, userData};
  }
  void SetOnServerStart(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Start, h, u); }
  void SetOnServerStop(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Stop, h, u); }
  void SetOnServerLogEvent(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::LogEvent, h, u); }
  void SetOnServerLogCount(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::LogCount, h, u); }
  void SetOnServerLogRecord(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::LogRecord, h, u); }
  void SetOnServerConnect(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Connect, h, u); }
  void SetOnServerReconnect(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Reconnect, h, u); }
  void SetOnServerLogin(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Login, h, u); }
  void SetOnServerLogout(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Logout, h, u); }
  void SetOnServerDisconnect(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Disconnect, h, u); }
  void SetOnServerScheduledEvent(TServerEventHandler h, void* u) {
    SetOnServerEvent(TServerEvent::ScheduledEvent, h, u);
  }
  void SetOnServerProcedure(TServerEventHandler h, void* u) { SetOnServerEvent(TServerEvent::Procedure, h, u); }
  const THookSlot<TServerEventHandler>& ServerEventSlot(TServerEvent event) const {
    return server_[static_cast<size_t>(event)];
  }

 private:
  template <class Fn, class... Args>
  void RunInLocalMode(TEngineSession* session, const THookSlot<Fn>& slot, Args&&... args);

  bool active_ = false;
  std::recursive_mutex formatLock_;
  TLocaleSettings formatSettings_;
  std::recursive_mutex errorLock_;
  std::atomic<int32_t> lastOSError_{0};
  std::atomic<int32_t> lastSocketError_{0};
  TErrorContext errorContext_;
  std::vector<std::unique_ptr<TDataLocale>> locales_;
  std::string lockFileName_ = "brdb.lck";
  TEngineLimits limits_;
  std::mutex randomLock_;
  std::mt19937 random_;
  TFileRegistries files_;
  std::string signature_;
  TMD5Digest signatureDigest_{};
  std::vector<TCustomFunctionDef> functions_;

  THookSlot<TCryptoInitHandler> cryptoInit_;
  THookSlot<TCryptoBlockHandler> encryptBlock_;
  THookSlot<TCryptoBlockHandler> decryptBlock_;
  THookSlot<TCryptoResetHandler> cryptoReset_;
  THookSlot<TCompressHandler> compress_;
  THookSlot<TDecompressHandler> decompress_;
  THookSlot<TTextIndexFilterHandler> textFilter_;
  THookSlot<TTextIndexTokenFilterHandler> tokenFilter_;
  THookSlot<TCustomFunctionHandler> customFunction_;
  THookSlot<TGetFunctionsHandler> getFunctions_;
  THookSlot<TTriggerHandler> trigger_;
  THookSlot<TRecordErrorHandler> recordError_;
  std::array<THookSlot<TServerEventHandler>, kServerEventCount> server_{};

  std::recursive_mutex sessionLock_;
  std::vector<std::unique_ptr<TEngineSession>> sessions_;
};

// The process's engine object: the one the component layer installed with
// SetDataEngine; nullptr while there is none.
TDataEngine* GetDataEngine();
// Installed by the component layer when it creates the engine object and
// cleared (nullptr) before it frees it.
void SetDataEngine(TDataEngine* engine);

// Orders 32-bit signed items (a sorted list of record numbers).
int CompareIntegerItem(int32_t item, int32_t value);

}  // namespace brdb
