#include "platform/sms/sms_template.h"

namespace brask::sms {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

void AppendEncoded(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (IsUnreserved(c)) {
    out += static_cast<char>(c);
  } else {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

// A separator already in URL form: unreserved characters, "+" and whole
// "%XX" escapes only.
bool IsUrlForm(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsUnreserved(c) || c == '+') continue;
    if (c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::string PercentEncode(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) AppendEncoded(out, static_cast<unsigned char>(c));
  return out;
}

namespace {

void AppendMessageText(std::string& out, std::string_view message, std::string_view space_separator) {
  size_t b = 0, e = message.size();
  while (b < e && static_cast<unsigned char>(message[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(message[e - 1]) <= ' ') --e;
  // A gateway row always has a separator ("%20" when left blank); an empty
  // one would glue the words together.
  if (space_separator.empty()) space_separator = "%20";
  const std::string separator =
      IsUrlForm(space_separator) ? std::string(space_separator) : PercentEncode(space_separator);
  for (size_t i = b; i < e; ++i) {
    if (message[i] == ' ')
      out += separator;
    else
      AppendEncoded(out, static_cast<unsigned char>(message[i]));
  }
}

}  // namespace

std::string EncodeMessageText(std::string_view message, std::string_view space_separator) {
  std::string out;
  out.reserve(message.size() * 3);
  AppendMessageText(out, message, space_separator);
  return out;
}

std::string ExpandSmsTemplate(std::string_view url_template, const SmsTemplateValues& values) {
  // One pass over the template: each placeholder found in it is replaced;
  // what a value brings in is never looked at again, so no value can make
  // a placeholder, even with the template's own brackets around it.
  struct Slot {
    std::string_view name;
    const std::optional<std::string>* value;
  };
  const Slot slots[] = {{"[smsuserid]", &values.user_id},
                        {"[smsuserpass]", &values.password},
                        {"[sendname]", &values.send_name},
                        {"[hphone]", &values.hphone},
                        {"[text]", &values.text}};
  std::string out;
  out.reserve(url_template.size() + (values.text ? values.text->size() * 3 : 0) + 64);
  size_t from = 0;
  for (size_t at; (at = url_template.find('[', from)) != std::string_view::npos;) {
    out.append(url_template.substr(from, at - from));
    const Slot* hit = nullptr;
    for (const Slot& slot : slots)
      if (url_template.substr(at).starts_with(slot.name) && slot.value->has_value()) hit = &slot;
    if (hit == nullptr) {
      out += '[';
      from = at + 1;
      continue;
    }
    if (hit->value == &values.text)
      AppendMessageText(out, **hit->value, values.space_separator);
    else
      for (char c : **hit->value) AppendEncoded(out, static_cast<unsigned char>(c));
    from = at + hit->name.size();
  }
  out.append(url_template.substr(from));
  return out;
}

}  // namespace brask::sms
