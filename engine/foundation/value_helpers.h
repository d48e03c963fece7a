// Small stateless value helpers: character classes of identifiers and
// word separators, tests of value texts, minimum/maximum, a reversible
// buffer scrambler, a locale-aware comparison of string lists, and
// character stepping and comparison for the LIKE matcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/format_settings.h"
#include "engine/foundation/number_text.h"

namespace brdb {

// "A"-"Z", "a"-"z", "_" and the bytes 128..254 (255 is not included).
inline constexpr bool IsIdentStartChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
inline constexpr bool IsDigitChar(uint8_t c) { return c >= '0' && c <= '9'; }
inline constexpr bool IsIdentChar(uint8_t c) { return IsIdentStartChar(c) || IsDigitChar(c); }
// Characters an identifier of the expression language may hold after its
// first character besides identifier characters.
inline constexpr bool IsIdentSymbolChar(uint8_t c) { return c == '!' || c == '$' || c == '@'; }
// The default word separators of full-text indexes: * + , - . / : ; < = >
// backslash and grave accent.
inline constexpr bool IsWordSeparatorChar(uint8_t c) {
  return (c >= 42 && c <= 47) || (c >= 58 && c <= 62) || c == 92 || c == 96;
}

// Value-text tests: true when the text converts; never raise.
bool IsWordText(std::string_view text);      // 32-bit integer in 0..65535
bool IsIntegerText(std::string_view text);   // 32-bit integer
bool IsSmallIntText(std::string_view text);  // 32-bit integer in -32768..32767
bool IsLargeIntText(std::string_view text);  // 64-bit integer
bool IsSQLBooleanText(std::string_view text);
bool IsSQLFloatText(std::string_view text);
bool IsSQLCurrencyText(std::string_view text);
bool IsSQLDateText(std::string_view text);
bool IsSQLTimestampText(std::string_view text);
bool IsSQLTimeText(std::string_view text);
// Locale-form tests under the given settings (TryStrToDate and friends).
bool IsLocalDateText(std::string_view text, const TFormatSettings& settings);
bool IsLocalDateTimeText(std::string_view text, const TFormatSettings& settings);
bool IsLocalTimeText(std::string_view text, const TFormatSettings& settings);

// Reversible rolling XOR in place: two key bytes start as seed1 (low) and
// seed2 (high); each byte is XORed with both, then low rises and high
// falls by one (modulo 256). Applying it twice with the same seeds
// restores the data.
void ScrambleBuffer(uint8_t* buffer, size_t length, uint8_t seed1, uint8_t seed2);

// False when only one list is given (nullptr is an absent list); true when
// both are absent; otherwise true exactly when both have the same count
// and the strings at each position compare equal under the locale,
// ignoring case.
bool SameLocaleStringLists(uint32_t locale, const std::vector<std::string>* list1,
                           const std::vector<std::string>* list2);

// Advances p by one character of a zero-terminated text: one byte without
// a locale; with a locale one UTF-8 sequence, stopping on the terminator
// when the sequence is cut short by it. With a locale p never moves past
// the terminator.
const char* StepChar(uint32_t locale, const char* p);
// Compares the characters at p1 and p2 (-1, 0, 1) with CompareCharLocale.
// Without a locale a character is one byte. With a locale it is one UTF-8
// sequence; when the lead bytes are equal and a sequence is cut short by
// the terminator, the shorter one sorts first (both cut: equal).
int CompareMBChar(uint32_t locale, const char* p1, const char* p2);

// Minimum and maximum of two values of one type; each returns one of them
// (the first when neither is greater).
inline int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
inline int64_t MaxLargeInt(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinLargeInt(int64_t a, int64_t b) { return a < b ? a : b; }
inline uint16_t MaxWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
inline uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline int16_t MaxSmallInt(int16_t a, int16_t b) { return a > b ? a : b; }
inline int16_t MinSmallInt(int16_t a, int16_t b) { return a < b ? a : b; }
inline TCurrency MaxCurrency(TCurrency a, TCurrency b) { return a.Scaled > b.Scaled ? a : b; }
inline TCurrency MinCurrency(TCurrency a, TCurrency b) { return a.Scaled < b.Scaled ? a : b; }
inline double MaxFloat(double a, double b) { return a > b ? a : b; }
inline double MinFloat(double a, double b) { return a < b ? a : b; }
inline uint8_t MaxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }

}  // namespace brdb
