// Execution details the script cases cannot show: the statement's
// callbacks reaching the cursor operations, and the commit interval of a
// statement transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_params_chain.h"
#include "engine/foundation/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

class QueryExecutionTest : public testing::TSqlTest {
 protected:
  int32_t Run(const std::string& text, TQueryStatement* statement = nullptr) {
    TQueryStatement own(database_);
    TQueryStatement& s = statement ? *statement : own;
    s.Prepare(text);
    s.Execute();
    return s.RowsAffected;
  }

};

struct Seen {
  std::vector<int32_t> progress;
  std::vector<std::string> steps, log;
  std::vector<int32_t> lost;
};

TEST_F(QueryExecutionTest, CallbacksReachTheCursorOperations) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  for (int i = 0; i < 20; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i % 10) + ", " + std::to_string(i) + ")");

  Seen seen;
  {
    TQueryStatement s(database_);
    s.SetSteppedProgressCallback(&seen, [](void* u, const std::string& step, int32_t) {
      static_cast<Seen*>(u)->steps.push_back(step);
    });
    s.SetLogCallback(&seen, [](void* u, const std::string& line) { static_cast<Seen*>(u)->log.push_back(line); });
    Run("VERIFY TABLE t", &s);
  }
  EXPECT_FALSE(seen.steps.empty());

  // A unique index over duplicates asks the data-lost callback; answering
  // "stop" leaves the table as it was and the error or stop reaches the
  // caller.
  {
    TQueryStatement s(database_);
    s.SetProgressCallback(&seen, [](void* u, int32_t percent) { static_cast<Seen*>(u)->progress.push_back(percent); });
    s.SetDataLostCallback(&seen, [](void* u, int32_t cause, const std::string&, bool& goOn, bool&) {
      static_cast<Seen*>(u)->lost.push_back(cause);
      goOn = false;
    });
    try {
      Run("CREATE UNIQUE INDEX ua ON t (a)", &s);
    } catch (const EBRDBEngineError&) {
    }
  }
  EXPECT_EQ(seen.lost, std::vector<int32_t>{1});

  // Without duplicates the index is built with progress reports.
  seen.progress.clear();
  {
    TQueryStatement s(database_);
    s.SetProgressCallback(&seen, [](void* u, int32_t percent) { static_cast<Seen*>(u)->progress.push_back(percent); });
    Run("CREATE UNIQUE INDEX ub ON t (b)", &s);
  }
  EXPECT_FALSE(seen.progress.empty());
  EXPECT_EQ(Run("EMPTY TABLE t"), 20);
}

TEST_F(QueryExecutionTest, CommitIntervalIsNeverBelowOne) {
  struct Case {
    const char* text;
    uint32_t recordSize;
    int32_t interval;
  } cases[] = {
      {"DELETE FROM t", 512, 128},                      // 2 x 32768 div 512
      {"DELETE FROM t", 16, 4096},                      // 2 x 32768 div 16
      {"DELETE FROM t", 8, 8192},                       // capped by the buffer count
      {"DELETE FROM t", 70000, 1},                      // computed 0
      {"DELETE FROM t", 0, 8192},
      {"DELETE FROM t COMMIT INTERVAL 50", 512, 50},
      {"DELETE FROM t COMMIT INTERVAL 0", 512, 1},      // written 0
  };
  for (const Case& c : cases) {
    TQueryStatement s(database_);
    s.Parse(c.text);
    EXPECT_EQ(s.Query().StatementCommitInterval(c.recordSize), c.interval) << c.text << " " << c.recordSize;
  }
}

}  // namespace
}  // namespace brdb

namespace brdb {
namespace {

// The table's own stop words and word characters reach the table from
// CREATE TABLE and change with ALTER TABLE; settings ALTER does not name
// stay as they were.
TEST_F(QueryExecutionTest, FullTextSettingsReachTheTable) {
  auto params = [&] {
    TDataCursor c(*database_);
    c.SetTableName("docs");
    c.OpenCursor();
    TTextIndexParams p = c.GetTextIndexParams();
    c.CloseCursor(false);
    return p;
  };
  Run("CREATE TABLE docs (id INTEGER, body VARCHAR(100), PRIMARY KEY (id) TEXT INDEX (body) "
      "STOP WORDS 'foo bar' SPACE CHARS ' -' INCLUDE CHARS 'abc')");
  TTextIndexParams p = params();
  EXPECT_EQ(p.StopWords, (std::vector<std::string>{"bar", "foo"}));
  EXPECT_TRUE(CharSetHas(p.SpaceChars, '-'));
  EXPECT_FALSE(CharSetHas(p.SpaceChars, ','));
  EXPECT_TRUE(CharSetHas(p.IncludeChars, 'b'));
  EXPECT_FALSE(CharSetHas(p.IncludeChars, 'z'));
  Run("ALTER TABLE docs TEXT INDEX (body) STOP WORDS 'baz'");
  p = params();
  EXPECT_EQ(p.StopWords, (std::vector<std::string>{"baz"}));
  EXPECT_TRUE(CharSetHas(p.SpaceChars, '-'));
}

}  // namespace
}  // namespace brdb
