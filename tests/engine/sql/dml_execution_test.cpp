// UPDATE, DELETE and INSERT ... SELECT behaviour the script cases cannot
// show: commit intervals with a cancel through the progress callback, the
// rows an interval commits, parameters typed at each run, and two
// processes changing one shared table at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/param_block.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

class DmlExecutionTest : public testing::TSqlTest {
 protected:
  // Table t (a unique, b) with rows a = 1..n, b = 0.
  void MakeTable(int n) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
    TDataCursor c(*database_);
    c.SetTableName("t");
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordBufferSize());
    for (int32_t i = 1; i <= n; ++i) {
      c.InitRecord(record.data());
      int32_t b = 0;
      c.SetFieldData(1, record.data(), &i);
      c.SetFieldData(2, record.data(), &b);
      c.AppendRecord(record.data());
    }
    c.CloseCursor(false);
  }

  // (a, b) of every row of table, by a.
  std::map<int32_t, int32_t> Rows(const std::string& table) {
    std::map<int32_t, int32_t> rows;
    TDataCursor c(*database_);
    c.SetTableName(table);
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordBufferSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      int32_t a = 0, b = 0;
      bool null = false;
      c.GetFieldData(1, record.data(), &a, null);
      c.GetFieldData(2, record.data(), &b, null);
      rows[a] = null ? -1 : b;
    }
    c.CloseCursor(false);
    return rows;
  }

  // A progress callback that asks to stop once the percentage reaches
  // stopAt (never when 0).
  struct Stop {
    int32_t stopAt = 0;
    std::vector<int32_t> seen;
  };
  static void StopAt(void* user, int32_t percent, bool& abort) {
    auto* s = static_cast<Stop*>(user);
    s->seen.push_back(percent);
    if (s->stopAt > 0 && percent >= s->stopAt) abort = true;
  }

};

// A cancel at a chosen row keeps exactly the rows the commits before it
// wrote: for each statement, 1000 rows with an interval of 128 and a stop
// asked at the 300th row leave 256 rows changed and report 256.
TEST_F(DmlExecutionTest, CancelKeepsExactlyTheCommittedRows) {
  struct Case {
    const char* statement;
    int32_t changedB;  // b of a changed row; -2: the row is gone
  };
  for (const Case& c : {Case{"UPDATE t SET b = 5 COMMIT INTERVAL 128", 5},
                        Case{"DELETE FROM t COMMIT INTERVAL 128", -2},
                        Case{"INSERT INTO u SELECT a, 7 FROM t COMMIT INTERVAL 128", 7}}) {
    SCOPED_TRACE(c.statement);
    Run("DROP TABLE IF EXISTS t");
    Run("DROP TABLE IF EXISTS u");
    MakeTable(1000);
    Run("CREATE TABLE u (a INTEGER, b INTEGER, PRIMARY KEY (a))");
    const bool insert = std::strncmp(c.statement, "INSERT", 6) == 0;

    Stop stop;
    stop.stopAt = 30;  // row 300 of 1000
    TQueryStatement s(database_);
    s.SetQueryProgressCallback(&stop, StopAt);
    s.Prepare(c.statement);
    s.Execute();
    EXPECT_TRUE(s.Cancelled);
    EXPECT_EQ(s.RowsAffected, 256);

    std::map<int32_t, int32_t> rows = Rows(insert ? "u" : "t");
    int changed = 0;
    for (int32_t a = 1; a <= 1000; ++a) {
      auto it = rows.find(a);
      const bool isChanged = c.changedB == -2 ? it == rows.end() : it != rows.end() && it->second == c.changedB;
      if (isChanged) ++changed;
      // Rows change in record order: the first 256 rows and no other.
      EXPECT_EQ(isChanged, a <= 256) << "row " << a;
      if (isChanged != (a <= 256)) break;
    }
    EXPECT_EQ(changed, 256);
  }
}

// Without a cancel every row is changed and counted, in several commits;
// the percentages rise to 100.
TEST_F(DmlExecutionTest, IntervalCommitsEndWithEveryRowAndFullProgress) {
  MakeTable(1000);
  Stop seen;
  TQueryStatement s(database_);
  s.SetQueryProgressCallback(&seen, StopAt);
  s.Prepare("UPDATE t SET b = a * 2 WHERE a > 100 COMMIT INTERVAL 64");
  s.Execute();
  EXPECT_FALSE(s.Cancelled);
  EXPECT_EQ(s.RowsAffected, 900);
  ASSERT_FALSE(seen.seen.empty());
  EXPECT_EQ(seen.seen.back(), 100);
  for (size_t i = 1; i < seen.seen.size(); ++i) EXPECT_GT(seen.seen[i], seen.seen[i - 1]);
  std::map<int32_t, int32_t> rows = Rows("t");
  ASSERT_EQ(rows.size(), 1000u);
  for (const auto& [a, b] : rows) EXPECT_EQ(b, a > 100 ? a * 2 : 0) << a;
}

// Inside START TRANSACTION a cancel undoes nothing and reports every row
// changed; the caller's ROLLBACK takes them all back.
TEST_F(DmlExecutionTest, CancelInsideAnOuterTransactionLeavesItToTheCaller) {
  MakeTable(100);
  Run("START TRANSACTION");
  Stop stop;
  stop.stopAt = 50;
  TQueryStatement s(database_);
  s.SetQueryProgressCallback(&stop, StopAt);
  s.Prepare("DELETE FROM t");
  s.Execute();
  EXPECT_TRUE(s.Cancelled);
  EXPECT_EQ(s.RowsAffected, 49);
  EXPECT_TRUE(database_->InTransaction());
  Run("ROLLBACK");
  EXPECT_EQ(Rows("t").size(), 100u);
}

// A value holding a "?" is typed when the parameter is bound, at each run:
// a text bound where a number goes fails then, and a number works.
TEST_F(DmlExecutionTest, ParametersAreCheckedAtEachRun) {
  MakeTable(3);
  TQueryStatement s(database_);
  s.Prepare("UPDATE t SET b = ? WHERE a = 2");
  auto bind = [&](uint8_t type, const void* value, size_t size) {
    TParamBlock params;
    ASSERT_TRUE(AppendParamValue(params, "p", type, 0, 0,
                                 std::span<const uint8_t>(static_cast<const uint8_t*>(value), size), false));
    s.BindParameters(params);
  };
  const char text[] = "abc";
  bind(kTypeString, text, sizeof text);
  try {
    s.Execute();
    ADD_FAILURE() << "a text into an INTEGER column ran";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11949);
  }
  int32_t nine = 9;
  bind(kTypeInteger, &nine, 4);
  s.Execute();
  EXPECT_EQ(s.RowsAffected, 1);
  EXPECT_EQ(Rows("t").at(2), 9);
}

// --- Two processes on one shared table ------------------------------------------------

struct Child {
  pid_t pid = -1;
  std::string out, err;
};

// Runs the engine's SQL runner on script in its own process.
Child RunScript(const std::string& dir, const std::string& script) {
  Child c;
  c.out = script + ".out";
  c.err = script + ".err";
  c.pid = fork();
  if (c.pid == 0) {
    if (!std::freopen(c.out.c_str(), "w", stdout) || !std::freopen(c.err.c_str(), "w", stderr)) _exit(126);
    execl(BRDB_DRIVER, BRDB_DRIVER, "sql", dir.c_str(), script.c_str(), "--verbose", "--keep-going",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return c;
}

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Process A adds 1 to a and b of rows 1..40, process B adds 1000 to rows
// 21..60 and deletes one row of 41..60 at a time, all at once on one
// table. Each statement is whole or not at all: a and b stay equal in
// every row, every row of a range carries the same count of the
// statements that succeeded, the rows gone are the ones deleted, and the
// table verifies clean.
TEST_F(DmlExecutionTest, TwoProcessesChangeOneSharedTable) {
  Run("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX bya ON t (a)");
  for (int i = 1; i <= 60; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 0, 0)");
  const std::string dir = dir_.path();
  const int rounds = 15;
  std::string scriptA, scriptB;
  for (int r = 0; r < rounds; ++r) {
    scriptA += "UPDATE t SET a = a + 1, b = b + 1 WHERE id <= 40;\n";
    scriptB += "UPDATE t SET a = a + 1000, b = b + 1000 WHERE id > 20;\n";
    scriptB += "DELETE FROM t WHERE id = " + std::to_string(41 + r) + ";\n";
  }
  const std::string fileA = dir + "/a.sql", fileB = dir + "/b.sql";
  std::ofstream(fileA) << scriptA;
  std::ofstream(fileB) << scriptB;
  // The runner processes open the database themselves; this process
  // keeps no table open meanwhile.
  Child a = RunScript(dir, fileA), b = RunScript(dir, fileB);
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  int status = 0;
  waitpid(a.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  waitpid(b.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));

  // Statements that failed may only have waited too long for the other
  // process's transaction.
  for (const Child* c : {&a, &b})
    for (const std::string& line : Lines(c->err)) EXPECT_EQ(line.rfind("err 10227", 0), 0u) << line;
  int updatesA = 0, updatesB = 0, deletes = 0;
  for (const std::string& line : Lines(a.out))
    if (line == "rows affected 40") ++updatesA;
  for (const std::string& line : Lines(b.out)) {
    int n = -1;
    if (std::sscanf(line.c_str(), "rows affected %d", &n) != 1) continue;
    if (n == 1) ++deletes;
    else if (n > 1) ++updatesB;
  }
  EXPECT_GT(updatesA + updatesB, 0);

  TDataCursor c(*database_);
  c.SetTableName("t");
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordBufferSize());
  c.SetToBegin();
  std::set<int32_t> present;
  while (c.GetNextRecord(record.data()) == TDataCursor::kReadOk) {
    int32_t id = 0, va = 0, vb = 0;
    bool null = false;
    c.GetFieldData(1, record.data(), &id, null);
    c.GetFieldData(2, record.data(), &va, null);
    c.GetFieldData(3, record.data(), &vb, null);
    present.insert(id);
    EXPECT_EQ(va, vb) << "row " << id << " was changed half";
    EXPECT_EQ(va, (id <= 40 ? updatesA : 0) + (id > 20 ? 1000 * updatesB : 0)) << "row " << id;
  }
  c.CloseCursor(false);
  EXPECT_EQ(present.size(), static_cast<size_t>(60 - deletes));
  for (int32_t id = 1; id <= 60; ++id)
    if (id <= 40 || id > 40 + rounds) {
      EXPECT_TRUE(present.count(id)) << id;
    }

  TDataCursor verify(*database_);
  verify.SetTableName("t");
  TCursorOpenOptions exclusive;
  exclusive.Exclusive = true;
  verify.SetOpenOptions(exclusive);
  EXPECT_TRUE(verify.RepairTable({.VerifyOnly = true}));
}

}  // namespace
}  // namespace brdb
