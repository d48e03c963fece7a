// Format settings for the texts of dates, times and numbers.
//
// The engine never reads the process locale for these texts: every routine
// that formats or parses a locale-form text takes a TFormatSettings value
// from its caller. The default value is the fixed form of the engine's SQL
// literals ("yyyy-mm-dd", "hh:mm:ss", "." as decimal separator); the locale
// services fill a value per locale.
#pragma once

#include <array>
#include <string>

namespace brdb {

struct TFormatSettings {
  std::string CurrencyString;  // the currency symbol
  int CurrencyFormat = 0;      // position of the symbol (system format number)
  int NegCurrFormat = 0;       // negative currency format number
  // Separators are texts so that a locale may use a multi-byte UTF-8
  // character; an empty separator means the separator of the default.
  std::string ThousandSeparator = ",";
  std::string DecimalSeparator = ".";
  int CurrencyDecimals = 2;
  std::string DateSeparator = "-";  // replaces "/" in date formats
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  std::string TimeSeparator = ":";  // replaces ":" in time formats
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:mm";
  std::string LongTimeFormat = "hh:mm:ss";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  // Two-digit years are placed in the century window that ends this many
  // years after the current year minus the window (see ExpandTwoDigitYear);
  // 0 puts them in the current century.
  int TwoDigitYearCenturyWindow = 50;
};

// The settings of the SQL literal forms (the value-initialised struct).
inline const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

}  // namespace brdb
