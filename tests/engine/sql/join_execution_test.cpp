// Joins of generated tables (NULLs and duplicate keys, with and without
// indexes on the join columns) against a nested-loop evaluation written
// here: every row set must be the same multiset of row combinations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// One generated table: r numbers the rows (1..n), k1 and k2 are small
// values with NULLs, so that keys repeat.
struct Table {
  std::string name;
  std::vector<int> r;
  std::vector<Value> k1, k2;
  size_t size() const { return r.size(); }
};

// A row of the reference result: per table the row index, or none.
using Combination = std::vector<std::optional<size_t>>;

// The engine's comparisons: NULL equals NULL and nothing else, and is
// neither less nor greater than anything.
bool Eq(Value a, Value b) { return (!a && !b) || (a && b && *a == *b); }
bool Less(Value a, Value b) { return a && b && *a < *b; }
bool Greater(Value a, int b) { return a && *a > b; }

class JoinExecutionTest : public testing::TSqlTest {
 protected:
  static std::string Text(Value v) { return v ? std::to_string(*v) : "NULL"; }

  Table Make(std::mt19937& rng, const std::string& name) {
    Table t;
    t.name = name;
    const int rows = static_cast<int>(rng() % 9);  // 0..8: empty tables too
    Run("CREATE TABLE " + name + " (r INTEGER, k1 INTEGER, k2 INTEGER)");
    // Sometimes an index leads with a join column: the join then seeks.
    if (rng() % 2 == 0) Run("CREATE INDEX i1 ON " + name + " (k1)");
    if (rng() % 2 == 0) Run("CREATE INDEX i2 ON " + name + " (k2, r)");
    auto value = [&]() -> Value {
      if (rng() % 5 == 0) return std::nullopt;
      return static_cast<int>(rng() % 4);
    };
    for (int i = 1; i <= rows; ++i) {
      t.r.push_back(i);
      t.k1.push_back(value());
      t.k2.push_back(value());
      Run("INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", " + Text(t.k1.back()) + ", " +
          Text(t.k2.back()) + ")");
    }
    return t;
  }

  // The engine's rows of "SELECT x.r, y.r[, z.r] FROM ...", sorted.
  std::vector<std::string> Engine(const std::string& from) {
    TQueryStatement s(database_);
    const bool three = from.find(" z") != std::string::npos;
    s.Prepare(std::string("SELECT x.r, y.r") + (three ? ", z.r" : "") + " FROM " + from);
    auto rowsOf = [](TDataCursor* cursor) {
      std::vector<std::string> rows;
      std::vector<uint8_t> record(cursor->GetRecordBufferSize());
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == TDataCursor::kReadOk) {
        std::string row;
        for (int32_t i = 1; i <= cursor->GetCursorFieldCount(); ++i)
          row += (i > 1 ? "|" : "") + SqlFieldValueText(*cursor, i, record.data());
        rows.push_back(row);
      }
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    std::vector<std::string> first = rowsOf(s.Execute());
    // A second run starts from the order and ranges the first one left.
    EXPECT_EQ(rowsOf(s.Execute()), first);
    return first;
  }

  static std::vector<std::string> Texts(const std::vector<Combination>& combos, const std::vector<const Table*>& t) {
    std::vector<std::string> rows;
    for (const Combination& c : combos) {
      std::string row;
      for (size_t i = 0; i < c.size(); ++i)
        row += (i > 0 ? "|" : "") + (c[i] ? std::to_string(t[i]->r[*c[i]]) : std::string("NULL"));
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

};

// Extends each combination with the rows of t for which on holds; an
// outer join keeps a combination without a match once, with a null.
std::vector<Combination> Join(const std::vector<Combination>& left, const Table& t, bool outer,
                              const std::function<bool(const Combination&, size_t)>& on) {
  std::vector<Combination> out;
  for (const Combination& c : left) {
    bool any = false;
    for (size_t i = 0; i < t.size(); ++i)
      if (on(c, i)) {
        Combination d = c;
        d.push_back(i);
        out.push_back(d);
        any = true;
      }
    if (!any && outer) {
      Combination d = c;
      d.push_back(std::nullopt);
      out.push_back(d);
    }
  }
  return out;
}

std::vector<Combination> Rows(const Table& t) {
  std::vector<Combination> out;
  for (size_t i = 0; i < t.size(); ++i) out.push_back({i});
  return out;
}

std::vector<Combination> Where(std::vector<Combination> rows, const std::function<bool(const Combination&)>& keep) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Combination& c) { return !keep(c); }), rows.end());
  return rows;
}

TEST_F(JoinExecutionTest, GeneratedTablesJoinLikeNestedLoops) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    const std::string p = "s" + std::to_string(seed) + "_";
    const Table x = Make(rng, p + "x"), y = Make(rng, p + "y"), z = Make(rng, p + "z");
    const std::string X = p + "x x", Y = p + "y y", Z = p + "z z";
    // Column k of table i's row in a combination (null for an outer null).
    auto col = [&](const Table& t, const Combination& c, size_t i, int k) -> Value {
      if (!c[i]) return std::nullopt;
      return k == 1 ? t.k1[*c[i]] : t.k2[*c[i]];
    };
    auto rowX = [&](const Combination& c, int k) { return col(x, c, 0, k); };
    auto rowY = [&](const Combination& c, int k) { return col(y, c, 1, k); };
    struct Case {
      std::string from;
      std::vector<Combination> expected;
      std::vector<const Table*> tables;
    };
    const std::vector<const Table*> two{&x, &y}, three{&x, &y, &z};
    std::vector<Case> cases;
    auto xy = [&](bool outer, const std::function<bool(Value, Value, Value, Value)>& on) {
      return Join(Rows(x), y, outer,
                  [&, on](const Combination& c, size_t i) { return on(rowX(c, 1), rowX(c, 2), y.k1[i], y.k2[i]); });
    };
    cases.push_back({X + ", " + Y + " WHERE x.k1 = y.k1", xy(false, [](Value a, Value, Value c, Value) { return Eq(a, c); }), two});
    cases.push_back({X + " JOIN " + Y + " ON y.k1 = x.k2", xy(false, [](Value, Value b, Value c, Value) { return Eq(b, c); }), two});
    cases.push_back({X + " LEFT JOIN " + Y + " ON x.k1 = y.k2", xy(true, [](Value a, Value, Value, Value d) { return Eq(a, d); }), two});
    cases.push_back({X + " LEFT JOIN " + Y + " ON x.k1 = y.k1 AND y.k2 > 1",
                     xy(true, [](Value a, Value, Value c, Value d) { return Eq(a, c) && Greater(d, 1); }), two});
    cases.push_back({X + " JOIN " + Y + " ON x.k1 = y.k1 AND y.k2 > 1",
                     xy(false, [](Value a, Value, Value c, Value d) { return Eq(a, c) && Greater(d, 1); }), two});
    cases.push_back({X + " LEFT JOIN " + Y + " ON x.k1 = y.k1 WHERE y.k2 > 1",
                     Where(xy(true, [](Value a, Value, Value c, Value) { return Eq(a, c); }),
                           [&](const Combination& c) { return Greater(rowY(c, 2), 1); }),
                     two});
    cases.push_back({X + " JOIN " + Y + " ON x.k1 < y.k1 OR x.k2 = y.k2",
                     xy(false, [](Value a, Value b, Value c, Value d) { return Less(a, c) || Eq(b, d); }), two});
    cases.push_back({X + ", " + Y + " WHERE x.k1 = y.k1 AND x.k2 < y.k2",
                     xy(false, [](Value a, Value b, Value c, Value d) { return Eq(a, c) && Less(b, d); }), two});
    // RIGHT OUTER: every row of y, as a LEFT OUTER join from y.
    {
      std::vector<Combination> right;
      for (size_t j = 0; j < y.size(); ++j) {
        bool any = false;
        for (size_t i = 0; i < x.size(); ++i)
          if (Eq(x.k2[i], y.k1[j])) {
            right.push_back({i, j});
            any = true;
          }
        if (!any) right.push_back({std::nullopt, j});
      }
      cases.push_back({X + " RIGHT OUTER JOIN " + Y + " ON x.k2 = y.k1", right, two});
    }
    auto xyz = [&](bool outer1, bool outer2, bool fromX, const std::function<bool(Value, Value)>& on2) {
      auto first = xy(outer1, [](Value a, Value, Value c, Value) { return Eq(a, c); });
      return Join(first, z, outer2, [&, fromX, on2](const Combination& c, size_t i) {
        // Below the null row of an outer join every table is null.
        if (!fromX && !c[1]) return false;
        return on2(fromX ? rowX(c, 2) : rowY(c, 2), z.k1[i]);
      });
    };
    cases.push_back({X + " JOIN " + Y + " ON x.k1 = y.k1 JOIN " + Z + " ON y.k2 = z.k1", xyz(false, false, false, Eq), three});
    cases.push_back({X + " LEFT JOIN " + Y + " ON x.k1 = y.k1 LEFT JOIN " + Z + " ON y.k2 = z.k1",
                     xyz(true, true, false, Eq), three});
    cases.push_back({X + " JOIN " + Y + " ON x.k1 = y.k1 LEFT JOIN " + Z + " ON x.k2 = z.k1",
                     xyz(false, true, true, Eq), three});
    cases.push_back({X + ", " + Y + ", " + Z + " WHERE x.k1 = y.k1 AND z.k1 = x.k2", xyz(false, false, true, Eq), three});
    cases.push_back({X + ", " + Y + ", " + Z + " WHERE x.k1 = y.k1 AND y.k2 = z.k1 NOJOINOPTIMIZE",
                     xyz(false, false, false, Eq), three});
    // A table of the FROM list meets every row, the null rows of an outer
    // join included; a WHERE condition on the outer join's target is then
    // checked on each combination.
    {
      auto outerPairs = xy(true, [](Value a, Value, Value c, Value) { return Eq(a, c); });
      std::vector<Combination> all;
      for (const Combination& c : outerPairs)
        for (size_t k = 0; k < z.size(); ++k) all.push_back({c[0], c[1], k});
      cases.push_back({X + " LEFT JOIN " + Y + " ON x.k1 = y.k1, " + Z, all, three});
      cases.push_back({X + " LEFT JOIN " + Y + " ON x.k1 = y.k1, " + Z + " WHERE y.k2 = z.k1",
                       Where(all, [&](const Combination& c) { return Eq(rowY(c, 2), z.k1[*c[2]]); }), three});
    }
    // (x JOIN y) RIGHT JOIN z: every row of z, with the pairs of x and y
    // that match it, or once with both null.
    {
      auto pairs = xy(false, [](Value a, Value, Value c, Value) { return Eq(a, c); });
      std::vector<Combination> right;
      for (size_t k = 0; k < z.size(); ++k) {
        bool any = false;
        for (const Combination& c : pairs)
          if (Eq(rowY(c, 2), z.k1[k])) {
            right.push_back({c[0], c[1], k});
            any = true;
          }
        if (!any) right.push_back({std::nullopt, std::nullopt, k});
      }
      cases.push_back({X + " JOIN " + Y + " ON x.k1 = y.k1 RIGHT JOIN " + Z + " ON y.k2 = z.k1", right, three});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + c.from);
      EXPECT_EQ(Engine(c.from), Texts(c.expected, c.tables));
    }
  }
}

}  // namespace
}  // namespace brdb
