// The credit query's reply "code,balance" from any gateway: never fails,
// a reply over 20 characters reads as zeros, the balance is finite and
// formats.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sms/gateway_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const brask::sms::BalanceReply r = brask::sms::ParseBalanceReply(reply);
  if (!std::isfinite(r.balance)) std::abort();
  if (size > 4 * brask::sms::kMaxShortReply && (r.code != 0 || r.balance != 0)) std::abort();
  if (brask::sms::FormatBalance(r.balance).empty()) std::abort();
  return 0;
}
