// The command-line SQL runner on a real script: output, errors and exit
// status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "engine/foundation/path_helpers.h"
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
  EXPECT_EQ(o.Out, "a|b|c\n2|NULL|20\n1|x;y|10\n");

  o = RunSql(d, "DROP TABLE t", "");
  EXPECT_EQ(o.Status, 0);
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(o.Err, "");

  o = RunSql(d, "", "--no-such-option");
  EXPECT_EQ(o.Status, 2);
}

}  // namespace
