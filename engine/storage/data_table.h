// TDataTable: the one object that represents an open table inside a
// database, however many cursors use it.
//
// It owns the table's files (TTableFiles), its password, its entry in the
// database lock file and the record, table and semaphore locks held through
// it (TTableLocks), and its part of a transaction. While the table is in a
// transaction its changes stay in the files' caches until commit.
//
// Table encryption: a table is encrypted when its data header says so.
// Its key is the MD5 digest of the password text; its cipher context comes
// from the engine's crypto-initialisation hook (Blowfish, zero IV). The
// check value stored in the data header is that digest enciphered as one
// 16-byte buffer with the password's own context (16 zero bytes for a
// table without password). Enciphered as one buffer each (CBC from the
// zero IV, chain reset after every buffer, a tail below 8 bytes left
// plain): the data file's field-definition block and every record image;
// the index file's 512-byte header, its descriptor block and every page;
// the BLOB file's 512-byte header and every block. The data file's header
// is never enciphered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/md5.h"
#include "engine/storage/data_session.h"
#include "engine/storage/remote_params.h"
#include "engine/storage/table_files.h"
#include "engine/storage/table_locks.h"

namespace brdb {

class TDataDirectory;

class TDataTable : public TTableLocks {
 public:
  // name: the name the table is looked up by; fileName: the name given at
  // open, used in messages when not empty.
  TDataTable(TDataDirectory& database, std::string name, std::string fileName);
  // Closes with Discard set (releasing every lock), frees the files and
  // the password. Never throws.
  ~TDataTable() override;

  // --- Life cycle ----------------------------------------------------------------
  // Unless internal raises the open count; when not yet open opens the
  // files, takes the lock entry and reads (and with validateHeaders
  // validates) the headers under the table read lock. Any failure closes
  // the table again and propagates.
  void Open(bool internal, bool validateHeaders);
  // Unless internal lowers the open count; the files close when no use,
  // no transaction and no keep-open setting holds the table.
  void Close(bool discard, bool internal);
  // Raises the open count and creates the files; an encrypted table gets
  // its password (asked from the session) and its check value.
  void CreateFiles(const TTableDefinition& definition);
  void DeleteFiles();
  // Renames the files into target's directory as newName (backup
  // extensions with toBackup, replacing existing backups).
  void RenameFiles(TDataDirectory& target, const std::string& newName, bool toBackup);
  // The file names of this table (for opening: with the temporary
  // attribute of temporary tables).
  TTableFileNames FileNames(bool forOpen) const;
  TTableFileNames FileNamesIn(const TDataDirectory& database, const std::string& name,
                              bool toBackup) const;

  void IncOpenCount() { ++openCount_; }
  void DecOpenCount() { if (openCount_ > 0) --openCount_; }
  void IncPlainOpenCount() { ++plainOpenCount_; }
  void DecPlainOpenCount() { if (plainOpenCount_ > 0) --plainOpenCount_; }
  int16_t OpenCount() const { return openCount_; }
  int16_t PlainOpenCount() const { return plainOpenCount_; }

  // --- Headers and buffers --------------------------------------------------------
  void ReadHeaders();
  void ValidateHeaders();
  // True when another writer changed the table (caches were dropped).
  // Always false in a transaction: no other writer can get in, and the
  // caches hold the transaction's changes.
  bool RefreshHeaders() override;
  // The change check between two steps of a user that holds no lock of
  // the table: RefreshHeaders, made under the table read lock whenever the
  // data header is not seen unchanged. A writer's flush writes the data
  // header before the index pages and the BLOB chains it freed, so a
  // check without the lock could take in the new data header with the old
  // index and BLOB headers and never look again.
  bool RefreshHeadersBetweenSteps();
  // A change of the files that a writer began and did not end (it was
  // killed, or could not take the change back) is put back here before
  // anything of the table is read; nothing when there is none. Holding the
  // table's read lock, it is given up for the write lock while the old
  // bytes go back, and taken again. Called by every refresh after a lock
  // was taken and by the open; an exclusive table puts it back at open.
  void RecoverPendingChange();
  // Takes the table read lock and refreshes the headers, unless this table
  // object holds a lock of the table already (no writer can then be in the
  // middle of a change); true when it took the lock, which the caller
  // releases with UnlockRead.
  bool LockReadIfNoneHeld();
  // Nothing when read-only; in a transaction only flags the headers
  // modified; otherwise writes buffers and headers (flushing to disk with
  // forceFlush or the session's ForceBufferFlush).
  void FlushBuffers(bool trimCaches, bool dataHeaderModified, bool indexHeaderModified,
                    bool blobHeaderModified, bool forceFlush);
  void SetHeadersModified(bool data, bool index, bool blob);
  void DiscardBuffers(bool trimCaches, bool rereadHeaders, bool resetIndexState);
  void FlushFiles();
  // Truncates the files to an empty table and drops the caches.
  void EmptyTable();

  // --- Transactions -----------------------------------------------------------------
  // restricted: the table's own transaction lock is taken; otherwise the
  // database transaction lock covers it.
  void StartTransaction(bool restricted);
  void Commit(bool forceFlush, bool endTransaction);
  void Rollback();
  bool InTransaction() const { return inTransaction_; }
  bool RestrictedTransaction() const { return restrictedTransaction_; }

  // --- Passwords and encryption -------------------------------------------------------
  const TDataPassword& GetPassword() const { return password_; }
  bool IsEncrypted() const;
  // Finds the session password that fits the stored check value (asking
  // the session's password handler) and takes it; BRDB_NOTSUFFTABLERIGHTS when none.
  void CheckStoredPassword(const TMD5Digest& storedValue);
  // The check value of a password text: its digest enciphered with its
  // own context.
  TMD5Digest MakePasswordCheckValue(std::string_view text);
  // The engine's encrypt/decrypt-buffer operations with the table
  // password's context.
  void EncryptBuffer(void* buffer, int64_t length);
  void DecryptBuffer(void* buffer, int64_t length);

  // --- State -------------------------------------------------------------------------
  TDataDirectory& Database() const { return database_; }
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string name) { tableName_ = std::move(name); }
  const std::string& FileName() const { return fileName_; }
  // The file name when given, else the table name.
  std::string GetMessageName() const { return fileName_.empty() ? tableName_ : fileName_; }
  bool IsOpen() const { return open_; }

  // --- Remote tables (data_table_remote.cpp) ------------------------------------------
  // A remote table's files are never opened; the file objects hold the
  // images the server sends, so that the cursor reads definitions, index
  // descriptors and header values through the same accessors as locally.
  // From the reply of an open: read-only and read-only-media flags (u8
  // each; media forces read-only), the 512-byte data header, the field
  // definitions (field count x 768 bytes, one parameter), the 512-byte
  // index header, the index descriptor area (32 x 768 bytes) and the
  // 512-byte BLOB header (an empty parameter for a table without BLOB
  // fields). Each is checked as a file of that kind is on open (BRDB_OLDVERSION,
  // BRDB_BADSIGNATURE, BRDB_HEADERCORRUPT, BRDB_CANNOTLOADLDDRV); a parameter of the wrong size is BRDB_UNCOMPRESS.
  void ReadRemoteDefinitions(TRemoteParamReader& reply);
  // The data header values that change, from a reply: physical records
  // (u32), last auto-increment value (u32), last update (the header's
  // stored double, 8 bytes), live records (u32).
  void ReadRemoteDataInfo(TRemoteParamReader& reply);
  bool Exclusive = false;
  bool Temporary = false;
  bool Repairing = false;  // opened for verify or repair (TOpenTableOptions)
  // Opened by an SQL statement to read or change it: the database keeps
  // the object, with its files, caches and lock entry, when its last
  // use closes, so that the next statement finds it open (see
  // TDataDirectory::OpenTable for when it lets go).
  bool KeptForStatements = false;
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyMedia() const { return readOnlyMedia_; }
  bool IndexRecreated() const { return files_ != nullptr && open_ && files_->IndexRecreated(); }
  bool Changed() const { return changed_; }
  void SetChanged() { changed_ = true; }
  // The table's files; REQUIRES: the table has a file set.
  TTableFiles& Files() { return *files_; }
  bool HasFiles() const { return files_ != nullptr; }

 protected:
  TEngineFile& LockDataFile() override { return files_->DataFile(); }
  bool TableInTransaction() const override { return inTransaction_; }
  std::string LockTableName() const override { return GetMessageName(); }
  std::string LockDatabaseName() const override;

 private:
  void EnsureFiles();
  // Releases the locks and closes the files; never throws.
  void CloseFilesQuietly();
  void ReleaseAllLocks();

  TDataDirectory& database_;
  std::unique_ptr<TTableFiles> files_;
  TDataPassword password_;
  std::string tableName_;
  std::string fileName_;
  int16_t openCount_ = 0;
  int16_t plainOpenCount_ = 0;
  bool open_ = false;
  bool readOnly_ = false;
  bool readOnlyMedia_ = false;
  bool inTransaction_ = false;
  bool restrictedTransaction_ = false;
  bool changed_ = false;
};

}  // namespace brdb
