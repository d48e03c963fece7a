// FakeHttpServer: an HTTP/1.1 server on 127.0.0.1 for tests and
// benchmarks. It records every request (line, headers, body), keeps
// connections alive as HTTP/1.1 does, and answers by the longest matching
// path prefix:
//
//   FakeHttpServer gateway;
//   gateway.Answer("/appserv/smsc_credit.php", "200,1234.50");
//   gateway.Answer("/appserv/smsc.php", "60123456789,77,200");
//   gateway.Redirect("/old", "http://127.0.0.1:1/new");
//   gateway.Stall("/slow");         // reads the request, answers nothing
//   gateway.CloseEarly("/broken");  // announces 100 bytes, sends 5, closes
//   gateway.Handle("/login", [](const HttpRequest& r) { return HttpResponse{...}; });
//   gateway.Raw("/chunked", "HTTP/1.1 200 OK\r\n...", false);  // the bytes as they stand
//   gateway.UseTls(certificate);    // https: TLS from the first byte
//   ASSERT_TRUE(gateway.Start());
//
// A path with no route gets 404.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/net/tcp_test_server.h"
#include "support/net/test_certificate.h"

namespace brask::testing {

struct HttpRequest {
  int connection = 0;
  std::string method;
  std::string target;  // path and query, as sent
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any letter case), "" when none.
  std::string Header(std::string_view name) const;
  // The target's path without the query.
  std::string Path() const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::string location;  // for redirects
};

class FakeHttpServer : public TcpTestServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  FakeHttpServer() = default;
  ~FakeHttpServer() override;

  // Routes are set before Start.
  void Answer(const std::string& prefix, const std::string& body, int status = 200);
  void Redirect(const std::string& prefix, const std::string& location, int status = 302);
  void Stall(const std::string& prefix);
  void CloseEarly(const std::string& prefix);
  void Handle(const std::string& prefix, Handler handler);
  // Answers with `bytes` as they stand (any reply form, right or wrong),
  // then closes the connection when close_after, without saying so.
  void Raw(const std::string& prefix, const std::string& bytes, bool close_after);
  // REQUIRES: before Start. Every connection speaks TLS with this
  // certificate from its first byte.
  void UseTls(const TestCertificate& certificate);

  std::vector<HttpRequest> requests() const;
  size_t request_count() const;

 protected:
  void Serve(ServerConnection& connection, int number) override;

 private:
  enum class Kind { kAnswer, kStall, kCloseEarly, kRaw, kRawClose };
  struct Route {
    std::string prefix;
    Kind kind = Kind::kAnswer;
    Handler handler;
    std::string raw;
  };
  const Route* Find(const std::string& path) const;

  std::vector<Route> routes_;
  std::vector<HttpRequest> requests_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_{nullptr, SSL_CTX_free};
};

}  // namespace brask::testing
