// The SMTP transport: hands finished messages (mime_builder.h) to a mail
// server, one connection per "segment" between Connect and Disconnect. A
// small client of our own over platform/net's connection (TLS by
// OpenSSL): each mail costs the server the four turns of the protocol and
// nothing more (the whole message and its end-of-data line go in one
// write).
//
//   SmtpTransport smtp(settings);
//   if (!smtp.Connect().ok) ...            // "Could not connect to mail server!"
//   smtp.Send(envelope, message);          // reuses the connection
//   smtp.Disconnect();                     // QUIT (a pause, or the end)
//   smtp.Connect();                        // the next segment
//
// Connect opens the connection and runs the whole greeting: EHLO, STARTTLS
// whenever the server offers it (the server's certificate is verified),
// AUTH when a user name is set, then NOOP, so that a server that cannot be
// reached or refuses the login fails there and not at the first mail.
// Each Send is MAIL FROM, one RCPT TO per recipient and DATA on that same
// connection. Disconnect sends QUIT and closes. Logins: AUTH PLAIN, else
// AUTH LOGIN, whichever the server lists; a server that lists no AUTH is
// not logged in to.
//
// Safety:
// - After a STARTTLS offer nothing goes on in clear: a refused STARTTLS or
//   a failed TLS handshake fails Connect (and the password is never sent).
//   Without an offer the dialogue goes on unencrypted, and encrypted()
//   says so.
// - Nothing here logs: no AUTH line, password or protocol trace is written
//   anywhere. Error texts are our own, with at most the first line of the
//   server's reply (never the reply to a login), and carry no credentials.
// - Envelope addresses must pass IsSafeMailAddress, so no address can add
//   an SMTP command.
//
// Not thread-safe: one thread uses one transport (the send job runs it off
// the GUI thread).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brask::mail {

struct SmtpSettings {
  std::string host;  // a host name or an IP address
  int port = 25;
  std::string user;  // empty: no AUTH
  std::string password;
  // How long connecting, the greeting dialogue, and then each server reply
  // during a send may take (whole seconds, rounded up, for the send).
  std::chrono::milliseconds timeout{60000};
  // A PEM file of certificates to trust for STARTTLS in place of the
  // system's bundle file (empty: the system's). Tests name their own
  // throw-away authority here.
  std::string ca_file;
};

struct SmtpEnvelope {
  std::string from;                     // MAIL FROM
  std::vector<std::string> recipients;  // one RCPT TO each: To and BCC alike
};

struct SmtpResult {
  bool ok = false;
  std::string error;  // for the log, when !ok
};

class SmtpTransport {
 public:
  // Receives short status texts ("Connected to mail.example.com:587.",
  // "The connection to the mail server is not encrypted.", ...).
  using StatusCallback = std::function<void(const std::string&)>;

  explicit SmtpTransport(SmtpSettings settings, StatusCallback on_status = {});
  // Disconnects.
  ~SmtpTransport();
  SmtpTransport(const SmtpTransport&) = delete;
  SmtpTransport& operator=(const SmtpTransport&) = delete;

  // Starts a segment (ends the open one first). On failure no connection
  // stays open.
  SmtpResult Connect();
  // Sends one message. REQUIRES: Connect succeeded and no Disconnect since.
  // A server that closed the connection since (421, a time-out, a failed
  // send) is reached again with a new connection. A refused recipient
  // fails the whole message (RSET, the connection stays).
  SmtpResult Send(const SmtpEnvelope& envelope, std::string_view message);
  // QUIT and close; nothing when not connected.
  void Disconnect();

  bool connected() const;
  // The last connection made was upgraded with STARTTLS.
  bool encrypted() const;
  // Connections opened since construction (a test's proof of reuse).
  int connections_made() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The message as it goes after DATA: every line end CR LF (a lone CR or LF
// becomes one, so no server can read a line end differently from us), a
// line-leading "." doubled, and the end-of-data line ".".
std::string DataForWire(std::string_view message);

}  // namespace brask::mail
