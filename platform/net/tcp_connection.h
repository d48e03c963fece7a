// TcpConnection: one client connection over TCP, optionally upgraded to
// TLS in place (STARTTLS), with every wait bounded by a deadline. The SMTP
// transport (platform/mail) and the gateways' kept-alive HTTP client
// (platform/http) speak their protocols over it.
//
//   TcpConnection c;
//   if (!c.Connect("mail.example.com", 25, deadline)) ... c.error()
//   c.WriteAll("EHLO localhost\r\n", deadline);
//   c.ReadLine(line, deadline);
//   c.StartTls("mail.example.com", "", deadline);  // verifies the peer
//
// Reads are buffered; a failed call leaves the reason in error() (never
// the bytes that were sent or read, which may carry passwords) and says
// whether the peer had closed the connection (peer_closed()).
//
// TLS: at least TLS 1.2, the peer's certificate checked against the
// system's authorities (or a PEM file named by the caller) and against the
// host name or IP address that was dialled. No signal is ever raised by a
// write to a closed connection.
//
// Not thread-safe: one thread uses one connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace brask::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineIn(std::chrono::milliseconds ms) { return Clock::now() + ms; }

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Resolves host (a name, an IPv4 address or an IPv6 address without
  // brackets) and connects to the first address that answers before the
  // deadline. Closes an open connection first. (Name resolution itself is
  // the system resolver's and is not bounded by the deadline.)
  bool Connect(const std::string& host, int port, Deadline deadline);
  // Upgrades the open connection to TLS. REQUIRES: is_open(), !tls(), no
  // unread bytes buffered (the caller read the server's go-ahead last).
  // host is the name (or address) the certificate must carry; ca_file a
  // PEM file of authorities to trust instead of the system's ("" = the
  // system's).
  bool StartTls(const std::string& host, const std::string& ca_file, Deadline deadline);

  // One line ending in LF, returned without its CR LF. False at the end of
  // the stream, at the deadline, on an error, or when no LF comes within
  // max_line bytes.
  bool ReadLine(std::string& line, Deadline deadline, size_t max_line = 8192);
  // Exactly n more bytes, appended to out.
  bool ReadBytes(size_t n, std::string& out, Deadline deadline);
  // Everything until the peer closes, appended to out; false when more
  // than max bytes come, or at the deadline.
  bool ReadToClose(std::string& out, size_t max, Deadline deadline);
  bool WriteAll(std::string_view data, Deadline deadline);

  // For a kept connection about to be reused: true when the peer has
  // closed it, or has sent bytes no request asked for (a server saying
  // goodbye), so it must not be used again.
  bool Stale();

  void Close();
  bool is_open() const { return fd_ >= 0; }
  bool tls() const { return ssl_ != nullptr; }
  // Why the last call failed (for a log: no data, no credentials).
  const std::string& error() const { return error_; }
  // The last failed read met the end of the stream.
  bool peer_closed() const { return peer_closed_; }
  // Bytes read and not yet handed out.
  size_t buffered() const { return in_.size() - in_pos_; }

 private:
  enum class Wait { kRead, kWrite };
  bool Fail(std::string why);
  bool WaitFor(Wait what, Deadline deadline);
  // Reads more into the buffer; false at the end, an error or the deadline.
  bool Fill(Deadline deadline);
  void Compact();

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string in_;
  size_t in_pos_ = 0;
  std::string error_;
  bool peer_closed_ = false;
  int rcv_timeout_ms_ = 0;  // the socket's SO_RCVTIMEO, 0 when not set
};

}  // namespace brask::net
