// The fixed, locale-independent literal forms of dates, times, timestamps,
// booleans and numbers in SQL and filter texts:
//   date       yyyy-mm-dd (2024-03-05)
//   time       hh:mm, then :ss when the seconds or the milliseconds are not
//              0, then .z (milliseconds as a plain integer: 5 ms is ".5")
//              when the milliseconds are not 0; on the 24-hour clock or
//              with " AM"/" PM"
//   timestamp  date, one blank, time
//   boolean    True / False (read in any letter case)
//   numbers    "." as the decimal separator
// The parsers raise EConvertError with the whole text in the message.
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/date_time.h"
#include "engine/foundation/number_text.h"

namespace brdb {

// Raise "'%s' is out of range" for a value outside the years 1..9999.
std::string DateToSQLStr(TDateTime date);
// Only the time of day of the value counts. use24Hour false gives the
// 12-hour clock: hour 0 is written 12, hours above 11 lose 12, then " AM"
// or " PM".
std::string TimeToSQLStr(bool use24Hour, TDateTime time);
std::string TimestampToSQLStr(bool use24Hour, TDateTime timestamp);

// "year-month-day", each part a decimal integer (leading zeros optional).
// Raises "'%s' is not a valid date".
TDateTime SQLStrToDate(std::string_view text);
// "h:m[:s[.ms]]" with an optional AM or PM anywhere (any case); the
// milliseconds are an integer count (".5" is 5 ms). Raises "'%s' is not a
// valid time". The result is the fraction of a day.
TDateTime SQLStrToTime(std::string_view text);
// A date and a time separated by the first blank; without a blank a text
// with ":" is a time alone, any other a date alone. Raises "'%s' is not a
// valid date and time".
TDateTime SQLStrToTimestamp(std::string_view text);

std::string BooleanToSQLStr(bool value);
// TRUE or FALSE in any letter case; raises "'%s' is not a valid boolean".
bool SQLStrToBoolean(std::string_view text);

// The general text with 15 significant digits and "." (see FloatToStr).
std::string FloatToSQLStr(double value);
// Raises "'%s' is not a valid floating point value"; only "." separates
// the decimals ("1,5" is not a float literal).
double SQLStrToFloat(std::string_view text);
std::string CurrencyToSQLStr(TCurrency value);
TCurrency SQLStrToCurrency(std::string_view text);

}  // namespace brdb
