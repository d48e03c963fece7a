// This engine's SQL answers against SQLite's: generated tables and
// generated queries run on both, and the row sets must agree.
//
// The generator stays inside what both dialects mean alike. Where the
// dialect defines a difference, the generator avoids the form:
// - two-valued NULL logic: a comparison with NULL is false here, and
//   NULL <> k is true, so NOT never covers a condition on a nullable
//   column (in SQLite NOT of an unknown stays unknown) and c <> k is
//   written (c <> k OR c IS NULL), which both read alike;
// - ORDER BY: rows are compared as sorted lists unless the query orders
//   by the unique key, so neither the order of equal keys nor where NULLs
//   sort matters;
// - AVG over integers, and every other aggregate, is not generated yet
//   (single-table SELECT is what runs today; joins, grouping, set
//   operations and data changes join the generator as they land);
// - an empty string is stored as NULL here, so no generated text is
//   empty, and texts are lower-case ASCII so that LIKE (case-insensitive
//   in SQLite) and the collations agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_value_text.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "tests/platform/os/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

using Rows = std::vector<std::string>;

// A random source that gives the same numbers everywhere (the standard
// distributions do not).
class Random {
 public:
  explicit Random(uint64_t seed) : gen_(seed) {}
  int Below(int n) { return static_cast<int>(gen_() % static_cast<uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
  }

 private:
  std::mt19937_64 gen_;
};

const std::vector<std::string> kWords = {"ab", "abc", "abd", "b", "bcd", "cab", "dd", "ace", "bead", "cede", "zz", "aa"};

class SqlDifferentialTest : public testing::TSqlTest {
 protected:
  void SetUp() override {
    TSqlTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    TSqlTest::TearDown();
  }

  // Runs sql on both engines (setup statements, no rows expected).
  void Both(const std::string& sql) {
    TQueryStatement s(database_);
    s.Prepare(sql);
    s.Execute();
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  }

  Rows Brdb(const std::string& sql, bool live) {
    TQueryStatement s(database_);
    s.RequestLive = live;
    s.Prepare(sql);
    TDataCursor* c = s.Execute();
    Rows rows;
    if (c == nullptr) return rows;
    std::vector<uint8_t> record(c->GetRecordBufferSize());
    c->SetToBegin();
    while (c->GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      std::string row;
      for (int32_t i = 1; i <= c->GetCursorFieldCount(); ++i)
        row += (i > 1 ? "|" : "") + SqlFieldValueText(*c, i, record.data());
      rows.push_back(row);
    }
    return rows;
  }

  Rows Lite(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    Rows rows;
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "sqlite: " << sqlite3_errmsg(lite_) << " in " << sql;
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) row += "|";
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(s, i)); break;
          default: row += EscapeSqlText(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

  // g: id key; a indexed, with repeats; b signed; c nullable; s indexed,
  // from a small set of words; t nullable words.
  void MakeTable(Random& r, int count) {
    Both("CREATE TABLE g (id INTEGER, a INTEGER, b INTEGER, c INTEGER, s VARCHAR(10), t VARCHAR(10), "
         "PRIMARY KEY (id))");
    Both("CREATE INDEX g_a ON g (a)");
    Both("CREATE INDEX g_s ON g (s)");
    std::string insert;
    for (int id = 1; id <= count; ++id) {
      std::string t = "NULL";
      if (!r.Chance(10)) {
        t = "'";
        for (int k = r.Between(1, 6); k > 0; --k) t += static_cast<char>('a' + r.Below(5));
        t += "'";
      }
      Both("INSERT INTO g (id, a, b, c, s, t) VALUES (" + std::to_string(id) + ", " + std::to_string(r.Below(30)) +
           ", " + std::to_string(r.Between(-100, 100)) + ", " +
           (r.Chance(15) ? std::string("NULL") : std::to_string(r.Below(50))) + ", '" + r.Pick(kWords) + "', " + t +
           ")");
    }
  }

  sqlite3* lite_ = nullptr;
};

// --- Query generator -------------------------------------------------------------------

const std::vector<std::string> kOps = {"=", "<>", "<", ">", "<=", ">="};

std::string IntColumn(Random& r, bool nullable) {
  return nullable ? r.Pick(std::vector<std::string>{"id", "a", "b", "c"})
                  : r.Pick(std::vector<std::string>{"id", "a", "b"});
}

std::string Constant(Random& r, const std::string& column) {
  if (column == "id") return std::to_string(r.Between(-5, 320));
  if (column == "a") return std::to_string(r.Between(-2, 32));
  if (column == "c") return std::to_string(r.Between(-2, 52));
  return std::to_string(r.Between(-110, 110));
}

std::string Pattern(Random& r) {
  std::string p;
  for (int k = r.Between(1, 2); k > 0; --k) p += static_cast<char>('a' + r.Below(5));
  switch (r.Below(4)) {
    case 0: return "'" + p + "%'";
    case 1: return "'%" + p + "%'";
    case 2: return "'%" + p + "'";
    default: return "'_" + p + "%'";
  }
}

// One condition; nullable: it may read the nullable columns.
std::string Atom(Random& r, bool nullable) {
  switch (r.Below(10)) {
    case 0:
    case 1: {
      const std::string c = IntColumn(r, nullable);
      const std::string& op = r.Pick(kOps);
      // NULL <> k holds here; written so that both dialects mean it.
      if (c == "c" && op == "<>") return "(c <> " + Constant(r, c) + " OR c IS NULL)";
      return c + " " + op + " " + Constant(r, c);
    }
    case 2: {
      const std::string c = IntColumn(r, nullable);
      return c + " BETWEEN " + Constant(r, c) + " AND " + Constant(r, c);
    }
    case 3: {
      const std::string c = IntColumn(r, nullable);
      return c + " IN (" + Constant(r, c) + ", " + Constant(r, c) + ", " + Constant(r, c) + ")";
    }
    case 4: return "s " + r.Pick(kOps) + " '" + r.Pick(kWords) + "'";
    case 5: return (nullable && r.Chance(50) ? "t" : "s") + std::string(" LIKE ") + Pattern(r);
    case 6:
      if (nullable) return r.Pick(std::vector<std::string>{"c", "t"}) + (r.Chance(50) ? " IS NULL" : " IS NOT NULL");
      return "a + b > " + std::to_string(r.Between(-60, 60));
    case 7: return "a * 2 " + r.Pick(kOps) + " " + std::to_string(r.Between(0, 60));
    case 8: return "b - a < " + std::to_string(r.Between(-80, 40));
    default: return r.Chance(50) ? "1 = 1" : "2 < 1";
  }
}

std::string Condition(Random& r, int depth, bool nullable) {
  if (depth == 0 || r.Chance(35)) return Atom(r, nullable);
  switch (r.Below(5)) {
    case 0:
    case 1: return "(" + Condition(r, depth - 1, nullable) + " AND " + Condition(r, depth - 1, nullable) + ")";
    case 2:
    case 3: return "(" + Condition(r, depth - 1, nullable) + " OR " + Condition(r, depth - 1, nullable) + ")";
    default: return "NOT (" + Condition(r, depth - 1, false) + ")";
  }
}

struct Query {
  std::string Brdb, Lite;
  bool Ordered = false;
};

Query MakeQuery(Random& r) {
  std::vector<std::string> columns = {"id", "a", "b", "c", "s", "t", "a + b", "b * 2"};
  std::vector<std::string> picked;
  for (int n = r.Between(1, 4); n > 0; --n) {
    const std::string& c = r.Pick(columns);
    if (std::find(picked.begin(), picked.end(), c) == picked.end()) picked.push_back(c);
  }
  const bool ordered = r.Chance(30);
  if (ordered && std::find(picked.begin(), picked.end(), "id") == picked.end()) picked.insert(picked.begin(), "id");
  const bool distinct = !ordered && r.Chance(20);
  std::string list;
  for (const std::string& c : picked) list += (list.empty() ? "" : ", ") + c;
  std::string q = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM g";
  if (r.Chance(90)) q += " WHERE " + Condition(r, 3, true);
  Query out{q, q, ordered};
  if (ordered) {
    const std::string dir = r.Chance(50) ? " DESC" : "";
    out.Brdb += " ORDER BY id" + dir;
    out.Lite += " ORDER BY id" + dir;
    if (r.Chance(50)) {
      const std::string n = std::to_string(r.Between(0, 20));
      out.Brdb += " TOP " + n;
      out.Lite += " LIMIT " + n;
    }
  }
  return out;
}

TEST_F(SqlDifferentialTest, GeneratedFiltersAgreeWithSqlite) {
  Random r(20261217);
  MakeTable(r, 300);
  int failures = 0;
  for (int i = 0; i < 400 && failures < 5; ++i) {
    const Query q = MakeQuery(r);
    const bool live = r.Chance(50);
    Rows mine;
    try {
      mine = Brdb(q.Brdb, live);
    } catch (const EBRDBEngineError& e) {
      ADD_FAILURE() << q.Brdb << (live ? " (live)" : "") << ": " << e.what();
      ++failures;
      continue;
    }
    Rows theirs = Lite(q.Lite);
    if (!q.Ordered) {
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
    }
    if (mine != theirs) {
      ++failures;
      std::string a, b;
      for (size_t k = 0; k < std::min<size_t>(mine.size(), 8); ++k) a += mine[k] + "; ";
      for (size_t k = 0; k < std::min<size_t>(theirs.size(), 8); ++k) b += theirs[k] + "; ";
      ADD_FAILURE() << q.Brdb << (live ? " (live)" : "") << "\n  brdb " << mine.size() << " rows: " << a
                    << "\n  sqlite " << theirs.size() << " rows: " << b;
    }
  }
}

}  // namespace
}  // namespace brdb
