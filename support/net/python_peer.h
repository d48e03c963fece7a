// PythonPeer: one of the independent Python peers of this folder
// (smtp_sink.py, sms_gateway.py) run as a child process with Debian's
// /usr/bin/python3 (the first python3 on PATH may lack Debian's modules).
// The peer prints its port as its first line; Stop sends SIGTERM to the
// child's pid only and waits for it. The child also ends when its standard
// input closes, so a test that dies leaves no peer behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace brask::testing {

class PythonPeer {
 public:
  // Starts `script` (a file name in this folder) with `args`.
  PythonPeer(const std::string& script, const std::vector<std::string>& args);
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // True once the peer has told its port.
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // Stops the peer; true when it ended with exit status 0.
  bool Stop();

  // The full path of a script of this folder.
  static std::string Script(const std::string& name);
  // Runs a script to its end; returns its standard output, and its exit
  // status in *status (-1 when it could not run).
  static std::string Run(const std::string& script, const std::vector<std::string>& args, int* status);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace brask::testing
