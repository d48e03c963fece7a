// A command-line driver of the engine's tables for tests and benchmarks.
//
//   brdb create <dir> <table> <description>
//       description: fields, then ";" and indexes, e.g.
//       "Name:s20,Value:i,Notes:m;ByValue:Value:u,ByName:Name+Value"
//       field types: s<size> string, c<size> fixed-length string, h
//       small integer, i integer, l large integer, f float, b boolean, d
//       date, t timestamp, n[<scale>] BCD number, m memo, a
//       auto-increment integer, g graphic BLOB; rules may follow the type
//       (req, upper, lower, min=<v>, max=<v>, def=<v>: "Qty:i:min=0"); an
//       index is name:field[+field...][:u] (u = unique).
//   brdb append <dir> <table> <N>   appends N generated rows: row k (k from
//       the next RecordID) has every string "r<k>", every number k, every
//       memo null. Appended through the cursor's record editing (defaults,
//       AutoInc values, constraints, every index and the text index).
//   brdb count <dir> <table>        prints "count <n>"
//   brdb tables <dir>               one line per table of the folder, in
//       name order: "<table> <rows>", or "<table> err <code> <message>"
//       when it cannot be opened (for example an encrypted table without
//       its password); the password of encrypted tables is taken from the
//       environment variable BRDB_PASSWORD, never from the command line.
//   brdb verify <dir> <table> <N>[,<M>] [--indexes K]   every index sound,
//       N (or M) rows, RecordIDs 1..N each once with its generated values,
//       and with --indexes exactly K secondary indexes; prints "ok" or the
//       fault
//   brdb check <dir> <table>        verifies the closed table: prints each
//       finding, then "clean" or "damaged"
//   brdb repair <dir> <table> [--force]  repairs it (--force: rebuild every
//       index): prints each finding, then "clean" or "damaged"
//   brdb dump-header <file>         the header of a data or index file
//   brdb optimise <dir> <table> [index] [--nobackup] [--kill-after K]
//       with --kill-after the process kills itself (SIGKILL) at its K-th
//       file change (write, flush, truncate, create, rename, delete);
//       without it "changes <n>" tells how many there were.
//   brdb alter <dir> <table> [--nobackup] [--kill-after K]
//       restructures the table with the same fields and indexes and the
//       other index page size (4096 <-> 8192), so every record is copied
//       and the files swapped; --kill-after and "changes <n>" as optimise.
//   brdb backup <dir> <file> <table>[,<table>...] [level]   backs the tables
//       up (compression level 0-9, default 6)
//   brdb restore <dir> <file> <table>[,<table>...] [--kill-after K]
//       [--kill-at-switch K]   restores them; --kill-at-switch kills at the
//       K-th rename or delete of a file; without a kill it prints
//       "changes <n>" and "switches <n>". Both print "failed" and the last
//       log line when the operation answers false.
//
// Exit status 0 on success, 1 on an engine error (printed as
// "err <code> <message>"), 2 on bad usage.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "engine/public/field_types.h"
#include "engine/public/sql.h"
#include "engine/public/table_files.h"
#include "platform/os/env.h"
#include "platform/os/fault_env.h"
#include "support/killing_env.h"
#include "support/table_description.h"

namespace {

using namespace brdb;
using brask::os::Env;
using brask::os::FileHandle;
using brask::os::OpenFlags;
using brask::testing::TKillingEnv;

int64_t ToInt(const std::string& text) {
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) throw std::invalid_argument(text);
  return v;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return parts;
}

// The generated values of row k (clear: every other byte 0; else the
// other fields keep what rec holds).
void FillRow(const TDataCursor& c, std::vector<uint8_t>& rec, uint32_t k, bool clear = true) {
  if (clear) std::fill(rec.begin(), rec.end(), 0);
  SetRecordIDOf(rec.data(), k);
  for (const TFieldDefinition& f : c.GetFieldDefinitions()) {
    uint8_t* v = rec.data() + f.Offset;
    const int64_t n = k;
    switch (f.DataType) {
      case kTypeString: {
        const std::string s = "r" + std::to_string(k);
        v[0] = 1;
        std::memcpy(v + 1, s.data(), std::min<size_t>(s.size(), f.Size));
        break;
      }
      case kTypeInteger: case kTypeDate: {
        v[0] = 1;
        const int32_t x = static_cast<int32_t>(n);
        std::memcpy(v + 1, &x, 4);
        break;
      }
      case kTypeLargeInt: {
        v[0] = 1;
        std::memcpy(v + 1, &n, 8);
        break;
      }
      case kTypeFloat: {
        v[0] = 1;
        const double x = static_cast<double>(n);
        std::memcpy(v + 1, &x, 8);
        break;
      }
      case kTypeBoolean: {
        v[0] = 1;
        const uint16_t x = k % 2;
        std::memcpy(v + 1, &x, 2);
        break;
      }
      default:
        break;  // memo and others stay null
    }
  }
}

class Driver {
 public:
  Driver() {
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
  }
  TDataDirectory& Open(const std::string& dir) {
    db_ = session_->OpenDatabase("db", dir, false, false, false);
    return *db_;
  }
  std::unique_ptr<TDataCursor> Cursor(const std::string& dir, const std::string& table, bool exclusive) {
    auto c = std::make_unique<TDataCursor>(Open(dir));
    c->SetExclusive(exclusive);
    c->SetTableName(table);
    return c;
  }

 private:
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
};

int Append(Driver& d, const std::string& dir, const std::string& table, int64_t count) {
  auto c = d.Cursor(dir, table, true);
  c->OpenCursor();
  std::vector<uint8_t> rec(c->GetRecordSize());
  for (int64_t i = 0; i < count; ++i) {
    // The RecordID the append assigns next; the row's values follow it.
    const uint32_t id = NextTableSequence(GetTableSettings(*c).LastRecordID);
    c->InitRecord(rec.data());
    FillRow(*c, rec, id, false);
    c->AppendRecord(rec.data(), TAppendOptions{.Resync = false});
  }
  c->FlushBuffers(TFlushOptions{.Force = true});
  c->FlushOSBuffers();
  c->CloseCursor(false);
  return 0;
}

int Verify(Driver& d, const std::string& dir, const std::string& table, const std::string& counts,
           int64_t secondaryIndexes) {
  auto c = d.Cursor(dir, table, false);
  c->OpenCursor();
  int64_t expected = -1;
  for (const std::string& n : Split(counts, ','))
    if (static_cast<int64_t>(c->GetRecordCount()) == ToInt(n)) expected = ToInt(n);
  if (secondaryIndexes >= 0 && c->GetSecondaryIndexCount() != secondaryIndexes) {
    std::printf("secondary indexes %d, expected %lld\n", c->GetSecondaryIndexCount(),
                static_cast<long long>(secondaryIndexes));
    return 1;
  }
  if (expected < 0) {
    std::printf("count %u, expected %s\n", c->GetRecordCount(), counts.c_str());
    return 1;
  }
  for (int32_t x = 0; x < c->IndexCount(); ++x) {
    c->SetCurrentIndex(x);
    std::string why;
    if (!c->VerifyIndex(&why)) {
      std::printf("index %d: %s\n", x, why.c_str());
      return 1;
    }
  }
  c->SetCurrentIndex(0);
  std::set<uint32_t> seen;
  std::vector<uint8_t> want(c->GetRecordSize());
  c->SetToBegin();
  while (c->GetNextRecord(nullptr) == TDataCursor::kReadOk) {
    const uint32_t id = GetRecordIDOf(c->GetCurrentRecordBuffer().data());
    FillRow(*c, want, id);
    // Fields only: the header carries the record's own number.
    if (std::memcmp(want.data() + kRecordHeaderSize, c->GetCurrentRecordBuffer().data() + kRecordHeaderSize,
                    want.size() - kRecordHeaderSize) != 0) {
      std::printf("row %u differs\n", id);
      return 1;
    }
    seen.insert(id);
  }
  if (static_cast<int64_t>(seen.size()) != expected || (!seen.empty() && (*seen.begin() != 1 ||
                                                                         *seen.rbegin() != expected))) {
    std::printf("rows %zu, expected %lld\n", seen.size(), static_cast<long long>(expected));
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

int DumpHeader(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    std::printf("err cannot open %s\n", file.c_str());
    return 1;
  }
  uint8_t image[kTableFileHeaderBytes] = {};
  const size_t got = std::fread(image, 1, sizeof image, f);
  std::fclose(f);
  if (got != sizeof image) {
    std::printf("err short header (%zu bytes)\n", got);
    return 1;
  }
  const std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
  const TTableFileKind kind = ext == ".idx" || ext == ".ibk" ? TTableFileKind::Index : TTableFileKind::Data;
  for (const auto& [name, value] : DescribeTableFileHeader(image, got, kind))
    std::printf("%s %s\n", name.c_str(), value.c_str());
  return 0;
}

int Usage();

// Splits an SQL script at ";" outside quoted texts, quoted names,
// bracketed names and comments; each piece keeps the line and column
// where it starts.
struct ScriptStatement {
  std::string Text;
  int32_t Line = 1, Column = 1;
};

std::vector<ScriptStatement> SplitScript(const std::string& script) {
  std::vector<ScriptStatement> out;
  ScriptStatement current;
  int32_t line = 1, column = 1;
  bool started = false;
  auto flush = [&] {
    if (started) out.push_back(current);
    current = ScriptStatement();
    started = false;
  };
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    auto take = [&](char ch) {
      if (!started && !std::isspace(static_cast<unsigned char>(ch))) {
        started = true;
        current.Line = line;
        current.Column = column;
      }
      if (started) current.Text += ch;
      if (ch == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    };
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      take(c);
      while (++i < script.size()) {
        take(script[i]);
        if (script[i] == close) break;
      }
      continue;
    }
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      while (i < script.size() && script[i] != '\n') take(script[i++]);
      if (i < script.size()) take(script[i]);
      continue;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      take(script[i++]);
      take(script[i]);
      while (++i < script.size()) {
        take(script[i]);
        if (script[i] == '/' && script[i - 1] == '*') break;
      }
      continue;
    }
    if (c == ';') {
      ++column;
      flush();
      continue;
    }
    take(c);
  }
  flush();
  return out;
}

// The rows of a SELECT's result, one line each, values as the SQL runner
// writes them (TAB, newline, CR and backslash escaped) separated by one
// TAB; with header the column names first.
void PrintRows(TDataCursor& cursor, bool header) {
  int32_t count = cursor.GetCursorFieldCount();
  if (header) {
    std::string line;
    for (int32_t i = 1; i <= count; ++i) line += (i > 1 ? "\t" : "") + EscapeSqlText(cursor.GetFieldDefinition(i).Name);
    std::printf("%s\n", line.c_str());
  }
  std::vector<uint8_t> record(cursor.GetRecordBufferSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kReadOk) {
    std::string line;
    for (int32_t i = 1; i <= count; ++i) line += (i > 1 ? "\t" : "") + SqlFieldValueText(cursor, i, record.data());
    std::printf("%s\n", line.c_str());
  }
}

// brdb sql <data-dir> [script-file] [--header] [--verbose] [--plan]
// [--timer] [--keep-going] [--kill-after K]
// With --kill-after K > 0 the process kills itself (SIGKILL) at the K-th
// file change (write, flush, truncate, create, rename, delete) the
// statements make; with K = 0 it prints "changes <n>" on standard error
// once they ran.
int RunSql(const std::vector<std::string>& a) {
  std::string dir, file;
  bool verbose = false, keepGoing = false, timer = false, plan = false, header = false;
  int64_t killAfter = -1;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--kill-after" && i + 1 < a.size()) killAfter = std::max<int64_t>(0, ToInt(a[++i]));
    else if (a[i] == "--verbose") verbose = true;
    else if (a[i] == "--keep-going") keepGoing = true;
    else if (a[i] == "--timer") timer = true;
    else if (a[i] == "--plan") plan = true;
    else if (a[i] == "--header") header = true;
    else if (a[i].rfind("--", 0) == 0) return Usage();
    else if (dir.empty()) dir = a[i];
    else if (file.empty()) file = a[i];
    else return Usage();
  }
  if (dir.empty()) return Usage();
  std::string script;
  if (file.empty()) {
    script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 2;
    }
    script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The file layer goes in before the engine exists and out after it is
  // gone; it counts from the first statement on.
  std::unique_ptr<TKillingEnv> env;
  if (killAfter >= 0) {
    env = std::make_unique<TKillingEnv>(Env::Default());
    Env::SetDefault(env.get());
  }
  int rc = 0;
  {
    TDataEngine engine;
    SetDataEngine(&engine);
    engine.Activate("brdb.lck");
    if (engine.LocaleCount() == 0) engine.LoadLocales();
    {
      TDataSession* session = engine.CreateSession<TDataSession>();
      // Results of SELECT are made beside the tables (and removed again).
      session->SetPrivateDir(dir);
      // Encrypted tables: the same setting as "brdb tables", never an argument.
      if (const char* password = std::getenv("BRDB_PASSWORD"); password && *password) session->AddPassword(password);
      TDataDirectory* db = session->OpenDatabase(dir, dir, false, false, false);
      const int64_t changesBefore = env ? env->Changes() : 0;
      if (env) env->KillAfter(killAfter);
      for (const ScriptStatement& s : SplitScript(script)) {
        try {
          TQueryStatement statement(db);
          statement.GeneratePlan = plan;
          statement.Prepare(s.Text, s.Line, s.Column);
          if (TDataCursor* result = statement.Execute()) PrintRows(*result, header);
          for (const std::string& l : statement.PlanLines) std::fprintf(stderr, "%s\n", l.c_str());
          if (verbose) std::printf("rows affected %d\n", statement.RowsAffected);
          if (timer) std::fprintf(stderr, "time %.3f s\n", statement.ExecutionTime);
        } catch (const EBRDBEngineError& e) {
          std::fprintf(stderr, "err %u %s\n", e.ErrorCode(), e.what());
          rc = 1;
          if (!keepGoing) break;
        } catch (const std::exception& e) {
          // Not an engine error (memory, say): no code of its own.
          std::fprintf(stderr, "err 0 %s\n", e.what());
          rc = 1;
          if (!keepGoing) break;
        }
      }
      if (env && killAfter == 0)
        std::fprintf(stderr, "changes %lld\n", static_cast<long long>(env->Changes() - changesBefore));
    }
    SetDataEngine(nullptr);
  }
  if (env) Env::SetDefault(nullptr);
  return rc;
}

// Lists the tables of dir with their row counts; 1 when one failed.
int ListTables(Driver& d, const std::string& dir) {
  TDataDirectory& db = d.Open(dir);
  if (const char* password = std::getenv("BRDB_PASSWORD"); password && *password)
    db.Session().AddPassword(password);
  std::vector<std::string> names;
  db.ListTables(names);
  std::sort(names.begin(), names.end());
  int rc = 0;
  for (const std::string& name : names) {
    try {
      TDataCursor c(db);
      c.SetTableName(name);
      c.OpenCursor();
      std::printf("%s %u\n", name.c_str(), c.GetTableRecordCount());
    } catch (const EBRDBEngineError& e) {
      std::printf("%s err %u %s\n", name.c_str(), e.ErrorCode(), e.what());
      rc = 1;
    }
  }
  return rc;
}

int Usage() {
  std::fprintf(stderr,
               "usage: brdb create|append|count|tables|verify|check|repair|dump-header|optimise|alter|backup|restore ...\n"
               "       brdb sql <data-dir> [script-file] [--header] [--verbose] [--plan] [--timer] [--keep-going]\n"
               "           [--kill-after K]\n");
  return 2;
}

int Run(const std::vector<std::string>& a) {
  if (a.empty()) return Usage();
  const std::string& cmd = a[0];
  if (cmd == "sql") return RunSql(a);
  if (cmd == "dump-header" && a.size() == 2) return DumpHeader(a[1]);
  if (a.size() < 3 && cmd != "tables") return Usage();
  std::unique_ptr<TKillingEnv> env;
  if (cmd == "optimise" || cmd == "alter" || cmd == "restore") {
    int64_t killAt = 0, killAtSwitch = 0;
    for (size_t i = 3; i + 1 < a.size(); ++i) {
      if (a[i] == "--kill-after") killAt = ToInt(a[i + 1]);
      if (a[i] == "--kill-at-switch") killAtSwitch = ToInt(a[i + 1]);
    }
    env = std::make_unique<TKillingEnv>(Env::Default());
    env->KillAtChange(killAt);
    env->KillAtSwitch(killAtSwitch);
    Env::SetDefault(env.get());
  }
  int rc = 0;
  {
    Driver d;
    if (cmd == "create" && a.size() == 4) {
      auto c = d.Cursor(a[1], a[2], true);
      c->CreateTable(brask::testing::ParseTableDescription(a[3]));
    } else if (cmd == "append" && a.size() == 4) {
      rc = Append(d, a[1], a[2], ToInt(a[3]));
    } else if (cmd == "tables" && a.size() == 2) {
      rc = ListTables(d, a[1]);
    } else if (cmd == "count" && a.size() == 3) {
      auto c = d.Cursor(a[1], a[2], false);
      c->OpenCursor();
      std::printf("count %u\n", c->GetRecordCount());
    } else if (cmd == "verify" && (a.size() == 4 || (a.size() == 6 && a[4] == "--indexes"))) {
      rc = Verify(d, a[1], a[2], a[3], a.size() == 6 ? ToInt(a[5]) : -1);
    } else if ((cmd == "check" && a.size() == 3) || (cmd == "repair" && (a.size() == 3 || a.size() == 4))) {
      auto c = d.Cursor(a[1], a[2], true);
      c->SetLogCallback(nullptr, [](void*, const std::string& line) { std::printf("%s\n", line.c_str()); });
      const bool force = a.size() == 4 && a[3] == "--force";
      if (a.size() == 4 && !force) return Usage();
      std::printf("%s\n",
                  c->RepairTable({.VerifyOnly = cmd == "check", .ForceIndexRebuild = force}) ? "clean" : "damaged");
    } else if (cmd == "optimise") {
      std::string index;
      bool noBackup = false;
      for (size_t i = 3; i < a.size(); ++i) {
        if (a[i] == "--nobackup") noBackup = true;
        else if (a[i] == "--kill-after") ++i;
        else index = a[i];
      }
      auto c = d.Cursor(a[1], a[2], true);
      c->OptimizeTable(index, noBackup);
    } else if (cmd == "alter") {
      auto c = d.Cursor(a[1], a[2], true);
      c->OpenCursor();
      TDataCursor::TAlterTableArgs args;
      const TTableSettings h = GetTableSettings(*c);
      args.LocaleId = h.LocaleId;
      args.UserMajorVersion = h.UserMajorVersion;
      args.UserMinorVersion = h.UserMinorVersion;
      args.Description = h.Description;
      args.BlobBlockSize = h.BlobBlockSize;
      args.IndexPageSize = h.IndexPageSize == 4096 ? 8192 : 4096;
      args.Fields = c->GetFieldDefinitions();
      for (TFieldDefinition& f : args.Fields) f.CursorArea.fill(0);
      for (int32_t i = 0; i <= c->GetSecondaryIndexCount(); ++i) args.Indexes.push_back(c->GetIndexDefinition(i));
      for (size_t i = 3; i < a.size(); ++i)
        if (a[i] == "--nobackup") args.NoBackup = true;
      c->CloseCursor(false);
      c->AlterTable(args);
    } else if ((cmd == "backup" && (a.size() == 4 || a.size() == 5)) || (cmd == "restore" && a.size() >= 4)) {
      TDataDirectory& db = d.Open(a[1]);
      std::string lastLine;
      db.SetOnLog(&lastLine, [](void* user, TDataDirectory*, const std::string& line) {
        *static_cast<std::string*>(user) = line;
      });
      const std::vector<std::string> tables = Split(a[3], ',');
      const int level = cmd == "backup" && a.size() == 5 ? static_cast<int>(ToInt(a[4])) : 6;
      const bool ok = cmd == "backup" ? db.Backup(a[2], "", tables, level) : db.Restore(a[2], tables);
      if (!ok) {
        std::printf("failed %s\n", lastLine.c_str());
        rc = 1;
      }
    } else {
      return Usage();
    }
  }
  if (env) {
    std::printf("changes %lld\n", static_cast<long long>(env->Changes()));
    if (cmd == "restore") std::printf("switches %lld\n", static_cast<long long>(env->Switches()));
    Env::SetDefault(nullptr);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const EBRDBEngineError& e) {
    std::printf("err %u %s\n", e.ErrorCode(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
