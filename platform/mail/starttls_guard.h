// Watches a mail server's replies, line by line as libcurl hands them to
// its header callback, and stops the dialogue when the server offered
// STARTTLS (SMTP) or STLS (POP3) and then refused the upgrade. libcurl
// itself would carry on and log in without encryption; after an offer we
// never send a password in clear.
#pragma once

#include <string_view>

namespace brask::mail {

class StartTlsGuard {
 public:
  enum class Protocol { kSmtp, kPop3 };

  explicit StartTlsGuard(Protocol protocol) : protocol_(protocol) {}

  // Call before each transfer: a transfer on a new connection starts with
  // the greeting, one on a reused connection does not (and needs no watch).
  void Reset();

  // One reply line (with or without its line end). False: stop the
  // dialogue now, before libcurl answers the refusal with a login.
  bool OnLine(std::string_view line);

  bool offered() const { return offered_; }
  // The server accepted the upgrade command (the TLS handshake follows).
  bool upgraded() const { return upgraded_; }
  // The server offered the upgrade and refused it.
  bool refused() const { return refused_; }
  // A greeting was seen since Reset: the transfer opened a connection.
  bool greeted() const { return greeted_; }

 private:
  enum class State { kStart, kCapabilities, kCapabilityList, kUpgradeReply, kDone };

  bool OnSmtpLine(std::string_view line);
  bool OnPop3Line(std::string_view line);

  const Protocol protocol_;
  State state_ = State::kStart;
  bool offered_ = false;
  bool upgraded_ = false;
  bool refused_ = false;
  bool greeted_ = false;
};

}  // namespace brask::mail
