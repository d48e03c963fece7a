// Request paths of the per-contact gateway protocol: a gateway's URL
// template with its placeholders replaced by percent-encoded values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brask::sms {

// Percent-encodes every byte except the unreserved ones (letters, digits,
// "-", ".", "_", "~"), in upper-case hex: "A&to=999" -> "A%26to%3D999".
std::string PercentEncode(std::string_view value);

// The message as it goes into "[text]": trimmed (every character up to the
// blank counts as white space), every other byte percent-encoded, and each
// blank written as the gateway's space separator. The separator goes in as
// it is when it is already in URL form ("%20", "+", "_"); any other
// separator is percent-encoded too, so no separator can add a parameter.
std::string EncodeMessageText(std::string_view message, std::string_view space_separator);

// The values of one expansion. A placeholder whose value is not set is left
// in the template as it is (the credit template, for one, names only the
// login).
struct SmsTemplateValues {
  std::optional<std::string> user_id;    // "[smsuserid]"
  std::optional<std::string> password;   // "[smsuserpass]"
  std::optional<std::string> send_name;  // "[sendname]"
  std::optional<std::string> hphone;     // "[hphone]"
  std::optional<std::string> text;       // "[text]": the message, untrimmed
  std::string space_separator = "%20";   // the gateway's character for blanks
};

// Replaces every occurrence of "[smsuserid]", "[smsuserpass]", "[sendname]",
// "[hphone]" and "[text]" by its value percent-encoded (the text through
// EncodeMessageText), in one pass over the template: what a value brings
// in is never read again, so no value can form a placeholder (not even
// with brackets of the template around it), and no encoded value holds
// "&", "=", "#" or "?", so none can add a parameter. The template itself
// is the gateway definition's and is kept as it is.
std::string ExpandSmsTemplate(std::string_view url_template, const SmsTemplateValues& values);

}  // namespace brask::sms
