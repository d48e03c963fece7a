// A gateway's HTTP reply from anything posing as one: the bytes are what a
// local server sends back to the HTTP client's form post before it closes
// the connection. The client reads status lines, headers, lengths and
// chunks from them; it must never read out of bounds, allocate without
// bound or wait beyond its timeout, and a reply body it returns is never
// longer than what came in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/fuzz_reach.h"
#include "platform/http/http_client.h"

namespace {

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
};

// Accepts one connection, reads the request's head, sends the reply bytes
// and closes.
void Serve(int listen_fd, const uint8_t* data, size_t size) {
  pollfd p{listen_fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) <= 0) return;
  const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(c, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(c, SHUT_WR);
  ::close(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  static Listener listener;
  brask::http::HttpSettings settings;
  settings.read_timeout = std::chrono::milliseconds(2000);
  settings.max_reply_bytes = 4096;
  brask::http::HttpClient client(settings);
  std::thread server(Serve, listener.fd, data, size);
  const std::string body = client.PostPath("127.0.0.1:" + std::to_string(listener.port), "/appserv/smsc.php?a=1");
  server.join();
  // A reply was read whole.
  if (client.last_status() != 0) fuzzreach::Reached();
  if (body.size() > size || body.size() > settings.max_reply_bytes) std::abort();
  // A body is only ever returned from a reply read whole.
  if (!body.empty() && !client.last_error().empty()) std::abort();
  return 0;
}
