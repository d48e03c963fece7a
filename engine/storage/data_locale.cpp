/*
 * Supplies the engine's locale list, per-locale character order tables and format settings.
 * LoadLocales fills the shared locales_ list, with locale 0 at the front, and lookups by name or
 * id then walk that list. An order table is built on first request and stays in its list entry.
 * Format settings are computed anew on each request: fallback values come first and are
 * overwritten by what ICU gives, with ICU's patterns translated into the engine's picture letters.
 * Name lookups find nothing until the list is loaded, whereas settings and validity checks do not
 * use it.
 */
#include "engine/storage/data_locale.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <numeric>

#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"
#include "platform/os/locale_ids.h"
#include "platform/os/locale_text.h"

namespace brdb {
namespace {

const char kAnsiName[] = "ANSI Standard";
const char kAnsiAbbreviation[] = "ANSI";

// The code point c (0..255) as UTF-8.
std::string Latin1Char(unsigned c) {
  // Two bytes are enough up to 255: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// An ICU date or time pattern in the engine's format letters (the
// Windows-style picture letters: d dd ddd dddd, M MM MMM MMMM, yy yyyy,
// h hh H HH, mm, ss, quoted literals kept).
std::string PictureFromIcuPattern(const std::string& pattern) {
  // Works run by run, where a run is one character repeated. "EEEE, MMMM d, y" becomes "dddd, MMMM
  // d, yyyy", because a single y means the full year in ICU.
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'') {  // quoted literal, '' is a quote
      size_t j = pattern.find('\'', i + 1);
      // An unclosed quote takes the rest of the pattern as its literal, which also ends the loop.
      if (j == std::string::npos) j = pattern.size() - 1;
      out.append(pattern, i, j - i + 1);
      i = j + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'y': case 'u': out += run == 2 ? "yy" : "yyyy"; break;
      // L is ICU's standalone month form. ICU's five-letter narrow form has no picture here, so
      // the run is capped at four letters.
      case 'M': case 'L': out.append(std::min<size_t>(run, 4), 'M'); break;
      case 'd': out.append(std::min<size_t>(run, 2), 'd'); break;
      case 'E': case 'c': case 'e': out += run >= 4 ? "dddd" : "ddd"; break;
      case 'G': break;  // eras are not shown
      default:
        // This break leaves only the switch. The run is still skipped below, so the unsupported
        // letters vanish while the text around them stays.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;  // unsupported fields
        out.append(run, c);
    }
    i += run;
  }
  // Dropped fields can leave separators at the ends.
  size_t b = out.find_first_not_of(" ,.-/");
  size_t e = out.find_last_not_of(" ,.-/");
  // With "d.M.y G" the era is dropped and "d.M.yyyy " is left, which is cut to "d.M.yyyy". A
  // pattern with nothing but separators gives an empty string, so the caller's fallback survives.
  return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

// The first separator between the fields of a date pattern.
std::string DateSeparatorOf(const std::string& pattern) {
  // Takes the text between the first field and whatever follows it: "M/d/yy" gives "/", "d. M. y"
  // gives ". ". The result is empty when a letter or a quote follows directly, or when the pattern
  // ends first.
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == 'd' || c == 'M' || c == 'y') {
      size_t j = i;
      while (j < pattern.size() && pattern[j] == c) ++j;
      size_t k = j;
      while (k < pattern.size() && !std::isalpha(static_cast<unsigned char>(pattern[k])) &&
             pattern[k] != '\'')
        ++k;
      if (k > j && k < pattern.size()) return pattern.substr(j, k - j);
      return {};
    }
  }
  return {};
}

std::string PatternOf(icu::DateFormat* format) {
  // Only SimpleDateFormat can report its pattern. Another kind of format gives an empty string,
  // which the helpers above pass on as empty and SetIfGiven then ignores.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format);
  if (!simple) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return Utf8(pattern);
}

// The fallbacks, for values the locale does not give.
TLocaleSettings FallbackSettings() {
  // Month and day names are not set here, so they keep the defaults of TLocaleSettings.
  TLocaleSettings s;
  s.CurrencyString = "$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ",";
  s.DecimalSeparator = ".";
  s.CurrencyDecimals = 0;
  s.DateSeparator = "/";
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ":";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  return s;
}

void SetIfGiven(std::string& field, const std::string& value) {
  // Empty means "not given", so a value from ICU can replace a fallback but never blank it.
  if (!value.empty()) field = value;
}

}  // namespace

// Locale 0 does not consult ICU, so its forms do not vary with the installed locale data.
TLocaleSettings AnsiLocaleSettings() { return TLocaleSettings{}; }

TLocaleSettings SystemLocaleSettings(uint32_t id) {
  TLocaleSettings s = FallbackSettings();
  const brask::os::LocaleInfo* info = brask::os::FindLocale(id);
  // An unknown id is no error: the caller gets the complete fallback settings.
  if (!info) return s;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(info->IcuName, status);
  if (U_FAILURE(status)) return s;

  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    // This must come before the currency format below, which searches for CurrencyString in a
    // formatted amount.
    SetIfGiven(s.CurrencyString, Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol)));
    SetIfGiven(s.ThousandSeparator,
               Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol)));
    SetIfGiven(s.DecimalSeparator,
               Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)));
  }
  // ICU functions do nothing when handed a status that already holds a failure, so it is reset to
  // keep a failure above from disabling this step.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, status));
  if (U_SUCCESS(status) && currency) {
    s.CurrencyDecimals = currency->getMaximumFractionDigits();
    // The symbol's position: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
    icu::UnicodeString text;
    currency->format(1.0, text);
    std::string t = Utf8(text);
    // The form is read off a sample amount by comparing byte positions in its UTF-8 text. If the
    // locale writes other digits than ASCII ones, or the symbol does not occur in the text, both
    // format numbers keep their fallback of 0.
    size_t digit = t.find('1');
    size_t symbol = t.find(s.CurrencyString);
    if (digit != std::string::npos && symbol != std::string::npos) {
      bool before = symbol < digit;
      bool spaced = before ? digit > symbol + s.CurrencyString.size() : symbol > digit + 1;
      // For "$1.00" the symbol is at 0 and the digit at 1, so the form is 0 and the negative form
      // 1. With a space after the symbol the digit lies further on, giving 2 and 9.
      s.CurrencyFormat = (before ? 0 : 1) + (spaced ? 2 : 0);
      // The matching negative form with a leading minus: 1 "-$1", 5 "-1$",
      // 9 "-$ 1", 8 "-1 $".
      static const int kNegative[] = {1, 5, 9, 8};
      s.NegCurrFormat = kNegative[s.CurrencyFormat];
    }
  }

  status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> shortDate(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  std::string shortPattern = shortDate ? PatternOf(shortDate.get()) : std::string();
  // The separator is taken from the raw ICU pattern, not from the translated picture: "dd.MM.yy"
  // gives ".".
  SetIfGiven(s.DateSeparator, DateSeparatorOf(shortPattern));
  SetIfGiven(s.ShortDateFormat, PictureFromIcuPattern(shortPattern));
  if (longDate) SetIfGiven(s.LongDateFormat, PictureFromIcuPattern(PatternOf(longDate.get())));

  std::unique_ptr<icu::DateFormat> shortTime(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  std::string timePattern = shortTime ? PatternOf(shortTime.get()) : std::string();
  // H and k are ICU's 24-hour letters; h belongs to the 12-hour clock.
  bool clock24 = timePattern.find_first_of("Hk") != std::string::npos;
  bool leadingZero = timePattern.find("HH") != std::string::npos || timePattern.find("hh") != std::string::npos ||
                     timePattern.find("kk") != std::string::npos;
  size_t hour = timePattern.find_first_of("Hhk");
  if (hour != std::string::npos) {
    // Finds the end of the hour run. The one character after it is the separator, so "H.mm" gives
    // "."; a letter or a quote there leaves ":" in place.
    size_t end = timePattern.find_first_not_of(timePattern[hour], hour);
    if (end != std::string::npos && timePattern[end] != '\'' &&
        !std::isalpha(static_cast<unsigned char>(timePattern[end])))
      s.TimeSeparator = std::string(1, timePattern[end]);
  }
  // The pictures are assembled from parts, not translated. "h:mm a" gives "h:mm AMPM" and "HH:mm"
  // gives "hh:mm": the hour letter is h for both clocks, and the missing AMPM marks the 24-hour
  // one. They are written with ":" even when TimeSeparator differs.
  std::string hourPart = leadingZero ? "hh" : "h";
  std::string ampmPart = clock24 ? "" : " AMPM";
  s.ShortTimeFormat = hourPart + ":mm" + ampmPart;
  s.LongTimeFormat = hourPart + ":mm:ss" + ampmPart;

  status = U_ZERO_ERROR;
  icu::DateFormatSymbols names(locale, status);
  if (U_SUCCESS(status)) {
    int32_t count = 0;
    // The arrays returned here and below belong to names, so their texts are copied while it is
    // alive.
    const icu::UnicodeString* ampm = names.getAmPmStrings(count);
    if (count >= 2) {
      SetIfGiven(s.TimeAMString, Utf8(ampm[0]));
      SetIfGiven(s.TimePMString, Utf8(ampm[1]));
    }
    const icu::UnicodeString* months = names.getShortMonths(count);
    // The bound of 12 matters because some calendars have a thirteenth month.
    for (int32_t i = 0; i < std::min(count, int32_t{12}); ++i) SetIfGiven(s.ShortMonthNames[i], Utf8(months[i]));
    months = names.getMonths(count);
    for (int32_t i = 0; i < std::min(count, int32_t{12}); ++i) SetIfGiven(s.LongMonthNames[i], Utf8(months[i]));
    // ICU's weekday arrays start at index 1 with Sunday.
    const icu::UnicodeString* days = names.getShortWeekdays(count);
    // Index 0 is skipped, and Sunday moves from 1 to slot 0. Hence the bound of 8 for seven days.
    for (int32_t i = 1; i < std::min(count, int32_t{8}); ++i) SetIfGiven(s.ShortDayNames[i - 1], Utf8(days[i]));
    days = names.getWeekdays(count);
    for (int32_t i = 1; i < std::min(count, int32_t{8}); ++i) SetIfGiven(s.LongDayNames[i - 1], Utf8(days[i]));
  }
  return s;
}

// --- TDataLocale -----------------------------------------------------------------

TDataLocale::TDataLocale(uint32_t id, std::string name, std::string abbreviation)
    : id_(id), name_(std::move(name)), abbreviation_(std::move(abbreviation)) {}

const uint8_t* TDataLocale::GetSortOrder() {
  // Concurrent first callers wait here until one of them has built the table. If building throws,
  // the flag stays unset and the next call tries again.
  std::call_once(once_, [this] {
    std::iota(order_.begin(), order_.end(), uint8_t{0});
    if (id_ != 0) {
      std::string chars[256];
      // The texts are prepared once, as the sort compares each character many times. Codes below
      // 31 need none because the sort starts at position 31.
      for (unsigned c = 31; c < 256; ++c) chars[c] = Latin1Char(c);
      // Stable: characters the locale finds equal keep their code order.
      std::stable_sort(order_.begin() + 31, order_.end(), [&](uint8_t a, uint8_t b) {
        // The table maps a position to a character code, not a code to its rank.
        return CompareCharLocale(id_, chars[a], chars[b]) < 0;
      });
    }
    built_ = true;
  });
  return order_.data();
}

// --- Locales of the engine object ----------------------------------------------------

void TDataEngine::LoadLocales() {
  // Clearing first keeps a second load from duplicating entries. It also destroys the old entries,
  // so table pointers obtained from them earlier become invalid.
  FreeLocales();
  std::vector<std::unique_ptr<TDataLocale>> list;
  const uint32_t kGermany = MakeLanguageID(7, 1);
  for (const brask::os::LocaleInfo& info : brask::os::KnownLocales()) {
    // A nonzero upper half means an alternative sort of a language that has its own default entry.
    if ((info.Id >> 16) != 0) continue;  // only the default sort of each language
    if (!info.Abbreviation || !*info.Abbreviation) continue;
    list.push_back(std::make_unique<TDataLocale>(info.Id, ShortText(info.EnglishName),
                                                 ShortText(info.Abbreviation)));
    if (info.Id == kGermany) {
      // The filter above drops alternative sorts, so this one is added by hand. Its id differs
      // from the plain German entry in the sort bits.
      list.push_back(std::make_unique<TDataLocale>(MakeLocaleID(kGermany, 1),
                                                   "German (German Phone Book)", "DEP"));
    }
  }
  uint32_t user = brask::os::UserDefaultLocale();
  // The list is ordered by name as the current user's locale collates it, so the order can differ
  // between users. Look entries up by id or name, not by position.
  std::stable_sort(list.begin(), list.end(), [user](const auto& a, const auto& b) {
    return brask::os::CollateUtf8(user, a->Name(), b->Name(), brask::os::CollationStrength::CaseSensitive) < 0;
  });
  // Added after the sort so that it stays first: GetLocaleSortOrder relies on the front entry
  // being locale 0.
  locales_.push_back(std::make_unique<TDataLocale>(0, kAnsiName, kAnsiAbbreviation));
  for (auto& entry : list) locales_.push_back(std::move(entry));
}

void TDataEngine::FreeLocales() {
  while (!locales_.empty()) locales_.pop_back();
}

// Asks about installation and not about the list, so it works before LoadLocales.
bool TDataEngine::IsValidLocale(uint32_t id) { return id == 0 || IsLocaleInstalled(id); }

bool TDataEngine::LocaleNameExists(std::string_view name) const {
  for (const auto& l : locales_) {
    if (CompareShortText(l->Name(), name) == 0) return true;
  }
  return false;
}

uint32_t TDataEngine::GetLocaleIdByName(std::string_view name) const {
  for (const auto& l : locales_) {
    if (CompareShortText(l->Name(), name) == 0) return l->Id();
  }
  // 0 is also the id of "ANSI Standard", so a caller that must tell an unknown name from that one
  // has to ask LocaleNameExists.
  return 0;
}

const uint8_t* TDataEngine::GetLocaleSortOrder(uint32_t id) {
  for (const auto& l : locales_) {
    // The pointer refers to the entry's own array and is valid until FreeLocales or the next
    // LoadLocales.
    if (l->Id() == id) return l->GetSortOrder();
  }
  // The identity table of entry 0; the engine keeps its own when the list
  // has not been loaded.
  if (!locales_.empty()) return locales_.front()->GetSortOrder();
  // Being static, this entry outlives the call, so the returned pointer stays valid, and its table
  // is built only once.
  static TDataLocale ansi(0, kAnsiName, kAnsiAbbreviation);
  return ansi.GetSortOrder();
}

void TDataEngine::GetLocaleSettings(uint32_t id, TLocaleSettings& settings) {
  settings = id == 0 ? AnsiLocaleSettings() : SystemLocaleSettings(id);
}

void TDataEngine::SaveFormatSettings(TLocaleSettings& settings) {
  // The whole structure is copied under the lock, so a concurrent ApplyFormatSettings cannot leave
  // the caller with a mix of old and new fields. The mutex is recursive, so a thread already
  // holding it may call this.
  std::lock_guard<std::recursive_mutex> lock(formatLock_);
  settings = formatSettings_;
}

void TDataEngine::ApplyFormatSettings(const TLocaleSettings& settings) {
  std::lock_guard<std::recursive_mutex> lock(formatLock_);
  // Replaces all fields at once. Passing back what SaveFormatSettings returned restores the
  // earlier state.
  formatSettings_ = settings;
}

}  // namespace brdb
