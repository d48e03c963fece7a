// Runs the SQL case files in sql_cases/ (one test per file).
//
// A case is a statement and the outcomes expected of it:
//
//   # comment                       (outside a statement; blank lines too)
//   @start <line>:<column>          directive: the statement starts there
//                                   in the whole script (default 1:1)
//   <statement text>                one or more lines, kept as written
//   -> error <code> <line>:<column> <message>
//   -> parses                       it prepares without an error
//   -> kind <name>                  the statement kind's name
//   -> target <name>                the statement's target table name
//   -> params <n>                   the number of "?" markers
//   -> model <dump>                 the query model (see query_dump.h)
//   ->> <more>                      continues the previous outcome line
//
// Directives apply to the next statement only. Later stages add their own
// outcome and directive words (rows, rows affected, plan text); an unknown
// word fails the case, so that a typo never passes silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/path_helpers.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "tests/engine/sql/query_dump.h"
#include "tests/platform/os/test_dir.h"

namespace brdb {
namespace {

struct Case {
  int lineNo = 0;
  int32_t startLine = 1, startColumn = 1;
  std::string text;
  std::vector<std::string> outcomes;
};

std::vector<Case> LoadCases(const std::filesystem::path& file) {
  std::vector<Case> cases;
  std::ifstream in(file);
  std::string line;
  int n = 0;
  Case pending;
  bool inStatement = false;
  auto finishStatement = [&] {
    while (!pending.text.empty() && pending.text.back() == '\n') pending.text.pop_back();
    inStatement = false;
  };
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("->> ", 0) == 0) {
      if (pending.outcomes.empty()) ADD_FAILURE() << file << ":" << n << ": continuation without outcome";
      else pending.outcomes.back() += " " + line.substr(4);
      continue;
    }
    if (line.rfind("-> ", 0) == 0) {
      if (inStatement) finishStatement();
      if (pending.text.empty()) ADD_FAILURE() << file << ":" << n << ": outcome without statement";
      pending.outcomes.push_back(line.substr(3));
      continue;
    }
    if (!inStatement) {
      if (!pending.outcomes.empty()) {
        cases.push_back(pending);
        pending = Case();
      }
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("@start ", 0) == 0) {
        if (std::sscanf(line.c_str() + 7, "%d:%d", &pending.startLine, &pending.startColumn) != 2)
          ADD_FAILURE() << file << ":" << n << ": bad @start";
        continue;
      }
      if (line[0] == '@') {
        ADD_FAILURE() << file << ":" << n << ": unknown directive " << line;
        continue;
      }
      inStatement = true;
      pending.lineNo = n;
      pending.text = line;
      continue;
    }
    pending.text += "\n" + line;
  }
  if (!pending.outcomes.empty()) cases.push_back(pending);
  else if (inStatement) ADD_FAILURE() << file << ": last statement has no outcome";
  return cases;
}

std::vector<std::string> CaseFiles() {
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(SQL_CASES_DIR))
    if (e.path().extension() == ".sqlcases") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

class SqlScript : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    SetDataEngine(&engine_);
    engine_.Activate("brdb.lck");
    if (engine_.LocaleCount() == 0) engine_.LoadLocales();
    session_ = engine_.CreateSession<TDataSession>();
    database_ = session_->OpenDatabase("cases", dir_.path(), false, false, false);
  }
  void TearDown() override { SetDataEngine(nullptr); }

  // The outcome the statement actually has for one expected line.
  std::string Actual(const Case& c, const std::string& expected) {
    std::string word = expected.substr(0, expected.find(' '));
    TQueryStatement statement(database_);
    try {
      statement.Prepare(c.text, c.startLine, c.startColumn);
    } catch (const EBRDBEngineError& e) {
      return "error " + std::to_string(e.ErrorCode()) + " " + std::to_string(e.Line()) + ":" +
             std::to_string(e.Column()) + " " + e.Message();
    }
    if (word == "error" || word == "parses") return "parses";
    if (word == "kind") return "kind " + StatementKindName(statement.StatementKind);
    if (word == "target") return "target " + statement.TargetTableName;
    if (word == "params") return "params " + std::to_string(statement.ParamCount);
    if (word == "model") {
      testing_sql::QueryDumper dumper(StripTrailingPathDelimiters(dir_.path()));
      return "model " + dumper.Dump(statement.Query());
    }
    return "unknown outcome word '" + word + "'";
  }

  brask::os::testing::TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
};

TEST_P(SqlScript, CasesPass) {
  std::filesystem::path file = std::filesystem::path(SQL_CASES_DIR) / GetParam();
  std::vector<Case> cases = LoadCases(file);
  ASSERT_FALSE(cases.empty()) << file;
  for (const Case& c : cases) {
    SCOPED_TRACE(GetParam() + ":" + std::to_string(c.lineNo) + ": " + c.text);
    for (const std::string& expected : c.outcomes) EXPECT_EQ(Actual(c, expected), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SqlScript, ::testing::ValuesIn(CaseFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace brdb
