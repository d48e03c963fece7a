// The SMTP transport against the in-process fake server: connection
// segments and reuse, the envelope, STARTTLS and its refusal, the
// server's refusals, stalls, and what never leaves the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/mail/smtp_transport.h"
#include "support/net/test_certificate.h"
#include "tests/platform/mail/mail_test_support.h"

namespace brask::mail {
namespace {

using brask::testing::TestCertificate;
using testing::FakeMailServer;
using testing::SettingsFor;
using testing::UnusedPort;
using testing::Verbs;
using Strings = std::vector<std::string>;

// One line begins with a dot, so each mail sent with it exercises dot-stuffing. It ends with CR
// LF, so the transport adds no line end and the received text can be compared for equality.
const std::string kMessage = "Subject: hello\r\n\r\nline one\r\n.leading dot\r\n";

// The sender is fixed, and tests that need a bad sender build their own envelope.
SmtpEnvelope Envelope(std::vector<std::string> to) { return SmtpEnvelope{"sales@example.com", std::move(to)}; }

// Waits until the server has seen as many connections close as were opened. Call it after
// Disconnect or after a failed Connect and before reading sessions, so that the last commands are
// in the record. A server that had no connection satisfies it at once.
bool AllClosed(const FakeMailServer& server) {
  return server.WaitUntil([&] { return server.closed_connections() == server.connections(); });
}

// Connect logs in once, each Send adds one MAIL to DATA run, and Disconnect sends the QUIT.
TEST(SmtpTransport, OneConnectionPerSegment) {
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  SmtpTransport smtp(SettingsFor(server));
  ASSERT_TRUE(smtp.Connect().ok);
  for (int i = 0; i < 3; ++i) {
    const SmtpResult r = smtp.Send(Envelope({"a@example.org", "b@example.org"}), kMessage);
    ASSERT_TRUE(r.ok) << r.error;
  }
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  EXPECT_EQ(server.connections(), 1);
  // The transport's own count is compared as well as the server's, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(smtp.connections_made(), 1);
  const auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // NOOP comes once, at the end of Connect, and is not repeated between mails.
  EXPECT_EQ(Verbs(sessions[0].commands),
            (Strings{"EHLO", "AUTH", "NOOP", "MAIL", "RCPT", "RCPT", "DATA", "MAIL", "RCPT", "RCPT", "DATA", "MAIL",
                     "RCPT", "RCPT", "DATA", "QUIT"}));
  EXPECT_EQ(sessions[0].user, "shop");
  EXPECT_EQ(sessions[0].password, "s3cret pass");
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 3u);
  for (const auto& m : mails) {
    EXPECT_EQ(m.from, "sales@example.com");
    EXPECT_EQ(m.recipients, (Strings{"a@example.org", "b@example.org"}));
    EXPECT_EQ(m.data, kMessage);  // dot-stuffed on the way, whole on arrival
  }
}

TEST(SmtpTransport, PausesMakeNewSegments) {
  // Five mails with a pause after every second: three connections, each
  // ended with QUIT.
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  SmtpTransport smtp(SettingsFor(server));
  ASSERT_TRUE(smtp.Connect().ok);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(smtp.Send(Envelope({"r" + std::to_string(i) + "@example.org"}), kMessage).ok);
    // Reconnects after mails 2 and 4, which leaves the fifth alone on the third connection. With
    // an even number of mails the last connection would carry none.
    if (i % 2 == 0) {
      smtp.Disconnect();
      ASSERT_TRUE(smtp.Connect().ok);
    }
  }
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  EXPECT_EQ(server.connections(), 3);
  std::vector<int> per_session;
  for (const auto& m : server.mails()) per_session.push_back(m.session);
  // Sessions are numbered from 1, so this reads as two mails, two mails and one.
  EXPECT_EQ(per_session, (std::vector<int>{1, 1, 2, 2, 3}));
  for (const auto& s : server.sessions()) EXPECT_TRUE(s.quit) << s.number;
}

TEST(SmtpTransport, NoUserNameNoAuth) {
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  // A password without a user name is not used: the commands below go straight from EHLO to NOOP.
  SmtpTransport smtp(SettingsFor(server, "", "ignored"));
  ASSERT_TRUE(smtp.Connect().ok);
  ASSERT_TRUE(smtp.Send(Envelope({"a@example.org"}), kMessage).ok);
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  EXPECT_EQ(Verbs(server.sessions()[0].commands), (Strings{"EHLO", "NOOP", "MAIL", "RCPT", "DATA", "QUIT"}));
}

TEST(SmtpTransport, ConnectFailures) {
  struct Case {
    const char* name;
    void (*script)(FakeMailServer::Script&);
    bool use_unused_port;
  } cases[] = {
      {"nothing listens", [](FakeMailServer::Script&) {}, true},
      {"greeting refused", [](FakeMailServer::Script& s) { s.refuse_greeting = true; }, false},
      {"login refused", [](FakeMailServer::Script& s) { s.refuse_login = true; }, false},
      {"line dropped at login", [](FakeMailServer::Script& s) { s.drop_at = FakeMailServer::Moment::kLogin; }, false},
      {"stall at greeting", [](FakeMailServer::Script& s) { s.stall_at = FakeMailServer::Moment::kGreeting; }, false},
      {"stall at login", [](FakeMailServer::Script& s) { s.stall_at = FakeMailServer::Moment::kLogin; }, false},
  };
  for (const Case& c : cases) {
    FakeMailServer server(FakeMailServer::Protocol::kSmtp);
    // The script is set before Start, and the settings are made after it, because only then is the
    // server's port known.
    c.script(server.script());
    ASSERT_TRUE(server.Start());
    SmtpSettings settings = SettingsFor(server);
    if (c.use_unused_port) settings.port = UnusedPort();
    // The stalling cases last as long as this timeout, so it is kept far below the 30 seconds that
    // SettingsFor gives.
    settings.timeout = std::chrono::milliseconds(400);
    SmtpTransport smtp(settings);
    const SmtpResult r = smtp.Connect();
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
    // The message is meant to be shown, so it must explain the failure without quoting the
    // password.
    EXPECT_EQ(r.error.find("s3cret"), std::string::npos) << c.name;
    EXPECT_FALSE(smtp.connected()) << c.name;
    // Send can open a connection of its own, as the test with the 421 reply shows. Against these
    // servers it has to fail too, and the loop below confirms that no MAIL command was sent on any
    // session.
    EXPECT_FALSE(smtp.Send(Envelope({"a@example.org"}), kMessage).ok) << c.name;
    for (const auto& s : server.sessions())
      for (const std::string& command : s.commands) EXPECT_NE(command.substr(0, 4), "MAIL") << c.name;
  }
}

TEST(SmtpTransport, RefusedRecipientFailsThatMailOnly) {
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  server.script().refuse_recipients = {"gone@example.org"};
  ASSERT_TRUE(server.Start());
  SmtpTransport smtp(SettingsFor(server));
  ASSERT_TRUE(smtp.Connect().ok);
  // The first address is accepted and the second refused. The mail then fails as a whole, so the
  // accepted recipient does not get it either.
  const SmtpResult refused = smtp.Send(Envelope({"a@example.org", "gone@example.org"}), kMessage);
  EXPECT_FALSE(refused.ok);
  // The server's reply code is kept in the error, so the reason for the refusal reaches the
  // caller.
  EXPECT_NE(refused.error.find("550"), std::string::npos) << refused.error;
  // The transaction is reset and the next mail goes out on the same line.
  EXPECT_TRUE(smtp.Send(Envelope({"a@example.org"}), kMessage).ok);
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  EXPECT_EQ(server.connections(), 1);
  // RSET takes the place of DATA after the refusal and clears the half-made transaction. The next
  // MAIL follows on the same login, without a second EHLO or AUTH.
  EXPECT_EQ(Verbs(server.sessions()[0].commands),
            (Strings{"EHLO", "AUTH", "NOOP", "MAIL", "RCPT", "RCPT", "RSET", "MAIL", "RCPT", "DATA", "QUIT"}));
  ASSERT_EQ(server.mails().size(), 1u);
  EXPECT_EQ(server.mails()[0].recipients, Strings{"a@example.org"});
}

TEST(SmtpTransport, ServerShutsDownOnTheThirdMail) {
  // 421 ends the third mail; the fourth is sent on a new connection, with
  // the greeting and the login again.
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  server.script().fail_mail_number = 3;
  ASSERT_TRUE(server.Start());
  SmtpTransport smtp(SettingsFor(server));
  ASSERT_TRUE(smtp.Connect().ok);
  std::vector<bool> sent;
  // There is no Connect between the third and the fourth mail. Send notices that the connection is
  // gone and opens the new one itself.
  for (int i = 0; i < 4; ++i) sent.push_back(smtp.Send(Envelope({"a@example.org"}), kMessage).ok);
  EXPECT_EQ(sent, (std::vector<bool>{true, true, false, true}));
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  EXPECT_EQ(smtp.connections_made(), 2);
  ASSERT_EQ(server.sessions().size(), 2u);
  // There is no NOOP here, unlike after Connect: when Send reconnects, it goes from the login
  // straight to MAIL.
  EXPECT_EQ(Verbs(server.sessions()[1].commands), (Strings{"EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"}));
  EXPECT_EQ(server.sessions()[1].password, "s3cret pass");
  // Mails one, two and four arrived. The failed third is not sent again on the new connection.
  EXPECT_EQ(server.mails().size(), 3u);
}

TEST(SmtpTransport, LoginMethods) {
  // PLAIN when listed, else LOGIN; a server listing neither is not sent
  // the password in any form, and one listing no AUTH at all is not
  // logged in to.
  struct Case {
    const char* mechanisms;
    bool offer;
    // False only where AUTH is offered with no method the transport uses. Without any AUTH offer
    // Connect succeeds and skips the login, although a user name is set.
    bool connects;
    const char* used;
  } cases[] = {
      {"LOGIN PLAIN", true, true, "PLAIN"},
      {"LOGIN", true, true, "LOGIN"},
      {"CRAM-MD5 XOAUTH2", true, false, ""},
      {"", false, true, ""},
  };
  for (const Case& c : cases) {
    FakeMailServer server(FakeMailServer::Protocol::kSmtp);
    server.script().offer_auth = c.offer;
    // The first case lists LOGIN before PLAIN and still expects PLAIN, so the transport's own
    // preference decides and not the server's order.
    server.script().auth_mechanisms = c.mechanisms;
    ASSERT_TRUE(server.Start());
    SmtpTransport smtp(SettingsFor(server));
    const SmtpResult r = smtp.Connect();
    EXPECT_EQ(r.ok, c.connects) << c.mechanisms << ": " << r.error;
    smtp.Disconnect();
    ASSERT_TRUE(AllClosed(server));
    const auto session = server.sessions()[0];
    EXPECT_EQ(session.auth_mechanism, c.used) << c.mechanisms;
    if (*c.used != '\0') {
      EXPECT_EQ(session.user, "shop");
      EXPECT_EQ(session.password, "s3cret pass");
    }
    // The login travels base64-encoded, so the password must not be readable in any recorded
    // command.
    for (const std::string& command : session.commands) EXPECT_EQ(command.find("s3cret"), std::string::npos);
  }
}

TEST(SmtpTransport, DataAsItGoesOnTheLine) {
  // Every line end becomes CR LF (a lone LF before "." cannot end the
  // data early at a lenient server), leading dots are doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"", ".\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {".x\r\n..y\r\n.\r\n", "..x\r\n...y\r\n..\r\n.\r\n"},
      {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n.\r\n"},
      {"x\n.\r\nMAIL FROM:<e@evil.example>\r\n", "x\r\n..\r\nMAIL FROM:<e@evil.example>\r\n.\r\n"},
      {"x\r\n\r\n", "x\r\n\r\n.\r\n"},
  };
  // Empty text gives just the closing dot line, and a missing final line end is added before it,
  // but an existing one is not doubled. In "x\n.\r\nMAIL FROM" the LF becomes CR LF and the dot
  // then starts a line and is doubled, so the MAIL text stays part of the data.
  for (const auto& [in, out] : cases) EXPECT_EQ(DataForWire(in), out) << in;
}

TEST(SmtpTransport, StallDuringDataEndsTheSend) {
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  // The server goes silent once the data is complete, so the client cannot know whether the mail
  // was taken. It has to report a failure when the timeout ends.
  server.script().stall_at = FakeMailServer::Moment::kDataEnd;
  ASSERT_TRUE(server.Start());
  SmtpSettings settings = SettingsFor(server);
  settings.timeout = std::chrono::milliseconds(500);
  SmtpTransport smtp(settings);
  ASSERT_TRUE(smtp.Connect().ok);
  const SmtpResult r = smtp.Send(Envelope({"a@example.org"}), kMessage);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

TEST(SmtpTransport, EnvelopeAddressesCannotAddCommands) {
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  SmtpTransport smtp(SettingsFor(server));
  ASSERT_TRUE(smtp.Connect().ok);
  // These three sends must be refused before anything goes out: a recipient and a sender that
  // carry extra commands, and an empty recipient list.
  EXPECT_FALSE(smtp.Send(Envelope({"a@example.org>\r\nRCPT TO:<x@evil.example"}), kMessage).ok);
  EXPECT_FALSE(smtp.Send(SmtpEnvelope{"s@example.com\r\nRSET", {"a@example.org"}}, kMessage).ok);
  EXPECT_FALSE(smtp.Send(Envelope({}), kMessage).ok);
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  // Nothing stands between NOOP and QUIT, so none of the three refused envelopes caused even a
  // MAIL command, and the connection stayed usable for a proper end.
  EXPECT_EQ(Verbs(server.sessions()[0].commands), (Strings{"EHLO", "AUTH", "NOOP", "QUIT"}));
  SmtpSettings bad = SettingsFor(server);
  bad.host = "127.0.0.1/evil?x";
  EXPECT_FALSE(SmtpTransport(bad).Connect().ok);
  // The host is put back so that the port, which is above the limit of 65535, is the only fault
  // left.
  bad.host = "127.0.0.1";
  bad.port = 70000;
  EXPECT_FALSE(SmtpTransport(bad).Connect().ok);
}

TEST(SmtpTransport, StartTlsWhenOffered) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  server.script().offer_starttls = true;
  server.UseTls(certificate);
  ASSERT_TRUE(server.Start());
  SmtpSettings settings = SettingsFor(server);
  // Without this the client would not trust the test certificate and the upgrade would fail, as
  // the next test shows.
  settings.ca_file = certificate.cert_file();
  Strings status;
  SmtpTransport smtp(settings, [&](const std::string& s) { status.push_back(s); });
  const SmtpResult r = smtp.Connect();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(smtp.encrypted());
  ASSERT_TRUE(smtp.Send(Envelope({"a@example.org"}), kMessage).ok);
  smtp.Disconnect();
  ASSERT_TRUE(AllClosed(server));
  const auto s = server.sessions()[0];
  EXPECT_TRUE(s.tls);
  // The list ends with STARTTLS: the second EHLO, the login and the mail itself were all sent
  // under encryption. EHLO is repeated because what the server announced before the upgrade no
  // longer counts.
  EXPECT_EQ(Verbs(s.clear_commands), (Strings{"EHLO", "STARTTLS"}));
  EXPECT_EQ(Verbs(s.commands), (Strings{"EHLO", "STARTTLS", "EHLO", "AUTH", "NOOP", "MAIL", "RCPT", "DATA", "QUIT"}));
  EXPECT_EQ(s.password, "s3cret pass");
  EXPECT_EQ(server.mails().size(), 1u);
  EXPECT_NE(std::find(status.begin(), status.end(), "The connection to the mail server is encrypted (STARTTLS)."),
            status.end());
  // Status lines are for display, so the password must not appear in them either.
  for (const std::string& line : status) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(SmtpTransport, NoPasswordInClearAfterAnOffer) {
  // The offer is there but the upgrade fails: refused, broken, or a
  // certificate the client does not trust. No AUTH ever reaches the server.
  struct Case {
    const char* name;
    FakeMailServer::Upgrade upgrade;
    // When false, ca_file stays unset. The server then does its part of the upgrade correctly, and
    // the client is the one that turns the certificate down.
    bool trust;
  } cases[] = {
      {"refused", FakeMailServer::Upgrade::kRefuse, true},
      {"broken handshake", FakeMailServer::Upgrade::kBreak, true},
      {"untrusted certificate", FakeMailServer::Upgrade::kAccept, false},
  };
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  for (const Case& c : cases) {
    FakeMailServer server(FakeMailServer::Protocol::kSmtp);
    server.script().offer_starttls = true;
    server.script().upgrade = c.upgrade;
    server.UseTls(certificate);
    ASSERT_TRUE(server.Start());
    SmtpSettings settings = SettingsFor(server);
    settings.timeout = std::chrono::seconds(5);
    if (c.trust) settings.ca_file = certificate.cert_file();
    SmtpTransport smtp(settings);
    const SmtpResult r = smtp.Connect();
    EXPECT_FALSE(r.ok) << c.name;
    // The transport still exists and Disconnect was not called, so a failed Connect must have
    // closed its connection by itself.
    ASSERT_TRUE(AllClosed(server)) << c.name;
    for (const auto& s : server.sessions()) {
      // Checks what the server understood as a login as well as the raw commands, so credentials
      // sent in some other way would show up too.
      EXPECT_TRUE(s.user.empty() && s.password.empty()) << c.name;
      for (const std::string& command : s.commands) EXPECT_NE(command.substr(0, 4), "AUTH") << c.name;
    }
  }
}

TEST(SmtpTransport, SaysWhenTheConnectionIsNotEncrypted) {
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  Strings status;
  SmtpTransport smtp(SettingsFor(server), [&](const std::string& s) { status.push_back(s); });
  ASSERT_TRUE(smtp.Connect().ok);
  EXPECT_FALSE(smtp.encrypted());
  smtp.Disconnect();
  // The server's port is known only at run time, so the expected texts are put together from it.
  const std::string port = std::to_string(server.port());
  // The whole list is compared, so an added or reordered message fails here. The sink test picks
  // the encryption message by its position and depends on the same order.
  EXPECT_EQ(status, (Strings{"Connecting to 127.0.0.1:" + port + "...", "Connected to 127.0.0.1:" + port + ".",
                             "The connection to the mail server is not encrypted.", "Disconnected."}));
}

}  // namespace
}  // namespace brask::mail
