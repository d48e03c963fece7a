// SELECT behaviour the script cases cannot show: progress and cancelling,
// a live result that follows edits made through it, custom functions in
// the select list and WHERE, and how many rows an ordered TOP reads.
#include <gtest/gtest.h>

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
#include "tests/platform/os/test_dir.h"

namespace brdb {
namespace {

class SelectExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataEngine(&engine_);
    // ANSWER() is a custom function without arguments that returns 42.
    engine_.SetOnGetFunctions(
        [](void*, std::vector<TCustomFunctionDef>& functions, size_t) {
          TCustomFunctionDef d;
          d.Name = "ANSWER";
          d.ResultType = kTypeInteger;
          functions.push_back(d);
        },
        nullptr);
    engine_.SetOnCustomFunction(
        [](void*, const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result) {
          int32_t v = call.Name == "ANSWER" ? 42 : 0;
          result = std::vector<uint8_t>(4);
          std::memcpy(result->data(), &v, 4);
        },
        nullptr);
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetPrivateDir(dir_.path());
    database_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
  }
  void TearDown() override { SetDataEngine(nullptr); }

  void Run(const std::string& text) {
    TQueryStatement s(database_);
    s.Prepare(text);
    s.Execute();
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

  brask::os::testing::TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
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

TEST_F(SelectExecutionTest, ResultTablesOfTheStatementGoWithIt) {
  MakeTable(3);
  std::string name;
  {
    TQueryStatement s(database_);
    s.Prepare("SELECT b FROM t");
    s.Execute();
    name = s.Query().ResultTableName;
    EXPECT_TRUE(database_->TableExists(name, false, true));
  }
  EXPECT_FALSE(database_->TableExists(name, false, true));
}

}  // namespace
}  // namespace brdb
