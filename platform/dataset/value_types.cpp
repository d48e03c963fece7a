/*
 * Converts currency, BCD, date-time and time stamp values into one another and into text.
 * DateTimeToTimeStamp is the centre of the date handling: it rounds to whole milliseconds, and the
 * decoding and text functions start from its day number and time, so they agree on the rounding.
 * DayNumber and FromDayNumber hold the calendar arithmetic behind encoding and decoding. The
 * functions with Try in their names return false on bad input and write their output only on
 * success.
 */
#include "platform/dataset/value_types.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace brask::data {

bool TCurrency::TryFromDouble(double v, TCurrency& out) {
  const double scaled = std::round(v * 10000.0);
  // The limits are 2^63 as a double. The upper one is excluded because 2^63 does not fit int64_t,
  // the lower one is included because -2^63 does.
  if (!std::isfinite(scaled) || scaled >= 9.2233720368547758e18 || scaled < -9.2233720368547758e18) return false;
  out.Value = static_cast<int64_t>(scaled);
  return true;
}

TCurrency TCurrency::FromDouble(double v) {
  TCurrency c;
  TryFromDouble(v, c);
  return c;
}

std::string TCurrency::ToString() const {
  const bool negative = Value < 0;
  // Negated as unsigned, because negating the smallest int64_t as a signed number would overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::string text = std::to_string(magnitude / 10000);
  uint64_t frac = magnitude % 10000;
  if (frac != 0) {
    char digits[5];
    // Padding keeps the zeros after the point: Value -1 gives "0001" and so "-0.0001", while
    // 125000 gives "5000", cut to "5" for "12.5".
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(frac));
    std::string f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return negative ? "-" + text : text;
}

TBcd CurrencyToBcd(TCurrency value) {
  TBcd bcd;
  bcd.Precision = 32;
  const bool negative = value.Value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.Value) : static_cast<uint64_t>(value.Value);
  bcd.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | 4);
  // 32 digits, the last 4 being the places; fill from the least significant.
  for (int digit = 31; digit >= 0 && magnitude != 0; --digit) {
    const auto d = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
    // Even positions take the high nibble. 12.5 is 125000, which fills positions 26 to 31 and
    // leaves 0x12, 0x50, 0x00 in bytes 13 to 15.
    uint8_t& byte = bcd.Fraction[digit / 2];
    byte = (digit % 2 == 0) ? static_cast<uint8_t>((byte & 0x0F) | (d << 4)) : static_cast<uint8_t>((byte & 0xF0) | d);
  }
  return bcd;
}

bool TryBcdToCurrency(const TBcd& bcd, TCurrency& value) {
  const int precision = bcd.Precision;
  const int places = bcd.SignSpecialPlaces & 0x3F;
  const bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  if (precision == 0) {
    value.Value = 0;
    return true;
  }
  // More than 64 digits would read past Fraction, and more places than digits would make integral
  // negative.
  if (precision > 64 || places > precision) return false;
  // Whole magnitude in ten-thousandths, digits beyond the fourth place cut.
  unsigned __int128 magnitude = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1;
  const int integral = precision - places;
  // Digits 123456 with 5 places give integral 1 and kept 5, so 12345 or 1.2345. The digits cut are
  // still checked for being decimal.
  const int kept = integral + (places < 4 ? places : 4);
  for (int i = 0; i < precision; ++i) {
    const uint8_t byte = bcd.Fraction[i / 2];
    const int d = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (d > 9) return false;
    if (i < kept) {
      magnitude = magnitude * 10 + static_cast<unsigned>(d);
      // Stopping here keeps the 128-bit sum from overflowing on 64 digits; the exact range test
      // comes after scaling.
      if (magnitude > limit * 10000) return false;
    }
  }
  for (int p = (places < 4 ? places : 4); p < 4; ++p) magnitude *= 10;
  if (magnitude > (negative ? limit : limit - 1)) return false;
  value.Value = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                         : static_cast<int64_t>(static_cast<uint64_t>(magnitude));
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp ts;
  double days = std::trunc(value);
  // For -1.25 days is -1 and frac 0.25, which is 06:00 on day 693593.
  double frac = std::fabs(value - days);
  int64_t ms = std::llround(frac * kMSecsPerDay);
  // Rounding can reach a full day: 0.999999999 gives 86400000 ms, which becomes time 0 on day 1,
  // so Time stays below kMSecsPerDay.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
  ts.Time = static_cast<int32_t>(ms);
  // Day numbers beyond 32 bits (or no number at all) saturate rather than
  // overflowing the conversion.
  double date = days + kDateDelta;
  // The negated comparison also sends NaN to INT32_MIN; a plain less-than would let it through to
  // the cast.
  if (!(date >= static_cast<double>(INT32_MIN))) date = INT32_MIN;
  if (date > static_cast<double>(INT32_MAX)) date = INT32_MAX;
  ts.Date = static_cast<int32_t>(date);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  const double days = static_cast<double>(ts.Date) - kDateDelta;
  const double frac = static_cast<double>(ts.Time) / kMSecsPerDay;
  // On negative days the fraction is subtracted, so day -1 at 06:00 gives -1.25.
  return days < 0 ? days - frac : days + frac;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  // A day count beyond 32 bits (or no number at all) saturates rather than
  // overflowing the conversion.
  double days = std::floor(msecs / kMSecsPerDay);
  if (!(days >= static_cast<double>(INT32_MIN))) days = INT32_MIN;
  if (days > static_cast<double>(INT32_MAX)) days = INT32_MAX;
  if (!std::isfinite(msecs)) msecs = days * kMSecsPerDay;
  ts.Date = static_cast<int32_t>(days);
  // days was rounded down, so a negative input still has a time counting forward: -1 ms gives day
  // -1 and 86399999. After saturation the remainder can lie outside a day, and Time becomes 0.
  const double time = msecs - days * kMSecsPerDay;
  ts.Time = time >= 0 && time < kMSecsPerDay ? static_cast<int32_t>(time) : 0;
  return ts;
}

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Day number (1 = 0001-01-01) of a valid date.
int32_t DayNumber(int y, int m, int d) {
  const int64_t yy = y - 1;
  // Whole years before y with their leap days. For 30 December 1899 this is 693230; 334 days up to
  // December and the 30 make 693594, which is kDateDelta.
  int64_t n = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) n += DaysInMonth(y, i);
  return static_cast<int32_t>(n + d);
}

void FromDayNumber(int32_t number, int& y, int& m, int& d) {
  if (number <= 0) {
    y = m = d = 0;
    return;
  }
  int64_t n = number - 1;
  const int64_t c400 = n / 146097;
  n %= 146097;
  int64_t c100 = n / 36524;
  // The last day of a 400-year cycle would count as a fifth century, and the last day of a leap
  // cycle below as a fifth year. Day 146097 hits both limits and comes out as 31 December 400.
  if (c100 == 4) c100 = 3;
  n -= c100 * 36524;
  const int64_t c4 = n / 1461;
  n %= 1461;
  int64_t c1 = n / 365;
  if (c1 == 4) c1 = 3;
  n -= c1 * 365;
  y = static_cast<int>(c400 * 400 + c100 * 100 + c4 * 4 + c1 + 1);
  m = 1;
  while (n >= DaysInMonth(y, m)) {
    n -= DaysInMonth(y, m);
    ++m;
  }
  d = static_cast<int>(n) + 1;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) { return DayNumber(year, month, day) - kDateDelta; }

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  FromDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int32_t ms = DateTimeToTimeStamp(value).Time;
  hour = ms / 3600000;
  ms %= 3600000;
  minute = ms / 60000;
  ms %= 60000;
  second = ms / 1000;
  msec = ms % 1000;
}

std::string DateToText(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", d, m, y);
  return text;
}

std::string TimeToText(TDateTime value) {
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  return text;
}

std::string DateTimeToText(TDateTime value) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  // Day 0 stands for a time without a date, so 0.25 gives "06:00:00" and 0 gives "00:00:00".
  if (ts.Date == kDateDelta) return TimeToText(value);
  if (ts.Time == 0) return DateToText(value);
  return DateToText(value) + " " + TimeToText(value);
}

namespace {
// Reads up to count numbers separated by sep; returns how many were read and
// advances pos.
int ReadNumbers(const std::string& text, size_t& pos, char sep, int* out, int count) {
  int n = 0;
  while (n < count) {
    size_t start = pos;
    int v = 0;
    // At most five digits per number, so v cannot overflow.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 5) {
      v = v * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) break;
    out[n++] = v;
    if (n < count && pos < text.size() && text[pos] == sep) {
      ++pos;
    } else {
      break;
    }
  }
  return n;
}
}  // namespace

bool TryTextToDateTime(const std::string& raw, TDateTime& value) {
  size_t b = raw.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  const std::string text = raw.substr(b, raw.find_last_not_of(' ') - b + 1);
  size_t pos = 0;
  double result = 0;
  bool any = false;
  if (text.find('/') != std::string::npos) {
    int dmy[3];
    if (ReadNumbers(text, pos, '/', dmy, 3) != 3 || !IsValidDate(dmy[2], dmy[1], dmy[0])) return false;
    result = EncodeDate(dmy[2], dmy[1], dmy[0]);
    any = true;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  if (pos < text.size()) {
    int hns[3] = {0, 0, 0};
    const int n = ReadNumbers(text, pos, ':', hns, 3);
    // Hour and minute are required, a missing second stays 0, and text left over after the last
    // number is refused.
    if (n < 2 || pos != text.size() || hns[0] > 23 || hns[1] > 59 || hns[2] > 59) return false;
    result += EncodeTime(hns[0], hns[1], hns[2], 0);
    any = true;
  }
  if (!any) return false;
  value = result;
  return true;
}

}  // namespace brask::data
