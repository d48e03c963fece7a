/*
 * Converts field values to and from text in place: one caller buffer holds the text before an
 * import and the value after it, or the reverse for an export. Imports copy the text out, parse it
 * and store the result or a fallback value; exports load the value, format it and store the text
 * or an empty one. A date or time format is first scanned into component letters and a separator,
 * which then drive the splitting of the text. The text parsers report failure by raising
 * EConvertError, which the buffer routines turn into false.
 */
#include "engine/foundation/import_export_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

enum : uint8_t { kDate = 2, kFloat = 7, kBCD = 8, kTime = 10, kTimestamp = 11 };

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

// Changes a to z only. Bytes of multi-byte characters pass unchanged, so the format scanners can
// still take a UTF-8 sequence length from the result.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Drops control characters as well as blanks. The cast to unsigned matters where char is signed:
// UTF-8 bytes above 127 would be negative there and be trimmed too.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// The text a buffer holds: up to its terminator, at most 255 bytes.
std::string_view BufferText(std::span<const uint8_t> buffer) {
  // The size bound lets a text fill the buffer completely without a terminator.
  size_t len = 0;
  while (len < buffer.size() && buffer[len] != 0) ++len;
  std::string_view text(reinterpret_cast<const char*>(buffer.data()), len);
  return text.substr(0, Utf8CutPoint(text, kShortTextMax));
}

// A text that does not fit is still stored, cut and terminated, but reported as false; the export
// routines then blank the buffer. The terminator needs its own byte, so "2024-03-15" takes a
// buffer of 11.
bool StoreText(std::span<uint8_t> buffer, std::string_view text) {
  if (buffer.empty()) return false;
  size_t n = Utf8CutPoint(text, std::min(buffer.size() - 1, kShortTextMax));
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = 0;
  return n == text.size();
}

// Copies bytes instead of assigning through a cast pointer, so the buffer needs no alignment.
// Bytes after the value keep their old content.
template <class T>
bool Store(std::span<uint8_t> buffer, const T& value) {
  if (buffer.size() < sizeof(T)) return false;
  std::memcpy(buffer.data(), &value, sizeof(T));
  return true;
}

template <class T>
std::optional<T> Load(std::span<const uint8_t> buffer) {
  if (buffer.size() < sizeof(T)) return std::nullopt;
  T v;
  std::memcpy(&v, buffer.data(), sizeof(T));
  return v;
}

// The field value of a date-time for a date, time or timestamp field.
bool StoreDateTime(std::span<uint8_t> buffer, uint8_t fieldType, TDateTime value) {
  auto ts = DateTimeToTimeStamp(value);
  if (!ts) return false;
  if (fieldType == kDate) return Store<int32_t>(buffer, ts->Date);
  if (fieldType == kTime) return Store<int32_t>(buffer, ts->Time);
  // Timestamps hold date and time in one double of milliseconds, where the other two types take
  // one int32 half of the time stamp.
  return Store<double>(buffer, TimeStampToMSecs(*ts));
}

// The shared path of the SQL and the format imports, which differ only in convert. The size is
// checked before anything else, so a short buffer keeps its text and the fallback value further
// down has room.
template <class Convert>
bool TextToDateTimeField(std::span<uint8_t> buffer, uint8_t fieldType, Convert&& convert) {
  if (fieldType != kDate && fieldType != kTime && fieldType != kTimestamp) return true;
  const size_t need = fieldType == kTimestamp ? 8 : 4;
  if (buffer.size() < need) return false;
  // A copy, because the value is written over the same bytes the text came from.
  std::string text(BufferText(buffer));
  try {
    if (StoreDateTime(buffer, fieldType, convert(text))) return true;
  } catch (const EConvertError&) {
  }
  // Replaces the text, which would otherwise be read as a field value. For a date this stores the
  // day number of 1899-12-30, not a zero.
  StoreDateTime(buffer, fieldType, 0.0);
  return false;
}

// Splits the next part off rest: up to the separator, else up to a "."
// when one is left (time formats only), else the whole rest.
std::string_view NextPart(std::string_view& rest, std::string_view separator, bool dotEndsLast) {
  // A search for an empty separator would match at position 0 and split off empty parts without
  // advancing. A format such as yyyymmdd has no separator, so its first part is the whole text.
  size_t at = separator.empty() ? std::string_view::npos : rest.find(separator);
  size_t skip = separator.size();
  // With ":" and "12:30:45.678" the third call finds no colon left and stops at the point, giving
  // "45" and leaving "678" for the fourth.
  if (at == std::string_view::npos && dotEndsLast) {
    at = rest.find('.');
    skip = 1;
  }
  if (at == std::string_view::npos) {
    std::string_view part = rest;
    rest = {};
    return part;
  }
  std::string_view part = rest.substr(0, at);
  rest.remove_prefix(at + skip);
  return part;
}

// The component letters of a format and its separator (the first character
// that is neither a letter of the set nor a blank; a whole UTF-8 sequence).
struct TFormatShape {
  std::vector<char> letters;
  std::string separator;
  bool twelveHour = false;
};

// A run of one letter counts as one part: dd/mm/yyyy gives D, M, Y and the separator "/". Only the
// first separator is kept, and the remaining bytes of a multi-byte one are passed over because
// separator is then no longer empty.
TFormatShape ScanDateFormat(std::string_view format) {
  TFormatShape shape;
  char previous = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char u = AsciiUpper(format[i]);
    if (u == 'D' || u == 'M' || u == 'Y') {
      if (u != previous && shape.letters.size() < 3) shape.letters.push_back(u);
      previous = u;
    } else if (u != ' ' && shape.separator.empty()) {
      shape.separator = std::string(format.substr(i, Utf8SequenceLength(static_cast<unsigned char>(u))));
    }
  }
  return shape;
}

TFormatShape ScanTimeFormat(std::string_view format) {
  TFormatShape shape;
  char previous = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char u = AsciiUpper(format[i]);
    // The marker is tested before the part letters. Without that, the M in h:mm:ss am would follow
    // an S and be taken for a fourth part.
    if ((u == 'A' || u == 'P') && i + 1 < format.size() && AsciiUpper(format[i + 1]) == 'M') {
      shape.twelveHour = true;
      ++i;  // that "M" is not a minutes letter
    } else if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if (u != previous && shape.letters.size() < 4) shape.letters.push_back(u);
      previous = u;
    } else if (u == 'A' || u == 'P' || u == ' ') {
      // format characters without a part of their own
    } else if (shape.separator.empty()) {
      shape.separator = std::string(format.substr(i, Utf8SequenceLength(static_cast<unsigned char>(u))));
    }
  }
  return shape;
}

// Removes the first "AM" or "PM" (any case); -1 when neither is there.
int TakeAmPm(std::string& part) {
  // Changing ASCII case keeps the length, so a position found in this copy is valid in part.
  std::string upper(part);
  for (char& c : upper) c = AsciiUpper(c);
  for (auto [marker, offset] : {std::pair{"AM", 0}, std::pair{"PM", 12}}) {
    size_t at = upper.find(marker);
    if (at != std::string::npos) {
      part.erase(at, 2);
      // "30 PM" leaves "30 " after the erase; the trim removes the blank before the part is read
      // as a number.
      part = std::string(Trim(part));
      return offset;
    }
  }
  return -1;
}

// The arguments are day first, but TTimeStamp is filled with the milliseconds first. Both are
// int32, so the compiler would not notice a swap.
TDateTime DateOfMSecs(int32_t day, int32_t msecs) { return TimeStampToDateTime(TTimeStamp{msecs, day}); }

// Formatting replaces "/" and ":" by the separators of the settings. Setting each to itself writes
// the format's own characters, which is what the import scanners look for; names and AM/PM texts
// stay those of the caller.
TFormatSettings ExportSettings(const TFormatSettings& settings) {
  TFormatSettings s = settings;
  s.DateSeparator.assign(1, '/');
  s.TimeSeparator.assign(1, ':');
  return s;
}

std::string_view SeparatorOrPoint(std::string_view separator) {
  return separator.empty() ? std::string_view(".") : separator;
}

// Starts from the default settings, not from a locale, so the decimal separator is the only thing
// that varies between calls.
TFormatSettings SeparatorSettings(std::string_view separator) {
  TFormatSettings s;
  s.DecimalSeparator = std::string(SeparatorOrPoint(separator));
  return s;
}

}  // namespace

// Walks the parts of the text and the letters of the format in step. "15/03/24" under dd/mm/yyyy
// gives day 15, month 3 and year 24 with yearChars 2, so the year is then expanded.
TDateTime TextToDateWithFormat(std::string_view text, std::string_view format,
                               const TFormatSettings& settings) {
  const TFormatShape shape = ScanDateFormat(format);
  std::string_view rest = text;
  int32_t year = 0, month = 0, day = 0;
  bool ok = true;
  // Any count above 2 means no expansion; this start value keeps a format without a year letter
  // from expanding year 0.
  size_t yearChars = 5;
  for (size_t k = 0; k < 3 && ok; ++k) {
    std::string_view part = NextPart(rest, shape.separator, false);
    if (k >= shape.letters.size()) continue;
    int32_t value;
    ok = TryStrToInt(part, value);
    switch (shape.letters[k]) {
      case 'D': day = value; break;
      case 'M': month = value; break;
      default: year = value, yearChars = part.size(); break;
    }
  }
  // The length of the text decides, not the number: "24" is placed in the century window, while
  // "0024" stays year 24.
  if (ok && yearChars <= 2)
    year = ExpandTwoDigitYear(year, settings.TwoDigitYearCenturyWindow, CurrentYear());
  std::optional<TDateTime> date;
  if (ok) date = TryEncodeDate(year, month, day);
  // Parts that are not numbers and numbers that form no date both arrive here with date empty, so
  // the two cases raise the same error with the whole text.
  if (!date) RaiseConvertError(kInvalidDate, {text});
  return *date;
}

// "2:30 PM" under h:mm AM/PM splits into "2" and "30 PM". The marker is taken out of the second
// part and sets offset 12, so the hour becomes 14. Components the format does not name stay 0.
TDateTime TextToTimeWithFormat(std::string_view text, std::string_view format) {
  const TFormatShape shape = ScanTimeFormat(format);
  std::string_view rest = text;
  int32_t values[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
  int offset = 0;
  bool pmSeen = false, ok = true;
  for (size_t k = 0; k < 4 && ok; ++k) {
    std::string part(NextPart(rest, shape.separator, true));
    // Runs before the test for surplus parts, so a marker that stands in a part without a letter,
    // as in "2:30:PM", still counts.
    if (shape.twelveHour) {
      int found = TakeAmPm(part);
      if (found >= 0) {
        offset = found;
        pmSeen = found == 12;
      }
    }
    if (k >= shape.letters.size()) continue;
    int32_t value;
    ok = TryStrToInt(part, value);
    switch (shape.letters[k]) {
      case 'H': values[0] = value; break;
      case 'M': values[1] = value; break;
      case 'S': values[2] = value; break;
      default: values[3] = value; break;
    }
  }
  if (ok && shape.twelveHour) {
    // Hour 12 must not get the offset: 12:15 AM becomes 0:15 and 12:15 PM stays 12:15, where
    // adding 12 would give 24.
    if (values[0] == 12) {
      if (!pmSeen) values[0] = 0;
    } else {
      values[0] += offset;
    }
  }
  std::optional<TDateTime> time;
  if (ok) time = TryEncodeTime(values[0], values[1], values[2], values[3]);
  if (!time) RaiseConvertError(kInvalidTime, {text});
  return *time;
}

TDateTime TextToTimestampWithFormats(std::string_view text, std::string_view dateFormat,
                                     std::string_view timeFormat, const TFormatSettings& settings) {
  size_t blank = text.find(' ');
  // Only the first blank divides, so "2024-03-15 2:30 PM" keeps "2:30 PM" together as the time.
  // Without a blank the date takes the whole text and the empty time part raises the error.
  std::string_view datePart = text.substr(0, blank);
  std::string_view timePart = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty())
    RaiseConvertError(kInvalidDateTime, {text});
  // The inner errors name only the date or the time part; they are replaced by one that shows the
  // whole text.
  try {
    return ComposeDateTime(TextToDateWithFormat(datePart, dateFormat, settings),
                           TextToTimeWithFormat(timePart, timeFormat));
  } catch (const EConvertError&) {
    RaiseConvertError(kInvalidDateTime, {text});
  }
}

double TextToFloatWithSeparator(std::string_view text, std::string_view separator) {
  return StrToFloat(text, SeparatorSettings(separator));
}

TCurrency TextToCurrencyWithSeparator(std::string_view text, std::string_view separator) {
  return StrToCurr(text, SeparatorSettings(separator));
}

std::string FloatToTextWithSeparator(std::string_view separator, double value) {
  return FloatToStr(value, SeparatorSettings(separator));
}

std::string CurrencyToTextWithSeparator(std::string_view separator, TCurrency value) {
  return CurrToStr(value, SeparatorSettings(separator));
}

bool SQLTextToDateTimeField(std::span<uint8_t> buffer, uint8_t fieldType) {
  return TextToDateTimeField(buffer, fieldType, [&](const std::string& text) {
    switch (fieldType) {
      case kDate: return SQLStrToDate(text);
      case kTime: return SQLStrToTime(text);
      // Stands for timestamps alone, since TextToDateTimeField returns before calling this for
      // field types other than the three.
      default: return SQLStrToTimestamp(text);
    }
  });
}

// A date field uses only dateFormat and a time field only timeFormat; a timestamp needs both.
bool ImportTextToDateTimeField(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                               std::string_view timeFormat, const TFormatSettings& settings) {
  return TextToDateTimeField(buffer, fieldType, [&](const std::string& text) {
    switch (fieldType) {
      case kDate: return TextToDateWithFormat(text, dateFormat, settings);
      case kTime: return TextToTimeWithFormat(text, timeFormat);
      default: return TextToTimestampWithFormats(text, dateFormat, timeFormat, settings);
    }
  });
}

bool DateTimeFieldToExportText(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                               std::string_view timeFormat, const TFormatSettings& settings) {
  if (fieldType != kDate && fieldType != kTime && fieldType != kTimestamp) return true;
  const TFormatSettings s = ExportSettings(settings);
  std::optional<std::string> text;
  if (fieldType == kDate) {
    auto day = Load<int32_t>(buffer);
    // The range is checked before the day reaches the formatter, so a stored 0 or negative day
    // gives an empty text and false.
    if (day && *day >= 1 && *day <= kMaxDayNumber) text = TryFormatDateTime(dateFormat, DateOfMSecs(*day, 0), s);
  } else if (fieldType == kTime) {
    auto ms = Load<int32_t>(buffer);
    // A time field has no date of its own, so day 1 serves as the carrier for the formatter.
    if (ms && *ms >= 0 && *ms < kMSecsPerDay) text = TryFormatDateTime(timeFormat, DateOfMSecs(1, *ms), s);
  } else {
    auto msecs = Load<double>(buffer);
    if (msecs && std::isfinite(*msecs)) {
      // Rounding comes before the range test, because a value less than half a millisecond below
      // the upper limit rounds up to the limit and must be refused.
      double ms = std::round(*msecs);
      // Day 1 begins at kMSecsPerDay, so the last valid day ends just before (kMaxDayNumber + 1)
      // days. The product does not fit 32 bits and is therefore computed as a double.
      if (ms >= kMSecsPerDay && ms < (static_cast<double>(kMaxDayNumber) + 1) * kMSecsPerDay) {
        TTimeStamp ts = MSecsToTimeStamp(ms);
        auto date = TryFormatDateTime(dateFormat, DateOfMSecs(ts.Date, ts.Time), s);
        auto time = TryFormatDateTime(timeFormat, DateOfMSecs(ts.Date, ts.Time), s);
        if (date && time) text = *date + " " + *time;
      }
    }
  }
  if (text && StoreText(buffer, *text)) return true;
  // Reached for a value out of range, a failed format and a text that does not fit. The original
  // value may already be partly overwritten by then.
  if (!buffer.empty()) buffer[0] = 0;
  return false;
}

bool ImportTextToNumericField(std::span<uint8_t> buffer, uint8_t fieldType, uint8_t scale,
                              std::string_view decimalSeparator) {
  if (fieldType == kFloat) {
    if (buffer.size() < sizeof(double)) return false;
    std::string text(BufferText(buffer));
    double value;
    bool ok = TryStrToFloat(text, value, SeparatorSettings(decimalSeparator));
    // The size was tested above, so this store cannot fail and its result is not needed; ok alone
    // tells whether the text was a number.
    Store<double>(buffer, ok ? value : 0.0);
    return ok;
  }
  if (fieldType == kBCD) {
    if (buffer.size() < sizeof(TBCD)) return false;
    std::string text(BufferText(buffer));
    TBCD bcd;
    try {
      // The text passes through TCurrency on its way to BCD, so a number that TCurrency cannot
      // hold cannot be imported either.
      CurrencyToBCDValue(scale, bcd, TextToCurrencyWithSeparator(text, decimalSeparator));
      return Store(buffer, bcd);
    } catch (const EConvertError&) {
    }
    // The fallback zero is encoded with the field's scale like any other value, so the buffer ends
    // up with a BCD and not with leftover text.
    CurrencyToBCDValue(scale, bcd, TCurrency{0});
    Store(buffer, bcd);
    return false;
  }
  return true;
}

bool NumericFieldToExportText(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view decimalSeparator) {
  std::optional<std::string> text;
  if (fieldType == kFloat) {
    if (auto v = Load<double>(buffer)) text = FloatToTextWithSeparator(decimalSeparator, *v);
  } else if (fieldType == kBCD) {
    auto bcd = Load<TBCD>(buffer);
    TCurrency c;
    if (bcd && TryBCDValueToCurrency(*bcd, c)) text = CurrencyToTextWithSeparator(decimalSeparator, c);
  } else {
    // Returns ahead of the failure path below, which would blank the buffer of a type not handled
    // here.
    return true;
  }
  if (text && StoreText(buffer, *text)) return true;
  if (!buffer.empty()) buffer[0] = 0;
  return false;
}

}  // namespace brdb
