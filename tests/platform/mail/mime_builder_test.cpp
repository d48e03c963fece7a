// The MIME builder: whole messages byte for byte, header safety and the
// encodings. Python's email module reads what it writes in
// smtp_sink_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mail/mime_builder.h"

namespace brask::mail {
namespace {

// Without these two values the builder's output would differ from run to run, and the tests below
// could not compare whole messages.
MimeOptions Fixed() {
  MimeOptions o;
  o.boundary = "=_b1";
  // The second number is the offset from UTC in minutes. 480 is eight hours, so 01:05:03 UTC is
  // written as 09:05:03 +0800.
  o.date = MailDate{1739408703, 480};
  return o;
}

// Splits at CR LF only, so a lone CR or LF stays inside its line, where a test can find it. Text
// after the last CR LF is not returned but fails the check: for "a\r\nb" the loop stops with from
// at 3 while the size is 4.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    out.push_back(text.substr(from, at - from));
  EXPECT_EQ(from, text.size()) << "the message must end with CR LF";
  return out;
}

// The header block's lines, up to the first empty line.
std::vector<std::string> HeaderLines(const std::string& message) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(message)) {
    // An empty line smuggled into a header would end the list here, and the names after it would
    // be missing from the caller's comparison.
    if (line.empty()) break;
    out.push_back(line);
  }
  return out;
}

TEST(MimeBuilder, PlainMessageWithAttachment) {
  MailMessage m;
  m.from = {"Sales Desk", "sales@example.com"};
  m.to = {{"Eve", "eve@example.org"}};
  m.subject = "Price list";
  // The body uses bare LF and the message must carry CR LF. As the body already ends with a line
  // end, the CR LF that belongs to the next boundary shows up as an empty line in the expected
  // text.
  m.body = "Hello Eve,\nsee the list.\n";
  m.attachments = {{"list.txt", "abc"}};
  EXPECT_EQ(BuildMimeMessage(m, Fixed()),
            "From: \"Sales Desk\" <sales@example.com>\r\n"
            "To: \"Eve\" <eve@example.org>\r\n"
            "Subject: Price list\r\n"
            "Date: Thu, 13 Feb 2025 09:05:03 +0800\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: QUILM Contacts\r\n"
            "Content-Type: multipart/mixed;\r\n boundary=\"=_b1\"\r\n"
            "\r\n"
            "--=_b1\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Hello Eve,\r\nsee the list.\r\n\r\n"
            "--=_b1\r\n"
            "Content-Type: application/octet-stream;\r\n name=\"list.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n filename=\"list.txt\"\r\n"
            "\r\n"
            "YWJj\r\n"
            "--=_b1--\r\n");
}

TEST(MimeBuilder, HtmlMessageWithEncodedWordsAndNoAttachment) {
  MailMessage m;
  // With no display name the address stands alone in angle brackets, without an empty pair of
  // quotes before it.
  m.from = {"", "sales@example.com"};
  m.to = {{"Zo\xC3\xAB \xC3\x9Cnal", "zoe@example.org"}};
  m.subject = "Caf\xC3\xA9 \xE2\x98\x95 news";
  m.body = "<html>Caf\xC3\xA9</html>";
  // This changes only the part's content type to text/html. The message stays multipart/mixed even
  // with a single part, so readers see one structure with or without attachments.
  m.html = true;
  EXPECT_EQ(BuildMimeMessage(m, Fixed()),
            "From: <sales@example.com>\r\n"
            "To: =?UTF-8?B?Wm/DqyDDnG5hbA==?= <zoe@example.org>\r\n"
            "Subject: =?UTF-8?B?Q2Fmw6kg4piVIG5ld3M=?=\r\n"
            "Date: Thu, 13 Feb 2025 09:05:03 +0800\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: QUILM Contacts\r\n"
            "Content-Type: multipart/mixed;\r\n boundary=\"=_b1\"\r\n"
            "\r\n"
            "--=_b1\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "<html>Caf=C3=A9</html>\r\n"
            "--=_b1--\r\n");
}

TEST(MimeBuilder, NoHeaderCanBeInjected) {
  const char* hostile[] = {
      "Eve\r\nBcc: x@y.example",
      "Eve\nBcc: x@y.example",
      "Eve\rBcc: x@y.example",
      "\"Eve\" <eve@evil.example>\r\n\r\nbody",
      "Zo\xC3\xAB\r\nBcc: x@y.example",
      "\xFF\xFE\r\nBcc: x@y.example",
  };
  // The same text goes into both display names, the subject and the body. The body may keep its
  // line breaks, because it comes after the header block.
  for (const char* text : hostile) {
    MailMessage m;
    m.from = {text, "sales@example.com"};
    m.to = {{text, "eve@example.org"}};
    m.subject = text;
    m.body = text;
    const std::vector<std::string> headers = HeaderLines(BuildMimeMessage(m, Fixed()));
    std::vector<std::string> names;
    for (const std::string& h : headers) {
      // HeaderLines returns no empty lines, so h[0] exists. Folded lines continue the header above
      // them and have no name of their own.
      if (h[0] == ' ' || h[0] == '\t') continue;  // a folded line
      names.push_back(h.substr(0, h.find(':')));
    }
    // The full list is compared, not just searched for Bcc, so an added, lost or reordered header
    // fails as well.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "MIME-Version", "X-Mailer",
                                               "Content-Type"}))
        << text;
    for (const std::string& h : headers) EXPECT_EQ(h.find('\r'), std::string::npos) << text;
  }
  MailMessage m;
  m.from = {"Eve\r\nBcc: x@y.example", "sales@example.com"};
  // CR and LF are dropped, not replaced by a space, which joins "Eve" and "Bcc" into one word. The
  // rest stays as harmless text inside the quoted name.
  EXPECT_EQ(HeaderLines(BuildMimeMessage(m, Fixed()))[0], "From: \"EveBcc: x@y.example\" <sales@example.com>");
  m.from = {"Say \"hi\" \\ bye", "sales@example.com"};
  // Quotes and backslashes inside a name get a backslash in front, since a bare quote would end
  // the quoted string early.
  EXPECT_EQ(HeaderLines(BuildMimeMessage(m, Fixed()))[0], "From: \"Say \\\"hi\\\" \\\\ bye\" <sales@example.com>");
}

TEST(MimeBuilder, UnsafeAddressesAreRefused) {
  const char* bad[] = {"", "eve", "@example.org", "eve@", "eve@example.org>\r\nBcc: x@y", "eve @example.org",
                       "eve@exa\xC3\xA9mple.org", "<eve@example.org>", "a,b@example.org", "a@b@example.org"};
  for (const char* address : bad) {
    // The address is tried twice, once with the check itself and once through the builder. The
    // second shows that a caller who skips the check still gets a MimeError. The sender is valid,
    // so the recipient causes the throw.
    EXPECT_FALSE(IsSafeMailAddress(address)) << address;
    MailMessage m;
    m.from = {"", "sales@example.com"};
    m.to = {{"", address}};
    EXPECT_THROW(BuildMimeMessage(m, Fixed()), MimeError) << address;
  }
  EXPECT_TRUE(IsSafeMailAddress("first.last+tag@sub.example.org"));
  MailMessage m;
  EXPECT_THROW(BuildMimeMessage(m, Fixed()), MimeError);  // no sender
}

TEST(MimeBuilder, LongAndHostileSubjects) {
  // A long non-ASCII subject becomes several encoded words on folded lines,
  // none longer than 78 characters, never splitting a character.
  std::string subject;
  // Each round adds a two-byte and a three-byte character, 200 bytes in all.
  for (int i = 0; i < 40; ++i) subject += "\xC3\xA9\xE2\x98\x95";
  // The 9 stands for columns already taken on the first line, as "Subject: " would take them. The
  // loop below adds it to each word, which is stricter than needed for folded lines, as these
  // begin with one space.
  const std::string encoded = EncodeHeaderText(subject, 9);
  size_t from = 0;
  int words = 0;
  for (;;) {
    const size_t at = encoded.find("\r\n ", from);
    const std::string word = encoded.substr(from, at == std::string::npos ? std::string::npos : at - from);
    EXPECT_LE(word.size() + 9, 78u);
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    ++words;
    if (at == std::string::npos) break;
    // Skips CR, LF and the folding space, so that the next word starts at its "=?".
    from = at + 3;
  }
  // At most 69 columns remain per word and 12 go to the markers, leaving room for 56 base64
  // characters or 42 bytes. 200 bytes therefore need at least five words.
  EXPECT_GT(words, 3);
  // ASCII that looks like an encoded word is encoded, not passed on.
  EXPECT_EQ(EncodeHeaderText("=?UTF-8?B?QQ==?=", 9), "=?UTF-8?B?PT9VVEYtOD9CP1FRPT0/PQ==?=");
  EXPECT_EQ(EncodeHeaderText("tab\there", 9), "tab here");
}

// The cases cover blanks at a line end, which must be escaped, mixed line ends, which all become
// CR LF, a dot at the start of a line, and a byte that is not UTF-8, which becomes U+FFFD.
TEST(MimeBuilder, QuotedPrintable) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"a=b", "a=3Db"},
      {"trailing \nspace\t", "trailing=20\r\nspace=09"},
      {"one\r\ntwo\rthree\nfour", "one\r\ntwo\r\nthree\r\nfour"},
      {".start\n.", "=2Estart\r\n=2E"},
      {"caf\xC3\xA9", "caf=C3=A9"},
      {"bad\xFF", "bad=EF=BF=BD"},
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
  };
  // Lines hold at most 76 characters including the soft break: 80 x's split into 75 plus "=", then
  // 5. In the last case "=3D" after 74 x's would need 77, so the escape moves to the next line
  // whole.
  for (const Case& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.text), c.encoded) << c.text;
}

TEST(MimeBuilder, Base64AttachmentsAndNames) {
  std::string bytes;
  // A base64 line of 76 characters holds 57 bytes, so 60 bytes leave three for a second line,
  // "OTo7". The text starts with a zero byte, which must not end it early, and no line end follows
  // the last line.
  for (int i = 0; i < 60; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(EncodeBase64Lines(bytes),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\nOTo7");
  MailMessage m;
  m.from = {"", "sales@example.com"};
  // The literal is split because a hex escape takes in all hex digits that follow, and the "be" of
  // the name would be read as part of it. The first attachment is empty, which must still give a
  // part with its name.
  m.attachments = {{"\xC3\x9C" "bersicht.pdf", ""}, {"say \"x\".txt", "x"}};
  const std::string message = BuildMimeMessage(m, Fixed());
  EXPECT_NE(message.find("Content-Disposition: attachment;\r\n filename*=utf-8''%C3%9Cbersicht.pdf\r\n"),
            std::string::npos);
  // A name with quotes takes the percent-encoded form too: the space becomes %20 and each quote
  // %22, so nothing in it can close the parameter.
  EXPECT_NE(message.find(" filename*=utf-8''say%20%22x%22.txt\r\n"), std::string::npos);
}

TEST(MimeBuilder, DatesAndBoundaries) {
  EXPECT_EQ(FormatMailDate({0, 0}), "Thu, 01 Jan 1970 00:00:00 +0000");
  // The offset can move the day as well: 01:05:03 UTC on the 13th less five and a half hours is
  // 19:35:03 on the 12th.
  EXPECT_EQ(FormatMailDate({1739408703, -330}), "Wed, 12 Feb 2025 19:35:03 -0530");
  EXPECT_EQ(FormatMailDate({951782400, 0}), "Tue, 29 Feb 2000 00:00:00 +0000");
  MailMessage m;
  m.from = {"", "sales@example.com"};
  // The boundary is left unset so that the builder chooses one. With the date fixed, the boundary
  // is the only thing that can make the two messages differ.
  MimeOptions o;
  o.date = MailDate{0, 0};
  const std::string a = BuildMimeMessage(m, o);
  const std::string b = BuildMimeMessage(m, o);
  EXPECT_NE(a, b) << "each message gets a fresh boundary";
  EXPECT_NE(a.find("boundary=\"=_"), std::string::npos);
  // A boundary from the caller ends up in a header, so line breaks in it are refused, not
  // stripped.
  o.boundary = "bad\r\nboundary";
  EXPECT_THROW(BuildMimeMessage(m, o), MimeError);
}

}  // namespace
}  // namespace brask::mail
