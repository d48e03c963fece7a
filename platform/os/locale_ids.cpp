/*
 * Keeps the table of known locales and finds entries in it by id or by name. The table is filled
 * and sorted once at start-up and is constant from then on, so readers need no lock and pointers
 * to its entries stay valid. An id lookup is a binary search and depends on the sorting. A name is
 * first cut down to its language and region by the two helpers, then compared with the table in
 * several passes, from the exact match to the loosest. The user's default comes from passing an
 * environment variable through that same name lookup.
 */
#include "platform/os/locale_ids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brask::os {

namespace {

// Ordered by id.
const std::vector<LocaleInfo> kLocales = [] {
  // Names are matched by exact comparison with a tag built as lower-case language, hyphen,
  // upper-case region, so a new entry must be spelled that way to be found. An alternative sort
  // needs its "-u-" extension in the name, which keeps it out of the lookups by name.
  std::vector<LocaleInfo> v = {
      {0x0401, "ar-SA", "Arabic (Saudi Arabia)", "ARA"},
      {0x0402, "bg-BG", "Bulgarian (Bulgaria)", "BGR"},
      {0x0403, "ca-ES", "Catalan (Spain)", "CAT"},
      {0x0404, "zh-TW", "Chinese (Taiwan)", "CHT"},
      {0x0405, "cs-CZ", "Czech (Czech Republic)", "CSY"},
      {0x0406, "da-DK", "Danish (Denmark)", "DAN"},
      {0x0407, "de-DE", "German (Germany)", "DEU"},
      {0x0408, "el-GR", "Greek (Greece)", "ELL"},
      {0x0409, "en-US", "English (United States)", "ENU"},
      {0x040A, "es-ES-u-co-trad", "Spanish (Spain, Traditional Sort)", "ESP"},
      {0x040B, "fi-FI", "Finnish (Finland)", "FIN"},
      {0x040C, "fr-FR", "French (France)", "FRA"},
      {0x040D, "he-IL", "Hebrew (Israel)", "HEB"},
      {0x040E, "hu-HU", "Hungarian (Hungary)", "HUN"},
      {0x040F, "is-IS", "Icelandic (Iceland)", "ISL"},
      {0x0410, "it-IT", "Italian (Italy)", "ITA"},
      {0x0411, "ja-JP", "Japanese (Japan)", "JPN"},
      {0x0412, "ko-KR", "Korean (Korea)", "KOR"},
      {0x0413, "nl-NL", "Dutch (Netherlands)", "NLD"},
      {0x0414, "nb-NO", "Norwegian, Bokmal (Norway)", "NOR"},
      {0x0415, "pl-PL", "Polish (Poland)", "PLK"},
      {0x0416, "pt-BR", "Portuguese (Brazil)", "PTB"},
      {0x0418, "ro-RO", "Romanian (Romania)", "ROM"},
      {0x0419, "ru-RU", "Russian (Russia)", "RUS"},
      {0x041A, "hr-HR", "Croatian (Croatia)", "HRV"},
      {0x041B, "sk-SK", "Slovak (Slovakia)", "SKY"},
      {0x041C, "sq-AL", "Albanian (Albania)", "SQI"},
      {0x041D, "sv-SE", "Swedish (Sweden)", "SVE"},
      {0x041E, "th-TH", "Thai (Thailand)", "THA"},
      {0x041F, "tr-TR", "Turkish (Turkey)", "TRK"},
      {0x0420, "ur-PK", "Urdu (Pakistan)", "URD"},
      {0x0421, "id-ID", "Indonesian (Indonesia)", "IND"},
      {0x0422, "uk-UA", "Ukrainian (Ukraine)", "UKR"},
      {0x0423, "be-BY", "Belarusian (Belarus)", "BEL"},
      {0x0424, "sl-SI", "Slovenian (Slovenia)", "SLV"},
      {0x0425, "et-EE", "Estonian (Estonia)", "ETI"},
      {0x0426, "lv-LV", "Latvian (Latvia)", "LVI"},
      {0x0427, "lt-LT", "Lithuanian (Lithuania)", "LTH"},
      {0x0429, "fa-IR", "Persian (Iran)", "FAR"},
      {0x042A, "vi-VN", "Vietnamese (Vietnam)", "VIT"},
      {0x042D, "eu-ES", "Basque (Spain)", "EUQ"},
      {0x042F, "mk-MK", "Macedonian (North Macedonia)", "MKI"},
      {0x0436, "af-ZA", "Afrikaans (South Africa)", "AFK"},
      {0x0438, "fo-FO", "Faroese (Faroe Islands)", "FOS"},
      {0x0439, "hi-IN", "Hindi (India)", "HIN"},
      {0x043E, "ms-MY", "Malay (Malaysia)", "MSL"},
      {0x0441, "sw-KE", "Swahili (Kenya)", "SWK"},
      {0x0456, "gl-ES", "Galician (Spain)", "GLC"},
      {0x0804, "zh-CN", "Chinese (China)", "CHS"},
      {0x0807, "de-CH", "German (Switzerland)", "DES"},
      {0x0809, "en-GB", "English (United Kingdom)", "ENG"},
      {0x080A, "es-MX", "Spanish (Mexico)", "ESM"},
      {0x080C, "fr-BE", "French (Belgium)", "FRB"},
      {0x0810, "it-CH", "Italian (Switzerland)", "ITS"},
      {0x0813, "nl-BE", "Dutch (Belgium)", "NLB"},
      {0x0814, "nn-NO", "Norwegian, Nynorsk (Norway)", "NON"},
      {0x0816, "pt-PT", "Portuguese (Portugal)", "PTG"},
      {0x081D, "sv-FI", "Swedish (Finland)", "SVF"},
      {0x0C04, "zh-HK", "Chinese (Hong Kong SAR)", "ZHH"},
      {0x0C07, "de-AT", "German (Austria)", "DEA"},
      {0x0C09, "en-AU", "English (Australia)", "ENA"},
      {0x0C0A, "es-ES", "Spanish (Spain)", "ESN"},
      {0x0C0C, "fr-CA", "French (Canada)", "FRC"},
      {0x1004, "zh-SG", "Chinese (Singapore)", "ZHI"},
      {0x1007, "de-LU", "German (Luxembourg)", "DEL"},
      {0x1009, "en-CA", "English (Canada)", "ENC"},
      {0x100C, "fr-CH", "French (Switzerland)", "FRS"},
      {0x1407, "de-LI", "German (Liechtenstein)", "DEC"},
      {0x1409, "en-NZ", "English (New Zealand)", "ENZ"},
      {0x140C, "fr-LU", "French (Luxembourg)", "FRL"},
      {0x1809, "en-IE", "English (Ireland)", "ENI"},
      {0x1C09, "en-ZA", "English (South Africa)", "ENS"},
      {0x2009, "en-JM", "English (Jamaica)", "ENJ"},
      {0x240A, "es-CO", "Spanish (Colombia)", "ESO"},
      {0x2C0A, "es-AR", "Spanish (Argentina)", "ESS"},
      {0x340A, "es-CL", "Spanish (Chile)", "ESL"},
      {0x3409, "en-PH", "English (Philippines)", "ENP"},
      {0x4009, "en-IN", "English (India)", "ENN"},
      {0x4409, "en-MY", "English (Malaysia)", "ENM"},
      {0x4809, "en-SG", "English (Singapore)", "ENE"},
      {0x10407, "de-DE-u-co-phonebk", "German (Germany, Phone Book Sort)", "DEU"},
      {0x20804, "zh-CN-u-co-stroke", "Chinese (China, Stroke Order)", "CHS"},
  };
  // The list above is not fully in order (0x340A stands before 0x3409), and the binary search in
  // FindLocale needs it to be. The order also decides which locale is the first of its language in
  // LocaleIDFromName.
  std::sort(v.begin(), v.end(), [](const LocaleInfo& a, const LocaleInfo& b) { return a.Id < b.Id; });
  return v;
}();

// "de" of "de-DE", "de_DE.UTF-8" or "de".
std::string LanguageOf(std::string_view tag) {
  // Without a separator find_first_of gives npos, and substr then takes the whole tag.
  size_t end = tag.find_first_of("-_.@");
  std::string s(tag.substr(0, end));
  // Lowered by hand for ASCII only, so that the result does not depend on the process locale.
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// "de-DE" of "de_DE.UTF-8@euro"; the language and region of a tag, without
// any extension.
std::string LanguageAndRegion(std::string_view tag) {
  std::string lang = LanguageOf(tag);
  size_t sep = tag.find_first_of("-_");
  size_t stop = tag.find_first_of(".@");
  // A separator after the first '.' or '@' belongs to the character set, not to the region: in
  // "de.UTF-8" the '-' is at 6 and the '.' at 2, so the result is just "de".
  if (sep == std::string_view::npos || (stop != std::string_view::npos && sep > stop)) return lang;
  std::string_view rest = tag.substr(sep + 1);
  size_t end = rest.find_first_of("-_.@");
  std::string region(rest.substr(0, end));
  // Table tags have the region in upper case, so "de_de" must become "de-DE" to match.
  for (char& c : region) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return lang + "-" + region;
}

}  // namespace

const std::vector<LocaleInfo>& KnownLocales() { return kLocales; }

const LocaleInfo* FindLocale(uint32_t id) {
  // Finds the first entry whose id is not below the one wanted. That may be the next higher entry,
  // or end() for an id above the last one, so both cases are ruled out before the entry is
  // returned.
  auto it = std::lower_bound(kLocales.begin(), kLocales.end(), id,
                             [](const LocaleInfo& l, uint32_t v) { return l.Id < v; });
  return it != kLocales.end() && it->Id == id ? &*it : nullptr;
}

// An empty language, as in "" or "_DE", ends the search at once with 0. Otherwise the passes below
// run from strict to loose and the first hit wins.
uint32_t LocaleIDFromName(std::string_view name) {
  std::string lang = LanguageOf(name);
  if (lang.empty()) return 0;
  std::string full = LanguageAndRegion(name);
  // Entries with an alternative sort are never chosen by name. Without an
  // exact match: the language's own country ("es" -> "es-ES"), else the
  // language's first sub-language, else any locale of the language.
  std::string own = lang + "-" + LanguageAndRegion(lang + "_" + lang).substr(lang.size() + 1);
  // "de_XX" gives full = "de-XX", which is not in the table, and own = "de-DE", which yields
  // 0x0407. The shift drops ids with a sort in bits 16 and up.
  for (const std::string& want : {full, own})
    for (const LocaleInfo& l : kLocales)
      if ((l.Id >> 16) == 0 && want == l.IcuName) return l.Id;
  // The mask keeps bits 10 and up, so only ids 0x0400 to 0x07FF pass, those with sub-language 1
  // and sort 0. "en" gets here because there is no "en-EN", and finds 0x0409. The "-u-" test is
  // needed besides, as 0x040A has an alternative sort in its name but sort 0 in its id.
  for (const LocaleInfo& l : kLocales)
    if ((l.Id & 0xFFFFFC00u) == 0x0400 && std::strstr(l.IcuName, "-u-") == nullptr &&
        lang == LanguageOf(l.IcuName))
      return l.Id;
  // Reached by languages without an entry in the 0x0400 range: "nn" has only 0x0814 and is found
  // here.
  for (const LocaleInfo& l : kLocales)
    if ((l.Id >> 16) == 0 && std::strstr(l.IcuName, "-u-") == nullptr && lang == LanguageOf(l.IcuName))
      return l.Id;
  return 0;
}

// The result sits in a function-local static, whose initialization is thread-safe and happens on
// the first call. Later changes to the environment have no effect.
uint32_t UserDefaultLocale() {
  static const uint32_t id = [] {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      const char* v = std::getenv(var);
      // A variable that is set but empty counts as not set, and the next one is tried.
      if (v == nullptr || *v == '\0') continue;
      uint32_t found = LocaleIDFromName(v);
      // The first non-empty variable decides, even when its language is unknown: with LC_ALL=C and
      // LANG=de_DE the result is 0x0409, not German.
      return found != 0 ? found : 0x0409u;
    }
    return 0x0409u;
  }();
  return id;
}

}  // namespace brask::os
