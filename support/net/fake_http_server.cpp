/*
 * Keeps a list of routes and serves each connection in a loop: read the request line, headers and
 * body, record the request, then answer by the route found for its path. The helpers that add
 * routes differ only in the kind and data they store; Answer and Redirect are handlers with a
 * fixed reply. The request list is guarded by mutex_, while the routes and the TLS context are
 * read without it, which is why they have to be set before Start.
 */
#include "support/net/fake_http_server.h"
#include "platform/os/name_text.h"

#include <charconv>

namespace brask::testing {

namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other status still gets some reason text; the number is what carries the meaning.
    default: return "Status";
  }
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (brask::os::SameText(n, name)) return v;
  return "";
}

// Without a "?" find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

// Stops here, not only in the base class: by the time the base destructor runs, the routes, the
// request list and this class's Serve are gone.
FakeHttpServer::~FakeHttpServer() { Stop(); }

void FakeHttpServer::Answer(const std::string& prefix, const std::string& body, int status) {
  // Body and status are captured by value because the handler runs long after this call has
  // returned.
  Handle(prefix, [body, status](const HttpRequest&) { return HttpResponse{status, body, "text/plain", ""}; });
}

void FakeHttpServer::Redirect(const std::string& prefix, const std::string& location, int status) {
  Handle(prefix, [location, status](const HttpRequest&) { return HttpResponse{status, "", "text/plain", location}; });
}

void FakeHttpServer::Stall(const std::string& prefix) { routes_.push_back(Route{prefix, Kind::kStall, nullptr, ""}); }

void FakeHttpServer::CloseEarly(const std::string& prefix) {
  routes_.push_back(Route{prefix, Kind::kCloseEarly, nullptr, ""});
}

void FakeHttpServer::Handle(const std::string& prefix, Handler handler) {
  routes_.push_back(Route{prefix, Kind::kAnswer, std::move(handler), ""});
}

void FakeHttpServer::Raw(const std::string& prefix, const std::string& bytes, bool close_after) {
  routes_.push_back(Route{prefix, close_after ? Kind::kRawClose : Kind::kRaw, nullptr, bytes});
}

void FakeHttpServer::UseTls(const TestCertificate& certificate) {
  tls_.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_) return;
  if (SSL_CTX_use_certificate_file(tls_.get(), certificate.cert_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_.get(), certificate.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
    tls_.reset();
}

const FakeHttpServer::Route* FakeHttpServer::Find(const std::string& path) const {
  const Route* best = nullptr;
  // Only a strictly longer prefix replaces the best one, so of two routes with the same prefix the
  // one added first wins. With "/a" and "/a/b", the path "/a/b/c" takes the second.
  for (const Route& r : routes_)
    if (path.starts_with(r.prefix) && (best == nullptr || r.prefix.size() > best->prefix.size())) best = &r;
  return best;
}

std::vector<HttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeHttpServer::Serve(ServerConnection& c, int number) {
  if (tls_ && !c.StartTls(tls_.get())) return;
  std::string line;
  for (;;) {
    HttpRequest request;
    request.connection = number;
    if (!c.ReadLine(line, 65536)) return;
    const size_t sp1 = line.find(' ');
    // When there is no first space the search starts at the end of the line and finds nothing, so
    // the check below covers both cases.
    const size_t sp2 = line.find(' ', sp1 == std::string::npos ? line.size() : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = line.substr(sp2 + 1);
    for (;;) {
      if (!c.ReadLine(line, 65536)) return;
      // The empty line ends the headers; a line without a colon ends the connection.
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) return;
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      request.headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    const std::string length_text = request.Header("Content-Length");
    size_t length = 0;
    if (!length_text.empty()) {
      const auto [ptr, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
      // A length that does not parse or is above 1 MiB ends the connection before any of the body
      // is read.
      if (ec != std::errc() || length > (1u << 20)) return;
    }
    if (length > 0 && !c.ReadBytes(request.body, length)) return;
    // HTTP/1.0 closes after each reply unless agreed otherwise, so it counts as a request to
    // close.
    const bool close = brask::os::SameText(request.Header("Connection"), "close") || request.version == "HTTP/1.0";
    {
      std::lock_guard lock(mutex_);
      // Recorded before anything is answered, so a client that has its reply finds its request in
      // the list, and stalled or broken routes are recorded too.
      requests_.push_back(request);
    }
    Notify();

    const Route* route = Find(request.Path());
    if (route != nullptr && route->kind == Kind::kStall) {
      c.Stall();
      return;
    }
    if (route != nullptr && route->kind == Kind::kCloseEarly) {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nshort");
      return;
    }
    if (route != nullptr && (route->kind == Kind::kRaw || route->kind == Kind::kRawClose)) {
      // A raw reply that keeps the connection goes back to reading the next request, so the bytes
      // themselves must tell the client where the reply ends.
      if (!c.Write(route->raw) || route->kind == Kind::kRawClose) return;
      continue;
    }
    const HttpResponse response =
        route != nullptr ? route->handler(request) : HttpResponse{404, "not found", "text/plain", ""};
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    out += "Content-Type: " + response.content_type + "\r\n";
    if (!response.location.empty()) out += "Location: " + response.location + "\r\n";
    // The length is taken from the body as sent, so the client can find the end of the reply on a
    // connection that stays open.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n" + response.body;
    if (!c.Write(out) || close) return;
  }
}

}  // namespace brask::testing
