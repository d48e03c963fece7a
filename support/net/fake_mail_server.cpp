/*
 * Plays the server side of SMTP or POP3, one command line at a time, and keeps what the client
 * sent for a test to examine. Serve opens a session record for the connection and hands over to
 * the loop of the chosen protocol; the loops write to that record through Record and ask Interrupt
 * at set moments whether the script wants a stall or a drop. Sessions, mails and the mail count
 * are shared between connections under mutex_, while the sender, recipients and user name of a
 * dialogue stay local to its loop.
 */
#include "support/net/fake_mail_server.h"

#include <openssl/err.h>

#include <cstdint>

namespace brask::testing {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  // Changes ASCII letters only, so the result does not depend on the locale.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool StartsWithWord(const std::string& line, std::string_view verb) {
  const std::string upper = Upper(line.substr(0, verb.size()));
  // The verb must end the line or be followed by a space or colon: "DATA" matches, "DATABASE" does
  // not. A line shorter than the verb fails the comparison first, so the index stays in range.
  return upper == verb && (line.size() == verb.size() || line[verb.size()] == ' ' || line[verb.size()] == ':');
}

std::string Base64Decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = value(c);
    // Characters outside the alphabet are skipped, which also takes care of the "=" padding.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    // Each character adds 6 bits and a byte leaves once 8 are there. "YWI=" gives "a" after 12
    // bits with 4 left, then "b" after 10 with 2 left, which are dropped.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// "<a@b>" or "<a@b> SIZE=12" after "MAIL FROM:" / "RCPT TO:".
std::string PathArgument(const std::string& line) {
  const size_t open = line.find('<');
  // The search starts at the opening bracket, so an earlier ">" is not taken as its partner. The
  // empty sender "<>" gives "".
  const size_t close = line.find('>', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) {
    const size_t colon = line.find(':');
    // Without brackets all that follows the colon is taken as it stands, spaces included.
    return colon == std::string::npos ? "" : line.substr(colon + 1);
  }
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

FakeMailServer::FakeMailServer(Protocol protocol) : protocol_(protocol) {}

// Stops while the script, the records and the protocol loops of this class still exist.
FakeMailServer::~FakeMailServer() { Stop(); }

void FakeMailServer::UseTls(const TestCertificate& certificate) {
  tls_.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_) return;
  if (SSL_CTX_use_certificate_file(tls_.get(), certificate.cert_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_.get(), certificate.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
    tls_.reset();
}

std::vector<FakeMailServer::Session> FakeMailServer::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::vector<FakeMailServer::Mail> FakeMailServer::mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

void FakeMailServer::Record(int number, const std::function<void(Session&)>& change) {
  {
    std::lock_guard lock(mutex_);
    // The session is looked up by number each time because another connection may add to the
    // vector and move its elements; a reference kept between calls could dangle.
    for (Session& s : sessions_)
      if (s.number == number) change(s);
  }
  Notify();
}

void FakeMailServer::Serve(ServerConnection& c, int number) {
  {
    std::lock_guard lock(mutex_);
    Session s;
    s.number = number;
    // The record must exist before the dialogue begins, since Record does nothing for a number it
    // does not find.
    sessions_.push_back(s);
  }
  if (protocol_ == Protocol::kSmtp)
    ServeSmtp(c, number);
  else
    ServePop3(c, number);
}

// True means the dialogue is over and the caller must return at once. When both are set for the
// same moment, the stall wins.
bool FakeMailServer::Interrupt(ServerConnection& c, Moment moment) {
  if (script_.stall_at == moment) {
    c.Stall();
    return true;
  }
  if (script_.drop_at == moment) {
    c.Close();
    return true;
  }
  return false;
}

// The result says whether the command loop may go on, not whether TLS is on: a refusal that was
// written also returns true, and the client may continue in clear text.
bool FakeMailServer::AnswerUpgrade(ServerConnection& c, int number, const char* accept, const char* refuse) {
  switch (script_.upgrade) {
    case Upgrade::kRefuse:
      return c.Write(refuse);
    case Upgrade::kBreak:
      c.Write(accept);
      // The client has been told to start its handshake and gets plain text where the TLS answer
      // should be.
      c.Write("this is not TLS\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
      c.Close();
      return false;
    case Upgrade::kAccept:
      // With no certificate loaded the upgrade is refused even though the script accepts it.
      if (!tls_) return c.Write(refuse);
      // The acceptance has to go out in clear text first, because the client begins its handshake
      // only after reading it.
      if (!c.Write(accept) || !c.StartTls(tls_.get())) return false;
      Record(number, [](Session& s) { s.tls = true; });
      return true;
  }
  return false;
}

void FakeMailServer::ServeSmtp(ServerConnection& c, int number) {
  if (Interrupt(c, Moment::kGreeting)) return;
  if (script_.refuse_greeting) {
    c.Write("554 5.3.2 No service here\r\n");
    return;
  }
  if (!c.Write("220 fake.test ESMTP ready\r\n")) return;
  std::string line;
  std::string from;
  std::vector<std::string> recipients;
  while (c.ReadLine(line)) {
    const bool tls = c.tls();
    Record(number, [&](Session& s) {
      s.commands.push_back(line);
      // STARTTLS itself is still listed here, as it arrives before the upgrade; whatever follows a
      // completed handshake is not.
      if (!tls) s.clear_commands.push_back(line);
    });
    bool ok = true;
    if (StartsWithWord(line, "EHLO")) {
      // Five characters cover the verb and its space, so "EHLO host" gives "host" and a bare
      // "EHLO" gives "".
      const std::string name = line.size() > 5 ? line.substr(5) : "";
      Record(number, [&](Session& s) { s.ehlo = name; });
      std::string reply = "250-fake.test greets " + name + "\r\n250-8BITMIME\r\n250-SIZE 104857600\r\n";
      // Once TLS is on the offer disappears, so the EHLO a client repeats after the upgrade gets a
      // list without it.
      if (script_.offer_starttls && !tls) reply += "250-STARTTLS\r\n";
      if (script_.offer_auth) reply += "250-AUTH " + script_.auth_mechanisms + "\r\n";
      reply += "250 HELP\r\n";
      ok = c.Write(reply);
    } else if (StartsWithWord(line, "HELO")) {
      const std::string name = line.size() > 5 ? line.substr(5) : "";
      Record(number, [&](Session& s) { s.ehlo = name; });
      ok = c.Write("250 fake.test\r\n");
    } else if (StartsWithWord(line, "STARTTLS")) {
      if (!script_.offer_starttls || tls)
        ok = c.Write("502 5.5.1 Not offered\r\n");
      else
        ok = AnswerUpgrade(c, number, "220 2.0.0 Ready to start TLS\r\n", "454 4.7.0 TLS not available now\r\n");
    } else if (StartsWithWord(line, "AUTH")) {
      if (Interrupt(c, Moment::kLogin)) return;
      const std::string rest = line.size() > 5 ? line.substr(5) : "";
      const std::string mechanism = Upper(rest.substr(0, rest.find(' ')));
      // A client may put its first response on the AUTH line itself; when it does, the prompt for
      // it is skipped below.
      const std::string initial = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      std::string user, password;
      if (mechanism == "PLAIN") {
        std::string response = initial;
        if (response.empty()) {
          if (!c.Write("334 \r\n") || !c.ReadLine(response)) return;
        }
        const std::string decoded = Base64Decode(response);
        // PLAIN carries three parts separated by zero bytes: an optional identity, the user and
        // the password. For an empty identity, user "ann" and password "pw", the zeros are at 0
        // and 4, so the user is the 3 characters from 1 and the password starts at 5.
        const size_t first = decoded.find('\0');
        const size_t second = decoded.find('\0', first == std::string::npos ? 0 : first + 1);
        if (first != std::string::npos && second != std::string::npos) {
          user = decoded.substr(first + 1, second - first - 1);
          password = decoded.substr(second + 1);
        }
      } else if (mechanism == "LOGIN") {
        std::string u = initial, p;
        // LOGIN sends the name and then the password, each in base64 and each after its own 334
        // prompt.
        if (u.empty() && (!c.Write("334 VXNlcm5hbWU6\r\n") || !c.ReadLine(u))) return;
        if (!c.Write("334 UGFzc3dvcmQ6\r\n") || !c.ReadLine(p)) return;
        user = Base64Decode(u);
        password = Base64Decode(p);
      } else {
        ok = c.Write("504 5.5.4 Unrecognized authentication type\r\n");
        if (!ok) return;
        continue;
      }
      // The script alone decides; the credentials are recorded but not compared with anything, so
      // a test checks them in the session.
      const bool accepted = !script_.refuse_login;
      Record(number, [&](Session& s) {
        s.auth_mechanism = mechanism;
        s.user = user;
        s.password = password;
        s.logged_in = accepted;
      });
      ok = c.Write(accepted ? "235 2.7.0 Authentication successful\r\n"
                            : "535 5.7.8 Authentication credentials invalid\r\n");
    } else if (StartsWithWord(line, "MAIL")) {
      if (Interrupt(c, Moment::kMail)) return;
      from = PathArgument(line);
      // A new MAIL starts a new message, so recipients of the one before must not carry over.
      recipients.clear();
      ok = c.Write("250 2.1.0 OK\r\n");
    } else if (StartsWithWord(line, "RCPT")) {
      const std::string to = PathArgument(line);
      // The address has to match exactly, letter case included. A refused one is not kept, so if
      // all are refused, DATA is answered with 554.
      if (script_.refuse_recipients.count(to) > 0) {
        ok = c.Write("550 5.1.1 No such user here\r\n");
      } else {
        recipients.push_back(to);
        ok = c.Write("250 2.1.5 OK\r\n");
      }
    } else if (StartsWithWord(line, "DATA")) {
      if (recipients.empty()) {
        ok = c.Write("554 5.5.1 No valid recipients\r\n");
        if (!ok) return;
        continue;
      }
      if (!c.Write("354 End data with <CR><LF>.<CR><LF>\r\n")) return;
      std::string data, text;
      for (;;) {
        if (!c.ReadLine(text)) return;
        // The end mark is tested before the dot is removed; the other way round, a text line
        // consisting of a dot, sent as "..", would end the message early.
        if (text == ".") break;
        // Clients double a dot at the start of a line, so "..x" on the wire becomes ".x" in the
        // stored mail.
        if (!text.empty() && text[0] == '.') text.erase(0, 1);
        data += text;
        data += "\r\n";
        if (data.size() > (64u << 20)) return;
      }
      // The client has sent the whole message but gets no reply, and the mail is neither counted
      // nor stored.
      if (Interrupt(c, Moment::kDataEnd)) return;
      int count;
      {
        std::lock_guard lock(mutex_);
        // Messages are numbered from 1 across all connections, and the number is copied out so
        // that the comparison needs no lock.
        count = ++mail_count_;
      }
      // The failed message uses up its number without being stored. With the limit at 2, the
      // second message gets 421 and a resend, now number 3, goes through.
      if (count == script_.fail_mail_number) {
        c.Write("421 4.3.2 Service shutting down\r\n");
        return;
      }
      {
        std::lock_guard lock(mutex_);
        // Stored before the 250 reply is written, so a client that has seen the reply finds its
        // mail in the list.
        mails_.push_back(Mail{number, from, recipients, data});
      }
      Notify();
      ok = c.Write("250 2.0.0 OK queued\r\n");
    } else if (StartsWithWord(line, "RSET")) {
      recipients.clear();
      ok = c.Write("250 2.0.0 OK\r\n");
    } else if (StartsWithWord(line, "NOOP")) {
      ok = c.Write("250 2.0.0 OK\r\n");
    } else if (StartsWithWord(line, "VRFY")) {
      ok = c.Write("252 2.0.0 Cannot VRFY\r\n");
    } else if (StartsWithWord(line, "HELP")) {
      ok = c.Write("214 2.0.0 See the standard\r\n");
    } else if (StartsWithWord(line, "QUIT")) {
      Record(number, [](Session& s) { s.quit = true; });
      c.Write("221 2.0.0 Bye\r\n");
      return;
    } else {
      ok = c.Write("502 5.5.2 Command not recognized\r\n");
    }
    if (!ok) return;
  }
}

void FakeMailServer::ServePop3(ServerConnection& c, int number) {
  if (Interrupt(c, Moment::kGreeting)) return;
  if (script_.refuse_greeting) {
    c.Write("-ERR No service here\r\n");
    return;
  }
  if (!c.Write("+OK fake POP3 ready\r\n")) return;
  std::string line;
  std::string user;
  while (c.ReadLine(line)) {
    const bool tls = c.tls();
    Record(number, [&](Session& s) {
      s.commands.push_back(line);
      if (!tls) s.clear_commands.push_back(line);
    });
    bool ok = true;
    if (StartsWithWord(line, "CAPA")) {
      std::string reply = "+OK Capability list follows\r\nUSER\r\nUIDL\r\n";
      if (script_.offer_starttls && !tls) reply += "STLS\r\n";
      // The lone dot ends a reply of several lines; without it the client would keep waiting for
      // more.
      ok = c.Write(reply + ".\r\n");
    } else if (StartsWithWord(line, "STLS")) {
      if (!script_.offer_starttls || tls)
        ok = c.Write("-ERR Not offered\r\n");
      else
        ok = AnswerUpgrade(c, number, "+OK Begin TLS negotiation\r\n", "-ERR TLS not available now\r\n");
    } else if (StartsWithWord(line, "USER")) {
      // The name is only held here; it reaches the session together with the password when PASS
      // arrives.
      user = line.size() > 5 ? line.substr(5) : "";
      ok = c.Write("+OK\r\n");
    } else if (StartsWithWord(line, "PASS")) {
      // The login moment comes at PASS, so USER has already been answered by then.
      if (Interrupt(c, Moment::kLogin)) return;
      const std::string password = line.size() > 5 ? line.substr(5) : "";
      const bool accepted = !script_.refuse_login;
      Record(number, [&](Session& s) {
        s.auth_mechanism = "USER";
        s.user = user;
        s.password = password;
        s.logged_in = accepted;
      });
      ok = c.Write(accepted ? "+OK Logged in\r\n" : "-ERR [AUTH] Authentication failed\r\n");
    } else if (StartsWithWord(line, "STAT")) {
      // The mailbox is always empty: STAT reports no messages, and LIST and UIDL send just the end
      // mark.
      ok = c.Write("+OK 0 0\r\n");
    } else if (StartsWithWord(line, "LIST") || StartsWithWord(line, "UIDL")) {
      ok = c.Write("+OK\r\n.\r\n");
    } else if (StartsWithWord(line, "NOOP")) {
      ok = c.Write("+OK\r\n");
    } else if (StartsWithWord(line, "QUIT")) {
      Record(number, [](Session& s) { s.quit = true; });
      c.Write("+OK Bye\r\n");
      return;
    } else {
      ok = c.Write("-ERR Unknown command\r\n");
    }
    if (!ok) return;
  }
}

}  // namespace brask::testing
