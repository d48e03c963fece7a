// The login-then-send gateway's XML reply from anything posing as it: at
// most ten pairs, names in lower case, and no more text out than came in
// (no entity can expand).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sms/xml_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const brask::sms::XmlPairs pairs = brask::sms::ParseXmlReply(reply);
  if (pairs.size() > brask::sms::kMaxXmlPairs) std::abort();
  size_t out = 0;
  for (const auto& [name, value] : pairs) {
    for (char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
    out += value.size();
  }
  if (out > size) std::abort();
  return 0;
}
