// FakeMailServer: an SMTP or POP3 server on 127.0.0.1 for tests and
// benchmarks, recording each connection's dialogue and each mail, and
// scriptable to fail in the ways real servers do.
//
//   FakeMailServer smtp(FakeMailServer::Protocol::kSmtp);
//   smtp.script().refuse_recipients = {"bad@example.com"};
//   ASSERT_TRUE(smtp.Start());
//   ... connect to 127.0.0.1:smtp.port() ...
//   smtp.WaitUntil([&] { return smtp.closed_connections() == 1; });
//   smtp.mails(), smtp.sessions()
//
// SMTP: EHLO/HELO, STARTTLS (offered on request), AUTH PLAIN and LOGIN
// (decoded and recorded), MAIL, RCPT, DATA (dot-stuffing undone), RSET,
// NOOP, VRFY, HELP, QUIT. POP3: CAPA, STLS, USER, PASS, STAT, LIST, UIDL,
// NOOP, QUIT with an empty mailbox.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/net/tcp_test_server.h"
#include "support/net/test_certificate.h"

namespace brask::testing {

class FakeMailServer : public TcpTestServer {
 public:
  enum class Protocol { kSmtp, kPop3 };
  // Where a scripted stall or drop happens.
  enum class Moment {
    kNever,
    kGreeting,  // instead of the greeting
    kLogin,     // at AUTH (SMTP) or PASS (POP3)
    kMail,      // at MAIL FROM
    kDataEnd,   // after the message's final "."
  };
  enum class Upgrade {
    kAccept,  // 220 / +OK, then the TLS handshake (needs UseTls)
    kRefuse,  // 454 / -ERR
    kBreak,   // 220 / +OK, then bytes that are no TLS, then close
  };

  struct Script {
    bool refuse_greeting = false;  // 554 / -ERR instead of the greeting, then close
    bool refuse_login = false;     // 535 / -ERR to the login
    bool offer_auth = true;        // SMTP: list AUTH and auth_mechanisms in EHLO
    std::string auth_mechanisms = "PLAIN LOGIN";
    bool offer_starttls = false;   // list STARTTLS (SMTP) or STLS (POP3)
    Upgrade upgrade = Upgrade::kAccept;
    std::set<std::string> refuse_recipients;  // RCPT TO answered 550
    int fail_mail_number = 0;  // the n-th mail of the server's life gets 421 and the line closes
    Moment stall_at = Moment::kNever;
    Moment drop_at = Moment::kNever;
  };

  struct Session {
    int number = 0;
    std::string ehlo;  // EHLO or HELO argument
    bool tls = false;  // upgraded
    std::string auth_mechanism;  // PLAIN, LOGIN, USER
    std::string user;            // decoded login
    std::string password;
    bool logged_in = false;
    bool quit = false;
    std::vector<std::string> commands;        // every command line, as received
    std::vector<std::string> clear_commands;  // those received before TLS
  };

  struct Mail {
    int session = 0;
    std::string from;
    std::vector<std::string> recipients;
    std::string data;  // the message as sent, CR LF line ends, dots unstuffed
  };

  explicit FakeMailServer(Protocol protocol);
  ~FakeMailServer() override;

  // REQUIRES: before Start. Offers a working STARTTLS with this certificate.
  void UseTls(const TestCertificate& certificate);
  // REQUIRES: changed only before Start or while no client is connected.
  Script& script() { return script_; }

  std::vector<Session> sessions() const;
  std::vector<Mail> mails() const;

 protected:
  void Serve(ServerConnection& connection, int number) override;

 private:
  void ServeSmtp(ServerConnection& c, int number);
  void ServePop3(ServerConnection& c, int number);
  // Applies a scripted stall or drop at `moment`; true when the dialogue ends.
  bool Interrupt(ServerConnection& c, Moment moment);
  // The STARTTLS/STLS answer and handshake; false when the connection ends.
  bool AnswerUpgrade(ServerConnection& c, int number, const char* accept, const char* refuse);
  void Record(int number, const std::function<void(Session&)>& change);

  const Protocol protocol_;
  Script script_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_{nullptr, SSL_CTX_free};
  std::vector<Session> sessions_;
  std::vector<Mail> mails_;
  int mail_count_ = 0;
};

}  // namespace brask::testing
