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
//
// A file holding the line "@session" runs instead: its statements are
// prepared and executed once each, in file order, on one database (the
// test's directory, which "$DIR" in a statement names), and the outcomes
// are checked against that run and the tables it leaves:
//   -> ok                           it prepared and ran without an error
//   -> error <code> <line>:<column> <message>   (from either step)
//   -> rows <n>                     the rows it affected
//   -> table <name> <dump>          the table's structure read back through
//                                   a cursor: fields, indexes, text index,
//                                   settings (see TableDump below)
//   -> data <name> <rows>           the table's rows in record order, values
//                                   as the SQL runner prints them, "|"
//                                   between values and "; " between rows
//   -> file <name> <text>           a file of the directory, newlines as \n
//   -> result <names>: <rows>       a SELECT's result read through its result
//                                   cursor from the first row: the column
//                                   names joined by "|", then the rows as in
//                                   "data" ("(empty)" for none)
//   -> live / -> canned             whether the SELECT's result is the source
//                                   table's own cursor
//   -> plan                         the plan text of the run, one line of
//   |<line>                         it per following "|" line (the entries'
//                                   own line breaks split lines too); the
//                                   seconds of the footer read as "#"
// and three more directives for the next statement:
//   @live                           a live result is asked for
//   @maxrows <n>                    at most n result rows
//   @plan                           a plan is asked for
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/path_helpers.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/plan_texts.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_value_text.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "tests/engine/sql/query_dump.h"
#include "support/test_dir.h"

namespace brdb {
namespace {

struct Case {
  int lineNo = 0;
  int32_t startLine = 1, startColumn = 1;
  bool live = false;
  bool plan = false;
  int32_t maxRows = -1;
  std::string text;
  std::vector<std::string> outcomes;
};

std::vector<Case> LoadCases(const std::filesystem::path& file, bool* session = nullptr) {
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
    if (!line.empty() && line[0] == '|' && !pending.outcomes.empty() &&
        pending.outcomes.back().rfind("plan", 0) == 0) {
      pending.outcomes.back() += "\n" + line.substr(1);
      continue;
    }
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
      if (line == "@live") {
        pending.live = true;
        continue;
      }
      if (line == "@plan") {
        pending.plan = true;
        continue;
      }
      if (line.rfind("@maxrows ", 0) == 0) {
        pending.maxRows = std::atoi(line.c_str() + 9);
        continue;
      }
      if (line == "@session") {
        if (session) *session = true;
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
    // Canned results are made in the private directory.
    session_->SetPrivateDir(dir_.path());
    database_ = session_->OpenDatabase("cases", dir_.path(), false, false, false);
  }
  void TearDown() override { SetDataEngine(nullptr); }

  // The outcome the statement actually has for one expected line.
  std::string Actual(const Case& c, const std::string& expected) {
    std::string word = expected.substr(0, expected.find(' '));
    TQueryStatement statement(database_);
    try {
      statement.Parse(c.text, c.startLine, c.startColumn);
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

  static std::string ErrorText(const EBRDBEngineError& e) {
    return "error " + std::to_string(e.ErrorCode()) + " " + std::to_string(e.Line()) + ":" +
           std::to_string(e.Column()) + " " + (e.Message().empty() ? std::string(e.what()) : e.Message());
  }

  std::string Dir() const { return StripTrailingPathDelimiters(dir_.path()) + "/"; }

  // What a run left to compare besides its status.
  struct RunResult {
    int32_t rows = 0;
    std::string result;  // the SELECT's rows ("result" outcome)
    std::string live;    // "live" or "canned"
    std::string plan;    // the plan text, "\n" between lines, seconds masked
  };

  static std::string PlanDump(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) text += "\n" + e;
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    const std::string in = " rows affected in ";
    for (size_t at = text.find(in); at != std::string::npos; at = text.find(in, at + 1)) {
      const size_t from = at + in.size(), to = text.find(" seconds", from);
      if (to != std::string::npos) text.replace(from, to - from, "#");
    }
    return text;
  }

  // The result cursor's column names and rows from its first row.
  static std::string ResultDump(TDataCursor& cursor) {
    std::string s;
    int32_t count = cursor.GetCursorFieldCount();
    for (int32_t i = 1; i <= count; ++i) s += (i > 1 ? "|" : "") + cursor.GetFieldDefinition(i).Name;
    s += ":";
    std::vector<uint8_t> record(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    std::string rows;
    while (cursor.GetNextRecord(record.data()) == 0) {
      rows += rows.empty() ? " " : "; ";
      for (int32_t i = 1; i <= count; ++i) rows += (i > 1 ? "|" : "") + SqlFieldValueText(cursor, i, record.data());
    }
    return s + (rows.empty() ? " (empty)" : rows);
  }

  // Runs one statement of a session file; answers "ok" or the error.
  std::string Run(const Case& c, RunResult& out) {
    std::string text = c.text;
    for (size_t at; (at = text.find("$DIR")) != std::string::npos;) text.replace(at, 4, Dir());
    out = RunResult();
    try {
      TQueryStatement statement(database_);
      statement.RequestLive = c.live;
      statement.GeneratePlan = c.plan;
      statement.SetMaxRowCount(c.maxRows);
      statement.Prepare(text, c.startLine, c.startColumn);
      TDataCursor* cursor = statement.Execute();
      out.rows = statement.RowsAffected;
      out.live = statement.ResultIsLive ? "live" : "canned";
      out.plan = PlanDump(statement.PlanLines);
      if (cursor) out.result = ResultDump(*cursor);
    } catch (const EBRDBEngineError& e) {
      return ErrorText(e);
    }
    return "ok";
  }

  static std::string IndexDump(TDataCursor& cursor, const TIndexDescriptor& d) {
    std::string s = d.Name.empty() ? "" : d.Name;
    s += "(";
    for (size_t i = 0; i < d.KeyFieldCount; ++i) {
      uint16_t n = d.KeyFields[i];
      std::string name = n == kRecordIDFieldNumber     ? "RecordID"
                         : n == kRecordHashFieldNumber ? "RecordHash"
                                                       : cursor.GetTableFieldDefinition(n).Name;
      s += (i ? ", " : "") + name + (d.DescendingFields[i] ? " DESC" : "");
    }
    s += ")";
    if (d.Unique) s += " unique";
    if (d.CaseInsensitive) s += " nocase";
    if (d.Compression) s += " compress=" + std::to_string(d.Compression);
    return s;
  }

  // fields=[name:TYPE #number attributes, ...] primary=<index or default>
  // indexes=[...] textindex=(...) and the table settings that differ from
  // a fresh table's.
  std::string TableDump(const std::string& name) {
    try {
      TDataCursor cursor(*database_);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      std::string s = "fields=[";
      for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        const TFieldDefinition& f = cursor.GetFieldDefinition(i);
        s += (i > 1 ? ", " : "") + f.Name + ":" + SQLTypeText(f.DataType, f.SubType, static_cast<uint16_t>(f.DataType == exptype::String ? f.Size + 1 : f.Size), f.Scale) +
             " #" + std::to_string(f.FieldNumber);
        if (!f.Description.empty()) s += " desc='" + f.Description + "'";
        if (f.Required) s += " notnull";
        if (!f.DefaultValue.empty()) s += " default='" + f.DefaultValue + "'";
        if (!f.MinValue.empty()) s += " min='" + f.MinValue + "'";
        if (!f.MaxValue.empty()) s += " max='" + f.MaxValue + "'";
        if (f.CharCase) s += " charcase=" + std::to_string(f.CharCase);
        if (f.Compression) s += " compress=" + std::to_string(f.Compression);
      }
      s += "] primary=";
      s += cursor.IsDefaultPrimaryIndex() ? "default" : IndexDump(cursor, cursor.GetIndexDefinition(0));
      if (cursor.GetSecondaryIndexCount() > 0) {
        s += " indexes=[";
        for (int32_t i = 1; i <= cursor.GetSecondaryIndexCount(); ++i)
          s += (i > 1 ? ", " : "") + IndexDump(cursor, cursor.GetIndexDefinition(i));
        s += "]";
      }
      TIndexDescriptor text = cursor.GetIndexDefinition(static_cast<int32_t>(kIndexSlotCount) - 1);
      if (text.KeyFieldCount > 0) s += " textindex=" + IndexDump(cursor, text);
      std::array<uint8_t, kDataHeaderSize> image{};
      std::string password;
      cursor.ReadTableHeader(image, password, 255);
      TDataHeader h = TDataHeader::Decode(image.data());
      if (!h.Description.empty()) s += " description='" + h.Description + "'";
      if (h.LocaleID != 0) s += " locale=" + std::to_string(h.LocaleID);
      if (h.Encrypted) s += " encrypted";
      if (h.IndexPageSize != 4096) s += " pagesize=" + std::to_string(h.IndexPageSize);
      if (h.BlobBlockSize != 512) s += " blobblocksize=" + std::to_string(h.BlobBlockSize);
      if (h.UserMajorVersion != 1 || h.UserMinorVersion != 0)
        s += " version=" + std::to_string(h.UserMajorVersion) + "." + std::to_string(h.UserMinorVersion);
      if (h.LastAutoIncValue != 0) s += " lastautoinc=" + std::to_string(h.LastAutoIncValue);
      return s;
    } catch (const EBRDBEngineError& e) {
      return ErrorText(e);
    }
  }

  std::string DataDump(const std::string& name) {
    try {
      TDataCursor cursor(*database_);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      cursor.SetIndexNo(255);
      cursor.SetToBegin();
      std::vector<uint8_t> record(cursor.GetRecordSize());
      std::string s;
      while (cursor.GetNextRecord(record.data()) == 0) {
        if (!s.empty()) s += "; ";
        for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i)
          s += (i > 1 ? "|" : "") + SqlFieldValueText(cursor, i, record.data());
      }
      return s.empty() ? "(empty)" : s;
    } catch (const EBRDBEngineError& e) {
      return ErrorText(e);
    }
  }

  std::string FileDump(const std::string& name) {
    std::ifstream in(Dir() + name, std::ios::binary);
    if (!in) return "(missing)";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    for (char ch : text) {
      if (ch == '\n') out += "\\n";
      else if (ch != '\r') out += ch;
    }
    return out;
  }

  // The actual outcome of a session statement for one expected line.
  // The directory's path written as $DIR, so that messages naming the
  // database compare equal.
  std::string SessionActual(std::string result, const RunResult& run, const std::string& expected) {
    int32_t rows = run.rows;
    std::string dir = StripTrailingPathDelimiters(dir_.path());
    for (size_t at; (at = result.find(dir)) != std::string::npos;) result.replace(at, dir.size(), "$DIR");
    std::string word = expected.substr(0, expected.find_first_of(" \n"));
    std::string rest = expected.size() > word.size() ? expected.substr(word.size() + 1) : "";
    std::string name = rest.substr(0, rest.find(' '));
    if (word == "ok" || word == "error") return result;
    if (word == "rows" && result != "ok") return result;
    if (word == "rows") return "rows " + std::to_string(rows);
    if (word == "table") return "table " + name + " " + TableDump(name);
    if (word == "data") return "data " + name + " " + DataDump(name);
    if (word == "file") return "file " + name + " " + FileDump(name);
    if ((word == "result" || word == "live" || word == "canned") && result != "ok") return result;
    if (word == "result") return "result " + run.result;
    if (word == "live" || word == "canned") return run.live;
    if (word == "plan") return result != "ok" ? result : "plan" + run.plan;
    return "unknown outcome word '" + word + "'";
  }

  brask::os::testing::TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
};

TEST_P(SqlScript, CasesPass) {
  std::filesystem::path file = std::filesystem::path(SQL_CASES_DIR) / GetParam();
  bool session = false;
  std::vector<Case> cases = LoadCases(file, &session);
  ASSERT_FALSE(cases.empty()) << file;
  if (session) {
    for (const Case& c : cases) {
      SCOPED_TRACE(GetParam() + ":" + std::to_string(c.lineNo) + ": " + c.text);
      RunResult run;
      std::string result = Run(c, run);
      for (const std::string& expected : c.outcomes) EXPECT_EQ(SessionActual(result, run, expected), expected);
    }
    return;
  }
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
