// Kills a writer process with SIGKILL while it appends, modifies and
// deletes rows (at a chosen file write, or at a random moment), many times
// over one table. After every kill the table is verified (finding only
// what a kill may leave: counts, free lists and indexes behind the
// records) and, when damaged, repaired; it must then verify
// clean, and every row whose flush the writer reported must be there with
// its values (or a later generation's, written but not yet reported),
// reachable through the primary and the secondary index, and no row whose
// delete was reported may come back.
//
// The kill points come from one seed, printed, and taken from the
// environment variable CRASH_TEST_SEED when set, so a failing run can be
// repeated.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/busy_machine.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "support/test_dir.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tools/crash_rows.h"

namespace brdb {
namespace {

namespace rows = crash_rows;
using brask::os::testing::TestDir;
using brask::testing::TTestRecord;

// A running worker whose stdout is read through a pipe; killAfter > 0 has
// it kill itself at that file write.
class Worker {
 public:
  Worker(const std::string& dir, uint32_t seed, int killAfter) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return;  // not started: pid_ stays -1 and nothing is ever signalled
    }
    pid_ = pid;
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const std::string s = std::to_string(seed), k = std::to_string(killAfter);
      if (killAfter > 0)
        execl(CRASH_WORKER, CRASH_WORKER, dir.c_str(), s.c_str(), "--kill-after", k.c_str(), static_cast<char*>(nullptr));
      else
        execl(CRASH_WORKER, CRASH_WORKER, dir.c_str(), s.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Worker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads until the output holds text; false when the worker ends or time
  // runs out first.
  bool WaitFor(const std::string& text, int timeoutMs) {
    const auto end = Deadline(timeoutMs);
    while (out_.find(text) == std::string::npos)
      if (ReadSome(Left(end)) != kData) return false;
    return true;
  }

  // Reads until the worker closes its output (it died); false on time-out.
  bool WaitForEnd(int timeoutMs) {
    const auto end = Deadline(timeoutMs);
    for (;;) {
      const int r = ReadSome(Left(end));
      if (r == kEnd) return true;
      if (r == kTimeOut) return false;
    }
  }

  bool Started() const { return pid_ > 0; }

  // SIGKILL (unless it is already dead), then everything the worker wrote
  // before it died. Answers whether a SIGKILL ended it.
  bool Kill() {
    if (pid_ <= 0) return false;  // only ever a child this object started
    kill(pid_, SIGKILL);
    while (ReadSome(-1) == kData) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  const std::string& Output() const { return out_; }

 private:
  static constexpr int kData = 1, kEnd = 0, kTimeOut = -1;
  using Clock = std::chrono::steady_clock;
  static Clock::time_point Deadline(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }
  static int Left(Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }
  int ReadSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready == 0) return kTimeOut;
    if (ready < 0) return kEnd;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return kEnd;
    out_.append(buf, static_cast<size_t>(n));
    return kData;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

struct StoredRow {
  int32_t key = 0;
  int32_t gen = 0;
  std::string name;
  std::string notes;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { temp_.CreateTable(rows::kTable, rows::Definition()); }

  // Exclusive, so that no table stays open in this process between runs.
  std::unique_ptr<TDataCursor> Cursor() { return temp_.NewCursor(rows::kTable, true); }

  // A verify (or repair) run; its log lines go to log.
  bool RunRepair(bool verifyOnly, std::string& log) {
    auto c = Cursor();
    c->SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    return c->RepairTable({.VerifyOnly = verifyOnly});
  }

  // What a kill may leave: a write is never torn, and the files are written
  // in an order (BLOBs, records, freed chains, indexes, each header after
  // its units) that leaves only counts, free lists and indexes behind the
  // records. Anything else (a record, a chain, a definition, a table that
  // no longer opens) is damage no kill should cause.
  static bool KillMayLeave(const std::string& line) {
    static const char* const kAllowed[] = {
        "Indexes do not match record data and are invalid",
        "Invalid free record list",
        "Invalid next free record pointer",
        "Invalid free BLOB block list",
        "Invalid free BLOB block pointer in header",
        "Invalid free index page pointer",
        "Invalid next available record ID of ",
        "Invalid total record count of ",
        "Physical record count not correct",
        "Physical BLOB block count not correct",
    };
    for (const char* a : kAllowed)
      if (line.rfind(a, 0) == 0) return true;
    return false;
  }

  // Verifies the table; when damaged, repairs it and verifies again, which
  // must come out clean. Returns a one-line account of what happened.
  std::string VerifyAndRepair() {
    std::string log;
    bool clean = false;
    std::string openError;
    try {
      clean = RunRepair(true, log);
    } catch (const EBRDBEngineError& e) {
      openError = e.what();
    }
    EXPECT_EQ(openError, "") << "the table does not open after a kill";
    {
      std::istringstream lines(log);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind("Verification of table", 0) != 0) {
          EXPECT_TRUE(KillMayLeave(line)) << "a finding no kill should leave: " << line << "\n" << log;
        }
      }
    }
    if (clean) return "clean";
    std::string repairLog;
    EXPECT_NO_THROW(RunRepair(false, repairLog)) << log;
    std::string again;
    bool cleanAfter = false;
    EXPECT_NO_THROW(cleanAfter = RunRepair(true, again));
    EXPECT_TRUE(cleanAfter) << "verification:\n" << log << openError << "\nrepair:\n" << repairLog
                            << "\nafterwards:\n" << again;
    return "repaired" + (openError.empty() ? std::string() : " (verify failed: " + openError + ")") + Findings(log);
  }

  // The kinds of finding in a log: each line's text before " for " or a
  // number, once.
  static std::string Findings(const std::string& log) {
    std::set<std::string> kinds;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("Verification of table", 0) == 0) continue;
      kinds.insert(line.substr(0, std::min(line.find(" for "), line.find_first_of("0123456789"))));
    }
    std::string text;
    for (const std::string& k : kinds) text += "; " + k;
    return text;
  }

  // An integer field of the cursor's current record; -1 when null.
  static int32_t IntOf(TDataCursor& c, const std::string& field) {
    const TTestRecord rec(c, c.GetCurrentRecordBuffer().data());
    return rec.IsNull(field) ? -1 : static_cast<int32_t>(rec.Int(field));
  }

  static StoredRow Decode(TDataCursor& c) {
    std::vector<uint8_t> rec = c.GetCurrentRecordBuffer();
    StoredRow r;
    r.key = IntOf(c, "Key");
    r.gen = IntOf(c, "Gen");
    r.name = TTestRecord(c, rec.data()).Text("Name");
    int32_t size = c.OpenBlob(rows::kNotesField, rec.data(), {.Mode = kBlobReadOnly});
    r.notes.resize(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) c.GetBlob(rows::kNotesField, rec.data(), 0, r.notes.data(), size, false);
    c.FreeBlob(rows::kNotesField, rec.data(), false);
    return r;
  }

  // Every row is whole and findable through both indexes; every reported
  // row is there with its reported generation or a later one, and no row
  // reported deleted is. Returns the number of rows.
  // A row in maybeDeleted may be missing; when it is, it is entered in
  // reported as deleted (it must not come back).
  size_t CheckRows(std::map<int32_t, int32_t>& reported, const std::set<int32_t>& maybeDeleted = {}) {
    auto c = Cursor();
    c->OpenCursor();
    c->SetCurrentIndex(0);
    std::map<int32_t, StoredRow> stored;
    c->SetToBegin();
    while (c->GetNextRecord(nullptr) == TDataCursor::kReadOk) {
      StoredRow r = Decode(*c);
      EXPECT_EQ(r.name, rows::NameOf(r.key, r.gen)) << "row " << r.key;
      const std::string notes = rows::NotesOf(r.key, r.gen);
      EXPECT_TRUE(r.notes == notes) << "row " << r.key << " generation " << r.gen << ": notes of " << r.notes.size()
                                    << " bytes, expected " << notes.size() << " (\"" << r.notes.substr(0, 20) << "\")";
      EXPECT_TRUE(stored.emplace(r.key, r).second) << "row " << r.key << " twice";
    }
    EXPECT_EQ(c->GetRecordCount(), stored.size());
    for (auto& [key, gen] : reported) {
      auto it = stored.find(key);
      if (gen < 0) {
        EXPECT_TRUE(it == stored.end()) << "deleted row " << key << " came back";
        continue;
      }
      if (it == stored.end() && maybeDeleted.count(key) != 0) {
        gen = -1;
        continue;
      }
      if (it == stored.end()) {
        ADD_FAILURE() << "flushed row " << key << " (generation " << gen << ") is missing";
        continue;
      }
      EXPECT_GE(it->second.gen, gen) << "row " << key << " lost a flushed modification";
    }
    // Each row through the secondary index, by the name it holds now.
    c->SetCurrentIndex(rows::kByName);
    std::vector<uint8_t> probe(c->GetRecordSize());
    TKey key{};
    for (const auto& [k, r] : stored) {
      std::fill(probe.begin(), probe.end(), 0);
      c->SetFieldData(rows::kNameField, probe.data(), r.name.c_str());
      c->BuildKey(probe.data(), key.data());
      TFindKeyArgs find;
      find.FromRawKey = true;
      find.Key = key.data();
      if (!c->FindKey(find)) {
        ADD_FAILURE() << "row " << k << " not found by name " << r.name;
        continue;
      }
      EXPECT_EQ(IntOf(*c, "Key"), k);
    }
    c->CloseCursor(false);
    return stored.size();
  }

  // Appends the row (key, gen) through an open cursor, or rewrites it.
  void WriteRow(TDataCursor& c, int32_t key, int32_t gen) {
    std::vector<uint8_t> rec(c.GetRecordSize());
    c.SetCurrentIndex(0);
    c.SetFieldData(rows::kKeyField, rec.data(), &key);
    TKey k{};
    c.BuildKey(rec.data(), k.data());
    TFindKeyArgs find;
    find.FromRawKey = true;
    find.Key = k.data();
    const bool exists = c.FindKey(find);
    if (exists) {
      rec = c.GetCurrentRecordBuffer();
      c.BeginRecordEdit(rec.data());
      rec = c.GetEditOriginal();
    } else {
      c.InitRecord(rec.data());
      c.SetFieldData(rows::kKeyField, rec.data(), &key);
    }
    c.SetFieldData(rows::kNameField, rec.data(), rows::NameOf(key, gen).c_str());
    c.SetFieldData(rows::kGenField, rec.data(), &gen);
    const std::string notes = rows::NotesOf(key, gen);
    c.OpenBlob(rows::kNotesField, rec.data(), {.Mode = kBlobReadWrite});
    c.TruncateBlob(rows::kNotesField, rec.data(), 0, false);
    c.PutBlob(rows::kNotesField, rec.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
    if (exists) c.ModifyRecord(rec.data(), TModifyOptions{.Resync = false});
    else c.AppendRecord(rec.data(), TAppendOptions{.Resync = false});
    c.FreeBlob(rows::kNotesField, rec.data(), false);
  }

  brask::testing::TTempDatabase temp_;
  const TestDir& dir_ = temp_.Dir();
};

// What the workers reported as on disk: the generation each row reached
// (-1: deleted).
using Reported = std::map<int32_t, int32_t>;

// Takes a worker's report. Rows whose delete had begun but was not
// reported flushed may be gone or not: they are returned.
std::set<int32_t> TakeReported(const std::string& out, Reported& reported) {
  std::set<int32_t> deleting;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int key = 0, gen = 0;
    if (std::sscanf(line.c_str(), "flushed %d %d", &key, &gen) == 2) {
      int32_t& g = reported.try_emplace(key, gen).first->second;
      if (gen > g) g = gen;
    } else if (std::sscanf(line.c_str(), "deleting %d", &key) == 1) {
      deleting.insert(key);
    } else if (std::sscanf(line.c_str(), "deleted %d", &key) == 1) {
      reported[key] = -1;
      deleting.erase(key);
    }
  }
  return deleting;
}

TEST_F(CrashTest, EveryFlushedRowSurvivesKillsAndRepair) {
  uint32_t seed = 20261217;
  if (const char* s = std::getenv("CRASH_TEST_SEED")) seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  std::printf("seed %u (set CRASH_TEST_SEED to repeat)\n", seed);
  std::mt19937 rng(seed);
  Reported reported;
  // Fewer rounds on a busy machine (each is a worker run, a verify and a
  // repair); the seed fixes the rounds, so a busy run is a prefix of a
  // quiet one.
  const int kills = brask::testing::ScaledRounds(30, 10);
  int repaired = 0;
  for (int round = 0; round < kills; ++round) {
    // Two kills of three at a chosen file write, which always falls inside
    // a flush; the others at a random time after the table is open, or
    // now and then while it opens.
    std::string how;
    int killAfter = 0;
    if (round % 3 != 2) {
      killAfter = 1 + static_cast<int>(rng() % 300);
      how = "at write " + std::to_string(killAfter);
    }
    Worker w(dir_.path(), seed + static_cast<uint32_t>(round), killAfter);
    ASSERT_TRUE(w.Started()) << "fork failed";
    if (killAfter > 0) {
      ASSERT_TRUE(w.WaitForEnd(60000)) << "write " << killAfter << " not reached:\n" << w.Output();
    } else {
      int delayUs = static_cast<int>(rng() % 120000);
      if (round % 6 == 5) {
        how = "at " + std::to_string(delayUs) + " us after start";
      } else {
        ASSERT_TRUE(w.WaitFor("ready", 30000)) << w.Output();
        delayUs += 1000;
        how = "at " + std::to_string(delayUs) + " us after ready";
      }
      usleep(static_cast<useconds_t>(delayUs));
    }
    const bool killed = w.Kill();
    ASSERT_EQ(w.Output().find("err"), std::string::npos) << w.Output();
    ASSERT_TRUE(killed) << "the worker stopped before the kill:\n" << w.Output();
    const std::set<int32_t> deleting = TakeReported(w.Output(), reported);
    const std::string state = VerifyAndRepair();
    if (state != "clean") ++repaired;
    const size_t count = CheckRows(reported, deleting);
    std::printf("kill %d %s: %zu rows, %zu reported, %s\n", round, how.c_str(), count, reported.size(), state.c_str());
    if (HasFailure()) {
      ADD_FAILURE() << "after kill " << round << " (seed " << seed << ")";
      return;
    }
  }
  std::printf("%d of %d kills needed a repair\n", repaired, kills);
  EXPECT_GT(reported.size(), 0u);
}

// A free-block list that runs into a live chain (the header written before
// the blocks it no longer lists, or the reverse, when a process dies) is a
// finding; repair builds the list anew from the blocks no record uses, so
// values written afterwards never take a block of a stored value.
TEST_F(CrashTest, FreeBlockListThroughALiveChainIsRebuiltByRepair) {
  std::map<int32_t, int32_t> rowsWritten = {{1, 1}, {2, 0}, {3, 0}};
  uint32_t liveBlock = 0;
  {
    auto c = Cursor();
    c->OpenCursor();
    for (int32_t key : {1, 2, 3}) WriteRow(*c, key, 0);
    WriteRow(*c, 1, 1);  // frees the first chain of row 1
    c->SetCurrentIndex(0);
    c->SetToBegin();
    ASSERT_TRUE(c->GetNextRecord(nullptr) == TDataCursor::kReadOk && c->GetNextRecord(nullptr) == TDataCursor::kReadOk);
    bool isNull = true;
    c->GetFieldData(rows::kNotesField, c->GetCurrentRecordBuffer().data(), &liveBlock, isNull);
    ASSERT_FALSE(isNull);
    c->CloseCursor(false);
  }
  // The header's list now starts inside row 2's chain.
  std::string blob = dir_.Read(std::string(rows::kTable) + ".blb");
  ASSERT_GT(blob.size(), 29u);
  for (int i = 0; i < 4; ++i) blob[25 + i] = static_cast<char>(liveBlock >> (8 * i));
  dir_.Write(std::string(rows::kTable) + ".blb", blob);

  std::string log;
  EXPECT_FALSE(RunRepair(true, log));
  EXPECT_NE(log.find("Invalid free BLOB block list\n"), std::string::npos) << log;
  log.clear();
  RunRepair(false, log);
  EXPECT_NE(log.find("Invalid free BLOB block list, error fixed\n"), std::string::npos) << log;
  log.clear();
  EXPECT_TRUE(RunRepair(true, log)) << log;

  {
    auto c = Cursor();
    c->OpenCursor();
    for (int32_t key : {4, 5, 6}) WriteRow(*c, key, 0);
    WriteRow(*c, 3, 1);
    c->CloseCursor(false);
  }
  rowsWritten.insert({{4, 0}, {5, 0}, {6, 0}});
  rowsWritten[3] = 1;
  EXPECT_EQ(CheckRows(rowsWritten), 6u);
  log.clear();
  EXPECT_TRUE(RunRepair(true, log)) << log;
}

// A deleted row gives back its memo chain, and its freed record names no
// chain: verification finds nothing.
TEST_F(CrashTest, DeletingARowWithAMemoLeavesACleanTable) {
  {
    auto c = Cursor();
    c->OpenCursor();
    for (int32_t key : {1, 2, 3}) WriteRow(*c, key, 0);
    c->SetCurrentIndex(0);
    c->SetToBegin();
    ASSERT_TRUE(c->GetNextRecord(nullptr) == TDataCursor::kReadOk && c->GetNextRecord(nullptr) == TDataCursor::kReadOk);
    const std::vector<uint8_t> rec = c->GetCurrentRecordBuffer();
    c->DeleteRecord(rec.data(), false);
    c->CloseCursor(false);
  }
  std::string log;
  EXPECT_TRUE(RunRepair(true, log)) << log;
  std::map<int32_t, int32_t> expected = {{1, 0}, {2, -1}, {3, 0}};
  EXPECT_EQ(CheckRows(expected), 2u);
}

// A data header whose free-record list names a live record (the header not
// yet written when the process died after reusing a deleted record) is a
// finding; after repair, appends take free records without touching rows.
TEST_F(CrashTest, FreeRecordListThroughALiveRecordIsAFinding) {
  {
    auto c = Cursor();
    c->OpenCursor();
    for (int32_t key : {1, 2, 3}) WriteRow(*c, key, 0);
    c->CloseCursor(false);
  }
  std::string data = dir_.Read(std::string(rows::kTable) + ".dat");
  ASSERT_GT(data.size(), 29u);
  data[25] = 2;  // physical record 2 holds row 2
  dir_.Write(std::string(rows::kTable) + ".dat", data);

  std::string log;
  EXPECT_FALSE(RunRepair(true, log));
  EXPECT_NE(log.find("Invalid free record list\n"), std::string::npos) << log;
  log.clear();
  RunRepair(false, log);
  log.clear();
  EXPECT_TRUE(RunRepair(true, log)) << log;
  {
    auto c = Cursor();
    c->OpenCursor();
    WriteRow(*c, 4, 0);
    c->CloseCursor(false);
  }
  std::map<int32_t, int32_t> expected = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(CheckRows(expected), 4u);
}

}  // namespace
}  // namespace brdb
