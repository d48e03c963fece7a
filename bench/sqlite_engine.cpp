// SQLite side of the benchmarks. Durability is matched to this engine's
// default: every operation is its own transaction and reaches the
// operating system when it ends (it survives the process being killed),
// but nothing waits for the disk (synchronous=OFF), as this engine flushes
// to disk only when told to. WAL keeps each commit one append, the mode
// SQLite users choose for this kind of work; its cache is as large as this
// engine's caches in the benchmark.
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/bench_engine.h"

namespace brask::bench {
namespace {

// Runs the contact and document operations on SQLite through prepared statements that are kept
// between calls. Contacts and documents have separate connections and files, and the create or
// open methods must run first because they prepare the statements. An operation binds its values,
// steps, copies out what it needs and resets the statement. No transaction is opened explicitly,
// so each write commits when its statement completes.
constexpr const char* kPragmas[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=MEMORY",
};
// KiB: 80 MiB, as this engine's caches in the benchmark's own cache mode;
// the other modes keep SQLite's default.
constexpr const char* kBenchCache = "PRAGMA cache_size=-81920";

// Owns one connection. It cannot be copied, as two owners would close the same handle; Close
// clears the pointer, so calling it twice is harmless.
class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() { Close(); }

  void Open(const std::string& path, CacheMode caches, bool sharedWriter) {
    Close();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      Fail("open " + path);
    if (sharedWriter) sqlite3_busy_timeout(db_, 60000);
    for (const char* p : kPragmas) Exec(p);
    if (caches == CacheMode::Bench) Exec(kBenchCache);
  }
  void Close() {
    // With statements still alive, sqlite3_close_v2 succeeds but keeps the connection open until
    // the last one is finalized. Finalize them first when the file must really be released.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err != nullptr ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(std::string("sqlite: ") + sql + ": " + msg);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused for a long time.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("sqlite: " + what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "?"));
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, reset after each use.
class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { Finalize(); }
  // Replaces an earlier statement, so the same object can serve a reopened database. The Db is
  // kept by pointer for error messages and must outlive its use here.
  void Prepare(Db& db, const char* sql) {
    Finalize();
    db_ = &db;
    s_ = db.Prepare(sql);
  }
  void Finalize() {
    if (s_ != nullptr) sqlite3_finalize(s_);
    s_ = nullptr;
  }
  sqlite3_stmt* operator*() const { return s_; }
  // Steps once: true for a row, false when done. With retryBusy a
  // statement that another process's write made busy (a WAL snapshot that
  // went stale is not waited for by the busy handler) starts again.
  bool Step(bool retryBusy = false) {
    for (;;) {
      const int rc = sqlite3_step(s_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      // The low byte is the primary result code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5,
      // SQLITE_BUSY. The reset gives up the stale snapshot and keeps the bindings, so the next
      // step runs with the same values on a new one. There is no limit on the number of tries.
      if (retryBusy && (rc & 0xFF) == SQLITE_BUSY) {
        sqlite3_reset(s_);
        continue;
      }
      db_->Fail(sqlite3_sql(s_));
    }
  }
  // Ends the execution, which also lets go of a read snapshot when a query stopped before its last
  // row. Clearing the bindings drops the pointers that BindText left behind.
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // The bytes are not copied (SQLITE_STATIC), so v must stay alive and unchanged until Reset.
  void BindText(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); }
  void BindInt(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }

 private:
  Db* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

// A NULL column becomes an empty string. The byte count is used for the length, so a text
// containing zero bytes is kept whole.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

void ReadRow(sqlite3_stmt* s, ContactRow& r) {
  r.Id = sqlite3_column_int(s, 0);
  r.Name = ColumnText(s, 1);
  r.Email = ColumnText(s, 2);
  r.City = ColumnText(s, 3);
  r.BirthDay = sqlite3_column_int(s, 4);
  r.Active = sqlite3_column_int(s, 5) != 0;
}

// Pasted into the SQL as an adjacent string literal. The order is a contract: ReadRow reads
// columns 0 to 5 by it, and Append binds parameters 1 to 6 by it.
#define CONTACT_COLUMNS "id, name, email, city, birth, active"

class SqliteEngine : public BenchEngine {
 public:
  SqliteEngine(const std::string& dir, CacheMode caches) : dir_(dir + "/sqlite"), caches_(caches) {
    std::filesystem::create_directories(dir_);
  }

  std::string Name() const override { return "sqlite"; }
  std::string Settings() const override {
    std::string s = std::string("SQLite ") + sqlite3_libversion() + ":";
    for (const char* p : kPragmas) s += std::string(" ") + (p + 7) + ";";
    s += caches_ == CacheMode::Bench ? std::string(" ") + (kBenchCache + 7) + ";" : " default cache_size;";
    s += " one transaction per operation (autocommit), prepared statements,"
         " INTEGER PRIMARY KEY, page_size 4096";
    return s;
  }

  // Call this before creating or opening a database, because the busy timeout is set only in Open.
  // The retry in Append and ModifyName reads the flag at each call.
  void SetSharedWriter() override { sharedWriter_ = true; }

  // One database file per table, so that a fresh table is a fresh file.
  void CreateContacts(const std::string& table) override {
    FreshDb(contacts_, table + ".db");
    contacts_.Exec(
        "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL,"
        " city TEXT, birth INTEGER, active INTEGER)");
    // Both indexes exist before the first row, so each Append also pays for maintaining them. The
    // unique one turns a repeated email into an error from Step.
    contacts_.Exec("CREATE INDEX contacts_name ON contacts(name)");
    contacts_.Exec("CREATE UNIQUE INDEX contacts_email ON contacts(email)");
    PrepareContacts();
  }
  // Keeps the data of an existing file. The old statements go first so that Open can really close
  // the previous connection.
  void OpenContacts(const std::string& table) override {
    FinalizeContacts();
    contacts_.Open(dir_ + "/" + table + ".db", caches_, sharedWriter_);
    PrepareContacts();
  }
  // The table must exist by now, since preparing a statement resolves its table and column names.
  void PrepareContacts() {
    insert_.Prepare(contacts_, "INSERT INTO contacts (" CONTACT_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?)");
    byId_.Prepare(contacts_, "SELECT " CONTACT_COLUMNS " FROM contacts WHERE id = ?");
    byEmail_.Prepare(contacts_, "SELECT " CONTACT_COLUMNS " FROM contacts WHERE email = ?");
    scan_.Prepare(contacts_, "SELECT " CONTACT_COLUMNS " FROM contacts ORDER BY name");
    range_.Prepare(contacts_, "SELECT " CONTACT_COLUMNS " FROM contacts WHERE id BETWEEN ? AND ? ORDER BY id");
    update_.Prepare(contacts_, "UPDATE contacts SET name = ? WHERE id = ?");
    delete_.Prepare(contacts_, "DELETE FROM contacts WHERE id = ?");
  }

  void Append(const ContactRow& r) override {
    insert_.BindInt(1, r.Id);
    insert_.BindText(2, r.Name);
    insert_.BindText(3, r.Email);
    insert_.BindText(4, r.City);
    insert_.BindInt(5, r.BirthDay);
    insert_.BindInt(6, r.Active ? 1 : 0);
    insert_.Step(sharedWriter_);
    insert_.Reset();
  }
  bool FindById(int32_t id, ContactRow& out) override {
    byId_.BindInt(1, id);
    return FetchOne(byId_, out);
  }
  bool FindByEmail(const std::string& email, ContactRow& out) override {
    // Bound without a copy, which is enough because FetchOne resets the statement before this
    // method returns.
    byEmail_.BindText(1, email);
    return FetchOne(byEmail_, out);
  }
  int64_t ScanByName(uint64_t& digest) override { return FetchAll(scan_, digest); }
  int64_t RangeById(int32_t lo, int32_t hi, uint64_t& digest) override {
    range_.BindInt(1, lo);
    range_.BindInt(2, hi);
    return FetchAll(range_, digest);
  }
  int64_t ScanById(uint64_t& digest) override {
    // Prepared anew at each call, unlike the other scans, and finalized on return.
    Stmt all;
    all.Prepare(contacts_, "SELECT " CONTACT_COLUMNS " FROM contacts ORDER BY id");
    return FetchAll(all, digest);
  }
  bool ModifyName(int32_t id, const std::string& name) override {
    update_.BindText(1, name);
    update_.BindInt(2, id);
    update_.Step(sharedWriter_);
    update_.Reset();
    // Counts the rows matched by the update just completed, even if the name was already the same:
    // 1 when the id exists, 0 when it does not. Resetting the statement does not change the count.
    return sqlite3_changes(contacts_.get()) == 1;
  }
  bool DeleteById(int32_t id) override {
    delete_.BindInt(1, id);
    delete_.Step();
    delete_.Reset();
    return sqlite3_changes(contacts_.get()) == 1;
  }

  void CreateDocs() override {
    FreshDb(docs_, "docs.db");
    docs_.Exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
    docInsert_.Prepare(docs_, "INSERT INTO docs (id, data) VALUES (?, ?)");
    docRead_.Prepare(docs_, "SELECT data FROM docs WHERE id = ?");
  }
  // A plain insert: an id that is already stored violates the primary key and throws.
  void WriteBlob(int32_t id, const std::string& data) override {
    docInsert_.BindInt(1, id);
    sqlite3_bind_blob(*docInsert_, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    docInsert_.Step();
    docInsert_.Reset();
  }
  bool ReadBlob(int32_t id, std::string& out) override {
    docRead_.BindInt(1, id);
    const bool found = docRead_.Step();
    if (found) {
      // The pointer belongs to the statement and is valid only until the next step or reset, so
      // the bytes are copied out before Reset. When no row is found, out keeps its old content.
      const void* p = sqlite3_column_blob(*docRead_, 0);
      out.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(*docRead_, 0)));
    }
    docRead_.Reset();
    return found;
  }

 private:
  // Closes db (statements first) and starts over on an empty file.
  void FinalizeContacts() {
    for (Stmt* s : {&insert_, &byId_, &byEmail_, &scan_, &range_, &update_, &delete_}) s->Finalize();
  }
  // The order matters: statements are finalized so that Close releases the files, and only then
  // are they removed and a new database opened. The address of db tells which group of statements
  // belongs to it.
  void FreshDb(Db& db, const std::string& file) {
    if (&db == &contacts_) {
      FinalizeContacts();
    } else {
      docInsert_.Finalize();
      docRead_.Finalize();
    }
    db.Close();
    const std::string path = dir_ + "/" + file;
    // The WAL and shared-memory files must go along with the database, or a leftover log could be
    // taken for part of the new one. Removing a file that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    db.Open(path, caches_, sharedWriter_);
  }
  // Reads at most one row, which suffices because id and email are unique. The row is copied
  // before the reset makes its column values invalid.
  static bool FetchOne(Stmt& s, ContactRow& out) {
    const bool found = s.Step();
    if (found) ReadRow(*s, out);
    s.Reset();
    return found;
  }
  // Adds to digest without clearing it, so the caller sets the starting value. As a sum, it does
  // not depend on the order of the rows.
  static int64_t FetchAll(Stmt& s, uint64_t& digest) {
    int64_t n = 0;
    ContactRow r;
    while (s.Step()) {
      ReadRow(*s, r);
      digest += RowDigest(r);
      ++n;
    }
    s.Reset();
    return n;
  }

  std::string dir_;
  CacheMode caches_;
  bool sharedWriter_ = false;
  // Statements are declared after their databases so they go first.
  Db contacts_, docs_;
  Stmt insert_, byId_, byEmail_, scan_, range_, update_, delete_;
  Stmt docInsert_, docRead_;
};

}  // namespace

std::unique_ptr<BenchEngine> MakeSqliteEngine(const std::string& dir, CacheMode caches) {
  return std::make_unique<SqliteEngine>(dir, caches);
}

}  // namespace brask::bench
