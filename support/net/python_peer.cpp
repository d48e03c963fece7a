/*
 * Runs a Python script as a child process with its standard input and output on pipes. The
 * long-lived peer and the one-shot Run both start through Spawn: the constructor reads the child's
 * output only until the port line is in, while Run collects it to the end. A peer's stdin_fd_
 * stays open for as long as the child should live, and Stop closes it, signals the pid and reaps
 * it.
 */
#include "support/net/python_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern "C" char** environ;

namespace brask::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Starts python with stdin and stdout on pipes; -1 on failure.
pid_t Spawn(const std::string& script, const std::vector<std::string>& args, int* in_fd, int* out_fd) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps these ends out of every other child. A stray copy of the write end would
  // stop this child from seeing its input close. The adddup2 copies on 0 and 1 do not carry the
  // flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return -1;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<std::string> words = {kPython, PythonPeer::Script(script)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change or go away before posix_spawn
  // returns.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (pid < 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return -1;
  }
  *in_fd = to_child[1];
  *out_fd = from_child[0];
  return pid;
}

}  // namespace

std::string PythonPeer::Script(const std::string& name) { return std::string(BRASK_NET_SUPPORT_DIR) + "/" + name; }

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args) {
  int out_fd = -1;
  pid_ = Spawn(script, args, &stdin_fd_, &out_fd);
  if (pid_ < 0) return;
  // The first line is the port. Python starts slowly on a busy machine;
  // the bound only ends a peer that never starts.
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{out_fd, POLLIN, 0};
    // The short wait lets the loop look at the deadline again, even when the child prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char c[64];
    const ssize_t n = ::read(out_fd, c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  ::close(out_fd);
  // stoi stops at the newline, so "43121\n" gives 43121. Empty or non-numeric output throws, and
  // port 0 makes running() false.
  try {
    port_ = std::stoi(line);
  } catch (...) {
    port_ = 0;
  }
}

PythonPeer::~PythonPeer() { Stop(); }

bool PythonPeer::Stop() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // pid_ is -1 after the first Stop, so a second call, such as the destructor's, never signals a
  // pid that was already reaped.
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGTERM);
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid_, &status, 0);
  while (waited < 0 && errno == EINTR);
  pid_ = -1;
  port_ = 0;
  // A child that SIGTERM kills outright counts as false; the script has to catch the signal and
  // exit with 0.
  return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PythonPeer::Run(const std::string& script, const std::vector<std::string>& args, int* status) {
  int in_fd = -1, out_fd = -1;
  const pid_t pid = Spawn(script, args, &in_fd, &out_fd);
  *status = -1;
  if (pid < 0) return "";
  ::close(in_fd);
  std::string out;
  char buffer[65536];
  // The output is drained before waitpid, because a child that fills the pipe blocks in its write
  // and would never exit.
  for (;;) {
    const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(out_fd);
  int s = 0;
  pid_t waited;
  do waited = ::waitpid(pid, &s, 0);
  while (waited < 0 && errno == EINTR);
  if (waited > 0 && WIFEXITED(s)) *status = WEXITSTATUS(s);
  return out;
}

}  // namespace brask::testing
