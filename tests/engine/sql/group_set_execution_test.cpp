// GROUP BY, set operations and IN sub-selects over generated tables (NULLs,
// repeated rows, empty tables) against results computed here: every
// result must be the same multiset of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_value_text.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

using Value = std::optional<int>;
using Rows = std::vector<std::string>;

// Row i of the table is the pair g[i], v[i], so both vectors grow together and keep the same
// length; an empty optional is a NULL.
struct Table {
  std::vector<std::optional<std::string>> g;
  std::vector<Value> v;
};

// "NULL" serves twice: as the literal in the INSERT statement and as the text expected back from
// the engine.
std::string Text(Value v) { return v ? std::to_string(*v) : "NULL"; }
// A real string "NULL" would be indistinguishable from a null here, so the generated groups must
// not contain it.
std::string Text(const std::optional<std::string>& s) { return s ? *s : "NULL"; }
// Quotes inside the value are not doubled, so this only works for strings without an apostrophe.
std::string Literal(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "NULL"; }

class GroupSetExecutionTest : public testing::TSqlTest {
 protected:
  // Creates the table in the database and returns the same rows for the reference calculations.
  // Each random draw moves the shared generator on, so adding or reordering draws changes all
  // later data of that seed.
  Table Make(std::mt19937& rng, const std::string& name) {
    Table t;
    Run("CREATE TABLE " + name + " (g VARCHAR(5), v INTEGER)");
    // About half of the tables get an index on v, so the same queries run both with and without
    // one.
    if (rng() % 2 == 0) Run("CREATE INDEX iv ON " + name + " (v)");
    const int rows = static_cast<int>(rng() % 12);  // 0..11: empty tables too
    static const char* kGroups[] = {"a", "b", "Ab"};
    for (int i = 0; i < rows; ++i) {
      std::optional<std::string> g;
      if (rng() % 6 != 0) g = kGroups[rng() % 3];
      Value v;
      // The cast comes before the subtraction because the generator's result is unsigned: a draw
      // of 0 must become -3, not wrap around. Values range from -3 to 3, so they repeat often and
      // sums can be negative.
      if (rng() % 4 != 0) v = static_cast<int>(rng() % 7) - 3;
      t.g.push_back(g);
      t.v.push_back(v);
      Run("INSERT INTO " + name + " VALUES (" + Literal(g) + ", " + Text(v) + ")");
    }
    return t;
  }

  // The engine's rows, values joined by "|", sorted.
  Rows Engine(const std::string& text) {
    TQueryStatement s(database_);
    s.Prepare(text);
    TDataCursor* cursor = s.Execute();
    Rows rows;
    // One buffer is reused for every row, so the text of a row has to be built before the next
    // read overwrites it.
    std::vector<uint8_t> record(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      std::string row;
      // Cursor fields are numbered from 1, not 0.
      for (int32_t i = 1; i <= cursor->GetCursorFieldCount(); ++i)
        row += (i > 1 ? "|" : "") + SqlFieldValueText(*cursor, i, record.data());
      rows.push_back(row);
    }
    // Sorting drops the row order but keeps repeated rows, so comparing two sorted vectors
    // compares multisets.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The rows in the result's own order.
  Rows Ordered(const std::string& text) {
    TQueryStatement s(database_);
    s.Prepare(text);
    TDataCursor* cursor = s.Execute();
    Rows rows;
    std::vector<uint8_t> record(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      std::string row;
      for (int32_t i = 1; i <= cursor->GetCursorFieldCount(); ++i)
        row += (i > 1 ? "|" : "") + SqlFieldValueText(*cursor, i, record.data());
      rows.push_back(row);
    }
    // Left unsorted on purpose: a comparison of two such results also fails when only the order
    // differs.
    return rows;
  }
};

// One row "g|v" per table row.
Rows Pairs(const Table& t) {
  Rows rows;
  for (size_t i = 0; i < t.g.size(); ++i) rows.push_back(Text(t.g[i]) + "|" + Text(t.v[i]));
  return rows;
}

// Maps each distinct row text to how often it occurs, which is what the ALL variants of the set
// operations depend on.
std::map<std::string, int> Counts(const Rows& rows) {
  std::map<std::string, int> counts;
  for (const auto& r : rows) ++counts[r];
  return counts;
}

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Runs each query on the engine and compares it with results worked out from the in-memory copies
// of the same rows. The seeds are fixed, so a failure can be repeated from the seed in the trace.
TEST_F(GroupSetExecutionTest, GeneratedTablesGroupAndMergeLikeTheReference) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each seed gets its own table names, such as s1_t and s1_u, so tables of earlier seeds can
    // stay in the database.
    const std::string p = "s" + std::to_string(seed) + "_";
    const Table t = Make(rng, p + "t"), u = Make(rng, p + "u");

    // GROUP BY g: COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v).
    struct Group {
      int64_t rows = 0, count = 0, sum = 0;
      Value min, max;
    };
    std::map<std::string, Group> groups;
    for (size_t i = 0; i < t.g.size(); ++i) {
      // All rows with a NULL g share the key "NULL" and so form a single group.
      Group& g = groups[Text(t.g[i])];
      ++g.rows;
      // A NULL v counts for COUNT(*) but is skipped by the other aggregates.
      if (!t.v[i]) continue;
      const int v = *t.v[i];
      ++g.count;
      g.sum += v;
      g.min = g.min ? std::min(*g.min, v) : v;
      g.max = g.max ? std::max(*g.max, v) : v;
    }
    Rows grouped, having;
    for (const auto& [key, g] : groups) {
      // A group whose v values are all NULL has a NULL sum, not 0; the same test keeps the average
      // below from dividing by zero.
      const std::string sum = g.count ? std::to_string(g.sum) : "NULL";
      // Integer division truncates toward zero: a sum of -3 over 2 values is expected as -1.
      const std::string avg = g.count ? std::to_string(g.sum / g.count) : "NULL";
      const std::string row = key + "|" + std::to_string(g.rows) + "|" + std::to_string(g.count) + "|" + sum + "|" +
                              Text(g.min) + "|" + Text(g.max) + "|" + avg;
      grouped.push_back(row);
      if (g.rows > 1) having.push_back(key + "|" + std::to_string(g.rows));
    }
    const std::string T = p + "t", U = p + "u";
    EXPECT_EQ(Engine("SELECT g, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v) FROM " + T + " GROUP BY g"),
              Sorted(grouped));
    EXPECT_EQ(Engine("SELECT g, COUNT(*) FROM " + T + " GROUP BY g HAVING COUNT(*) > 1"), Sorted(having));

    // Set operations of (g, v) rows, as multisets.
    const auto a = Counts(Pairs(t)), b = Counts(Pairs(u));
    Rows unionAll = Pairs(t), unionDistinct, intersect, intersectAll, except, exceptAll;
    for (const auto& r : Pairs(u)) unionAll.push_back(r);
    // The map holds each row text once, which removes duplicates both within a table and between
    // the two.
    for (const auto& [r, n] : Counts(unionAll)) unionDistinct.push_back(r);
    for (const auto& [r, n] : a) {
      // With n copies in t and m in u, say 3 and 1: INTERSECT gives one row, INTERSECT ALL min(3,
      // 1) = 1, EXCEPT none and EXCEPT ALL 3 - 1 = 2. With 2 and 0, EXCEPT gives one row and
      // EXCEPT ALL two.
      const int m = b.count(r) ? b.at(r) : 0;
      if (m > 0) intersect.push_back(r);
      else except.push_back(r);
      for (int i = 0; i < std::min(n, m); ++i) intersectAll.push_back(r);
      for (int i = 0; i < n - m; ++i) exceptAll.push_back(r);
    }
    const std::string A = "SELECT g, v FROM " + T, B = " SELECT g, v FROM " + U;
    EXPECT_EQ(Engine(A + " UNION ALL" + B), Sorted(unionAll));
    EXPECT_EQ(Engine(A + " UNION" + B), Sorted(unionDistinct));
    EXPECT_EQ(Engine(A + " INTERSECT" + B), Sorted(intersect));
    EXPECT_EQ(Engine(A + " INTERSECT ALL" + B), Sorted(intersectAll));
    EXPECT_EQ(Engine(A + " EXCEPT" + B), Sorted(except));
    EXPECT_EQ(Engine(A + " EXCEPT ALL" + B), Sorted(exceptAll));

    // IN / NOT IN (SELECT ...): NULL equals NULL, as everywhere in this engine.
    Rows in, notIn;
    for (size_t i = 0; i < t.v.size(); ++i) {
      // Two empty optionals compare equal, so a NULL v is found when u holds a NULL. If u is
      // empty, every row of t lands in notIn.
      const bool found = std::find(u.v.begin(), u.v.end(), t.v[i]) != u.v.end();
      (found ? in : notIn).push_back(Text(t.g[i]) + "|" + Text(t.v[i]));
    }
    EXPECT_EQ(Engine(A + " WHERE v IN (SELECT v FROM " + U + ")"), Sorted(in));
    EXPECT_EQ(Engine(A + " WHERE v NOT IN (SELECT v FROM " + U + ")"), Sorted(notIn));
  }
}

// Grouping, DISTINCT, ORDER BY with and without TOP and set operations
// hold their rows in memory up to the session's result budget and move
// them to temporary files beyond it: the answers, in their order, are the
// same either way, and no file stays in the folder.
TEST_F(GroupSetExecutionTest, OperatorsPastTheResultBudgetGiveTheSameRowsInTheSameOrder) {
  Run("CREATE TABLE big (id INTEGER, g VARCHAR(12), v INTEGER, w INTEGER, PRIMARY KEY (id))");
  Run("INSERT INTO big VALUES (1, 'g1', 5, NULL)");
  // Each pass doubles the table: with ids 1..n present it adds n+1..2n, so the primary key never
  // repeats. The passes run from n = 1 to 1024 and end with 2048 rows.
  for (int n = 1; n < 2048; n *= 2)
    Run("INSERT INTO big SELECT id + " + std::to_string(n) + ", 'g' + CAST(MOD(id * 7, 997) AS VARCHAR(5)), " +
        "MOD(id * 31, 101), CASE WHEN MOD(id, 9) = 0 THEN NULL ELSE MOD(id, 13) END FROM big");
  // Some of these leave ties open, such as ORDER BY v, w with TOP 700; the exact comparison then
  // also covers which tied rows are kept and in what order.
  const char* statements[] = {
      "SELECT g, COUNT(*), SUM(v), MIN(w), MAX(g), AVG(v) FROM big GROUP BY g",
      "SELECT w, COUNT(*) FROM big GROUP BY w ORDER BY 2 DESC, w",
      "SELECT DISTINCT g, w FROM big",
      "SELECT id, g FROM big ORDER BY g DESC, id",
      "SELECT id, v, w FROM big ORDER BY v, w TOP 700",
      "SELECT g, v FROM big WHERE v < 60 UNION SELECT g, v FROM big WHERE w > 4",
      "SELECT g FROM big EXCEPT ALL SELECT g FROM big WHERE v < 50 ORDER BY g",
  };
  std::vector<Rows> inMemory;
  // The reference answers must be taken before the memory limit is lowered below.
  for (const char* text : statements) inMemory.push_back(Ordered(text));
  const auto files = std::filesystem::directory_iterator(dir_.path());
  const size_t before = static_cast<size_t>(std::distance(files, std::filesystem::directory_iterator()));
  session_->SetResultMemoryLimit(32 * 1024);
  for (size_t i = 0; i < std::size(statements); ++i) {
    SCOPED_TRACE(statements[i]);
    const Rows rows = Ordered(statements[i]);
    // Guards against a comparison that passes because both results are empty or tiny.
    EXPECT_GT(rows.size(), 10u);
    EXPECT_EQ(rows, inMemory[i]);
  }
  // Shows that the lower limit made at least one operator spill; otherwise the loop could have
  // compared two in-memory runs.
  EXPECT_GT(session_->ResultBudget()->Spills.load(), 0);
  // By now the statements and cursors inside Ordered are gone, so their temporary files should be
  // too. Only the number of directory entries is compared, not their names.
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                              std::filesystem::directory_iterator())),
            before);
}

}  // namespace
}  // namespace brdb
