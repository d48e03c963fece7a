// Kills the command-line driver with SIGKILL while it runs an UPDATE of
// 50 000 rows in one statement transaction (under the table lock a
// statement of many rows takes; COMMIT INTERVAL makes the statement one
// commit), before its commit and during it. After every kill the table
// must verify clean without a repair and hold either every row as it was
// or every row changed: a kill before the commit leaves the table as it
// was. Each run changes every row, so the test takes a while under the
// sanitizers; it runs fewer kills on a busy machine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "support/busy_machine.h"
#include "support/temp_database.h"
#include "support/test_dir.h"

namespace brdb {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRows = 50000;

struct DriverRun {
  int status = 0;
  std::string err;
  double seconds = 0;
};

// Runs "brdb sql <dir> <script> --kill-after <k>" with standard error
// caught; killAfterMs > 0 sends SIGKILL after that many milliseconds.
DriverRun RunDriver(const std::string& dir, const std::string& script, const std::string& errFile, int killAfter,
              int killAfterMs = 0) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {255 << 8, "fork failed", 0};  // nothing started, nothing to signal
  if (pid == 0) {
    std::FILE* err = std::freopen(errFile.c_str(), "w", stderr);
    if (err == nullptr) _exit(126);
    const std::string k = std::to_string(killAfter);
    execl(BRDB_DRIVER, BRDB_DRIVER, "sql", dir.c_str(), script.c_str(), "--kill-after", k.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (killAfterMs > 0) {
    usleep(static_cast<useconds_t>(killAfterMs) * 1000);
    kill(pid, SIGKILL);
  }
  DriverRun r;
  waitpid(pid, &r.status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(errFile);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

class BulkUpdateKillTest : public ::testing::Test {
 protected:
  // Table t (a, b, s) with rows a = 1..kRows, b = a % 100, s = "row<a>",
  // an index on b; its files are kept aside as the table before each run.
  void SetUp() override {
    temp_.CreateTable("t", "a:i,b:i,s:s24;ByB:b");
    {
      auto c = temp_.Open("t", true);
      std::vector<uint8_t> record(c->GetRecordBufferSize());
      for (int32_t a = 1; a <= kRows; ++a) {
        c->InitRecord(record.data());
        const int32_t b = a % 100;
        const std::string s = "row" + std::to_string(a);
        c->SetFieldData(1, record.data(), &a);
        c->SetFieldData(2, record.data(), &b);
        c->SetFieldData(3, record.data(), s.c_str());
        c->AppendRecord(record.data(), TAppendOptions{.Resync = false});
      }
      c->CloseCursor(false);
    }
    fs::create_directory(Saved());
    for (const auto& e : fs::directory_iterator(temp_.Path()))
      if (e.path().stem() == "t") fs::copy_file(e.path(), Saved() / e.path().filename());
    std::ofstream(Script()) << "UPDATE t SET b = b + 1, s = 'changed' COMMIT INTERVAL 100000;\n";
  }

  fs::path Saved() const { return fs::path(aside_ / "saved"); }
  std::string Script() const { return aside_ / "update.sql"; }
  DriverRun Driver(int killAfter, int killAfterMs = 0) {
    return RunDriver(temp_.Path(), Script(), aside_ / "driver.err", killAfter, killAfterMs);
  }

  // Puts the table back as it was made (no journal).
  void Restore() {
    for (const auto& e : fs::directory_iterator(temp_.Path()))
      if (e.path().stem() == "t") fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(Saved())) fs::copy_file(e.path(), temp_.Path() + e.path().filename().string());
  }

  // Verifies the table (no repair); answers "" when clean, else the log.
  std::string Verify() {
    std::string log;
    auto c = temp_.NewCursor("t", true);
    c->SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    return c->RepairTable({.VerifyOnly = true}) ? std::string() : "damaged:\n" + log;
  }

  // "old" when every row is as made, "new" when every row is changed,
  // otherwise the first row that is neither.
  std::string Contents() {
    auto c = temp_.Open("t", true);
    std::vector<uint8_t> record(c->GetRecordBufferSize());
    int32_t rows = 0, olds = 0, news = 0;
    std::string odd;
    c->SetToBegin();
    while (c->GetNextRecord(record.data()) == TDataCursor::kReadOk) {
      int32_t a = 0, b = 0;
      char s[32] = {};
      bool null = false;
      c->GetFieldData(1, record.data(), &a, null);
      c->GetFieldData(2, record.data(), &b, null);
      c->GetFieldData(3, record.data(), s, null);
      ++rows;
      if (b == a % 100 && std::string(s) == "row" + std::to_string(a)) ++olds;
      else if (b == a % 100 + 1 && std::string(s) == "changed") ++news;
      else if (odd.empty()) odd = "row " + std::to_string(a) + ": " + std::to_string(b) + " " + s;
    }
    c->CloseCursor(false);
    if (rows == kRows && olds == kRows) return "old";
    if (rows == kRows && news == kRows) return "new";
    return "rows " + std::to_string(rows) + " old " + std::to_string(olds) + " new " + std::to_string(news) + " " + odd;
  }

  brask::testing::TTempDatabase temp_;
  brask::os::testing::TestDir aside_;  // the saved table, the script, the driver's errors
};

TEST_F(BulkUpdateKillTest, AKilledUpdateOfFiftyThousandRowsLeavesTheTableWholeAndAsItWasBeforeItsCommit) {
  // A whole run: its file changes and its time.
  const DriverRun full = Driver(0);
  ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.err;
  long long changes = 0;
  ASSERT_EQ(std::sscanf(full.err.c_str(), "changes %lld", &changes), 1) << full.err;
  ASSERT_GT(changes, 3);
  EXPECT_EQ(Verify(), "");
  EXPECT_EQ(Contents(), "new");

  // A kill at the statements' first file change (before the commit wrote
  // anything), one at a third of the whole run's time, while the rows are
  // being changed (the commit's writes come at the end), and, unless the
  // machine is busy, one half-way through the run's file changes.
  std::vector<long long> points{1, 0};
  if (brask::testing::ScaledRounds(2, 1) == 2) points.push_back(changes / 2);
  for (const long long k : points) {
    SCOPED_TRACE(k > 0 ? "kill at change " + std::to_string(k) + " of " + std::to_string(changes) : "timed kill");
    Restore();
    const DriverRun r = k > 0 ? Driver(static_cast<int>(k)) : Driver(0, std::max(1, static_cast<int>(full.seconds * 333)));
    ASSERT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status << " " << r.err;
    EXPECT_EQ(Verify(), "");
    const std::string contents = Contents();
    if (k <= 1) EXPECT_EQ(contents, "old");
    else EXPECT_TRUE(contents == "old" || contents == "new") << contents;
  }
}

}  // namespace
}  // namespace brdb
