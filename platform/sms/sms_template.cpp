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

void ReplaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
    out.append(text, from, at - from);
    out += value;
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string PercentEncode(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) AppendEncoded(out, static_cast<unsigned char>(c));
  return out;
}

std::string EncodeMessageText(std::string_view message, std::string_view space_separator) {
  size_t b = 0, e = message.size();
  while (b < e && static_cast<unsigned char>(message[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(message[e - 1]) <= ' ') --e;
  // A gateway row always has a separator ("%20" when left blank); an empty
  // one would glue the words together.
  if (space_separator.empty()) space_separator = "%20";
  const std::string separator =
      IsUrlForm(space_separator) ? std::string(space_separator) : PercentEncode(space_separator);
  std::string out;
  out.reserve((e - b) * 3);
  for (size_t i = b; i < e; ++i) {
    if (message[i] == ' ')
      out += separator;
    else
      AppendEncoded(out, static_cast<unsigned char>(message[i]));
  }
  return out;
}

std::string ExpandSmsTemplate(std::string_view url_template, const SmsTemplateValues& values) {
  std::string out(url_template);
  if (values.user_id) ReplaceAll(out, "[smsuserid]", PercentEncode(*values.user_id));
  if (values.password) ReplaceAll(out, "[smsuserpass]", PercentEncode(*values.password));
  if (values.send_name) ReplaceAll(out, "[sendname]", PercentEncode(*values.send_name));
  if (values.hphone) ReplaceAll(out, "[hphone]", PercentEncode(*values.hphone));
  if (values.text) ReplaceAll(out, "[text]", EncodeMessageText(*values.text, values.space_separator));
  return out;
}

}  // namespace brask::sms
