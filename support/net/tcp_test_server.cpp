/*
 * Accepts loopback connections on one thread and runs Serve for each on a thread of its own, with
 * ServerConnection supplying buffered line, byte and TLS I/O. Start makes the stop pipe and the
 * listening socket before the acceptor thread that uses them. Stop writes one byte that nobody
 * reads, so the pipe stays readable and wakes the acceptor and every connection waiting in
 * WaitReadable. The counters and the worker list are shared under mutex_, and changed_ tells
 * WaitUntil that they moved.
 */
#include "support/net/tcp_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brask::testing {

ServerConnection::~ServerConnection() { Close(); }

// May be called repeatedly, since both members are reset. SSL_free sends no close_notify, so a TLS
// peer sees the line drop without a TLS goodbye.
void ServerConnection::Close() {
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ServerConnection::WaitReadable() {
  if (fd_ < 0) return false;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // Stop wins over waiting data, so a client that keeps sending cannot hold up the shutdown.
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    // Hang-up and error count as readable, so that the read that follows reports the end.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

bool ServerConnection::Fill() {
  char chunk[16384];
  if (ssl_ != nullptr) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket; polling first could
    // wait forever for data that is already here.
    if (SSL_pending(ssl_) == 0 && !WaitReadable()) return false;
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  if (!WaitReadable()) return false;
  ssize_t n;
  do n = ::recv(fd_, chunk, sizeof chunk, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool ServerConnection::ReadLine(std::string& line, size_t max) {
  for (;;) {
    const size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      line.assign(buffer_, 0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Whatever follows the LF stays in buffer_ for the next ReadLine or ReadBytes, so pipelined
      // commands are not lost.
      buffer_.erase(0, lf + 1);
      return true;
    }
    if (buffer_.size() > max || !Fill()) return false;
  }
}

bool ServerConnection::ReadBytes(std::string& out, size_t n) {
  while (buffer_.size() < n)
    if (!Fill()) return false;
  out.assign(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

bool ServerConnection::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  // An empty write succeeds without calling SSL_write, whose result for zero bytes could not be
  // told from a failure.
  if (ssl_ != nullptr) return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ServerConnection::StartTls(SSL_CTX* context) {
  // Clear bytes already buffered belong to no TLS record and would later be read as if they had
  // come encrypted, so the upgrade is refused.
  if (fd_ < 0 || context == nullptr || !buffer_.empty()) return false;
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr) return false;
  SSL_set_fd(ssl_, fd_);
  // The handshake waits on the socket; the stop pipe is not watched here,
  // but the client's own deadline ends a handshake that never finishes.
  if (SSL_accept(ssl_) != 1) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
  }
  return true;
}

// Reads and discards, because only reading reveals that the peer has closed.
void ServerConnection::Stall() {
  while (Fill()) buffer_.clear();
}

TcpTestServer::TcpTestServer() = default;

TcpTestServer::~TcpTestServer() { Stop(); }

bool TcpTestServer::Start() {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return false;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The socket is listening before Start returns, so a client may connect at once, even before the
  // acceptor thread runs. Port 0 lets the system choose, and getsockname reads the choice back.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TcpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    const int number = ++accepted_;
    workers_.emplace_back([this, fd, number] {
      {
        // The inner block destroys the connection before closed_ goes up, so a test that sees the
        // count knows the socket is closed.
        ServerConnection connection(fd, stop_pipe_[0]);
        Serve(connection, number);
      }
      std::lock_guard done(mutex_);
      ++closed_;
      changed_.notify_all();
    });
    changed_.notify_all();
  }
}

void TcpTestServer::Stop() {
  // Only the first call does the work; the base destructor's call after a subclass has stopped
  // returns here.
  if (stopping_.exchange(true)) return;
  if (stop_pipe_[1] >= 0) {
    const char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe_[1], &wake, 1);
  }
  // The acceptor ends first, so no worker can be added after the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the lock, since each takes mutex_ to count itself closed;
    // joining under it would deadlock.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  // The descriptors are closed last because the threads poll them until they end.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int& fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
  listen_fd_ = stop_pipe_[0] = stop_pipe_[1] = -1;
}

int TcpTestServer::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int TcpTestServer::closed_connections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TcpTestServer::Notify() const { changed_.notify_all(); }

bool TcpTestServer::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) const {
  const auto end = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition runs unlocked, as it usually calls accessors such as closed_connections() that
    // take mutex_ themselves.
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    if (std::chrono::steady_clock::now() >= end) return false;
    // A notification can arrive between the check and this wait; the 50 ms limit makes that a
    // short delay and not a hang.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

}  // namespace brask::testing
