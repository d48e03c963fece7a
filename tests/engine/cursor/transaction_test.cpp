// Record changes inside transactions over real table files opened shared:
// appends, modifies (with memos) and deletes are seen by their own cursor,
// written whole by commit and dropped whole by rollback, in transactions
// restricted to the table and over the whole database; another process
// sees only committed rows; a writer killed during its commit leaves a
// table that opens, repairs when verify asks, and never names freed BLOB
// blocks.
//
// The kill points come from one seed, printed, and taken from the
// environment variable TXN_TEST_SEED when set, so a failing run can be
// repeated.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/local_table_files.h"
#include "support/busy_machine.h"
#include "support/test_dir.h"
#include "tools/crash_rows.h"
#include "tools/row_access.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::StoredRecord;

namespace rows = crash_rows;
using brask::os::testing::TestDir;
using row_access::StoredRow;

// key -> generation; what a table is expected to hold.
using Expected = std::map<int32_t, int32_t>;

// A running txn_worker: commands go to its stdin, answers come from its
// stdout, one line each.
class Worker {
 public:
  explicit Worker(const std::string& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(TXN_WORKER, TXN_WORKER, dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Worker() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }

  // Sends one command and answers its reply line; "" when the worker died
  // (or took more than a minute).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const size_t eol = buffered_.find('\n');
      if (eol != std::string::npos) {
        std::string reply = buffered_.substr(0, eol);
        buffered_.erase(0, eol + 1);
        return reply;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[512];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }
  // Sends a command that must succeed.
  void Must(const std::string& command) { ASSERT_EQ(Ask(command).substr(0, 2), "ok") << command; }

  // Waits for the worker's end (closing its input); true when a SIGKILL
  // ended it.
  bool Killed() {
    close(to_);
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffered_;
};

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Small caches, so that a transaction's changes overflow them.
    engine_.Settings.MaxTableDataBufferSize = 2048;
    engine_.Settings.MaxTableIndexBufferSize = 16384;
    engine_.Settings.MaxTableBlobBufferSize = 4096;
    // A writer blocked by another process's transaction gives up soon.
    engine_.Settings.TableWriteLockRetryCount = 20;
    engine_.Settings.TableWriteLockWaitTime = 1;
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    db_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
    auto c = std::make_unique<TDataCursor>(*db_);
    c->SetExclusive(true);
    c->SetTableName(rows::kTable);
    c->CreateTable(rows::Definition());
  }

  std::unique_ptr<TDataCursor> Open(TDataDirectory& db) {
    auto c = std::make_unique<TDataCursor>(db);
    c->SetTableName(rows::kTable);
    c->OpenCursor();
    return c;
  }

  // A second session of this process: its own table object and caches,
  // so it sees only what reached the files.
  TDataDirectory& Other() {
    if (other_ == nullptr) {
      TDataSession* s = engine_.CreateSession<TDataSession>();
      other_ = s->OpenDatabase("other", dir_.path(), false, false, false);
    }
    return *other_;
  }

  // The rows must be exactly the expected ones, each whole.
  static void ExpectRows(TDataCursor& c, const Expected& expected, const std::string& where) {
    std::vector<int32_t> twice;
    const std::map<int32_t, StoredRow> got = row_access::ReadRows(c, &twice);
    EXPECT_TRUE(twice.empty()) << where << ": a key twice";
    Expected gens;
    for (const auto& [key, r] : got) {
      gens[key] = r.gen;
      EXPECT_TRUE(row_access::IsWhole(r)) << where << ": row " << key << " generation " << r.gen
                                          << " holds name " << r.name << " and " << r.notes.size()
                                          << " bytes of notes";
    }
    EXPECT_EQ(gens, expected) << where;
    EXPECT_EQ(c.GetTableRecordCount(), expected.size()) << where;
  }

  // Verification of the files by an exclusive cursor; the findings.
  std::string Verify() {
    std::string log;
    auto c = std::make_unique<TDataCursor>(*db_);
    c->SetExclusive(true);
    c->SetTableName(rows::kTable);
    c->SetLogCallback(&log, [](void* u, const std::string& line) {
      if (line.rfind("Verification of table", 0) != 0) *static_cast<std::string*>(u) += line + "\n";
    });
    const bool clean = c->RepairTable({.VerifyOnly = true});
    if (clean && !log.empty()) log = "clean, but: " + log;
    if (!clean && log.empty()) log = "not clean";
    return log;
  }

  // Writes rows 1..count at generation 0 and answers them.
  Expected WriteRows(int32_t count) {
    Expected rows;
    auto c = Open(*db_);
    for (int32_t k = 1; k <= count; ++k) {
      row_access::WriteRow(*c, k, 0);
      rows[k] = 0;
    }
    return rows;
  }

  TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
  TDataDirectory* other_ = nullptr;
};

enum class Change { Append, Modify, Delete };
struct ChangeCase {
  const char* name;
  bool restricted;
  Change change;
  bool commit;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class TransactionChangeTest : public TransactionTest, public ::testing::WithParamInterface<ChangeCase> {};

// Rows 1-5 with memos; in a transaction rows 11-15 are appended, or rows
// 2 and 4 get a new generation (name and memo), or are deleted.
TEST_P(TransactionChangeTest, SeenInsideCommittedOrRolledBackWhole) {
  const ChangeCase& p = GetParam();
  const Expected before = WriteRows(5);
  auto c = Open(*db_);
  auto sibling = Open(*db_);  // shares the table object, and so the transaction
  auto reader = Open(Other());
  ExpectRows(*sibling, before, "before");
  ExpectRows(*reader, before, "before");

  db_->StartTransaction(false, p.restricted ? std::vector<std::string>{rows::kTable} : std::vector<std::string>{});
  Expected after = before;
  switch (p.change) {
    case Change::Append:
      for (int32_t k = 11; k <= 15; ++k) {
        EXPECT_TRUE(row_access::WriteRow(*c, k, 0));
        after[k] = 0;
      }
      break;
    case Change::Modify:
      for (int32_t k : {2, 4}) {
        EXPECT_FALSE(row_access::WriteRow(*c, k, 1));
        after[k] = 1;
      }
      break;
    case Change::Delete:
      for (int32_t k : {2, 4}) {
        EXPECT_TRUE(row_access::DeleteRow(*c, k));
        after.erase(k);
      }
      break;
  }
  ExpectRows(*c, after, "inside, own cursor");
  ExpectRows(*sibling, after, "inside, another cursor of the database");
  ExpectRows(*reader, before, "inside, another session");

  if (p.commit) db_->Commit(false, true);
  else db_->Rollback();
  const Expected& final = p.commit ? after : before;
  ExpectRows(*c, final, "afterwards, own cursor");
  ExpectRows(*sibling, final, "afterwards, another cursor of the database");
  ExpectRows(*reader, final, "afterwards, another session");
  auto fresh = Open(Other());
  ExpectRows(*fresh, final, "afterwards, fresh cursor");
  c.reset();
  sibling.reset();
  reader.reset();
  fresh.reset();
  EXPECT_EQ(Verify(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TransactionChangeTest,
    ::testing::Values(ChangeCase{"RestrictedAppendCommit", true, Change::Append, true},
                      ChangeCase{"RestrictedModifyCommit", true, Change::Modify, true},
                      ChangeCase{"RestrictedDeleteCommit", true, Change::Delete, true},
                      ChangeCase{"RestrictedAppendRollback", true, Change::Append, false},
                      ChangeCase{"RestrictedModifyRollback", true, Change::Modify, false},
                      ChangeCase{"RestrictedDeleteRollback", true, Change::Delete, false},
                      ChangeCase{"DatabaseAppendCommit", false, Change::Append, true},
                      ChangeCase{"DatabaseModifyCommit", false, Change::Modify, true},
                      ChangeCase{"DatabaseDeleteCommit", false, Change::Delete, true},
                      ChangeCase{"DatabaseAppendRollback", false, Change::Append, false},
                      ChangeCase{"DatabaseModifyRollback", false, Change::Modify, false},
                      ChangeCase{"DatabaseDeleteRollback", false, Change::Delete, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A commit that does not end the transaction writes what was done so far
// and keeps the rest of the transaction; a rollback then drops only what
// came after it.
TEST_F(TransactionTest, CommitWithoutEndKeepsTheTransaction) {
  Expected rows = WriteRows(5);
  auto c = Open(*db_);
  auto reader = Open(Other());
  db_->StartTransaction(false, {rows::kTable});
  row_access::WriteRow(*c, 11, 0);
  row_access::WriteRow(*c, 2, 1);
  db_->Commit(false, false);
  EXPECT_TRUE(c->InTransaction());
  rows[11] = 0;
  rows[2] = 1;
  ExpectRows(*reader, rows, "after the commit that keeps the transaction");
  row_access::WriteRow(*c, 12, 0);
  row_access::WriteRow(*c, 2, 2);
  ASSERT_TRUE(row_access::DeleteRow(*c, 3));
  db_->Rollback();
  EXPECT_FALSE(c->InTransaction());
  ExpectRows(*c, rows, "after the rollback, own cursor");
  ExpectRows(*reader, rows, "after the rollback, another session");
  c.reset();
  reader.reset();
  EXPECT_EQ(Verify(), "");
}

// A table first opened inside a whole-database transaction joins it: its
// changes wait for the commit, and a rollback drops them.
TEST_F(TransactionTest, TableOpenedInsideADatabaseTransactionJoinsIt) {
  Expected rows = WriteRows(5);
  auto reader = Open(Other());
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    db_->StartTransaction(false, {});
    auto c = Open(*db_);
    ASSERT_TRUE(c->InTransaction());
    Expected after = rows;
    row_access::WriteRow(*c, 20, 0);
    row_access::WriteRow(*c, 3, 5);
    ASSERT_TRUE(row_access::DeleteRow(*c, 4));
    after[20] = 0;
    after[3] = 5;
    after.erase(4);
    ExpectRows(*c, after, "inside");
    ExpectRows(*reader, rows, "inside, another session");
    c.reset();  // the table stays in the transaction
    if (commit) {
      db_->Commit(false, true);
      rows = after;
    } else {
      db_->Rollback();
    }
    ExpectRows(*reader, rows, "afterwards, another session");
  }
  reader.reset();
  EXPECT_EQ(Verify(), "");
}

struct ScopeCase {
  const char* name;
  bool restricted;
  bool commit;
};
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class LargeTransactionTest : public TransactionTest, public ::testing::WithParamInterface<ScopeCase> {};

// A thousand appends, modifies and deletes in one transaction, many on the
// same rows, far more than the caches hold.
TEST_P(LargeTransactionTest, ThousandChangesKeptUntilTheEnd) {
  const ScopeCase& p = GetParam();
  const Expected before = WriteRows(100);
  auto c = Open(*db_);
  auto reader = Open(Other());
  db_->StartTransaction(false, p.restricted ? std::vector<std::string>{rows::kTable} : std::vector<std::string>{});
  Expected after = before;
  std::mt19937 rng(7);
  int32_t nextKey = 1000;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t op = rng() % 10;
    if (after.size() < 10 || op < 4) {
      row_access::WriteRow(*c, nextKey, 0);
      after[nextKey++] = 0;
      continue;
    }
    auto it = after.begin();
    std::advance(it, static_cast<long>(rng() % after.size()));
    const int32_t key = it->first;
    if (op < 8) {
      row_access::WriteRow(*c, key, it->second + 1);
      it->second += 1;
    } else {
      ASSERT_TRUE(row_access::DeleteRow(*c, key)) << key;
      after.erase(it);
    }
  }
  ExpectRows(*c, after, "inside, own cursor");
  ExpectRows(*reader, before, "inside, another session");
  if (p.commit) db_->Commit(false, true);
  else db_->Rollback();
  const Expected& final = p.commit ? after : before;
  ExpectRows(*c, final, "afterwards, own cursor");
  ExpectRows(*reader, final, "afterwards, another session");
  c.reset();
  reader.reset();
  EXPECT_EQ(Verify(), "");
}

INSTANTIATE_TEST_SUITE_P(Scopes, LargeTransactionTest,
                         ::testing::Values(ScopeCase{"RestrictedCommit", true, true},
                                           ScopeCase{"DatabaseCommit", false, true},
                                           ScopeCase{"RestrictedRollback", true, false},
                                           ScopeCase{"DatabaseRollback", false, false}),
                         [](const ::testing::TestParamInfo<ScopeCase>& info) { return std::string(info.param.name); });

// Another process runs the transactions: until it commits, this process
// sees the table as it was and cannot write to it; afterwards it sees all
// of the changes (or, after a rollback, none).
TEST_F(TransactionTest, AnotherProcessSeesOnlyCommittedRows) {
  Expected committed = WriteRows(5);
  Worker w(dir_.path());
  int32_t nextKey = 11;
  for (const ScopeCase& p : {ScopeCase{"table, commit", true, true}, ScopeCase{"database, rollback", false, false},
                             ScopeCase{"database, commit", false, true}, ScopeCase{"table, rollback", true, false}}) {
    SCOPED_TRACE(p.name);
    w.Must(p.restricted ? "start table" : "start database");
    Expected after = committed;
    for (int i = 0; i < 3; ++i, ++nextKey) {
      w.Must("write " + std::to_string(nextKey) + " 0");
      after[nextKey] = 0;
    }
    auto first = after.begin();
    w.Must("write " + std::to_string(first->first) + " " + std::to_string(first->second + 1));
    first->second += 1;
    auto last = std::prev(after.end(), 4);
    w.Must("delete " + std::to_string(last->first));
    after.erase(last);
    EXPECT_EQ(w.Ask("count"), "ok " + std::to_string(after.size()));

    {
      auto c = Open(*db_);
      ExpectRows(*c, committed, "while the other process is inside");
      const uint16_t code = [&] {
        try {
          row_access::WriteRow(*c, 999, 0);
        } catch (const EBRDBEngineError& e) {
          return e.ErrorCode();
        }
        return uint16_t{0};
      }();
      EXPECT_EQ(code, BRDB_WRITELOCK) << "a write while the other process is inside";
    }
    const std::string end = w.Ask(p.commit ? "commit" : "rollback");
    ASSERT_EQ(end.substr(0, 2), "ok") << end;
    if (p.commit) committed = after;
    auto c = Open(*db_);
    ExpectRows(*c, committed, "after the other process ended its transaction");
  }
  w.Must("quit");
  // The worker answers before it closes the table; the verification opens
  // it exclusively, which another process's open refuses, so it waits for
  // the worker's end.
  EXPECT_FALSE(w.Killed());
  EXPECT_EQ(Verify(), "");
}

// --- A writer killed during its commit ----------------------------------------------------

class CommitKillTest : public TransactionTest {
 protected:
  // Every live record by its physical number, memo included, without the
  // indexes (which a killed commit may have left behind the records).
  std::map<int32_t, StoredRow> ScanRecords(TDataCursor& c) {
    std::map<int32_t, StoredRow> found;
    for (int32_t n = 1; n <= c.GetLastRecordNumber(); ++n) {
      const std::vector<uint8_t> stored = StoredRecord(c, n);
      if (GetRecordStatus(stored.data()) == kRecordDeleted) continue;
      StoredRow r;
      try {
        r = row_access::Decode(c, stored);
      } catch (const EBRDBEngineError& e) {
        ADD_FAILURE() << "record " << n << ": " << e.what();
        continue;
      }
      EXPECT_TRUE(row_access::IsWhole(r)) << "record " << n << " (row " << r.key << ", generation " << r.gen
                                          << "): name " << r.name << ", " << r.notes.size() << " bytes of notes";
      EXPECT_TRUE(found.emplace(r.key, r).second) << "row " << r.key << " twice";
    }
    return found;
  }

  // A block that a live record's memo uses and that is also on the free
  // list, or 0. The free list is followed while it stays inside the file
  // and meets no block twice (a killed commit may leave its end dangling:
  // a repair builds it anew).
  uint32_t FreeBlockInUse(TDataCursor& c) {
    TBlobFile& blob = c.Files().Blob();
    const uint32_t count = blob.BlockCount();
    std::vector<bool> used(count + 1, false);
    const uint16_t offset = c.FieldByNumber(rows::kNotesField)->Offset;
    TBlockImage block;
    for (int32_t n = 1; n <= c.GetLastRecordNumber(); ++n) {
      const std::vector<uint8_t> stored = StoredRecord(c, n);
      const uint8_t* rec = stored.data();
      if (GetRecordStatus(rec) == kRecordDeleted || rec[offset] == 0) continue;
      uint32_t b = 0;
      std::memcpy(&b, rec + offset + 1, 4);
      for (; b >= 1 && b <= count && !used[b]; b = block.NextBlock) {
        used[b] = true;
        blob.ReadBlock(b, block);
      }
    }
    std::vector<bool> listed(count + 1, false);
    for (uint32_t b = blob.GetFirstFreeBlock(); b >= 1 && b <= count && !listed[b]; b = block.NextBlock) {
      if (used[b]) return b;
      listed[b] = true;
      blob.ReadBlock(b, block);
    }
    return 0;
  }
};

// Rounds of one transaction each (30 appends, modifies with new memos and
// deletes, in a transaction restricted to the table or over the whole
// database), committed by a worker that is killed at a chosen file write of
// the commit. Afterwards the table opens; no memo of a live record names a
// block on the free list, every record is whole and holds its row as it was
// before the transaction or as the transaction left it; verify finds no
// damaged memo, and when it finds anything a repair leaves the table clean
// with every row reachable through its index.
TEST_F(CommitKillTest, KilledDuringCommitLeavesNoMemoInFreedBlocks) {
  uint32_t seed = std::random_device{}();
  if (const char* env = std::getenv("TXN_TEST_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  std::printf("TXN_TEST_SEED=%u\n", seed);
  std::mt19937 rng(seed);
  // Fewer rounds on a busy machine (each is a worker process and a commit).
  const int kRounds = brask::testing::ScaledRounds(12, 6);
  Expected table = WriteRows(40);
  int32_t nextKey = 100;
  long commitWrites = 0;  // file writes of a whole commit, from the first round
  int killed = 0, repaired = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    Expected after = table;
    Worker w(dir_.path());
    w.Must(round % 2 == 0 ? "start table" : "start database");
    for (int i = 0; i < 30; ++i) {
      const uint32_t op = rng() % 10;
      if (op < 4 || after.size() < 10) {
        w.Must("write " + std::to_string(nextKey) + " 0");
        after[nextKey++] = 0;
        continue;
      }
      auto it = after.begin();
      std::advance(it, static_cast<long>(rng() % after.size()));
      if (op < 8) {
        w.Must("write " + std::to_string(it->first) + " " + std::to_string(it->second + 1));
        it->second += 1;
      } else {
        w.Must("delete " + std::to_string(it->first));
        after.erase(it);
      }
    }
    if (round > 0) w.Must("kill-at " + std::to_string(1 + rng() % (commitWrites + commitWrites / 4)));
    const std::string reply = w.Ask("commit");
    const bool committed = reply.substr(0, 2) == "ok";
    if (!committed) {
      ASSERT_TRUE(w.Killed()) << "commit answered " << reply;
      ++killed;
    } else {
      if (round == 0) commitWrites = std::strtol(reply.c_str() + 3, nullptr, 10);
      ASSERT_GT(commitWrites, 10);
      w.Must("quit");
      EXPECT_FALSE(w.Killed());
    }

    // Each row as it was before the transaction, or as the transaction
    // left it: a commit writes final images only.
    auto checkRows = [&](const std::map<int32_t, StoredRow>& found, const char* when) {
      std::set<int32_t> keys;
      for (const auto& e : table) keys.insert(e.first);
      for (const auto& e : after) keys.insert(e.first);
      for (const auto& e : found) keys.insert(e.first);
      for (int32_t key : keys) {
        auto f = found.find(key);
        auto b = table.find(key), a = after.find(key);
        const int32_t gen = f == found.end() ? -1 : f->second.gen;
        const int32_t wasGen = b == table.end() ? -1 : b->second;
        const int32_t newGen = a == after.end() ? -1 : a->second;
        if (committed) {
          EXPECT_EQ(gen, newGen) << when << ": row " << key << " after a whole commit";
        } else {
          EXPECT_TRUE(gen == wasGen || gen == newGen) << when << ": row " << key << " holds generation " << gen
                                                      << ", was " << wasGen << ", committed " << newGen;
        }
      }
    };
    {
      // The files as the kill left them, before verify or repair touch
      // them (a repair-mode open does not refuse a header that a repair
      // would mend).
      auto c = std::make_unique<TDataCursor>(*db_);
      c->SetExclusive(true);
      {
        TCursorOpenOptions o = c->GetOpenOptions();
        o.RepairMode = true;
        c->SetOpenOptions(o);
      }
      c->SetTableName(rows::kTable);
      ASSERT_NO_THROW(c->OpenCursor());
      checkRows(ScanRecords(*c), "as left");
      EXPECT_EQ(FreeBlockInUse(*c), 0u) << "a live memo uses a block of the free list";
    }

    const std::string findings = Verify();
    if (committed) {
      EXPECT_EQ(findings, "");
    }
    for (const char* memoFault : {"Invalid BLOB offset", "intra-block pointer", "Invalid block size", "BLOB size mismatch"})
      EXPECT_EQ(findings.find(memoFault), std::string::npos) << findings;
    if (!findings.empty()) {
      ++repaired;
      auto c = std::make_unique<TDataCursor>(*db_);
      c->SetExclusive(true);
      c->SetTableName(rows::kTable);
      ASSERT_NO_THROW(c->RepairTable({})) << findings;
      c.reset();
      EXPECT_EQ(Verify(), "") << "after repairing:\n" << findings;
    }
    Expected now;
    {
      std::unique_ptr<TDataCursor> c;
      ASSERT_NO_THROW(c = Open(*db_));
      std::vector<int32_t> twice;
      const std::map<int32_t, StoredRow> found = row_access::ReadRows(*c, &twice);
      EXPECT_TRUE(twice.empty());
      checkRows(found, "through the index");
      for (const auto& [key, r] : found) {
        EXPECT_TRUE(row_access::IsWhole(r)) << "row " << key;
        now[key] = r.gen;
      }
      EXPECT_EQ(c->GetTableRecordCount(), now.size());
      EXPECT_EQ(ScanRecords(*c).size(), now.size()) << "records no index names";
    }
    if (HasFailure()) break;
    table = now;
  }
  std::printf("%d of %d commits killed, %d tables repaired\n", killed, kRounds, repaired);
  EXPECT_GE(killed, kRounds / 4);  // most rounds kill: the chosen write lies in the commit
}

}  // namespace
}  // namespace brdb
