// The SMTP server's replies as the transport reads them, line by line
// ("250-first", "250 last"), and the capabilities an EHLO reply lists.
// Readers of a peer's bytes: bounded, never throwing (fuzz target
// fuzz_smtp_reply).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brask::mail {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // the text after the code, line by line

  // "550 5.1.1 mailbox unavailable": the code and the first line, printable
  // ASCII only, at most 200 characters; for an error text.
  std::string Text() const;
};

class SmtpReplyReader {
 public:
  // A reply longer than this many lines is no mail server's.
  static constexpr size_t kMaxLines = 1000;
  enum class Step { kMore, kDone, kBad };

  // One line without its line end. kBad: not a reply line, a code that
  // changes within the reply, or too many lines.
  Step OnLine(std::string_view line);
  const SmtpReply& reply() const { return reply_; }
  void Reset() { reply_ = SmtpReply{}; }

 private:
  SmtpReply reply_;
};

struct SmtpCapabilities {
  bool starttls = false;
  bool auth_offered = false;  // an AUTH line, whatever it lists
  bool auth_plain = false;
  bool auth_login = false;
};

// The lines after the first of a 250 reply to EHLO; "AUTH=PLAIN" (the old
// form) counts as "AUTH PLAIN". Keywords in any letter case.
SmtpCapabilities ParseEhloReply(const SmtpReply& reply);

}  // namespace brask::mail
