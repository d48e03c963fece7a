// Kills the command-line driver with SIGKILL while it optimises a table,
// at chosen file changes and at random moments, and checks that the table
// always opens afterwards with every row.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/busy_machine.h"
#include "support/test_dir.h"

namespace {

using brask::os::testing::TestDir;

struct Result {
  int status = 0;
  std::string out;
};

// Runs the driver; killAfterUs > 0 sends SIGKILL after that many
// microseconds.
Result RunDriver(const std::vector<std::string>& args, int killAfterUs = 0) {
  int pipefd[2];
  // Not started: an exit status of 255, never one that reads as a kill.
  if (pipe(pipefd) != 0) return {255 << 8, "pipe failed"};
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return {255 << 8, "fork failed"};  // nothing started, so nothing to signal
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
  if (killAfterUs > 0) {
    usleep(static_cast<useconds_t>(killAfterUs));
    kill(pid, SIGKILL);
  }
  Result r;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

TEST(TableCrashTest, OptimiseKilledAtAnyPointLeavesACompleteTable) {
  TestDir dir;
  const std::string d = dir.path();
  const int rows = 400;
  ASSERT_EQ(RunDriver({"create", d, "items", "Name:s20,Value:i,Notes:m;ByValue:Value:u,ByName:Name+Value"}).status, 0);
  ASSERT_EQ(RunDriver({"append", d, "items", std::to_string(rows)}).status, 0);
  // How many file changes one optimise makes.
  Result full = RunDriver({"optimise", d, "items", "ByName"});
  ASSERT_EQ(full.status, 0) << full.out;
  int changes = 0;
  ASSERT_EQ(std::sscanf(full.out.c_str(), "changes %d", &changes), 1) << full.out;
  ASSERT_GT(changes, 10);
  std::mt19937 rng(77);
  // Fewer rounds on a busy machine, each a driver run and a verify.
  const int kills = brask::testing::ScaledRounds(30, 10);
  for (int i = 0; i < kills; ++i) {
    // Mostly a chosen file change (covering the whole swap), sometimes a
    // moment in time.
    Result r;
    if (i % 5 == 4) {
      r = RunDriver({"optimise", d, "items", i % 2 ? "ByValue" : "ByName", "--nobackup"},
              static_cast<int>(rng() % 40000) + 1);
    } else {
      const int k = static_cast<int>(rng() % static_cast<unsigned>(changes)) + 1;
      r = RunDriver({"optimise", d, "items", i % 2 ? "ByValue" : "", "--kill-after", std::to_string(k)});
      ASSERT_TRUE(WIFSIGNALED(r.status)) << "kill point " << k << " not reached: " << r.out;
    }
    Result v = RunDriver({"verify", d, "items", std::to_string(rows)});
    ASSERT_EQ(v.out, "ok\n") << "after kill " << i;
  }
  // And a final optimise still works on what the crashes left.
  ASSERT_EQ(RunDriver({"optimise", d, "items", "ByValue"}).status, 0);
  ASSERT_EQ(RunDriver({"verify", d, "items", std::to_string(rows)}).out, "ok\n");
}

}  // namespace

namespace {

TEST(TableCrashTest, AlterKilledAtAnyPointLeavesTheOldOrTheNewTable) {
  TestDir dir;
  const std::string d = dir.path();
  const int rows = 300;
  ASSERT_EQ(RunDriver({"create", d, "items", "Name:s20,Value:i,Notes:m;ByValue:Value:u,ByName:Name+Value"}).status, 0);
  ASSERT_EQ(RunDriver({"append", d, "items", std::to_string(rows)}).status, 0);
  Result full = RunDriver({"alter", d, "items"});
  ASSERT_EQ(full.status, 0) << full.out;
  int changes = 0;
  ASSERT_EQ(std::sscanf(full.out.c_str(), "changes %d", &changes), 1) << full.out;
  ASSERT_GT(changes, 10);
  ASSERT_EQ(RunDriver({"verify", d, "items", std::to_string(rows)}).out, "ok\n");
  std::mt19937 rng(91);
  const int kills = brask::testing::ScaledRounds(30, 10);
  for (int i = 0; i < kills; ++i) {
    Result r;
    if (i % 5 == 4) {
      r = RunDriver({"alter", d, "items", "--nobackup"}, static_cast<int>(rng() % 40000) + 1);
    } else {
      const int k = static_cast<int>(rng() % static_cast<unsigned>(changes)) + 1;
      r = RunDriver({"alter", d, "items", "--kill-after", std::to_string(k)});
      ASSERT_TRUE(WIFSIGNALED(r.status)) << "kill point " << k << " not reached: " << r.out;
    }
    Result v = RunDriver({"verify", d, "items", std::to_string(rows)});
    ASSERT_EQ(v.out, "ok\n") << "after kill " << i;
  }
  ASSERT_EQ(RunDriver({"alter", d, "items"}).status, 0);
  ASSERT_EQ(RunDriver({"verify", d, "items", std::to_string(rows)}).out, "ok\n");
}

}  // namespace
