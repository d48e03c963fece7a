#include "platform/mail/smtp_transport.h"

#include <algorithm>

#include "platform/mail/mail_address.h"
#include "platform/mail/smtp_reply.h"
#include "platform/net/tcp_connection.h"

namespace brask::mail {

namespace {

using net::Deadline;
using net::DeadlineIn;
using Reply = SmtpReply;

// The name we give in EHLO/HELO.
constexpr char kClientName[] = "localhost";

std::string Base64(std::string_view data) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A host name or address as settings may give it: letters, digits, ".",
// "-", "_" and ":" (an IPv6 address), nothing that could name a path, a
// user or a second host.
bool IsHostText(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':';
  });
}

}  // namespace

// The message after DATA as it goes on the line: every line ending CR LF
// (a lone CR or LF becomes CR LF, so no line end can be read two ways by
// the server), a line-leading "." doubled, then the end-of-data line.
std::string DataForWire(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  size_t i = 0;
  while (i < message.size()) {
    // At the start of a line.
    if (message[i] == '.') out += '.';
    const size_t end = message.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      out.append(message.substr(i));
      out += "\r\n";
      break;
    }
    out.append(message.substr(i, end - i));
    out += "\r\n";
    i = end + (message[end] == '\r' && end + 1 < message.size() && message[end + 1] == '\n' ? 2 : 1);
  }
  out += ".\r\n";
  return out;
}

struct SmtpTransport::Impl {
  SmtpSettings settings;
  StatusCallback on_status;
  net::TcpConnection line;
  bool segment = false;  // between a good Connect and Disconnect
  bool encrypted = false;
  int connections = 0;

  void Status(const std::string& text) {
    if (on_status) on_status(text);
  }

  Deadline ReplyDeadline() const { return DeadlineIn(settings.timeout); }

  // One reply; false (connection closed) when it cannot be read.
  bool Read(Reply& reply, Deadline deadline, std::string& error) {
    SmtpReplyReader reader;
    std::string text;
    for (;;) {
      if (!line.ReadLine(text, deadline, 4096)) {
        error = line.error();
        line.Close();
        return false;
      }
      const SmtpReplyReader::Step step = reader.OnLine(text);
      if (step == SmtpReplyReader::Step::kDone) break;
      if (step == SmtpReplyReader::Step::kBad) {
        error = "The mail server sent a reply this program does not understand";
        line.Close();
        return false;
      }
    }
    reply = reader.reply();
    return true;
  }

  // A command and its reply; a 421 (the server is closing) closes our end.
  bool Command(const std::string& command, Reply& reply, Deadline deadline, std::string& error) {
    if (!line.WriteAll(command, deadline)) {
      error = line.error();
      line.Close();
      return false;
    }
    if (!Read(reply, deadline, error)) return false;
    if (reply.code == 421) line.Close();
    return true;
  }

  // EHLO, or HELO when the server does not know EHLO.
  bool Hello(SmtpCapabilities& caps, Deadline deadline, std::string& error) {
    Reply reply;
    if (!Command(std::string("EHLO ") + kClientName + "\r\n", reply, deadline, error)) return false;
    if (reply.code == 250) {
      caps = ParseEhloReply(reply);
      return true;
    }
    if (reply.code >= 500 && line.is_open()) {
      if (!Command(std::string("HELO ") + kClientName + "\r\n", reply, deadline, error)) return false;
      if (reply.code == 250) {
        caps = SmtpCapabilities{};
        return true;
      }
    }
    error = "The mail server refused the greeting: " + reply.Text();
    return false;
  }

  bool Login(const SmtpCapabilities& caps, Deadline deadline, std::string& error) {
    Reply reply;
    const std::string& user = settings.user;
    const std::string& password = settings.password;
    if (caps.auth_plain) {
      std::string token;
      token += '\0';
      token += user;
      token += '\0';
      token += password;
      std::string command = "AUTH PLAIN " + Base64(token) + "\r\n";
      const bool sent = Command(command, reply, deadline, error);
      std::fill(token.begin(), token.end(), '\0');
      std::fill(command.begin(), command.end(), '\0');
      if (!sent) return false;
    } else if (caps.auth_login) {
      if (!Command("AUTH LOGIN\r\n", reply, deadline, error)) return false;
      if (reply.code == 334 && !Command(Base64(user) + "\r\n", reply, deadline, error)) return false;
      if (reply.code == 334) {
        std::string answer = Base64(password) + "\r\n";
        const bool sent = Command(answer, reply, deadline, error);
        std::fill(answer.begin(), answer.end(), '\0');
        if (!sent) return false;
      }
    } else {
      error = "The mail server offers no login method this program can use";
      return false;
    }
    if (reply.code == 235) return true;
    // The server's words are left out: some repeat what was sent.
    error = "The mail server refused the user name or password (" + std::to_string(reply.code) + ")";
    return false;
  }

  // Opens a connection and runs the dialogue up to and including the
  // login; the whole within `deadline`.
  bool Open(Deadline deadline, std::string& error) {
    encrypted = false;
    if (!line.Connect(settings.host, settings.port, deadline)) {
      error = line.error();
      return false;
    }
    ++connections;
    Reply reply;
    if (!Read(reply, deadline, error)) return false;
    if (reply.code != 220) {
      error = "The mail server refused the connection: " + reply.Text();
      line.Close();
      return false;
    }
    SmtpCapabilities caps;
    if (!Hello(caps, deadline, error)) return Drop();
    if (caps.starttls) {
      // From here on nothing but the upgrade goes in clear: a refused or
      // failed upgrade ends the dialogue before any login.
      if (!Command("STARTTLS\r\n", reply, deadline, error)) return false;
      if (reply.code != 220) {
        error = "The server offered STARTTLS but refused it; nothing was sent unencrypted";
        return Drop();
      }
      if (!line.StartTls(settings.host, settings.ca_file, deadline)) {
        error = line.error();
        line.Close();
        return false;
      }
      encrypted = true;
      if (!Hello(caps, deadline, error)) return Drop();
    }
    if (!settings.user.empty() && caps.auth_offered && !Login(caps, deadline, error)) return Drop();
    return true;
  }

  // Ends a failed dialogue politely when the line still works.
  bool Drop() {
    if (line.is_open()) {
      std::string ignored;
      Reply reply;
      Command("QUIT\r\n", reply, DeadlineIn(std::min(settings.timeout, std::chrono::milliseconds(2000))), ignored);
      line.Close();
    }
    return false;
  }
};

SmtpTransport::SmtpTransport(SmtpSettings settings, StatusCallback on_status) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->on_status = std::move(on_status);
}

SmtpTransport::~SmtpTransport() { Disconnect(); }

SmtpResult SmtpTransport::Connect() {
  Disconnect();
  Impl& m = *impl_;
  if (!IsHostText(m.settings.host) || m.settings.port < 1 || m.settings.port > 65535)
    return {false, "The mail server's name or port is not valid"};
  m.Status("Connecting to " + m.settings.host + ":" + std::to_string(m.settings.port) + "...");
  const Deadline deadline = DeadlineIn(m.settings.timeout);
  std::string error;
  bool ok = m.Open(deadline, error);
  if (ok) {
    // A NOOP closes the greeting, so that a server that accepted the login
    // and then cannot go on fails here and not at the first mail.
    Reply reply;
    ok = m.Command("NOOP\r\n", reply, deadline, error);
    if (ok && reply.code != 250) {
      error = "The mail server refused NOOP: " + reply.Text();
      ok = m.Drop();
    }
  }
  if (!ok) {
    m.line.Close();
    return {false, error};
  }
  m.segment = true;
  m.Status("Connected to " + m.settings.host + ":" + std::to_string(m.settings.port) + ".");
  m.Status(m.encrypted ? "The connection to the mail server is encrypted (STARTTLS)."
                       : "The connection to the mail server is not encrypted.");
  return {true, ""};
}

SmtpResult SmtpTransport::Send(const SmtpEnvelope& envelope, std::string_view message) {
  Impl& m = *impl_;
  if (!m.segment) return {false, "Not connected to the mail server"};
  if (!IsSafeMailAddress(envelope.from)) return {false, "The sender's e-mail address is not valid"};
  if (envelope.recipients.empty()) return {false, "The message has no recipient"};
  for (const std::string& r : envelope.recipients)
    if (!IsSafeMailAddress(r)) return {false, "A recipient's e-mail address is not valid"};
  std::string error;
  // A connection the server has closed since (or is closing: 421) is made
  // again, greeting and login included.
  if (m.line.Stale()) {
    m.line.Close();
    if (!m.Open(DeadlineIn(m.settings.timeout), error)) {
      m.line.Close();
      return {false, error};
    }
  }
  Reply reply;
  if (!m.Command("MAIL FROM:<" + envelope.from + ">\r\n", reply, m.ReplyDeadline(), error)) return {false, error};
  if (reply.code != 250) return {false, "The mail server refused the sender: " + reply.Text()};
  for (const std::string& r : envelope.recipients) {
    if (!m.Command("RCPT TO:<" + r + ">\r\n", reply, m.ReplyDeadline(), error)) return {false, error};
    if (reply.code != 250 && reply.code != 251) {
      const std::string refused = "The mail server refused a recipient: " + reply.Text();
      Reply reset;
      if (m.line.is_open()) m.Command("RSET\r\n", reset, m.ReplyDeadline(), error);
      return {false, refused};
    }
  }
  if (!m.Command("DATA\r\n", reply, m.ReplyDeadline(), error)) return {false, error};
  if (reply.code != 354) {
    const std::string refused = "The mail server refused the message: " + reply.Text();
    Reply reset;
    if (m.line.is_open()) m.Command("RSET\r\n", reset, m.ReplyDeadline(), error);
    return {false, refused};
  }
  // The whole message and its end in one write: the server reads it in as
  // few turns as it can.
  if (!m.Command(DataForWire(message), reply, m.ReplyDeadline(), error)) return {false, error};
  if (reply.code != 250) return {false, "The mail server refused the message: " + reply.Text()};
  return {true, ""};
}

void SmtpTransport::Disconnect() {
  Impl& m = *impl_;
  if (!m.segment) return;
  m.segment = false;
  if (m.line.is_open()) {
    std::string ignored;
    Reply reply;
    m.Command("QUIT\r\n", reply, DeadlineIn(std::min(m.settings.timeout, std::chrono::milliseconds(5000))), ignored);
  }
  m.line.Close();
  m.Status("Disconnected.");
}

bool SmtpTransport::connected() const { return impl_->segment; }
bool SmtpTransport::encrypted() const { return impl_->encrypted; }
int SmtpTransport::connections_made() const { return impl_->connections; }

}  // namespace brask::mail
