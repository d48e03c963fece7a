// The locale database: the engine's locale ids (32-bit system locale
// identifiers, language in bits 0..15 and sort in bits 16..19) with the ICU
// locale each one means, its English name and its three-letter
// abbreviation.
//
// A sort id other than 0 selects an alternative collation of the language
// (German phone book, Spanish traditional, Chinese stroke order); ICU names
// carry it as a "-u-co-" keyword.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace brask::os {

struct LocaleInfo {
  uint32_t Id;
  const char* IcuName;      // BCP 47 tag, e.g. "de-DE" or "de-DE-u-co-phonebk"
  const char* EnglishName;  // e.g. "German (Germany)"
  const char* Abbreviation; // e.g. "DEU"
};

// Every known locale, ordered by id. Ids are unique.
const std::vector<LocaleInfo>& KnownLocales();
// The entry for id, nullptr when the id is unknown (0 included).
const LocaleInfo* FindLocale(uint32_t id);
// The locale id for a POSIX locale name ("de_DE.UTF-8", "de_DE@euro") or a
// BCP 47 tag ("de-DE"): the exact language and region when known, else the
// language's main locale; 0 when the language is unknown.
uint32_t LocaleIDFromName(std::string_view name);
// The user's locale, from LC_ALL, LC_COLLATE or LANG (the first one set),
// read once; 0x0409 (English, United States) when none names a known
// language or it is "C"/"POSIX". The process locale is never changed.
uint32_t UserDefaultLocale();

}  // namespace brask::os
