/*
 * Coordinates sessions that share a database directory by locking byte ranges in one lock file and
 * in the tables' data files. Table entries work out their offsets and hand them to the directory
 * object, whose range primitives retry with sleeps and call the file layer. Lock numbers come from
 * the order of the name list, so an entry is added only after the list has been re-read under the
 * directory write lock. Open comes first: it names the file, loads the list and decides whether
 * locking is disabled, in which case the primitives answer true without touching the file. The
 * functions at the end do the same arithmetic for record and semaphore bytes, without retries.
 */
#include "engine/storage/lock_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/format_io.h"

namespace brdb {

namespace {

// Eleven attempts have ten sleeps of 100 ms between them, so Open waits about one second before it
// gives up and disables locking.
constexpr int kOpenAttempts = 11;
constexpr uint16_t kOpenWait = 100;
// The longest name list a lock file can hold: 4096 names of 255 bytes.
constexpr uint32_t kMaxListLength = 4 + TDataDirectoryLocks::kMaxTables * 256;
// A reader locks one byte of a table's area and a writer the whole of it. Readers on different
// bytes coexist, while a writer collides with each of them.
constexpr int64_t kTableArea = 65535;

using fmt::GetU32;
using fmt::PutU32;

// AppendEntry and FindTable both pass names through here. Without the same trimming and shortening
// on both sides, one table could be listed twice under two lock numbers.
std::string LockName(const std::string& name) { return ShortText(TrimBlanks(name)); }

}  // namespace

// --- TDataTableLocks ----------------------------------------------------------------

int64_t TDataTableLocks::ReadAreaStart() const {
  // Areas grow downwards from the base: table 1 starts 65535 below it, table 2 starts 131070 below
  // it and ends where table 1 begins, so neighbours do not overlap.
  return owner_.TableAreaBase() - kTableArea * lockNumber_;
}

int64_t TDataTableLocks::TransactionByte() const {
  // Lock numbers 1 to 4096 map to the 4096 bytes just below the directory area. That is exactly
  // the range the database-wide transaction lock takes, which is why the two kinds exclude each
  // other.
  return owner_.DirectoryAreaStart() - lockNumber_;
}

void TDataTableLocks::Raise(uint16_t code) const { owner_.Raise(code, tableName_); }

bool TDataTableLocks::LockRead() {
  // Drawing a new byte here while a read lock is held would overwrite readByte_, the only record
  // of which byte UnlockRead has to release.
  if (held_ & (kReadLock | kWriteLock | kTransactionLock)) return false;
  const TEngineSettings& s = owner_.Engine().Settings;
  if (!owner_.LockRandomByte(readByte_, s.TableReadLockRetryCount, s.TableReadLockWaitTime,
                             ReadAreaStart()))
    Raise(BRDB_READLOCK);
  // Raise does not return, so the flag is set only after the lock call has answered true.
  held_ |= kReadLock;
  return true;
}

void TDataTableLocks::UnlockRead() {
  if (!(held_ & kReadLock)) return;
  // When the unlock fails, Raise leaves before the flag is cleared, so the entry still counts as
  // locked.
  if (!owner_.UnlockByte(readByte_, ReadAreaStart())) Raise(BRDB_READUNLOCK);
  held_ &= ~kReadLock;
}

bool TDataTableLocks::LockWrite(bool withTransactionByte) {
  if (held_ & kWriteLock) return false;
  const TEngineSettings& s = owner_.Engine().Settings;
  bool tookTransaction = false;
  if (withTransactionByte && !(held_ & kTransactionLock)) {
    if (!owner_.LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, 1,
                          TransactionByte()))
      Raise(BRDB_WRITELOCK);
    held_ |= kTransactionLock;
    ownTransactionByte_ = true;
    tookTransaction = true;
  }
  if (!owner_.LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, kTableArea,
                        WriteAreaStart())) {
    // Only a byte taken by this call is given back: a transaction that
    // held it before keeps it.
    if (tookTransaction) {
      // The result is ignored, so the caller still gets BRDB_WRITELOCK for the range that could
      // not be locked.
      owner_.UnlockRange(1, TransactionByte());
      held_ &= ~kTransactionLock;
      ownTransactionByte_ = false;
    }
    Raise(BRDB_WRITELOCK);
  }
  held_ |= kWriteLock;
  return tookTransaction;
}

void TDataTableLocks::UnlockWrite(bool withTransactionByte) {
  if (held_ & kWriteLock) {
    if (!owner_.UnlockRange(kTableArea, WriteAreaStart())) Raise(BRDB_WRITEUNLOCK);
    held_ &= ~kWriteLock;
  }
  // A transaction flag that came from the database-wide lock has no byte of its own. Unlocking one
  // here would cut a hole into the range that lock still holds.
  if (withTransactionByte && (held_ & kTransactionLock) && ownTransactionByte_) {
    if (!owner_.UnlockRange(1, TransactionByte())) Raise(BRDB_WRITEUNLOCK);
    held_ &= ~kTransactionLock;
    ownTransactionByte_ = false;
  }
}

bool TDataTableLocks::LockTransaction() {
  if (held_ & kTransactionLock) return false;
  const TEngineSettings& s = owner_.Engine().Settings;
  if (!owner_.LockRange(s.TableTransLockRetryCount, s.TableTransLockWaitTime, 1, TransactionByte()))
    Raise(BRDB_TRANSLOCK);
  held_ |= kTransactionLock;
  ownTransactionByte_ = true;
  return true;
}

void TDataTableLocks::UnlockTransaction() {
  if (!(held_ & kTransactionLock)) return;
  // With a flag set by the database-wide lock, only the flag is cleared; the byte stays locked
  // until the whole area is released.
  if (ownTransactionByte_) {
    if (!owner_.UnlockRange(1, TransactionByte())) Raise(BRDB_TRANSUNLOCK);
    ownTransactionByte_ = false;
  }
  held_ &= ~kTransactionLock;
}

// --- TDataDirectoryLocks ---------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataEngine& engine, std::string path, bool inMemory,
                                         std::string databaseName)
    : engine_(engine),
      path_(std::move(path)),
      inMemory_(inMemory),
      databaseName_(std::move(databaseName)),
      file_(engine.Files()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() { file_.Close(); }

void TDataDirectoryLocks::Sleep(uint16_t ms) {
  if (ms > 0) engine_.Files().GetEnv()->SleepMilliseconds(ms);
}

void TDataDirectoryLocks::Raise(uint16_t code, const std::string& tableName) const {
  TErrorContext context;
  context.Code = code;
  context.Database = databaseName_;
  context.Table = tableName;
  engine_.RaiseError(context);
}

// Works in two stages: a missing file is created, filled and closed, then the file is opened in
// shared mode. Entries built in the first stage stay in tables_, so the second stage reads the
// list only when there are none.
void TDataDirectoryLocks::Open() {
  file_.Name = path_ + engine_.LockFileName();
  file_.InMemory = inMemory_;
  file_.Hidden = true;
  file_.Exclusive = false;
  file_.ReadOnly = false;
  disabled_ = false;
  tables_.clear();
  if (!file_.FileExists()) {
    try {
      file_.CreateFile();
      lastChangeCount_ = 0;
      // Must come before WriteLockFile, which writes out whatever tables_ holds.
      BuildFromDirectory();
      WriteLockFile();
      file_.Close();
    } catch (...) {
      file_.Close();
      tables_.clear();
      disabled_ = true;
    }
  }
  // A failed creation need not be final. When the file exists by now, for instance because another
  // process created it first, the loop below still opens it and sets disabled_ afresh.
  if (!file_.FileExists()) {
    disabled_ = true;
    return;
  }
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) Sleep(kOpenWait);
    try {
      file_.Exclusive = false;
      file_.ReadOnly = false;
      file_.Open();
      // Set before the directory lock is taken, because the primitives and ReadLockFile consult
      // it. On a read-only file they return at once and the attempt still counts as opened.
      disabled_ = file_.ReadOnly || file_.ForcedReadOnly;
      if (tables_.empty()) {
        LockDirectoryRead();
        try {
          ReadLockFile();
        } catch (...) {
          // A second failure while unlocking is swallowed, so the rethrow below passes on the
          // original error.
          try {
            UnlockDirectoryRead();
          } catch (...) {
          }
          throw;
        }
        UnlockDirectoryRead();
      }
      opened = true;
    } catch (...) {
      file_.Close();
    }
  }
  if (!opened) disabled_ = true;
}

bool TDataDirectoryLocks::LockRandomByte(uint16_t& byte, uint16_t retryCount, uint16_t wait,
                                         int64_t areaStart) {
  if (disabled_) return true;
  for (uint32_t attempt = 0;; ++attempt) {
    uint16_t s = static_cast<uint16_t>(engine_.RandomNumber(65535));
    // A drawn 0 becomes 1, which keeps areaStart + s - 1 from falling below the area: s = 1 locks
    // its first byte, s = 200 the byte 199 further on.
    if (s == 0) s = 1;
    byte = s;
    if (file_.LockRegion(true, areaStart + s - 1, 1)) return true;
    // With retryCount 2, attempts 0, 1 and 2 run with two sleeps between them; no sleep follows
    // the last failure.
    if (attempt >= retryCount) return false;
    Sleep(wait);
  }
}

bool TDataDirectoryLocks::UnlockByte(uint16_t byte, int64_t areaStart) {
  if (disabled_) return true;
  // byte and areaStart must be the pair that was locked, since the offset is worked out again from
  // them.
  return file_.LockRegion(false, areaStart + byte - 1, 1);
}

bool TDataDirectoryLocks::LockRange(uint16_t retryCount, uint16_t wait, int64_t length,
                                    int64_t start) {
  if (disabled_) return true;
  // The counter is wider than retryCount, so the comparison below still ends the loop for a count
  // of 65535.
  for (uint32_t attempt = 0;; ++attempt) {
    if (file_.LockRegion(true, start, length)) return true;
    if (attempt >= retryCount) return false;
    Sleep(wait);
  }
}

bool TDataDirectoryLocks::UnlockRange(int64_t length, int64_t start) {
  if (disabled_) return true;
  return file_.LockRegion(false, start, length);
}

void TDataDirectoryLocks::LockDirectoryRead() {
  if (!LockRandomByte(directoryReadByte_, kDirectoryRetryCount, kDirectoryWaitTime,
                      DirectoryAreaStart()))
    Raise(BRDB_LOCKREADLOCK);
}

void TDataDirectoryLocks::UnlockDirectoryRead() {
  if (!UnlockByte(directoryReadByte_, DirectoryAreaStart())) Raise(BRDB_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::LockDirectoryWrite() {
  // The range covers each byte a directory reader can draw, so one reader is enough to hold this
  // up. 32768 retries of 3 ms make about 98 seconds of sleeping before the error.
  if (!LockRange(kDirectoryRetryCount, kDirectoryWaitTime, 65535, DirectoryAreaStart()))
    Raise(BRDB_LOCKWRITELOCK);
}

void TDataDirectoryLocks::UnlockDirectoryWrite() {
  if (!UnlockRange(65535, DirectoryAreaStart())) Raise(BRDB_LOCKWRITEUNLOCK);
}

// --- Contents ----------------------------------------------------------------------------

TDataTableLocks* TDataDirectoryLocks::AppendEntry(const std::string& name) {
  // The lock number is the position in the list plus one, so entries must not be reordered or
  // removed from the middle. The vector holds pointers, so entries handed out earlier keep their
  // address when it grows.
  tables_.push_back(std::make_unique<TDataTableLocks>(
      *this, static_cast<int32_t>(tables_.size() + 1), LockName(name)));
  return tables_.back().get();
}

// Call it under a directory lock, as Open and GetTableLocks do, so that the counter and the names
// read belong to the same write.
void TDataDirectoryLocks::ReadLockFile() {
  if (disabled_) return;
  TFileAccess access(file_);
  uint8_t head[8];
  if (file_.ReadBufferAt(0, head, 8, true) < 8) return;  // nothing listed yet
  uint32_t counter = GetU32(head);
  if (counter == lastChangeCount_) return;
  uint32_t length = GetU32(head + 4);
  // A damaged length never makes us read or allocate beyond what a full
  // list can hold; whatever names are whole are taken.
  if (length < 4) length = 4;
  if (length > kMaxListLength) length = kMaxListLength;
  // The length counts its own four bytes, already read into head. The floor of 4 above keeps this
  // subtraction from wrapping round to a huge size.
  std::vector<uint8_t> buffer(length - 4);
  int64_t got = buffer.empty() ? 0 : file_.ReadBufferAt(8, buffer.data(), buffer.size(), true);
  // A failed read counts as no bytes, and after a short read only the bytes that arrived are
  // parsed.
  size_t end = static_cast<size_t>(got < 0 ? 0 : got);
  size_t pos = 0;
  size_t n = 0;
  while (pos < end && n < static_cast<size_t>(kMaxTables)) {
    size_t len = buffer[pos];
    // Stops at a name that is cut off. A length byte of 3 at position 0 needs 4 bytes, so with
    // only 3 read the name is dropped.
    if (pos + 1 + len > end) break;
    std::string name(reinterpret_cast<const char*>(buffer.data() + pos + 1), len);
    pos += 1 + len;
    ++n;
    // Names at known positions are skipped without a comparison, because the list only grows at
    // its end. With two entries in memory and three names in the file, just the third is appended.
    if (tables_.size() < n) AppendEntry(name);
  }
  lastChangeCount_ = counter;
}

void TDataDirectoryLocks::WriteLockFile() {
  if (disabled_) return;
  TFileAccess access(file_);
  std::vector<uint8_t> buffer(4);
  for (const auto& t : tables_) {
    const std::string& name = t->TableName();
    buffer.push_back(static_cast<uint8_t>(name.size()));
    buffer.insert(buffer.end(), name.begin(), name.end());
  }
  // Fills the four bytes reserved at the front. The size includes them: the names ab and xyz give
  // 4 + 3 + 4 = 11.
  PutU32(buffer.data(), static_cast<uint32_t>(buffer.size()));
  // The mask keeps the value from turning negative in the signed conversion. Readers only test
  // whether the counter differs from their own, so it may wrap.
  uint32_t counter =
      static_cast<uint32_t>(NextWrappedNumber(static_cast<int32_t>(lastChangeCount_ & 0x7FFFFFFF)));
  uint8_t head[4];
  PutU32(head, counter);
  file_.WriteBufferAt(0, head, 4);
  file_.WriteBufferAt(4, buffer.data(), static_cast<int64_t>(buffer.size()));
  file_.FlushFile();
  // Taken over only after the writes and the flush, so this object does not re-read its own change
  // and a failed write leaves the old count.
  lastChangeCount_ = counter;
}

TDataTableLocks* TDataDirectoryLocks::FindTable(const std::string& name) const {
  std::string key = LockName(name);
  for (const auto& t : tables_)
    if (CompareShortText(t->TableName(), key) == 0) return t.get();
  return nullptr;
}

void TDataDirectoryLocks::CheckTableCount() const {
  if (tables_.size() >= static_cast<size_t>(kMaxTables)) Raise(BRDB_DATABASEFULL);
}

TDataTableLocks* TDataDirectoryLocks::GetTableLocks(const std::string& name) {
  LockDirectoryWrite();
  TDataTableLocks* entry = nullptr;
  try {
    // Another process may have appended names since the last read. Appending to a stale list would
    // give two tables the same lock number.
    ReadLockFile();
    entry = FindTable(name);
    if (entry == nullptr) {
      CheckTableCount();
      uint32_t counter = lastChangeCount_;
      entry = AppendEntry(name);
      try {
        WriteLockFile();
      } catch (...) {
        // The name did not reach the file. Keeping the entry would use a lock number that another
        // process may give to a different table.
        tables_.pop_back();
        lastChangeCount_ = counter;
        throw;
      }
    }
  } catch (...) {
    try {
      UnlockDirectoryWrite();
    } catch (...) {
    }
    throw;
  }
  // Stands outside the try block, so a failing unlock is not attempted a second time by the
  // handler above.
  UnlockDirectoryWrite();
  return entry;
}

void TDataDirectoryLocks::BuildFromDirectory() {
  std::vector<std::string> names;
  engine_.Files().ListFiles(inMemory_, path_ + "*" + engine_.Settings.TableDataExtension, &names,
                            false);
  for (const std::string& name : names) {
    // A full list ends the scan quietly here, while GetTableLocks raises BRDB_DATABASEFULL.
    if (tables_.size() >= static_cast<size_t>(kMaxTables)) break;
    // Files whose names come out equal after LockName share one entry, and blank names get none.
    if (LockName(name).empty() || FindTable(name) != nullptr) continue;
    AppendEntry(name);
  }
}

// --- Database-wide locks ---------------------------------------------------------------------

void TDataDirectoryLocks::LockTransaction() {
  const TEngineSettings& s = engine_.Settings;
  if (!LockRange(s.TableTransLockRetryCount, s.TableTransLockWaitTime, 4096, TransactionAreaStart()))
    Raise(BRDB_TRANSLOCK);
  // Entries appended later start with no flags, even while this lock is held.
  for (auto& t : tables_) t->held_ |= TDataTableLocks::kTransactionLock;
}

void TDataDirectoryLocks::UnlockTransaction() {
  if (!UnlockRange(4096, TransactionAreaStart())) Raise(BRDB_TRANSUNLOCK);
  // An entry that locked its own transaction byte keeps its flag.
  for (auto& t : tables_)
    if (!t->ownTransactionByte_) t->held_ &= ~TDataTableLocks::kTransactionLock;
}

void TDataDirectoryLocks::LockAllTablesWrite() {
  const TEngineSettings& s = engine_.Settings;
  // Covers the areas of lock numbers not yet assigned too, so a table added meanwhile is also shut
  // out. Any read byte held by another process makes it fail.
  if (!LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, kTableArea * kMaxTables,
                 AllTablesWriteStart()))
    Raise(BRDB_TRANSLOCK);
  for (auto& t : tables_) t->held_ |= TDataTableLocks::kWriteLock;
}

void TDataDirectoryLocks::UnlockAllTablesWrite() {
  if (!UnlockRange(kTableArea * kMaxTables, AllTablesWriteStart())) Raise(BRDB_TRANSUNLOCK);
  for (auto& t : tables_) t->held_ &= ~TDataTableLocks::kWriteLock;
}

// --- Data-file lock bytes ---------------------------------------------------------------------

bool LockRecordByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t record) {
  // Record bytes run downwards: record 1 is the byte just below RecordLockTop, record 2 the one
  // below that.
  return dataFile.LockRegion(true, limits.RecordLockTop - record, 1);
}

bool UnlockRecordByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t record) {
  return dataFile.LockRegion(false, limits.RecordLockTop - record, 1);
}

bool LockAllRecords(TEngineFile& dataFile, const TEngineLimits& limits) {
  return dataFile.LockRegion(true, limits.RecordLockBase, limits.RecordLockSize);
}

bool UnlockAllRecords(TEngineFile& dataFile, const TEngineLimits& limits) {
  return dataFile.LockRegion(false, limits.RecordLockBase, limits.RecordLockSize);
}

bool AbsorbAllRecords(TEngineFile& dataFile, const TEngineLimits& limits, int64_t heldRecords) {
  return dataFile.AbsorbRegion(limits.RecordLockBase, limits.RecordLockSize, heldRecords);
}

bool ShrinkAllRecords(TEngineFile& dataFile, const TEngineLimits& limits, const std::vector<int32_t>& records) {
  std::vector<int64_t> bytes;
  bytes.reserve(records.size());
  // Higher record numbers give lower offsets: records 2 and 9 become top - 2 and top - 9. Sorting
  // hands ShrinkRegion ascending offsets whatever order the caller used.
  for (int32_t r : records) bytes.push_back(limits.RecordLockTop - r);
  std::sort(bytes.begin(), bytes.end());
  return dataFile.ShrinkRegion(limits.RecordLockBase, limits.RecordLockSize, bytes);
}

bool LockSemaphoreByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t semaphore) {
  // Semaphores lie below the record area and count from 1; semaphore 0 would fall on the first
  // byte of that area.
  return dataFile.LockRegion(true, limits.RecordLockBase - semaphore, 1);
}

bool UnlockSemaphoreByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t semaphore) {
  return dataFile.LockRegion(false, limits.RecordLockBase - semaphore, 1);
}

}  // namespace brdb
