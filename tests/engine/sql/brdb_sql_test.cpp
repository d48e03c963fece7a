// The command-line SQL runner on a real script: output, errors and exit
// status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int Status = -1;
  std::string Out, Err;
};

Outcome RunSql(const std::string& dir, const std::string& script, const std::string& options) {
  std::string file = dir + "/script.sql";
  std::ofstream(file) << script;
  std::string command = std::string(BRDB_DRIVER) + " sql " + dir + " " + file + " " + options + " >" + dir +
                        "/out.txt 2>" + dir + "/err.txt";
  int raw = std::system(command.c_str());
  Outcome o;
  o.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.Out = ReadAll(dir + "/out.txt");
  o.Err = ReadAll(dir + "/err.txt");
  return o;
}

TEST(BrdbSql, RunsStatementsInOrderAndStopsAtTheFirstError) {
  brask::os::testing::TestDir dir;
  std::string d = brdb::StripTrailingPathDelimiters(dir.path());
  // ";" inside a text and a comment does not split the statement.
  const std::string script =
      "CREATE TABLE t (a INTEGER, b VARCHAR(5)); -- not; a statement\n"
      "INSERT INTO t VALUES (1, 'x;y');\n"
      "INSERT INTO t VALUES ('bad');\n"
      "EMPTY TABLE t;\n";
  Outcome o = RunSql(d, script, "--verbose");
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Out, "rows affected 0\nrows affected 1\n");
  EXPECT_EQ(o.Err,
            "err 11949 BRDB Engine Error # 11949 SQL parsing error - The number of columns must match match the "
            "number of values in INSERT SQL statement at line 3, column 13\n");

  // --keep-going runs the rest and still fails at the end.
  o = RunSql(d, "INSERT INTO t VALUES ('bad');\nEMPTY TABLE t;\n", "--verbose --keep-going");
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Out, "rows affected 1\n");

  // A SELECT prints its rows, with --header its column names first.
  o = RunSql(d, "INSERT INTO t VALUES (1, 'x;y');\nINSERT INTO t VALUES (2, NULL);\nSELECT a, b, a * 10 AS c FROM t ORDER BY a DESC", "--header");
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, "a\tb\tc\n2\tNULL\t20\n1\tx;y\t10\n");

  o = RunSql(d, "DROP TABLE t", "");
  EXPECT_EQ(o.Status, 0);
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(o.Err, "");

  o = RunSql(d, "", "--no-such-option");
  EXPECT_EQ(o.Status, 2);
}

// Writes rows (k, v) into table of the folder dir through a cursor: texts
// that SQL literals cannot hold (a line break).
void WriteTexts(const std::string& dir, const std::string& table, const std::vector<std::pair<int32_t, std::string>>& rows) {
  brdb::TDataEngine engine;
  brdb::SetDataEngine(&engine);
  engine.Activate("brdb.lck");
  {
    brdb::TDataSession* session = engine.CreateSession<brdb::TDataSession>();
    brdb::TDataDirectory* db = session->OpenDatabase("db", dir, false, false, false);
    brdb::TDataCursor c(*db);
    c.SetTableName(table);
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordBufferSize());
    for (const auto& [k, v] : rows) {
      c.InitRecord(record.data());
      c.SetFieldData(1, record.data(), &k);
      c.SetFieldData(2, record.data(), v.c_str());
      c.AppendRecord(record.data());
    }
    c.CloseCursor(false);
  }
  brdb::SetDataEngine(nullptr);
}

// Each value as the runner prints it: one TAB between values, and TAB,
// newline, CR and backslash inside a value escaped, so a line is a row.
TEST(BrdbSql, PrintsEachValueByTheOutputContract) {
  brask::os::testing::TestDir dir;
  std::string d = brdb::StripTrailingPathDelimiters(dir.path());
  struct Case {
    std::string Type, Literal, Printed;
  };
  // Literal empty: the text is written through a cursor (Printed's source
  // is in Type after a colon).
  const Case cases[] = {
      {"VARCHAR(20)", "'a\tb'", "a\\tb"},
      {"VARCHAR(20)", "'back\\slash'", "back\\\\slash"},
      {"VARCHAR(20)", "'it''s'", "it's"},
      {"VARCHAR(20)", "'\\t is not a tab'", "\\\\t is not a tab"},
      {"VARCHAR(20)", "NULL", "NULL"},
      {"MEMO", "'m\tm'", "m\\tm"},
      {"INTEGER", "-42", "-42"},
      {"LARGEINT", "9000000000", "9000000000"},
      {"FLOAT", "0.1", "0.1"},
      {"DECIMAL(10,2)", "12.5", "12.50"},
      {"MONEY", "3.5", "3.50"},
      {"BOOLEAN", "TRUE", "TRUE"},
      {"DATE", "'2024-02-29'", "2024-02-29"},
      {"TIME", "'13:05:09'", "13:05:09.000"},
      {"TIMESTAMP", "'2024-02-29 13:05:09'", "2024-02-29 13:05:09.000"},
  };
  std::string script;
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    const std::string table = "c" + std::to_string(k);
    script += "CREATE TABLE " + table + " (k INTEGER, v " + c.Type + ");\n";
    script += "INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " + c.Literal + ");\n";
  }
  script += "CREATE TABLE breaks (k INTEGER, v VARCHAR(20));\n";
  Outcome o = RunSql(d, script, "");
  ASSERT_EQ(o.Status, 0) << o.Err;
  k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(c.Type + " " + c.Literal);
    o = RunSql(d, "SELECT k, v FROM c" + std::to_string(k), "--header");
    EXPECT_EQ(o.Status, 0) << o.Err;
    EXPECT_EQ(o.Out, "k\tv\n" + std::to_string(k) + "\t" + c.Printed + "\n");
  }
  WriteTexts(d, "breaks", {{1, "one\ntwo"}, {2, "cr\rlf"}, {3, "all\t\n\r\\"}});
  o = RunSql(d, "SELECT k, v FROM breaks ORDER BY k", "");
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, "1\tone\\ntwo\n2\tcr\\rlf\n3\tall\\t\\n\\r\\\\\n");
}

// A statement that fails while its rows are made (a MONEY product beyond
// the range of the type) is an err line like any other error: the run
// stops, or goes on with --keep-going, and exits 1 either way.
TEST(BrdbSql, AnOverflowIsAnErrLineAndTheRunGoesOnWhenAsked) {
  brask::os::testing::TestDir dir;
  std::string d = brdb::StripTrailingPathDelimiters(dir.path());
  Outcome o = RunSql(d, "CREATE TABLE m (id INTEGER, m DECIMAL(12,2));\nINSERT INTO m VALUES (1, 40000000.00);\n", "");
  ASSERT_EQ(o.Status, 0) << o.Err;
  const std::string script = "SELECT m * m FROM m;\nSELECT id FROM m;\n";
  const std::string errLine =
      "err 11950 BRDB Engine Error # 11950 SQL execution error - 'currency' is out of range\n";
  o = RunSql(d, script, "");
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(o.Err, errLine);
  o = RunSql(d, script, "--keep-going");
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Out, "1\n");
  EXPECT_EQ(o.Err, errLine);
}

// An encrypted table opens with the password of the setting "brdb tables"
// reads, and not without it.
TEST(BrdbSql, TakesTheTablePasswordFromTheEnvironment) {
  brask::os::testing::TestDir dir;
  std::string d = brdb::StripTrailingPathDelimiters(dir.path());
  Outcome o = RunSql(d, "CREATE TABLE s (a INTEGER, ENCRYPTED WITH 'pw1');\n", "");
  ASSERT_EQ(o.Status, 0) << o.Err;
  ::setenv("BRDB_PASSWORD", "pw1", 1);
  o = RunSql(d, "INSERT INTO s VALUES (7);\nSELECT a FROM s;\n", "");
  ::unsetenv("BRDB_PASSWORD");
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, "7\n");
  o = RunSql(d, "SELECT a FROM s;\n", "");
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(o.Err.rfind("err ", 0), 0u) << o.Err;
}

}  // namespace
