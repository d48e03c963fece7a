#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace brask::http {

namespace {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string Encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// host, host:port, [v6] or [v6]:port, nothing else.
bool IsServer(std::string_view s) {
  if (s.empty() || s.size() > 260) return false;
  size_t i = 0;
  if (s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (size_t k = 1; k < close; ++k)
      if (!(IsHostChar(s[k]) || s[k] == ':')) return false;
    i = close + 1;
  } else {
    while (i < s.size() && IsHostChar(s[i])) ++i;
    if (i == 0) return false;
  }
  if (i == s.size()) return true;
  if (s[i] != ':' || i + 1 == s.size() || s.size() - i - 1 > 5) return false;
  for (size_t k = i + 1; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

long WholeSeconds(std::chrono::milliseconds ms) { return static_cast<long>((ms.count() + 999) / 1000); }

}  // namespace

std::string FormEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += Encode(name) + "=" + Encode(value);
  }
  return out;
}

struct HttpClient::Impl {
  HttpSettings settings;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::string reply;
  bool too_long = false;
  long status = 0;
  std::string error;
  int connections = 0;
  bool form_mode = true;  // the handle's options are set for PostForm
  char error_buffer[CURL_ERROR_SIZE] = {};

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    if (self->reply.size() + n > self->settings.max_reply_bytes) {
      self->too_long = true;
      return 0;
    }
    self->reply.append(data, n);
    return n;
  }

  // Sets what differs between the two kinds of request (only when it
  // changes: a job posts thousands of the same kind), and the URL.
  void Prepare(const std::string& url, bool form) {
    if (form != form_mode) {
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, form ? "http,https" : "http");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, form ? 1L : 0L);
      form_mode = form;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    reply.clear();
    too_long = false;
    status = 0;
    error.clear();
    error_buffer[0] = '\0';
  }

  std::string Perform() {
    const CURLcode code = curl_easy_perform(curl);
    long made = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &made);
    connections += static_cast<int>(made);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      error = too_long ? "The reply is too long"
              : error_buffer[0] != '\0' ? std::string(error_buffer)
                                        : std::string(curl_easy_strerror(code));
      reply.clear();
      return "";
    }
    if (status < 200 || status > 299) {
      error = "HTTP status " + std::to_string(status);
      reply.clear();
      return "";
    }
    return std::move(reply);
  }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  EnsureCurlGlobalInit();
  Impl& m = *impl_;
  m.curl = curl_easy_init();
  if (m.curl == nullptr) return;
  // No "Expect: 100-continue" round trip.
  m.headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(m.curl, CURLOPT_HTTPHEADER, m.headers);
  curl_easy_setopt(m.curl, CURLOPT_USERAGENT, m.settings.user_agent.c_str());
  curl_easy_setopt(m.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m.curl, CURLOPT_ERRORBUFFER, m.error_buffer);
  curl_easy_setopt(m.curl, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(m.curl, CURLOPT_WRITEDATA, &m);
  curl_easy_setopt(m.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m.settings.read_timeout.count()));
  curl_easy_setopt(m.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(m.curl, CURLOPT_LOW_SPEED_TIME, WholeSeconds(m.settings.read_timeout));
  curl_easy_setopt(m.curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(m.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(m.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  m.form_mode = false;
  curl_easy_setopt(m.curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(m.curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (!m.settings.ca_file.empty()) curl_easy_setopt(m.curl, CURLOPT_CAINFO, m.settings.ca_file.c_str());
}

HttpClient::~HttpClient() {
  if (impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
  curl_slist_free_all(impl_->headers);
}

std::string HttpClient::PostPath(std::string_view server, std::string_view path_and_query) {
  Impl& m = *impl_;
  m.error.clear();
  m.status = 0;
  if (m.curl == nullptr) {
    m.error = "Out of memory";
    return "";
  }
  if (!IsServer(server)) {
    m.error = "The gateway's server name is not valid";
    return "";
  }
  std::string url = "http://" + std::string(server);
  if (!path_and_query.starts_with('/')) url += '/';
  url += path_and_query;
  m.Prepare(url, false);
  curl_easy_setopt(m.curl, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(m.curl, CURLOPT_COPYPOSTFIELDS, "");
  return m.Perform();
}

std::string HttpClient::PostForm(std::string_view url, const FormFields& fields) {
  Impl& m = *impl_;
  m.error.clear();
  m.status = 0;
  if (m.curl == nullptr) {
    m.error = "Out of memory";
    return "";
  }
  const std::string body = FormEncode(fields);
  m.Prepare(std::string(url), true);
  curl_easy_setopt(m.curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(m.curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  return m.Perform();
}

long HttpClient::last_status() const { return impl_->status; }
const std::string& HttpClient::last_error() const { return impl_->error; }
int HttpClient::connections_made() const { return impl_->connections; }

}  // namespace brask::http
