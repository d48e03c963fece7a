// The lock file of a database directory and the byte-range locks placed on
// it, and the lock bytes of a table's data file.
//
// Processes and sessions that share a database directory coordinate only
// through byte-range locks of the file layer; no lock byte is ever read or
// written. Every lock lies in a region reserved at the top of the offset
// space (T = TEngineLimits::LockTop):
//
//   lock file, A = T - 65535, R = A - 4096, N the table's lock number,
//   s a random byte 1..65534:
//     directory read       A + s - 1                 1
//     directory write      A                         65535
//     table transaction    A - N                     1
//     database transaction A - 4096                  4096
//     table read           R - 65535 * N + s - 1     1
//     table write          R - 65535 * N             65535
//     all-tables write     R - 65535 * 4096          65535 * 4096
//   data file, M = the maximum record count, r a record, k a semaphore:
//     record r             T - r                     1
//     whole table          T - M                     M
//     semaphore k          T - M - k                 1
//
// The lock file ("brdb.lck" by default) also lists the table names; the
// n-th name has lock number n. Layout (little-endian): change counter u32,
// L u32 (= 4 + sum of (1 + name length)), then the names, each a length
// byte and its bytes. Names are only appended, at most 4096 of them.
//
// Every lock is retried: a retry count C gives at most C + 1 attempts with
// the wait slept between two attempts. A lock that exhausts its attempts
// raises its engine error; a failed unlock raises its unlock error.
//
// When the lock file cannot be created, cannot be opened after 11 attempts
// or only opens read-only, locking is disabled: every lock and unlock
// succeeds at once, the file is never read or written again, and the
// database is read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_engine.h"
#include "engine/storage/engine_file.h"

namespace brdb {

class TDataDirectoryLocks;

// Lock state of one table name inside the lock file. The held flags only
// reflect this process's locks.
class TDataTableLocks {
 public:
  static constexpr uint8_t kReadLock = 1;
  static constexpr uint8_t kWriteLock = 2;
  static constexpr uint8_t kTransactionLock = 4;

  TDataTableLocks(TDataDirectoryLocks& owner, int32_t lockNumber, std::string tableName)
      : owner_(owner), lockNumber_(lockNumber), tableName_(std::move(tableName)) {}
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // False, doing nothing, when the read, write or transaction lock is
  // already held; otherwise takes one random byte of the table's read area
  // (the engine's read retries) and answers true. BRDB_READLOCK on failure.
  bool LockRead();
  // Releases the read lock when held (BRDB_READUNLOCK on failure).
  void UnlockRead();
  // False when the write lock is held. With withTransactionByte the
  // table's transaction byte is taken first unless already held; then the
  // write area. True exactly when this call took the transaction byte.
  // On failure a transaction byte taken by this call is released again
  // and BRDB_WRITELOCK is raised.
  bool LockWrite(bool withTransactionByte);
  // Releases the write area when held and, with withTransactionByte, the
  // transaction byte when this entry holds it (BRDB_WRITEUNLOCK on failure).
  void UnlockWrite(bool withTransactionByte);
  // False when the transaction lock is held; otherwise takes the
  // transaction byte (BRDB_TRANSLOCK) and answers true.
  bool LockTransaction();
  // Releases the transaction byte when held (BRDB_TRANSUNLOCK).
  void UnlockTransaction();
  // Marks the table as covered by the database-wide transaction lock
  // (which holds its transaction byte) or no longer covered.
  void SetCoveredByTransaction(bool on) {
    if (on) held_ |= kTransactionLock;
    else if (!ownTransactionByte_) held_ &= ~kTransactionLock;
  }

  int32_t LockNumber() const { return lockNumber_; }
  const std::string& TableName() const { return tableName_; }
  uint8_t HeldLocks() const { return held_; }
  bool Holds(uint8_t flags) const { return (held_ & flags) != 0; }
  uint16_t ReadLockByte() const { return readByte_; }

  // Byte positions in the lock file.
  int64_t ReadAreaStart() const;
  int64_t WriteAreaStart() const { return ReadAreaStart(); }
  int64_t TransactionByte() const;

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(uint16_t code) const;

  TDataDirectoryLocks& owner_;
  int32_t lockNumber_;
  std::string tableName_;
  uint8_t held_ = 0;
  // The transaction flag may come from the database-wide transaction
  // area; this one says the entry locked its own transaction byte.
  bool ownTransactionByte_ = false;
  uint16_t readByte_ = 0;
};

// The lock file of one local database.
class TDataDirectoryLocks {
 public:
  static constexpr int32_t kMaxTables = 4096;
  static constexpr uint16_t kDirectoryRetryCount = 32768;
  static constexpr uint16_t kDirectoryWaitTime = 3;

  // path: the database directory with its trailing delimiter (empty for
  // the in-memory database without a directory); databaseName: the name
  // errors give for the database.
  TDataDirectoryLocks(TDataEngine& engine, std::string path, bool inMemory,
                      std::string databaseName);
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;
  // Closes the lock file; never throws.
  ~TDataDirectoryLocks();

  // Creates the lock file when it does not exist (listing the tables of
  // the directory), then opens it shared with at most 11 attempts 100 ms
  // apart. Never raises: any failure disables locking.
  void Open();
  bool LockingDisabled() const { return disabled_; }

  // --- Primitives (true at once when locking is disabled) -------------------
  // Draws s, locks areaStart + s - 1; on failure draws again, sleeps wait
  // and retries, up to retryCount retries. byte is the s drawn last.
  bool LockRandomByte(uint16_t& byte, uint16_t retryCount, uint16_t wait, int64_t areaStart);
  bool UnlockByte(uint16_t byte, int64_t areaStart);
  bool LockRange(uint16_t retryCount, uint16_t wait, int64_t length, int64_t start);
  bool UnlockRange(int64_t length, int64_t start);

  // --- Directory locks (BRDB_LOCKREADLOCK to BRDB_LOCKWRITEUNLOCK) -------------------------
  void LockDirectoryRead();
  void UnlockDirectoryRead();
  void LockDirectoryWrite();
  void UnlockDirectoryWrite();

  // --- Contents ------------------------------------------------------------------
  // Re-reads the name list when the change counter moved; new names become
  // new entries, existing entries stay.
  void ReadLockFile();
  // Raises the change counter and writes the counter, L and all names,
  // then flushes the file.
  void WriteLockFile();
  // The entry of a table, appending the name (as the next lock number)
  // when the lock file does not list it yet. BRDB_DATABASEFULL when 4096 names are
  // listed already. Runs under the directory write lock.
  TDataTableLocks* GetTableLocks(const std::string& name);
  // The entry of a name already read (case-insensitive); nullptr when none.
  TDataTableLocks* FindTable(const std::string& name) const;
  // BRDB_DATABASEFULL when the list is full.
  void CheckTableCount() const;
  // Lists the data files of the directory as lock numbers 1, 2, ...
  void BuildFromDirectory();

  // --- Database-wide locks ---------------------------------------------------------
  // The whole transaction area (trans settings, BRDB_TRANSLOCK/BRDB_TRANSUNLOCK); sets or
  // clears the transaction flag of every entry.
  void LockTransaction();
  void UnlockTransaction();
  // The write areas of all 4096 possible tables in one range (write
  // settings, BRDB_TRANSLOCK/BRDB_TRANSUNLOCK); sets or clears the write flag of every entry.
  void LockAllTablesWrite();
  void UnlockAllTablesWrite();

  size_t TableCount() const { return tables_.size(); }
  TDataTableLocks* TableAt(size_t index) const { return tables_[index].get(); }
  uint32_t LastChangeCount() const { return lastChangeCount_; }
  uint16_t DirectoryReadByte() const { return directoryReadByte_; }
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string name) { databaseName_ = std::move(name); }
  TDataEngine& Engine() const { return engine_; }
  TEngineFile& File() { return file_; }
  const TEngineLimits& Limits() const { return engine_.Limits(); }

  // Lock-file positions.
  int64_t DirectoryAreaStart() const { return Limits().DirectoryLockBase; }
  int64_t TransactionAreaStart() const { return Limits().DirectoryLockBase - 4096; }
  int64_t TableAreaBase() const { return Limits().TableReadLockBase; }
  int64_t AllTablesWriteStart() const { return TableAreaBase() - 65535LL * kMaxTables; }

  void Sleep(uint16_t ms);
  [[noreturn]] void Raise(uint16_t code, const std::string& tableName = {}) const;

 private:
  TDataTableLocks* AppendEntry(const std::string& name);

  TDataEngine& engine_;
  std::string path_;
  bool inMemory_;
  std::string databaseName_;
  TEngineFile file_;
  uint32_t lastChangeCount_ = 0;
  uint16_t directoryReadByte_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> tables_;
  bool disabled_ = false;
};

// Lock bytes of a table's data file. Each answers the file layer's result
// and raises nothing; retries and errors belong to the caller.
bool LockRecordByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t record);
bool UnlockRecordByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t record);
bool LockAllRecords(TEngineFile& dataFile, const TEngineLimits& limits);
bool UnlockAllRecords(TEngineFile& dataFile, const TEngineLimits& limits);
// Takes every record byte at once, taking in the heldRecords record bytes
// the caller holds; fails when anyone else holds one.
bool AbsorbAllRecords(TEngineFile& dataFile, const TEngineLimits& limits, int64_t heldRecords);
// Lets go of all record bytes taken by AbsorbAllRecords except those of
// records (any order), which stay locked without a moment free.
bool ShrinkAllRecords(TEngineFile& dataFile, const TEngineLimits& limits, const std::vector<int32_t>& records);
bool LockSemaphoreByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t semaphore);
bool UnlockSemaphoreByte(TEngineFile& dataFile, const TEngineLimits& limits, int64_t semaphore);

}  // namespace brdb
