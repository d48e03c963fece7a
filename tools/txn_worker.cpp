// A transaction writer for the transaction tests: it opens the table
// "crash" (see crash_rows.h) shared and runs the commands it reads from
// stdin, one per line, answering each with one line on stdout:
//
//   txn_worker <dir>
//
//   start table | start database   StartTransaction restricted to the
//                                  table, or over the whole database
//   write <key> <gen>              append the row, or rewrite it when its
//                                  key exists (name and memo from gen)
//   delete <key>                   delete the row
//   commit | rollback              end the transaction
//   count                          the rows the cursor sees
//   kill-at <n>                    SIGKILL at the n-th file write (or size
//                                  change) from now on
//   quit
//
// Answers: "ok" (commit: "ok <file writes it made>", count: "ok <rows>"),
// or "err <code> <text>" for a failure (the worker goes on). Every answer
// is written with one write(2), so a line the reader sees is whole even
// when the process is killed right after.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "platform/os/env.h"
#include "platform/os/fault_env.h"
#include "support/killing_env.h"
#include "tools/crash_rows.h"
#include "tools/row_access.h"

namespace {

using namespace brdb;
namespace rows = brdb::crash_rows;

void Emit(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(1, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  brask::testing::TKillingEnv env(brask::os::Env::Default(), brask::testing::TKillingEnv::TCounted::DataWrites);
  brask::os::Env::SetDefault(&env);
  struct Restore {
    ~Restore() { brask::os::Env::SetDefault(nullptr); }
  } restore;
  TDataEngine engine;
  // Small caches, so that a transaction's changes overflow them and the
  // caches have to grow.
  engine.Settings.MaxTableDataBufferSize = 2048;
  engine.Settings.MaxTableIndexBufferSize = 16384;
  engine.Settings.MaxTableBlobBufferSize = 4096;
  engine.Activate("brdb.lck");
  TDataSession* session = engine.CreateSession<TDataSession>();
  TDataDirectory* db = session->OpenDatabase("db", argv[1], false, false, false);
  auto c = std::make_unique<TDataCursor>(*db);
  c->SetTableName(rows::kTable);
  c->OpenCursor();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      if (command == "start") {
        std::string scope;
        in >> scope;
        db->StartTransaction(false, scope == "table" ? std::vector<std::string>{rows::kTable}
                                                     : std::vector<std::string>{});
        Emit("ok");
      } else if (command == "write") {
        int32_t key = 0, gen = 0;
        in >> key >> gen;
        row_access::WriteRow(*c, key, gen);
        Emit("ok");
      } else if (command == "delete") {
        int32_t key = 0;
        in >> key;
        Emit(row_access::DeleteRow(*c, key) ? "ok" : "err 0 no row " + std::to_string(key));
      } else if (command == "commit") {
        const long before = env.Changes();
        db->Commit(false, true);
        Emit("ok " + std::to_string(env.Changes() - before));
      } else if (command == "rollback") {
        db->Rollback();
        Emit("ok");
      } else if (command == "count") {
        Emit("ok " + std::to_string(row_access::ReadRows(*c).size()));
      } else if (command == "kill-at") {
        long n = 0;
        in >> n;
        env.KillAfter(n);
        Emit("ok");
      } else if (command == "quit") {
        Emit("ok");
        break;
      } else {
        Emit("err 0 unknown command " + command);
      }
    } catch (const EBRDBEngineError& e) {
      Emit("err " + std::to_string(e.ErrorCode()) + " " + e.what());
    } catch (const std::exception& e) {
      Emit(std::string("err 0 ") + e.what());
    }
  }
  c.reset();
  return 0;
}
