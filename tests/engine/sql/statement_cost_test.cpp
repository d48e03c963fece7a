// What a statement costs beyond its rows, counted rather than timed: the
// records a lookup reads whatever the table's size, the files a statement
// makes (none once its table is open), another process's rows seen through
// a table the session keeps open, and results larger than the session's
// memory budget, which move to a temporary file that is gone after close
// and after an error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/exec/result_store.h"
#include "engine/sql/param_block.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_value_text.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/os/fault_env.h"
#include "platform/os/posix_env.h"
#include "support/test_dir.h"
#include "tests/engine/storage/engine_worker.h"

namespace brdb {
namespace {

using brask::os::EnvOp;
using brask::os::FileHandle;

// Counts the reads made through each file's handles, by the file's
// extension. Views of a file's header are the real system's, as the
// program has them, so that a look at a shared table's header (is the
// table changed, is a journal pending) is no read; views of the files'
// content are not given, so that every record, key and journal image a
// statement takes is a counted read.
class TReadCountingEnv : public brask::os::FaultInjectionEnv {
 public:
  explicit TReadCountingEnv(brask::os::Env* target) : FaultInjectionEnv(target), target_(target) {}
  const void* MapFileStart(FileHandle handle, int64_t length) override {
    return target_->MapFileStart(handle, length);
  }
  void UnmapFileStart(const void* view, int64_t length) override { target_->UnmapFileStart(view, length); }
  FileHandle OpenFile(const std::string& name, const brask::os::OpenFlags& flags) override {
    return Note(FaultInjectionEnv::OpenFile(name, flags), name);
  }
  FileHandle CreateFile(const std::string& name, const brask::os::OpenFlags& flags) override {
    return Note(FaultInjectionEnv::CreateFile(name, flags), name);
  }
  int64_t ReadFile(FileHandle handle, void* buffer, int64_t count, int64_t offset) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = extensions_.find(handle);
      if (it != extensions_.end()) ++reads_[it->second];
    }
    return FaultInjectionEnv::ReadFile(handle, buffer, count, offset);
  }
  int64_t Reads(const std::string& extension) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_[extension];
  }
  void ResetReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.clear();
  }

 private:
  FileHandle Note(FileHandle h, const std::string& name) {
    if (h == brask::os::kInvalidHandle) return h;
    std::lock_guard<std::mutex> lock(mutex_);
    extensions_[h] = std::filesystem::path(name).extension().string();
    return h;
  }
  brask::os::Env* target_;
  std::mutex mutex_;
  std::map<FileHandle, std::string> extensions_;
  std::map<std::string, int64_t> reads_;
};

// The Env goes in before the engine exists, and out after it is gone.
struct TEnvFirst {
  TEnvFirst() { brask::os::Env::SetDefault(&env); }
  ~TEnvFirst() { brask::os::Env::SetDefault(nullptr); }
  brask::os::PosixEnv posix;
  TReadCountingEnv env{&posix};
};

class StatementCostTest : public TEnvFirst, public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataEngine(&engine_);
    PrepareEngine(engine_);
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetPrivateDir(dir_.path());
    database_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
  }
  void TearDown() override { SetDataEngine(nullptr); }
  virtual void PrepareEngine(TDataEngine&) {}

  int32_t Run(const std::string& text, TDataDirectory* database = nullptr) {
    TQueryStatement s(database != nullptr ? database : database_);
    s.Prepare(text);
    s.Execute();
    return s.RowsAffected;
  }

  // The rows of a result, each as "v1|v2|...".
  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      std::string row;
      for (int32_t i = 1; i <= cursor.GetCursorFieldCount(); ++i)
        row += (i > 1 ? "|" : "") + SqlFieldValueText(cursor, i, record.data());
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> Select(const std::string& text) {
    TQueryStatement s(database_);
    s.Prepare(text);
    return Rows(*s.Execute());
  }

  // Table t (a key, b, s text, m money, d decimal) with rows a = 1..n,
  // b = a % 7, s = "row<a>", m = a, d NULL; appended through a cursor.
  void MakeTable(int32_t n, TDataDirectory* database = nullptr) {
    if (database == nullptr) database = database_;
    Run("CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(40), m MONEY, d DECIMAL(12,2), PRIMARY KEY (a))", database);
    TDataCursor c(*database);
    TCursorOpenOptions options;
    options.Exclusive = true;
    c.SetOpenOptions(options);
    c.SetTableName("t");
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordBufferSize());
    for (int32_t i = 1; i <= n; ++i) {
      c.InitRecord(record.data());
      const int32_t b = i % 7;
      const std::string s = "row" + std::to_string(i);
      const double m = i;
      c.SetFieldData(1, record.data(), &i);
      c.SetFieldData(2, record.data(), &b);
      c.SetFieldData(3, record.data(), s.c_str());
      c.SetFieldData(4, record.data(), &m);
      c.AppendRecord(record.data(), TAppendOptions{.Resync = false});
    }
    c.CloseCursor(false);
  }

  // Descriptors this process has open.
  static int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  brask::os::testing::TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
};

// Small caches, so that what a statement needs is read from the files.
class LookupReadsTest : public StatementCostTest {
 protected:
  void PrepareEngine(TDataEngine& engine) override {
    engine.Settings.MaxTableDataBufferCount = 16;
    engine.Settings.MaxTableIndexBufferCount = 16;
  }

  // The data-file reads of 40 lookups, each after an UPDATE of another row
  // by the same session (which moves the table's change counter), on a
  // table of n rows in folder dir, one row deleted.
  int64_t DataReadsOfLookups(int32_t n, const std::string& dir) {
    TDataDirectory* database = session_->OpenDatabase("rows" + std::to_string(n), dir, false, false, false);
    MakeTable(n, database);
    Run("DELETE FROM t WHERE a = 2", database);
    TQueryStatement lookup(database);
    lookup.Prepare("SELECT a, s FROM t WHERE a = ?");
    env.ResetReads();
    for (int32_t i = 0; i < 40; ++i) {
      const int32_t k = 1 + (i * 7919) % n;
      Run("UPDATE t SET b = b + 1 WHERE a = " + std::to_string(1 + (k * 31) % n), database);
      TParamBlock block;
      EXPECT_TRUE(AppendParamValue(block, "p1", kTypeInteger, 0, 0,
                                   std::span(reinterpret_cast<const uint8_t*>(&k), sizeof k), false));
      lookup.BindParameters(block);
      const std::vector<std::string> rows = Rows(*lookup.Execute());
      EXPECT_EQ(rows.size(), k == 2 ? 0u : 1u) << k;
    }
    return env.Reads(".dat");
  }
};

TEST_F(LookupReadsTest, ALookupReadsTheSameRecordsOnTablesOf1000And100000Rows) {
  brask::os::testing::TestDir small, large;
  const int64_t fewRows = DataReadsOfLookups(1000, small.path());
  const int64_t manyRows = DataReadsOfLookups(100000, large.path());
  // Reading every record after each change would be 1 000 or 100 000
  // reads a statement; what is read is the looked-up row, the updated row
  // and the old image of its unit for the table's journal, alike for both
  // sizes (the headers are looked at through their views).
  EXPECT_GT(fewRows, 0);
  EXPECT_LE(fewRows, 40 * 4);
  EXPECT_LE(manyRows, fewRows + fewRows / 10) << fewRows << " " << manyRows;
}

TEST_F(StatementCostTest, AStatementRunOnAnOpenTableMakesAndRemovesNoFile) {
  MakeTable(200);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"200"}));
  const std::vector<std::string> files = FilesInDir();
  env.ResetCounts();
  for (int i = 0; i < 1000; ++i) {
    // A statement of its own each time, canned and live results alike.
    TQueryStatement count(database_);
    count.Prepare("SELECT COUNT(*) FROM t");
    ASSERT_EQ(Rows(*count.Execute()), (std::vector<std::string>{"200"}));
    TQueryStatement some(database_);
    some.Prepare("SELECT a, s FROM t WHERE b = 3 ORDER BY s");
    ASSERT_EQ(Rows(*some.Execute()).size(), 29u);
  }
  for (EnvOp op : {EnvOp::CreateFile, EnvOp::DeleteFile, EnvOp::OpenFile, EnvOp::RenameFile,
                   EnvOp::CreateTemporaryFile, EnvOp::SetFileSize})
    EXPECT_EQ(env.CallCount(op), 0) << static_cast<int>(op);
  EXPECT_EQ(FilesInDir(), files);
}

// A canned result's table outlives its statement, emptied, and serves the
// next statement of the same layout; a result still open keeps its own
// table and rows while another statement of that layout runs.
TEST_F(StatementCostTest, AGoneStatementsResultTableServesTheNextOfItsLayoutAndNoOpenOne) {
  MakeTable(200);
  const auto lookup = [&](TQueryStatement& s, int32_t key) {
    TParamBlock block;
    EXPECT_TRUE(AppendParamValue(block, "p1", kTypeInteger, 0, 0,
                                 std::span(reinterpret_cast<const uint8_t*>(&key), sizeof key), false));
    s.BindParameters(block);
    return Rows(*s.Execute());
  };
  const std::string text = "SELECT a, s FROM t WHERE a = ? OR b = 6 AND a < 20 ORDER BY s";
  std::string kept;
  {
    TQueryStatement first(database_);
    first.Prepare(text);
    EXPECT_EQ(lookup(first, 5), (std::vector<std::string>{"13|row13", "5|row5", "6|row6"}));
    kept = first.ResultCursor()->GetTableName();
  }
  TQueryStatement second(database_);
  second.Prepare(text);
  EXPECT_EQ(second.ResultCursor()->GetTableName(), kept);
  EXPECT_EQ(lookup(second, 100), (std::vector<std::string>{"100|row100", "13|row13", "6|row6"}));
  EXPECT_EQ(lookup(second, 7), (std::vector<std::string>{"13|row13", "6|row6", "7|row7"}));
  {
    TQueryStatement third(database_);
    third.Prepare(text);
    EXPECT_NE(third.ResultCursor()->GetTableName(), kept);
    EXPECT_EQ(lookup(third, 9), (std::vector<std::string>{"13|row13", "6|row6", "9|row9"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE b = 1"), (std::vector<std::string>{"29"}));
  }
  EXPECT_EQ(Rows(*second.ResultCursor()), (std::vector<std::string>{"13|row13", "6|row6", "7|row7"}));
  // Another layout is a table of its own, with its own columns.
  EXPECT_EQ(Select("SELECT s, a FROM t WHERE a = 3"), (std::vector<std::string>{"row3|3"}));
}

TEST_F(StatementCostTest, TheNextStatementSeesAnotherProcesssRowsThroughAKeptTable) {
  MakeTable(10);
  EXPECT_EQ(Select("SELECT a FROM t WHERE a > 8"), (std::vector<std::string>{"9", "10"}));
  // No statement uses the table now, and the session still has it open.
  ASSERT_NE(database_->FindTableObject("t"), nullptr);
  EXPECT_TRUE(database_->IsKeptIdle(*database_->FindTableObject("t")));
  TQueryStatement count(database_);
  count.Prepare("SELECT COUNT(*) FROM t");
  EXPECT_EQ(Rows(*count.Execute()), (std::vector<std::string>{"10"}));

  // A second process appends three rows and deletes one.
  const std::string script = dir_ / "other.sql";
  std::ofstream(script) << "INSERT INTO t VALUES (11, 4, 'row11', 11, NULL);\n"
                           "INSERT INTO t VALUES (12, 5, 'row12', 12, NULL);\n"
                           "INSERT INTO t VALUES (13, 6, 'row13', 13, NULL);\n"
                           "DELETE FROM t WHERE a = 5;\n";
  const std::string command = std::string(BRDB_DRIVER) + " sql " + dir_.path() + " " + script + " 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;

  EXPECT_EQ(Rows(*count.Execute()), (std::vector<std::string>{"12"}));
  EXPECT_EQ(Select("SELECT a FROM t WHERE a > 8"), (std::vector<std::string>{"9", "10", "11", "12", "13"}));
  EXPECT_EQ(Select("SELECT a FROM t WHERE a BETWEEN 4 AND 6"), (std::vector<std::string>{"4", "6"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE s LIKE 'row1%'"), (std::vector<std::string>{"5"}));
}

// A transaction of many single-row UPDATEs holds all of the table's record
// bytes: another process's editor locking any row of it gets "record
// locked" after its retries (it does not wait for the transaction), and
// once the transaction ends, by rollback or commit, it locks the row; the
// rows hold what the transaction's end says.
TEST_F(StatementCostTest, AnotherProcessesEditorMeetsABigTransactionsRecordsAsLockedUntilItEnds) {
  MakeTable(600);
  testing::EngineWorker editor;
  ASSERT_EQ(editor.Send("file " + (dir_ / "t.dat")), "ok");
  ASSERT_EQ(editor.Send("retry 2 10"), "ok");
  const std::string locked = "err " + std::to_string(BRDB_RECLOCKFAILED);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    database_->StartTransaction(false, {});
    for (int32_t a = 1; a <= 300; ++a) Run("UPDATE t SET b = b + 10 WHERE a = " + std::to_string(a));
    ASSERT_NE(database_->FindTableObject("t"), nullptr);
    EXPECT_TRUE(database_->FindTableObject("t")->RecordsEscalated());
    // Row 500 was never touched by the transaction, row 20 was.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(editor.Send("rec 500"), locked);
    EXPECT_EQ(editor.Send("rec 20"), locked);
    // Only an endless wait, not a loaded machine, goes past this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    if (commit)
      database_->Commit(false, true);
    else
      database_->Rollback();
    EXPECT_FALSE(database_->FindTableObject("t")->RecordsEscalated());
    for (const char* r : {"500", "20"}) {
      EXPECT_EQ(editor.Send(std::string("rec ") + r), "ok") << r;
      EXPECT_EQ(editor.Send(std::string("unrec ") + r), "ok") << r;
    }
    EXPECT_EQ(Select("SELECT SUM(b) FROM t WHERE a <= 300"),
              (std::vector<std::string>{std::to_string(903 + (commit ? 3000 : 0))}));
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"600"}));
}

// A statement that changes many rows takes the table lock once instead of
// a record lock per row: while it runs, another process's editor gets
// "record locked" for any row (it does not wait for the statement), and
// afterwards it locks rows again. A live editor holding a row makes such
// a statement lock record by record as before: the statement fails at
// that row after its retries and changes nothing (but for what earlier
// commit intervals wrote), or, when it does not touch that row, changes
// every other.
TEST_F(StatementCostTest, ABulkStatementLocksTheTableUnlessAnotherProcessEditsARow) {
  MakeTable(600);
  session_->SetLockRetryCount(2);
  session_->SetLockWaitTime(5);
  testing::EngineWorker editor;
  ASSERT_EQ(editor.Send("file " + (dir_ / "t.dat")), "ok");
  ASSERT_EQ(editor.Send("retry 2 10"), "ok");
  const std::string locked = "err " + std::to_string(BRDB_RECLOCKFAILED);

  struct Probe {
    TDataDirectory* database;
    testing::EngineWorker* editor;
    std::vector<std::string> answers;
    bool tableLocked = false;
  } probe{database_, &editor, {}, false};
  auto midway = [](void* user, int32_t percent, bool&) {
    auto* p = static_cast<Probe*>(user);
    if (percent < 50 || !p->answers.empty()) return;
    p->tableLocked = p->database->FindTableObject("t")->TableLocked();
    for (const char* r : {"590", "3"}) p->answers.push_back(p->editor->Send(std::string("rec ") + r));
  };
  for (const char* statement : {"UPDATE t SET b = b + 10", "INSERT INTO t SELECT a + 1000, b, s, m, d FROM t",
                                "DELETE FROM t WHERE a > 1000"}) {
    SCOPED_TRACE(statement);
    probe.answers.clear();
    TQueryStatement s(database_);
    s.SetQueryProgressCallback(&probe, midway);
    s.Prepare(statement);
    s.Execute();
    EXPECT_EQ(s.RowsAffected, 600);
    EXPECT_TRUE(probe.tableLocked);
    EXPECT_EQ(probe.answers, (std::vector<std::string>{locked, locked}));
    EXPECT_FALSE(database_->FindTableObject("t")->TableLocked());
    for (const char* r : {"590", "3"}) {
      EXPECT_EQ(editor.Send(std::string("rec ") + r), "ok") << r;
      EXPECT_EQ(editor.Send(std::string("unrec ") + r), "ok") << r;
    }
  }
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(b) FROM t"), (std::vector<std::string>{"600|7800"}));

  // The editor holds row 300 (a = 300, within the statements' first
  // commit interval): a statement that must change it fails and leaves
  // every row as it was; one that leaves it alone runs.
  ASSERT_EQ(editor.Send("rec 300"), "ok");
  for (const char* statement : {"UPDATE t SET b = b + 1", "DELETE FROM t WHERE b >= 0"}) {
    SCOPED_TRACE(statement);
    TQueryStatement s(database_);
    s.Prepare(statement);
    try {
      s.Execute();
      ADD_FAILURE() << "no lock error";
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), BRDB_RECLOCKFAILED) << e.what();
    }
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(b) FROM t"), (std::vector<std::string>{"600|7800"}));
  }
  EXPECT_EQ(Run("UPDATE t SET b = b + 1 WHERE a <> 300"), 599);
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(b) FROM t"), (std::vector<std::string>{"600|8399"}));
  ASSERT_EQ(editor.Send("unrec 300"), "ok");
}

TEST_F(StatementCostTest, AKeptTableMakesWayForAnExclusiveUseAndADrop) {
  MakeTable(5);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"5"}));
  {
    TDataCursor c(*database_);
    TCursorOpenOptions options;
    options.Exclusive = true;
    c.SetOpenOptions(options);
    c.SetTableName("t");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 5u);
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"5"}));
  Run("ALTER TABLE t ADD x INTEGER");
  EXPECT_EQ(Select("SELECT COUNT(x) FROM t"), (std::vector<std::string>{"0"}));
  Run("DROP TABLE t");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "t.dat"));
}

TEST_F(StatementCostTest, AResultBeyondTheBudgetMovesToAFileThatIsGoneAfterCloseAndError) {
  MakeTable(6000);
  Run("UPDATE t SET d = 40000000.00 WHERE a = 6000");
  session_->SetResultMemoryLimit(256 * 1024);
  const std::vector<std::string> files = FilesInDir();
  const int descriptors = OpenDescriptors();
  {
    TQueryStatement s(database_);
    s.Prepare("SELECT a, s FROM t ORDER BY s DESC");
    TDataCursor* result = s.Execute();
    EXPECT_TRUE(exec::ResultSpilled(*result));
    EXPECT_GE(env.CallCount(EnvOp::CreateTemporaryFile), 1);
    // Nothing shows in the folder, spilled or not.
    EXPECT_EQ(FilesInDir(), files);
    std::vector<std::string> rows = Rows(*result);
    ASSERT_EQ(rows.size(), 6000u);
    std::vector<std::string> expected;
    for (int32_t i = 1; i <= 6000; ++i) expected.push_back(std::to_string(i) + "|row" + std::to_string(i));
    std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
      return x.substr(x.find('|')) > y.substr(y.find('|'));
    });
    EXPECT_EQ(rows, expected);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(session_->ResultBudget()->Held, 0);

  // A run that fails after its rows moved to disk (the last row's DECIMAL
  // product overflows) lets go of them at once, not only when the
  // statement goes.
  TQueryStatement failing(database_);
  failing.Prepare("SELECT a, s, d * d FROM t");
  const int spills = session_->ResultBudget()->Spills;
  EXPECT_THROW(failing.Execute(), EBRDBEngineError);
  EXPECT_GT(session_->ResultBudget()->Spills, spills);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(FilesInDir(), files);
}

}  // namespace
}  // namespace brdb
