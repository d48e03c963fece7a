#include "platform/mail/smtp_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "platform/mail/curl_global.h"
#include "platform/mail/curl_options.h"
#include "platform/mail/mail_address.h"
#include "platform/mail/starttls_guard.h"

namespace brask::mail {

struct SmtpTransport::Impl {
  SmtpSettings settings;
  StatusCallback on_status;
  CURL* curl = nullptr;
  StartTlsGuard guard{StartTlsGuard::Protocol::kSmtp};
  bool encrypted = false;
  int connections = 0;
  std::string_view upload;
  size_t uploaded = 0;
  char error[CURL_ERROR_SIZE] = {};

  void Status(const std::string& text) {
    if (on_status) on_status(text);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    return self->guard.OnLine(std::string_view(data, size * count)) ? size * count : 0;
  }

  static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = std::min(size * count, self->upload.size() - self->uploaded);
    std::memcpy(buffer, self->upload.data() + self->uploaded, n);
    self->uploaded += n;
    return n;
  }

  // Runs one transfer and keeps the connection count and the TLS state.
  SmtpResult Perform() {
    guard.Reset();
    error[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    long made = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &made);
    connections += static_cast<int>(made);
    if (made > 0) encrypted = guard.upgraded() && code == CURLE_OK;
    if (code == CURLE_OK) return {true, ""};
    return {false, CurlErrorText(code, error, guard.refused())};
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
  const std::string url = MailUrl("smtp", m.settings.host, m.settings.port);
  if (url.empty()) return {false, "The mail server's name or port is not valid"};
  EnsureCurlGlobalInit();
  m.curl = curl_easy_init();
  if (m.curl == nullptr) return {false, "Out of memory"};
  MailHandleOptions options;
  options.url = url;
  options.protocol = "smtp";
  options.user = m.settings.user;
  options.password = m.settings.password;
  options.ca_file = m.settings.ca_file;
  options.timeout = m.settings.timeout;
  SetMailHandleOptions(m.curl, options, m.error);
  curl_easy_setopt(m.curl, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(m.curl, CURLOPT_HEADERDATA, &m);
  // The greeting dialogue and a NOOP, all within the deadline.
  curl_easy_setopt(m.curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(m.curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(m.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m.settings.timeout.count()));
  m.Status("Connecting to " + m.settings.host + ":" + std::to_string(m.settings.port) + "...");
  SmtpResult result = m.Perform();
  if (!result.ok) {
    curl_easy_cleanup(m.curl);
    m.curl = nullptr;
    return result;
  }
  m.Status("Connected to " + m.settings.host + ":" + std::to_string(m.settings.port) + ".");
  m.Status(m.encrypted ? "The connection to the mail server is encrypted (STARTTLS)."
                       : "The connection to the mail server is not encrypted.");
  return result;
}

SmtpResult SmtpTransport::Send(const SmtpEnvelope& envelope, std::string_view message) {
  Impl& m = *impl_;
  if (m.curl == nullptr) return {false, "Not connected to the mail server"};
  if (!IsSafeMailAddress(envelope.from)) return {false, "The sender's e-mail address is not valid"};
  if (envelope.recipients.empty()) return {false, "The message has no recipient"};
  curl_slist* recipients = nullptr;
  for (const std::string& r : envelope.recipients) {
    if (!IsSafeMailAddress(r)) {
      curl_slist_free_all(recipients);
      return {false, "A recipient's e-mail address is not valid"};
    }
    recipients = curl_slist_append(recipients, ("<" + r + ">").c_str());
  }
  const std::string from = "<" + envelope.from + ">";
  m.upload = message;
  m.uploaded = 0;
  curl_easy_setopt(m.curl, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(m.curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(m.curl, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(m.curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(m.curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(m.curl, CURLOPT_READFUNCTION, &Impl::OnRead);
  curl_easy_setopt(m.curl, CURLOPT_READDATA, &m);
  curl_easy_setopt(m.curl, CURLOPT_UPLOAD, 1L);
  SmtpResult result = m.Perform();
  // The handle must not keep pointers to what is freed here.
  curl_easy_setopt(m.curl, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(m.curl, CURLOPT_MAIL_FROM, nullptr);
  curl_easy_setopt(m.curl, CURLOPT_UPLOAD, 0L);
  curl_slist_free_all(recipients);
  m.upload = {};
  return result;
}

void SmtpTransport::Disconnect() {
  Impl& m = *impl_;
  if (m.curl == nullptr) return;
  // Closing the handle's connection sends QUIT.
  curl_easy_cleanup(m.curl);
  m.curl = nullptr;
  m.Status("Disconnected.");
}

bool SmtpTransport::connected() const { return impl_->curl != nullptr; }
bool SmtpTransport::encrypted() const { return impl_->encrypted; }
int SmtpTransport::connections_made() const { return impl_->connections; }

}  // namespace brask::mail
