// Writers on one table opened SHARED. In one process, two sessions (each
// with its own table object and caches) stand for two processes; the
// multi-process tests run tools/shared_worker four times at once: appends,
// pessimistic and optimistic modifies of any writer's rows with memos of
// up to 20 KB, deletes, reads and flushes, then check that nothing was
// lost, the indexes agree with the records, and verify finds nothing. The
// crash test kills the writers at random moments, round after round.
//
// Seeds are printed and taken from SHARED_WRITERS_SEED when it is set.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include <thread>
#include <utility>
#include <vector>

#include "support/busy_machine.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_tree.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "support/test_dir.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tools/crash_rows.h"
#include "tools/shared_rows.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::StoredRecord;

namespace rows = crash_rows;
using brask::os::testing::TestDir;
using brask::testing::TTestRecord;

class SharedWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions_[1] = temp_.Engine().CreateSession<TDataSession>();
    dbs_[1] = sessions_[1]->OpenDatabase("db1", temp_.Path(), false, false, false);
    for (TDataSession* s : sessions_) {
      s->SetLockRetryCount(2);
      s->SetLockWaitTime(1);
    }
    temp_.CreateTable(rows::kTable, rows::Definition());
  }
  std::unique_ptr<TDataCursor> Open(int who, bool exclusive = false) {
    auto c = std::make_unique<TDataCursor>(*dbs_[who]);
    c->SetExclusive(exclusive);
    c->SetTableName(rows::kTable);
    c->OpenCursor();
    return c;
  }
  bool Verify(std::string& log) {
    auto c = temp_.NewCursor(rows::kTable, true);
    c->SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    return c->RepairTable({.VerifyOnly = true});
  }
  static void Append(TDataCursor& c, int32_t key, int32_t gen, bool memo) {
    std::vector<uint8_t> rec(c.GetRecordSize());
    c.InitRecord(rec.data());
    c.SetFieldData(rows::kKeyField, rec.data(), &key);
    c.SetFieldData(rows::kNameField, rec.data(), rows::NameOf(key, gen).c_str());
    c.SetFieldData(rows::kGenField, rec.data(), &gen);
    if (memo) {
      const std::string notes = rows::NotesOf(key, gen);
      c.OpenBlob(rows::kNotesField, rec.data(), {.Mode = kBlobReadWrite});
      c.PutBlob(rows::kNotesField, rec.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
    }
    c.AppendRecord(rec.data(), TAppendOptions{.Resync = false});
    if (memo) c.FreeBlob(rows::kNotesField, rec.data(), false);
  }
  static bool Seek(TDataCursor& c, int32_t key) {
    std::vector<uint8_t> probe(c.GetRecordSize(), 0);
    c.SetFieldData(rows::kKeyField, probe.data(), &key);
    c.CheckTableChanges();
    c.SetCurrentIndex(0);
    TKey k{};
    c.BuildKey(probe.data(), k.data());
    TFindKeyArgs find;
    find.FromRawKey = true;
    find.Key = k.data();
    const bool found = c.FindKey(find);
    c.UnlockRead();
    return found;
  }

  brask::testing::TTempDatabase temp_;
  const TestDir& dir_ = temp_.Dir();
  // Two sessions, each with its own table object and caches.
  TDataSession* sessions_[2] = {&temp_.Session(), nullptr};
  TDataDirectory* dbs_[2] = {&temp_.Database(), nullptr};
};

TEST_F(SharedWritersTest, DeleteLowersTheCountAndFreesTheRecord) {
  auto c = Open(0);
  for (int32_t key = 1; key <= 10; ++key) Append(*c, key, 0, key % 2 == 0);
  for (int32_t key : {2, 5, 9}) {
    ASSERT_TRUE(Seek(*c, key));
    const std::vector<uint8_t> rec = c->GetCurrentRecordBuffer();
    c->DeleteRecord(rec.data(), false);
  }
  EXPECT_EQ(c->GetTableRecordCount(), 7u);
  for (int32_t key = 11; key <= 13; ++key) Append(*c, key, 0, true);
  EXPECT_EQ(c->GetTableRecordCount(), 10u);
  EXPECT_EQ(c->GetLastRecordNumber(), 10);  // the deleted records were taken again
  c.reset();
  std::string log;
  EXPECT_TRUE(Verify(log)) << log;
}

TEST_F(SharedWritersTest, FlushAfterAnotherWritersAppendKeepsItsRows) {
  auto a = Open(0), b = Open(1);
  for (int32_t key = 1; key <= 200; ++key) {
    Append(key % 2 == 0 ? *a : *b, key, 0, key % 3 == 0);
    // The other writer flushes after this append, with its headers as it
    // last saw them.
    (key % 2 == 0 ? *b : *a).FlushBuffers(TFlushOptions{.Force = true});
  }
  a.reset();
  b.reset();
  std::string log;
  EXPECT_TRUE(Verify(log)) << log;
}

// Records and BLOB blocks that are neither in use nor on their free list
// are never used again; verification reports them and repair puts them
// back.
TEST_F(SharedWritersTest, VerifyFindsRecordsAndBlocksOffTheirFreeLists) {
  struct Case {
    const char* file;
    const char* finding;
  };
  for (const Case& k : {Case{".dat", "Invalid free record list"}, Case{".blb", "Invalid free BLOB block list"}}) {
    SCOPED_TRACE(k.file);
    {
      auto c = Open(0, true);
      c->EmptyTable();
      for (int32_t key = 1; key <= 4; ++key) Append(*c, key, 0, true);
      ASSERT_TRUE(Seek(*c, 2));
      const std::vector<uint8_t> rec = c->GetCurrentRecordBuffer();
      c->DeleteRecord(rec.data(), false);  // frees record 2 and its memo's blocks
    }
    std::string log;
    ASSERT_TRUE(Verify(log)) << log;
    // The head of the list (at the same offset in both headers) is lost.
    const std::string name = std::string(rows::kTable) + k.file;
    std::string bytes = dir_.Read(name);
    ASSERT_GT(bytes.size(), 29u);
    for (int i = 25; i < 29; ++i) bytes[static_cast<size_t>(i)] = 0;
    dir_.Write(name, bytes);
    log.clear();
    EXPECT_FALSE(Verify(log));
    EXPECT_NE(log.find(std::string(k.finding) + "\n"), std::string::npos) << log;
    auto c = temp_.NewCursor(rows::kTable, true);
    log.clear();
    c->SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    c->RepairTable({});
    EXPECT_NE(log.find(std::string(k.finding) + ", error fixed\n"), std::string::npos) << log;
    c.reset();
    log.clear();
    EXPECT_TRUE(Verify(log)) << log;
    // What was lost is used again.
    auto w = Open(0, true);
    const uint32_t records = static_cast<uint32_t>(w->GetLastRecordNumber());
    Append(*w, 5, 0, true);
    EXPECT_EQ(static_cast<uint32_t>(w->GetLastRecordNumber()), records);
  }
}

// --- Several processes ------------------------------------------------------------------------

namespace srows = shared_rows;
using RowId = std::pair<int32_t, int32_t>;  // writer, seq

// One shared_worker process; its stdout is read through a pipe.
class WorkerProcess {
 public:
  // killAfter > 0: the worker kills itself at that write of a file.
  WorkerProcess(const std::string& dir, int32_t writer, int32_t writers, uint32_t seed, long ops, bool optimistic,
                long killAfter = 0) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const std::string w = std::to_string(writer), n = std::to_string(writers), s = std::to_string(seed),
                        o = std::to_string(ops), k = std::to_string(killAfter);
      execl(SHARED_WORKER, SHARED_WORKER, dir.c_str(), w.c_str(), n.c_str(), s.c_str(), o.c_str(),
            optimistic ? "optimistic" : "pessimistic", "--kill-after", k.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_ = pid;
    close(fds[1]);
    fd_ = fds[0];
  }
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  bool Started() const { return pid_ > 0; }
  // Reads until the output holds text; false when the worker ends or the
  // time runs out first.
  bool WaitFor(const std::string& text, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_.find(text) == std::string::npos)
      if (ReadSome(Left(end)) <= 0) return false;
    return true;
  }
  // Reads everything until the worker closes its output, then reaps it;
  // the wait status, or -1 when it did not end in time (it is killed).
  int Finish(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int r = 1;
    while ((r = ReadSome(Left(end))) > 0) {
    }
    if (r < 0) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return r < 0 ? -1 : status;
  }
  // Reads what the worker wrote so far without waiting, so that a worker
  // left running never blocks on a full pipe.
  void Drain() {
    while (ReadSome(0) > 0) {
    }
  }
  // SIGKILL, then the rest of the output; true when the kill ended it.
  bool Kill() {
    kill(pid_, SIGKILL);
    const int status = Finish(30000);
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  const std::string& Output() const { return out_; }

 private:
  using Clock = std::chrono::steady_clock;
  static int Left(Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }
  // 1: data, 0: end of output, -1: time-out.
  int ReadSome(int timeoutMs) {
    if (fd_ < 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready == 0) return -1;
    if (ready < 0) return 0;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return 0;
    out_.append(buf, static_cast<size_t>(n));
    return 1;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

// What the writers reported, summed over every run.
struct Reports {
  std::set<RowId> appended;
  std::set<RowId> appending;             // append begun, not reported done
  std::set<RowId> deleted;
  std::set<RowId> deleting;              // delete begun, not reported done
  std::map<RowId, int32_t> modifies;     // reported modifies of the row
  std::map<RowId, int32_t> generation;   // highest generation reported
  std::map<RowId, std::set<int32_t>> modifying;  // generations begun, not reported done
  int64_t operations = 0;
  int64_t othersRows = 0;                // modifies of another writer's row

  void Take(int32_t writer, const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      int w = 0, seq = 0, gen = 0;
      if (std::sscanf(line.c_str(), "appending %d", &seq) == 1) {
        appending.insert({writer, seq});
      } else if (std::sscanf(line.c_str(), "app %d", &seq) == 1) {
        appending.erase({writer, seq});
        appended.insert({writer, seq});
        ++operations;
      } else if (std::sscanf(line.c_str(), "modifying %d %d %d", &w, &seq, &gen) == 3) {
        modifying[{w, seq}].insert(gen);
      } else if (std::sscanf(line.c_str(), "mod %d %d %d", &w, &seq, &gen) == 3) {
        modifying[{w, seq}].erase(gen);
        ++modifies[{w, seq}];
        int32_t& g = generation[{w, seq}];
        g = std::max(g, gen);
        if (w != writer) ++othersRows;
        ++operations;
      } else if (std::sscanf(line.c_str(), "deleting %d", &seq) == 1) {
        deleting.insert({writer, seq});
      } else if (std::sscanf(line.c_str(), "del %d", &seq) == 1) {
        deleting.erase({writer, seq});
        deleted.insert({writer, seq});
        ++operations;
      }
    }
  }
};

// A CLOCK_MONOTONIC moment in microseconds, the clock of the workers'
// error lines.
int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The "err <code> <text> at <us>" line of a worker's output, if any.
struct WorkerError {
  bool found = false;
  std::string text;
  int code = 0;
  int64_t at = 0;
};

WorkerError ErrorIn(const std::string& out) {
  WorkerError e;
  const size_t line = out.rfind("\nerr ");
  if (line == std::string::npos) return e;
  e.found = true;
  const size_t end = out.find('\n', line + 1);
  e.text = out.substr(line + 5, end == std::string::npos ? std::string::npos : end - line - 5);
  e.code = std::atoi(e.text.c_str());
  const size_t at = e.text.rfind(" at ");
  if (at != std::string::npos) e.at = std::strtoll(e.text.c_str() + at + 4, nullptr, 10);
  return e;
}

bool IsCorruption(int code) {
  return code == BRDB_HEADERCORRUPT || code == BRDB_FILECORRUPT || code == BRDB_MEMOCORRUPT ||
         code == BRDB_INDEXCORRUPT;
}

struct StoredShared {
  int32_t gen = 0;
  uint32_t record = 0;
};

class SharedProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* s = std::getenv("SHARED_WRITERS_SEED")) seed_ = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    std::printf("seed %u (set SHARED_WRITERS_SEED to repeat)\n", seed_);
    temp_.CreateTable(srows::kTable, srows::Definition());
  }

  // Exclusive, so that the table is closed again between the runs.
  std::unique_ptr<TDataCursor> Cursor() { return temp_.NewCursor(srows::kTable, true); }

  // Verification (or repair); the log lines go to log.
  bool RunRepair(bool verifyOnly, std::string& log) {
    auto c = Cursor();
    c->SetLogCallback(&log, [](void* u, const std::string& line) {
      if (line.rfind("Verification of table", 0) != 0 && line.rfind("Repair of table", 0) != 0)
        *static_cast<std::string*>(u) += line + "\n";
    });
    return c->RepairTable({.VerifyOnly = verifyOnly});
  }

  // An integer field of a record; -1 when null.
  static int32_t IntOf(const TTestRecord& rec, const std::string& field) {
    return rec.IsNull(field) ? -1 : static_cast<int32_t>(rec.Int(field));
  }

  // Every live row, each once and whole (name, code and memo those of its
  // generation); the header's count is the number of rows, and every index
  // names exactly the live records.
  std::map<RowId, StoredShared> ReadRows() {
    auto c = Cursor();
    c->OpenCursor();
    std::map<RowId, StoredShared> stored;
    std::vector<uint32_t> live;
    for (int32_t n = 1; n <= c->GetLastRecordNumber(); ++n) {
      std::vector<uint8_t> rec = StoredRecord(*c, n);
      if (GetRecordStatus(rec.data()) == kRecordDeleted) continue;
      live.push_back(static_cast<uint32_t>(n));
      const TTestRecord fields(*c, rec.data());
      const int32_t w = IntOf(fields, "Writer"), seq = IntOf(fields, "Seq"), gen = IntOf(fields, "Gen");
      EXPECT_TRUE(stored.emplace(RowId{w, seq}, StoredShared{gen, static_cast<uint32_t>(n)}).second)
          << "row " << w << "/" << seq << " twice";
      EXPECT_EQ(IntOf(fields, "Code"), srows::CodeOf(w, seq));
      EXPECT_EQ(fields.Text("Name"), srows::NameOf(w, seq, gen));
      int32_t size = c->OpenBlob(srows::kNotesField, rec.data(), {.Mode = kBlobReadOnly});
      std::string notes(static_cast<size_t>(std::max(size, 0)), '\0');
      if (size > 0) c->GetBlob(srows::kNotesField, rec.data(), 0, notes.data(), size, false);
      c->FreeBlob(srows::kNotesField, rec.data(), false);
      EXPECT_TRUE(notes == srows::NotesOf(w, seq, gen))
          << "row " << w << "/" << seq << " generation " << gen << ": memo of " << notes.size() << " bytes";
    }
    EXPECT_EQ(c->GetTableRecordCount(), live.size());
    for (int32_t i = 0; i < c->IndexCount(); ++i) {
      c->SetCurrentIndex(i);
      std::string why;
      EXPECT_TRUE(c->VerifyIndex(&why)) << "index " << i << ": " << why;
      std::vector<uint32_t> named;
      TTableTree t(*c, i);
      for (bool more = t->SeekFirst(); more; more = t->Step(true)) named.push_back(t->EntryRecord());
      std::sort(named.begin(), named.end());
      EXPECT_EQ(named, live) << "index " << i << " does not name exactly the live records";
    }
    c->CloseCursor(false);
    return stored;
  }

  uint32_t seed_ = 20261217;
  brask::testing::TTempDatabase temp_;
  const TestDir& dir_ = temp_.Dir();

  // After every writer ended: each row whose post returned is there,
  // whole, at the generation reported last or at one a killed writer had
  // begun (never one no writer made), a row whose delete returned is gone,
  // and no row is there that no writer appended. What the killed writers
  // had begun is settled by what the table holds.
  void ExpectReportedRows(Reports& reports, const std::map<RowId, StoredShared>& stored) {
    for (const RowId& id : reports.appended) {
      const auto it = stored.find(id);
      if (reports.deleted.count(id) != 0) {
        EXPECT_TRUE(it == stored.end()) << "deleted row " << id.first << "/" << id.second << " came back";
        continue;
      }
      if (it == stored.end() && reports.deleting.count(id) != 0) {
        reports.deleting.erase(id);
        reports.deleted.insert(id);
        continue;
      }
      if (it == stored.end()) ADD_FAILURE() << "appended row " << id.first << "/" << id.second << " is missing";
    }
    for (const auto& [id, row] : stored) {
      if (reports.appended.count(id) == 0) {
        EXPECT_EQ(reports.appending.count(id), 1u) << "row " << id.first << "/" << id.second << " nobody appended";
        reports.appended.insert(id);
      }
      const auto g = reports.generation.find(id);
      const int32_t reported = g == reports.generation.end() ? 0 : g->second;
      if (row.gen != reported) {
        const auto m = reports.modifying.find(id);
        EXPECT_TRUE(row.gen > reported && m != reports.modifying.end() && m->second.count(row.gen) != 0)
            << "row " << id.first << "/" << id.second << " at generation " << row.gen
            << ", which no writer reported or began (last reported " << reported << ")";
        reports.generation[id] = row.gen;
      }
      const auto m = reports.modifies.find(id);
      if (m != reports.modifies.end()) EXPECT_GE(row.gen, m->second) << "row " << id.first << "/" << id.second;
    }
    reports.appending.clear();
    reports.modifying.clear();
    reports.deleting.clear();
  }
};

constexpr int32_t kWriters = 4;


TEST_F(SharedProcessesTest, FourWritersLoseNoChangeAndLeaveACleanTable) {
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int32_t w = 1; w <= kWriters; ++w) {
    workers.push_back(std::make_unique<WorkerProcess>(dir_.path(), w, kWriters, seed_ + static_cast<uint32_t>(w), 800,
                                                      w % 2 == 0));
    ASSERT_TRUE(workers.back()->Started());
  }
  Reports reports;
  for (int32_t w = 1; w <= kWriters; ++w) {
    WorkerProcess& p = *workers[static_cast<size_t>(w - 1)];
    const int status = p.Finish(300000);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << w << " status " << status << ":\n" << p.Output();
    ASSERT_NE(p.Output().find("done\n"), std::string::npos) << p.Output();
    reports.Take(w, p.Output());
  }
  std::printf("%lld operations, %lld modifies of another writer's row\n",
              static_cast<long long>(reports.operations), static_cast<long long>(reports.othersRows));
  EXPECT_GT(reports.operations, 1500);
  EXPECT_GT(reports.othersRows, 20);

  std::string log;
  EXPECT_TRUE(RunRepair(true, log)) << log;
  EXPECT_EQ(log, "");
  const std::map<RowId, StoredShared> stored = ReadRows();
  std::set<RowId> expected;
  for (const RowId& r : reports.appended)
    if (reports.deleted.count(r) == 0) expected.insert(r);
  std::set<RowId> found;
  for (const auto& [id, row] : stored) {
    found.insert(id);
    // Every modify raised the generation by one: none may be lost.
    const auto m = reports.modifies.find(id);
    EXPECT_EQ(row.gen, m == reports.modifies.end() ? 0 : m->second) << "row " << id.first << "/" << id.second;
  }
  EXPECT_EQ(found, expected);
}


// Round after round, four writers are started and each is killed (SIGKILL)
// at its own random moment, in the middle of a post or a flush as often
// as not. No writer ever meets damage another one left (each change is
// whole or absent), so none stops with an error; after each round the
// table verifies clean without a repair and holds every returned post.
TEST_F(SharedProcessesTest, KilledWritersLoseNoReturnedPost) {
  std::mt19937 rng(seed_);
  Reports reports;
  // Fewer rounds on a busy machine, and the kill moments stretched by the
  // same factor, so each writer still gets as much done before its kill.
  const double busy = brask::testing::BusyFactor();
  const int kRounds = brask::testing::ScaledRounds(8, 3);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    for (int32_t w = 1; w <= kWriters; ++w) {
      const uint32_t seed = seed_ + static_cast<uint32_t>(round * 16 + w);
      workers.push_back(std::make_unique<WorkerProcess>(dir_.path(), w, kWriters, seed, 1000000, (round + w) % 2 == 0));
      ASSERT_TRUE(workers.back()->Started());
    }
    for (auto& p : workers) ASSERT_TRUE(p->WaitFor("ready\n", 60000)) << p->Output();
    // Each writer dies at its own moment, from 20 to 700 ms on (times the
    // busy factor).
    std::vector<std::pair<int, size_t>> kills;
    for (size_t i = 0; i < workers.size(); ++i)
      kills.emplace_back(static_cast<int>((20 + static_cast<int>(rng() % 680)) * busy), i);
    std::sort(kills.begin(), kills.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [ms, i] : kills) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      WorkerProcess& p = *workers[i];
      const bool ended = p.Kill();
      ASSERT_FALSE(ErrorIn(p.Output()).found) << "writer " << i + 1 << ", round " << round << ":\n" << p.Output();
      ASSERT_TRUE(ended) << "writer " << i + 1 << " ended before the kill:\n" << p.Output();
      reports.Take(static_cast<int32_t>(i + 1), p.Output());
    }
    std::string log;
    bool clean = false;
    ASSERT_NO_THROW(clean = RunRepair(true, log));
    ASSERT_TRUE(clean && log.empty()) << "round " << round << ":\n" << log;
    const std::map<RowId, StoredShared> stored = ReadRows();
    ExpectReportedRows(reports, stored);
    std::printf("round %d: %zu rows, %lld operations reported\n", round, stored.size(),
                static_cast<long long>(reports.operations));
    if (HasFailure()) {
      ADD_FAILURE() << "after round " << round << " (seed " << seed_ << ")";
      return;
    }
  }
  EXPECT_GT(reports.operations, 300 * kRounds / 8);
}

// Three writers share the table; one of them is killed again and again
// (from outside at a random moment, or by itself at a random write of a
// file: inside a post, inside a flush) and started anew, while the other
// two work on, with no repair at any time. The live writers never meet
// damage (every lookup gives the row looked up, every read row is whole),
// and at the end the table verifies clean without a repair, holds every
// row whose post returned and no version that no writer made.
TEST_F(SharedProcessesTest, AWriterKilledAgainAndAgainLeavesNothingHalfWritten) {
  constexpr int32_t kThree = 3;
  const double busy = brask::testing::BusyFactor();
  const int kKills = 2 * brask::testing::ScaledRounds(8, 3);
  std::mt19937 rng(seed_);
  Reports reports;
  std::vector<std::unique_ptr<WorkerProcess>> live;
  for (int32_t w = 2; w <= kThree; ++w) {
    live.push_back(std::make_unique<WorkerProcess>(dir_.path(), w, kThree, seed_ + static_cast<uint32_t>(w), 1000000,
                                                   w == 3));
    ASSERT_TRUE(live.back()->Started());
    ASSERT_TRUE(live.back()->WaitFor("ready\n", 60000)) << live.back()->Output();
  }
  int selfKills = 0;
  for (int round = 0; round < kKills; ++round) {
    const bool fromInside = round % 2 == 1;
    const long killAfter = fromInside ? 1 + static_cast<long>(rng() % 400) : 0;
    WorkerProcess w1(dir_.path(), 1, kThree, seed_ + 100 + static_cast<uint32_t>(round), 1000000, round % 4 < 2,
                     killAfter);
    ASSERT_TRUE(w1.Started());
    ASSERT_TRUE(w1.WaitFor("ready\n", 60000)) << w1.Output();
    if (fromInside) {
      const int status = w1.Finish(120000);
      ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "round " << round << ": status " << status << "\n" << w1.Output();
      ++selfKills;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>((30 + rng() % 400) * busy)));
      ASSERT_TRUE(w1.Kill()) << "round " << round << ": writer 1 ended before the kill:\n" << w1.Output();
    }
    ASSERT_FALSE(ErrorIn(w1.Output()).found) << "round " << round << ", writer 1:\n" << w1.Output();
    reports.Take(1, w1.Output());
    for (auto& p : live) {
      p->Drain();
      ASSERT_FALSE(ErrorIn(p->Output()).found) << "round " << round << ", a live writer:\n" << p->Output();
    }
  }
  for (size_t i = 0; i < live.size(); ++i) {
    ASSERT_TRUE(live[i]->Kill()) << live[i]->Output();
    ASSERT_FALSE(ErrorIn(live[i]->Output()).found) << live[i]->Output();
    reports.Take(static_cast<int32_t>(i + 2), live[i]->Output());
  }
  EXPECT_EQ(selfKills, kKills / 2);
  std::string log;
  bool clean = false;
  ASSERT_NO_THROW(clean = RunRepair(true, log));
  EXPECT_TRUE(clean && log.empty()) << log;
  ExpectReportedRows(reports, ReadRows());
  std::printf("%lld operations reported, %lld modifies of another writer's row\n",
              static_cast<long long>(reports.operations), static_cast<long long>(reports.othersRows));
  EXPECT_GT(reports.operations, 20 * kKills);
}

}  // namespace
}  // namespace brdb
