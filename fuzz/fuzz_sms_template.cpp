// Gateway templates expanded with hostile values: whatever the values
// hold, the expanded request has exactly the template's "&", "=", "?" and
// "#" (no value adds a parameter or cuts the query) and no byte outside
// printable ASCII unless the template had it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sms/sms_template.h"

namespace {

size_t Structure(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if (c == '&' || c == '=' || c == '?' || c == '#') ++n;
  return n;
}

bool Plain(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Six parts separated by NUL bytes: the values, then the separator.
  std::vector<std::string> parts(6);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && k + 1 < parts.size())
      ++k;
    else
      parts[k] += static_cast<char>(data[i]);
  }
  const std::string url_template =
      "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]&phoneno=[hphone]&service=0&"
      "sendname=[sendname]";
  brask::sms::SmsTemplateValues v;
  v.user_id = parts[0];
  v.password = parts[1];
  v.send_name = parts[2];
  v.hphone = parts[3];
  v.text = parts[4];
  v.space_separator = parts[5];
  const std::string out = brask::sms::ExpandSmsTemplate(url_template, v);
  if (Structure(out) != Structure(url_template)) std::abort();
  if (!Plain(out)) std::abort();
  if (out.find('[') != std::string::npos) std::abort();
  return 0;
}
