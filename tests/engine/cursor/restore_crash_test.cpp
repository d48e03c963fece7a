// Kills the command-line driver with SIGKILL while it restores two tables
// from a backup, at every rename and delete of a file in turn and at a few
// writes of the images, and checks that each table afterwards verifies
// clean before anything opens it, then opens either wholly as it was or
// wholly as the backup holds it (every row, every index), and that no
// work file is left once the tables were opened.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/busy_machine.h"
#include "support/test_dir.h"

namespace {

using brask::os::testing::TestDir;

struct Result {
  int status = -1;
  std::string out;
};

// Runs the driver to its end (it may kill itself); a driver that cannot be
// started is a failed result, and no signal is ever sent from here.
Result RunDriver(const std::vector<std::string>& args) {
  Result r;
  int pipefd[2];
  if (pipe(pipefd) != 0) {
    r.out = "pipe failed";
    return r;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    r.out = "fork failed";
    return r;
  }
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(BRDB_DRIVER));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(BRDB_DRIVER, argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  if (waitpid(pid, &r.status, 0) != pid) r.status = -1;
  return r;
}

int Count(const std::string& out, const char* key) {
  const size_t at = out.find(std::string(key) + " ");
  int n = -1;
  if (at != std::string::npos) std::sscanf(out.c_str() + at + std::strlen(key) + 1, "%d", &n);
  return n;
}

// Names of the files in dir with one of the extensions.
std::vector<std::string> FilesWith(const std::string& dir, std::initializer_list<const char*> extensions) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    for (const char* ext : extensions)
      if (e.path().extension() == ext) found.push_back(e.path().filename().string());
  return found;
}

struct Table {
  const char* name;
  int secondaryIndexes;
  int rowsNow;     // before each restore
  int rowsBackup;  // in the backup
};

class RestoreCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = dir_.path();
    b_ = out_.path();
    ASSERT_EQ(Run({"create", d_, "items", "Name:s20,Value:i,Notes:m;ByValue:Value:u,ByName:Name+Value"}), 0);
    ASSERT_EQ(Run({"create", d_, "other", "Name:s20,Value:i;ByValue:Value:u"}), 0);
    for (const Table& t : tables_) ASSERT_EQ(Run({"append", d_, t.name, std::to_string(t.rowsBackup)}), 0);
    ASSERT_EQ(Run({"backup", d_, b_ + "/restored.bak", "items,other"}), 0);
    for (const Table& t : tables_)
      ASSERT_EQ(Run({"append", d_, t.name, std::to_string(t.rowsNow - t.rowsBackup)}), 0);
    ASSERT_EQ(Run({"backup", d_, b_ + "/current.bak", "items,other"}), 0);
  }

  int Run(const std::vector<std::string>& args) {
    Result r = RunDriver(args);
    EXPECT_TRUE(WIFEXITED(r.status)) << r.out;
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  }

  // Each table is wholly the current or wholly the restored one, with all
  // its indexes; afterwards no work file of either is left. The engine's
  // verification comes first, before anything opens the tables: it
  // finishes a half-done switch as opening does, so it never takes a file
  // still under its temporary name for missing.
  void ExpectWholeTables(const std::string& when) {
    for (const Table& t : tables_) {
      const Result check = RunDriver({"check", d_, t.name});
      EXPECT_TRUE(WIFEXITED(check.status) && WEXITSTATUS(check.status) == 0 &&
                  check.out.size() >= 6 && check.out.compare(check.out.size() - 6, 6, "clean\n") == 0)
          << when << ", table " << t.name << ":\n" << check.out;
    }
    for (const Table& t : tables_) {
      const std::string counts = std::to_string(t.rowsNow) + "," + std::to_string(t.rowsBackup);
      EXPECT_EQ(RunDriver({"verify", d_, t.name, counts, "--indexes", std::to_string(t.secondaryIndexes)}).out,
                "ok\n")
          << when << ", table " << t.name;
    }
    EXPECT_EQ(FilesWith(d_, {".rst", ".wrk", ".swp", ".new"}), std::vector<std::string>{}) << when;
  }

  TestDir dir_, out_;
  std::string d_, b_;
  const Table tables_[2] = {{"items", 2, 80, 50}, {"other", 1, 30, 20}};
};

TEST_F(RestoreCrashTest, KilledAtEveryFileSwitchEachTableIsWholeAndNoWorkFileStays) {
  // How many switches and changes one restore makes.
  const Result full = RunDriver({"restore", d_, b_ + "/restored.bak", "items,other"});
  ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.out;
  const int switches = Count(full.out, "switches");
  const int changes = Count(full.out, "changes");
  ASSERT_GT(switches, 8) << full.out;
  ASSERT_GT(changes, switches) << full.out;

  std::vector<std::pair<const char*, int>> kills;
  for (int k = 1; k <= switches; ++k) kills.emplace_back("--kill-at-switch", k);
  // And a few moments while the images are written.
  for (int k : {2, changes / 4, changes / 2}) kills.emplace_back("--kill-after", k);
  // Every kill point on a quiet machine; on a busy one an even spread of
  // them, the first and the last switch included.
  const std::vector<int> picks = brask::testing::SpreadPicks(static_cast<int>(kills.size()), 6);
  std::printf("%zu of %zu kill points\n", picks.size(), kills.size());
  for (const int pick : picks) {
    const auto& [how, k] = kills[static_cast<size_t>(pick)];
    const std::string when = std::string(how) + " " + std::to_string(k);
    ASSERT_EQ(Run({"restore", d_, b_ + "/current.bak", "items,other"}), 0) << when;
    const Result r = RunDriver({"restore", d_, b_ + "/restored.bak", "items,other", how, std::to_string(k)});
    ASSERT_TRUE(WIFSIGNALED(r.status)) << when << " not reached: " << r.out;
    ExpectWholeTables(when);
    if (HasFailure()) return;
  }
  // What the kills left does not stop the next restore.
  ASSERT_EQ(Run({"restore", d_, b_ + "/restored.bak", "items,other"}), 0);
  for (const Table& t : tables_)
    EXPECT_EQ(RunDriver({"verify", d_, t.name, std::to_string(t.rowsBackup)}).out, "ok\n") << t.name;
}

}  // namespace
