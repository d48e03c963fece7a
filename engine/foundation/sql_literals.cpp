/*
 * Converts dates, times, timestamps, booleans and numbers to and from the text forms of SQL
 * literals. The parsers TryDateFromSQL and TryTimeFromSQL report failure by returning false, and
 * the public readers turn that into a convert error for the type asked for, so a bad time inside a
 * timestamp is reported as a bad timestamp. A timestamp is written as the date and time forms
 * joined by a blank and is split again at the first one.
 */
#include "engine/foundation/sql_literals.h"

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

// Pads to a least width and never cuts: 7 with 2 digits gives 07, while a five-digit year is
// written whole.
void AppendPadded(std::string& out, int value, int digits) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) out.append(digits - text.size(), '0');
  out.append(text);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Changes only a to z and keeps the length, so a position found in the copy is valid in the
// original. TryTimeFromSQL relies on this to cut out AM or PM.
std::string AsciiUpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool TryDateFromSQL(std::string_view text, TDateTime& value) {
  size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  int32_t year, month, day;
  // Only the first two dashes split the text, so a further one stays in the day part. value is
  // left untouched unless all parts are accepted.
  if (!TryStrToInt(text.substr(0, first), year) ||
      !TryStrToInt(text.substr(first + 1, second - first - 1), month) ||
      !TryStrToInt(text.substr(second + 1), day))
    return false;
  auto d = TryEncodeDate(year, month, day);
  if (!d) return false;
  value = *d;
  return true;
}

bool TryTimeFromSQL(std::string_view input, TDateTime& value) {
  std::string text(input);
  const std::string upper = AsciiUpperCopy(text);
  int offset = -1;  // -1: 24-hour reading
  size_t at = upper.find("AM");
  if (at != std::string::npos) {
    offset = 0;
  } else if ((at = upper.find("PM")) != std::string::npos) {
    offset = 12;
  }
  // The marker goes before the numbers are split, as it would otherwise stay in the last one. For
  // 2:30 PM this leaves 2:30 after trimming.
  if (at != std::string::npos) text.erase(at, 2);
  std::string_view rest = Trim(text);

  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hourText = rest.substr(0, colon);
  rest.remove_prefix(colon + 1);
  std::string_view minuteText = rest, secondText, msecText;
  const bool hasSeconds = rest.find(':') != std::string_view::npos;
  bool hasMsec = false;
  if (hasSeconds) {
    size_t colon2 = rest.find(':');
    minuteText = rest.substr(0, colon2);
    secondText = rest.substr(colon2 + 1);
    size_t dot = secondText.find('.');
    if (dot != std::string_view::npos) {
      hasMsec = true;
      // The digits after the dot are a whole number of milliseconds, not a fraction: .5 means 5.
      // TimeToSQLStr writes them the same way, without leading zeros.
      msecText = secondText.substr(dot + 1);
      secondText = secondText.substr(0, dot);
    }
  }
  int32_t hour, minute, second = 0, msec = 0;
  if (!TryStrToInt(hourText, hour) || !TryStrToInt(minuteText, minute)) return false;
  if (hasSeconds && !TryStrToInt(secondText, second)) return false;
  if (hasMsec && !TryStrToInt(msecText, msec)) return false;
  if (offset >= 0) {
    // Twelve is the odd case: 12 AM becomes 0 and 12 PM stays 12, while 2 PM becomes 14.
    if (hour == 12 && offset == 0) hour = 0;
    else if (hour != 12) hour += offset;
  }
  auto t = TryEncodeTime(hour, minute, second, msec);
  if (!t) return false;
  value = *t;
  return true;
}

}  // namespace

std::string DateToSQLStr(TDateTime date) {
  auto ts = DateTimeToTimeStamp(date);
  if (!ts) RaiseConvertError(kValueOutOfRange, {FloatToStr(date)});
  int year, month, day;
  DecodeDayNumber(ts->Date, year, month, day);
  std::string out;
  AppendPadded(out, year, 4);
  out.push_back('-');
  AppendPadded(out, month, 2);
  out.push_back('-');
  AppendPadded(out, day, 2);
  return out;
}

std::string TimeToSQLStr(bool use24Hour, TDateTime time) {
  auto ts = DateTimeToTimeStamp(time);
  if (!ts) RaiseConvertError(kValueOutOfRange, {FloatToStr(time)});
  // Time counts the milliseconds of the day. 47100007 gives hour 13, minute 5, second 0 and
  // millisecond 7, written 13:05:00.7, or 01:05:00.7 PM in the 12-hour form.
  int hour = ts->Time / 3600000;
  const int minute = ts->Time / 60000 % 60;
  const int second = ts->Time / 1000 % 60;
  const int msec = ts->Time % 1000;
  const char* suffix = "";
  if (!use24Hour) {
    suffix = hour > 11 ? " PM" : " AM";
    if (hour > 11) hour -= 12;
    if (hour == 0) hour = 12;
  }
  std::string out;
  AppendPadded(out, hour, 2);
  out.push_back(':');
  AppendPadded(out, minute, 2);
  // Seconds are written whenever milliseconds follow, so that a time with
  // milliseconds but zero seconds reads back unchanged.
  if (second != 0 || msec != 0) {
    out.push_back(':');
    AppendPadded(out, second, 2);
    if (msec != 0) {
      out.push_back('.');
      out.append(std::to_string(msec));
    }
  }
  out.append(suffix);
  return out;
}

std::string TimestampToSQLStr(bool use24Hour, TDateTime timestamp) {
  return DateToSQLStr(timestamp) + " " + TimeToSQLStr(use24Hour, timestamp);
}

TDateTime SQLStrToDate(std::string_view text) {
  TDateTime v;
  if (!TryDateFromSQL(text, v)) RaiseConvertError(kInvalidDate, {text});
  return v;
}

TDateTime SQLStrToTime(std::string_view text) {
  TDateTime v;
  if (!TryTimeFromSQL(text, v)) RaiseConvertError(kInvalidTime, {text});
  return v;
}

TDateTime SQLStrToTimestamp(std::string_view text) {
  TDateTime date = 0, time = 0;
  bool ok;
  size_t blank = text.find(' ');
  // Splitting at the first blank leaves a later one, before AM or PM, in the time text. Without a
  // blank only one part is read and the other stays 0.
  if (blank != std::string_view::npos) {
    ok = TryDateFromSQL(text.substr(0, blank), date) && TryTimeFromSQL(text.substr(blank + 1), time);
  } else if (text.find(':') != std::string_view::npos) {
    ok = TryTimeFromSQL(text, time);
  } else {
    ok = TryDateFromSQL(text, date);
  }
  if (!ok) RaiseConvertError(kInvalidDateTime, {text});
  return ComposeDateTime(date, time);
}

std::string BooleanToSQLStr(bool value) { return value ? "True" : "False"; }

bool SQLStrToBoolean(std::string_view text) {
  const std::string upper = AsciiUpperCopy(text);
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  // No return follows, so RaiseConvertError must not come back. Letter case is ignored above, but
  // surrounding blanks are not trimmed and end up here.
  RaiseConvertError(kInvalidBoolean, {text});
}

// Writer and reader name the same default settings, so both sides use one number format.
std::string FloatToSQLStr(double value) { return FloatToStr(value, DefaultFormatSettings()); }

double SQLStrToFloat(std::string_view text) { return StrToFloat(text, DefaultFormatSettings()); }

std::string CurrencyToSQLStr(TCurrency value) { return CurrToStr(value, DefaultFormatSettings()); }

TCurrency SQLStrToCurrency(std::string_view text) { return StrToCurr(text, DefaultFormatSettings()); }

}  // namespace brdb
