// This engine's SQL answers against SQLite's: generated tables and
// generated statements run on both, and the row sets (and, for data
// changes, the rows affected and the tables left behind) must agree.
//
// The generator stays inside what both dialects mean alike. Where the
// dialect defines a difference, the generator avoids the form or writes
// it so that both read it alike (each place says which):
// - two-valued NULL logic: a comparison with NULL is false here, NULL <> k
//   is true and NULL = NULL is true, so NOT never covers a condition on a
//   nullable column (in SQLite NOT of an unknown stays unknown), c <> k is
//   written (c <> k OR c IS NULL), an ordering comparison of a nullable
//   text (a NULL text orders as an empty one here) asks for it to be
//   non-null, a comparison of two nullable operands also asks for both to
//   be non-null, and a join on two nullable keys asks for the joined key
//   to be non-null (NULL keys match here);
// - NOT IN (SELECT ...): the sub-select's column never holds NULL and a
//   nullable tested value is written (x NOT IN (...) OR x IS NULL);
// - AVG over integers truncates here: SQLite's side reads
//   CAST(AVG(x) AS INTEGER);
// - ORDER BY: rows are compared as sorted lists unless the query orders
//   by the unique key or by every selected column (rows equal in that
//   order are equal whole), so the order of equal keys never matters;
//   NULLs sort first going up and last going down in both;
// - INTERSECT ALL and EXCEPT ALL, which SQLite lacks, are worked out from
//   SQLite's rows of each member (bag semantics, left to right, as the
//   set operations are applied here);
// - an empty string is stored as NULL here, so no generated text is
//   empty, and texts are lower-case ASCII so that LIKE (case-insensitive
//   in SQLite) and the collations agree; floats are quarters, so sums are
//   exact in any order.
//
// Set BRASK_SQL_DIFF_SEED to run the generators from another seed; every
// disagreement names the seed and the statement. BRASK_SQL_DIFF_TRACE=1
// prints every statement (the setup and data changes make a script to
// replay when a data change disagrees).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_value_text.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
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

bool Tracing() {
  const char* text = std::getenv("BRASK_SQL_DIFF_TRACE");
  return text != nullptr && *text != '\0' && *text != '0';
}

uint64_t SeedOr(uint64_t fallback) {
  const char* text = std::getenv("BRASK_SQL_DIFF_SEED");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

const std::vector<std::string> kWords = {"ab", "abc", "abd", "b", "bcd", "cab", "dd", "ace", "bead", "cede", "zz", "aa"};
const std::vector<std::string> kOps = {"=", "<>", "<", ">", "<=", ">="};

std::string FloatText(double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// --- Columns and conditions -------------------------------------------------------------

// A column a generated condition may read: its name as written (qualified
// in joins), its kind and range of values, and whether it can be NULL
// (from the data or from the null side of an outer join).
struct Column {
  std::string Name;
  char Kind;  // 'i' integer, 'f' float, 's' text
  int Lo = 0, Hi = 0;
  bool Nullable = false;
};
using Scope = std::vector<Column>;

// g: id key; a indexed, with repeats; b signed; c nullable; s indexed,
// from a small set of words; t nullable words; f nullable quarters.
// h: hid key; ga indexed, nullable, pointing at g.a (some misses); hb
// unindexed repeats; hc nullable; hs words.
// k: kid key; kb nullable, pointing at g.a and h.hc; kt nullable words.
const std::map<std::string, Scope> kTables = {
    {"g",
     {{"id", 'i', 1, 200},
      {"a", 'i', 0, 29},
      {"b", 'i', -100, 100},
      {"c", 'i', 0, 49, true},
      {"s", 's'},
      {"t", 's', 0, 0, true},
      {"f", 'f', -200, 200, true}}},
    {"h", {{"hid", 'i', 1, 60}, {"ga", 'i', 0, 34, true}, {"hb", 'i', 0, 19}, {"hc", 'i', 0, 49, true}, {"hs", 's'}}},
    {"k", {{"kid", 'i', 0, 24}, {"kb", 'i', 0, 29, true}, {"kt", 's', 0, 0, true}}},
};

// The columns of table as a scope: qualified by the table name or not,
// all nullable on the null side of an outer join.
Scope TableScope(const std::string& table, bool qualified, bool nullSide = false) {
  Scope scope = kTables.at(table);
  for (Column& c : scope) {
    if (qualified) c.Name = table + "." + c.Name;
    c.Nullable = c.Nullable || nullSide;
  }
  return scope;
}

Scope Usable(const Scope& scope, bool nullable, const std::string& kinds) {
  Scope out;
  for (const Column& c : scope)
    if ((nullable || !c.Nullable) && kinds.find(c.Kind) != std::string::npos) out.push_back(c);
  return out;
}

std::string Constant(Random& r, const Column& c) {
  if (c.Kind == 's') return "'" + r.Pick(kWords) + "'";
  const int lo = c.Lo - 3, hi = c.Hi + 3;
  if (c.Kind == 'f') return FloatText(r.Between(lo, hi) / 4.0);
  return std::to_string(r.Between(lo, hi));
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

// lhs op rhs, where the named columns are the nullable ones read on
// either side, written so that both dialects mean it: NULL <> k holds here
// and NULL = NULL too.
std::string Comparison(const std::string& lhs, const std::string& op, const std::string& rhs,
                       const std::vector<std::string>& nullable, bool bothSides) {
  if (nullable.empty()) return lhs + " " + op + " " + rhs;
  std::string out = "(" + lhs + " " + op + " " + rhs;
  if (op == "<>") {
    for (const std::string& n : nullable) out += " OR " + n + " IS NULL";
  } else if (bothSides) {
    for (const std::string& n : nullable) out += " AND " + n + " IS NOT NULL";
  }
  return out + ")";
}

std::vector<std::string> NullableNames(std::initializer_list<const Column*> columns) {
  std::vector<std::string> out;
  for (const Column* c : columns)
    if (c->Nullable) out.push_back(c->Name);
  return out;
}

// One condition over scope; nullable: it may read the nullable columns;
// constant: it may be a condition without columns.
std::string Atom(Random& r, const Scope& scope, bool nullable, bool constant = true) {
  const Scope numbers = Usable(scope, nullable, "if");
  const Scope texts = Usable(scope, nullable, "s");
  int kind = r.Below(11);
  if (!constant && kind == 10) kind = 0;
  if (numbers.empty() || (texts.empty() && (kind == 4 || kind == 5))) return r.Chance(50) ? "1 = 1" : "2 < 1";
  switch (kind) {
    case 0:
    case 1: {
      const Column& c = r.Pick(numbers);
      return Comparison(c.Name, r.Pick(kOps), Constant(r, c), NullableNames({&c}), false);
    }
    case 2: {
      // Mostly a range that can hold rows.
      const Column& c = r.Pick(numbers);
      std::string lo = Constant(r, c), hi = Constant(r, c);
      if (r.Chance(80) && std::stod(lo) > std::stod(hi)) std::swap(lo, hi);
      return c.Name + " BETWEEN " + lo + " AND " + hi;
    }
    case 3: {
      const Column& c = r.Pick(numbers);
      if (r.Chance(70)) return c.Name + " IN (" + Constant(r, c) + ", " + Constant(r, c) + ", " + Constant(r, c) + ")";
      // A long list (looked up in a hash set when its members are
      // integers), IN or NOT IN; NULL NOT IN (...) holds here.
      std::string list = Constant(r, c);
      for (int k = r.Between(10, 40); k > 0; --k) list += ", " + Constant(r, c);
      if (r.Chance(50)) return c.Name + " IN (" + list + ")";
      if (c.Nullable) return "(" + c.Name + " NOT IN (" + list + ") OR " + c.Name + " IS NULL)";
      return c.Name + " NOT IN (" + list + ")";
    }
    case 4: {
      const Column& c = r.Pick(texts);
      const std::string& op = r.Pick(kOps);
      // A NULL text is ordered as an empty text here.
      if (c.Nullable && op != "=" && op != "<>")
        return "(" + c.Name + " " + op + " " + Constant(r, c) + " AND " + c.Name + " IS NOT NULL)";
      return Comparison(c.Name, op, Constant(r, c), NullableNames({&c}), false);
    }
    case 5: return r.Pick(texts).Name + " LIKE " + Pattern(r);
    case 6: {
      if (nullable) {
        std::vector<std::string> names;
        for (const Column& c : scope)
          if (c.Nullable) names.push_back(c.Name);
        if (!names.empty()) return r.Pick(names) + (r.Chance(50) ? " IS NULL" : " IS NOT NULL");
      }
      const Column& x = r.Pick(numbers);
      const Column& y = r.Pick(numbers);
      return Comparison(x.Name + " + " + y.Name, ">", std::to_string(r.Between(-60, 60)), NullableNames({&x, &y}),
                        false);
    }
    case 7: {
      const Column& c = r.Pick(numbers);
      return Comparison(c.Name + " * 2", r.Pick(kOps), std::to_string(r.Between(0, 60)), NullableNames({&c}),
                        false);
    }
    case 8: {
      const Column& x = r.Pick(numbers);
      const Column& y = r.Pick(numbers);
      return Comparison(x.Name + " - " + y.Name, "<", std::to_string(r.Between(-80, 40)), NullableNames({&x, &y}),
                        false);
    }
    case 9: {
      // Two columns, in joins often of two tables.
      const Column& x = r.Pick(numbers);
      const Column& y = r.Pick(numbers);
      return Comparison(x.Name, r.Pick(kOps), y.Name, NullableNames({&x, &y}), true);
    }
    default: return r.Chance(50) ? "1 = 1" : "2 < 1";
  }
}

std::string Condition(Random& r, int depth, const Scope& scope, bool nullable) {
  if (depth == 0 || r.Chance(35)) return Atom(r, scope, nullable);
  switch (r.Below(5)) {
    case 0:
    case 1:
      return "(" + Condition(r, depth - 1, scope, nullable) + " AND " + Condition(r, depth - 1, scope, nullable) + ")";
    case 2:
    case 3:
      return "(" + Condition(r, depth - 1, scope, nullable) + " OR " + Condition(r, depth - 1, scope, nullable) + ")";
    default: return "NOT (" + Condition(r, depth - 1, scope, false) + ")";
  }
}

// A statement as each engine is given it; ordered: the rows come in a
// defined order.
struct Query {
  std::string Brdb, Lite;
  bool Ordered = false;
};

Query Same(const std::string& sql) { return Query{sql, sql, false}; }

// Orders q by every one of its columns, each ascending or descending,
// and at times keeps only the first rows: rows equal in the order are
// equal whole, so the order is defined (NULLs come first going up and
// last going down in both dialects).
void OrderAll(Random& r, Query& q, size_t columns) {
  std::string order;
  for (size_t c = 1; c <= columns; ++c) order += (c == 1 ? " ORDER BY " : ", ") + std::to_string(c) + (r.Chance(40) ? " DESC" : "");
  q.Brdb += order;
  q.Lite += order;
  if (r.Chance(40)) {
    const std::string n = std::to_string(r.Between(0, 12));
    q.Brdb += " TOP " + n;
    q.Lite += " LIMIT " + n;
  }
  q.Ordered = true;
}

std::string List(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// 1 to max distinct items of choices.
std::vector<std::string> PickSome(Random& r, const std::vector<std::string>& choices, int max) {
  std::vector<std::string> picked;
  for (int n = r.Between(1, max); n > 0; --n) {
    const std::string& c = r.Pick(choices);
    if (std::find(picked.begin(), picked.end(), c) == picked.end()) picked.push_back(c);
  }
  return picked;
}

std::vector<std::string> Names(const Scope& scope) {
  std::vector<std::string> out;
  for (const Column& c : scope) out.push_back(c.Name);
  return out;
}

// --- Fixture ----------------------------------------------------------------------------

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
    if (Tracing()) std::fprintf(stderr, "%s;\n", sql.c_str());
    TQueryStatement s(database_);
    s.Prepare(sql);
    s.Execute();
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  }

  static Rows ReadRows(TDataCursor* c) {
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

  Rows Brdb(const std::string& sql, bool live) {
    TQueryStatement s(database_);
    s.RequestLive = live;
    s.Prepare(sql);
    return ReadRows(s.Execute());
  }

  // Runs a data change here; its rows affected.
  int32_t BrdbChange(const std::string& sql) {
    TQueryStatement s(database_);
    s.Prepare(sql);
    s.Execute();
    return s.RowsAffected;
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
          case SQLITE_FLOAT: row += FloatText(sqlite3_column_double(s, i)); break;
          default: row += EscapeSqlText(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

  // Runs a data change on SQLite; its rows changed.
  int LiteChange(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "sqlite: " << (err ? err : "") << " in " << sql;
      sqlite3_free(err);
      return -1;
    }
    return sqlite3_changes(lite_);
  }

  static std::string Show(const Rows& rows) {
    std::string out = std::to_string(rows.size()) + " rows: ";
    for (size_t k = 0; k < std::min<size_t>(rows.size(), 10); ++k) out += rows[k] + "; ";
    return out;
  }

  // Records a disagreement of mine and theirs for what; false when they
  // differ.
  bool Agree(const std::string& what, Rows mine, Rows theirs, bool ordered) {
    if (!ordered) {
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
    }
    if (mine == theirs) return true;
    ++failures_;
    ADD_FAILURE() << "seed " << seed_ << ": " << what << "\n  brdb " << Show(mine) << "\n  sqlite " << Show(theirs);
    return false;
  }

  // Runs q on both engines (theirs: SQLite's rows when the caller worked
  // them out itself).
  void Check(const Query& q, bool live, const Rows* theirs = nullptr) {
    Rows mine;
    try {
      mine = Brdb(q.Brdb, live);
    } catch (const EBRDBEngineError& e) {
      ++failures_;
      ADD_FAILURE() << "seed " << seed_ << ": " << q.Brdb << (live ? " (live)" : "") << ": " << e.what();
      return;
    }
    if (Tracing()) std::fprintf(stderr, "%s; -- %zu rows\n", q.Brdb.c_str(), mine.size());
    Agree(q.Brdb + (live ? " (live)" : ""), std::move(mine), theirs != nullptr ? *theirs : Lite(q.Lite), q.Ordered);
  }

  // True while the test should go on generating.
  bool Going() const { return failures_ < 5; }

  // NULL, one of the words, or a short text of its own.
  static std::string Text(Random& r, int nullPercent) {
    if (r.Chance(nullPercent)) return "NULL";
    if (r.Chance(40)) return "'" + r.Pick(kWords) + "'";
    std::string t = "'";
    for (int k = r.Between(1, 6); k > 0; --k) t += static_cast<char>('a' + r.Below(5));
    return t + "'";
  }
  static std::string Number(Random& r, int lo, int hi, int nullPercent) {
    return r.Chance(nullPercent) ? std::string("NULL") : std::to_string(r.Between(lo, hi));
  }

  static constexpr const char* kCreateG =
      "(id INTEGER, a INTEGER, b INTEGER, c INTEGER, s VARCHAR(10), t VARCHAR(10), f FLOAT, PRIMARY KEY (id))";

  // The tables g (rows given), h and k as the column notes above say.
  void MakeTables(Random& r, int gRows, int hRows, int kRows) {
    Both(std::string("CREATE TABLE g ") + kCreateG);
    Both("CREATE INDEX g_a ON g (a)");
    Both("CREATE INDEX g_s ON g (s)");
    for (int id = 1; id <= gRows; ++id) {
      const std::string f = r.Chance(10) ? "NULL" : FloatText(r.Between(-200, 200) / 4.0);
      Both("INSERT INTO g (id, a, b, c, s, t, f) VALUES (" + std::to_string(id) + ", " + Number(r, 0, 29, 0) + ", " +
           Number(r, -100, 100, 0) + ", " + Number(r, 0, 49, 15) + ", '" + r.Pick(kWords) + "', " + Text(r, 10) +
           ", " + f + ")");
    }
    if (hRows > 0) {
      Both("CREATE TABLE h (hid INTEGER, ga INTEGER, hb INTEGER, hc INTEGER, hs VARCHAR(10), PRIMARY KEY (hid))");
      Both("CREATE INDEX h_ga ON h (ga)");
      for (int id = 1; id <= hRows; ++id)
        Both("INSERT INTO h (hid, ga, hb, hc, hs) VALUES (" + std::to_string(id) + ", " + Number(r, 0, 34, 10) + ", " +
             Number(r, 0, 19, 0) + ", " + Number(r, 0, 49, 20) + ", '" + r.Pick(kWords) + "')");
    }
    if (kRows > 0) {
      Both("CREATE TABLE k (kid INTEGER, kb INTEGER, kt VARCHAR(10), PRIMARY KEY (kid))");
      for (int id = 0; id < kRows; ++id)
        Both("INSERT INTO k (kid, kb, kt) VALUES (" + std::to_string(id) + ", " + Number(r, 0, 29, 15) + ", " +
             (r.Chance(15) ? std::string("NULL") : "'" + r.Pick(kWords) + "'") + ")");
    }
  }

  sqlite3* lite_ = nullptr;
  uint64_t seed_ = 0;
  int failures_ = 0;
};

// --- Single-table filters ---------------------------------------------------------------

Query MakeFilterQuery(Random& r) {
  const Scope scope = TableScope("g", false);
  std::vector<std::string> picked = PickSome(r, {"id", "a", "b", "c", "s", "t", "a + b", "b * 2"}, 4);
  const bool ordered = r.Chance(30);
  if (ordered && std::find(picked.begin(), picked.end(), "id") == picked.end()) picked.insert(picked.begin(), "id");
  const bool distinct = !ordered && r.Chance(20);
  std::string q = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + List(picked) + " FROM g";
  if (r.Chance(90)) q += " WHERE " + Condition(r, 3, scope, true);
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
  seed_ = SeedOr(20261217);
  Random r(seed_);
  MakeTables(r, 200, 0, 0);
  for (int i = 0; i < 250 && Going(); ++i) {
    const Query q = MakeFilterQuery(r);
    Check(q, r.Chance(50));
  }
}

// --- Joins ------------------------------------------------------------------------------

// Key columns that join two tables (either may be named first).
struct JoinKey {
  std::string Left, LeftColumn, Right, RightColumn;
};
const std::vector<JoinKey> kJoinKeys = {
    {"g", "a", "h", "ga"},  {"g", "c", "h", "hc"},  {"g", "id", "h", "hb"}, {"g", "a", "h", "hb"},
    {"h", "hb", "k", "kid"}, {"h", "hc", "k", "kb"}, {"h", "ga", "k", "kb"}, {"g", "a", "k", "kb"},
    {"g", "c", "k", "kid"}, {"g", "b", "k", "kid"},
};

Column FindColumn(const Scope& scope, const std::string& name) {
  for (const Column& c : scope)
    if (c.Name == name) return c;
  return Column{};
}

// The equality joining table to one of the tables before it (scope: their
// columns as they read so far, table's own as its data has them).
std::string JoinEquality(Random& r, const std::vector<std::string>& before, const std::string& table,
                         const Scope& scope) {
  std::vector<JoinKey> keys;
  for (const JoinKey& k : kJoinKeys) {
    if (k.Right == table && std::find(before.begin(), before.end(), k.Left) != before.end()) keys.push_back(k);
    if (k.Left == table && std::find(before.begin(), before.end(), k.Right) != before.end())
      keys.push_back(JoinKey{k.Right, k.RightColumn, k.Left, k.LeftColumn});
  }
  const JoinKey& key = r.Pick(keys);
  const Column owner = FindColumn(scope, key.Left + "." + key.LeftColumn);
  const Column target = FindColumn(TableScope(table, true), key.Right + "." + key.RightColumn);
  std::string eq = r.Chance(50) ? owner.Name + " = " + target.Name : target.Name + " = " + owner.Name;
  // NULL keys match each other here; a non-null joined key keeps to what
  // both dialects join.
  if (owner.Nullable && target.Nullable) eq += " AND " + target.Name + " IS NOT NULL";
  return eq;
}

std::string JoinInCondition(Random& r, const Scope& scope);

Query MakeJoinQuery(Random& r) {
  std::vector<std::string> tables =
      r.Chance(50) ? std::vector<std::string>{"g", "h"} : std::vector<std::string>{"g", "h", "k"};
  std::shuffle(tables.begin(), tables.end(), std::mt19937(static_cast<unsigned>(r.Below(1000))));
  if (tables.size() == 3 && tables[0] == "k") std::swap(tables[0], tables[1]);  // the small table leads rarely
  const bool comma = r.Chance(30);
  Scope scope = TableScope(tables[0], true);
  // SQLite is given "L RIGHT JOIN t ON c" as "t LEFT JOIN (L) ON c",
  // which standard SQL defines it to be (and which keeps clear of the
  // RIGHT joins of older SQLite versions).
  std::string from = tables[0], lite = tables[0];
  std::vector<std::string> where;
  std::vector<std::string> before = {tables[0]};
  for (size_t i = 1; i < tables.size(); ++i) {
    const std::string& t = tables[i];
    const Scope own = TableScope(t, true);
    if (comma) {
      from += ", " + t;
      lite += ", " + t;
      where.push_back(JoinEquality(r, before, t, scope));
      scope.insert(scope.end(), own.begin(), own.end());
      before.push_back(t);
      continue;
    }
    // Each JOIN joins everything written before it: its ON may name any
    // earlier table, also one on the null side of an outer join, and a
    // RIGHT join may come anywhere.
    const bool right = r.Chance(25);
    const bool left = !right && r.Chance(45);
    std::string eq = JoinEquality(r, before, t, scope);
    // No ON condition without columns: SQLite drops every row of a RIGHT
    // join after an inner join whose ON holds a constant false.
    if (r.Chance(30)) eq += " AND " + Atom(r, own, true, false);
    if (r.Chance(20)) eq += " AND " + Atom(r, scope, true, false);
    const std::string kind = right  ? r.Pick(std::vector<std::string>{" RIGHT JOIN ", " RIGHT OUTER JOIN "})
                             : left ? r.Pick(std::vector<std::string>{" LEFT JOIN ", " LEFT OUTER JOIN "})
                                    : r.Pick(std::vector<std::string>{" JOIN ", " INNER JOIN "});
    from += kind + t + " ON " + eq;
    lite = right ? t + " LEFT JOIN (" + lite + ") ON " + eq : lite + kind + t + " ON " + eq;
    if (right)
      for (Column& c : scope) c.Nullable = true;
    const Scope joined = TableScope(t, true, left);
    scope.insert(scope.end(), joined.begin(), joined.end());
    before.push_back(t);
  }
  if (r.Chance(60)) where.push_back(Condition(r, 2, scope, true));
  // A sub-select inside the join, on a column of g.
  if (r.Chance(15) && std::find(tables.begin(), tables.end(), "g") != tables.end())
    where.push_back(JoinInCondition(r, scope));
  const bool distinct = r.Chance(20);
  std::vector<std::string> columns = Names(scope);
  const Scope numbers = Usable(scope, true, "if");
  columns.push_back(numbers.front().Name + " + " + numbers.back().Name);
  const std::vector<std::string> picked = PickSome(r, columns, 4);
  const std::string select = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + List(picked) + " FROM ";
  std::string tail;
  for (size_t i = 0; i < where.size(); ++i) tail += (i == 0 ? " WHERE " : " AND ") + where[i];
  Query out{select + from + tail, select + lite + tail, false};
  if (r.Chance(30)) OrderAll(r, out, picked.size());
  return out;
}

// A LEFT join and then an inner join whose condition names the LEFT
// join's table: the inner join joins the whole LEFT join, so the rows
// without a match on the null side go (the same tree in parentheses, the
// other reading, is checked too).
Query MakeNestedJoinQuery(Random& r) {
  std::vector<std::string> t = {"g", "h", "k"};
  std::shuffle(t.begin(), t.end(), std::mt19937(static_cast<unsigned>(r.Below(1000))));
  const Scope a = TableScope(t[0], true), b = TableScope(t[1], true, true), c = TableScope(t[2], true);
  std::string outerOn = JoinEquality(r, {t[0]}, t[1], a);
  std::string innerOn = JoinEquality(r, {t[1]}, t[2], b);
  if (r.Chance(30)) outerOn += " AND " + Atom(r, b, true);
  if (r.Chance(40)) innerOn += " AND " + Atom(r, c, true);
  if (r.Chance(25)) innerOn += " AND " + Atom(r, b, true);
  Scope scope = a;
  for (const Scope* side : {&b, &c})
    for (Column col : *side) {
      col.Nullable = true;
      scope.push_back(col);
    }
  const std::vector<std::string> picked = PickSome(r, Names(scope), 4);
  const std::string where = r.Chance(60) ? " WHERE " + Condition(r, 2, scope, true) : "";
  const std::string select = "SELECT " + std::string(r.Chance(20) ? "DISTINCT " : "") + List(picked) + " FROM " + t[0];
  Query q = Same(r.Chance(50) ? select + " LEFT JOIN " + t[1] + " ON " + outerOn + " JOIN " + t[2] + " ON " + innerOn + where
                              : select + " LEFT JOIN " + t[1] + " ON " + outerOn + " LEFT JOIN " + t[2] + " ON " + innerOn + where);
  if (r.Chance(30)) OrderAll(r, q, picked.size());
  return q;
}

TEST_F(SqlDifferentialTest, GeneratedJoinsAgreeWithSqlite) {
  seed_ = SeedOr(20261218);
  Random r(seed_);
  MakeTables(r, 100, 60, 25);
  for (int i = 0; i < 120 && Going(); ++i) Check(r.Chance(20) ? MakeNestedJoinQuery(r) : MakeJoinQuery(r), false);
}

// The shapes a join tree built from the tables the conditions name got
// wrong, on the generated tables, as SQLite reads them (its own RIGHT
// JOIN): a RIGHT join reached through a LEFT join, an inner join naming a
// table on the null side of a LEFT join, and a RIGHT join whose ON names
// a table joined before the one it names first (NULL keys match here,
// so a nullable key asks for non-null).
TEST_F(SqlDifferentialTest, JoinsWrittenAfterOuterJoinsJoinEverythingBeforeThem) {
  seed_ = SeedOr(20261223);
  Random r(seed_);
  MakeTables(r, 60, 40, 20);
  for (const char* sql : {
           "SELECT g.id, h.hid, k.kid FROM g LEFT JOIN h ON g.a = h.ga RIGHT JOIN k ON k.kb = h.hc AND h.hc IS NOT NULL",
           "SELECT g.id, h.hid, k.kid FROM g LEFT JOIN h ON g.a = h.ga RIGHT JOIN k ON k.kid = h.hb AND g.b > 0",
           "SELECT g.id, h.hid, k.kid FROM g LEFT JOIN h ON g.a = h.ga JOIN k ON k.kid = h.hb",
           "SELECT g.id, h.hid, k.kid FROM g LEFT JOIN h ON g.a = h.ga JOIN k ON k.kid = h.hb AND h.hid > 10",
           "SELECT g.id, h.hid, k.kid FROM h JOIN k ON k.kb = h.hc RIGHT JOIN g ON g.a = k.kb AND h.hid >= 15",
           "SELECT g.id, h.hid, k.kid FROM k RIGHT JOIN h ON h.hb = k.kid RIGHT JOIN g ON g.a = h.ga AND k.kid > 3",
           "SELECT COUNT(*), COUNT(h.hid), COUNT(k.kid) FROM g LEFT JOIN h ON g.a = h.ga RIGHT JOIN k ON k.kb = h.hc AND h.hc IS NOT NULL",
       })
    Check(Same(sql), false);
}

// --- Grouping ---------------------------------------------------------------------------

// Aggregates over scope, each as this engine and SQLite write it, and
// whether it may take part in HAVING.
struct Aggregate {
  std::string Brdb, Lite;
  bool Numeric;
};

std::vector<Aggregate> Aggregates(const Scope& scope) {
  std::vector<Aggregate> out = {{"COUNT(*)", "COUNT(*)", true}};
  for (const Column& c : scope) {
    if (c.Kind == 's') {
      out.push_back({"MIN(" + c.Name + ")", "MIN(" + c.Name + ")", false});
      out.push_back({"MAX(" + c.Name + ")", "MAX(" + c.Name + ")", false});
      continue;
    }
    if (c.Nullable) out.push_back({"COUNT(" + c.Name + ")", "COUNT(" + c.Name + ")", true});
    for (const char* f : {"SUM", "MIN", "MAX"})
      out.push_back({std::string(f) + "(" + c.Name + ")", std::string(f) + "(" + c.Name + ")", true});
    // AVG of integers truncates here.
    out.push_back({"AVG(" + c.Name + ")",
                   c.Kind == 'i' ? "CAST(AVG(" + c.Name + ") AS INTEGER)" : "AVG(" + c.Name + ")", true});
  }
  return out;
}

std::string JoinInCondition(Random& r, const Scope& scope);

Query MakeGroupQuery(Random& r) {
  std::string from;
  Scope scope;
  std::vector<std::string> groupChoices;
  const int source = r.Below(100);
  if (source < 60) {
    from = "g";
    scope = TableScope("g", false);
    groupChoices = {"a", "c", "s", "t"};
  } else {
    const bool left = source >= 85;
    from = std::string("g") + (left ? " LEFT JOIN" : " JOIN") + " h ON g.a = h.ga";
    scope = TableScope("g", true);
    const Scope own = TableScope("h", true, left);
    scope.insert(scope.end(), own.begin(), own.end());
    groupChoices = {"g.a", "g.s", "h.hb", "h.hs", "g.t"};
  }
  std::vector<Aggregate> all = Aggregates(scope);
  std::vector<Aggregate> aggregates;
  for (int n = r.Between(1, 3); n > 0; --n) {
    const Aggregate& a = r.Pick(all);
    if (std::none_of(aggregates.begin(), aggregates.end(), [&](const Aggregate& x) { return x.Brdb == a.Brdb; }))
      aggregates.push_back(a);
  }
  // Without GROUP BY the aggregates give one row; a single COUNT(*) or
  // MIN/MAX of an indexed column is answered from the index.
  const bool grouped = r.Chance(75);
  // Expressions are grouped by their position in the select list (the
  // dialect groups by result columns; "/" of integers gives a fraction
  // here, so none is used).
  if (source < 60) {
    for (const char* e : {"a + b", "c * 2", "a - 10"}) groupChoices.push_back(e);
  } else {
    for (const char* e : {"g.a + h.hb", "h.hb * 2"}) groupChoices.push_back(e);
  }
  std::vector<std::string> groups = grouped ? PickSome(r, groupChoices, 2) : std::vector<std::string>{};
  bool expression = false;
  for (const std::string& g : groups) expression = expression || g.find(' ') != std::string::npos;
  if (!grouped && source < 60 && r.Chance(40))
    aggregates = {r.Pick(std::vector<Aggregate>{{"COUNT(*)", "COUNT(*)", true},
                                                {"MIN(a)", "MIN(a)", true},
                                                {"MAX(a)", "MAX(a)", true},
                                                {"MAX(s)", "MAX(s)", false},
                                                {"MIN(id)", "MIN(id)", true}})};
  std::string brdbList = List(groups), liteList = List(groups);
  for (const Aggregate& a : aggregates) {
    brdbList += (brdbList.empty() ? "" : ", ") + a.Brdb;
    liteList += (liteList.empty() ? "" : ", ") + a.Lite;
  }
  std::string tail = " FROM " + from;
  std::vector<std::string> where;
  if (r.Chance(60)) where.push_back(Condition(r, 2, scope, true));
  // A sub-select inside the grouped query.
  if (r.Chance(15)) {
    Scope qualified = scope;
    if (source < 60)
      for (Column& c : qualified) c.Name = "g." + c.Name;
    where.push_back(JoinInCondition(r, qualified));
  }
  for (size_t i = 0; i < where.size(); ++i) tail += (i == 0 ? " WHERE " : " AND ") + where[i];
  std::pair<std::string, std::string> having;
  if (grouped) {
    if (expression || r.Chance(20)) {
      std::vector<std::string> positions;
      for (size_t i = 1; i <= groups.size(); ++i) positions.push_back(std::to_string(i));
      tail += " GROUP BY " + List(positions);
    } else {
      tail += " GROUP BY " + List(groups);
    }
    std::vector<const Aggregate*> numeric;
    for (const Aggregate& a : aggregates)
      if (a.Numeric) numeric.push_back(&a);
    if (!numeric.empty() && r.Chance(40)) {
      const Aggregate& a = *numeric[static_cast<size_t>(r.Below(static_cast<int>(numeric.size())))];
      const std::string op = r.Pick(std::vector<std::string>{"<", ">", "<=", ">=", "="});
      const std::string k = std::to_string(a.Brdb.rfind("COUNT", 0) == 0 ? r.Between(0, 6) : r.Between(-40, 60));
      having = std::make_pair(" HAVING " + a.Brdb + " " + op + " " + k, " HAVING " + a.Lite + " " + op + " " + k);
    }
  }
  Query out{"SELECT " + brdbList + tail + having.first, "SELECT " + liteList + tail + having.second, false};
  if (r.Chance(35)) OrderAll(r, out, groups.size() + aggregates.size());
  return out;
}

TEST_F(SqlDifferentialTest, GeneratedGroupingAgreesWithSqlite) {
  seed_ = SeedOr(20261219);
  Random r(seed_);
  MakeTables(r, 150, 60, 25);
  for (int i = 0; i < 150 && Going(); ++i) Check(MakeGroupQuery(r), false);
}

// --- Set operations ---------------------------------------------------------------------

const std::vector<std::string> kSetOperations = {"UNION",     "UNION ALL", "INTERSECT", "INTERSECT ALL",
                                                 "EXCEPT",    "EXCEPT ALL", "UNION DISTINCT"};

// acc op rows, as the standard defines the bag and set forms.
Rows Combine(Rows acc, const std::string& op, Rows rows) {
  auto distinct = [](Rows v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  std::sort(acc.begin(), acc.end());
  std::sort(rows.begin(), rows.end());
  Rows out;
  if (op == "UNION ALL") {
    out = acc;
    out.insert(out.end(), rows.begin(), rows.end());
  } else if (op == "UNION" || op == "UNION DISTINCT") {
    out = acc;
    out.insert(out.end(), rows.begin(), rows.end());
    out = distinct(out);
  } else if (op == "INTERSECT") {
    std::set_intersection(acc.begin(), acc.end(), rows.begin(), rows.end(), std::back_inserter(out));
    out = distinct(out);
  } else if (op == "INTERSECT ALL") {
    std::set_intersection(acc.begin(), acc.end(), rows.begin(), rows.end(), std::back_inserter(out));
  } else if (op == "EXCEPT") {
    acc = distinct(acc);
    std::set_difference(acc.begin(), acc.end(), rows.begin(), rows.end(), std::back_inserter(out));
  } else {
    std::set_difference(acc.begin(), acc.end(), rows.begin(), rows.end(), std::back_inserter(out));
  }
  return out;
}

struct SetMember {
  std::string Table, Int, Text;
};
const std::vector<SetMember> kSetSources = {
    {"g", "a", "s"}, {"g", "c", "t"}, {"g", "b", "s"}, {"h", "hb", "hs"}, {"h", "hc", "hs"}, {"h", "ga", "hs"},
    {"k", "kid", "kt"}, {"k", "kb", "kt"},
};

TEST_F(SqlDifferentialTest, GeneratedSetOperationsAgreeWithSqlite) {
  seed_ = SeedOr(20261220);
  Random r(seed_);
  MakeTables(r, 80, 50, 25);
  for (int i = 0; i < 120 && Going(); ++i) {
    const bool twoColumns = r.Chance(50);
    std::vector<std::string> members;
    std::vector<std::string> ops;
    for (int n = r.Between(2, 3); n > 0; --n) {
      const SetMember& m = r.Pick(kSetSources);
      std::string q = std::string("SELECT ") + (r.Chance(15) ? "DISTINCT " : "") + m.Int +
                      (twoColumns ? ", " + m.Text : "") + " FROM " + m.Table;
      if (r.Chance(70)) q += " WHERE " + Condition(r, 2, TableScope(m.Table, false), true);
      if (!members.empty()) ops.push_back(r.Pick(kSetOperations));
      members.push_back(q);
    }
    std::string brdb = members[0];
    for (size_t m = 1; m < members.size(); ++m) brdb += " " + ops[m - 1] + " " + members[m];
    // The operations apply left to right here, as in SQLite's compound
    // SELECT; the ALL forms SQLite lacks are combined from its members.
    bool own = false;
    for (const std::string& op : ops) own = own || op == "INTERSECT ALL" || op == "EXCEPT ALL" || op == "UNION DISTINCT";
    if (!own) {
      Query q = Same(brdb);
      if (r.Chance(40)) OrderAll(r, q, twoColumns ? 2 : 1);
      Check(q, false);
      continue;
    }
    Rows theirs = Lite(members[0]);
    for (size_t m = 1; m < members.size(); ++m) theirs = Combine(theirs, ops[m - 1], Lite(members[m]));
    Check(Same(brdb), false, &theirs);
  }
}

// --- IN / NOT IN (SELECT ...) -----------------------------------------------------------

struct InPair {
  std::string Outer, Table, Inner;
};
const std::vector<InPair> kInPairs = {
    {"a", "h", "ga"}, {"c", "h", "hc"}, {"a", "h", "hb"}, {"id", "h", "hb"}, {"s", "h", "hs"},
    {"t", "h", "hs"}, {"c", "k", "kb"}, {"b", "k", "kid"}, {"a", "g", "c"},  {"t", "k", "kt"},
};

std::string InCondition(Random& r) {
  const InPair& p = r.Pick(kInPairs);
  const Scope inner = TableScope(p.Table, false);
  const Column in = FindColumn(inner, p.Inner);
  const Column out = FindColumn(TableScope("g", false), p.Outer);
  // The sub-select's column never holds NULL (NULL matches NULL here, and
  // NOT IN over a NULL is unknown in SQLite).
  std::vector<std::string> where;
  if (in.Nullable) where.push_back(in.Name + " IS NOT NULL");
  if (r.Chance(60)) where.push_back(Condition(r, 1, inner, true));
  std::string sub = "SELECT " + std::string(r.Chance(20) ? "DISTINCT " : "") + in.Name + " FROM " + p.Table;
  for (size_t i = 0; i < where.size(); ++i) sub += (i == 0 ? " WHERE " : " AND ") + where[i];
  if (r.Chance(60)) return out.Name + " IN (" + sub + ")";
  // NULL NOT IN (...) holds here.
  if (out.Nullable) return "(" + out.Name + " NOT IN (" + sub + ") OR " + out.Name + " IS NULL)";
  return out.Name + " NOT IN (" + sub + ")";
}

// IN / NOT IN (SELECT ...) on a column of g in a query over joined tables
// (scope: their qualified columns); the sub-select's table is named by an
// alias of its own, since the same table may be joined outside it.
std::string JoinInCondition(Random& r, const Scope& scope) {
  const InPair& p = r.Pick(kInPairs);
  const Column out = FindColumn(scope, "g." + p.Outer);
  if (out.Name.empty()) return "1 = 1";
  Scope inner = TableScope(p.Table, false);
  for (Column& c : inner) c.Name = "s." + c.Name;
  const Column in = FindColumn(inner, "s." + p.Inner);
  std::vector<std::string> where;
  if (in.Nullable) where.push_back(in.Name + " IS NOT NULL");
  if (r.Chance(50)) where.push_back(Condition(r, 1, inner, true));
  std::string sub = "SELECT " + in.Name + " FROM " + p.Table + " s";
  for (size_t i = 0; i < where.size(); ++i) sub += (i == 0 ? " WHERE " : " AND ") + where[i];
  if (r.Chance(60)) return out.Name + " IN (" + sub + ")";
  if (out.Nullable) return "(" + out.Name + " NOT IN (" + sub + ") OR " + out.Name + " IS NULL)";
  return out.Name + " NOT IN (" + sub + ")";
}

TEST_F(SqlDifferentialTest, GeneratedSubSelectsAgreeWithSqlite) {
  seed_ = SeedOr(20261221);
  Random r(seed_);
  MakeTables(r, 120, 50, 25);
  const Scope scope = TableScope("g", false);
  for (int i = 0; i < 100 && Going(); ++i) {
    std::string where = InCondition(r);
    switch (r.Below(3)) {
      case 0: where = "(" + Atom(r, scope, true) + " AND " + where + ")"; break;
      case 1: where = "(" + Atom(r, scope, true) + " OR " + where + ")"; break;
      default: break;
    }
    const std::string q =
        "SELECT " + std::string(r.Chance(20) ? "DISTINCT " : "") + List(PickSome(r, Names(scope), 3)) + " FROM g WHERE " + where;
    Check(Same(q), r.Chance(30));
  }
}

// --- Data changes -----------------------------------------------------------------------

TEST_F(SqlDifferentialTest, GeneratedDataChangesAgreeWithSqlite) {
  seed_ = SeedOr(20261222);
  Random r(seed_);
  MakeTables(r, 80, 40, 0);
  // The statements change copies, gx of g and the key-less sink, one after
  // another; after each both tables must agree whole.
  Both(std::string("CREATE TABLE gx ") + kCreateG);
  Both("CREATE INDEX gx_a ON gx (a)");
  Both("CREATE INDEX gx_s ON gx (s)");
  Both("INSERT INTO gx SELECT * FROM g");
  Both("CREATE TABLE sink (x INTEGER, y INTEGER, w VARCHAR(10))");
  // Statements leave NULL in every column of gx but the key (a column
  // list that names some columns, SET a = c).
  Scope scope = TableScope("g", false);
  for (Column& c : scope) c.Nullable = c.Name != "id";
  for (int i = 0; i < 100 && Going(); ++i) {
    // Keys moved or added go above every key so far, so no statement
    // meets a duplicate key.
    const Rows top = Lite("SELECT COALESCE(MAX(id), 0) + 1 FROM gx");
    const std::string fresh = top.empty() ? "1000" : top[0];
    const Rows count = Lite("SELECT COUNT(*) FROM gx");
    const int rows = count.empty() ? 0 : std::stoi(count[0]);
    std::string sql, lite;  // lite: SQLite's text when it differs
    const int kind = rows < 30 ? 3 : r.Below(12);
    if (kind < 3) {
      std::vector<std::string> sets = PickSome(
          r,
          {"b = b + " + std::to_string(r.Between(-9, 9)), "b = -b", "c = NULL", "c = " + std::to_string(r.Below(50)),
           "c = c + 1", "a = " + std::to_string(r.Below(30)), "s = '" + r.Pick(kWords) + "'",
           "t = '" + r.Pick(kWords) + "'", "t = NULL", "t = s", "f = f * 2", "a = b", "id = id + " + fresh},
          3);
      if (r.Chance(10)) sets = {"a = c", "c = a"};  // values come from the row as it was
      sql = "UPDATE gx SET " + List(sets);
      if (r.Chance(85)) sql += " WHERE " + Condition(r, 2, scope, true);
    } else if (kind < 5) {
      sql = "DELETE FROM gx WHERE " + Condition(r, 2, scope, true);
    } else if (kind < 7) {
      const bool self = r.Chance(40) && rows < 200;
      sql = "INSERT INTO gx (id, a, b, c, s, t, f) SELECT id + " + fresh + ", a, b, c, s, t, f FROM " +
            (self ? "gx" : "g");
      if (r.Chance(70)) sql += " WHERE " + Condition(r, 2, scope, true);
    } else if (kind < 8) {
      // A column list naming some columns leaves the others NULL.
      sql = "INSERT INTO gx (a, id, s) SELECT hb, hid + " + fresh + ", hs FROM h";
      if (r.Chance(60)) sql += " WHERE " + Condition(r, 1, TableScope("h", false), true);
    } else if (kind < 9) {
      sql = "INSERT INTO sink SELECT g.a, h.hb, " + r.Pick(std::vector<std::string>{"g.s", "h.hs", "g.t"}) +
            " FROM g " + (r.Chance(50) ? "JOIN" : "LEFT JOIN") + " h ON g.a = h.ga";
      if (r.Chance(50)) sql += " WHERE " + Atom(r, TableScope("g", true), true);
    } else if (kind == 10) {
      // UPDATE with a join on h's key (one h row per gx row at most, so
      // the value taken from h is defined); SQLite names the other table
      // in FROM and the join in WHERE.
      const std::vector<std::string> sets =
          PickSome(r, {"b = h.hb", "c = h.hc", "b = b + h.hb", "t = h.hs", "a = h.ga"}, 2);
      const std::string cond = r.Chance(60) ? " AND h.hb < " + std::to_string(r.Below(20)) : "";
      sql = "UPDATE gx SET " + List(sets) + " FROM gx JOIN h ON h.hid = gx.id" +
            (cond.empty() ? "" : " WHERE" + cond.substr(4));
      lite = "UPDATE gx SET " + List(sets) + " FROM h WHERE h.hid = gx.id" + cond;
    } else if (kind == 11) {
      // DELETE of the rows with a match in h: each row goes once, however
      // many h rows it meets (NULL keys match here, so none is joined).
      const std::string cond = "h.hb < " + std::to_string(r.Below(20));
      sql = "DELETE FROM gx, h WHERE gx.a = h.ga AND h.ga IS NOT NULL AND " + cond;
      lite = "DELETE FROM gx WHERE EXISTS (SELECT 1 FROM h WHERE gx.a = h.ga AND h.ga IS NOT NULL AND " + cond + ")";
    } else {
      // The sub-select's column never holds NULL.
      const std::string inner = r.Pick(std::vector<std::string>{"ga", "hb", "hc"});
      const std::string outer = r.Pick(std::vector<std::string>{"a", "c", "id"});
      const bool in = r.Chance(50);
      sql = std::string(r.Chance(50) ? "DELETE FROM gx" : "UPDATE gx SET b = b + 1000") + " WHERE " + outer +
            (in ? " IN" : " NOT IN") + " (SELECT " + inner + " FROM h WHERE " + inner + " IS NOT NULL AND hb < " +
            std::to_string(r.Below(20)) + ")";
      // NULL NOT IN (...) holds here; SQLite's side says so too.
      if (!in && outer != "id") sql += " OR " + outer + " IS NULL";
    }
    int32_t mine = 0;
    if (Tracing()) std::fprintf(stderr, "%s;\n", sql.c_str());
    try {
      mine = BrdbChange(sql);
    } catch (const EBRDBEngineError& e) {
      ++failures_;
      ADD_FAILURE() << "seed " << seed_ << ": " << sql << ": " << e.what();
      break;
    }
    const int theirs = LiteChange(lite.empty() ? sql : lite);
    if (mine != theirs) {
      ++failures_;
      ADD_FAILURE() << "seed " << seed_ << ": " << sql << "\n  rows affected: brdb " << mine << ", sqlite " << theirs;
    }
    const bool same = Agree(sql + "\n  (then gx)", Brdb("SELECT * FROM gx", false), Lite("SELECT * FROM gx"), false) &&
                      Agree(sql + "\n  (then sink)", Brdb("SELECT * FROM sink", false), Lite("SELECT * FROM sink"),
                            false);
    if (!same) break;  // later statements would only repeat the difference
  }
}

}  // namespace
}  // namespace brdb
