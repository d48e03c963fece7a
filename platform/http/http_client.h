// The HTTP client of the SMS gateways: a small HTTP/1.1 client of our own
// over platform/net's connection (TLS by OpenSSL for https). One client
// keeps its connection alive from one request to the next, so a job
// posting to one gateway per contact opens one connection, not one per
// contact, and a request costs little more than its bytes.
//
// Replies: a Content-Length, chunked, or read to the close; 1xx replies
// passed over. A kept connection the server has closed is made again; one
// that fails before any byte of the reply is tried once more on a new
// connection (the server may have closed it at that moment). No proxy is
// used, and an address with a user name or password in it is refused.
//
// Every failure (no connection, a stall, an HTTP status other than 2xx, a
// reply over the size limit, a malformed address) gives an empty reply "":
// the gateway protocols read that as "not sent".
//
// Nothing here logs: URLs, form bodies and replies carry user ids and
// passwords. last_error() holds a short description of the last failure
// (never a URL's path or query, nor a body).
//
// Not thread-safe: one thread uses one client.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brask::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "name=value&name=value", every byte but the unreserved ones (letters,
// digits, "-", ".", "_", "~") percent-encoded.
std::string FormEncode(const FormFields& fields);

struct HttpSettings {
  std::string user_agent = "QUILM Contacts";
  // Connecting may take this long, and then each piece of the reply (the
  // status line, each header line, the body) must come within it.
  std::chrono::milliseconds read_timeout{5000};
  // A longer reply is a failure (a gateway's reply is a few lines).
  size_t max_reply_bytes = 1 << 20;
  // PEM certificates to trust for https:// (empty: the system's).
  std::string ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The per-contact form post: POST to "http://" + server + path_and_query
  // with an empty body of type application/x-www-form-urlencoded; no
  // redirect is followed. `server` is a host name or address with an
  // optional ":port" ("gw.example.com", "127.0.0.1:8080", "[::1]:8080");
  // anything else in it fails. A path not starting with "/" gets one, so
  // the path can never change the host; a path holding a blank, a control
  // character or a byte beyond ASCII fails (it would change the request),
  // and a "#" ends it (a fragment is never sent).
  std::string PostPath(std::string_view server, std::string_view path_and_query);

  // PostForm: POST the fields, form-encoded, to `url` (http:// or
  // https://); redirects are followed, at most 10 and only to http or
  // https (301, 302 and 303 turn the post into a GET, as browsers do; 307
  // and 308 post again).
  std::string PostForm(std::string_view url, const FormFields& fields);

  long last_status() const;             // the last reply's HTTP status, 0 when none
  const std::string& last_error() const;  // why the last request failed, "" when it did not
  int connections_made() const;         // connections opened since construction

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brask::http
