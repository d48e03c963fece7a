// Mail addresses as they go into headers and SMTP commands.
#pragma once

#include <string>
#include <string_view>

namespace brask::mail {

struct MailAddress {
  std::string name;     // display name, any UTF-8 text (may be empty)
  std::string address;  // local@domain
};

// True for an address that can stand between angle brackets in a header
// and in MAIL FROM / RCPT TO without changing what either says: printable
// ASCII without blanks, quotes, angle brackets, commas, semicolons,
// parentheses or backslashes, one "@" with text on both sides, at most 254
// characters. Every address the builder and the transport take must pass;
// this does not judge whether the address is a good one (the program's
// e-mail check does).
bool IsSafeMailAddress(std::string_view address);

}  // namespace brask::mail
