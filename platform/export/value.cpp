/*
 * Holds the rules for dates and the text form of values that the export formats share.
 * AppendValueText chooses by the value's kind and calls the helper for it; the helpers append to
 * the caller's string and never clear it, so writers can build a line in place. Date parts are
 * stored as given and checked with IsValid when they are turned into text.
 */
#include "platform/export/value.h"

#include <charconv>
#include <cmath>

#include "platform/export/byte_sink.h"

namespace brask::exchange {

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 makes IsValid fail for a bad month, since no day is both at least 1 and at most 0.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool DateParts::IsValid() const {
  return Year >= 1 && Year <= 9999 && Day >= 1 && Day <= DaysInMonth(Year, Month) && Hour < 24 &&
         Minute < 60 && Second < 60;
}

// Counts whole days from 30 December 1899, which is 0, so 1 January 1900 is 2 and earlier dates
// are negative. The time of day is ignored.
int64_t DaySerial(const DateParts& date) {
  // Days from 1 March of year 0 (proleptic Gregorian), so that the leap
  // day is the last of its year.
  auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
    // January and February belong to the year before, as its last two months.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: for 1 April the month index is 1, and (153 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years always have 146097 days.
    return era * 146097 + doe;
  };
  return days_from_civil(date.Year, date.Month, date.Day) - days_from_civil(1899, 12, 30);
}

void Value::SetDate(int year, int month, int day) {
  SetDateTime(year, month, day, 0, 0, 0);
  // Must follow SetDateTime, which sets the kind to DateTime.
  Kind = ValueKind::Date;
}

void Value::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  Kind = ValueKind::DateTime;
  Date.Year = static_cast<int16_t>(year);
  Date.Month = static_cast<uint8_t>(month);
  Date.Day = static_cast<uint8_t>(day);
  Date.Hour = static_cast<uint8_t>(hour);
  Date.Minute = static_cast<uint8_t>(minute);
  Date.Second = static_cast<uint8_t>(second);
}

// Kinds must match first, so the integer 1 and the float 1.0 differ. A NaN is not equal even to
// itself.
bool operator==(const Value& a, const Value& b) {
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case ValueKind::Null: return true;
    case ValueKind::Text: return a.Text == b.Text;
    case ValueKind::Integer: return a.Int == b.Int;
    case ValueKind::Float: return a.Float == b.Float;
    case ValueKind::Date:
      // A Date value has no meaningful time, so its time parts are left out.
      return a.Date.Year == b.Date.Year && a.Date.Month == b.Date.Month && a.Date.Day == b.Date.Day;
    case ValueKind::DateTime: return a.Date == b.Date;
    case ValueKind::Boolean: return a.Bool == b.Bool;
  }
  return false;
}

// The date widths fit the texts below: 10 for dd/mm/yyyy, and 19 with a blank and hh:mm:ss. 5
// holds "False".
int DefaultWidth(FieldType type) {
  switch (type) {
    case FieldType::Text: return 10;
    case FieldType::Integer: return 11;
    case FieldType::Float: return 20;
    case FieldType::Date: return 10;
    case FieldType::DateTime: return 19;
    case FieldType::Boolean: return 5;
  }
  return 10;
}

namespace {

// Pads with zeros on the left, 7 in two digits being "07", and drops higher digits that do not
// fit. digits may be at most 8, the size of buf.
void AppendDigits(std::string& out, unsigned value, int digits) {
  char buf[8];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(digits));
}

}  // namespace

void AppendDateText(std::string& out, const DateParts& date) {
  AppendDigits(out, date.Day, 2);
  out += '/';
  AppendDigits(out, date.Month, 2);
  out += '/';
  AppendDigits(out, static_cast<unsigned>(date.Year), 4);
}

void AppendDateTimeText(std::string& out, const DateParts& date) {
  AppendDateText(out, date);
  out += ' ';
  AppendDigits(out, date.Hour, 2);
  out += ':';
  AppendDigits(out, date.Minute, 2);
  out += ':';
  AppendDigits(out, date.Second, 2);
}

void AppendFloatText(std::string& out, double value) {
  char buf[32];
  // Without a format or precision, to_chars gives the shortest text that reads back as the same
  // double, so 0.1 stays "0.1"; very large or small values may come out with an exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return;
  out.append(buf, end);
}

void AppendIntegerText(std::string& out, int64_t value) {
  // The longest 64-bit integer text has 20 characters with its sign, so the conversion always
  // fits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// The field serves only to name the column in the error; its type and width play no part here.
void AppendValueText(std::string& out, const Value& value, const Field& field) {
  switch (value.Kind) {
    case ValueKind::Null: return;
    case ValueKind::Text: out += value.Text; return;
    case ValueKind::Integer: AppendIntegerText(out, value.Int); return;
    case ValueKind::Float:
      // A NaN or an infinity appends nothing and so looks like a null.
      if (std::isfinite(value.Float)) AppendFloatText(out, value.Float);
      return;
    case ValueKind::Date:
    case ValueKind::DateTime:
      if (!value.Date.IsValid()) throw ExchangeError("Field " + field.Name + " holds an invalid date");
      if (value.Kind == ValueKind::Date)
        AppendDateText(out, value.Date);
      else
        AppendDateTimeText(out, value.Date);
      return;
    case ValueKind::Boolean: out += value.Bool ? "True" : "False"; return;
  }
}

}  // namespace brask::exchange
