// The gateways' HTTP client against the in-process fake gateway and the
// independent Python gateway: the request as sent, kept-alive connections,
// failures giving "", redirects, and templates decoded intact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/http/http_client.h"
#include "platform/sms/sms_template.h"
#include "support/net/fake_http_server.h"
#include "support/net/python_peer.h"
#include "support/net/test_certificate.h"

namespace brask::http {
namespace {

using brask::testing::FakeHttpServer;
using brask::testing::HttpRequest;
using brask::testing::HttpResponse;
using brask::testing::PythonPeer;
using brask::testing::TestCertificate;
using Strings = std::vector<std::string>;

std::string Server(const FakeHttpServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// PostPath sends its parameters in the query and leaves the body empty, which is why
// Content-Length must be "0" while Content-Type still names a form.
TEST(SmsTransport, PerContactPostAsSent) {
  FakeHttpServer gateway;
  // Answers are registered by path alone; the query in the requests below plays no part in finding
  // them.
  gateway.Answer("/appserv/smsc_credit.php", "200,1234.50");
  gateway.Answer("/appserv/smsc.php", "60123456789,77,200");
  ASSERT_TRUE(gateway.Start());
  HttpClient client;
  EXPECT_EQ(client.PostPath(Server(gateway), "/appserv/smsc_credit.php?username=u&password=p"), "200,1234.50");
  EXPECT_EQ(client.PostPath(Server(gateway), "/appserv/smsc.php?text=Hi%20there&phoneno=60123456789"),
            "60123456789,77,200");
  EXPECT_EQ(client.last_status(), 200);
  const std::vector<HttpRequest> requests = gateway.requests();
  // An ASSERT, because requests[1] is read next and would be out of range if a request were
  // missing.
  ASSERT_EQ(requests.size(), 2u);
  const HttpRequest& r = requests[1];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/appserv/smsc.php?text=Hi%20there&phoneno=60123456789");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.Header("Host"), Server(gateway));
  EXPECT_EQ(r.Header("User-Agent"), "QUILM Contacts");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Content-Length"), "0");
  EXPECT_EQ(r.Header("Expect"), "");
  EXPECT_EQ(r.body, "");
  // A path without its "/" cannot change the host.
  EXPECT_EQ(client.PostPath(Server(gateway), "@evil.example/appserv/smsc.php"), "");
  // The client has put the missing "/" in front. Joined directly to the address, the text up to
  // the "@" would have been read as a user name and what follows it as the host.
  EXPECT_EQ(gateway.requests().back().target, "/@evil.example/appserv/smsc.php");
}

TEST(SmsTransport, OneConnectionForManyRequests) {
  FakeHttpServer gateway;
  // "/" answers for paths that have no entry of their own, here /smsblast.asp and /send.
  gateway.Answer("/", "200");
  ASSERT_TRUE(gateway.Start());
  HttpClient client;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(client.PostPath(Server(gateway), "/smsblast.asp?n=" + std::to_string(i)), "200");
  EXPECT_EQ(client.PostForm("http://" + Server(gateway) + "/send", {{"a", "b"}}), "200");
  // The 20 posts and the form, made through two different methods, share one connection. It is
  // counted at both ends, so a connection opened but not used would show too.
  EXPECT_EQ(gateway.connections(), 1);
  EXPECT_EQ(client.connections_made(), 1);
}

TEST(SmsTransport, FailuresGiveAnEmptyReply) {
  FakeHttpServer gateway;
  gateway.Answer("/ok", "200");
  // The body looks like a gateway's success code, but with status 500 the caller must not get to
  // see it.
  gateway.Answer("/error", "200", 500);
  gateway.Stall("/stall");
  gateway.CloseEarly("/short");
  gateway.Redirect("/moved", "/ok");
  gateway.Answer("/big", std::string(2000, 'x'));
  ASSERT_TRUE(gateway.Start());
  HttpSettings settings;
  // The stalled path uses up this whole second, so a longer timeout makes the test slower by as
  // much.
  settings.read_timeout = std::chrono::milliseconds(1000);
  // Half the length of the reply at /big, which must therefore fail rather than come back cut
  // short.
  settings.max_reply_bytes = 1000;
  HttpClient client(settings);
  // A null server stands for the fake gateway, whose port is known only at run time. The others
  // are addresses that cannot work: 99999 is above the highest port, 65535, and the rest have a
  // path, a user name, no host or no port number. /moved fails although its target would answer
  // "200", because PostPath does not follow redirects; PostForm does.
  struct Case {
    const char* server;
    const char* path;
  } cases[] = {
      {nullptr, "/error"},  {nullptr, "/stall"}, {nullptr, "/short"}, {nullptr, "/moved"},
      {nullptr, "/big"},    {nullptr, "/none"},  {"127.0.0.1:1", "/ok"}, {"127.0.0.1:99999", "/ok"},
      {"gw/x", "/ok"},      {"user@127.0.0.1", "/ok"}, {"", "/ok"},    {"127.0.0.1:", "/ok"},
      {nullptr, "/bad path with blanks"},
  };
  for (const Case& c : cases) {
    const std::string server = c.server != nullptr ? c.server : Server(gateway);
    EXPECT_EQ(client.PostPath(server, c.path), "") << server << c.path;
    // An empty reply can also be a success, as /empty in ReplyForms shows. last_error is what
    // tells the two apart, so it must be set after each failure.
    EXPECT_FALSE(client.last_error().empty()) << server << c.path;
    // The client is still good for the next request.
    EXPECT_EQ(client.PostPath(Server(gateway), "/ok"), "200") << server << c.path;
  }
  EXPECT_EQ(client.PostPath("[::1]:1", "/ok"), "");
}

TEST(SmsTransport, PostFormFieldsAndRedirects) {
  FakeHttpServer gateway;
  // The handler puts the body it received into its reply, so the test can see the form as it
  // arrived.
  gateway.Handle("/login", [](const HttpRequest& r) {
    return HttpResponse{200, "<reply status=\"ok\" sessionid=\"S1\" body=\"" + r.body + "\"/>", "text/xml", ""};
  });
  gateway.Redirect("/old/login", "/login");
  gateway.Redirect("/elsewhere", "ftp://127.0.0.1/login");
  ASSERT_TRUE(gateway.Start());
  HttpClient client;
  const std::string base = "http://" + Server(gateway);
  // The values hold the characters that have a meaning in an encoded form: blank, &, =, + and %.
  // Left as they are, "a&b=c+d%" would be read as a password "a" and a further field "b".
  const FormFields fields = {{"username", "shop 1"}, {"password", "a&b=c+d%"}, {"to", "0123, 0124"}};
  // A blank is written as %20 and not as "+", and a real plus becomes %2B, so the two cannot be
  // confused.
  EXPECT_EQ(FormEncode(fields), "username=shop%201&password=a%26b%3Dc%2Bd%25&to=0123%2C%200124");
  const std::string reply = client.PostForm(base + "/login", fields);
  EXPECT_NE(reply.find("body=\"username=shop%201&password=a%26b%3Dc%2Bd%25&to=0123%2C%200124\""), std::string::npos)
      << reply;
  const HttpRequest login = gateway.requests().back();
  EXPECT_EQ(login.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(login.Header("User-Agent"), "QUILM Contacts");
  // A redirect within http is followed (the post becomes a GET, as browsers do).
  EXPECT_NE(client.PostForm(base + "/old/login", fields).find("status=\"ok\""), std::string::npos);
  EXPECT_EQ(gateway.requests().back().method, "GET");
  // Only http and https: neither a redirect to nor a request for anything else.
  EXPECT_EQ(client.PostForm(base + "/elsewhere", fields), "");
  // The fake gateway is listening on this port, so the empty reply comes from the scheme and not
  // from a missing server.
  EXPECT_EQ(client.PostForm("ftp://127.0.0.1:" + std::to_string(gateway.port()) + "/login", fields), "");
  // On Linux this file exists, so a client that accepted file URLs would return its text instead
  // of "".
  EXPECT_EQ(client.PostForm("file:///etc/passwd", fields), "");
}

TEST(SmsTransport, ReplyForms) {
  // Each reply form a gateway may use, and broken ones; the connection
  // is kept where the reply allows it and made again where it does not.
  struct Case {
    const char* path;
    const char* raw;
    // The server closes the connection once raw has been sent. /old depends on it: that reply
    // gives no length, so only the close marks the end of its body. /quiet-close does it without
    // saying so in its headers.
    bool close_after;
    const char* body;  // nullptr: the request fails
  } cases[] = {
      {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n60123\r\n3;x=1\r\n,77\r\n0\r\nX: y\r\n\r\n",
       false, "60123,77"},
      {"/continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n200", false, "200"},
      {"/old", "HTTP/1.0 200 OK\r\n\r\n200", true, "200"},
      {"/says-close", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\n200", true, "200"},
      {"/quiet-close", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n200", true, "200"},
      {"/empty", "HTTP/1.1 204 No Content\r\n\r\n", false, ""},
      {"/bad-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, nullptr},
      {"/huge-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFF\r\n", false, nullptr},
      {"/bad-length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, nullptr},
      {"/not-http", "SMTP/1.0 200 OK\r\n\r\n", false, nullptr},
      {"/gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, nullptr},
  };
  FakeHttpServer gateway;
  gateway.Answer("/ok", "200");
  for (const Case& c : cases) gateway.Raw(c.path, c.raw, c.close_after);
  ASSERT_TRUE(gateway.Start());
  HttpSettings settings;
  settings.read_timeout = std::chrono::milliseconds(2000);
  // FFFFFFF in /huge-chunk announces 268435455 bytes, far over this limit, though none of them
  // follow.
  settings.max_reply_bytes = 1000;
  HttpClient client(settings);
  for (const Case& c : cases) {
    // For /chunked, the chunks of 5 and 3 bytes join to "60123" and ",77"; the extension ";x=1"
    // and the closing "X: y" line are read and dropped. For /continue, the interim 100 reply is
    // skipped and the 200 after it is the answer.
    const std::string reply = client.PostPath(Server(gateway), c.path);
    if (c.body != nullptr) {
      EXPECT_EQ(reply, c.body) << c.path << ": " << client.last_error();
    } else {
      EXPECT_EQ(reply, "") << c.path;
      EXPECT_FALSE(client.last_error().empty()) << c.path;
    }
    // Anything left unread from the reply before would be taken as the start of this one, so each
    // case also proves that the client cleared the connection or gave it up. After /quiet-close it
    // must cope with a connection that has ended without notice.
    EXPECT_EQ(client.PostPath(Server(gateway), "/ok"), "200") << "after " << c.path;
  }
  // A new connection after each reply that ended one, and after each
  // failure; none otherwise.
  EXPECT_EQ(client.connections_made(), 1 + 3 + 5);
  EXPECT_EQ(gateway.connections(), client.connections_made());
}

TEST(SmsTransport, HttpsChecksTheServer) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  FakeHttpServer gateway;
  gateway.UseTls(certificate);
  gateway.Answer("/login", "<reply status=\"ok\"/>");
  ASSERT_TRUE(gateway.Start());
  const std::string port = std::to_string(gateway.port());
  HttpSettings trusting;
  // The certificate is named as its own authority. This setting is the only difference between
  // this client and the plain one below.
  trusting.ca_file = certificate.cert_file();
  HttpClient client(trusting);
  EXPECT_EQ(client.PostForm("https://127.0.0.1:" + port + "/login", {{"username", "shop"}}), "<reply status=\"ok\"/>")
      << client.last_error();
  EXPECT_EQ(gateway.requests().back().body, "username=shop");
  // The system's authorities do not know the throw-away certificate.
  HttpClient plain;
  EXPECT_EQ(plain.PostForm("https://127.0.0.1:" + port + "/login", {{"username", "shop"}}), "");
  EXPECT_FALSE(plain.last_error().empty());
  // Still the one request of the first client: the second gave up before sending its form, so the
  // user name never reached a server it could not verify.
  EXPECT_EQ(gateway.requests().size(), 1u);
}

// The independent gateway (Python's http.server) decodes what the
// templates expand to: every character of the message arrives intact and
// no value adds a parameter.
TEST(SmsTransport, PythonGatewayDecodesTemplates) {
  // A writable array, because mkdtemp replaces the six X's in place; the paths below must be built
  // after that call.
  char pattern[] = "/tmp/brask_gw_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string jsonl = std::string(pattern) + "/requests.jsonl";
  PythonPeer gateway("sms_gateway.py", {"serve", jsonl});
  ASSERT_TRUE(gateway.running());
  const std::string server = "127.0.0.1:" + std::to_string(gateway.port());
  const std::string with_alias =
      "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]&phoneno=[hphone]&service=0&"
      "sendname=[sendname]";
  HttpClient client;
  Strings replies;
  // Both ways of writing a blank in a query. The gateway must decode them to the same text, which
  // is why one per_contact block serves for both requests.
  for (const char* separator : {"%20", "+"}) {
    sms::SmsTemplateValues v;
    v.user_id = "shop 1";
    v.password = "p&ss=w#rd";
    v.send_name = "QUILM";
    v.hphone = "60123456789";
    // Unencoded, "&to=999" would add a parameter and "#" would end the query. The blank in front
    // and the tab at the end do not arrive: the summary shows the text trimmed on both sides.
    v.text = " A&to=999 caf\xC3\xA9 100% + #1\t";
    v.space_separator = separator;
    replies.push_back(client.PostPath(server, sms::ExpandSmsTemplate(with_alias, v)));
  }
  replies.push_back(client.PostForm("http://" + server + "/login", {{"username", "shop"}, {"password", "x y+z"}}));
  EXPECT_TRUE(gateway.Stop());
  // The 1, the 2 and the S3 follow the order of the requests, so the two template posts must come
  // before the login.
  EXPECT_EQ(replies, (Strings{"60123456789,1,200", "60123456789,2,200",
                              "<reply><status>ok</status><sessionid>S3</sessionid></reply>"}));
  int status = -1;
  // A second run of the script turns the recorded requests into text. It has to come before the
  // unlink, which must in turn precede rmdir, as that removes only an empty folder. The status
  // starts at -1 so that a result never filled in cannot pass for success.
  const std::string summary = PythonPeer::Run("sms_gateway.py", {"summary", jsonl}, &status);
  ::unlink(jsonl.c_str());
  ::rmdir(pattern);
  EXPECT_EQ(status, 0);
  const std::string per_contact =
      "query username=shop 1\n"
      "query password=p&ss=w#rd\n"
      "query text=A&to=999 caf\xC3\xA9 100% + #1\n"
      "query phoneno=60123456789\n"
      "query service=0\n"
      "query sendname=QUILM\n"
      "user-agent QUILM Contacts\n"
      "content-type application/x-www-form-urlencoded\n";
  // "connection 1" on all three requests shows the kept-alive connection from the side of an
  // independent server.
  EXPECT_EQ(summary, "request 1 connection 1 POST /appserv/smsc.php\n" + per_contact +
                         "request 2 connection 1 POST /appserv/smsc.php\n" + per_contact +
                         "request 3 connection 1 POST /login\n"
                         "form username=shop\n"
                         "form password=x y+z\n"
                         "user-agent QUILM Contacts\n"
                         "content-type application/x-www-form-urlencoded\n");
}

}  // namespace
}  // namespace brask::http
