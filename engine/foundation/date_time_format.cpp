/*
 * Turns date-times into text under a format string and reads them back from text in the order and
 * with the separators of a TFormatSettings. Formatting rounds the value to a time stamp, splits it
 * into fields once and then walks the format letter by letter, calling itself for formats held in
 * the settings. Parsing moves a cursor over the text: ScanDate and ScanTime consume their part,
 * and the Try routines accept only when nothing but blanks is left. The Try forms report failure
 * by their result, while their counterparts raise EConvertError.
 */
#include "engine/foundation/date_time_format.h"

#include <chrono>
#include <ctime>

#include "engine/foundation/convert_error.h"
#include "engine/foundation/number_text.h"

namespace brdb {
namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case-insensitive (ASCII letters) prefix test.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (prefix.empty() || text.size() - pos < prefix.size() || pos > text.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (AsciiUpper(text[pos + k]) != AsciiUpper(prefix[k])) return false;
  return true;
}

void AppendNumber(std::string& out, int value, int digits) {
  std::string text = std::to_string(value);
  // Pads to a minimum width and never cuts: 7 in two digits is 07, 123 in one digit stays 123.
  if (static_cast<int>(text.size()) < digits) out.append(digits - text.size(), '0');
  out.append(text);
}

std::string_view OrDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? fallback : std::string_view(value);
}

// Nested formats (c, ddddd, t ...) are expanded this many levels deep at
// most, so that settings whose formats name each other cannot recurse
// without end.
constexpr int kMaxFormatDepth = 3;

// Holds the settings by reference, so an object must not outlive them. The fields are split once
// in the constructor, so nested formats show the same moment.
class TDateTimeFormatter {
 public:
  TDateTimeFormatter(const TFormatSettings& settings, const TTimeStamp& ts) : s_(settings) {
    DecodeDayNumber(ts.Date, year_, month_, day_);
    dayOfWeek_ = ts.Date % 7 + 1;
    timeOfDay_ = ts.Time;
    hour_ = ts.Time / 3600000;
    minute_ = ts.Time / 60000 % 60;
    second_ = ts.Time / 1000 % 60;
    msec_ = ts.Time % 1000;
  }

  void Format(std::string_view fmt, std::string& out, int depth) const {
    // The caller's format has depth 0. Beyond the limit nothing is appended, and the outer format
    // goes on.
    if (depth > kMaxFormatDepth) return;
    char last = 0;
    size_t i = 0;
    while (i < fmt.size()) {
      const char c = fmt[i];
      char u = AsciiUpper(c);
      if (u >= 'A' && u <= 'Z') {
        // Right after an hour, M means minutes: in hh:mm the colon is no letter and leaves last at
        // H. The change sets last to N, so a further M is the month again.
        if (u == 'M' && last == 'H') u = 'N';
        last = u;
      }
      size_t count = 1;
      // Compares with c, not u, because u may have been changed from M to N.
      if (u >= 'A' && u <= 'Z')
        while (i + count < fmt.size() && AsciiUpper(fmt[i + count]) == AsciiUpper(c)) ++count;
      switch (u) {
        case '"':
        case '\'': {
          size_t close = fmt.find(c, i + 1);
          // An unclosed quote takes the rest of the format; i then lies past the end and stops the
          // loop.
          if (close == std::string_view::npos) close = fmt.size();
          out.append(fmt.substr(i + 1, close - i - 1));
          i = close + 1;
          continue;
        }
        case 'C':
          Format(s_.ShortDateFormat, out, depth + 1);
          if (timeOfDay_ != 0) {
            out.push_back(' ');
            Format(s_.LongTimeFormat, out, depth + 1);
          }
          break;
        case 'D':
          switch (count) {
            case 1: AppendNumber(out, day_, 1); break;
            case 2: AppendNumber(out, day_, 2); break;
            case 3: out.append(s_.ShortDayNames[dayOfWeek_ - 1]); break;
            case 4: out.append(s_.LongDayNames[dayOfWeek_ - 1]); break;
            case 5: Format(s_.ShortDateFormat, out, depth + 1); break;
            default: Format(s_.LongDateFormat, out, depth + 1); break;
          }
          break;
        case 'M':
          switch (count) {
            case 1: AppendNumber(out, month_, 1); break;
            case 2: AppendNumber(out, month_, 2); break;
            case 3: out.append(s_.ShortMonthNames[month_ - 1]); break;
            default: out.append(s_.LongMonthNames[month_ - 1]); break;
          }
          break;
        case 'Y':
          if (count <= 2) AppendNumber(out, year_ % 100, 2);
          else AppendNumber(out, year_, 4);
          break;
        case 'H': {
          int h = hour_;
          // Hour 0 becomes 12, 13 becomes 1, and 12 stays.
          if (Uses12HourClock(fmt, i + count)) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
          AppendNumber(out, h, count >= 2 ? 2 : 1);
          break;
        }
        case 'N': AppendNumber(out, minute_, count >= 2 ? 2 : 1); break;
        case 'S': AppendNumber(out, second_, count >= 2 ? 2 : 1); break;
        case 'Z': AppendNumber(out, msec_, count >= 3 ? 3 : static_cast<int>(count)); break;
        case 'T':
          Format(count == 1 ? s_.ShortTimeFormat : s_.LongTimeFormat, out, depth + 1);
          break;
        case 'A':
          count = 1;
          if (StartsWithNoCase(fmt, i, "am/pm")) {
            // Offset 3 picks the second half of am/pm, so the output keeps the letter case used in
            // the format.
            out.append(fmt.substr(i + (hour_ >= 12 ? 3 : 0), 2));
            count = 5;
          } else if (StartsWithNoCase(fmt, i, "a/p")) {
            out.push_back(fmt[i + (hour_ >= 12 ? 2 : 0)]);
            count = 3;
          } else if (StartsWithNoCase(fmt, i, "ampm")) {
            out.append(hour_ >= 12 ? s_.TimePMString : s_.TimeAMString);
            count = 4;
          } else {
            out.push_back(c);
          }
          break;
        case '/': out.append(OrDefault(s_.DateSeparator, "-")); break;
        case ':': out.append(OrDefault(s_.TimeSeparator, ":")); break;
        default:
          // Letters without a meaning are copied one by one.
          count = 1;
          out.push_back(c);
          break;
      }
      i += count;
    }
  }

 private:
  // An hour is on the 12-hour clock when the next unquoted "a" of the
  // format, before any further hour, starts am/pm, a/p or ampm.
  static bool Uses12HourClock(std::string_view fmt, size_t from) {
    char quote = 0;
    for (size_t p = from; p < fmt.size(); ++p) {
      char c = fmt[p];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == 'a' || c == 'A') {
        return StartsWithNoCase(fmt, p, "am/pm") || StartsWithNoCase(fmt, p, "a/p") ||
               StartsWithNoCase(fmt, p, "ampm");
      } else if (c == 'h' || c == 'H') {
        // A later hour decides for itself, so a marker behind it does not reach back to this one.
        return false;
      }
    }
    return false;
  }

  const TFormatSettings& s_;
  int year_, month_, day_, dayOfWeek_;
  int32_t timeOfDay_;
  int hour_, minute_, second_, msec_;
};

// A cursor over a text for the locale-form parsers.
class TScanner {
 public:
  explicit TScanner(std::string_view text) : text_(text) {}

  // The cast keeps bytes above 127 from turning negative where char is signed and being skipped as
  // blanks.
  void SkipBlanks() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }
  // Up to 9 digits; digits counts them.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Nine digits are at most 999999999, which fits an int, so the sum cannot overflow.
      if (++digits > 9) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return digits > 0;
  }
  // A mismatch moves the cursor past blanks at most, so a caller can try another text at the same
  // place.
  bool Literal(std::string_view what) {
    SkipBlanks();
    if (what.empty() || text_.substr(pos_, what.size()) != what) return false;
    pos_ += what.size();
    return true;
  }
  bool LiteralNoCase(std::string_view what) {
    SkipBlanks();
    if (!StartsWithNoCase(text_, pos_, what)) return false;
    pos_ += what.size();
    return true;
  }
  size_t Position() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

enum class TDateOrder { MDY, DMY, YMD };

// The first d, m or y in the format settles the order: dd/mm/yyyy gives DMY. Later letters are not
// looked at, and a format with none of the three gives MDY.
TDateOrder DateOrderOf(std::string_view shortDateFormat) {
  for (char c : shortDateFormat) {
    switch (AsciiUpper(c)) {
      case 'D': return TDateOrder::DMY;
      case 'M': return TDateOrder::MDY;
      case 'Y': return TDateOrder::YMD;
      default: break;
    }
  }
  return TDateOrder::MDY;
}

bool ScanDate(TScanner& sc, const TFormatSettings& s, TDateTime& value) {
  const std::string_view sep = OrDefault(s.DateSeparator, "-");
  int n1, n2, n3, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Literal(sep) || !sc.Number(n2, l2)) return false;
  int year, month, day, yearDigits;
  const TDateOrder order = DateOrderOf(s.ShortDateFormat);
  if (sc.Literal(sep)) {
    if (!sc.Number(n3, l3)) return false;
    switch (order) {
      case TDateOrder::MDY: month = n1, day = n2, year = n3, yearDigits = l3; break;
      case TDateOrder::DMY: day = n1, month = n2, year = n3, yearDigits = l3; break;
      default: year = n1, month = n2, day = n3, yearDigits = l1; break;
    }
  } else {
    // Without a year the current one is taken, and four digits are claimed so that it is not
    // expanded below. Under YMD the two numbers are month and day.
    year = CurrentYear();
    yearDigits = 4;
    if (order == TDateOrder::DMY) day = n1, month = n2;
    else month = n1, day = n2;
  }
  // The count of typed digits decides, not the value: 24 is expanded, 0024 stays year 24.
  if (yearDigits <= 2) year = ExpandTwoDigitYear(year, s.TwoDigitYearCenturyWindow, CurrentYear());
  auto d = TryEncodeDate(year, month, day);
  if (!d) return false;
  value = *d;
  return true;
}

// -1: no AM/PM text; 0 AM; 12 PM.
int ScanAmPm(TScanner& sc, const TFormatSettings& s) {
  if ((!s.TimeAMString.empty() && sc.LiteralNoCase(s.TimeAMString)) || sc.LiteralNoCase("AM")) return 0;
  if ((!s.TimePMString.empty() && sc.LiteralNoCase(s.TimePMString)) || sc.LiteralNoCase("PM")) return 12;
  return -1;
}

bool ScanTime(TScanner& sc, const TFormatSettings& s, TDateTime& value) {
  const std::string_view sep = OrDefault(s.TimeSeparator, ":");
  const std::string_view decimal = OrDefault(s.DecimalSeparator, ".");
  int baseHour = ScanAmPm(sc, s);
  int hour, minute, second = 0, msec = 0, digits;
  if (!sc.Number(hour, digits) || !sc.Literal(sep) || !sc.Number(minute, digits)) return false;
  if (sc.Literal(sep)) {
    if (!sc.Number(second, digits)) return false;
    // The digits are a count of milliseconds, not a decimal fraction: .5 means 5 ms, and 1000 or
    // more is refused by TryEncodeTime.
    if (sc.Literal(decimal) && !sc.Number(msec, digits)) return false;
  }
  // The marker may stand before or after the time; it is looked for here only when none came
  // first.
  if (baseHour < 0) baseHour = ScanAmPm(sc, s);
  if (baseHour >= 0) {
    if (hour == 0 || hour > 12) return false;
    // 12 AM becomes hour 0 and 12 PM hour 12, while 1 PM becomes 13.
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  auto t = TryEncodeTime(hour, minute, second, msec);
  if (!t) return false;
  value = *t;
  return true;
}

}  // namespace

std::optional<std::string> TryFormatDateTime(std::string_view format, TDateTime value,
                                             const TFormatSettings& settings) {
  // Rounding comes before the split, so the fields agree with each other: 0.999999999999 rounds to
  // one whole day and shows as midnight of 1899-12-31.
  auto ts = DateTimeToTimeStamp(value);
  if (!ts) return std::nullopt;
  std::string out;
  TDateTimeFormatter(settings, *ts).Format(format, out, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  auto text = TryFormatDateTime(format, value, settings);
  if (!text) RaiseConvertError(kValueOutOfRange, {FloatToStr(value)});
  return *text;
}

// Picks the year with these last two digits in the 100 years starting at currentYear - window.
// With window 50 in 2024 the pivot is 1974: 80 becomes 1980, and 24 first becomes 1924 and then
// 2024. A window of 0 keeps the current century, so 80 becomes 2080.
int ExpandTwoDigitYear(int year, int window, int currentYear) {
  int pivot = currentYear - window;
  year += (pivot / 100) * 100;
  if (window != 0 && year < pivot) year += 100;
  return year;
}

int CurrentYear() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Writes value only on success; d takes the intermediate result.
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TScanner sc(text);
  TDateTime d;
  if (!ScanDate(sc, settings, d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TScanner sc(text);
  TDateTime t;
  if (!ScanTime(sc, settings, t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

// Tries a date alone, then a date with a time, then a time alone, which gives a moment on day
// zero, 1899-12-30.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TScanner sc(text);
  TDateTime d, t;
  if (ScanDate(sc, settings, d)) {
    if (sc.AtEnd()) {
      value = d;
      return true;
    }
    if (ScanTime(sc, settings, t) && sc.AtEnd()) {
      value = ComposeDateTime(d, t);
      return true;
    }
  }
  // The failed date reading may have moved the cursor, so the time-only reading starts over. With
  // the default separators, 12:30 arrives here.
  sc.Reset(0);
  if (ScanTime(sc, settings, t) && sc.AtEnd()) {
    value = t;
    return true;
  }
  return false;
}

// v is returned only after a successful parse, since RaiseConvertError does not return.
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDate(text, v, settings)) RaiseConvertError(kInvalidDate, {text});
  return v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToTime(text, v, settings)) RaiseConvertError(kInvalidTime, {text});
  return v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, settings)) RaiseConvertError(kInvalidDateTime, {text});
  return v;
}

}  // namespace brdb
