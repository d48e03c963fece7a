/*
 * Checks the conversion of date-times to text and back under different locale settings. DT builds
 * the expected values, and German supplies settings that differ from the defaults in separators,
 * field order and a month name. Formatting tests go from a format string to text; parsing tests go
 * from text to a value, with the order of the fields taken from the short date format.
 */
#include "engine/foundation/date_time_format.h"

#include <gtest/gtest.h>

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

// The parts must form a valid date and time, because the optionals are dereferenced unchecked.
// Adding the time is right from 1899-12-30 on. Before that the fraction counts forward from
// midnight: 06:00 on 1899-12-29 is -1.25, not -1 + 0.25.
TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *TryEncodeDate(y, mo, d) + *TryEncodeTime(h, mi, s, ms);
}

TFormatSettings German() {
  TFormatSettings s;
  s.DateSeparator = ".";
  s.TimeSeparator = ":";
  s.DecimalSeparator = ",";
  s.ShortDateFormat = "dd.MM.yyyy";
  s.LongTimeFormat = "HH:mm:ss";
  // Index 2 is March, as the month names count from zero. The name holds a non-ASCII letter.
  s.ShortMonthNames[2] = "Mär";
  return s;
}

TEST(DateTimeFormat, FormatsEverySpecifier) {
  // Single-digit day, month and second show the difference between padded and plain specifiers,
  // and hour 13 separates the 12-hour from the 24-hour clock.
  const TDateTime v = DT(2024, 3, 5, 13, 7, 9, 45);  // a Tuesday
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd", "2024-03-05"},
      {"d/m/yy", "5-3-24"},  // "/" is the settings' date separator
      {"dd/mm/yyyy hh:nn:ss", "05-03-2024 13:07:09"},
      {"hh:mm", "13:07"},  // m after an hour is minutes
      {"h:mm:ss.zzz", "13:07:09.045"},
      {"h:mm:ss.z", "13:07:09.45"},
      {"hh:mm AM/PM", "01:07 PM"},
      {"h:mm am/pm", "1:07 pm"},
      {"h:mm a/p", "1:07 p"},
      {"h:mm ampm", "1:07 PM"},
      {"ddd dddd", "Tue Tuesday"},
      {"mmm mmmm", "Mar March"},
      {"ddddd", "2024-03-05"},
      {"c", "2024-03-05 13:07:09"},
      {"t", "13:07"},
      {"tt", "13:07:09"},
      {"'hh' \"mm\" yyyy", "hh mm 2024"},
      {"yyyymmdd", "20240305"},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, v), c.text) << c.format;
  // Midnight is hour 0, which the 12-hour clock writes as 12 AM.
  EXPECT_EQ(FormatDateTime("hh:mm AM/PM", DT(2024, 3, 5)), "12:00 AM");
  // The "c" format leaves out the time when it is exactly midnight.
  EXPECT_EQ(FormatDateTime("c", DT(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(FormatDateTime("dd/mmm/yyyy", v, German()), "05.Mär.2024");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", DT(33, 1, 1)), "0033-01-01");
  // The value counts days, and the year 9999 ends near day 2958465, so 1e12 is outside the
  // calendar.
  EXPECT_FALSE(TryFormatDateTime("yyyy", 1e12));
  // Formats that name each other stop instead of recursing.
  TFormatSettings loop;
  loop.ShortDateFormat = "c";
  loop.LongTimeFormat = "c";
  EXPECT_TRUE(TryFormatDateTime("c", v, loop));
}

// The pivot is the current year minus the window, here 2026 - 50 = 1976. The two digits go into
// the pivot's century and move up by 100 if they fall below it: 30 gives 1930, then 2030, while 80
// stays 1980. With window 10 the pivot is 2016, so 5 gives 2005, then 2105.
TEST(DateTimeFormat, TwoDigitYearWindow) {
  EXPECT_EQ(ExpandTwoDigitYear(30, 50, 2026), 2030);
  EXPECT_EQ(ExpandTwoDigitYear(80, 50, 2026), 1980);
  EXPECT_EQ(ExpandTwoDigitYear(76, 50, 2026), 1976);
  EXPECT_EQ(ExpandTwoDigitYear(75, 50, 2026), 2075);  // not below the pivot 1976
  EXPECT_EQ(ExpandTwoDigitYear(99, 0, 2026), 2099);   // window 0: current century
  EXPECT_EQ(ExpandTwoDigitYear(5, 10, 2026), 2105);
}

TEST(DateTimeFormat, ParsesLocaleForms) {
  TDateTime v;
  EXPECT_TRUE(TryStrToDate("2024-03-05", v));
  EXPECT_EQ(v, DT(2024, 3, 5));
  EXPECT_TRUE(TryStrToDate(" 05.03.2024 ", v, German()));
  EXPECT_EQ(v, DT(2024, 3, 5));
  EXPECT_FALSE(TryStrToDate("2024-03-05", v, German()));
  EXPECT_TRUE(TryStrToDate("05.03.99", v, German()));
  // The expected year is computed from the clock because the window moves with the current year.
  EXPECT_EQ(v, *TryEncodeDate(ExpandTwoDigitYear(99, 50, CurrentYear()), 3, 5));
  EXPECT_TRUE(TryStrToDate("05.03", v, German()));  // the current year
  EXPECT_EQ(v, *TryEncodeDate(CurrentYear(), 3, 5));
  TFormatSettings us;
  us.DateSeparator = "/";
  us.ShortDateFormat = "M/d/yyyy";
  EXPECT_TRUE(TryStrToDate("12/31/1999", v, us));
  EXPECT_EQ(v, DT(1999, 12, 31));
  // The settings put the month first, so 31 is read as a month and refused, not swapped with the
  // day.
  EXPECT_FALSE(TryStrToDate("31/12/1999", v, us));

  EXPECT_TRUE(TryStrToTime("13:07", v));
  // A time alone lands on the zero date, 1899-12-30, so its value is just the fraction of a day.
  EXPECT_EQ(v, DT(1899, 12, 30, 13, 7));
  EXPECT_TRUE(TryStrToTime("1:07:09 PM", v));
  EXPECT_EQ(v, DT(1899, 12, 30, 13, 7, 9));
  // The marker may stand before the time, and 12:30 am is half an hour past midnight.
  EXPECT_TRUE(TryStrToTime("am 12:30", v));
  EXPECT_EQ(v, DT(1899, 12, 30, 0, 30));
  // Digits after the decimal separator count milliseconds, so ",5" means 5 ms and not half a
  // second.
  EXPECT_TRUE(TryStrToTime("13:07:09,5", v, German()));
  EXPECT_EQ(v, DT(1899, 12, 30, 13, 7, 9, 5));
  EXPECT_FALSE(TryStrToTime("13", v));
  EXPECT_FALSE(TryStrToTime("13:00 PM", v));

  EXPECT_TRUE(TryStrToDateTime("05.03.2024 13:07", v, German()));
  EXPECT_EQ(v, DT(2024, 3, 5, 13, 7));
  // Either part may be missing, but text that is neither date nor time makes the whole parse fail.
  EXPECT_TRUE(TryStrToDateTime("05.03.2024", v, German()));
  EXPECT_TRUE(TryStrToDateTime("13:07", v, German()));
  EXPECT_FALSE(TryStrToDateTime("05.03.2024 x", v, German()));

  try {
    StrToDateTime("nonsense");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'nonsense' is not a valid date and time");
  }
}

}  // namespace
}  // namespace brdb
