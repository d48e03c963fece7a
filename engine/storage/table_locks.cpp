#include "engine/storage/table_locks.h"

#include <algorithm>

#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_session.h"

namespace brdb {

namespace {
constexpr int32_t kDefaultSemaphoreCount = 1024;
}

TTableLocks::TTableLocks(TDataSession& session) : session_(session) {
  recordLocks_.SetSize(kInitialRecordBits);
  deferredUnlocks_.SetSize(kInitialRecordBits);
  semaphores_.SetSize(kDefaultSemaphoreCount);
}

const TEngineLimits& TTableLocks::Limits() const { return session_.Engine().Limits(); }

bool TTableLocks::IsRemote() const { return session_.IsRemote(); }

void TTableLocks::SleepWait() {
  if (session_.LockWaitTime() > 0)
    session_.Engine().Files().GetEnv()->SleepMilliseconds(session_.LockWaitTime());
}

void TTableLocks::RaiseLockError(uint16_t code) const {
  TErrorContext context;
  context.Code = code;
  context.Database = LockDatabaseName();
  context.Table = LockTableName();
  session_.Engine().RaiseError(context);
}

void TTableLocks::ResetLockState() {
  recordLocks_.ClearAll();
  deferredUnlocks_.ClearAll();
  semaphores_.ClearAll();
  tableLocked_ = false;
  tableUnlockDeferred_ = false;
  recordsEscalated_ = false;
  heldRecordBytes_ = 0;
  nextEscalation_ = kEscalateAfter;
}

// --- Lock-file locks ----------------------------------------------------------------

bool TTableLocks::LockRead() {
  if (lockEntry_ == nullptr || tableLocked_) return false;
  if (!lockEntry_->LockRead()) return false;
  return RefreshHeaders();
}

void TTableLocks::UnlockRead() {
  if (lockEntry_ == nullptr || tableLocked_) return;
  lockEntry_->UnlockRead();
}

bool TTableLocks::LockWrite() {
  if (lockEntry_ == nullptr) return false;
  // Holding every record, the table needs no refresh (nothing changed
  // since it locked them) and no transaction byte; the write area still
  // keeps readers out while its changes reach the files, so that a
  // change in progress is always one whose writer holds the write lock.
  if (tableLocked_) {
    lockEntry_->LockWrite(false);
    return false;
  }
  if (!lockEntry_->LockWrite(!TableInTransaction())) return false;
  return RefreshHeaders();
}

void TTableLocks::UnlockWrite() {
  if (lockEntry_ == nullptr) return;
  lockEntry_->UnlockWrite(!TableInTransaction());
}

// --- Records ---------------------------------------------------------------------------

bool TTableLocks::LockRecord(int32_t recordNumber) {
  if (tableLocked_ || tableUnlockDeferred_) return false;
  if (recordNumber <= 0 || recordLocks_.GetBit(recordNumber)) RaiseLockError(BRDB_RECLOCKFAILED);
  bool changed = false;
  if (!deferredUnlocks_.GetBit(recordNumber) && !IsRemote()) {
    const bool strict = session_.StrictChangeDetection();
    if (!strict) changed = LockRead();
    int32_t failures = 0;
    while (!recordsEscalated_ && !LockRecordByte(LockDataFile(), Limits(), recordNumber)) {
      // Give the holder room to finish its change before trying again.
      if (!strict) UnlockRead();
      ++failures;
      if (failures > session_.LockRetryCount()) RaiseLockError(BRDB_RECLOCKFAILED);
      SleepWait();
      if (!strict && LockRead()) changed = true;
    }
    if (!recordsEscalated_) ++heldRecordBytes_;
  }
  if (recordNumber > recordLocks_.Size()) {
    int32_t size = std::max(recordNumber, recordLocks_.Size());
    recordLocks_.SetSize(size);
    deferredUnlocks_.SetSize(std::max(size, deferredUnlocks_.Size()));
  }
  recordLocks_.SetBit(recordNumber);
  deferredUnlocks_.ClearBit(recordNumber);
  if (!recordsEscalated_ && heldRecordBytes_ >= nextEscalation_ && TableInTransaction() && !IsRemote())
    TryEscalate();
  return changed;
}

void TTableLocks::TryEscalate() {
  if (AbsorbAllRecords(LockDataFile(), Limits(), heldRecordBytes_)) {
    recordsEscalated_ = true;
    heldRecordBytes_ = 0;
    nextEscalation_ = kEscalateAfter;
  } else {
    // Someone else holds a record of the table: go on one by one and try
    // again later.
    nextEscalation_ = heldRecordBytes_ + kEscalateAfter;
  }
}

void TTableLocks::EndEscalation() {
  // Records still locked (an edit open across the transaction's end) keep
  // their bytes without a moment free: the range is cut down around them
  // rather than let go and taken again, which would give another process
  // the chance to lock one of them in between.
  std::vector<int32_t> still;
  int32_t r = 0;
  while (recordLocks_.FindNext(r)) still.push_back(r);
  if (!brdb::ShrinkAllRecords(LockDataFile(), Limits(), still)) RaiseLockError(BRDB_UNLOCKFAILED);
  recordsEscalated_ = false;
  heldRecordBytes_ = static_cast<int64_t>(still.size());
  nextEscalation_ = std::max<int64_t>(kEscalateAfter, heldRecordBytes_ + kEscalateAfter);
  deferredUnlocks_.ClearAll();
}

void TTableLocks::UnlockRecord(int32_t recordNumber) {
  if (tableLocked_ || tableUnlockDeferred_) return;
  if (recordNumber > 0 &&
      (recordLocks_.GetBit(recordNumber) || deferredUnlocks_.GetBit(recordNumber))) {
    if (TableInTransaction()) {
      if (recordNumber > deferredUnlocks_.Size()) deferredUnlocks_.SetSize(recordNumber);
      recordLocks_.ClearBit(recordNumber);
      deferredUnlocks_.SetBit(recordNumber);
      return;
    }
    if (!IsRemote() && !recordsEscalated_) {
      if (!UnlockRecordByte(LockDataFile(), Limits(), recordNumber)) RaiseLockError(BRDB_UNLOCKFAILED);
      --heldRecordBytes_;
    }
    recordLocks_.ClearBit(recordNumber);
    deferredUnlocks_.ClearBit(recordNumber);
    return;
  }
  RaiseLockError(BRDB_UNLOCKFAILED);
}

void TTableLocks::UnlockAllRecords(bool deferredOnly) {
  if (recordsEscalated_ && !TableInTransaction()) EndEscalation();
  TRecordsBitmap& bitmap = deferredOnly ? deferredUnlocks_ : recordLocks_;
  int32_t r = 0;
  while (bitmap.FindNext(r)) UnlockRecord(r);
  // At the end of a transaction only a deferred table unlock is carried
  // out: a table lock the session still holds stays.
  if (deferredOnly ? tableUnlockDeferred_ : (tableLocked_ || tableUnlockDeferred_)) UnlockTable();
}

// --- Whole table ------------------------------------------------------------------------

bool TTableLocks::RefreshUnlessLockHeld() {
  // A read, write or transaction lock already held kept other writers out,
  // so the headers read then are still the file's.
  if (lockEntry_ == nullptr ||
      lockEntry_->Holds(TDataTableLocks::kReadLock | TDataTableLocks::kWriteLock | TDataTableLocks::kTransactionLock))
    return false;
  return RefreshHeaders();
}

bool TTableLocks::LockTable() {
  if (tableLocked_ || recordLocks_.CountSet() > 0 || deferredUnlocks_.CountSet() > 0)
    RaiseLockError(BRDB_LOCKED);
  bool changed = false;
  if (!tableUnlockDeferred_ && !IsRemote()) {
    int32_t failures = 0;
    while (!brdb::LockAllRecords(LockDataFile(), Limits())) {
      ++failures;
      if (failures > session_.LockRetryCount()) RaiseLockError(BRDB_LOCKED);
      SleepWait();
    }
    changed = RefreshUnlessLockHeld();
  }
  tableLocked_ = true;
  tableUnlockDeferred_ = false;
  return changed;
}

bool TTableLocks::TryLockTable(bool& changed) {
  changed = false;
  if (tableLocked_ || recordsEscalated_ || recordLocks_.CountSet() > 0 || deferredUnlocks_.CountSet() > 0)
    return false;
  if (!tableUnlockDeferred_ && !IsRemote()) {
    if (!brdb::LockAllRecords(LockDataFile(), Limits())) return false;
    changed = RefreshUnlessLockHeld();
  }
  tableLocked_ = true;
  tableUnlockDeferred_ = false;
  return true;
}

void TTableLocks::UnlockTable() {
  if (!tableLocked_ && !tableUnlockDeferred_) RaiseLockError(BRDB_UNLOCKFAILED);
  if (TableInTransaction()) {
    tableUnlockDeferred_ = true;
    tableLocked_ = false;
    return;
  }
  if (!IsRemote() && !brdb::UnlockAllRecords(LockDataFile(), Limits())) RaiseLockError(BRDB_UNLOCKFAILED);
  tableLocked_ = false;
  tableUnlockDeferred_ = false;
}

// --- Semaphores ------------------------------------------------------------------------------

bool TTableLocks::LockSemaphore(int32_t number) {
  if (number < 1 || number > semaphores_.Size()) return false;
  // The byte is ours already: another attempt could only fail.
  if (semaphores_.GetBit(number)) return false;
  if (!IsRemote()) {
    int32_t failures = 0;
    while (!LockSemaphoreByte(LockDataFile(), Limits(), number)) {
      ++failures;
      if (failures > session_.LockRetryCount()) return false;
      SleepWait();
    }
  }
  semaphores_.SetBit(number);
  return true;
}

bool TTableLocks::UnlockSemaphore(int32_t number) {
  if (number < 1 || number > semaphores_.Size()) return false;
  if (!semaphores_.GetBit(number)) return false;
  if (!IsRemote() && !UnlockSemaphoreByte(LockDataFile(), Limits(), number)) return false;
  semaphores_.ClearBit(number);
  return true;
}

void TTableLocks::UnlockAllSemaphores() {
  int32_t k = 0;
  while (semaphores_.FindNext(k)) UnlockSemaphore(k);
}

}  // namespace brdb
