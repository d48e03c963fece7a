// Shared bits of the mail tests: settings pointing at a fake server, an
// unused port, and a command list in short form.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/mail/smtp_transport.h"
#include "support/net/fake_mail_server.h"

namespace brask::mail::testing {

using brask::testing::FakeMailServer;

// A port on 127.0.0.1 where nothing listens: bound, never listened on,
// closed.
inline int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline SmtpSettings SettingsFor(const FakeMailServer& server, std::string user = "shop",
                                std::string password = "s3cret pass") {
  SmtpSettings s;
  s.host = "127.0.0.1";
  s.port = server.port();
  s.user = std::move(user);
  s.password = std::move(password);
  s.timeout = std::chrono::seconds(30);
  return s;
}

// Each command's first word ("EHLO", "AUTH", "MAIL", ...); the fake server
// records AUTH's continuation lines with the login, not as commands.
inline std::vector<std::string> Verbs(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const std::string& c : commands) out.push_back(c.substr(0, c.find(' ')));
  return out;
}

}  // namespace brask::mail::testing
