/*
 * Checks in one pass that an address cannot alter the header or SMTP command around it.
 */
#include "platform/mail/mail_address.h"

namespace brask::mail {

bool IsSafeMailAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  size_t ats = 0;
  for (char ch : address) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7F) return false;
    switch (c) {
      case '<': case '>': case '"': case ',': case ';': case '(': case ')': case '\\':
        return false;
      case '@':
        ++ats;
        break;
      default:
        break;
    }
  }
  const size_t at = address.find('@');
  // For "a@" the "@" is at 0 + 1 = 1 and the size is 2, so the last test fails.
  return ats == 1 && at > 0 && at + 1 < address.size();
}

}  // namespace brask::mail
