// The engine's operating-system and locale routines: comparisons and
// casing under a locale, locale ids, the mapping of OS errors to engine
// error codes, and small memory helpers.
//
// Locale ids are 32-bit system locale identifiers (language in bits 0..15,
// sort in bits 16..19); 0 means byte-wise comparison and default casing.
// Text is UTF-8: a "character" is one UTF-8 sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brdb {

// -1, 0 or 1. Compares up to count bytes as unsigned bytes; both signs are
// reversed when descending. A null buffer1 gives 1 whatever descending
// says; count 0 gives 0.
int CompareBuffers(const void* buffer1, const void* buffer2, uint16_t count, bool descending);

// Compares two characters (each one UTF-8 sequence) under the locale,
// ignoring non-spacing marks; byte-wise without a locale.
int CompareCharLocale(uint32_t locale, std::string_view char1, std::string_view char2);
inline int CompareChars(uint32_t locale, std::string_view char1, std::string_view char2) {
  return CompareCharLocale(locale, char1, char2);
}

// Compares two null-terminated strings under the locale; maxLength 0 means
// the whole strings, otherwise at most maxLength bytes of each take part.
// No byte after a terminator is read.
int CompareLocaleStrings(uint32_t locale, const char* s1, const char* s2, bool ignoreCase,
                         uint32_t maxLength);

// Case-insensitive comparison of names (tables, aliases, indexes) under
// the user's default locale.
int CompareShortText(std::string_view text1, std::string_view text2);

// Upper- or lower-cases text under the locale (default rules for 0).
void LocaleUpperCase(uint32_t locale, std::string& text);
void LocaleLowerCase(uint32_t locale, std::string& text);
std::string LocaleUpperCase(uint32_t locale, std::string_view text);
std::string LocaleLowerCase(uint32_t locale, std::string_view text);

inline constexpr uint32_t MakeLocaleID(uint32_t languageID, uint32_t sortID) {
  return (sortID << 16) | (languageID & 0xFFFF);
}
inline constexpr uint32_t MakeLanguageID(uint8_t primary, uint8_t sub) {
  return (static_cast<uint32_t>(sub) << 10) | primary;
}
inline constexpr uint32_t PrimaryLanguageID(uint32_t languageID) { return languageID & 0x3FF; }
inline constexpr uint32_t SubLanguageID(uint32_t languageID) { return (languageID & 0xFFFF) >> 10; }
bool IsLocaleInstalled(uint32_t locale);

// The engine error code for the calling thread's last OS error.
uint16_t LastOSErrorToErrorCode();
// The engine error code for one errno value.
uint16_t OSErrorToErrorCode(int error);

// Value when it is a multiple of step, else the next multiple above it.
// REQUIRES: value > 0, step > 0.
inline constexpr int64_t RoundUpToMultiple(int64_t value, int64_t step) {
  return value % step == 0 ? value : (value / step + 1) * step;
}

// 32-bit wrapping tick arithmetic.
inline constexpr uint32_t TickDifference(uint32_t start, uint32_t stop) { return stop - start; }

}  // namespace brdb
