// Throughput of the mail and gateway clients against local peers, each
// beside a bare client that sends the same bytes over a plain socket (the
// peer's own rate):
// - 2 000 personalised mails (built, then sent on one connection) to
//   Debian's aiosmtpd sink, started once with /usr/bin/python3;
// - 2 000 per-contact gateway posts (template expanded, then posted on one
//   kept-alive connection) to the in-process fake gateway.
// Run: build/release/bench/net/net_bench --benchmark_repetitions=3
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_client.h"
#include "platform/mail/mime_builder.h"
#include "platform/mail/smtp_transport.h"
#include "platform/sms/sms_template.h"
#include "support/net/fake_http_server.h"
#include "support/net/python_peer.h"

namespace {

// Mails per iteration. It also feeds SetItemsProcessed, so the rate reported is in mails per
// second.
constexpr int kMails = 2000;
constexpr int kPosts = 2000;

// A blocking line-and-bytes client over TCP, for the bare clients.
class Socket {
 public:
  // Connects to the loopback address and aborts on failure, since a benchmark without its peer has
  // no result to give.
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    // Sends small writes at once. With Nagle's algorithm on, a short command could wait for the
    // peer's acknowledgement and the wait would be measured.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The object owns the descriptor; the benchmarks keep it as a local that is not copied, so it is
  // closed once.
  ~Socket() { ::close(fd_); }
  // send may take part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL turns
  // a closed connection into an error return in place of a SIGPIPE.
  void Write(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  // Cuts at LF and leaves the CR on, so an empty line comes back as a lone CR, which
  // BM_HttpBareClient relies on. Bytes read beyond the line stay in buffer_ for the next call.
  std::string Line() {
    for (;;) {
      const size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      Fill();
    }
  }
  // One SMTP reply (its last line).
  std::string Reply() {
    // A dash after the code marks a reply that goes on: 250-SIZE is skipped, 250 HELP ends it.
    // Reading all lines keeps the next Reply from picking up a leftover.
    std::string line;
    do line = Line();
    while (line.size() > 3 && line[3] == '-');
    return line;
  }
  // Uses what Line has already buffered before it reads more; for 0 it returns an empty string
  // without touching the socket.
  std::string Bytes(size_t n) {
    while (buffer_.size() < n) Fill();
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

 private:
  // Either adds at least one byte or aborts, on an error and on a closed connection alike, so the
  // loops in Line and Bytes cannot spin without progress.
  void Fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) std::abort();
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  int fd_;
  std::string buffer_;
};

// The sink, started once for every mail benchmark.
struct Sink {
  std::string dir;
  std::unique_ptr<brask::testing::PythonPeer> peer;
  Sink() {
    char pattern[] = "/tmp/brask_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    peer = std::make_unique<brask::testing::PythonPeer>("smtp_sink.py",
                                                        std::vector<std::string>{"serve", dir + "/mails.jsonl"});
    if (!peer->running()) std::abort();
  }
  // The peer is stopped before its file is deleted, and the file goes before the folder because
  // rmdir takes only an empty one.
  ~Sink() {
    peer->Stop();
    ::unlink((dir + "/mails.jsonl").c_str());
    ::rmdir(dir.c_str());
  }
  int port() const { return peer->port(); }
};

// Started by the first mail benchmark that asks and stopped at program exit; a run of the gateway
// benchmarks alone never starts it.
Sink& TheSink() {
  static Sink sink;
  return sink;
}

// Depends on i alone, so both mail benchmarks send the same mails. Twelve lines of 68 characters
// make up the bulk of the body.
brask::mail::MailMessage Personal(int i) {
  brask::mail::MailMessage m;
  m.from = {"Sales Desk", "sales@example.com"};
  m.to = {{"Contact " + std::to_string(i), "contact" + std::to_string(i) + "@example.org"}};
  m.subject = "Our new price list";
  m.body = "Dear Contact " + std::to_string(i) + ",\n\n";
  for (int k = 0; k < 12; ++k) m.body += "Our prices change from next month; the list below shows every item.\n";
  m.body += "\nTo stop these mails write to unsubscribe@example.com?subject=UNSUB:%20contact" + std::to_string(i) +
            "@example.org\n";
  return m;
}

// Boundary and date are fixed, so that they do not vary the message bytes between runs.
brask::mail::MimeOptions Options() {
  brask::mail::MimeOptions o;
  o.boundary = "=_bench";
  o.date = brask::mail::MailDate{1739408703, 480};
  return o;
}

// Doubles a dot at the start of a line, as SMTP requires: .note goes out as ..note. Otherwise a
// line with a single dot would end the mail early.
std::string DotStuffed(const std::string& message) {
  std::string out;
  size_t from = 0;
  while (from < message.size()) {
    const size_t end = message.find("\r\n", from);
    const std::string line = message.substr(from, end - from);
    if (!line.empty() && line[0] == '.') out += '.';
    out += line + "\r\n";
    from = end + 2;
  }
  return out;
}

// The messages are built and stuffed before the loop, so the time is that of the dialogue with the
// sink alone; BM_SmtpTransport also times the building.
void BM_SmtpBareClient(benchmark::State& state) {
  std::vector<std::string> messages;
  for (int i = 0; i < kMails; ++i) messages.push_back(DotStuffed(brask::mail::BuildMimeMessage(Personal(i), Options())));
  const int port = TheSink().port();
  for (auto _ : state) {
    Socket s(port);
    // The server speaks first in SMTP, so its greeting is read before EHLO is sent.
    s.Reply();
    s.Write("EHLO bench\r\n");
    s.Reply();
    for (int i = 0; i < kMails; ++i) {
      // Each command waits for its reply before the next one goes out. A code starting with 2 is
      // acceptance; DATA is answered with 3, meaning the text may follow.
      s.Write("MAIL FROM:<sales@example.com>\r\n");
      if (s.Reply()[0] != '2') std::abort();
      s.Write("RCPT TO:<contact" + std::to_string(i) + "@example.org>\r\n");
      if (s.Reply()[0] != '2') std::abort();
      s.Write("DATA\r\n");
      if (s.Reply()[0] != '3') std::abort();
      // The stuffed message ends in CRLF, so the added dot stands on a line of its own and closes
      // the mail.
      s.Write(messages[i] + ".\r\n");
      if (s.Reply()[0] != '2') std::abort();
    }
    s.Write("QUIT\r\n");
    s.Reply();
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}
// Real time is used because the client mostly waits for another process, which its own CPU time
// would not show.
BENCHMARK(BM_SmtpBareClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SmtpTransport(benchmark::State& state) {
  brask::mail::SmtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = TheSink().port();
  for (auto _ : state) {
    brask::mail::SmtpTransport smtp(settings);
    if (!smtp.Connect().ok) std::abort();
    for (int i = 0; i < kMails; ++i) {
      const std::string message = brask::mail::BuildMimeMessage(Personal(i), Options());
      // The same recipient that Personal puts into the message for this i.
      brask::mail::SmtpEnvelope envelope{"sales@example.com", {"contact" + std::to_string(i) + "@example.org"}};
      if (!smtp.Send(envelope, message).ok) std::abort();
    }
    smtp.Disconnect();
    // A reconnect along the way would add its cost to the figure, so more than one connection ends
    // the run.
    if (smtp.connections_made() != 1) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}
BENCHMARK(BM_SmtpTransport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The answer is set before the server starts, and both happen once, on the first call. A failed
// start aborts whoever asks.
brask::testing::FakeHttpServer& TheGateway() {
  static brask::testing::FakeHttpServer gateway;
  static const bool started = [] {
    gateway.Answer("/appserv/smsc.php", "60123456789,77,200");
    return gateway.Start();
  }();
  if (!started) std::abort();
  return gateway;
}

// The path before the question mark must match the one TheGateway answers. ExpandSmsTemplate fills
// the bracketed names from Values.
const char* kTemplate =
    "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]&phoneno=[hphone]&service=0";

brask::sms::SmsTemplateValues Values(int i) {
  brask::sms::SmsTemplateValues v;
  v.user_id = "shop";
  v.password = "secret";
  // For i below 2000 the number has eleven digits throughout, from 60121000000 to 60121001999.
  v.hphone = "6012" + std::to_string(1000000 + i);
  v.text = "Our new price list is out: see the shop for 20% off";
  return v;
}

// The requests are expanded before the loop, unlike in BM_HttpClient. The parameters travel in the
// query, so the body is empty and Content-Length is 0.
void BM_HttpBareClient(benchmark::State& state) {
  std::vector<std::string> requests;
  const std::string host = "127.0.0.1:" + std::to_string(TheGateway().port());
  for (int i = 0; i < kPosts; ++i)
    requests.push_back("POST " + brask::sms::ExpandSmsTemplate(kTemplate, Values(i)) + " HTTP/1.1\r\nHost: " + host +
                       "\r\nUser-Agent: QUILM Contacts\r\nAccept: */*\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n");
  for (auto _ : state) {
    Socket s(TheGateway().port());
    for (int i = 0; i < kPosts; ++i) {
      s.Write(requests[i]);
      size_t length = 0;
      // Reads headers up to the blank line. The prefix compared is 16 characters long, so the
      // number starts there, and stoul stops at the CR. Without that header the length stays 0.
      for (std::string line = s.Line(); line != "\r"; line = s.Line())
        if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
      // The body has to be taken off the connection, or the next reply would be read from the
      // middle of this one.
      benchmark::DoNotOptimize(s.Bytes(length));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_HttpBareClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HttpClient(benchmark::State& state) {
  const std::string server = "127.0.0.1:" + std::to_string(TheGateway().port());
  for (auto _ : state) {
    brask::http::HttpClient client;
    for (int i = 0; i < kPosts; ++i) {
      const std::string reply = client.PostPath(server, brask::sms::ExpandSmsTemplate(kTemplate, Values(i)));
      if (reply.empty()) std::abort();
    }
    // Confirms that all posts shared one kept-alive connection, as in the bare client, so that the
    // two figures compare.
    if (client.connections_made() != 1) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_HttpClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
