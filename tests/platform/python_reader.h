// Runs a Python script with Debian's /usr/bin/python3, the independent
// reader the platform tests check our files with (csv, dbf, xlrd,
// zipfile). The script comes as text; its arguments are passed as they
// are, without a shell.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace brask::testing {

struct PythonResult {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

inline PythonResult RunPython(const std::string& script, const std::vector<std::string>& args = {}) {
  char path[] = "/tmp/brask_py_XXXXXX";
  const int fd = ::mkstemp(path);
  PythonResult result;
  if (fd < 0) return result;
  ::close(fd);
  std::ofstream(path) << script;
  int pipefd[2];
  if (::pipe(pipefd) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    std::vector<std::string> all = {"/usr/bin/python3", path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) result.Output.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  ::unlink(path);
  return result;
}

}  // namespace brask::testing
