/*
 * Turns a MailMessage into the text of a multipart/mixed mail, with CRLF line ends.
 * BuildMimeMessage first checks the addresses and the boundary, then writes the headers, the body
 * as quoted-printable and each attachment as base64. Text for headers and the body passes through
 * CleanText before it is encoded, and the encoders rely on the valid UTF-8 that it yields.
 * LoadAttachment and MailDate::Now supply input from the file system and the clock.
 */
#include "platform/mail/mime_builder.h"

#include <time.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace brask::mail {

namespace {

constexpr const char* kCrlf = "\r\n";
// Bytes of text per encoded word: 52 base64 characters, so that
// "Subject: =?UTF-8?B?...?=" stays within 78 characters.
constexpr size_t kEncodedWordBytes = 39;
// Longest quoted-printable line before its soft break "=".
constexpr size_t kQpLine = 75;

// Length of the UTF-8 sequence starting at s[i], 0 when it is not valid.
size_t Utf8Length(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes E0 80 80, for instance,
  // decode to 0, which is below 0x800, so they are not valid.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Valid UTF-8, each bad byte replaced by U+FFFD; with `header_text`, every
// control character dropped (a tab becomes a blank).
std::string CleanText(std::string_view s, bool header_text) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a good character right after a broken sequence survives: E2
      // 41 becomes U+FFFD and "A".
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Dropping CR and LF here is what keeps a subject or a display name from starting a header
    // line of its own.
    if (header_text && n == 1 && (c < 0x20 || c == 0x7F)) {
      if (c == '\t') out += ' ';
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

bool IsPrintableAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    // Three bytes make 24 bits, read as four groups of six: "Man" becomes "TWFu".
    const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over, and "=" fills the group to four characters: "M" gives "TQ=="
  // and "Ma" gives "TWE=".
  if (i < data.size()) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Encoded words of valid UTF-8 text, cut on character boundaries, joined
// by a folding line break.
std::string EncodedWords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      const size_t n = Utf8Length(text, end);
      // The text must have been through CleanText: for a bad byte n would be 0 and this loop would
      // never end. A character has at most 4 bytes, so each word takes at least one. Twenty 2-byte
      // characters make 40 bytes, so the first word holds 19 of them and the second the last one.
      if (end + n - i > kEncodedWordBytes) break;
      end += n;
    }
    // Readers drop the white space between neighbouring encoded words, so the fold adds no blank
    // to the text shown.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string QuotedString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A header parameter: name="value" for plain ASCII, else the RFC 2231
// form name*=utf-8''%XX...
std::string Parameter(std::string_view name, std::string_view raw_value) {
  const std::string value = CleanText(raw_value, true);
  // A value with a quote or backslash takes the percent form too, so nothing depends on how a
  // reader undoes escapes. The name "é.txt" becomes filename*=utf-8''%C3%A9.txt.
  if (IsPrintableAscii(value) && value.find_first_of("\"\\") == std::string::npos)
    return std::string(name) + "=" + QuotedString(value);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(name) + "*=utf-8''";
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The accepted characters include no quote, backslash or line break, so the boundary can stand
// between quotes in Content-Type unescaped.
bool IsBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  for (char c : b) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string RandomBoundary() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  // "=_" cannot occur in the encoded parts: quoted-printable follows "=" with a hex digit or a
  // line break, and base64 has no "_". With the 32 digits the boundary has 34 characters, within
  // the limit of 70.
  std::string b = "=_";
  for (int i = 0; i < 32; ++i) b += kHex[random() & 15];
  return b;
}

void CheckAddress(const MailAddress& mailbox) {
  // The address is cleaned for the message, so control characters in it do not reach whoever
  // prints the error.
  if (!IsSafeMailAddress(mailbox.address)) throw MimeError("not a usable e-mail address: " + CleanText(mailbox.address, true));
}

}  // namespace

// Gives nullopt when the file cannot be opened or reading breaks off; an empty file is a valid
// attachment with no data.
std::optional<MailAttachment> LoadAttachment(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  MailAttachment a;
  a.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // Both separators count, so only the last component goes into the mail, not the sender's
  // directories.
  const size_t slash = path.find_last_of("/\\");
  a.file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  return a;
}

MailDate MailDate::Now() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC, so 19800 becomes 330 minutes.
  return MailDate{static_cast<int64_t>(now), static_cast<int>(local.tm_gmtoff / 60)};
}

std::string FormatMailDate(const MailDate& date) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Adding the offset first lets gmtime_r yield the local clock fields whatever the process's time
  // zone is. With 0 seconds and an offset of -330 the result is "Wed, 31 Dec 1969 18:30:00 -0530".
  const time_t shown = static_cast<time_t>(date.unix_seconds + int64_t{date.utc_offset_minutes} * 60);
  struct tm t {};
  ::gmtime_r(&shown, &t);
  const int offset = date.utc_offset_minutes < 0 ? -date.utc_offset_minutes : date.utc_offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[t.tm_wday], t.tm_mday,
                kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                date.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

// `used` is the number of characters already on the line. Clean ASCII stays as it is up to 900
// characters in total, so after "Subject: " (9) a text of 891 passes and one of 892 is encoded.
// Text holding "=?" is encoded as well, or a reader might decode it as an encoded word.
std::string EncodeHeaderText(std::string_view text, size_t used) {
  const std::string clean = CleanText(text, true);
  if (IsPrintableAscii(clean) && clean.find("=?") == std::string::npos && used + clean.size() <= 900) return clean;
  return EncodedWords(clean);
}

// The address goes in unchecked; BuildMimeMessage has run CheckAddress on it before. Quoting lets
// a name such as "Sales, East" keep its comma without splitting the address list.
std::string FormatMailbox(const MailAddress& mailbox) {
  const std::string name = CleanText(mailbox.name, true);
  const std::string address = "<" + mailbox.address + ">";
  if (name.empty()) return address;
  if (IsPrintableAscii(name) && name.size() <= 800) return QuotedString(name) + " " + address;
  return EncodedWords(name) + " " + address;
}

std::string EncodeQuotedPrintable(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string text = CleanText(raw, false);
  std::string out;
  size_t line = 0;  // characters on the current output line
  // Adds a token whole, breaking the line before it if need be, so an escape such as "=3D" is
  // never cut in two. At 72 characters it still fits (75); at 73 it moves to the next line.
  auto put = [&](std::string_view token) {
    if (line + token.size() > kQpLine) {
      out += "=\r\n";
      line = 0;
    }
    out += token;
    line += token.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // CRLF, a lone CR and a lone LF each become one CRLF, and the count starts afresh.
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += kCrlf;
      line = 0;
      continue;
    }
    // A blank or tab at the end of a line is escaped, because mail systems may strip trailing
    // white space: "a " becomes "a=20".
    const bool line_end = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool literal = ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end)) &&
                         !(c == '.' && line == 0);
    if (literal) {
      const char one[1] = {static_cast<char>(c)};
      put(std::string_view(one, 1));
    } else {
      const char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

// A line of 76 characters carries 57 bytes; 58 bytes give 80 characters, cut into 76 and 4. The
// last line gets no CRLF, which the caller adds.
std::string EncodeBase64Lines(std::string_view data) {
  const std::string flat = Base64(data);
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 * 2);
  for (size_t i = 0; i < flat.size(); i += 76) {
    if (i > 0) out += kCrlf;
    out.append(flat, i, 76);
  }
  return out;
}

// Throws MimeError for an unusable address or boundary before any text is built. An empty
// recipient list is allowed and leaves out the To header.
std::string BuildMimeMessage(const MailMessage& message, const MimeOptions& options) {
  CheckAddress(message.from);
  for (const MailAddress& to : message.to) CheckAddress(to);
  const std::string boundary = options.boundary.empty() ? RandomBoundary() : options.boundary;
  if (!IsBoundary(boundary)) throw MimeError("not a usable MIME boundary");

  std::string out;
  out += "From: " + FormatMailbox(message.from) + kCrlf;
  if (!message.to.empty()) {
    out += "To: ";
    for (size_t i = 0; i < message.to.size(); ++i) {
      // Folds after each comma, so a long list of recipients does not grow into one overlong line.
      if (i > 0) out += ",\r\n ";
      out += FormatMailbox(message.to[i]);
    }
    out += kCrlf;
  }
  const std::string subject = EncodeHeaderText(message.subject, 9);
  // An empty subject is written without the blank after the colon, leaving no trailing white
  // space.
  out += subject.empty() ? std::string("Subject:") + kCrlf : "Subject: " + subject + kCrlf;
  out += "Date: " + FormatMailDate(options.date ? *options.date : MailDate::Now()) + kCrlf;
  out += "MIME-Version: 1.0\r\n";
  out += "X-Mailer: " + EncodeHeaderText(options.mailer, 10) + kCrlf;
  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"" + kCrlf;
  out += kCrlf;

  out += "--" + boundary + kCrlf;
  out += message.html ? "Content-Type: text/html; charset=utf-8\r\n" : "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  // The CRLF added here belongs to the boundary line that follows, so a body without a final line
  // break is still received without one.
  out += EncodeQuotedPrintable(message.body) + kCrlf;
  for (const MailAttachment& a : message.attachments) {
    out += "--" + boundary + kCrlf;
    out += "Content-Type: application/octet-stream;\r\n " + Parameter("name", a.file_name) + kCrlf;
    out += "Content-Transfer-Encoding: base64\r\n";
    // The second CRLF makes the empty line that separates the part's headers from its data.
    out += "Content-Disposition: attachment;\r\n " + Parameter("filename", a.file_name) + kCrlf + kCrlf;
    out += EncodeBase64Lines(a.data) + kCrlf;
  }
  // The two dashes after the boundary mark the end of the last part.
  out += "--" + boundary + "--" + kCrlf;
  return out;
}

}  // namespace brask::mail
