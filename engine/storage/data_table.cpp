/*
 * Runs the life of one table: opening and closing its files, refreshing its headers, transactions
 * and encryption. The work on the files is passed to files_, created on first need, while this
 * code decides when it may happen and under which locks. The open count, open_, inTransaction_ and
 * lockEntry_ steer nearly every path; a null lockEntry_ means that the steps on the database lock
 * file are skipped. Headers are read or refreshed after a lock is taken, and an unfinished change
 * is put back before that. Remote tables keep the counts and flags but leave files and table locks
 * alone.
 */
#include "engine/storage/data_table.h"

#include <exception>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {
// A function-local static is built on first use, so a factory can be set even during static
// initialisation of another source file.
TTableFilesFactory& FactorySlot() {
  static TTableFilesFactory factory;
  return factory;
}
}  // namespace

// A new factory reaches only tables that have no file set yet, because EnsureFiles keeps an
// existing one.
void SetTableFilesFactory(TTableFilesFactory factory) { FactorySlot() = std::move(factory); }
const TTableFilesFactory& GetTableFilesFactory() { return FactorySlot(); }

TDataTable::TDataTable(TDataDirectory& database, std::string name, std::string fileName)
    : TTableLocks(database.Session()),
      database_(database),
      password_(&database.Session()),
      tableName_(std::move(name)),
      fileName_(std::move(fileName)),
      readOnly_(database.ReadOnly()) {}

// Clearing the count and the transaction flag gets Close past its early returns, and internal
// skips the keep-open test. CloseFilesQuietly then finishes the job if Close threw before it
// reached the files. No exception may leave a destructor, hence the empty handler.
TDataTable::~TDataTable() {
  if (open_) {
    openCount_ = 0;
    inTransaction_ = false;
    try {
      Close(true, true);
    } catch (...) {
    }
    CloseFilesQuietly();
  }
  files_.reset();
  password_.Clear();
}

std::string TDataTable::LockDatabaseName() const { return database_.GetDatabaseName(); }

void TDataTable::EnsureFiles() {
  if (files_) return;
  const TTableFilesFactory& factory = GetTableFilesFactory();
  files_ = factory ? factory(*this) : std::make_unique<TLocalTableFiles>(*this);
  if (!files_) RaiseLockError(BRDB_OSUNKNOWN);
}

// The Temporary flag is passed on only for opening, but the temporary extensions apply to every
// use, so delete and rename find the same files that open uses.
TTableFileNames TDataTable::FileNames(bool forOpen) const {
  const TEngineSettings& s = Session().Engine().Settings;
  TTableFileNames names;
  std::string base = database_.Path() + std::string(TrimBlanks(tableName_));
  const std::string& known = s.TableDataExtension;
  names.Data = ChangeTableFileExt(base, known, Temporary ? s.TableDataTempExtension : s.TableDataExtension);
  names.Index = ChangeTableFileExt(base, known, Temporary ? s.TableIndexTempExtension : s.TableIndexExtension);
  names.Blob = ChangeTableFileExt(base, known, Temporary ? s.TableBlobTempExtension : s.TableBlobExtension);
  names.Exclusive = Exclusive;
  names.Repairing = Repairing;
  names.ReadOnly = readOnly_;
  names.InMemory = database_.IsInMemory();
  names.Temporary = forOpen && Temporary;
  return names;
}

// These are target names: they take the permanent or backup extensions even when this table is
// temporary, and the flags not set here keep their defaults.
TTableFileNames TDataTable::FileNamesIn(const TDataDirectory& database, const std::string& name,
                                        bool toBackup) const {
  const TEngineSettings& s = Session().Engine().Settings;
  TTableFileNames names;
  std::string base = database.Path() + ExtractBareFileName(TrimBlanks(name), s.TableDataExtension);
  names.Data = base + (toBackup ? s.TableDataBackupExtension : s.TableDataExtension);
  names.Index = base + (toBackup ? s.TableIndexBackupExtension : s.TableIndexExtension);
  names.Blob = base + (toBackup ? s.TableBlobBackupExtension : s.TableBlobExtension);
  names.InMemory = database.IsInMemory();
  return names;
}

// --- Life cycle ----------------------------------------------------------------------------

void TDataTable::Open(bool internal, bool validateHeaders) {
  // Counting comes before the test, so opening a table that is already open only adds a user; each
  // such call needs its own Close.
  if (!internal) IncOpenCount();
  if (open_) return;
  // Set before the work is done because RecoverPendingChange does nothing on a table that is not
  // open. The outer handler resets it through CloseFilesQuietly.
  open_ = true;
  if (Session().IsRemote()) return;  // definitions come from the server
  try {
    EnsureFiles();
    readOnly_ = database_.ReadOnly();
    files_->OpenFiles(FileNames(true));
    readOnlyMedia_ = files_->AnyForcedReadOnly();
    // Read-only adds up from three sources: the database, any single file, or media that forced
    // it. One is enough to block writes for the whole table.
    readOnly_ = readOnly_ || files_->AnyReadOnly() || readOnlyMedia_;
    lockEntry_ = nullptr;
    // Exclusive tables and tables on read-only media work without an entry, so the read lock below
    // is skipped for them.
    if (!Exclusive && !readOnlyMedia_ && database_.Locks() != nullptr)
      lockEntry_ = database_.Locks()->GetTableLocks(tableName_);
    bool tookRead = lockEntry_ != nullptr && lockEntry_->LockRead();
    try {
      // Must precede ReadHeaders; otherwise the headers could come from a change that was only
      // half written.
      RecoverPendingChange();
      files_->ReadHeaders();
      if (validateHeaders) files_->ValidateHeaders();
    } catch (...) {
      if (tookRead) {
        // A failing unlock is swallowed so that the caller sees the original error.
        try {
          lockEntry_->UnlockRead();
        } catch (...) {
        }
      }
      throw;
    }
    if (tookRead) lockEntry_->UnlockRead();
  } catch (...) {
    // Takes back the count raised at the top, so a failed open leaves no user behind.
    if (!internal) DecOpenCount();
    CloseFilesQuietly();
    throw;
  }
}

void TDataTable::ReleaseAllLocks() {
  UnlockAllRecords(false);
  UnlockAllSemaphores();
  if (lockEntry_ != nullptr) {
    lockEntry_->UnlockRead();
    lockEntry_->UnlockWrite(true);
  }
}

void TDataTable::CloseFilesQuietly() {
  if (files_ && !Session().IsRemote()) {
    try {
      // Locks go before the files close, since the lock base class reaches the data file through
      // LockDataFile.
      ReleaseAllLocks();
    } catch (...) {
    }
    files_->CloseFiles();
  }
  ResetLockState();
  lockEntry_ = nullptr;
  changed_ = false;
  open_ = false;
}

void TDataTable::Close(bool discard, bool internal) {
  if (!open_) return;
  // With two users the count goes from 2 to 1 and the next test returns; the second Close brings
  // it to 0 and goes on. An internal close leaves the count alone but still stops while it is
  // above 0.
  if (!internal) DecOpenCount();
  if (inTransaction_ || openCount_ > 0) return;
  // Only a counted close of a shared table honours the keep-open settings; an internal close
  // really closes a kept table.
  if (!internal && !Exclusive && (database_.KeepTablesOpen || KeptForStatements)) return;
  if (Session().IsRemote()) {
    ResetLockState();
    open_ = false;
    return;
  }
  // Discard drops changes only for a temporary table; a permanent exclusive table is still written
  // out. No transaction is active here, so FlushBuffers writes instead of just flagging headers.
  if (files_ && Exclusive && !readOnly_) {
    if (discard && Temporary)
      files_->DiscardBuffers(true, false, false);
    else
      FlushBuffers(true, false, false, false, false);
  }
  // An unlock failure is held back until the files are closed and the state is reset, then thrown,
  // so an error never leaves the table half open.
  std::exception_ptr failure;
  if (files_) {
    try {
      ReleaseAllLocks();
    } catch (...) {
      failure = std::current_exception();
    }
    files_->CloseFiles();
  }
  ResetLockState();
  lockEntry_ = nullptr;
  changed_ = false;
  open_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CreateFiles(const TTableDefinition& definition) {
  IncOpenCount();
  open_ = true;
  if (Session().IsRemote()) return;
  try {
    EnsureFiles();
    TMD5Digest check{};
    if (definition.Encrypted) {
      Session().AddPassword(definition.Password);
      TDataPassword* p = Session().RequirePassword(definition.Password, GetMessageName(),
                                                   LockDatabaseName());
      // The password must be in place before the files are created, because EncryptBuffer refuses
      // to work without its cipher context.
      password_.Assign(*p);
      check = MakePasswordCheckValue(p->Text());
    } else {
      password_.Clear();
    }
    readOnly_ = false;
    readOnlyMedia_ = false;
    lockEntry_ = nullptr;
    files_->CreateFiles(FileNames(false), definition, check);
    changed_ = true;
  } catch (...) {
    DecOpenCount();
    open_ = false;
    password_.Clear();
    throw;
  }
}

void TDataTable::DeleteFiles() {
  if (Session().IsRemote()) return;
  EnsureFiles();
  files_->DeleteFiles(FileNames(false));
}

void TDataTable::RenameFiles(TDataDirectory& target, const std::string& newName, bool toBackup) {
  if (Session().IsRemote()) return;
  EnsureFiles();
  // The old names follow the table's current flags, the new ones come from the target directory.
  files_->RenameFiles(FileNames(false), FileNamesIn(target, newName, toBackup), toBackup);
}

// --- Headers and buffers -------------------------------------------------------------------

void TDataTable::ReadHeaders() {
  if (files_) files_->ReadHeaders();
}

void TDataTable::ValidateHeaders() {
  if (files_) files_->ValidateHeaders();
}

bool TDataTable::RefreshHeaders() {
  if (!files_ || !open_ || Session().IsRemote()) return false;
  // In a transaction the table holds its transaction lock (or the
  // database's), which every other writer needs, so its files cannot move
  // until the transaction ends; the headers and caches hold the
  // transaction's changes, and re-reading them would throw those away.
  if (inTransaction_) return false;
  // Comes first so that the comparison of headers sees the files after the old bytes are back.
  RecoverPendingChange();
  return files_->RefreshHeaders();
}

void TDataTable::RecoverPendingChange() {
  if (!files_ || !open_ || readOnly_ || Session().IsRemote() || !files_->JournalPending()) return;
  TDataTableLocks* entry = lockEntry_;
  if (entry == nullptr) {
    // Without an entry there is no write lock to take, so only an exclusive table, which shares
    // its files with nobody, may put the change back.
    if (Exclusive) files_->RecoverJournal();
    return;
  }
  if (entry->Holds(TDataTableLocks::kWriteLock)) {
    files_->RecoverJournal();
    return;
  }
  // The write area keeps every reader and writer out while the old bytes
  // go back; a read lock held here is given up for it and taken again.
  const bool reading = entry->Holds(TDataTableLocks::kReadLock);
  if (reading) entry->UnlockRead();
  try {
    entry->LockWrite(false);
    try {
      files_->RecoverJournal();
    } catch (...) {
      entry->UnlockWrite(false);
      throw;
    }
    entry->UnlockWrite(false);
  } catch (...) {
    // Callers such as Open release their read lock when this throws, so it is taken again before
    // the error goes on. Failing to get it back does not hide the first error.
    if (reading) {
      try {
        entry->LockRead();
      } catch (...) {
      }
    }
    throw;
  }
  if (reading) entry->LockRead();
}

bool TDataTable::RefreshHeadersBetweenSteps() {
  if (!files_ || !open_ || Session().IsRemote()) return false;
  TDataTableLocks* entry = LockEntry();
  // Holding any lock of the table (or all its records) keeps writers out.
  if (entry == nullptr || TableLocked() || TableUnlockDeferred() || entry->HeldLocks() != 0)
    return RefreshHeaders();
  // Unchanged, and no change begun that did not end (a writer killed in
  // the middle of one is put back under the lock).
  if (files_->HeadersSeenUnchanged() && !files_->JournalPending()) return false;
  // When no read lock was taken here, there is none to release, so the refresh runs without the
  // unlock below.
  if (!entry->LockRead()) return RefreshHeaders();
  bool changed = false;
  try {
    changed = RefreshHeaders();
  } catch (...) {
    try {
      entry->UnlockRead();
    } catch (...) {
    }
    throw;
  }
  entry->UnlockRead();
  return changed;
}

bool TDataTable::LockReadIfNoneHeld() {
  if (!files_ || !open_ || Session().IsRemote()) return false;
  TDataTableLocks* entry = LockEntry();
  if (entry == nullptr || TableLocked() || TableUnlockDeferred() || entry->HeldLocks() != 0) return false;
  if (!entry->LockRead()) return false;
  try {
    RefreshHeaders();
  } catch (...) {
    // The caller releases the lock only after a true result, so on failure it has to be released
    // here.
    try {
      entry->UnlockRead();
    } catch (...) {
    }
    throw;
  }
  return true;
}

void TDataTable::SetHeadersModified(bool data, bool index, bool blob) {
  if (!files_) return;
  files_->SetHeadersModified(data, index, blob);
  // Flagging nothing leaves changed_ as it was; this call never clears it.
  if (data || index || blob) changed_ = true;
}

void TDataTable::FlushBuffers(bool trimCaches, bool dataHeaderModified, bool indexHeaderModified,
                              bool blobHeaderModified, bool forceFlush) {
  if (readOnly_ || !files_) return;
  // The changes have to stay in the caches until commit, or Rollback could not drop them. The
  // header flags are kept for the write that commit makes.
  if (inTransaction_) {
    SetHeadersModified(dataHeaderModified, indexHeaderModified, blobHeaderModified);
    return;
  }
  if (files_->WriteBuffers(trimCaches, dataHeaderModified, indexHeaderModified, blobHeaderModified,
                           forceFlush || Session().ForceBufferFlush()))
    changed_ = true;
}

void TDataTable::DiscardBuffers(bool trimCaches, bool rereadHeaders, bool resetIndexState) {
  if (files_) files_->DiscardBuffers(trimCaches, rereadHeaders, resetIndexState);
}

void TDataTable::FlushFiles() {
  // With ForceBufferFlush each FlushBuffers write already asks for a flush to disk, so a separate
  // one is not needed.
  if (readOnly_ || Session().ForceBufferFlush() || !files_) return;
  files_->FlushFiles();
}

void TDataTable::EmptyTable() {
  if (!files_) return;
  files_->ResetFiles();
  changed_ = true;
  // Dropped after the reset so that no cached page of the old contents outlives it.
  DiscardBuffers(true, false, false);
}

// --- Transactions ---------------------------------------------------------------------------

void TDataTable::StartTransaction(bool restricted) {
  if (readOnly_ || inTransaction_) return;
  if (!Session().IsRemote()) {
    // Writes out earlier changes first; Rollback discards the caches as a whole and would
    // otherwise lose them too.
    if (Exclusive) FlushBuffers(false, false, false, false, false);
    if (lockEntry_ != nullptr) {
      if (restricted) {
        if (lockEntry_->LockTransaction()) RefreshHeaders();
      } else {
        lockEntry_->SetCoveredByTransaction(true);
        RefreshHeaders();
      }
    }
  }
  // Set only after the refreshes above, because RefreshHeaders returns at once inside a
  // transaction.
  inTransaction_ = true;
  restrictedTransaction_ = restricted;
}

void TDataTable::Commit(bool forceFlush, bool endTransaction) {
  if (readOnly_ || !inTransaction_) return;
  const bool remote = Session().IsRemote();
  const bool flush = forceFlush || Session().ForceBufferFlush();
  // Only a restricted transaction takes and releases table locks here; otherwise the database's
  // transaction lock covers the table.
  const bool ownLocks = !remote && restrictedTransaction_ && lockEntry_ != nullptr;
  // An intermediate commit writes the changes but keeps the transaction, its lock and the record
  // locks, and does not trim the caches. A later Rollback can then drop only what came after it.
  if (!endTransaction) {
    if (remote || !files_) return;
    if (ownLocks) lockEntry_->LockWrite(false);
    try {
      files_->WriteBuffers(false, false, false, false, flush);
    } catch (...) {
      if (ownLocks) {
        try {
          lockEntry_->UnlockWrite(false);
        } catch (...) {
        }
      }
      throw;
    }
    if (ownLocks) lockEntry_->UnlockWrite(false);
    return;
  }
  if (ownLocks) lockEntry_->LockWrite(false);  // on failure the table stays in the transaction
  if (!remote && files_) {
    try {
      files_->WriteBuffers(true, false, false, false, flush);
    } catch (...) {
      // The changes are still in the caches: the transaction stays open
      // so that the caller can roll it back.
      if (ownLocks) {
        try {
          lockEntry_->UnlockWrite(false);
        } catch (...) {
        }
      }
      throw;
    }
  }
  // Cleared only once the write has succeeded; before this point a failure leaves the caller free
  // to roll back.
  inTransaction_ = false;
  if (ownLocks) {
    lockEntry_->UnlockWrite(false);
    // The transaction lock goes after the write lock, so no other writer can start while this
    // table still holds its write area.
    lockEntry_->UnlockTransaction();
  }
  restrictedTransaction_ = false;
  UnlockAllRecords(true);
}

void TDataTable::Rollback() {
  if (readOnly_ || !inTransaction_) return;
  inTransaction_ = false;
  const bool remote = Session().IsRemote();
  // The caches are dropped and the headers read again while the locks are still held, so no other
  // writer can change the files in between.
  if (!remote) DiscardBuffers(true, true, false);
  UnlockAllRecords(true);
  if (!remote && restrictedTransaction_ && lockEntry_ != nullptr) lockEntry_->UnlockTransaction();
  restrictedTransaction_ = false;
}

// --- Passwords and encryption --------------------------------------------------------------

bool TDataTable::IsEncrypted() const { return files_ != nullptr && files_->IsEncrypted(); }

void TDataTable::CheckStoredPassword(const TMD5Digest& storedValue) {
  // The password that fits goes into password_, whose context EncryptBuffer and DecryptBuffer use
  // from then on.
  TDataPassword* p = Session().RequireStoredPassword(storedValue, GetMessageName(), LockDatabaseName());
  password_.Assign(*p);
}

TMD5Digest TDataTable::MakePasswordCheckValue(std::string_view text) {
  // A temporary password object is keyed here, so working out a check value leaves the table's own
  // password_ untouched.
  TDataPassword keyed(&Session());
  keyed.SetText(text);
  // This copy is enciphered in place as one 16-byte buffer, the size of an MD5 digest.
  TMD5Digest value = keyed.Digest();
  Session().Engine().EncryptBuffer(keyed.Context(), value.data(), static_cast<int64_t>(value.size()));
  return value;
}

void TDataTable::EncryptBuffer(void* buffer, int64_t length) {
  // Never write an encrypted table's data in clear.
  if (password_.Context() == nullptr) RaiseLockError(BRDB_NOTSUFFTABLERIGHTS);
  Session().Engine().EncryptBuffer(password_.Context(), buffer, length);
}

// The cipher chain restarts with every buffer, so a block must be passed with the same start and
// length as when it was enciphered; two halves passed separately would not give the same bytes.
void TDataTable::DecryptBuffer(void* buffer, int64_t length) {
  if (password_.Context() == nullptr) RaiseLockError(BRDB_NOTSUFFTABLERIGHTS);
  Session().Engine().DecryptBuffer(password_.Context(), buffer, length);
}

}  // namespace brdb
