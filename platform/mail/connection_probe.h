// The preferences form's connection test: a short POP3 and SMTP dialogue
// with the values on the screen, each within a deadline. No widgets here:
// the form turns the outcomes into its labels with ProbeLabelText.
//
// POP3: greeting, CAPA, STLS when offered (TLS follows), the login (USER/
// PASS, or the SASL login the server lists), NOOP, QUIT. SMTP: greeting, EHLO,
// STARTTLS when offered, AUTH when a user name is given, NOOP, QUIT.
// After an offer to upgrade, nothing is sent in clear: a refused or failed
// upgrade is a failure and the password never leaves the machine.
// Nothing is logged; the outcome's detail carries no password.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace brask::mail {

enum class MailProtocol { kPop3, kSmtp };

struct ProbeSettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  // The whole dialogue must end within this.
  std::chrono::milliseconds deadline{5000};
  std::string ca_file;  // as SmtpSettings::ca_file
};

struct ProbeResult {
  bool ok = false;
  bool encrypted = false;  // the dialogue ran over TLS after an upgrade
  std::string detail;      // why it failed, or how it connected
};

// POP3 needs a user name: without one the test fails (there is no login
// to test).
ProbeResult ProbePop3(const ProbeSettings& settings);
ProbeResult ProbeSmtp(const ProbeSettings& settings);

enum class ProbeStage { kWaiting, kSuccessful, kFailed };

// "Test Connecting POP3...Please wait", "Test Connecting SMTP...Successful!",
// "Test Connecting POP3...Fail!".
std::string ProbeLabelText(MailProtocol protocol, ProbeStage stage);

struct ConnectionTestSettings {
  std::string host;
  int pop3_port = 110;
  int smtp_port = 25;
  std::string user;
  std::string password;
  std::chrono::milliseconds deadline{5000};
  std::string ca_file;
};

// The test as the form runs it: POP3, then SMTP whatever POP3 gave. The
// observer hears kWaiting before each dialogue and the outcome after it.
using ProbeObserver = std::function<void(MailProtocol, ProbeStage, const ProbeResult&)>;
void RunConnectionTest(const ConnectionTestSettings& settings, const ProbeObserver& observer);

}  // namespace brask::mail
