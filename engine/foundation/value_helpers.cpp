/*
 * Tests whether text can be converted to a given type, scrambles buffers, and compares or steps
 * through text by character. The text tests run the conversions themselves and drop the result,
 * either through a Try function or through Accepts, so a text passes when that conversion
 * succeeds. CharAt decides how many bytes a character has, and StepChar and CompareMBChar both
 * build on it, so they agree on where characters end.
 */
#include "engine/foundation/value_helpers.h"

#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

// The text is parsed as a 32-bit integer before the bounds are tested: 65536 parses but is no
// word, and a number beyond 32 bits already fails in TryStrToInt.
bool IntegerTextIn(std::string_view text, int32_t min, int32_t max) {
  int32_t v;
  return TryStrToInt(text, v) && v >= min && v <= max;
}

// Only EConvertError counts as a rejection; other exceptions pass through to the caller.
template <class F>
bool Accepts(F&& convert) {
  try {
    convert();
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// The character at p: one byte without a locale, else its UTF-8 sequence
// cut at the terminator.
std::string_view CharAt(uint32_t locale, const char* p) {
  if (locale == 0 || *p == 0) return std::string_view(p, 1);
  size_t len = Utf8SequenceLength(static_cast<unsigned char>(*p));
  size_t n = 1;
  while (n < len && p[n] != 0) ++n;
  return std::string_view(p, n);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

bool IsWordText(std::string_view text) { return IntegerTextIn(text, 0, 65535); }
bool IsIntegerText(std::string_view text) { return IntegerTextIn(text, INT32_MIN, INT32_MAX); }
bool IsSmallIntText(std::string_view text) { return IntegerTextIn(text, -32768, 32767); }
bool IsLargeIntText(std::string_view text) {
  int64_t v;
  return TryStrToInt64(text, v);
}
bool IsSQLBooleanText(std::string_view text) { return Accepts([&] { SQLStrToBoolean(text); }); }
bool IsSQLFloatText(std::string_view text) {
  double v;
  return TryStrToFloat(text, v, DefaultFormatSettings());
}
bool IsSQLCurrencyText(std::string_view text) {
  TCurrency v;
  return TryStrToCurr(text, v, DefaultFormatSettings());
}
bool IsSQLDateText(std::string_view text) { return Accepts([&] { SQLStrToDate(text); }); }
bool IsSQLTimestampText(std::string_view text) { return Accepts([&] { SQLStrToTimestamp(text); }); }
bool IsSQLTimeText(std::string_view text) { return Accepts([&] { SQLStrToTime(text); }); }

bool IsLocalDateText(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  return TryStrToDate(text, v, settings);
}
bool IsLocalDateTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  return TryStrToDateTime(text, v, settings);
}
bool IsLocalTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  return TryStrToTime(text, v, settings);
}

// XORs with a key that changes per byte, so a second call with the same seeds restores the data.
// Seeds 5 and 3 give the keys 5^3 = 6, 6^2 = 4, 7^1 = 6; both counters wrap modulo 256.
void ScrambleBuffer(uint8_t* buffer, size_t length, uint8_t seed1, uint8_t seed2) {
  uint8_t low = seed1, high = seed2;
  for (size_t k = 0; k < length; ++k) {
    buffer[k] ^= static_cast<uint8_t>(low ^ high);
    ++low;
    --high;
  }
}

bool SameLocaleStringLists(uint32_t locale, const std::vector<std::string>* list1,
                           const std::vector<std::string>* list2) {
  // A null list equals only another null list, not an empty one.
  if (!list1 && !list2) return true;
  if (!list1 || !list2) return false;
  if (list1->size() != list2->size()) return false;
  for (size_t k = 0; k < list1->size(); ++k)
    if (CompareLocaleStrings(locale, (*list1)[k].c_str(), (*list2)[k].c_str(), true, 0) != 0) return false;
  return true;
}

// Without a locale the step moves past a terminator too, so the caller must test for the end
// first. With a locale it stays there.
const char* StepChar(uint32_t locale, const char* p) {
  if (locale == 0) return p + 1;
  if (*p == 0) return p;
  return p + CharAt(locale, p).size();
}

int CompareMBChar(uint32_t locale, const char* p1, const char* p2) {
  std::string_view c1 = CharAt(locale, p1), c2 = CharAt(locale, p2);
  if (locale != 0 && *p1 == *p2 && *p1 != 0) {
    size_t full = Utf8SequenceLength(static_cast<unsigned char>(*p1));
    bool cut1 = c1.size() < full, cut2 = c2.size() < full;
    // Characters cut short by the terminator are settled here: two cut ones with the same lead
    // byte are equal, and a cut one sorts before a whole one.
    if (cut1 && cut2) return 0;
    if (cut1 != cut2) return cut1 ? -1 : 1;
  }
  return Sign(CompareCharLocale(locale, c1, c2));
}

}  // namespace brdb
