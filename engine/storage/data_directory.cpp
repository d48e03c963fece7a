/*
 * Keeps the open table objects of one database in a list sorted by name and runs opening, closing,
 * file changes and transactions over it. Most entry points take the recursive tablesLock_, since
 * they call one another. An object outlives its last user while a transaction, KeepTablesOpen or
 * KeptForStatements holds it; such idle objects are let go before exclusive use or file changes. A
 * transaction covers either the whole database, through locks_, or a named set of tables. Remote
 * sessions have no locks_ and send a request to the server before the local steps.
 */
#include "engine/storage/data_directory.h"

#include <algorithm>
#include <charconv>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_session.h"
#include "engine/storage/database_backup.h"
#include "engine/storage/database_remote.h"
#include "engine/storage/data_table.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {

namespace {

// This is the sort order of tables_. Names that differ in surrounding blanks alone compare equal,
// and StartTransaction matches its requested names with the same function.
int CompareTableNames(const std::string& a, const std::string& b) {
  return CompareShortText(TrimBlanks(a), TrimBlanks(b));
}

// Removes the first occurrence of item; nothing when absent.
template <class T>
void EraseItem(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

// Frees the first registered object again and again; each destructor
// unregisters itself, and one that does not is dropped from the list.
template <class T>
void FreeRegistered(std::vector<T*>& list) {
  while (!list.empty()) {
    T* first = list.front();
    delete first;
    // The front is read again because the destructor may have erased it already. The freed pointer
    // is compared, not dereferenced, and the erase keeps the loop from deleting the same object
    // twice.
    if (!list.empty() && list.front() == first) list.erase(list.begin());
  }
}

// From this server version on, a transaction start lists its tables.
constexpr int64_t kServer406 = 40600;

// One transaction request of a remote database: the handle, then what
// params adds; raises the server's refusal. The database's progress and
// log callbacks are served while it waits.
template <class Fn>
void SendRemote(TDataDirectory& database, uint16_t code, Fn params) {
  TRemoteConnection& remote = database.Session().Remote();
  TRemoteRequestScope scope(remote);
  remote.BeginRequest(code);
  remote.Request().WriteUInt32(database.RemoteHandle());
  params(remote.Request());
  remote.CheckReplyError(remote.SendAndReceive(DatabaseRemoteCallbacks(database)));
}

}  // namespace

// The name is cut to kMaxNameLength. Only a local session gets locks_, so later code tests the
// pointer before use. When the opened locks report locking disabled, the database becomes
// read-only: CheckWritable raises, while the transaction calls return without doing anything.
TDataDirectory::TDataDirectory(TDataSession& session, std::string name, std::string path)
    : session_(session), name_(Utf8Cut(name, kMaxNameLength)), path_(std::move(path)) {
  if (!session_.IsRemote()) {
    locks_ = std::make_unique<TDataDirectoryLocks>(session_.Engine(), path_, IsInMemory(),
                                                   GetDatabaseName());
    locks_->Open();
    readOnly_ = locks_->LockingDisabled();
  }
}

// The order matters: an open transaction is rolled back while its tables and locks still exist,
// then statements and cursors go, then the tables and last the locks. Passing true keeps the
// rollback from sending a request to the server, and a failure in it is swallowed because a
// destructor must not throw.
TDataDirectory::~TDataDirectory() {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  try {
    if (inTransaction_) Rollback(true);
  } catch (...) {
  }
  FreeRegistered(statements_);
  FreeRegistered(cursors_);
  // These are plain pointers to objects that tables_ owns, so they are dropped before those
  // objects are freed.
  transactionTables_.clear();
  while (!tables_.empty()) tables_.pop_back();
  locks_.reset();
}

// --- Bookkeeping ------------------------------------------------------------------------

void TDataDirectory::AddCursor(IDatabaseCursor* cursor) { cursors_.push_back(cursor); }
void TDataDirectory::RemoveCursor(IDatabaseCursor* cursor) { EraseItem(cursors_, cursor); }
void TDataDirectory::AddStatement(IDatabaseStatement* statement) { statements_.push_back(statement); }
void TDataDirectory::RemoveStatement(IDatabaseStatement* statement) {
  EraseItem(statements_, statement);
}

std::string TDataDirectory::GetDatabaseName() const {
  if (session_.IsRemote() || session_.IsServerSession()) return name_;
  return StripTrailingPathDelimiter(path_);
}

bool TDataDirectory::IsInMemory() const { return IsMemoryDatabase(name_); }

// Callers count on the raise leaving their function: CloseTable, for one, goes on to use the table
// pointer right after this call.
void TDataDirectory::RaiseTableError(uint16_t code, const std::string& tableName) const {
  TErrorContext context;
  context.Code = code;
  context.Database = GetDatabaseName();
  context.Table = tableName;
  session_.Engine().RaiseError(context);
}

void TDataDirectory::CheckWritable(const std::string& tableName) const {
  if (readOnly_) RaiseTableError(BRDB_OSEACCES, tableName);
}

int32_t TDataDirectory::GetProgressStep() const { return session_.GetProgressStep(); }

// A local session reports 0, which lies below any version bound such as kServer406.
int64_t TDataDirectory::GetServerVersion() const {
  return session_.IsRemote() ? session_.Remote().ServerVersion() : 0;
}

// --- Tables -------------------------------------------------------------------------------

void TDataDirectory::ListTables(std::vector<std::string>& list) {
  if (session_.IsRemote()) return RemoteListTables(*this, list);
  // The pattern is joined without a delimiter, so path_ has to end with one.
  session_.Engine().Files().ListFiles(
      IsInMemory(), path_ + "*" + session_.Engine().Settings.TableDataExtension, &list, false);
}

// A binary search that needs tables_ sorted by CompareTableNames. On a miss, position is where the
// name belongs: looking for D in A, C, E tests C (lo becomes 2), then E (hi becomes 2) and gives
// 2, just before E. InsertTable relies on this.
bool TDataDirectory::FindTable(const std::string& name, size_t& position) const {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  size_t lo = 0, hi = tables_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = CompareTableNames(tables_[mid]->TableName(), name);
    if (c == 0) {
      position = mid;
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  position = lo;
  return false;
}

// The pointer is not owned by the caller and dangles once RemoveTable has dropped the entry.
TDataTable* TDataDirectory::FindTableObject(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  size_t pos;
  return FindTable(name, pos) ? tables_[pos].get() : nullptr;
}

// An object in tables_ counts as existing without a look at the disk, even when it is idle and
// merely kept. With openOnly the answer stops there; otherwise the server or the file system is
// asked.
bool TDataDirectory::TableExists(const std::string& name, bool openOnly, bool temporary) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  if (FindTableObject(name) != nullptr) return true;
  if (openOnly) return false;
  if (session_.IsRemote()) return RemoteTableExists(*this, name, temporary);
  const TEngineSettings& s = session_.Engine().Settings;
  std::string file = path_ + ChangeTableFileExt(TrimBlanks(name), s.TableDataExtension,
                                                temporary ? s.TableDataTempExtension
                                                          : s.TableDataExtension);
  return session_.Engine().FileExists(file, IsInMemory());
}

std::string TDataDirectory::GetUniqueTableName() {
  uint32_t id = session_.Engine().Files().GetEnv()->ThreadID();
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
  // At most five leading digits of the thread number are used, followed by the counter: thread
  // 1234567 gives the prefix 12345 and the first candidate 123450 plus the extension. The name is
  // not reserved, so a second call made before the table is created can return it again.
  std::string prefix(digits, std::min<size_t>(5, static_cast<size_t>(end - digits)));
  const std::string& ext = session_.Engine().Settings.TableDataExtension;
  for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    char num[8];
    auto [e2, ec2] = std::to_chars(num, num + sizeof num, counter);
    std::string name = prefix + std::string(num, e2) + ext;
    if (!TableExists(name, false, true)) return name;
  }
  return prefix + "65535" + ext;
}

// The object is not entered in tables_. Callers do that after its files are open or created, or
// use it once and let it go.
std::unique_ptr<TDataTable> TDataDirectory::NewTable(const std::string& name,
                                                     const std::string& fileName) {
  return std::make_unique<TDataTable>(*this, ShortText(TrimBlanks(name)), ShortText(fileName));
}

// The search is made for its position alone, so that the insertion keeps tables_ sorted.
void TDataDirectory::InsertTable(std::unique_ptr<TDataTable> table) {
  size_t pos;
  FindTable(table->TableName(), pos);
  tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(table));
}

// The pointer is only compared until it is found, so an object not held here does no harm. It
// leaves transactionTables_ first, which would otherwise keep a dangling pointer.
void TDataDirectory::RemoveTable(TDataTable* table) {
  EraseItem(transactionTables_, table);
  auto it = std::find_if(tables_.begin(), tables_.end(),
                         [&](const auto& t) { return t.get() == table; });
  if (it == tables_.end()) return;
  // Ownership is moved out before the erase, so the destructor runs at the end of the function,
  // when tables_ is consistent again and no longer holds the entry.
  std::unique_ptr<TDataTable> owned = std::move(*it);
  tables_.erase(it);
}

// There are four cases: an idle object kept for statements is refreshed and reused or, for
// exclusive use, released; an object in use is shared; any other idle object takes over the new
// options; without an object one is made. An Internal request returns an existing object as it
// stands, without opening it again.
TDataTable* TDataDirectory::OpenTable(const std::string& name, const std::string& fileName,
                                      const TOpenTableOptions& options) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  if (!options.Internal && (options.Exclusive || options.Temporary || options.Repairing))
    ReleaseKeptElsewhere(name);
  size_t pos;
  if (FindTable(name, pos)) {
    TDataTable* table = tables_[pos].get();
    if (options.Internal) return table;
    if (IsKeptIdle(*table)) {
      if (options.Exclusive || options.Temporary || options.Repairing) {
        // An object kept only for later statements never stands in the
        // way of an exclusive use: it lets go of its files first.
        ReleaseKeptTable(table);
        // The old object has been freed, so table must not be used any more. The second call no
        // longer finds it and builds a new one with the requested options.
        return OpenTable(name, fileName, options);
      }
      // Another writer may have changed the table since the last
      // statement: its headers are looked at again (a compare of the
      // mapped header when nothing moved).
      table->RefreshHeadersBetweenSteps();
      table->Open(false, options.ValidateHeaders);
      if (options.IsPlain()) table->IncPlainOpenCount();
      // A table opened during a whole-database transaction joins it at once. A restricted
      // transaction covers just the tables named at its start, and SQL results stay outside.
      if (inTransaction_ && !restrictedTransaction_ && !options.SqlResult && !table->InTransaction())
        table->StartTransaction(false);
      return table;
    }
    if (table->OpenCount() > 0 || table->InTransaction() || KeepTablesOpen) {
      // Exclusive use on either side is refused while the table is open. With nobody holding it
      // open, it is still refused when KeepTablesOpen alone keeps the object, but allowed in a
      // transaction, so a table closed in mid-transaction can be opened again exclusively.
      if ((table->Exclusive || options.Exclusive) &&
          (table->OpenCount() > 0 || !table->InTransaction()))
        RaiseTableError(BRDB_OSEACCES, table->GetMessageName());
      table->Open(false, options.ValidateHeaders);
      if (options.IsPlain()) table->IncPlainOpenCount();
      return table;
    }
    // Nobody uses this object, so its options can be overwritten; a shared object above keeps the
    // ones it was first opened with.
    table->Exclusive = options.Exclusive;
    table->Temporary = options.Temporary;
    table->Repairing = options.Repairing;
    table->KeptForStatements = KeepsForStatements(options);
    table->Open(false, options.ValidateHeaders);
    if (options.IsPlain()) table->IncPlainOpenCount();
    if (inTransaction_ && !restrictedTransaction_ && !options.SqlResult) table->StartTransaction(false);
    return table;
  }
  auto table = NewTable(name, fileName);
  table->Exclusive = options.Exclusive;
  table->Temporary = options.Temporary;
  table->Repairing = options.Repairing;
  table->KeptForStatements = KeepsForStatements(options);
  table->Open(options.Internal, options.ValidateHeaders);
  if (options.IsPlain()) table->IncPlainOpenCount();
  if (inTransaction_ && !restrictedTransaction_ && !options.SqlResult) table->StartTransaction(false);
  TDataTable* raw = table.get();
  // The object enters tables_ after everything that can raise on opening. If Open or
  // StartTransaction fails, the unique_ptr frees it and the list is unchanged.
  InsertTable(std::move(table));
  return raw;
}

// The new table is left marked exclusive for its creator. An object of the same name is reused
// when it is neither open nor in a transaction; otherwise BRDB_OSEACCES is raised. A new object is
// listed only after its files have been created.
TDataTable* TDataDirectory::CreateTable(const std::string& name, const std::string& fileName,
                                        bool temporary, const TTableDefinition& definition) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  CheckWritable(fileName.empty() ? name : fileName);
  if (!temporary) ReleaseKeptElsewhere(name);
  size_t pos;
  if (FindTable(name, pos)) {
    TDataTable* table = tables_[pos].get();
    if (table->OpenCount() > 0 || table->InTransaction())
      RaiseTableError(BRDB_OSEACCES, table->GetMessageName());
    table->Close(true, true);  // a kept-open object lets go of its files
    table->Exclusive = true;
    table->Temporary = temporary;
    table->CreateFiles(definition);
    return table;
  }
  auto table = NewTable(name, fileName);
  table->Exclusive = true;
  table->Temporary = temporary;
  table->CreateFiles(definition);
  TDataTable* raw = table.get();
  InsertTable(std::move(table));
  return raw;
}

void TDataDirectory::CloseTable(TDataTable* table, bool discard, bool internal, bool sqlSource,
                                bool sqlResult) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  auto it = std::find_if(tables_.begin(), tables_.end(),
                         [&](const auto& t) { return t.get() == table; });
  // A table this database does not hold may be freed already: it is
  // never dereferenced.
  if (it == tables_.end()) RaiseTableError(BRDB_OSENOENT, "");
  // An internal close drops the object when nobody uses it and otherwise leaves it untouched,
  // without giving back anyone's open.
  if (internal) {
    if (table->OpenCount() > 0 || table->InTransaction()) return;
    table->Close(discard, true);
    RemoveTable(table);
    return;
  }
  if (table->OpenCount() > 0) table->Close(discard, false);
  // The count is read again after the Close: the object stays while another user has it open, a
  // transaction still needs it, or it is kept for later use. An exclusive table is not kept for
  // later use.
  if (table->OpenCount() > 0 || table->InTransaction() ||
      ((KeepTablesOpen || table->KeptForStatements) && !table->Exclusive)) {
    // Equal flags, both set or both clear, mark a plain open. The count is lowered just for an
    // object that survives, since a removed one takes its count with it.
    if (sqlSource == sqlResult) table->DecPlainOpenCount();
    return;
  }
  RemoveTable(table);
}

// Returns an object nobody has open, ready for its files to be deleted or renamed, or nullptr when
// there is none. Callers must already hold tablesLock_; an open table raises BRDB_OSEACCES.
TDataTable* TDataDirectory::TableForFileChange(const std::string& name) {
  ReleaseKeptElsewhere(name);
  size_t pos;
  if (!FindTable(name, pos)) return nullptr;
  TDataTable* table = tables_[pos].get();
  if (table->OpenCount() > 0) RaiseTableError(BRDB_OSEACCES, table->GetMessageName());
  if (IsKeptIdle(*table)) {
    ReleaseKeptTable(table);
    // The release has freed the object, so the name is looked up again instead of using the old
    // pointer.
    if (!FindTable(name, pos)) return nullptr;
    table = tables_[pos].get();
  }
  if (KeepTablesOpen) {
    // The setting is off while the table's Close runs and is restored on both ways out, so a
    // failed close does not change it for the other tables.
    KeepTablesOpen = false;
    try {
      table->Close(true, false);
    } catch (...) {
      KeepTablesOpen = true;
      throw;
    }
    KeepTablesOpen = true;
  }
  return table;
}

void TDataDirectory::DeleteTable(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  CheckWritable(name);
  TDataTable* table = TableForFileChange(name);
  if (table == nullptr) {
    // A temporary object that is never listed does the file work and is freed at the end of the
    // statement.
    NewTable(name, name)->DeleteFiles();
    return;
  }
  table->DeleteFiles();
  RemoveTable(table);
}

void TDataDirectory::RenameTable(const std::string& name, TDataDirectory& target, bool toBackup,
                                 const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  CheckWritable(name);
  TDataTable* table = TableForFileChange(name);
  if (table == nullptr) {
    NewTable(name, name)->RenameFiles(target, newName, toBackup);
    return;
  }
  table->RenameFiles(target, newName, toBackup);
  const auto at = std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  // The name is the sort key of tables_, so the object is taken out, renamed and inserted at its
  // new place. Renaming it in place could break the order FindTable searches by.
  std::unique_ptr<TDataTable> owned = std::move(*at);
  tables_.erase(at);
  owned->SetTableName(ShortText(TrimBlanks(ExtractBareFileName(
      newName, session_.Engine().Settings.TableDataExtension))));
  InsertTable(std::move(owned));
}

// Qualifying are local tables read as the source of an SQL statement. Result tables and exclusive,
// temporary or repairing opens are closed for good after use.
bool TDataDirectory::KeepsForStatements(const TOpenTableOptions& options) const {
  return options.SqlSource && !options.SqlResult && !options.Exclusive && !options.Temporary &&
         !options.Repairing && !session_.IsRemote();
}

// True when KeptForStatements is the sole reason the object still exists. With KeepTablesOpen set
// it is false, because then that setting holds the table.
bool TDataDirectory::IsKeptIdle(const TDataTable& table) const {
  return table.KeptForStatements && !KeepTablesOpen && table.OpenCount() == 0 && !table.InTransaction() &&
         !table.Exclusive;
}

// The pointer is dangling after this returns. If Close raises, the object stays listed with its
// flag already cleared, which is why the callers that swallow the error remove it themselves.
void TDataDirectory::ReleaseKeptTable(TDataTable* table) {
  table->KeptForStatements = false;
  table->Close(true, true);
  RemoveTable(table);
}

void TDataDirectory::ReleaseKeptTables() {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  // The idle tables are collected first, because releasing one erases it from tables_ and would
  // upset the loop over it.
  std::vector<TDataTable*> idle;
  for (const auto& t : tables_)
    if (IsKeptIdle(*t)) idle.push_back(t.get());
  for (TDataTable* t : idle) {
    try {
      ReleaseKeptTable(t);
    } catch (...) {
      RemoveTable(t);
    }
  }
}

void TDataDirectory::ReleaseKeptElsewhere(const std::string& name) {
  if (session_.IsRemote()) return;
  session_.Engine().ReleaseKeptTablesFor(*this, name);
}

void TDataDirectory::ReleaseKeptTableFor(const TDataDirectory& requester, const std::string& name) {
  if (&requester == this || session_.IsRemote() || IsInMemory() != requester.IsInMemory()) return;
  // Two database objects concern each other only when both are in memory or both on disk and their
  // paths match; otherwise their tables use different files.
  if (CompareShortText(TrimBlanks(path_), TrimBlanks(requester.Path())) != 0) return;
  // Never waits: a database its own thread is working in right now is
  // busy with its tables, and the requester gets the usual share error.
  std::unique_lock<std::recursive_mutex> guard(tablesLock_, std::try_to_lock);
  // The callers of ReleaseKeptElsewhere hold their own tablesLock_, so two databases waiting here
  // for each other would never finish.
  if (!guard.owns_lock()) return;
  // The requested name may carry the data extension, while the entries are searched here by bare
  // name, cut to the same length limit.
  const std::string bare = Utf8Cut(
      ExtractBareFileName(TrimBlanks(name), session_.Engine().Settings.TableDataExtension), kMaxNameLength);
  size_t pos;
  if (!FindTable(bare, pos) || !IsKeptIdle(*tables_[pos])) return;
  TDataTable* table = tables_[pos].get();
  try {
    ReleaseKeptTable(table);
  } catch (...) {
    RemoveTable(table);
  }
}

// --- Transactions ------------------------------------------------------------------------------

void TDataDirectory::RollbackTables(const std::vector<TDataTable*>& tables) {
  // Errors are swallowed so that one failing table does not keep the rest from being rolled back.
  // After a failed start the list also holds tables whose transaction had not begun yet.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    try {
      (*it)->Rollback();
    } catch (...) {
    }
  }
}

// With names given, the transaction is restricted to those tables; without names, it takes the
// database's transaction lock and covers all listed tables. A read-only database or a transaction
// already running makes the call return silently.
void TDataDirectory::StartTransaction(bool noRemoteRequest,
                                      const std::vector<std::string>& tables) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  if (readOnly_ || inTransaction_) return;
  if (session_.IsRemote() && !noRemoteRequest) {
    const bool listed = GetServerVersion() >= kServer406;
    SendRemote(*this, REQUEST_STARTTRANS, [&](TRemoteParamWriter& w) {
      // An older server, such as 40500, gets the handle alone. From 40600 on a count follows, 0
      // for the whole database, and then the names.
      if (!listed) return;
      w.WriteUInt32(static_cast<uint32_t>(tables.size()));
      for (const std::string& name : tables) w.WriteText(ShortText(name));
    });
  }
  if (!tables.empty()) {
    const std::string& ext = session_.Engine().Settings.TableDataExtension;
    // A start that fails lets go of every table it opened itself, so the
    // session can drop, create or open them as before.
    std::vector<TDataTable*> opened;
    auto release = [&] {
      for (TDataTable* t : opened) {
        // The address is looked up before the pointer is used, since the object may have left
        // tables_ meanwhile. Tables open or still in a transaction are left alone.
        const bool held = std::any_of(tables_.begin(), tables_.end(), [t](const auto& o) { return o.get() == t; });
        if (!held || t->OpenCount() > 0 || t->InTransaction()) continue;
        try {
          t->Close(true, true);
        } catch (...) {
        }
        RemoveTable(t);
      }
    };
    try {
      for (const std::string& name : tables) {
        if (FindTableObject(name) == nullptr) {
          TOpenTableOptions options;
          // inTransaction_ is still false here, so OpenTable does not start the table's
          // transaction itself; that happens below in lock order.
          options.Internal = true;
          opened.push_back(OpenTable(name, name, options));
        }
      }
    } catch (...) {
      release();
      throw;
    }
    std::vector<TDataTable*> list;
    // Going through tables_ on the outside enters a table once, even when the caller names it
    // twice.
    for (const auto& t : tables_) {
      for (const std::string& name : tables) {
        std::string bare = Utf8Cut(ExtractBareFileName(TrimBlanks(name), ext), kMaxNameLength);
        if (CompareTableNames(t->TableName(), bare) == 0) {
          list.push_back(t.get());
          break;
        }
      }
    }
    // Ascending lock numbers, so that two restricted transactions never
    // wait for each other in a cycle.
    std::stable_sort(list.begin(), list.end(), [](TDataTable* a, TDataTable* b) {
      // A table without a lock entry counts as 0 and goes first: numbers 7, none and 3 are started
      // as none, 3, 7. Equal numbers keep their order by name.
      int32_t na = a->LockEntry() ? a->LockEntry()->LockNumber() : 0;
      int32_t nb = b->LockEntry() ? b->LockEntry()->LockNumber() : 0;
      return na < nb;
    });
    try {
      for (TDataTable* t : list) t->StartTransaction(true);
    } catch (...) {
      // The rollback has to come before release, which skips tables that are still in a
      // transaction.
      RollbackTables(list);
      release();
      throw;
    }
    transactionTables_ = std::move(list);
    restrictedTransaction_ = true;
  } else {
    // The database's transaction lock is taken before any table starts and given back when one
    // fails. An error while unlocking is swallowed so that the first error reaches the caller.
    if (locks_) locks_->LockTransaction();
    std::vector<TDataTable*> all;
    for (const auto& t : tables_) all.push_back(t.get());
    try {
      for (TDataTable* t : all) t->StartTransaction(false);
    } catch (...) {
      RollbackTables(all);
      if (locks_) {
        try {
          locks_->UnlockTransaction();
        } catch (...) {
        }
      }
      throw;
    }
    restrictedTransaction_ = false;
  }
  // Set last, so after a failed start Commit and Rollback find no transaction and do nothing.
  inTransaction_ = true;
}

// With endTransaction false the changes are committed but the transaction goes on, with its table
// list and transaction lock kept. If a table's commit raises, inTransaction_ stays set and the
// caller can still roll back.
void TDataDirectory::Commit(bool forceFlush, bool endTransaction, bool noRemoteRequest) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  if (readOnly_ || !inTransaction_) return;
  if (session_.IsRemote() && !noRemoteRequest) {
    SendRemote(*this, REQUEST_COMMITTRANS, [&](TRemoteParamWriter& w) {
      w.WriteBool(endTransaction);
      w.WriteBool(forceFlush);
    });
  }
  if (restrictedTransaction_) {
    for (auto it = transactionTables_.rbegin(); it != transactionTables_.rend(); ++it)
      (*it)->Commit(forceFlush, endTransaction);
  } else {
    // The write lock spans the commits of all tables and is released on success and failure alike,
    // unlike the transaction lock, which is given up only when the transaction ends.
    if (locks_) locks_->LockAllTablesWrite();
    try {
      for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
        (*it)->Commit(forceFlush, endTransaction);
    } catch (...) {
      if (locks_) {
        try {
          locks_->UnlockAllTablesWrite();
        } catch (...) {
        }
      }
      throw;
    }
    if (locks_) locks_->UnlockAllTablesWrite();
    if (endTransaction && locks_) locks_->UnlockTransaction();
  }
  if (endTransaction) {
    inTransaction_ = false;
    restrictedTransaction_ = false;
    transactionTables_.clear();
    CloseTransactionTables();
  }
}

// Ends the transaction, unlike Commit, which can leave it running. Tables are undone in the
// reverse of list order before the transaction lock is released.
void TDataDirectory::Rollback(bool noRemoteRequest) {
  std::lock_guard<std::recursive_mutex> guard(tablesLock_);
  if (readOnly_ || !inTransaction_) return;
  if (session_.IsRemote() && !noRemoteRequest)
    SendRemote(*this, REQUEST_ROLLBACKTRANS, [](TRemoteParamWriter&) {});
  if (restrictedTransaction_) {
    for (auto it = transactionTables_.rbegin(); it != transactionTables_.rend(); ++it)
      (*it)->Rollback();
  } else {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->Rollback();
    if (locks_) locks_->UnlockTransaction();
  }
  inTransaction_ = false;
  restrictedTransaction_ = false;
  transactionTables_.clear();
  CloseTransactionTables();
}

void TDataDirectory::CommitOpenTransaction() {
  if (inTransaction_) Commit(true, true);
}

// Drops objects that only the transaction still held: those closed while it ran and those
// StartTransaction opened internally. Non-exclusive tables kept for statements stay, and with
// KeepTablesOpen nothing is dropped. It must run after the tables have left their transaction, or
// they would be skipped.
void TDataDirectory::CloseTransactionTables() {
  if (KeepTablesOpen) return;
  std::vector<TDataTable*> idle;
  for (const auto& t : tables_)
    if (t->OpenCount() == 0 && !t->InTransaction() && !(t->KeptForStatements && !t->Exclusive))
      idle.push_back(t.get());
  for (TDataTable* t : idle) {
    try {
      // A failed close is ignored and the object removed all the same, so the remaining idle
      // tables are still dealt with.
      t->Close(true, true);
    } catch (...) {
    }
    RemoveTable(t);
  }
}

// --- Backup and restore ----------------------------------------------------------------------

bool TDataDirectory::Backup(const std::string& fileName, const std::string& description,
                            const std::vector<std::string>& tables, int compressionLevel) {
  if (session_.IsRemote()) return RemoteBackup(*this, fileName, description, tables, compressionLevel);
  return BackupDatabase(*this, fileName, description, tables, compressionLevel);
}

bool TDataDirectory::GetBackupInfo(const std::string& fileName, std::string& description,
                                   std::vector<std::string>& tables, TDateTime& backupTime) {
  if (session_.IsRemote()) return RemoteGetBackupInfo(*this, fileName, description, tables, backupTime);
  return ReadBackupInfo(*this, fileName, description, tables, backupTime);
}

bool TDataDirectory::Restore(const std::string& fileName, const std::vector<std::string>& tables) {
  if (session_.IsRemote()) return RemoteRestore(*this, fileName, tables);
  return RestoreDatabase(*this, fileName, tables);
}

void TDataDirectory::DoProgress(const std::string& fileName, int32_t percent) {
  if (!onProgress_) return;
  // A server's report already carries its text.
  if (session_.IsRemote()) return onProgress_.Handler(onProgress_.UserData, this, fileName, percent);
  const TEngineSettings& s = session_.Engine().Settings;
  const std::pair<const std::string*, const char*> kinds[] = {
      {&s.TableDataExtension, " (data)"},
      {&s.TableIndexExtension, " (indexes)"},
      {&s.TableBlobExtension, " (BLOBs)"}};
  std::string_view last = fileName;
  if (size_t delim = last.find_last_of("/\\"); delim != std::string_view::npos)
    last.remove_prefix(delim + 1);
  for (const auto& [ext, label] : kinds) {
    // A changed length shows that the extension matched and was cut off. If the data extension
    // were .dat, a path ending in /customer.dat would be reported as "customer (data)". A file
    // with none of the three extensions is not reported.
    std::string bare = ExtractBareFileName(last, *ext);
    if (bare.size() != last.size()) {
      onProgress_.Handler(onProgress_.UserData, this, bare + label, percent);
      return;
    }
  }
}

void TDataDirectory::DoLog(const std::string& text) {
  if (onLog_) onLog_.Handler(onLog_.UserData, this, text);
}

}  // namespace brdb
