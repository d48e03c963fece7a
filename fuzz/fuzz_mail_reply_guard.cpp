// The STARTTLS watch over any server replies, line by line: it never
// fails, and it stops a dialogue only after an offer the server then
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mail/starttls_guard.h"

using brask::mail::StartTlsGuard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  StartTlsGuard guard(data[0] & 1 ? StartTlsGuard::Protocol::kPop3 : StartTlsGuard::Protocol::kSmtp);
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const bool go_on = guard.OnLine(text.substr(from, end - from));
    if (!go_on && !(guard.offered() && guard.refused())) std::abort();
    if (guard.upgraded() && !guard.offered()) std::abort();
    if (!go_on) break;
    from = end;
  }
  return 0;
}
