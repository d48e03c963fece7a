// The lock worker (tools/os_lock_worker.cpp) as a real second process,
// driven one command line at a time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern "C" char** environ;

namespace brask::os::testing {

class WorkerProcess {
 public:
  WorkerProcess() {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char* argv[] = {const_cast<char*>(OS_LOCK_WORKER), nullptr};
    if (posix_spawn(&pid_, OS_LOCK_WORKER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = ::fdopen(toChild[1], "w");
    out_ = ::fdopen(fromChild[0], "r");
  }
  ~WorkerProcess() { Stop(); }
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  bool running() const { return pid_ > 0; }

  // Sends one command; returns the answer line without its line feed
  // ("" when the worker is gone).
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
  // "open"/"create": the handle number, -1 on failure.
  int Open(const std::string& command) {
    std::string r = Send(command);
    return r.rfind("ok ", 0) == 0 ? std::stoi(r.substr(3)) : -1;
  }

  // Ends the worker the hard way (as a crash would) and waits for it.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Stop(true);
  }

 private:
  // Closing its input ends the worker; it must then exit with status 0
  // (a sanitizer report or a crash in the worker fails the test).
  void Stop(bool killed = false) {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    in_ = out_ = nullptr;
    if (pid_ > 0) {
      int status = 0;
      const pid_t waited = ::waitpid(pid_, &status, 0);
      pid_ = -1;
      if (waited < 0) {
        ADD_FAILURE() << "lock worker: waitpid failed";
      } else if (killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "lock worker status " << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lock worker status " << status;
      }
    }
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace brask::os::testing
