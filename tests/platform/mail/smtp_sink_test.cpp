// Mail read by an independent peer: Debian's aiosmtpd as the server
// (STARTTLS and a login required), Python's email module reading what
// arrived.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mail/mime_builder.h"
#include "platform/mail/smtp_transport.h"
#include "support/net/python_peer.h"
#include "support/net/test_certificate.h"

namespace brask::mail {
namespace {

using brask::testing::PythonPeer;
using brask::testing::TestCertificate;

// A scratch folder for the sink's JSON lines.
class SinkDir {
 public:
  SinkDir() {
    char pattern[] = "/tmp/brask_sink_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  // The file goes first, because rmdir removes only an empty folder.
  ~SinkDir() {
    ::unlink(file().c_str());
    ::rmdir(path_.c_str());
  }
  std::string file() const { return path_ + "/mails.jsonl"; }

 private:
  std::string path_;
};

// Runs the script a second time, in its summary mode, over the file the server wrote, and returns
// its output line by line. A last line without a newline would be left out.
std::vector<std::string> SummaryLines(const std::string& jsonl) {
  // Starts at a failing value, so a run that does not set the status cannot pass for a success.
  int status = -1;
  const std::string out = PythonPeer::Run("smtp_sink.py", {"summary", jsonl}, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(out.substr(from, at - from));
  return lines;
}

TEST(SmtpTransportSink, PythonReadsWhatWeSend) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  SinkDir dir;
  // The server is told to insist on TLS and on this login, so a mail in its file also shows that
  // the upgrade and the authentication took place.
  PythonPeer sink("smtp_sink.py", {"serve", dir.file(), "--cert", certificate.cert_file(), "--key",
                                   certificate.key_file(), "--require-tls", "--user", "shop", "--password",
                                   "s3cret pass"});
  ASSERT_TRUE(sink.running());

  SmtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = sink.port();
  settings.user = "shop";
  settings.password = "s3cret pass";
  // The test certificate is made for this run, so the client has to be told to trust it before the
  // upgrade can succeed.
  settings.ca_file = certificate.cert_file();
  settings.timeout = std::chrono::seconds(30);
  SmtpTransport smtp(settings);
  const SmtpResult connected = smtp.Connect();
  ASSERT_TRUE(connected.ok) << connected.error;
  EXPECT_TRUE(smtp.encrypted());

  // One personalised mail whose contact name tries to add a Bcc header,
  // with an HTML body and two attachments.
  MailMessage personal;
  personal.from = {"Sales Desk", "sales@example.com"};
  personal.to = {{"Eve\r\nBcc: spy@evil.example", "eve@example.org"}};
  personal.subject = "Caf\xC3\xA9 news\r\nBcc: spy@evil.example";
  // The text holds what the encodings have to protect: an equals sign, a non-ASCII letter and a
  // line with a lone dot, which would end the SMTP data if it were sent as it is.
  personal.body = "<html><p>Hello Eve, 100% = caf\xC3\xA9</p>\n.\n</html>";
  personal.html = true;
  std::string binary;
  // Because 7 and 256 share no factor, the first 256 steps produce each byte value once, zero, CR
  // and LF included. Only an exact transfer encoding brings all of them through.
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 7);
  personal.attachments = {{"price list.pdf", binary}, {"\xC3\x9C" "bersicht.txt", "plain\r\n"}};
  MimeOptions options;
  // The boundary is fixed because it appears in the expected Content-Type lines. Both mails use
  // these options.
  options.boundary = "=_sink";
  options.date = MailDate{1739408703, 480};
  // The envelope decides who receives the mail, and the headers built from the message only show
  // names. The second mail depends on the two being separate.
  const SmtpResult sent = smtp.Send(SmtpEnvelope{"sales@example.com", {"eve@example.org"}},
                                    BuildMimeMessage(personal, options));
  ASSERT_TRUE(sent.ok) << sent.error;

  // One BCC mail: the visible recipient in To, the batch only in the
  // envelope.
  MailMessage bcc;
  bcc.from = {"", "sales@example.com"};
  bcc.to = {{"", "list@example.com"}};
  bcc.subject = "Plain news";
  bcc.body = "Hello all";
  const SmtpResult batch = smtp.Send(
      SmtpEnvelope{"sales@example.com", {"list@example.com", "b1@example.org", "b2@example.org"}},
      BuildMimeMessage(bcc, options));
  ASSERT_TRUE(batch.ok) << batch.error;
  smtp.Disconnect();
  // The server is stopped before its file is summarised, so that both mails have been written by
  // then.
  EXPECT_TRUE(sink.Stop());

  // Both mails name connection 1, so the second send reused the first login. The sizes are those
  // of the decoded parts: the HTML body counts 48 bytes because its two line ends arrive as CR LF
  // and its accented letter takes two bytes. The HASH words only hold the place of a digest.
  const std::vector<std::string> expected = {
      "mail 1 connection 1 tls yes login shop",
      "envelope-from sales@example.com",
      "envelope-to eve@example.org",
      "header From: Sales Desk <sales@example.com>",
      "header To: \"EveBcc: spy@evil.example\" <eve@example.org>",
      "header Subject: Caf\xC3\xA9 newsBcc: spy@evil.example",
      "header Date: Thu, 13 Feb 2025 09:05:03 +0800",
      "header MIME-Version: 1.0",
      "header X-Mailer: QUILM Contacts",
      "header Content-Type: multipart/mixed; boundary=\"=_sink\"",
      "part text/html utf-8 - - 48 HASH",
      "text <html><p>Hello Eve, 100% = caf\xC3\xA9</p>\\r\\n.\\r\\n</html>",
      "part application/octet-stream - attachment price list.pdf 1000 HASH2",
      "part application/octet-stream - attachment \xC3\x9C" "bersicht.txt 7 HASH3",
      "mail 2 connection 1 tls yes login shop",
      "envelope-from sales@example.com",
      "envelope-to list@example.com b1@example.org b2@example.org",
      "header From: sales@example.com",
      "header To: list@example.com",
      "header Subject: Plain news",
      "header Date: Thu, 13 Feb 2025 09:05:03 +0800",
      "header MIME-Version: 1.0",
      "header X-Mailer: QUILM Contacts",
      "header Content-Type: multipart/mixed; boundary=\"=_sink\"",
      "part text/plain utf-8 - - 9 HASH4",
      "text Hello all",
  };
  std::vector<std::string> lines = SummaryLines(dir.file());
  // The parts' digests are Python's; compare everything else exactly.
  for (std::string& line : lines)
    if (line.starts_with("part ")) line = line.substr(0, line.rfind(' ')) + " HASH";
  // The expected lines are cut in the same way as the received ones, so HASH2 and the others all
  // turn into HASH. Type, name and size still have to match.
  std::vector<std::string> want = expected;
  for (std::string& line : want)
    if (line.starts_with("part ")) line = line.substr(0, line.rfind(' ')) + " HASH";
  EXPECT_EQ(lines, want);
  // The comparison above already covers these cases. Checking them one by one names the offending
  // line when a Bcc header, a parser defect or a batch address turns up.
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.starts_with("header Bcc")) << line;
    EXPECT_FALSE(line.starts_with("defect")) << line;
    // Only header lines are searched, because the envelope-to line rightly lists the batch
    // addresses.
    if (line.starts_with("header ")) {
      EXPECT_EQ(line.find("b1@example.org"), std::string::npos) << line;
      EXPECT_EQ(line.find("b2@example.org"), std::string::npos) << line;
    }
  }
}

TEST(SmtpTransportSink, SaysWhenTheConnectionIsNotEncrypted) {
  // aiosmtpd without TLS offers no STARTTLS: the mail goes out unencrypted
  // and the transport says so.
  SinkDir dir;
  PythonPeer sink("smtp_sink.py", {"serve", dir.file()});
  ASSERT_TRUE(sink.running());
  SmtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = sink.port();
  settings.timeout = std::chrono::seconds(30);
  // Declared before the transport, whose callback holds a reference to it, so it is destroyed
  // after the transport.
  std::vector<std::string> status;
  SmtpTransport smtp(settings, [&](const std::string& s) { status.push_back(s); });
  ASSERT_TRUE(smtp.Connect().ok);
  EXPECT_FALSE(smtp.encrypted());
  EXPECT_TRUE(smtp.Send(SmtpEnvelope{"sales@example.com", {"eve@example.org"}}, "Subject: x\r\n\r\nx\r\n").ok);
  smtp.Disconnect();
  EXPECT_TRUE(sink.Stop());
  // The two messages before this one report connecting and being connected.
  EXPECT_EQ(status[2], "The connection to the mail server is not encrypted.");
  const std::vector<std::string> lines = SummaryLines(dir.file());
  ASSERT_FALSE(lines.empty());
  // No user name was set, so the server records "-" for the login.
  EXPECT_EQ(lines[0], "mail 1 connection 1 tls no login -");
}

}  // namespace
}  // namespace brask::mail
