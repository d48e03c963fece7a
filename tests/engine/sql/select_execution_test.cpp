// SELECT behaviour the script cases cannot show: progress and cancelling,
// a live result that follows edits made through it, custom functions in
// the select list and WHERE, and how many rows an ordered TOP reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/sql/param_block.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_value_text.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

class SelectExecutionTest : public testing::TSqlTest {
 protected:
  // ANSWER() is a custom function without arguments that returns 42.
  void PrepareEngine(TDataEngine& engine) override {
    engine.SetOnGetFunctions(
        [](void*, std::vector<TCustomFunctionDef>& functions, size_t) {
          TCustomFunctionDef d;
          d.Name = "ANSWER";
          d.ResultType = kTypeInteger;
          functions.push_back(d);
        },
        nullptr);
    engine.SetOnCustomFunction(
        [](void*, const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result) {
          int32_t v = call.Name == "ANSWER" ? 42 : 0;
          result = std::vector<uint8_t>(4);
          std::memcpy(result->data(), &v, 4);
        },
        nullptr);
  }

  // Table t with n rows: a = i, b = i % 10.
  void MakeTable(int n) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    Run("CREATE INDEX bya ON t (a)");
    TDataCursor c(*database_);
    c.SetTableName("t");
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordBufferSize());
    for (int32_t i = 1; i <= n; ++i) {
      c.InitRecord(record.data());
      int32_t b = i % 10;
      c.SetFieldData(1, record.data(), &i);
      c.SetFieldData(2, record.data(), &b);
      c.AppendRecord(record.data());
    }
    c.CloseCursor(false);
  }

  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      std::string row;
      for (int32_t i = 1; i <= cursor.GetCursorFieldCount(); ++i)
        row += (i > 1 ? "|" : "") + SqlFieldValueText(cursor, i, record.data());
      rows.push_back(row);
    }
    return rows;
  }

};

struct Progress {
  std::vector<int32_t> seen;
  int32_t stopAt = 1000;
};

TEST_F(SelectExecutionTest, ProgressRisesByTheStepAndCancelKeepsTheRowsSoFar) {
  MakeTable(200);
  Progress p;
  TQueryStatement all(database_);
  all.SetQueryProgressCallback(&p, [](void* u, int32_t percent, bool&) { static_cast<Progress*>(u)->seen.push_back(percent); });
  all.Prepare("SELECT a FROM t WHERE b = 3");
  all.Execute();
  EXPECT_FALSE(all.Cancelled);
  EXPECT_EQ(all.RowsAffected, 20);
  ASSERT_FALSE(p.seen.empty());
  EXPECT_EQ(p.seen.back(), 100);
  for (size_t i = 1; i < p.seen.size(); ++i) EXPECT_GT(p.seen[i], p.seen[i - 1]);

  Progress stop;
  stop.stopAt = 50;
  TQueryStatement s(database_);
  s.SetQueryProgressCallback(&stop, [](void* u, int32_t percent, bool& abort) {
    auto* p = static_cast<Progress*>(u);
    p->seen.push_back(percent);
    abort = percent >= p->stopAt;
  });
  s.Prepare("SELECT a FROM t");
  TDataCursor* result = s.Execute();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(s.Cancelled);
  // The row that was current when the flag was set is kept.
  EXPECT_EQ(s.RowsAffected, stop.seen.back() * 2);
  EXPECT_LT(s.RowsAffected, 200);
  EXPECT_NE(stop.seen.back(), 100);
}

TEST_F(SelectExecutionTest, ProgressFollowsEveryRowReadAlsoThoseThatFailWhere) {
  // b = 3 is checked per row: 20 of the 200 rows pass. Progress counts
  // every row the walk reads, so a cancel at half way stops after the
  // rows of the first half.
  MakeTable(200);
  Progress stop;
  stop.stopAt = 50;
  TQueryStatement s(database_);
  s.SetQueryProgressCallback(&stop, [](void* u, int32_t percent, bool& abort) {
    auto* p = static_cast<Progress*>(u);
    p->seen.push_back(percent);
    abort = percent >= p->stopAt;
  });
  s.Prepare("SELECT a FROM t WHERE b = 3");
  s.Execute();
  EXPECT_TRUE(s.Cancelled);
  EXPECT_EQ(s.RowsAffected, 10);
}

// The origin texts a field carries in its cursor area: table and column
// name, and the database it came from.
std::string OriginText(const TFieldDefinition& f, size_t at) {
  const size_t i = at - 480;
  return std::string(reinterpret_cast<const char*>(&f.CursorArea[i + 1]), f.CursorArea[i]);
}
uint16_t OriginFieldNumber(const TFieldDefinition& f) {
  return static_cast<uint16_t>(f.CursorArea[587 - 480] | (f.CursorArea[588 - 480] << 8));
}

TEST_F(SelectExecutionTest, PlainResultColumnsCarryTheirOrigin) {
  MakeTable(3);
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    TQueryStatement s(database_);
    s.RequestLive = live;
    s.Prepare("SELECT b AS bee, a + 1 AS next, a FROM t");
    TDataCursor* result = s.Execute();
    ASSERT_EQ(s.ResultIsLive, live);
    const TFieldDefinition& bee = result->GetFieldDefinition(1);
    EXPECT_EQ(bee.Name, "bee");
    EXPECT_EQ(OriginText(bee, 486), "t.b");
    EXPECT_EQ(OriginText(bee, 591), database_->Path());
    EXPECT_EQ(OriginText(result->GetFieldDefinition(3), 486), "t.a");
    // An expression has no origin.
    EXPECT_EQ(OriginText(result->GetFieldDefinition(2), 486), "");
    // A live column names the table field it reads; a canned one its own
    // place in the result table.
    EXPECT_EQ(OriginFieldNumber(bee), live ? 2 : 1);
    EXPECT_EQ(Rows(*result).size(), 3u);
  }
}

TEST_F(SelectExecutionTest, ResultInRecordOrderKeepsTheSourceRecordIds) {
  MakeTable(10);
  struct Case {
    const char* sql;
    std::vector<uint32_t> ids;  // RecordIDs of the result rows in order
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE a > 7", {8, 9, 10}},
      {"SELECT DISTINCT b FROM t WHERE a >= 8", {8, 9, 10}},
      {"SELECT a FROM t WHERE b <> 5 TOP 2", {1, 2}},
      // An ORDER BY result numbers its own rows.
      {"SELECT a, b FROM t WHERE a > 7 ORDER BY b DESC", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TQueryStatement s(database_);
    s.Prepare(c.sql);
    TDataCursor* result = s.Execute();
    std::vector<uint32_t> ids;
    std::vector<uint8_t> record(result->GetRecordBufferSize());
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == TDataCursor::kReadOk) ids.push_back(GetRecordIDOf(record.data()));
    std::vector<uint32_t> sorted = ids;
    if (std::string(c.sql).find("ORDER BY") != std::string::npos) std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.ids);
  }
}

TEST_F(SelectExecutionTest, LiveResultFollowsEditsThroughItsFilter) {
  MakeTable(10);
  TQueryStatement s(database_);
  s.RequestLive = true;
  s.Prepare("SELECT b, a * 2 AS twice FROM t WHERE a > 5");
  TDataCursor* live = s.Execute();
  ASSERT_TRUE(s.ResultIsLive);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(s.RowsAffected, 5);
  EXPECT_EQ(Rows(*live).front(), "6|12");

  // A row appended through the result is stored in the table; one that
  // does not satisfy WHERE is not shown.
  std::vector<uint8_t> record(live->GetRecordBufferSize());
  live->InitRecord(record.data());
  int32_t b = 7;
  live->SetFieldData(1, record.data(), &b);
  live->AppendRecord(record.data());
  EXPECT_EQ(live->GetRecordCount(), 5u);
  TQueryStatement count(database_);
  count.Prepare("SELECT a FROM t");
  EXPECT_EQ(Rows(*count.Execute()).size(), 11u);
}

TEST_F(SelectExecutionTest, LiveResultInAnotherColumnOrderFiltersByTheTableFields) {
  // The result's columns are laid over the cursor in another order than
  // the table's, with a text where the key field was: filters and index
  // switches must still read the table's own fields.
  Run("CREATE TABLE g (id INTEGER, a INTEGER, t VARCHAR(10), PRIMARY KEY (id))");
  Run("CREATE INDEX g_a ON g (a)");
  for (int i = 1; i <= 6; ++i)
    Run("INSERT INTO g (id, a, t) VALUES (" + std::to_string(i) + ", " + std::to_string(10 - i) + ", 'x" +
        std::to_string(i) + "')");
  struct Case {
    const char* where;
    std::vector<std::string> rows;
    bool indexed;  // answered through an index of the table
  };
  const Case cases[] = {
      {"1 = 1", {"x1|9", "x2|8", "x3|7", "x4|6", "x5|5", "x6|4"}, true},
      // a is the result's second column and the table's second field,
      // t the first and the third: both still reach their table fields.
      {"a = 7", {"x3|7"}, true},
      {"a BETWEEN 5 AND 6 AND t <> 'x5'", {"x4|6"}, true},
      {"t = 'x2' OR a < 5", {"x2|8", "x6|4"}, false},
      {"a + 0 = 6", {"x4|6"}, false},
      // A field the result does not show is read record by record.
      {"id >= 5", {"x5|5", "x6|4"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TQueryStatement s(database_);
    s.RequestLive = true;
    s.GeneratePlan = true;
    s.Prepare(std::string("SELECT t, a FROM g WHERE ") + c.where);
    TDataCursor* live = s.Execute();
    ASSERT_TRUE(s.ResultIsLive);
    EXPECT_EQ(Rows(*live), c.rows);
    std::string plan;
    for (const std::string& l : s.PlanLines) plan += l + "\n";
    EXPECT_EQ(plan.find("is OPTIMIZED") != std::string::npos || plan.find("is PARTIALLY-OPTIMIZED") != std::string::npos,
              c.indexed)
        << plan;
  }
}

TEST_F(SelectExecutionTest, CustomFunctionsServeTheSelectListAndWhere) {
  MakeTable(3);
  TQueryStatement s(database_);
  s.Prepare("SELECT a + ANSWER() AS x FROM t WHERE ANSWER() = a + 40");
  TDataCursor* result = s.Execute();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Rows(*result), std::vector<std::string>{"44"});
}

TEST_F(SelectExecutionTest, OrderedTopThroughAnIndexReadsOnlyItsRows) {
  MakeTable(300);
  TQueryStatement s(database_);
  s.Prepare("SELECT a FROM t ORDER BY a TOP 3");
  TDataCursor* result = s.Execute();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Rows(*result), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(s.Query().RowSource->RowsRead(), 3);

  // Without an index the TOP-N rule keeps the table at TOP rows while all
  // rows are read.
  TQueryStatement u(database_);
  u.Prepare("SELECT a, b FROM t ORDER BY b DESC, a TOP 2");
  result = u.Execute();
  EXPECT_EQ(Rows(*result), (std::vector<std::string>{"9|9", "19|9"}));
  EXPECT_EQ(u.Query().RowSource->RowsRead(), 300);
}

// An index that starts with the leading ORDER BY column: the walk goes
// through it and stops at the first row past the kept ones' leading value,
// with the same rows as a walk over every row (ties by the later columns,
// in either direction).
TEST_F(SelectExecutionTest, OrderedTopThroughAnIndexOnItsLeadingColumnStopsEarly) {
  MakeTable(300);
  struct Case {
    const char* order;
    int top;
    std::vector<std::string> rows;
    int64_t mostRead;
  };
  const Case cases[] = {
      {"b, a DESC", 4, {"300|0", "290|0", "280|0", "270|0"}, 31},
      {"b, a", 3, {"10|0", "20|0", "30|0"}, 31},
      {"b, a", 32, {}, 61},  // all 30 rows of b = 0 and the first two of b = 1
      {"b, a", 0, {}, 0},
  };
  std::vector<std::vector<std::string>> unindexed;
  for (const Case& c : cases) {
    TQueryStatement s(database_);
    s.Prepare(std::string("SELECT a, b FROM t ORDER BY ") + c.order + " TOP " + std::to_string(c.top));
    unindexed.push_back(Rows(*s.Execute()));
    EXPECT_EQ(s.Query().RowSource->RowsRead(), c.top == 0 ? 0 : 300) << c.order;
  }
  Run("CREATE INDEX byb ON t (b)");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.order) + " TOP " + std::to_string(c.top));
    TQueryStatement s(database_);
    s.Prepare(std::string("SELECT a, b FROM t ORDER BY ") + c.order + " TOP " + std::to_string(c.top));
    const std::vector<std::string> rows = Rows(*s.Execute());
    EXPECT_EQ(rows, unindexed[i]);
    if (!c.rows.empty()) EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(rows.size(), static_cast<size_t>(c.top));
    EXPECT_LE(s.Query().RowSource->RowsRead(), c.mostRead);
  }
}

TEST_F(SelectExecutionTest, RowLimitCountsDuplicatesOfDistinct) {
  MakeTable(30);
  TQueryStatement s(database_);
  s.SetMaxRowCount(10);
  s.Prepare("SELECT DISTINCT b FROM t WHERE a <= 15 OR a > 20");
  s.Execute();
  EXPECT_EQ(s.RowsAffected, 10);
  TQueryStatement t(database_);
  t.SetMaxRowCount(12);
  t.Prepare("SELECT DISTINCT b FROM t");
  t.Execute();
  EXPECT_EQ(t.RowsAffected, 10);
}

TEST_F(SelectExecutionTest, RunsAgainWithNewParameterValues) {
  MakeTable(20);
  for (bool live : {false, true}) {
    TQueryStatement s(database_);
    s.RequestLive = live;
    s.Prepare("SELECT a FROM t WHERE b = ? ORDER BY a");
    ASSERT_EQ(s.ResultIsLive, live);
    for (int32_t b : {3, 7, 3}) {
      TParamBlock block;
      ASSERT_TRUE(AppendParamValue(block, "b", kTypeInteger, 0, 0,
                                   std::span(reinterpret_cast<const uint8_t*>(&b), 4), false));
      s.BindParameters(block);
      TDataCursor* result = s.Execute();
      EXPECT_EQ(Rows(*result), (std::vector<std::string>{std::to_string(b), std::to_string(b + 10)})) << live;
    }
  }
}

TEST_F(SelectExecutionTest, SavesCannedAndLiveResultsIntoNewTables) {
  MakeTable(12);
  std::vector<int32_t> seen;
  for (bool live : {false, true}) {
    TQueryStatement s(database_);
    s.RequestLive = live;
    s.SetProgressCallback(&seen, [](void* u, int32_t percent) { static_cast<std::vector<int32_t>*>(u)->push_back(percent); });
    s.Prepare("SELECT a, b FROM t WHERE b = 1");
    EXPECT_THROW(s.SaveResult("", "early", false), EBRDBEngineError);
    s.Execute();
    std::string name = live ? "savedlive" : "saved";
    s.SaveResult("", name, true);
    TQueryStatement check(database_);
    check.Prepare("SELECT a FROM " + name + " ORDER BY a");
    // A live result's copy holds the rows its filter shows.
    EXPECT_EQ(Rows(*check.Execute()), (std::vector<std::string>{"1", "11"})) << live;
  }
  EXPECT_FALSE(seen.empty());
}

// A canned result lives in the in-memory database, its memos too; saved
// into a folder on disk it must come out whole, and a disk table copied
// into the in-memory database likewise.
TEST_F(SelectExecutionTest, CannedResultWithMemosSavesIntoAnotherFolderAndBack) {
  Run("CREATE TABLE people (id INTEGER, name VARCHAR(20))");
  Run("CREATE TABLE notes (person INTEGER, note MEMO)");
  const std::string longNote(5000, 'x');
  for (const char* row : {"1, 'Ann'", "2, 'Bob'", "3, 'Cy'"}) Run(std::string("INSERT INTO people VALUES (") + row + ")");
  for (const std::string& row : std::vector<std::string>{"2, 'short'", "1, '" + longNote + "'", "3, NULL"}) Run("INSERT INTO notes VALUES (" + row + ")");
  const std::vector<std::string> expected{"Ann|" + longNote, "Bob|short", "Cy|NULL"};

  brask::os::testing::TestDir other;
  TQueryStatement s(database_);
  s.Prepare("SELECT p.name, n.note FROM people p JOIN notes n ON n.person = p.id ORDER BY p.name");
  s.Execute();
  ASSERT_FALSE(s.ResultIsLive);
  s.SaveResult(other.path(), "saved", false);
  // The result itself is untouched by the copy.
  EXPECT_EQ(Rows(*s.ResultCursor()), expected);

  TDataDirectory* folder = session_->OpenDatabase("other", other.path(), false, false, false);
  {
    TQueryStatement check(folder);
    check.Prepare("SELECT name, note FROM saved ORDER BY name");
    EXPECT_EQ(Rows(*check.Execute()), expected);
  }
  {
    TDataCursor c(*folder);
    c.SetTableName("saved");
    c.OpenCursor();
    c.CopyTable("Memory", "savedinmemory", true);
    c.CloseCursor(false);
  }
  session_->CloseDatabase(folder);
  TDataDirectory* memory = session_->OpenDatabase("Memory", "", false, false, false);
  {
    TQueryStatement check(memory);
    check.Prepare("SELECT name, note FROM savedinmemory ORDER BY name");
    EXPECT_EQ(Rows(*check.Execute()), expected);
  }
  session_->CloseDatabase(memory);
}

// A canned result is a table of the in-memory database: nothing is made
// in the folders; when its statement goes the table stays, emptied, for
// the session's next statement, and goes with the session's kept results.
TEST_F(SelectExecutionTest, ResultTablesOutliveTheStatementOnlyAsTheSessionsKeptTables) {
  MakeTable(3);
  TDataDirectory* memory = session_->OpenDatabase("Memory", "", false, false, false);
  std::string name;
  {
    TQueryStatement s(database_);
    s.Prepare("SELECT b FROM t");
    s.Execute();
    name = s.Query().ResultTableName;
    EXPECT_TRUE(memory->TableExists(name, false, true));
    EXPECT_FALSE(database_->TableExists(name, false, true));
  }
  EXPECT_TRUE(memory->TableExists(name, false, true));
  session_->KeptResults().Set(nullptr);
  EXPECT_FALSE(memory->TableExists(name, false, true));
  session_->CloseDatabase(memory);
}

}  // namespace
}  // namespace brdb
