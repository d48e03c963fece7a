// The preferences form's connection test, below the form: POP3 and SMTP
// dialogues against the fake servers, their outcomes, and the labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mail/connection_probe.h"
#include "support/net/test_certificate.h"
#include "tests/platform/mail/mail_test_support.h"

namespace brask::mail {
namespace {

using brask::testing::TestCertificate;
using testing::FakeMailServer;
using testing::UnusedPort;
using testing::Verbs;
using Strings = std::vector<std::string>;
using Moment = FakeMailServer::Moment;
using Upgrade = FakeMailServer::Upgrade;

// Four of the six protocol and stage pairs are pinned here. The scenario table further down spells
// the same texts out again, so a change of wording has to be made in both places.
TEST(ConnectionProbe, LabelTexts) {
  EXPECT_EQ(ProbeLabelText(MailProtocol::kPop3, ProbeStage::kWaiting), "Test Connecting POP3...Please wait");
  EXPECT_EQ(ProbeLabelText(MailProtocol::kSmtp, ProbeStage::kWaiting), "Test Connecting SMTP...Please wait");
  EXPECT_EQ(ProbeLabelText(MailProtocol::kPop3, ProbeStage::kSuccessful), "Test Connecting POP3...Successful!");
  EXPECT_EQ(ProbeLabelText(MailProtocol::kSmtp, ProbeStage::kFailed), "Test Connecting SMTP...Fail!");
}

// One scripted POP3 server and one SMTP server; the test as the form runs
// it; the labels it would show, in order.
struct Outcome {
  Strings labels;
  std::vector<FakeMailServer::Session> pop3;
  std::vector<FakeMailServer::Session> smtp;
};

// One row of the Outcomes table, filled by position. The two scripts are plain function pointers,
// so the lambdas given for them cannot capture anything. Rows must write out pop3_port_unused
// despite its default, because the labels follow it.
struct Scenario {
  // This is more than a message for failures: Outcomes checks for logins in clear only where the
  // name begins with "upgrades". Renaming such a row switches that check off without any test
  // failing.
  const char* name;
  void (*pop3)(FakeMailServer::Script&);
  void (*smtp)(FakeMailServer::Script&);
  bool pop3_port_unused = false;
  const char* pop3_label;
  const char* smtp_label;
};

// Starts both servers, runs the connection test against them and returns the labels together with
// what each server recorded. It reads only the scripts and the port flag of the scenario;
// comparing names and labels is left to the caller.
Outcome RunScenario(const Scenario& s, const TestCertificate& certificate) {
  FakeMailServer pop3(FakeMailServer::Protocol::kPop3);
  FakeMailServer smtp(FakeMailServer::Protocol::kSmtp);
  // The scripts and the certificate are set before Start, so the servers have their whole
  // behaviour before a client can connect.
  s.pop3(pop3.script());
  s.smtp(smtp.script());
  pop3.UseTls(certificate);
  smtp.UseTls(certificate);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
  // function returns an Outcome.
  EXPECT_TRUE(pop3.Start() && smtp.Start());
  ConnectionTestSettings settings;
  settings.host = "127.0.0.1";
  // With the flag set, the POP3 server runs but is not contacted. Its session list stays empty and
  // the wait below finds zero closed of zero connections.
  settings.pop3_port = s.pop3_port_unused ? UnusedPort() : pop3.port();
  settings.smtp_port = smtp.port();
  settings.user = "shop";
  // The space shows that the password travels whole, and "s3cret" is the part that the check on
  // the result details searches for.
  settings.password = "s3cret pass";
  // The scenarios with a stalling server finish only when this time runs out, so a longer deadline
  // makes the whole table slower.
  settings.deadline = std::chrono::milliseconds(1500);
  settings.ca_file = certificate.cert_file();
  Outcome out;
  // The callback reports both the waiting stage and the final one for each protocol, so a full run
  // appends four labels. The detail text is checked at each call, not just at the end.
  RunConnectionTest(settings, [&](MailProtocol p, ProbeStage stage, const ProbeResult& r) {
    out.labels.push_back(ProbeLabelText(p, stage));
    EXPECT_EQ(r.detail.find("s3cret"), std::string::npos);
  });
  // The session records are read only after the servers have seen their connections close. Reading
  // sooner could miss the last commands, such as QUIT.
  for (FakeMailServer* server : {&pop3, &smtp})
    EXPECT_TRUE(server->WaitUntil([&] { return server->closed_connections() == server->connections(); }));
  out.pop3 = pop3.sessions();
  out.smtp = smtp.sessions();
  return out;
}

TEST(ConnectionProbe, Outcomes) {
  const Scenario scenarios[] = {
      {"both good", [](FakeMailServer::Script&) {}, [](FakeMailServer::Script&) {}, false,
       "Test Connecting POP3...Successful!", "Test Connecting SMTP...Successful!"},
      {"POP3 login refused, SMTP still tested", [](FakeMailServer::Script& s) { s.refuse_login = true; },
       [](FakeMailServer::Script&) {}, false, "Test Connecting POP3...Fail!", "Test Connecting SMTP...Successful!"},
      {"POP3 refused at the port", [](FakeMailServer::Script&) {}, [](FakeMailServer::Script&) {}, true,
       "Test Connecting POP3...Fail!", "Test Connecting SMTP...Successful!"},
      {"both stall: each ends at its deadline", [](FakeMailServer::Script& s) { s.stall_at = Moment::kLogin; },
       [](FakeMailServer::Script& s) { s.stall_at = Moment::kGreeting; }, false, "Test Connecting POP3...Fail!",
       "Test Connecting SMTP...Fail!"},
      {"SMTP login refused", [](FakeMailServer::Script&) {}, [](FakeMailServer::Script& s) { s.refuse_login = true; },
       false, "Test Connecting POP3...Successful!", "Test Connecting SMTP...Fail!"},
      {"upgrades offered and made",
       [](FakeMailServer::Script& s) { s.offer_starttls = true; },
       [](FakeMailServer::Script& s) { s.offer_starttls = true; }, false, "Test Connecting POP3...Successful!",
       "Test Connecting SMTP...Successful!"},
      {"upgrades offered and refused",
       [](FakeMailServer::Script& s) {
         // An offered but refused upgrade must end in failure. Carrying on without encryption
         // would log in and turn the label into "Successful!".
         s.offer_starttls = true;
         s.upgrade = Upgrade::kRefuse;
       },
       [](FakeMailServer::Script& s) {
         s.offer_starttls = true;
         s.upgrade = Upgrade::kRefuse;
       },
       false, "Test Connecting POP3...Fail!", "Test Connecting SMTP...Fail!"},
      {"upgrades offered and broken",
       [](FakeMailServer::Script& s) {
         // Here the server agrees to the upgrade and the handshake then breaks, which must fail
         // just as a refusal does.
         s.offer_starttls = true;
         s.upgrade = Upgrade::kBreak;
       },
       [](FakeMailServer::Script& s) {
         s.offer_starttls = true;
         s.upgrade = Upgrade::kBreak;
       },
       false, "Test Connecting POP3...Fail!", "Test Connecting SMTP...Fail!"},
  };
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  for (const Scenario& s : scenarios) {
    const Outcome out = RunScenario(s, certificate);
    // Comparing the whole list also fixes the order and the count: POP3 finishes before SMTP
    // begins, and a POP3 failure does not suppress the SMTP pair.
    EXPECT_EQ(out.labels, (Strings{"Test Connecting POP3...Please wait", s.pop3_label,
                                   "Test Connecting SMTP...Please wait", s.smtp_label}))
        << s.name;
    // Whatever happened, no password crossed the line in clear after an
    // offer to encrypt.
    for (const auto* sessions : {&out.pop3, &out.smtp})
      for (const auto& session : *sessions)
        for (const std::string& command : session.clear_commands) {
          // PASS is the POP3 command that carries the password and AUTH starts the SMTP login.
          // USER is not counted, as it carries only the name. In scenarios without an offer a
          // login in clear is expected, hence the test on the name.
          const bool login = command.starts_with("PASS") || command.starts_with("AUTH");
          EXPECT_FALSE(login && std::string(s.name).starts_with("upgrades")) << s.name << ": " << command;
        }
  }
}

TEST(ConnectionProbe, DialoguesAsSent) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  // The labels can stay empty because RunScenario does not look at them.
  const Scenario plain{"plain", [](FakeMailServer::Script&) {}, [](FakeMailServer::Script&) {}, false, "", ""};
  Outcome out = RunScenario(plain, certificate);
  ASSERT_EQ(out.pop3.size(), 1u);
  // The probe goes one step past the login: NOOP has to be answered on the logged-in session
  // before QUIT ends it.
  EXPECT_EQ(Verbs(out.pop3[0].commands), (Strings{"CAPA", "USER", "PASS", "NOOP", "QUIT"}));
  EXPECT_EQ(out.pop3[0].user, "shop");
  EXPECT_EQ(out.pop3[0].password, "s3cret pass");
  ASSERT_EQ(out.smtp.size(), 1u);
  EXPECT_EQ(Verbs(out.smtp[0].commands), (Strings{"EHLO", "AUTH", "NOOP", "QUIT"}));

  const Scenario tls{"tls", [](FakeMailServer::Script& s) { s.offer_starttls = true; },
                     [](FakeMailServer::Script& s) { s.offer_starttls = true; }, false, "", ""};
  out = RunScenario(tls, certificate);
  // clear_commands holds what arrived before encryption began, while commands holds the whole
  // session. CAPA therefore appears twice in the full list, since capabilities read before the
  // upgrade are asked for again under TLS.
  EXPECT_EQ(Verbs(out.pop3[0].clear_commands), (Strings{"CAPA", "STLS"}));
  EXPECT_EQ(Verbs(out.pop3[0].commands), (Strings{"CAPA", "STLS", "CAPA", "USER", "PASS", "NOOP", "QUIT"}));
  EXPECT_EQ(Verbs(out.smtp[0].clear_commands), (Strings{"EHLO", "STARTTLS"}));
  EXPECT_TRUE(out.pop3[0].logged_in && out.smtp[0].logged_in);
}

TEST(ConnectionProbe, ResultsSayWhetherEncrypted) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  FakeMailServer pop3(FakeMailServer::Protocol::kPop3);
  pop3.script().offer_starttls = true;
  pop3.UseTls(certificate);
  // This server gets no STARTTLS offer, so the same settings with only the port changed give the
  // unencrypted result.
  FakeMailServer clear(FakeMailServer::Protocol::kPop3);
  ASSERT_TRUE(pop3.Start() && clear.Start());
  ProbeSettings s;
  s.host = "127.0.0.1";
  s.user = "shop";
  s.password = "pw";
  s.ca_file = certificate.cert_file();
  s.port = pop3.port();
  ProbeResult r = ProbePop3(s);
  EXPECT_TRUE(r.ok && r.encrypted) << r.detail;
  s.port = clear.port();
  r = ProbePop3(s);
  EXPECT_TRUE(r.ok && !r.encrypted) << r.detail;
  EXPECT_EQ(r.detail, "Logged in. The connection is not encrypted.");
  // The port still points at the working server, so the missing user name is the only reason left
  // for the failure.
  s.user = "";
  r = ProbePop3(s);
  EXPECT_FALSE(r.ok);
  // The user name is restored first, so that the host with a space in it is what both probes
  // refuse.
  s.user = "shop";
  s.host = "bad host";
  EXPECT_FALSE(ProbePop3(s).ok);
  EXPECT_FALSE(ProbeSmtp(s).ok);
}

}  // namespace
}  // namespace brask::mail
