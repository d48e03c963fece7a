/*
 * Prepares a libcurl handle for a mail dialogue and puts its failures into words. MailUrl checks
 * the host and port before they reach a URL, and SetMailHandleOptions then applies the address,
 * login, TLS and time limits.
 */
#include "platform/mail/curl_options.h"

namespace brask::mail {

namespace {

// Claims all bytes, since a smaller count would abort the transfer; without a callback libcurl
// would write them to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Rounds up, so 1500 ms gives 2 and 1 ms gives 1 rather than 0, which would not act as a short
// limit.
long WholeSeconds(std::chrono::milliseconds ms) {
  return static_cast<long>((ms.count() + 999) / 1000);
}

}  // namespace

std::string MailUrl(const std::string& scheme, const std::string& host, int port) {
  if (host.empty() || host.size() > 253 || port < 1 || port > 65535) return "";
  bool colon = false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':';
    if (!ok) return "";
    colon = colon || c == ':';
  }
  const std::string shown = colon ? "[" + host + "]" : host;
  return scheme + "://" + shown + ":" + std::to_string(port);
}

void SetMailHandleOptions(CURL* curl, const MailHandleOptions& o, char* error) {
  // libcurl copies string options, so the options may go away after this call; the error buffer is
  // not copied.
  curl_easy_setopt(curl, CURLOPT_URL, o.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, o.protocol);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  // STARTTLS whenever the server offers it; the guard (starttls_guard.h)
  // stops the dialogue when the offer turns out empty.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
  if (!o.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, o.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, o.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, WholeSeconds(o.timeout));
  // A transfer that moves nothing for that long has stalled.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, WholeSeconds(o.timeout));
}

std::string CurlErrorText(CURLcode code, const char* error, bool upgrade_refused) {
  // Comes first because libcurl's own message would only tell of a callback that stopped the
  // transfer.
  if (upgrade_refused) return "The server offered STARTTLS but refused it; nothing was sent unencrypted";
  if (error != nullptr && error[0] != '\0') return error;
  return curl_easy_strerror(code);
}

}  // namespace brask::mail
