// SQL execution over a small real folder: each input is a script of
// statements (";" between them) that is prepared and executed, statement
// by statement, in one session on a folder holding a few tables (indexes,
// memos, an encrypted table, rows with NULLs); the folder is put back
// before every input. Statements may fail with an engine error, never
// crash, hang or grow without bound (a run is cancelled through the
// progress callback after a time limit, results are capped).
//
// Afterwards the session must hold nothing: once an open transaction is
// rolled back, every table of the folder can be dropped in the same
// session (a table a failed statement kept open is refused with "access
// denied"), and a dropped table leaves none of its files.
//
// Seeds: the statements of the SQL case files (tests/engine/sql/sql_cases)
// and scripts over the folder's own tables.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/convert_error.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

constexpr size_t kMaxStatements = 24;
constexpr size_t kMaxInput = 8192;
constexpr auto kTimeLimit = std::chrono::seconds(1);

const char* const kFolder = "fuzz_sql_exec";

// Splits a script at the semicolons outside quotes and brackets.
std::vector<std::string> SplitScript(const std::string& text) {
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;
  for (char ch : text) {
    if (quote != 0) {
      current += ch;
      if (ch == quote) quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"') quote = ch;
    if (ch == '[') quote = ']';
    if (ch == ';') {
      statements.push_back(current);
      current.clear();
      if (statements.size() >= kMaxStatements) return statements;
      continue;
    }
    current += ch;
  }
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
  return statements;
}

struct World {
  std::string dir;
  std::unique_ptr<TDataEngine> engine;
  std::map<std::string, std::vector<uint8_t>> pristine;

  World() {
    dir = fuzzdir::MakeFuzzDirectory(kFolder);
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    SetDataEngine(engine.get());
    TDataSession* session = NewSession();
    TDataDirectory* db = session->OpenDatabase("db", dir, false, false, false);
    const char* setup[] = {
        "CREATE TABLE customers (id AUTOINC, name VARCHAR(30), city VARCHAR(20), born DATE, credit DECIMAL(10,2), "
        "vip BOOLEAN, notes MEMO, PRIMARY KEY (id))",
        "CREATE NOCASE INDEX byname ON customers (name)",
        "CREATE INDEX bycity ON customers (city, born DESC)",
        "CREATE TABLE orders (id INTEGER, customer INTEGER, placed TIMESTAMP, total MONEY, lines MEMO, scan BLOB, "
        "PRIMARY KEY (id))",
        "CREATE INDEX bycustomer ON orders (customer)",
        "CREATE TABLE secret (k INTEGER, v VARCHAR(10), ENCRYPTED WITH 'key')",
    };
    for (const char* sql : setup) Run(*db, sql);
    const char* cities[] = {"'Leeds'", "'York'", "NULL", "'Hull'"};
    for (int i = 1; i <= 12; ++i) {
      Run(*db, "INSERT INTO customers (name, city, born, credit, vip, notes) VALUES ('c" + std::to_string(i % 5) +
                   "', " + cities[i % 4] + ", " + (i % 6 == 0 ? "NULL" : "'2001-0" + std::to_string(1 + i % 9) + "-0" + std::to_string(1 + i % 8) + "'") + ", " +
                   std::to_string(i * 13 % 90) + ".25, " + (i % 2 ? "TRUE" : "FALSE") + ", " +
                   (i % 3 ? "'note of customer " + std::to_string(i) + "'" : "NULL") + ")");
      Run(*db, "INSERT INTO orders VALUES (" + std::to_string(i) + ", " + std::to_string(1 + i % 7) +
                   ", '2020-03-0" + std::to_string(1 + i % 9) + " 10:1" + std::to_string(i % 10) + ":00', " +
                   std::to_string(i * 7) + ".5, " + (i % 2 ? "'lines of order'" : "NULL") + ", NULL)");
    }
    Run(*db, "INSERT INTO secret VALUES (1, 'hidden')");
    engine->FreeSession(session);
    for (const std::string& name : fuzzdir::List(dir))
      if (name != "brdb.lck") pristine[name] = fuzzdir::ReadAll(dir + "/" + name);
  }

  TDataSession* NewSession() {
    TDataSession* session = engine->CreateSession<TDataSession>();
    session->SetPrivateDir(dir);
    session->AddPassword("key");
    return session;
  }

  static void Run(TDataDirectory& db, const std::string& sql) {
    TQueryStatement s(&db);
    s.Prepare(sql);
    s.Execute();
  }

  // The folder as it was made, and nothing else anywhere.
  void Reset() {
    for (const std::string& folder : {dir, std::string("/"), std::string("/tmp")})
      for (const std::string& name : fuzzdir::List(folder))
        if (name != "brdb.lck") fuzzdir::Remove((folder == "/" ? "" : folder) + "/" + name);
    for (const auto& [name, bytes] : pristine) fuzzdir::WriteAll(dir + "/" + name, bytes);
  }
};

struct TDeadline {
  std::chrono::steady_clock::time_point End = std::chrono::steady_clock::now() + kTimeLimit;
};

[[noreturn]] void Fault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (size > kMaxInput) return 0;
  world.Reset();
  const std::vector<std::string> script = SplitScript(std::string(reinterpret_cast<const char*>(data), size));
  TDataSession* session = world.NewSession();
  TDataDirectory* db = session->OpenDatabase("db", world.dir, false, false, false);
  TDeadline deadline;
  for (const std::string& sql : script) {
    if (std::chrono::steady_clock::now() > deadline.End) break;
    try {
      TQueryStatement s(db);
      s.SetMaxRowCount(500);
      s.SetQueryProgressCallback(&deadline, [](void* u, int32_t, bool& abort) {
        if (std::chrono::steady_clock::now() > static_cast<TDeadline*>(u)->End) abort = true;
      });
      s.Prepare(sql);
      s.Execute();
      fuzzreach::Reached();
    } catch (const EBRDBEngineError&) {
    } catch (const EConvertError&) {
    }
  }
  // Nothing is held: a transaction left open ends, and then every table
  // of the folder goes, all its files with it.
  try {
    if (db->InTransaction()) db->Rollback();
  } catch (const EBRDBEngineError&) {
  }
  for (const std::string& name : fuzzdir::List(world.dir)) {
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dat") != 0) continue;
    const std::string table = name.substr(0, name.size() - 4);
    try {
      TDataCursor c(*db);
      c.SetTableName(table);
      c.DeleteTable();
    } catch (const EBRDBEngineError& e) {
      if (e.ErrorCode() == BRDB_OSEACCES) Fault("table " + table + " is still held after the script: " + e.what());
      continue;
    }
    for (const char* ext : {".dat", ".idx", ".blb"})
      if (world.engine->FileExists(world.dir + "/" + table + ext, false))
        Fault("table " + table + " was dropped but its " + ext + " file is left");
  }
  world.engine->FreeSession(session);
  return 0;
}
