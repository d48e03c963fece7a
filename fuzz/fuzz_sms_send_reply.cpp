// The send replies of the per-contact protocol from any gateway: the
// "number,transaction,code" reply and the plain code reply never fail, and
// a number read back is part of the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sms/gateway_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const brask::sms::SendReply r = brask::sms::ParseSendReply(reply);
  if (r.number.size() > size || reply.find(r.number) == std::string_view::npos) std::abort();
  if (r.number.find(',') != std::string::npos) std::abort();
  if (brask::sms::IsZnapsSendOk(r, r.number) != (r.code == 200)) std::abort();
  (void)brask::sms::ParseCodeReply(reply);
  return 0;
}
