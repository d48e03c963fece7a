/*
 * Holds the engine object that the rest of the program reaches through one global pointer: it owns
 * the sessions and the file registry, sets the file and lock limits, and routes work through
 * replaceable handlers. Activate seeds the random numbers, fixes the limits and loads the custom
 * functions; Deactivate drops the functions and files again. Ciphers and compression fall back to
 * built-in code when no handler is installed, while filters, triggers and custom functions then do
 * nothing. A system error noted by SetLastOSError waits in the engine until RaiseError moves it
 * into the shared error context. Random numbers, sessions and that context each have their own
 * mutex.
 */
#include "engine/storage/data_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "platform/os/env.h"

namespace brdb {
namespace {

// Atomic, so threads can read the pointer while another sets it. It does not own the engine:
// SetDataEngine frees neither the old object nor the new one.
std::atomic<TDataEngine*> gDataEngine{nullptr};

}  // namespace

TDataEngine* GetDataEngine() { return gDataEngine.load(); }
void SetDataEngine(TDataEngine* engine) { gDataEngine.store(engine); }

// Compares instead of subtracting, because a difference such as -2147483648 - 1 would overflow
// int32_t and could give the wrong sign.
int CompareIntegerItem(int32_t item, int32_t value) { return item < value ? -1 : (item > value ? 1 : 0); }

// Derives the two limit sets. Lock ranges are counted down from the highest offset, so they move
// with it when largeFileSupport changes; programs sharing the same files need the same setting to
// lock the same bytes.
TEngineLimits ComputeEngineLimits(bool largeFileSupport) {
  TEngineLimits l;
  int64_t top;
  if (largeFileSupport) {
    l.MaxFileSize = 128'000'000'000;
    l.MaxRecordCount = 1'000'000'000;
    top = 0x7FFFFFFFFFFFFFFF;
  } else {
    l.MaxFileSize = 4'000'000'000;
    l.MaxRecordCount = 200'000'000;
    top = 0xFFFFFFFF;
  }
  l.LockTop = top;
  l.RecordLockTop = top;
  l.DirectoryLockSize = 65535;
  l.TransactionLockSize = 4096;
  l.TableReadLockSize = 65535;
  l.TableWriteLockSize = 65535;
  l.AllTablesWriteLockSize = 4096 * l.TableWriteLockSize;
  l.RecordLockSize = l.MaxRecordCount;
  // Each base is the one above it less a range size. Without large files the top is 4294967295, so
  // the directory lock starts at 4294901760 and the table locks at 4294897664.
  l.DirectoryLockBase = l.LockTop - l.DirectoryLockSize;
  l.TableReadLockBase = l.DirectoryLockBase - l.TransactionLockSize;
  l.TableWriteLockBase = l.TableReadLockBase;
  l.AllTablesWriteLockBase = l.TableReadLockBase;
  // One byte per possible record, ending at the top. Without large files this gives 4294967295 -
  // 200000000 = 4094967295, which lies above MaxFileSize, so record locks do not fall on stored
  // data.
  l.RecordLockBase = l.RecordLockTop - l.RecordLockSize;
  l.SemaphoreCount = 1024;
  return l;
}

// Sets the default signature here, so that the text and its digest exist before Activate is
// called.
TDataEngine::TDataEngine() { SetEngineSignature(kEngineSignature); }

TDataEngine::~TDataEngine() {
  // Sessions first: their databases and tables still hold file handles
  // into the registries that Deactivate frees.
  FreeSessions();
  Deactivate();
  FreeLocales();
  files_.FreeAll();
}

// --- Life cycle ------------------------------------------------------------------

void TDataEngine::Activate(const std::string& lockFileName) {
  {
    std::lock_guard<std::mutex> lock(randomLock_);
    std::random_device seed;
    random_.seed(seed());
  }
  lockFileName_ = lockFileName;
  // Settings.LargeFileSupport is read only at this point; changing it later leaves limits_ as they
  // are until the next Activate.
  limits_ = ComputeEngineLimits(Settings.LargeFileSupport);
  LoadFunctions();
  // Set last: if the function handler throws in LoadFunctions, this call has not marked the engine
  // active.
  active_ = true;
}

void TDataEngine::Deactivate() {
  FreeFunctions();
  files_.FreeAll();
  active_ = false;
}

void TDataEngine::SetEngineSignature(std::string_view text) {
  signature_ = ShortText(text);
  // The digest is taken from the stored signature, after ShortText, and not from the argument, so
  // the two members agree.
  signatureDigest_ = MD5OfString(signature_);
}

// Gives a number from 0 to range - 1, so 6 yields 0 to 5. A range of 0 wraps to 4294967295 and
// covers every uint32_t value. The lock is needed because drawing a number changes the generator.
uint32_t TDataEngine::RandomNumber(uint32_t range) {
  std::lock_guard<std::mutex> lock(randomLock_);
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(random_);
}

bool TDataEngine::IsSupportedVersion(uint8_t version) { return version < 7; }

std::string TDataEngine::GetVersionText(uint8_t version) {
  // Indexed by the version byte, so its seven entries must stay in step with the bound in
  // IsSupportedVersion. Byte 6 gives "4.00"; 7 and above give an empty text.
  static const char* const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return version < std::size(kTexts) ? kTexts[version] : "";
}

// Joins the first five digits of the thread id to a counter: thread 1234567 tries 123450, then
// 123451, each with the extension added. The name is only tested, not reserved, so it stays free
// only until somebody creates the file.
std::string TDataEngine::GetUniqueFileName(const std::string& directory, const std::string& extension,
                                           bool inMemory) {
  std::string prefix = AppendPathDelimiter(directory);
  // The thread id as unsigned is its absolute value already.
  prefix += std::to_string(brask::os::Env::Default()->ThreadID()).substr(0, 5);
  for (uint64_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + extension;
    if (!FileExists(name, inMemory)) return name;
  }
}

bool TDataEngine::FileExists(const std::string& name, bool inMemory) {
  return files_.FileExists(name, inMemory);
}

// --- Sessions ----------------------------------------------------------------------

void TDataEngine::AddSession(std::unique_ptr<TEngineSession> session) {
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  sessions_.push_back(std::move(session));
}

void TDataEngine::FreeSession(TEngineSession* session) {
  // Declared outside the locked block so that the session is destroyed after sessionLock_ is
  // released; other threads need not wait for its teardown. An unknown pointer is ignored.
  std::unique_ptr<TEngineSession> doomed;
  {
    std::lock_guard<std::recursive_mutex> lock(sessionLock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [session](const auto& s) { return s.get() == session; });
    if (it == sessions_.end()) return;
    doomed = std::move(*it);
    sessions_.erase(it);
  }
}

// Frees the last added session first and holds the lock throughout. The mutex is recursive, so
// teardown on this thread may call back into the session methods.
void TDataEngine::FreeSessions() {
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  while (!sessions_.empty()) sessions_.pop_back();
}

void TDataEngine::ReleaseKeptTablesFor(const TDataDirectory& requester, const std::string& name) {
  // Held for the whole walk so that no session is removed under it. Databases only try their own
  // table lock on such a request, so a busy one does not stall the walk.
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  for (const auto& s : sessions_) s->ReleaseKeptTablesFor(requester, name);
}

size_t TDataEngine::SessionCount() {
  std::lock_guard<std::recursive_mutex> lock(sessionLock_);
  return sessions_.size();
}

// --- Errors ------------------------------------------------------------------------

void TDataEngine::RaiseError(const TErrorContext& context) {
  std::lock_guard<std::recursive_mutex> lock(errorLock_);
  // Starts from an empty context so that no name from an earlier error survives. The OS and socket
  // errors come from the engine's stored values, not from the caller's context.
  errorContext_ = TErrorContext{};
  errorContext_.Code = context.Code;
  errorContext_.OSError = lastOSError_.load();
  errorContext_.SocketError = lastSocketError_.load();
  errorContext_.Server = ShortText(context.Server);
  errorContext_.User = ShortText(context.User);
  errorContext_.Database = ShortText(context.Database);
  errorContext_.Table = ShortText(context.Table);
  errorContext_.Field = ShortText(context.Field);
  errorContext_.Index = ShortText(context.Index);
  errorContext_.Message = ShortText(context.Message);
  errorContext_.Procedure = ShortText(context.Procedure);
  errorContext_.Event = ShortText(context.Event);
  errorContext_.Line = context.Line;
  errorContext_.Column = context.Column;
  // Cleared once reported, or the next unrelated error would carry the same system error.
  lastOSError_.store(0);
  lastSocketError_.store(0);
  RaiseEngineError(errorContext_);
}

void TDataEngine::RaiseError(uint16_t code, std::string_view table, std::string_view message) {
  TErrorContext context;
  context.Code = code;
  context.Table = std::string(table);
  context.Message = std::string(message);
  RaiseError(context);
}

// Call this straight after the failed system call, before another call can overwrite the system's
// error. The raw number is kept for the next RaiseError; the returned engine code is what to pass
// to it.
uint16_t TDataEngine::SetLastOSError() {
  int error = brask::os::Env::LastError();
  lastOSError_.store(error);
  return OSErrorToErrorCode(error);
}

uint16_t TDataEngine::GetExceptionErrorCode(const std::exception& error) {
  if (auto* e = dynamic_cast<const EBRDBEngineError*>(&error)) return e->ErrorCode();
  return BRDB_OSUNKNOWN;
}

uint16_t TDataEngine::GetExceptionErrorCode(std::exception_ptr error) {
  // Rethrowing is the way to reach the object behind an exception_ptr. A null pointer, or a thrown
  // type not derived from std::exception, ends at BRDB_OSUNKNOWN.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return GetExceptionErrorCode(e);
  } catch (...) {
  }
  return BRDB_OSUNKNOWN;
}

std::string TDataEngine::GetErrorMessage(uint16_t code) {
  std::lock_guard<std::recursive_mutex> lock(errorLock_);
  // Works on a copy: the text uses the names from the last raised error with the code asked for,
  // and the stored context keeps its own code.
  TErrorContext context = errorContext_;
  context.Code = code;
  return FormatErrorMessage(context);
}

std::string TDataEngine::GetErrorName(uint16_t code) { return brdb::GetErrorName(code); }

TErrorContext TDataEngine::ErrorContext() {
  std::lock_guard<std::recursive_mutex> lock(errorLock_);
  return errorContext_;
}

// --- Custom functions --------------------------------------------------------------

void TDataEngine::LoadFunctions() {
  if (!getFunctions_) return;
  getFunctions_.Handler(getFunctions_.UserData, functions_, kMaxCustomFunctions);
  // Keep the table within its documented bounds whatever the handler did.
  if (functions_.size() > kMaxCustomFunctions) functions_.resize(kMaxCustomFunctions);
  for (TCustomFunctionDef& f : functions_) {
    if (f.Name.size() > kMaxCustomFunctionName) f.Name = Utf8Cut(f.Name, kMaxCustomFunctionName);
    if (f.ParamCount > kMaxCustomFunctionParams) f.ParamCount = kMaxCustomFunctionParams;
  }
}

// The first match wins when names repeat. The result points into functions_, so it must not be
// kept across LoadFunctions or FreeFunctions.
const TCustomFunctionDef* TDataEngine::FindFunction(std::string_view name) const {
  for (const TCustomFunctionDef& f : functions_) {
    if (CompareShortText(f.Name, name) == 0) return &f;
  }
  return nullptr;
}

void TDataEngine::DoCustomFunction(const TCustomFunctionCall& call,
                                   std::optional<std::vector<uint8_t>>& result) {
  // Emptied first, so the caller gets no value, rather than an old one, when no handler is
  // installed or the handler sets nothing.
  result.reset();
  if (customFunction_) customFunction_.Handler(customFunction_.UserData, call, result);
}

// --- Ciphers -----------------------------------------------------------------------

void TDataEngine::CryptoInit(const void* key, int32_t keyLength, void*& context, int32_t& contextSize) {
  // Each of the four cipher handlers is tested separately, yet they share one context. They must
  // be installed as a set, or a context built by one cipher would reach the block code of another.
  if (cryptoInit_) {
    cryptoInit_.Handler(cryptoInit_.UserData, key, keyLength, context, contextSize);
  } else {
    DefaultCryptoInit(key, keyLength, context, contextSize);
  }
}

void TDataEngine::EncryptBlock(void* context, uint8_t* block) {
  if (encryptBlock_) {
    encryptBlock_.Handler(encryptBlock_.UserData, context, block);
  } else {
    DefaultEncryptBlock(context, block);
  }
}

void TDataEngine::DecryptBlock(void* context, uint8_t* block) {
  if (decryptBlock_) {
    decryptBlock_.Handler(decryptBlock_.UserData, context, block);
  } else {
    DefaultDecryptBlock(context, block);
  }
}

void TDataEngine::CryptoReset(void* context) {
  if (cryptoReset_) {
    cryptoReset_.Handler(cryptoReset_.UserData, context);
  } else {
    DefaultCryptoReset(context);
  }
}

void TDataEngine::EncryptBuffer(void* context, void* buffer, int64_t length) {
  // Passes the engine's own block and reset methods, so an installed cipher also serves whole
  // buffers.
  ProcessCipherBuffer(
      buffer, length, [&](uint8_t* block) { EncryptBlock(context, block); },
      [&] { CryptoReset(context); });
}

void TDataEngine::DecryptBuffer(void* context, void* buffer, int64_t length) {
  ProcessCipherBuffer(
      buffer, length, [&](uint8_t* block) { DecryptBlock(context, block); },
      [&] { CryptoReset(context); });
}

// --- Compression -------------------------------------------------------------------

void TDataEngine::Compress(const void* in, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out) {
  // The failure is only noted inside the catch and raised after it, once the handler's exception
  // is finished. Callers thus see BRDB_COMPRESS whatever was thrown, and no partial output.
  bool failed = false;
  try {
    if (compress_) {
      compress_.Handler(compress_.UserData, in, inBytes, level, out);
    } else {
      CompressBuffer(in, inBytes, level, out);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    out.clear();
    RaiseError(BRDB_COMPRESS);
  }
}

void TDataEngine::Decompress(const void* in, int32_t inBytes, std::vector<uint8_t>& out,
                             int64_t maxOutBytes) {
  bool failed = false;
  try {
    if (decompress_) {
      decompress_.Handler(decompress_.UserData, in, inBytes, out);
    } else {
      DecompressBuffer(in, inBytes, out, maxOutBytes);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    out.clear();
    RaiseError(BRDB_UNCOMPRESS);
  }
}

// --- Full-text filters -------------------------------------------------------------

bool TDataEngine::FilterTextToIndex(const std::string& tableName, const std::string& fieldName,
                                    std::string_view text, std::string& out) {
  if (!textFilter_) return false;
  // The filter edits a copy, so out is untouched when false is returned, even if the filter failed
  // halfway.
  std::string copy(text);
  try {
    textFilter_.Handler(textFilter_.UserData, tableName, fieldName, copy);
  } catch (...) {
    return false;  // a failing filter leaves the text as it was
  }
  out = std::move(copy);
  return true;
}

bool TDataEngine::FilterTextIndexToken(const std::string& tableName, const std::string& fieldName,
                                       const std::string& token) {
  bool include = true;
  if (!tokenFilter_) return include;
  try {
    tokenFilter_.Handler(tokenFilter_.UserData, tableName, fieldName, token, include);
  } catch (...) {
    // A failing filter keeps the token, even if it had already set include to false.
    return true;
  }
  return include;
}

// --- Triggers and record errors ----------------------------------------------------

template <class Fn, class... Args>
void TDataEngine::RunInLocalMode(TEngineSession* session, const THookSlot<Fn>& slot, Args&&... args) {
  // A null session counts as local, which also keeps the restoring lines from touching it. In
  // nested calls the inner one finds the session local and leaves it so; only the call that
  // switched it switches it back.
  bool wasLocal = session ? session->IsLocal() : true;
  if (session) session->SetLocal(true);
  try {
    slot.Handler(slot.UserData, std::forward<Args>(args)...);
  } catch (...) {
    if (!wasLocal) session->SetLocal(false);
    // Unlike the text filters, a failure here goes on to the caller, after the session's mode is
    // restored.
    throw;
  }
  if (!wasLocal) session->SetLocal(false);
}

void TDataEngine::DoTrigger(int32_t kind, TEngineSession* session, TDataDirectory* database,
                            IDatabaseCursor* cursor, int32_t recordNumber, const uint8_t* newRecord,
                            const uint8_t* oldRecord) {
  if (!trigger_) return;
  RunInLocalMode(session, trigger_, kind, session, database, cursor, recordNumber, newRecord, oldRecord);
}

// The handler answers through action, which is passed by reference; without a handler it keeps the
// value the caller gave it.
void TDataEngine::DoRecordError(int32_t kind, TEngineSession* session, TDataDirectory* database,
                                IDatabaseCursor* cursor, int32_t recordNumber, const uint8_t* record,
                                const std::exception& error, uint8_t& action) {
  if (!recordError_) return;
  RunInLocalMode(session, recordError_, kind, session, database, cursor, recordNumber, record, error,
                 action);
}

}  // namespace brdb
