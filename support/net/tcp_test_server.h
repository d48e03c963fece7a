// TcpTestServer: the base of the in-process test peers. It listens on
// 127.0.0.1 on a port the system picks, accepts on a thread of its own and
// serves each connection on a thread of its own until the peer closes or
// the server stops. Stop (and the destructor) wakes every wait, so a
// stalled dialogue never outlives its test.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brask::testing {

// One accepted connection: line and byte I/O, optionally over TLS.
class ServerConnection {
 public:
  ServerConnection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // One line without its CR LF (a lone LF ends a line too). False when the
  // peer closed, the server stopped, or the line grew beyond max bytes.
  bool ReadLine(std::string& line, size_t max = 1 << 20);
  // Exactly n bytes.
  bool ReadBytes(std::string& out, size_t n);
  bool Write(std::string_view bytes);
  // TLS server handshake on this connection; false when it fails.
  bool StartTls(SSL_CTX* context);
  bool tls() const { return ssl_ != nullptr; }
  // Waits, answering nothing, until the peer closes or the server stops.
  void Stall();
  // Closes now (the peer sees the line drop).
  void Close();

 private:
  // Waits until the socket is readable; false on stop.
  bool WaitReadable();
  // Reads some bytes into buffer_; false on close, error or stop.
  bool Fill();

  int fd_;
  int stop_fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

class TcpTestServer {
 public:
  TcpTestServer();
  virtual ~TcpTestServer();
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  // Listens and starts accepting; false when the socket cannot be made.
  bool Start();
  // Stops accepting, wakes and ends every connection, joins every thread.
  // A subclass calls it first thing in its destructor.
  void Stop();
  int port() const { return port_; }

  // Connections accepted so far, and those whose serving has ended.
  int connections() const;
  int closed_connections() const;

  // Waits until `condition` holds (checked whenever a connection's state
  // changes, and at least every 50 ms). The bound only ends a hung test.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds bound = std::chrono::seconds(60)) const;

 protected:
  // Serves one connection; `number` counts from 1. Runs on the
  // connection's thread; returning closes the connection.
  virtual void Serve(ServerConnection& connection, int number) = 0;
  // Wakes WaitUntil; subclasses call it after recording something.
  void Notify() const;

  mutable std::mutex mutex_;

 private:
  void AcceptLoop();

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  int accepted_ = 0;
  int closed_ = 0;
  mutable std::condition_variable changed_;
};

}  // namespace brask::testing
