// The MIME builder: one mail as the bytes that go after SMTP's DATA.
//
// Layout (every line ends CR LF):
//   From, To, Subject, Date, MIME-Version, X-Mailer, then
//   Content-Type: multipart/mixed with one text part (text/html or
//   text/plain, UTF-8, quoted-printable) and one base64 part per
//   attachment.
// No Bcc header is ever written: blind copies exist only in the SMTP
// envelope (smtp_transport.h).
//
// Header safety: display names and the subject lose every control
// character (CR and LF included) and are written as a quoted string when
// they are printable ASCII, else as RFC 2047 encoded words; addresses must
// pass IsSafeMailAddress, so nothing a contact name, subject or address
// holds can start a header line of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/mail_address.h"

namespace brask::mail {

// A bad address (IsSafeMailAddress false) or a message without a sender.
class MimeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct MailAttachment {
  std::string file_name;  // the name the recipient sees (no folder)
  std::string data;       // the file's bytes
};

// Reads a file to attach; nullopt when it is missing or unreadable. The
// attachment's name is the path's last component.
std::optional<MailAttachment> LoadAttachment(const std::string& path);

struct MailMessage {
  MailAddress from;
  std::vector<MailAddress> to;  // the visible recipients
  std::string subject;
  std::string body;  // UTF-8; line breaks CR LF, LF or CR
  bool html = false;  // text/html, else text/plain
  std::vector<MailAttachment> attachments;
};

// A point in time with the UTC offset it is shown in.
struct MailDate {
  int64_t unix_seconds = 0;
  int utc_offset_minutes = 0;
  // Now, in the machine's local time zone.
  static MailDate Now();
};

// "Thu, 13 Feb 2025 09:05:03 +0800": English names, never the locale.
std::string FormatMailDate(const MailDate& date);

struct MimeOptions {
  // The multipart boundary; empty: a fresh random one ("=_" and 32 hex
  // digits, which neither quoted-printable nor base64 text can contain).
  std::string boundary;
  // The Date header; nullopt: now.
  std::optional<MailDate> date;
  std::string mailer = "QUILM Contacts";
};

// The whole message. Throws MimeError for an unsafe address or an empty
// sender address.
std::string BuildMimeMessage(const MailMessage& message, const MimeOptions& options = {});

// The encoders, for tests and for other headers.
// A display name or subject as header text (see above); `used` is the
// length of the header line before it, so the first encoded word fits.
std::string EncodeHeaderText(std::string_view text, size_t used);
// "name" <address>, or <address> without a name.
std::string FormatMailbox(const MailAddress& mailbox);
std::string EncodeQuotedPrintable(std::string_view text);
std::string EncodeBase64Lines(std::string_view data);

}  // namespace brask::mail
