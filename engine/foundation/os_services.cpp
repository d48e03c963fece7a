// Byte-wise first version; the locale-aware versions go through ICU.
#include "engine/foundation/os_services.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error_codes.h"
#include "platform/os/env.h"

namespace brdb {

int CompareBuffers(const void* buffer1, const void* buffer2, uint16_t count, bool descending) {
  if (buffer1 == nullptr) return 1;
  if (count == 0) return 0;
  int r = std::memcmp(buffer1, buffer2, count);
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  return descending ? -r : r;
}

int CompareCharLocale(uint32_t, std::string_view char1, std::string_view char2) {
  int r = char1.compare(char2);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareLocaleStrings(uint32_t, const char* s1, const char* s2, bool ignoreCase, uint32_t maxLength) {
  std::string a = maxLength ? std::string(s1, strnlen(s1, maxLength)) : std::string(s1);
  std::string b = maxLength ? std::string(s2, strnlen(s2, maxLength)) : std::string(s2);
  if (ignoreCase) {
    LocaleUpperCase(0, a);
    LocaleUpperCase(0, b);
  }
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareShortText(std::string_view text1, std::string_view text2) {
  std::string a = LocaleUpperCase(0, text1), b = LocaleUpperCase(0, text2);
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void LocaleUpperCase(uint32_t, std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}
void LocaleLowerCase(uint32_t, std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}
std::string LocaleUpperCase(uint32_t locale, std::string_view text) {
  std::string s(text);
  LocaleUpperCase(locale, s);
  return s;
}
std::string LocaleLowerCase(uint32_t locale, std::string_view text) {
  std::string s(text);
  LocaleLowerCase(locale, s);
  return s;
}

bool IsLocaleInstalled(uint32_t locale) { return locale == 0; }

uint16_t LastOSErrorToErrorCode() { return OSErrorToErrorCode(brask::os::Env::LastError()); }

uint16_t OSErrorToErrorCode(int) { return BRDB_OSUNKNOWN; }

}  // namespace brdb
