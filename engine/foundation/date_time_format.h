// The runtime's date-time formatter and its locale-form date and time
// parsers, driven by explicit format settings (never the process locale).
//
// Format strings use these specifiers (letters in either case):
//   d dd        day of month without / with a leading zero
//   ddd dddd    short / long day name
//   ddddd       the short date format; dddddd the long date format
//   m mm        month without / with a leading zero; directly after an
//               hour specifier (with only non-letters between) minutes
//   mmm mmmm    short / long month name
//   yy yyyy     two-digit year / four-digit year (y..yy and yyy.. alike)
//   h hh        hour without / with a leading zero (12-hour clock when the
//               next "a" of the format starts am/pm, a/p or ampm)
//   n nn        minutes; s ss seconds; z zzz milliseconds (zz: 2 digits)
//   t tt        the short / long time format
//   c           the short date format, then, unless the time is midnight,
//               a blank and the long time format
//   am/pm a/p   "am"/"pm" or "a"/"p" in the letter case written
//   ampm        the settings' AM or PM text
//   /  :        the settings' date / time separator
//   "x" 'x'     quoted text copied as it stands
// Every other character is copied.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/date_time.h"
#include "engine/foundation/format_settings.h"

namespace brdb {

// The formatted text; nullopt when the value is not a date-time of the
// years 1..9999 (NaN, infinite, out of range).
std::optional<std::string> TryFormatDateTime(std::string_view format, TDateTime value,
                                             const TFormatSettings& settings = DefaultFormatSettings());
// As above; raises EConvertError "'%s' is out of range" for a bad value.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = DefaultFormatSettings());

// The year of a two-digit year text: with pivot = currentYear - window,
// year + (pivot div 100) * 100, plus 100 when window is not 0 and the result
// lies below the pivot. In 2026 with window 50, 30 gives 2030 and 80 1980.
int ExpandTwoDigitYear(int year, int window, int currentYear);
// The current local year.
int CurrentYear();

// Locale-form parsers. A date is up to three numbers separated by the
// date separator, in the order of the first of d, m, y in the short date
// format (month-day-year when none); with two numbers the year is the
// current year; a year of at most two digits is expanded with the
// settings' window. A time is hours and minutes, optional seconds and
// milliseconds (after the decimal separator), separated by the time
// separator, with an optional AM/PM text (the settings' or "AM"/"PM", any
// case) before or after; a 12-hour time allows hours 1..12. A date-time is
// a date followed by an optional time, or a time alone. Blanks around the
// text are allowed.
bool TryStrToDate(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = DefaultFormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings = DefaultFormatSettings());
// As above; raise "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());

}  // namespace brdb
