// The lock file, its byte-range locks and the record, table and semaphore
// locks of a table, against a second real process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/table_locks.h"
#include "tests/engine/storage/engine_worker.h"
#include "support/test_dir.h"

namespace brdb {
namespace {

using brask::os::testing::TestDir;
using brdb::testing::EngineWorker;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Record, table and semaphore locks over a plain data file.
class PlainTable : public TTableLocks {
 public:
  PlainTable(TDataSession& session, const std::string& path)
      : TTableLocks(session), file_(session.Engine().Files()) {
    file_.Name = path;
    file_.Open();
  }
  ~PlainTable() override { file_.Close(); }
  bool inTransaction = false;
  TEngineFile& File() { return file_; }

 protected:
  TEngineFile& LockDataFile() override { return file_; }
  bool RefreshHeaders() override { return false; }
  bool TableInTransaction() const override { return inTransaction; }
  std::string LockTableName() const override { return "plain"; }
  std::string LockDatabaseName() const override { return "db"; }

 private:
  TEngineFile file_;
};

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Settings.TableReadLockRetryCount = engine_.Settings.TableWriteLockRetryCount =
        engine_.Settings.TableTransLockRetryCount = 4;
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
  }
  TDataDirectory* Open() { return session_->OpenDatabase("db", dir_.path(), false, false, false); }

  TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
};

TEST(LockGeometry, PositionsForNormalAndLargeFiles) {
  TEngineLimits l = ComputeEngineLimits(false);
  EXPECT_EQ(l.DirectoryLockBase, 0xFFFF0000LL);
  EXPECT_EQ(l.DirectoryLockBase - 4096, 0xFFFEF000LL);
  EXPECT_EQ(l.TableReadLockBase - 65535, 0xFFFDF001LL);
  EXPECT_EQ(l.TableReadLockBase - 65535LL * 4096, 0xEFFF0000LL);
  EXPECT_EQ(l.RecordLockTop - 1, 0xFFFFFFFELL);
  EXPECT_EQ(l.RecordLockBase - 1, 0xF4143DFELL);
  EXPECT_EQ(ComputeEngineLimits(true).DirectoryLockBase, 0x7FFFFFFFFFFF0000LL);
}

TEST_F(LockFileTest, LockFileListsDirectoryTablesAndAppendsNewOnes) {
  for (const char* n : {"a.dat", "b.dat", "c.dat"}) dir_.Write(n, "x");
  TDataDirectory* db = Open();
  EXPECT_FALSE(db->ReadOnly());
  std::string image = dir_.Read("brdb.lck");
  ASSERT_EQ(image.size(), 14u);
  EXPECT_EQ(U32(image, 0), 1u);
  EXPECT_EQ(U32(image, 4), 10u);
  TDataDirectoryLocks* locks = db->Locks();
  ASSERT_EQ(locks->TableCount(), 3u);
  // Numbers follow the directory listing.
  int32_t bNumber = locks->FindTable("B")->LockNumber();

  EXPECT_EQ(locks->GetTableLocks("D")->LockNumber(), 4);
  EXPECT_EQ(U32(dir_.Read("brdb.lck"), 0), 2u);
  EXPECT_EQ(locks->GetTableLocks(" b ")->LockNumber(), bNumber);
  EXPECT_EQ(U32(dir_.Read("brdb.lck"), 0), 2u);  // found without writing

  // A second session of the process reads the same list.
  TDataSession* other = engine_.CreateSession<TDataSession>();
  TDataDirectory* db2 = other->OpenDatabase("db", dir_.path(), false, false, false);
  EXPECT_EQ(db2->Locks()->GetTableLocks("d")->LockNumber(), 4);
}

TEST_F(LockFileTest, FullLockFileRefusesNewTablesOnly) {
  std::string image(8, '\0');
  std::string names;
  for (int i = 0; i < 4096; ++i) {
    std::string n = "t" + std::to_string(i);
    names += static_cast<char>(n.size());
    names += n;
  }
  uint32_t l = static_cast<uint32_t>(4 + names.size());
  image[0] = 1;
  for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<char>(l >> (8 * i));
  dir_.Write("brdb.lck", image + names);
  TDataDirectory* db = Open();
  EXPECT_EQ(CodeOf([&] { db->Locks()->GetTableLocks("new"); }), BRDB_DATABASEFULL);
  EXPECT_EQ(db->Locks()->GetTableLocks("t4095")->LockNumber(), 4096);
  EXPECT_EQ(dir_.Read("brdb.lck").size(), image.size() + names.size());
}

TEST_F(LockFileTest, DamagedLengthIsBoundedAndWholeNamesAreKept) {
  std::string image = std::string("\x05\0\0\0\xff\xff\xff\x7f", 8) + "\x01" "a" "\x09" "b";
  dir_.Write("brdb.lck", image);
  TDataDirectory* db = Open();
  ASSERT_EQ(db->Locks()->TableCount(), 1u);
  EXPECT_EQ(db->Locks()->TableAt(0)->TableName(), "a");
}

TEST_F(LockFileTest, ReadersShareAndWritersWaitAcrossProcesses) {
  TDataDirectory* db = Open();
  TDataTableLocks* t = db->Locks()->GetTableLocks("cust");
  EngineWorker worker({"4", "20"});
  ASSERT_TRUE(worker.running());
  ASSERT_EQ(worker.Send("open " + dir_.path()), "ok");
  EXPECT_EQ(worker.Send("entry cust"), "ok 1");

  // Two readers at once.
  EXPECT_TRUE(t->LockRead());
  EXPECT_FALSE(t->LockRead());  // held already
  EXPECT_EQ(worker.Send("read cust"), "ok");
  // A writer in this process waits for the other reader, then fails after
  // 4 retries, giving back the transaction byte it took.
  t->UnlockRead();
  EXPECT_EQ(CodeOf([&] { t->LockWrite(true); }), BRDB_WRITELOCK);
  EXPECT_EQ(t->HeldLocks(), 0);
  EXPECT_EQ(worker.Send("unread cust"), "ok");
  EXPECT_TRUE(t->LockWrite(true));  // took the transaction byte
  // The other process can neither read nor write now.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.Send("read cust"), "err 10225");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(worker.Send("write cust"), "err 10227");
  t->UnlockWrite(true);
  EXPECT_EQ(t->HeldLocks(), 0);
  EXPECT_EQ(worker.Send("write cust"), "ok");
  EXPECT_EQ(CodeOf([&] { t->LockRead(); }), BRDB_READLOCK);
  EXPECT_EQ(worker.Send("unwrite cust"), "ok");
  EXPECT_TRUE(t->LockRead());
  t->UnlockRead();
}

TEST_F(LockFileTest, TransactionsExcludeWritersAndEachOther) {
  TDataDirectory* db = Open();
  TDataDirectoryLocks* locks = db->Locks();
  TDataTableLocks* cust = locks->GetTableLocks("cust");
  EngineWorker worker({"3", "10"});
  ASSERT_EQ(worker.Send("open " + dir_.path()), "ok");

  // A table transaction keeps another process's writer out (it needs the
  // transaction byte) but lets its readers in.
  EXPECT_TRUE(cust->LockTransaction());
  EXPECT_EQ(worker.Send("write cust"), "err 10227");
  EXPECT_EQ(worker.Send("read cust"), "ok");
  EXPECT_EQ(worker.Send("unread cust"), "ok");
  // ... and any database-wide transaction.
  EXPECT_EQ(worker.Send("dbtrans"), "err 10229");
  cust->UnlockTransaction();

  // A database-wide transaction excludes every table transaction.
  locks->LockTransaction();
  EXPECT_TRUE(cust->Holds(TDataTableLocks::kTransactionLock));
  EXPECT_EQ(worker.Send("trans orders"), "err 10229");
  // The all-tables write lock keeps every reader out.
  locks->LockAllTablesWrite();
  EXPECT_EQ(worker.Send("read orders"), "err 10225");
  locks->UnlockAllTablesWrite();
  EXPECT_EQ(worker.Send("read orders"), "ok");
  EXPECT_EQ(worker.Send("unread orders"), "ok");
  locks->UnlockTransaction();
  EXPECT_FALSE(cust->Holds(TDataTableLocks::kTransactionLock));
  EXPECT_EQ(worker.Send("trans orders"), "ok");
  EXPECT_EQ(worker.Send("untrans orders"), "ok");
}

TEST_F(LockFileTest, RecordTableAndSemaphoreLocksAcrossProcesses) {
  dir_.Write("cust.dat", "data");
  PlainTable table(*session_, dir_ / "cust.dat");
  session_->SetLockRetryCount(2);
  session_->SetLockWaitTime(50);
  EngineWorker worker;
  ASSERT_EQ(worker.Send("file " + (dir_ / "cust.dat")), "ok");
  ASSERT_EQ(worker.Send("retry 1 10"), "ok");

  // Record 7 held elsewhere: 3 attempts, 2 waits, then 10258.
  EXPECT_EQ(worker.Send("rec 7"), "ok");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeOf([&] { table.LockRecord(7); }), BRDB_RECLOCKFAILED);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));  // two waits of 50 ms at least
  // Only an endless retry loop, not a loaded machine, goes past this.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_FALSE(table.IsRecordLocked(7));
  table.LockRecord(5);
  EXPECT_EQ(CodeOf([&] { table.LockRecord(5); }), BRDB_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { table.LockRecord(0); }), BRDB_RECLOCKFAILED);
  EXPECT_EQ(worker.Send("rec 5"), "err 10258");
  // The whole-table lock conflicts with any record lock.
  EXPECT_EQ(CodeOf([&] { table.LockTable(); }), BRDB_LOCKED);
  EXPECT_EQ(worker.Send("table"), "err 10241");
  table.UnlockRecord(5);
  EXPECT_EQ(CodeOf([&] { table.UnlockRecord(5); }), BRDB_UNLOCKFAILED);
  EXPECT_EQ(worker.Send("unrec 7"), "ok");
  table.LockTable();
  EXPECT_FALSE(table.LockRecord(9));  // covered by the table lock
  EXPECT_EQ(worker.Send("rec 9"), "err 10258");
  table.UnlockTable();
  EXPECT_EQ(CodeOf([&] { table.UnlockTable(); }), BRDB_UNLOCKFAILED);

  // Semaphores: bounds 1..1024, one holder at a time.
  EXPECT_FALSE(table.LockSemaphore(0));
  EXPECT_FALSE(table.LockSemaphore(1025));
  EXPECT_TRUE(table.LockSemaphore(1024));
  EXPECT_EQ(worker.Send("sem 1024"), "ok 0");
  EXPECT_EQ(worker.Send("sem 1"), "ok 1");
  EXPECT_FALSE(table.LockSemaphore(1));
  EXPECT_FALSE(table.UnlockSemaphore(1));
  EXPECT_TRUE(table.UnlockSemaphore(1024));
  EXPECT_EQ(worker.Send("sem 1024"), "ok 1");
}

TEST_F(LockFileTest, TransactionDefersRecordUnlocksUntilItEnds) {
  dir_.Write("cust.dat", "data");
  PlainTable table(*session_, dir_ / "cust.dat");
  EngineWorker worker;
  ASSERT_EQ(worker.Send("file " + (dir_ / "cust.dat")), "ok");
  ASSERT_EQ(worker.Send("retry 0 0"), "ok");
  table.inTransaction = true;
  table.LockRecord(5);
  table.UnlockRecord(5);
  EXPECT_TRUE(table.IsRecordUnlockDeferred(5));
  EXPECT_EQ(worker.Send("rec 5"), "err 10258");  // the byte is still held
  table.LockRecord(5);                            // back without touching the file
  EXPECT_TRUE(table.IsRecordLocked(5));
  table.UnlockRecord(5);
  // A deferred record still counts against a whole-table lock.
  EXPECT_EQ(CodeOf([&] { table.LockTable(); }), BRDB_LOCKED);
  table.inTransaction = false;
  table.UnlockAllRecords(true);
  EXPECT_FALSE(table.IsRecordUnlockDeferred(5));
  EXPECT_EQ(worker.Send("rec 5"), "ok");
  EXPECT_EQ(worker.Send("unrec 5"), "ok");

  // The table lock is deferred the same way.
  table.inTransaction = true;
  table.LockTable();
  table.UnlockTable();
  EXPECT_TRUE(table.TableUnlockDeferred());
  EXPECT_EQ(worker.Send("rec 6"), "err 10258");
  table.inTransaction = false;
  table.UnlockAllRecords(true);
  EXPECT_FALSE(table.TableUnlockDeferred());
  EXPECT_EQ(worker.Send("rec 6"), "ok");
}

// A transaction that changes many records takes all of the table's record
// bytes at once: the system's lock list stays short, other processes are
// kept out of every record until it ends, and a record still locked then
// keeps its own byte.
TEST_F(LockFileTest, ATransactionOfManyRecordsTakesThemAllAtOnce) {
  dir_.Write("cust.dat", "data");
  PlainTable table(*session_, dir_ / "cust.dat");
  EngineWorker worker;
  ASSERT_EQ(worker.Send("file " + (dir_ / "cust.dat")), "ok");
  ASSERT_EQ(worker.Send("retry 0 0"), "ok");
  const int32_t n = static_cast<int32_t>(TTableLocks::kEscalateAfter);

  // Another process holding one record keeps the transaction going one by
  // one, and that record stays the other's.
  ASSERT_EQ(worker.Send("rec " + std::to_string(3 * n)), "ok");
  table.inTransaction = true;
  for (int32_t r = 1; r <= n + 10; ++r) {
    table.LockRecord(r);
    table.UnlockRecord(r);
  }
  EXPECT_FALSE(table.RecordsEscalated());
  EXPECT_EQ(worker.Send("rec " + std::to_string(3 * n + 1)), "ok");  // free bytes stay free
  EXPECT_EQ(worker.Send("unrec " + std::to_string(3 * n)), "ok");
  EXPECT_EQ(worker.Send("unrec " + std::to_string(3 * n + 1)), "ok");

  // Once nobody else holds one, the next attempt takes them all.
  for (int32_t r = n + 11; r <= 2 * n + 10; ++r) {
    table.LockRecord(r);
    if (r != 2 * n + 10) table.UnlockRecord(r);
  }
  EXPECT_TRUE(table.RecordsEscalated());
  EXPECT_EQ(worker.Send("rec 1"), "err 10258");
  EXPECT_EQ(worker.Send("rec " + std::to_string(5 * n)), "err 10258");  // never touched
  table.LockRecord(5 * n);  // no byte of its own any more, the bitmaps as before
  EXPECT_TRUE(table.IsRecordLocked(5 * n));
  table.UnlockRecord(5 * n);
  EXPECT_TRUE(table.IsRecordUnlockDeferred(5 * n));
  EXPECT_EQ(CodeOf([&] { table.LockRecord(2 * n + 10); }), BRDB_RECLOCKFAILED);

  // The end of the transaction frees everything but the record still
  // locked.
  table.inTransaction = false;
  table.UnlockAllRecords(true);
  EXPECT_FALSE(table.RecordsEscalated());
  EXPECT_FALSE(table.IsRecordUnlockDeferred(1));
  EXPECT_TRUE(table.IsRecordLocked(2 * n + 10));
  EXPECT_EQ(worker.Send("rec " + std::to_string(2 * n + 10)), "err 10258");
  for (int32_t r : {1, n, 5 * n}) {
    EXPECT_EQ(worker.Send("rec " + std::to_string(r)), "ok") << r;
    EXPECT_EQ(worker.Send("unrec " + std::to_string(r)), "ok") << r;
  }
  table.UnlockRecord(2 * n + 10);
  EXPECT_EQ(worker.Send("rec " + std::to_string(2 * n + 10)), "ok");
}

}  // namespace
}  // namespace brdb
