// The engine's operating-system and locale routines: comparisons and
// casing under a locale, locale ids, the mapping of OS errors to engine
// error codes, and small memory helpers.
//
// Locale ids are 32-bit system locale identifiers (language in bits 0..15,
// sort in bits 16..19); 0 means byte-wise comparison and casing of ASCII
// letters only. Other ids compare and change case through ICU (see
// platform/os/locale_text.h for the collation settings): accents are
// ignored, case counts unless ignored, punctuation is never ignored.
// Text is UTF-8: a "character" is one UTF-8 sequence.
//
// The file, directory, identity and clock routines are the methods of
// brask::os::Env (platform/os/env.h); the few below add the engine's own
// forms of results on top of them. Critical sections are std::mutex and
// events are brask::os::SignalEvent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brdb {

// -1, 0 or 1. Compares up to count bytes as unsigned bytes; both signs are
// reversed when descending. A null buffer1 gives 1 whatever descending
// says; count 0 gives 0; otherwise a null buffer2 gives -1.
int CompareBuffers(const void* buffer1, const void* buffer2, uint16_t count, bool descending);

// Compares two characters (each one UTF-8 sequence, or any short text)
// under the locale, case-sensitive and ignoring non-spacing marks;
// byte-wise without a locale.
int CompareCharLocale(uint32_t locale, std::string_view char1, std::string_view char2);
inline int CompareChars(uint32_t locale, std::string_view char1, std::string_view char2) {
  return CompareCharLocale(locale, char1, char2);
}

// Compares two null-terminated strings under the locale; maxLength 0 means
// the whole strings, otherwise at most maxLength bytes of each take part.
// No byte after a terminator is read. Under a locale, a string cut by
// maxLength is cut back to a character boundary (a UTF-8 sequence is never
// split). Without a locale the comparison is byte-wise (ignoreCase:
// ASCII letters upper-cased first) over any length.
int CompareLocaleStrings(uint32_t locale, const char* s1, const char* s2, bool ignoreCase,
                         uint32_t maxLength);

// Case-insensitive comparison of names (tables, aliases, indexes) under
// the user's default locale; accents count. Each text is cut to a short
// text (255 bytes) first.
int CompareShortText(std::string_view text1, std::string_view text2);

// Upper- or lower-cases text under the locale (ASCII letters only for 0).
// Under a locale the text may grow or shrink ("ß" -> "SS"): a caller with a
// byte limit cuts the result on a character boundary (utf8.h).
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
// True when the id is in the locale table (platform/os/locale_ids.h) and
// ICU can collate it. False for 0, which names no locale.
bool IsLocaleInstalled(uint32_t locale);

// The engine error code for the calling thread's last OS error.
uint16_t LastOSErrorToErrorCode();
// The engine error code for one errno value: the code of its row in
// OSErrorMappings(), BRDB_OSUNKNOWN for any other value.
uint16_t OSErrorToErrorCode(int error);

// The one table that turns errno values into engine error codes.
struct OSErrorMapping {
  int Error;      // errno value
  uint16_t Code;  // engine error code
};
const std::vector<OSErrorMapping>& OSErrorMappings();

// Grows buffer to newSize with zero bytes (the old bytes kept); shrinks it
// only when allowShrink; frees it when newSize <= 0.
void ResizeBuffer(std::vector<uint8_t>& buffer, int64_t newSize, bool allowShrink);

// The file's last modification time as a packed DOS date-time in local
// time (bits 25..31 year - 1980, 21..24 month, 16..20 day, 11..15 hour,
// 5..10 minute, 0..4 seconds / 2); -1 when the name is missing or a
// directory, or the time does not fit the packed form.
int32_t GetFileDateTime(const std::string& name);
// True when GetFileDateTime is not -1.
bool DoesFileExist(const std::string& name);
// Clears list and adds the name of every regular file that mask (a
// directory part, "/" or "\" separated, and "*"/"?" wildcards in the last
// component, case-insensitive) selects, in the order the system lists
// them; without withExtensions each name loses its extension (the last "."
// and what follows).
void ListFileNames(std::vector<std::string>& list, std::string_view mask, bool withExtensions);

// Value when it is a multiple of step, else the next multiple above it.
// REQUIRES: value > 0, step > 0.
inline constexpr int64_t RoundUpToMultiple(int64_t value, int64_t step) {
  return value % step == 0 ? value : (value / step + 1) * step;
}

// 32-bit wrapping tick arithmetic.
inline constexpr uint32_t TickDifference(uint32_t start, uint32_t stop) { return stop - start; }

}  // namespace brdb
