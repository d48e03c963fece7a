// A second process for the engine's locking tests: one engine, one session
// and one database, driven one command per line on stdin; every command
// answers one line, "ok" (with a value for some) or "err <engine code>".
//
//   lock_worker [retryCount waitMs]   table lock retries of the engine
//
//   open <dir>                 open the database
//   entry <table>              -> ok <lock number>
//   read|unread <table>        table read lock
//   write|unwrite <table>      table write lock with the transaction byte
//   trans|untrans <table>      table transaction lock
//   dbtrans|undbtrans          database transaction lock
//   alltables|unalltables      all-tables write lock
//   file <path>                data file for record, table and semaphore locks
//   retry <count> <waitMs>     the session's record-lock retries
//   rec|unrec <r>              record lock
//   table|untable              whole-table lock
//   sem|unsem <k>              semaphore -> ok 1 / ok 0
//   quit
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "engine/public/locks.h"

namespace {

using namespace brdb;

int64_t ToInt(const std::string& text) {
  int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Record, table and semaphore locks on a plain data file.
class WorkerTable : public TTableLocks {
 public:
  WorkerTable(TDataSession& session, TDataEngine& engine, const std::string& path)
      : TTableLocks(session), file_(engine.Files()) {
    file_.Name = path;
    file_.Open();
  }
  ~WorkerTable() override { file_.Close(); }

 protected:
  TEngineFile& LockDataFile() override { return file_; }
  bool RefreshHeaders() override { return false; }
  bool TableInTransaction() const override { return false; }
  std::string LockTableName() const override { return file_.Name; }
  std::string LockDatabaseName() const override { return {}; }

 private:
  TEngineFile file_;
};

void Answer(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  TDataEngine engine;
  if (argc >= 3) {
    uint16_t count = static_cast<uint16_t>(ToInt(argv[1]));
    uint16_t wait = static_cast<uint16_t>(ToInt(argv[2]));
    engine.Settings.TableReadLockRetryCount = engine.Settings.TableWriteLockRetryCount =
        engine.Settings.TableTransLockRetryCount = count;
    engine.Settings.TableReadLockWaitTime = engine.Settings.TableWriteLockWaitTime =
        engine.Settings.TableTransLockWaitTime = wait;
  }
  engine.Activate("brdb.lck");
  TDataSession* session = engine.CreateSession<TDataSession>();
  TDataDirectory* db = nullptr;
  std::unique_ptr<WorkerTable> table;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    try {
      if (cmd == "quit") {
        Answer("ok");
        break;
      } else if (cmd == "open") {
        db = session->OpenDatabase("db", a, false, false, false);
        Answer("ok");
      } else if (cmd == "entry") {
        Answer("ok " + std::to_string(db->Locks()->GetTableLocks(a)->LockNumber()));
      } else if (cmd == "read" || cmd == "unread" || cmd == "write" || cmd == "unwrite" ||
                 cmd == "trans" || cmd == "untrans") {
        TDataTableLocks* e = db->Locks()->GetTableLocks(a);
        if (cmd == "read") e->LockRead();
        if (cmd == "unread") e->UnlockRead();
        if (cmd == "write") e->LockWrite(true);
        if (cmd == "unwrite") e->UnlockWrite(true);
        if (cmd == "trans") e->LockTransaction();
        if (cmd == "untrans") e->UnlockTransaction();
        Answer("ok");
      } else if (cmd == "dbtrans") {
        db->Locks()->LockTransaction();
        Answer("ok");
      } else if (cmd == "undbtrans") {
        db->Locks()->UnlockTransaction();
        Answer("ok");
      } else if (cmd == "alltables") {
        db->Locks()->LockAllTablesWrite();
        Answer("ok");
      } else if (cmd == "unalltables") {
        db->Locks()->UnlockAllTablesWrite();
        Answer("ok");
      } else if (cmd == "file") {
        table = std::make_unique<WorkerTable>(*session, engine, a);
        Answer("ok");
      } else if (cmd == "retry") {
        session->SetLockRetryCount(static_cast<uint8_t>(ToInt(a)));
        session->SetLockWaitTime(static_cast<uint16_t>(ToInt(b)));
        Answer("ok");
      } else if (cmd == "rec") {
        table->LockRecord(static_cast<int32_t>(ToInt(a)));
        Answer("ok");
      } else if (cmd == "unrec") {
        table->UnlockRecord(static_cast<int32_t>(ToInt(a)));
        Answer("ok");
      } else if (cmd == "table") {
        table->LockTable();
        Answer("ok");
      } else if (cmd == "untable") {
        table->UnlockTable();
        Answer("ok");
      } else if (cmd == "sem") {
        Answer(table->LockSemaphore(static_cast<int32_t>(ToInt(a))) ? "ok 1" : "ok 0");
      } else if (cmd == "unsem") {
        Answer(table->UnlockSemaphore(static_cast<int32_t>(ToInt(a))) ? "ok 1" : "ok 0");
      } else {
        Answer("err 0");
      }
    } catch (const EBRDBEngineError& e) {
      Answer("err " + std::to_string(e.ErrorCode()));
    } catch (const std::exception&) {
      Answer("err 1");
    }
  }
  table.reset();
  engine.FreeSessions();
  return 0;
}
