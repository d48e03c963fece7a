// TTableLocks: the locks a shared table object holds for its session --
// records, the whole table and numbered semaphores on the data file, and
// the table's read and write locks of the lock file with change detection.
//
// The table object (TDataTable) derives from it and supplies the data
// file, the header refresh and its transaction state; the cursor calls
// these operations around its reads and changes.
//
// Rules: a record is either locked or its unlock is deferred, never both;
// a deferred record still holds its byte in the data file until the
// transaction ends. While the table is locked (or its unlock is deferred)
// record locks are neither taken nor released one by one. A failed lock
// leaves the bitmaps and flags unchanged.
//
// A transaction that has taken many record bytes of one table takes all
// of the table's record bytes at once instead (kEscalateAfter; only when no
// one else holds one): the system's lock list of the data file, which each
// further lock walks, would otherwise grow with every row the transaction
// changes. The bitmaps go on as before; the bytes are released together
// when the transaction ends, except those of records still locked then,
// which stay held without a moment free (the range is cut down around
// them).
//
// Errors BRDB_RECLOCKFAILED, BRDB_LOCKED and BRDB_UNLOCKFAILED carry the database name and the table's
// message name. Retries use the session's LockRetryCount (C retries = at
// most C + 1 attempts) and LockWaitTime, and sleep the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/records_bitmap.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/lock_file.h"

namespace brdb {

class TDataSession;

class TTableLocks {
 public:
  static constexpr int32_t kInitialRecordBits = 8192;
  // Record bytes a transaction takes one by one before it takes them all.
  static constexpr int64_t kEscalateAfter = 256;

  explicit TTableLocks(TDataSession& session);
  TTableLocks(const TTableLocks&) = delete;
  TTableLocks& operator=(const TTableLocks&) = delete;
  virtual ~TTableLocks() = default;

  // --- Lock-file locks with change detection -------------------------------
  // With a lock entry and not table-locked: takes the table read lock; when
  // it was newly taken, refreshes the headers and answers whether they
  // changed. False otherwise.
  bool LockRead();
  void UnlockRead();
  // With a lock entry and not table-locked: takes the table write lock,
  // with the transaction byte unless the table is in a transaction; when
  // the transaction byte was newly taken, refreshes the headers and
  // answers whether they changed. Table-locked: only the write area (no
  // refresh), so that every change reaches the files under it.
  bool LockWrite();
  void UnlockWrite();

  // --- Records (1-based numbers) -------------------------------------------
  // Answers whether the headers changed. BRDB_RECLOCKFAILED for record 0, a record
  // already locked through this object, or after the retries. Unless the
  // session's StrictChangeDetection is on, the table read lock taken here
  // is still held on return: the caller releases it with UnlockRead once
  // it has re-read the record.
  bool LockRecord(int32_t recordNumber);
  // In a transaction the unlock is deferred (the byte stays locked until
  // the transaction ends). BRDB_UNLOCKFAILED for a record that is not locked.
  void UnlockRecord(int32_t recordNumber);
  bool IsRecordLocked(int32_t recordNumber) const { return recordLocks_.GetBit(recordNumber); }
  bool IsRecordUnlockDeferred(int32_t recordNumber) const {
    return deferredUnlocks_.GetBit(recordNumber);
  }
  // Releases, in ascending order, every locked record (deferredOnly
  // false) or every deferred one (true), then the table lock when it is
  // held (or, with deferredOnly, deferred).
  void UnlockAllRecords(bool deferredOnly);

  // --- Whole table -------------------------------------------------------------
  // Answers whether the headers changed. BRDB_LOCKED when already locked, when
  // any record is locked or deferred, or after the retries.
  bool LockTable();
  // One attempt at the table lock, without waiting, for a statement that
  // changes many rows: false, with nothing changed, while this object holds
  // a record (locked or deferred) or the table lock, or another user holds
  // any record byte (a live editor). Otherwise as LockTable; changed tells
  // whether the headers changed.
  bool TryLockTable(bool& changed);
  // Deferred in a transaction. BRDB_UNLOCKFAILED when the table is not locked.
  void UnlockTable();
  bool TableLocked() const { return tableLocked_; }
  bool TableUnlockDeferred() const { return tableUnlockDeferred_; }
  // True while a transaction holds all of the table's record bytes.
  bool RecordsEscalated() const { return recordsEscalated_; }

  // --- Semaphores 1..SemaphoreCount --------------------------------------------
  // False for numbers out of range or when every attempt failed.
  bool LockSemaphore(int32_t number);
  // False for numbers out of range or a failed release.
  bool UnlockSemaphore(int32_t number);
  void UnlockAllSemaphores();
  bool IsSemaphoreLocked(int32_t number) const { return semaphores_.GetBit(number); }

  TDataTableLocks* LockEntry() const { return lockEntry_; }
  TDataSession& Session() const { return session_; }

 protected:
  // --- Supplied by the table -------------------------------------------------
  // The data file whose bytes carry record, table and semaphore locks.
  virtual TEngineFile& LockDataFile() = 0;
  // Re-reads the data header and drops stale caches; true when another
  // writer changed the table.
  virtual bool RefreshHeaders() = 0;
  virtual bool TableInTransaction() const = 0;
  // Names for errors.
  virtual std::string LockTableName() const = 0;
  virtual std::string LockDatabaseName() const = 0;

  [[noreturn]] void RaiseLockError(uint16_t code) const;
  // After the table lock is taken: re-reads the headers unless a lock this
  // object already held kept other writers out; true when they changed.
  bool RefreshUnlessLockHeld();
  // Clears every lock record without touching the file (the file was
  // closed); used when the table closes after releasing what it could.
  void ResetLockState();

  TDataSession& session_;
  TDataTableLocks* lockEntry_ = nullptr;
  TRecordsBitmap recordLocks_;
  TRecordsBitmap deferredUnlocks_;
  TRecordsBitmap semaphores_;
  bool tableLocked_ = false;
  bool tableUnlockDeferred_ = false;
  bool recordsEscalated_ = false;
  // Record bytes held one by one in the data file, and the count at which
  // the next attempt to take them all is made.
  int64_t heldRecordBytes_ = 0;
  int64_t nextEscalation_ = kEscalateAfter;

 private:
  const TEngineLimits& Limits() const;
  void SleepWait();
  bool IsRemote() const;
  void TryEscalate();
  // Gives back every record byte and takes again those of records still
  // locked.
  void EndEscalation();
};

}  // namespace brdb
