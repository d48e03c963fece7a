/*
 * Carries one client connection from name lookup to close, either as plain TCP or with OpenSSL
 * layered on the same descriptor. Connect sets fd_, and StartTls may then add ctx_ and ssl_, after
 * which reads and writes take their TLS branch. Incoming bytes pass through Fill into in_, and
 * ReadLine, ReadBytes and ReadToClose hand them out by advancing in_pos_. Waiting is done in
 * WaitFor, except for plain reads, which wait in recv under a socket time-out. Failures go through
 * Fail, which stores the text that error() returns.
 */
#include "platform/net/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace brask::net {

namespace {

// A socket BIO whose writes never raise SIGPIPE (OpenSSL's own socket BIO
// writes with write(2), which does).
int BioFd(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int BioWrite(BIO* bio, const char* data, int length) {
  // Flags left from an earlier call would make OpenSSL take a real failure for a would-block and
  // wait for a socket that is already broken.
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = ::send(BioFd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // The retry flag is what makes SSL_get_error answer WANT_WRITE instead of SYSCALL, and so sends
  // the callers to WaitFor.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = ::recv(BioFd(bio), data, static_cast<size_t>(length), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // A return of 0 from recv, the end of the stream, gets no retry flag and passes through as it
  // is.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

int BioPuts(BIO* bio, const char* text) { return BioWrite(bio, text, static_cast<int>(std::strlen(text))); }

// OpenSSL flushes the BIO during the handshake and takes 0 as a failure, so flush must answer 1
// although nothing is held back here. Other commands answer 0, meaning not supported.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised. The
  // descriptor is attached afterwards, in StartTls.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  // Built once, on first use, and shared by the connections of the process; initialisation of a
  // local static is thread-safe. The method table has no destroy callback, so freeing a BIO leaves
  // the descriptor open for Close to deal with.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brask socket");
    BIO_meth_set_write(m, &BioWrite);
    BIO_meth_set_read(m, &BioRead);
    BIO_meth_set_puts(m, &BioPuts);
    BIO_meth_set_ctrl(m, &BioCtrl);
    BIO_meth_set_create(m, &BioCreate);
    return m;
  }();
  return method;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Takes the newest entry of this thread's OpenSSL error queue and then empties the queue, so a
// caller that wants to inspect the queue must do so before calling this.
std::string TlsReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

int RemainingMs(Deadline deadline) {
  // Rounding up matters: with 0.4 ms left this gives 1, whereas rounding down would give 0 and
  // report a time-out before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps a far deadline within the range of int before the cast.
  return left > 86400000 ? 86400000 : static_cast<int>(left);
}

}  // namespace

TcpConnection::~TcpConnection() { Close(); }

// Returns false so that callers can record the reason and leave in one statement.
bool TcpConnection::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

// Can be called repeatedly, since each member is reset once released. error_ and peer_closed_ are
// left alone, which lets StartTls close the connection and still report why. The TLS part goes
// first because SSL_shutdown still sends through the descriptor.
void TcpConnection::Close() {
  if (ssl_ != nullptr) {
    // One try at close_notify; a peer that is gone is not waited for.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_ != nullptr) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  in_.clear();
  in_pos_ = 0;
}

// Waits on fd_, so the descriptor must be stored there first. After EINTR the time left is
// computed afresh, so signals do not extend the wait. A deadline already past still gets one poll
// with a zero time-out, which succeeds if the socket is ready.
bool TcpConnection::WaitFor(Wait what, Deadline deadline) {
  pollfd p{fd_, static_cast<short>(what == Wait::kRead ? POLLIN : POLLOUT), 0};
  for (;;) {
    const int n = ::poll(&p, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("poll failed: ") + std::strerror(errno));
    if (n == 0) return Fail("Timed out waiting for the server");
    return true;
  }
}

bool TcpConnection::Connect(const std::string& host, int port, Deadline deadline) {
  Close();
  error_.clear();
  peer_closed_ = false;
  if (port < 1 || port > 65535) return Fail("The port is not valid");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
    return Fail("Could not resolve host: " + host);
  // This text stands if no socket could be created for the addresses found; a failed attempt
  // replaces it with one that carries the system's reason.
  std::string why = "Could not connect to " + host + " port " + service;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int rc;
    do rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EINPROGRESS) {
      // WaitFor polls fd_, so the candidate is lent to it and taken back below whatever the
      // outcome. is_open() thus becomes true for good only after success.
      fd_ = fd;
      if (WaitFor(Wait::kWrite, deadline)) {
        // Writable means just that the attempt has ended. SO_ERROR tells how, and its value is put
        // in errno so that the message below can use it.
        int so_error = 0;
        socklen_t length = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
        rc = so_error == 0 ? 0 : -1;
        errno = so_error;
      } else {
        errno = ETIMEDOUT;
      }
      fd_ = -1;
    }
    if (rc == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Blocking from here on: a plain read waits in recv itself, bounded
      // by SO_RCVTIMEO (one system call where a reply is awaited); every
      // other call passes MSG_DONTWAIT and waits in poll.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // A new socket has no receive time-out, so the value remembered from an earlier connection
      // must not make Fill skip setting one.
      rcv_timeout_ms_ = 0;
      fd_ = fd;
      ::freeaddrinfo(found);
      // A failed wait on an earlier address may have left its text here.
      error_.clear();
      return true;
    }
    // The text is built before close, which may change errno.
    why = "Could not connect to " + host + " port " + service + ": " + std::strerror(errno);
    ::close(fd);
    if (Clock::now() >= deadline) break;
  }
  ::freeaddrinfo(found);
  return Fail(why);
}

bool TcpConnection::StartTls(const std::string& host, const std::string& ca_file, Deadline deadline) {
  if (fd_ < 0 || ssl_ != nullptr) return Fail("No connection to encrypt");
  // Bytes already buffered arrived in plain text; if kept, they would later be handed out as
  // though they had come through TLS.
  if (buffered() != 0) return Fail("The server sent data before the encryption started");
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return Fail("TLS is not available: " + TlsReason());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // With this mode a certificate that does not verify ends the handshake. The name or address set
  // below is part of that verification.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // A peer that drops the connection without close_notify is then reported as an orderly end,
  // which Fill turns into peer_closed_.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  const bool trusted = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx_) == 1
                                       : SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr) == 1;
  if (!trusted) return Fail("The certificate authorities could not be read: " + TlsReason());
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) return Fail("TLS is not available: " + TlsReason());
  // An address is matched against the certificate's IP entries, not its DNS names, and is not sent
  // as a server name, since SNI carries host names only.
  if (IsIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set1_host(ssl_, host.c_str());
    SSL_set_tlsext_host_name(ssl_, host.c_str());
  }
  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) return Fail("Out of memory");
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
  // The same BIO serves both directions and now belongs to ssl_, so SSL_free in Close releases it.
  SSL_set_bio(ssl_, bio, bio);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl_);
    if (rc == 1) break;
    const int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // The handshake can need either direction at each step, so the wait follows what OpenSSL
      // asks for. On failure WaitFor has already set the error, and Close keeps it.
      if (!WaitFor(e == SSL_ERROR_WANT_READ ? Wait::kRead : Wait::kWrite, deadline)) {
        Close();
        return false;
      }
      continue;
    }
    std::string why = "The encrypted connection could not be made: ";
    // A failed verification has its own, more precise text, so it is preferred to the error queue.
    if (SSL_get_verify_result(ssl_) != X509_V_OK) {
      why += X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
      ERR_clear_error();
    } else {
      why += e == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0 ? "the connection was closed" : TlsReason();
    }
    Close();
    return Fail(why);
  }
  return true;
}

bool TcpConnection::Fill(Deadline deadline) {
  if (fd_ < 0) return Fail("Not connected");
  // May move in_pos_, so callers must not keep absolute positions in in_ across a call. A
  // successful return has added at least one byte.
  Compact();
  char chunk[16384];
  for (;;) {
    if (ssl_ != nullptr) {
      size_t n = 0;
      // SSL_get_error also looks at this thread's error queue, so an old entry would distort its
      // answer.
      ERR_clear_error();
      if (SSL_read_ex(ssl_, chunk, sizeof chunk, &n) == 1) {
        in_.append(chunk, n);
        return true;
      }
      const int e = SSL_get_error(ssl_, 0);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!WaitFor(e == SSL_ERROR_WANT_READ ? Wait::kRead : Wait::kWrite, deadline)) return false;
        continue;
      }
      // SYSCALL with an empty queue means that the transport ended without a TLS error, and it
      // counts as a close.
      if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)) {
        ERR_clear_error();
        peer_closed_ = true;
        return Fail("The server closed the connection");
      }
      return Fail("Reading from the encrypted connection failed: " + TlsReason());
    }
    const int left = RemainingMs(deadline);
    // Must return here, because a zero SO_RCVTIMEO means no time-out and recv could then wait
    // forever.
    if (left == 0) return Fail("Timed out waiting for the server");
    // The receive time-out is set again only when it is more than a little
    // off the time left (a wait may end up to 20 ms past the deadline).
    if (rcv_timeout_ms_ == 0 || rcv_timeout_ms_ > left + 20 || rcv_timeout_ms_ + 20 < left) {
      timeval tv{};
      // 2500 ms becomes 2 s and 500000 microseconds.
      tv.tv_sec = left / 1000;
      tv.tv_usec = (left % 1000) * 1000;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      rcv_timeout_ms_ = left;
    }
    ssize_t n;
    do n = ::recv(fd_, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
      in_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      peer_closed_ = true;
      return Fail("The server closed the connection");
    }
    // EAGAIN means the receive time-out ran out. The loop then computes the time left again: with
    // a time-out of 5000 and 5015 ms left, a second recv waits for the last 15.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == ECONNRESET) peer_closed_ = true;
      return Fail(std::string("Reading from the server failed: ") + std::strerror(errno));
    }
  }
}

void TcpConnection::Compact() {
  if (in_pos_ == in_.size()) {
    in_.clear();
    // Erasing moves the unread tail, so it waits until the consumed part is the larger one. With
    // 70000 of 100000 bytes consumed, 30000 are moved; with 70000 of 200000, nothing happens yet.
    in_pos_ = 0;
  } else if (in_pos_ > 65536 && in_pos_ * 2 > in_.size()) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
}

bool TcpConnection::ReadLine(std::string& line, Deadline deadline, size_t max_line) {
  peer_closed_ = false;
  size_t searched = in_pos_;
  for (;;) {
    const size_t lf = in_.find('\n', searched);
    // The limit counts the LF: with max_line 8, an LF at offset 7 is accepted, while 8 unread
    // bytes without one fail.
    if (lf != std::string::npos && lf - in_pos_ < max_line) {
      size_t end = lf;
      if (end > in_pos_ && in_[end - 1] == '\r') --end;
      line.assign(in_, in_pos_, end - in_pos_);
      in_pos_ = lf + 1;
      return true;
    }
    if (in_.size() - in_pos_ >= max_line) return Fail("The server sent a line that is too long");
    // The length already searched is kept relative to in_pos_, so it stays right when Compact
    // moves the bytes, and they are not scanned again.
    const size_t kept = in_.size() - in_pos_;
    if (!Fill(deadline)) return false;
    // Fill may have moved the unread bytes to the front.
    searched = in_pos_ + kept;
  }
}

// When it fails, the bytes that did arrive are already in out and gone from the buffer. For n = 10
// with 4 buffered, those 4 are appended, n becomes 6 and Fill is called.
bool TcpConnection::ReadBytes(size_t n, std::string& out, Deadline deadline) {
  peer_closed_ = false;
  while (in_.size() - in_pos_ < n) {
    const size_t have = in_.size() - in_pos_;
    out.append(in_, in_pos_, have);
    n -= have;
    in_pos_ = in_.size();
    if (!Fill(deadline)) return false;
  }
  out.append(in_, in_pos_, n);
  in_pos_ += n;
  return true;
}

bool TcpConnection::ReadToClose(std::string& out, size_t max, Deadline deadline) {
  for (;;) {
    const size_t have = in_.size() - in_pos_;
    // What out held on entry counts towards max as well.
    if (out.size() + have > max) return Fail("The server sent more than expected");
    out.append(in_, in_pos_, have);
    in_pos_ = in_.size();
    if (!Fill(deadline)) {
      if (!peer_closed_) return false;
      // The close is the expected end here, so the text Fill left is removed.
      error_.clear();
      return true;
    }
  }
}

// A failure does not tell how much was sent; part of data may already be on its way.
bool TcpConnection::WriteAll(std::string_view data, Deadline deadline) {
  if (fd_ < 0) return Fail("Not connected");
  while (!data.empty()) {
    if (ssl_ != nullptr) {
      size_t n = 0;
      ERR_clear_error();
      // A retried TLS write must repeat the same buffer and length. It does, because data is
      // shortened only after success.
      if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) {
        data.remove_prefix(n);
        continue;
      }
      const int e = SSL_get_error(ssl_, 0);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!WaitFor(e == SSL_ERROR_WANT_READ ? Wait::kRead : Wait::kWrite, deadline)) return false;
        continue;
      }
      return Fail("Writing to the encrypted connection failed: " + TlsReason());
    }
    ssize_t n;
    do n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n >= 0) {
      // send may take a part: after 10000 of 16000 bytes, the loop goes on with the remaining
      // 6000.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE || errno == ECONNRESET) peer_closed_ = true;
      return Fail(std::string("Writing to the server failed: ") + std::strerror(errno));
    }
    if (!WaitFor(Wait::kWrite, deadline)) return false;
  }
  return true;
}

// Does not wait: it polls with a zero time-out and, when something is pending, finds out what it
// is.
bool TcpConnection::Stale() {
  if (fd_ < 0 || buffered() != 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  // Zero means nothing is pending and the connection can be reused; a failed poll counts as stale.
  if (n <= 0) return n < 0;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if (ssl_ != nullptr) {
    // TLS 1.3 servers send session tickets after the handshake: reading
    // them gives no data and says nothing about the connection.
    char chunk[4096];
    size_t got = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) == 1) {
      in_.append(chunk, got);
      return true;
    }
    const int e = SSL_get_error(ssl_, 0);
    ERR_clear_error();
    // Wanting more input means that what was pending held no application data. An end of stream or
    // an error gives another code and makes the connection stale.
    return !(e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE);
  }
  char byte;
  ssize_t got;
  // Peeking leaves the byte in the socket. One byte is unasked data and 0 is a close, both stale;
  // only a would-block answer means the connection is still quiet.
  do got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

}  // namespace brask::net
