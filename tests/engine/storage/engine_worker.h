// The engine lock worker (tools/lock_worker.cpp) as a real second process,
// driven one command line at a time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" char** environ;

namespace brdb::testing {

class EngineWorker {
 public:
  // args: the worker's arguments (table lock retry count and wait).
  explicit EngineWorker(std::vector<std::string> args = {}) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv{const_cast<char*>(LOCK_WORKER)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LOCK_WORKER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = ::fdopen(toChild[1], "w");
    out_ = ::fdopen(fromChild[0], "r");
  }
  ~EngineWorker() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    // Closing its input ends the worker; it must then exit with status 0
    // (a sanitizer report or a crash in the worker fails the test).
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) < 0) ADD_FAILURE() << "engine worker: waitpid failed";
      else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "engine worker status " << status;
    }
  }
  EngineWorker(const EngineWorker&) = delete;
  EngineWorker& operator=(const EngineWorker&) = delete;

  bool running() const { return pid_ > 0; }

  // Sends one command; the answer line ("" when the worker is gone).
  std::string Send(const std::string& command) {
    if (in_ == nullptr || out_ == nullptr) return "";
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    char line[256];
    if (std::fgets(line, sizeof line, out_) == nullptr) return "";
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace brdb::testing
