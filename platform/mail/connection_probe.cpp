/*
 * Tests a mail account by running a short POP3 and a short SMTP dialogue and condensing each into
 * a ProbeResult. The POP3 side drives a libcurl handle whose reply lines pass through a
 * StartTlsGuard, which can stop the dialogue; the SMTP side leaves the dialogue to SmtpTransport.
 * RunConnectionTest runs one after the other on the calling thread and reports through the
 * observer.
 */
#include "platform/mail/connection_probe.h"

#include <curl/curl.h>

#include "platform/mail/curl_global.h"
#include "platform/mail/curl_options.h"
#include "platform/mail/smtp_transport.h"
#include "platform/mail/starttls_guard.h"

namespace brask::mail {

namespace {

// libcurl takes any return other than the byte count as an error, so the 0 for a line the guard
// rejects aborts the transfer. The data has no terminating zero, hence the explicit length.
size_t OnPop3Header(char* data, size_t size, size_t count, void* user) {
  auto* guard = static_cast<StartTlsGuard*>(user);
  return guard->OnLine(std::string_view(data, size * count)) ? size * count : 0;
}

std::string EncryptionNote(bool encrypted) {
  return encrypted ? "The connection is encrypted." : "The connection is not encrypted.";
}

}  // namespace

ProbeResult ProbePop3(const ProbeSettings& s) {
  const std::string url = MailUrl("pop3", s.host, s.port);
  if (url.empty()) return {false, false, "The mail server's name or port is not valid"};
  if (s.user.empty()) return {false, false, "No user name to log in with"};
  EnsureCurlGlobalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {false, false, "Out of memory"};
  char error[CURL_ERROR_SIZE] = {};
  // The handle keeps bare pointers to the guard and the error buffer, so both must live until
  // curl_easy_cleanup, which may still exchange lines with the server.
  StartTlsGuard guard(StartTlsGuard::Protocol::kPop3);
  MailHandleOptions options;
  options.url = url + "/";
  options.protocol = "pop3";
  options.user = s.user;
  options.password = s.password;
  options.ca_file = s.ca_file;
  options.timeout = s.deadline;
  SetMailHandleOptions(curl, options, error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnPop3Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &guard);
  // This limit covers the dialogue as a whole; the ones from SetMailHandleOptions bound only the
  // connect, a single reply or a stall, and a slow server could stay within each of them for long.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.deadline.count()));
  // Greeting, STLS and login make the test; a NOOP closes the dialogue
  // (a connect-only handle would close without QUIT).
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  // The reply to NOOP is a single line; without this libcurl would go on to wait for a message
  // body.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  const CURLcode code = curl_easy_perform(curl);
  ProbeResult result;
  result.ok = code == CURLE_OK;
  // Stays false when the login fails after a successful upgrade: the flag describes a working
  // connection only.
  result.encrypted = result.ok && guard.upgraded();
  result.detail = result.ok ? "Logged in. " + EncryptionNote(result.encrypted) : CurlErrorText(code, error, guard.refused());
  // Closing sends QUIT.
  curl_easy_cleanup(curl);
  return result;
}

ProbeResult ProbeSmtp(const ProbeSettings& s) {
  SmtpSettings settings;
  settings.host = s.host;
  settings.port = s.port;
  settings.user = s.user;
  settings.password = s.password;
  settings.timeout = s.deadline;
  settings.ca_file = s.ca_file;
  SmtpTransport smtp(settings);
  const SmtpResult connected = smtp.Connect();
  ProbeResult result;
  result.ok = connected.ok;
  // Read before Disconnect, while the session it describes is still open.
  result.encrypted = connected.ok && smtp.encrypted();
  result.detail = connected.ok ? "Connected. " + EncryptionNote(result.encrypted) : connected.error;
  smtp.Disconnect();
  return result;
}

std::string ProbeLabelText(MailProtocol protocol, ProbeStage stage) {
  const char* name = protocol == MailProtocol::kPop3 ? "POP3" : "SMTP";
  const char* end = stage == ProbeStage::kWaiting      ? "...Please wait"
                    : stage == ProbeStage::kSuccessful ? "...Successful!"
                                                       : "...Fail!";
  return std::string("Test Connecting ") + name + end;
}

// Blocks until both dialogues are over. The observer may be empty, and the result it is handed
// lives only for the duration of the call.
void RunConnectionTest(const ConnectionTestSettings& settings, const ProbeObserver& observer) {
  for (MailProtocol protocol : {MailProtocol::kPop3, MailProtocol::kSmtp}) {
    ProbeSettings s;
    s.host = settings.host;
    s.port = protocol == MailProtocol::kPop3 ? settings.pop3_port : settings.smtp_port;
    s.user = settings.user;
    s.password = settings.password;
    s.deadline = settings.deadline;
    s.ca_file = settings.ca_file;
    if (observer) observer(protocol, ProbeStage::kWaiting, ProbeResult{});
    const ProbeResult result = protocol == MailProtocol::kPop3 ? ProbePop3(s) : ProbeSmtp(s);
    if (observer) observer(protocol, result.ok ? ProbeStage::kSuccessful : ProbeStage::kFailed, result);
  }
}

}  // namespace brask::mail
