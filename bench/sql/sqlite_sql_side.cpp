// SQLite's side of the SQL benchmark: prepared statements, every row
// stepped through and its columns read. Durability as this engine's
// default: each statement outside a transaction commits on its own and
// reaches the operating system, nothing waits for the disk
// (synchronous=OFF).
#include <sqlite3.h>

#include <filesystem>

#include "bench/sql/sql_side.h"

namespace brask::bench {
namespace {

// Builds each generated table in an SQLite database file and answers statements with a row count
// and a digest of the values read. Load turns a table description into SQL text, inserts the rows
// in one transaction, then adds the indexes. Run prepares its SQL once, binds and steps it for
// each parameter set, and passes every row through HashRow into AddRow. Both work on the one
// connection that the constructor opens and configures.
constexpr const char* kPragmas[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=MEMORY",
};
constexpr const char* kBigCache = "PRAGMA cache_size=-81920";  // KiB: 80 MiB

class SqliteSqlSide : public SqlSide {
 public:
  // The database file is kept from earlier runs, since nothing here deletes it; Load therefore
  // drops a table before creating it.
  SqliteSqlSide(const std::string& dir, bool bigCaches) : bigCaches_(bigCaches) {
    std::filesystem::create_directories(dir + "/sqlite_sql");
    const std::string path = dir + "/sqlite_sql/bench.db";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      Fail("open " + path);
    // synchronous and temp_store belong to the connection, not to the file, so they must be set at
    // every open. The row that journal_mode returns is discarded by Exec.
    for (const char* p : kPragmas) Exec(p);
    if (bigCaches) Exec(kBigCache);
    // FTS5 is a compile-time option of SQLite: asked by trying it.
    sqlite3_stmt* probe = nullptr;
    hasFts5_ = sqlite3_prepare_v2(db_, "CREATE VIRTUAL TABLE temp.fts5_probe USING fts5(x)", -1, &probe, nullptr) ==
               SQLITE_OK;
    // The probe is compiled but not stepped, so it creates no table. Finalizing a null statement
    // does nothing, which covers a failed prepare.
    sqlite3_finalize(probe);
  }
  ~SqliteSqlSide() override { sqlite3_close_v2(db_); }

  std::string Name() const override { return "sqlite"; }
  std::string Settings() const override {
    std::string s = std::string("SQLite ") + sqlite3_libversion() + ", prepared statements:";
    for (const char* p : kPragmas) s += std::string(" ") + (p + 7) + ";";
    return s + (bigCaches_ ? std::string(" ") + (kBigCache + 7) + ";" : " default cache_size;");
  }

  void DropIfExists(const std::string& table) override {
    // The full-text index is a table of its own; dropping only its content table would leave it
    // behind.
    if (hasFts5_) Exec("DROP TABLE IF EXISTS " + table + "_fts");
    Exec("DROP TABLE IF EXISTS " + table);
  }

  void Load(const SqlTable& t) override {
    DropIfExists(t.Name);
    // For columns id and name (a text of width 20) in table t, these become "CREATE TABLE t (id
    // INTEGER, name VARCHAR(20), PRIMARY KEY (id))" and "INSERT INTO t VALUES (?, ?)". The comma
    // after the last column leads into the key clause.
    std::string create = "CREATE TABLE " + t.Name + " (", insert = "INSERT INTO " + t.Name + " VALUES (";
    std::string fullText;
    for (size_t i = 0; i < t.Columns.size(); ++i) {
      const SqlColumn& c = t.Columns[i];
      create += c.Name + (c.Text ? " VARCHAR(" + std::to_string(c.Width) + "), " : " INTEGER, ");
      insert += i == 0 ? "?" : ", ?";
      if (!c.FullText) continue;
      if (!fullText.empty()) fullText += ", ";
      fullText += c.Name;
    }
    Exec(create + "PRIMARY KEY (" + t.Columns.front().Name + "))");
    // Without this transaction every inserted row would be a commit of its own.
    Exec("BEGIN");
    sqlite3_stmt* s = Prepare(insert + ")");
    for (const SqlParams& row : t.Rows) {
      Bind(s, row);
      if (sqlite3_step(s) != SQLITE_DONE) Fail(insert);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
    // The indexes come after the rows, so each is built once from the full table instead of being
    // updated by every insert.
    for (const SqlColumn& col : t.Columns)
      if (col.Indexed) Exec("CREATE INDEX " + t.Name + "_" + col.Name + " ON " + t.Name + " (" + col.Name + ")");
    if (!fullText.empty() && hasFts5_) {
      // An external-content FTS5 table: the words index the rows of t.
      Exec("CREATE VIRTUAL TABLE " + t.Name + "_fts USING fts5(" + fullText + ", content='" + t.Name +
           "', content_rowid='" + t.Columns.front().Name + "')");
      // An external-content table does not index rows that already exist. This FTS5 command reads
      // them from the content table; without it a search would find nothing.
      Exec("INSERT INTO " + t.Name + "_fts(" + t.Name + "_fts) VALUES('rebuild')");
    }
    // Gathers statistics for the query planner, so it has to follow the rows and the indexes.
    Exec("ANALYZE");
  }

  SqlAnswer Run(const std::string& sql, const std::vector<SqlParams>& params, bool ordered, bool) override {
    SqlAnswer answer;
    if (!hasFts5_ && sql.find(" MATCH ") != std::string::npos) throw Unavailable("no FTS5 in this SQLite");
    sqlite3_stmt* s = Prepare(sql);
    try {
      // One empty parameter set: Bind then binds nothing and the statement still runs once.
      const std::vector<SqlParams> once(1);
      for (const SqlParams& p : params.empty() ? once : params) {
        Bind(s, p);
        for (;;) {
          const int rc = sqlite3_step(s);
          if (rc == SQLITE_DONE) break;
          if (rc != SQLITE_ROW) Fail(sql);
          AddRow(answer, HashRow(s), ordered);
        }
        // A statement must be reset before it can be bound again for the next set.
        sqlite3_reset(s);
      }
    } catch (...) {
      sqlite3_finalize(s);
      throw;
    }
    sqlite3_finalize(s);
    return answer;
  }

 private:
  static uint64_t HashRow(sqlite3_stmt* s) {
    RowHasher h;
    const int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      // Chooses by the type of the value in this row, not by the declared column type, which
      // SQLite does not enforce on ordinary tables.
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
          h.Int(sqlite3_column_int64(s, i));
          break;
        case SQLITE_FLOAT:
          h.Real(sqlite3_column_double(s, i));
          break;
        case SQLITE_TEXT:
          h.Text(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                 static_cast<size_t>(sqlite3_column_bytes(s, i)));
          break;
        default:
          h.Null();
      }
    }
    return h.Value();
  }
  // Parameter places count from 1. Resetting a statement keeps its bindings, so each set must fill
  // every place or an older value stays in use. Texts are copied (SQLITE_TRANSIENT).
  static void Bind(sqlite3_stmt* s, const SqlParams& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* v = std::get_if<int64_t>(&p[i])) {
        sqlite3_bind_int64(s, at, *v);
      } else {
        const std::string& text = std::get<std::string>(p[i]);
        sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
  }
  // The caller owns the statement and must finalize it.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err != nullptr ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + sql + ": " + msg);
    }
  }
  // sqlite3_errmsg describes the latest call on the connection, so call this before any other
  // SQLite call.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  bool bigCaches_;
  bool hasFts5_ = false;
};

}  // namespace

std::unique_ptr<SqlSide> MakeSqliteSqlSide(const std::string& dir, bool bigCaches) {
  return std::make_unique<SqliteSqlSide>(dir, bigCaches);
}

}  // namespace brask::bench
