// TDataDirectory: one open database of a session -- a directory of table
// files, or the in-memory database "Memory".
//
// It owns the database's lock file (TDataDirectoryLocks) and the shared
// table objects (TDataTable) of every table open in it, sorted by name;
// every table open, create, close, delete and rename goes through it so
// that one table object serves all cursors of the database. It runs
// transactions over the whole database or a listed set of tables.
//
// Cursors and SQL statements register themselves (AddCursor,
// AddStatement) and unregister in their destructors; a database that is
// freed frees every statement and cursor still registered.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/date_time.h"
#include "engine/foundation/safe_object.h"
#include "engine/storage/attached_object.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/table_files.h"

namespace brdb {

class TDataSession;
class TDataTable;

// What a database needs of a cursor and of an SQL statement registered
// with it: only that it can be freed. Their destructors must unregister
// them (RemoveCursor / RemoveStatement) before anything else.
class IDatabaseCursor {
 public:
  virtual ~IDatabaseCursor() = default;
};
class IDatabaseStatement {
 public:
  virtual ~IDatabaseStatement() = default;
};

// Options of TDataDirectory::OpenTable.
struct TOpenTableOptions {
  bool ValidateHeaders = false;
  bool Internal = false;   // engine-internal use: no open count
  bool SqlSource = false;
  bool SqlResult = false;
  bool Temporary = false;
  bool Exclusive = false;
  // Verify or repair: a BLOB file whose header cannot be read opens with a
  // header rebuilt in memory (TBlobFile::HeaderDamaged), for the repair to
  // report and mend.
  bool Repairing = false;
  // Neither or both of SqlSource and SqlResult.
  bool IsPlain() const { return SqlSource == SqlResult; }
};

// Reports of backup and restore: a progress text with a percentage, and
// one readable log line. Handlers report failure by throwing.
using TDatabaseProgressHandler = void (*)(void* userData, TDataDirectory* database,
                                          const std::string& text, int32_t percent);
using TDatabaseLogHandler = void (*)(void* userData, TDataDirectory* database,
                                     const std::string& text);

class TDataDirectory : public TSafeObject {
 public:
  static constexpr size_t kMaxNameLength = 60;

  // A local database opens its lock file at once and is read-only when
  // locking is disabled.
  TDataDirectory(TDataSession& session, std::string name, std::string path);
  // Rolls back an active transaction, frees the registered statements and
  // cursors, the tables and the lock file. Never throws.
  ~TDataDirectory() override;

  TDataSession& Session() const { return session_; }
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  // The component layer's object for this database, freed with it.
  TAttachedSlot& Attached() { return attached_; }
  bool ReadOnly() const { return readOnly_; }
  bool KeepTablesOpen = false;
  // Nullptr for remote databases.
  TDataDirectoryLocks* Locks() const { return locks_.get(); }
  // The server's handle of a remote database (0 locally, and for one
  // opened by name only).
  uint32_t RemoteHandle() const { return remoteHandle_; }
  // Takes over what the server answered when it opened the database.
  void SetRemoteHandle(uint32_t handle, bool readOnly) {
    remoteHandle_ = handle;
    readOnly_ = readOnly;
  }
  // The server's engine version (4.06 = 40600) of a remote database; 0
  // for a local one.
  int64_t GetServerVersion() const;

  // --- Bookkeeping ---------------------------------------------------------------
  void AddCursor(IDatabaseCursor* cursor);
  void RemoveCursor(IDatabaseCursor* cursor);
  void AddStatement(IDatabaseStatement* statement);
  void RemoveStatement(IDatabaseStatement* statement);
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }
  void IncOpenCount() { ++openCount_; }
  void DecOpenCount() { if (openCount_ > 0) --openCount_; }
  int32_t OpenCount() const { return openCount_; }
  // The database in messages: the path without its trailing delimiter
  // (the name for sessions serving remote clients).
  std::string GetDatabaseName() const;
  // The name is "Memory" (any letter case).
  bool IsInMemory() const;
  // BRDB_OSEACCES naming the table when the database is read-only.
  void CheckWritable(const std::string& tableName) const;
  int32_t GetProgressStep() const;

  // --- Tables ----------------------------------------------------------------------
  // Names (without extension) of the data files of the database.
  void ListTables(std::vector<std::string>& list);
  // Binary search by name; position is where it is or would be inserted.
  bool FindTable(const std::string& name, size_t& position) const;
  TDataTable* FindTableObject(const std::string& name) const;
  // A table object of the name, or (unless openOnly) its data file.
  bool TableExists(const std::string& name, bool openOnly, bool temporary);
  // A free name for a temporary table: first 5 digits of the thread id,
  // a counter from 0, the data extension.
  std::string GetUniqueTableName();
  TDataTable* OpenTable(const std::string& name, const std::string& fileName,
                        const TOpenTableOptions& options);
  // The created table is left open with one use.
  TDataTable* CreateTable(const std::string& name, const std::string& fileName, bool temporary,
                          const TTableDefinition& definition);
  // BRDB_OSENOENT when the database does not hold the table.
  void CloseTable(TDataTable* table, bool discard, bool internal, bool sqlSource = false,
                  bool sqlResult = false);
  void DeleteTable(const std::string& name);
  // Lets go of every table object kept only for later SQL statements
  // (TDataTable::KeptForStatements) that no cursor uses: their files
  // close and their lock entries go. Never throws.
  void ReleaseKeptTables();
  void RenameTable(const std::string& name, TDataDirectory& target, bool toBackup,
                   const std::string& newName);
  // Called by the engine for another session's exclusive use of table
  // name in the same folder: a kept idle object of it lets go of its
  // files, unless this database is busy on another thread right now.
  // Never throws.
  void ReleaseKeptTableFor(const TDataDirectory& requester, const std::string& name);
  size_t TableCount() const { return tables_.size(); }
  // A table object kept for later statements that nothing uses now.
  bool IsKeptIdle(const TDataTable& table) const;
  TDataTable* TableAt(size_t index) const { return tables_[index].get(); }

  // --- Transactions ------------------------------------------------------------------
  // tables: names of a restricted transaction, or empty for the whole
  // database. A remote database first sends the request
  // (REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS)
  // unless noRemoteRequest; the server's refusal raises its error and
  // leaves the local state as it was.
  void StartTransaction(bool noRemoteRequest, const std::vector<std::string>& tables);
  void Commit(bool forceFlush, bool endTransaction, bool noRemoteRequest = false);
  void Rollback(bool noRemoteRequest = false);
  void CommitOpenTransaction();
  bool InTransaction() const { return inTransaction_; }
  bool RestrictedTransaction() const { return restrictedTransaction_; }
  size_t TransactionTableCount() const { return transactionTables_.size(); }

  // --- Backup and restore (database_backup.h) -----------------------------------------
  // Each commits an open transaction first, holds the database transaction
  // lock, logs its steps through the log handler and answers false after
  // logging a failure; nothing escapes.
  // Writes the listed tables (plain names) into a new backup file;
  // compressionLevel 0 stores the files' bytes, 1..9 compresses them. A
  // failed backup leaves no backup file.
  bool Backup(const std::string& fileName, const std::string& description,
              const std::vector<std::string>& tables, int compressionLevel);
  // Reads only the header; false for a missing, foreign or damaged file.
  bool GetBackupInfo(const std::string& fileName, std::string& description,
                     std::vector<std::string>& tables, TDateTime& backupTime);
  // Restores the listed tables found in the backup into this database's
  // directory, also holding the all-tables write lock. Nothing is replaced
  // until every image of the file has been read; a failure leaves every
  // existing table as it was. A table open in this database is BRDB_OSEACCES.
  bool Restore(const std::string& fileName, const std::vector<std::string>& tables);
  void SetOnProgress(void* userData, TDatabaseProgressHandler routine) {
    onProgress_ = {routine, userData};
  }
  void SetOnLog(void* userData, TDatabaseLogHandler routine) { onLog_ = {routine, userData}; }
  // Reports a table file's progress (a remote database passes the
  // server's text through): the data, index and BLOB extensions
  // give the bare table name followed by " (data)", " (indexes)" and
  // " (BLOBs)"; any other file gives no report.
  void DoProgress(const std::string& fileName, int32_t percent);
  void DoLog(const std::string& text);

 private:
  std::unique_ptr<TDataTable> NewTable(const std::string& name, const std::string& fileName);
  void InsertTable(std::unique_ptr<TDataTable> table);
  void RemoveTable(TDataTable* table);
  // Closes the idle table objects after a transaction ends.
  void CloseTransactionTables();
  void RollbackTables(const std::vector<TDataTable*>& tables);
  // Whether an open with these options marks the table KeptForStatements.
  bool KeepsForStatements(const TOpenTableOptions& options) const;
  // Closes a kept idle object's files and frees it.
  void ReleaseKeptTable(TDataTable* table);
  // Asks every other database of the process on this folder to let go of
  // a kept idle object of table name (before an exclusive use of it).
  void ReleaseKeptElsewhere(const std::string& name);
  // The table object of name made ready for its files to be deleted or
  // renamed: BRDB_OSEACCES when a cursor uses it, a kept idle object let
  // go, the files of an object kept open closed. nullptr when no object
  // holds the files (the caller works on the names alone).
  TDataTable* TableForFileChange(const std::string& name);
  [[noreturn]] void RaiseTableError(uint16_t code, const std::string& tableName) const;

  TDataSession& session_;
  std::string name_;
  std::string path_;
  uint32_t remoteHandle_ = 0;
  bool readOnly_ = false;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<std::unique_ptr<TDataTable>> tables_;
  // Held by this database's own calls that walk or change its table
  // objects, and tried (never waited for) by another session's thread that
  // asks a kept idle object to let go of its files.
  mutable std::recursive_mutex tablesLock_;
  std::vector<TDataTable*> transactionTables_;
  std::vector<IDatabaseCursor*> cursors_;
  std::vector<IDatabaseStatement*> statements_;
  int32_t openCount_ = 0;
  bool inTransaction_ = false;
  bool restrictedTransaction_ = false;
  uint16_t uniqueCounter_ = 0;
  THookSlot<TDatabaseProgressHandler> onProgress_;
  THookSlot<TDatabaseLogHandler> onLog_;
  // Last, so that it is freed first.
  TAttachedSlot attached_;
};

}  // namespace brdb
