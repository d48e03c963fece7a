/*
 * Checks the conversion between text and binary field values under caller-given date and time
 * formats and decimal separators. The field functions work in one buffer: an import replaces the
 * text with the binary value, and an export replaces that value with text, so several tests run
 * the two in sequence on the same TBuffer. Failure shows as an EConvertError from the plain text
 * functions, and as a false result with a defined buffer content from the field functions.
 */
#include "engine/foundation/import_export_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time_format.h"

namespace brdb {
namespace {

constexpr uint8_t kDate = 2, kFloat = 7, kBCD = 8, kTime = 10, kTimestamp = 11, kInteger = 6;

// D and T dereference the encoder's result unchecked, so they may be given only valid dates and
// times. Their sum is a full timestamp, as used for 31/12/1999 13:05 below.
TDateTime D(int y, int m, int d) { return *TryEncodeDate(y, m, d); }
TDateTime T(int h, int mi, int s = 0, int ms = 0) { return *TryEncodeTime(h, mi, s, ms); }

// Gives the text of the conversion error, or an empty string if the conversion succeeds, so an
// unexpected success shows up as a mismatch with the expected message.
std::string Message(std::string_view text, std::string_view format, bool date) {
  try {
    if (date) TextToDateWithFormat(text, format);
    else TextToTimeWithFormat(text, format);
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "";
}

// A 513-byte value buffer as the callers use, holding a text.
struct TBuffer {
  // Zero-filled, so a text copied in is terminated as long as it has at most 512 characters.
  std::array<uint8_t, 513> bytes{};
  // The copy has no bounds check; a text longer than the array would run past its end.
  explicit TBuffer(std::string_view text = {}) { std::copy(text.begin(), text.end(), bytes.begin()); }
  std::span<uint8_t> span() { return bytes; }
  // Reads up to the first zero byte, so it makes sense only while the buffer holds text, not after
  // an import has written a binary value.
  std::string text() const { return reinterpret_cast<const char*>(bytes.data()); }
  template <class T>
  T as() const {
    T v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }
  // Overwrites only the first sizeof v bytes; whatever followed them stays. The type argument
  // therefore has to match the field type used next, as with set<double> for a timestamp.
  template <class T>
  void set(const T& v) {
    std::memcpy(bytes.data(), &v, sizeof v);
  }
};

TEST(ImportExportText, DatesUnderAFormat) {
  // The century of a two-digit year depends on the current year, so the expected year is computed
  // instead of written as a constant, which keeps the test valid as time passes.
  const int y99 = ExpandTwoDigitYear(99, 50, CurrentYear());
  struct Case {
    const char* text;
    const char* format;
    TDateTime date;
  } cases[] = {
      {"31/12/1999", "dd/mm/yyyy", D(1999, 12, 31)},
      {"31/12/99", "dd/mm/yy", D(y99, 12, 31)},
      {"12/31/1999", "mm/dd/yyyy", D(1999, 12, 31)},
      {"2024-3-5", "yyyy-mm-dd", D(2024, 3, 5)},
      {"5.3.2024", "d.m.yyyy", D(2024, 3, 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToDateWithFormat(c.text, c.format), c.date) << c.text;
  TFormatSettings window0;
  window0.TwoDigitYearCenturyWindow = 0;
  // With a window of 0 the year lands in the current century: in 2024, 2024 / 100 * 100 + 30 is
  // 2030.
  EXPECT_EQ(TextToDateWithFormat("1/1/30", "d/m/y", window0), D(CurrentYear() / 100 * 100 + 30, 1, 1));

  // The three failures differ: month 31 when the format puts the day first, a separator other than
  // the format's, and a missing year.
  EXPECT_EQ(Message("12/31/1999", "dd/mm/yyyy", true), "'12/31/1999' is not a valid date");
  EXPECT_EQ(Message("31-12-1999", "dd/mm/yyyy", true), "'31-12-1999' is not a valid date");
  EXPECT_EQ(Message("31/12", "dd/mm/yyyy", true), "'31/12' is not a valid date");
}

// "mm" means minutes in these time formats. 12:15 AM becomes 0:15 and 12:15 PM stays 12:15, while
// other PM hours gain 12, as in 1:05:09 pm to 13:05:09. The marker is accepted in either case.
TEST(ImportExportText, TimesUnderAFormat) {
  struct Case {
    const char* text;
    const char* format;
    TDateTime time;
  } cases[] = {
      {"12:15 AM", "hh:mm AM/PM", T(0, 15)},
      {"12:15 PM", "hh:mm AM/PM", T(12, 15)},
      {"1:05:09 pm", "h:mm:ss am/pm", T(13, 5, 9)},
      {"11:05 am", "h:mm am/pm", T(11, 5)},
      {"10:20:30.400", "hh:mm:ss.zzz", T(10, 20, 30, 400)},
      {"10:20:30", "hh:mm:ss", T(10, 20, 30)},
      {"10.20", "hh.mm", T(10, 20)},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToTimeWithFormat(c.text, c.format), c.time) << c.text;
  EXPECT_EQ(Message("25:00", "hh:mm", false), "'25:00' is not a valid time");
  EXPECT_EQ(Message("10:xx", "hh:mm", false), "'10:xx' is not a valid time");

  EXPECT_EQ(TextToTimestampWithFormats("31/12/1999 1:05 PM", "dd/mm/yyyy", "h:mm AM/PM"),
            D(1999, 12, 31) + T(13, 5));
  // A timestamp needs both parts and both formats. The error quotes the whole input even when just
  // the time is wrong, as in the last row.
  for (auto [text, df, tf] : {std::tuple{"31/12/1999", "dd/mm/yyyy", "hh:mm"},
                              std::tuple{"31/12/1999 10:00", "", "hh:mm"},
                              std::tuple{"31/12/1999 10:00", "dd/mm/yyyy", ""},
                              std::tuple{"31/12/1999 99:00", "dd/mm/yyyy", "hh:mm"}}) {
    try {
      TextToTimestampWithFormats(text, df, tf);
      // ADD_FAILURE records the problem without returning, so the remaining rows are still tried.
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

TEST(ImportExportText, DateTimeFieldsBothWays) {
  TBuffer date("31/12/1999");
  ASSERT_TRUE(ImportTextToDateTimeField(date.span(), kDate, "dd/mm/yyyy", "hh:nn"));
  EXPECT_EQ(date.as<int32_t>(), *TryEncodeDayNumber(1999, 12, 31));
  // Exports the day number that the import above left in the same buffer, so the two calls can't
  // be swapped.
  ASSERT_TRUE(DateTimeFieldToExportText(date.span(), kDate, "dd/mm/yyyy", "hh:nn"));
  EXPECT_EQ(date.text(), "31/12/1999");  // "/" written as the format has it

  TBuffer time("1:05:09 pm");
  ASSERT_TRUE(ImportTextToDateTimeField(time.span(), kTime, "dd/mm/yyyy", "h:mm:ss am/pm"));
  // 13:05:09 is 47,109 seconds after midnight, stored as 47,109,000 milliseconds.
  EXPECT_EQ(time.as<int32_t>(), (13 * 3600 + 5 * 60 + 9) * 1000);
  ASSERT_TRUE(DateTimeFieldToExportText(time.span(), kTime, "dd/mm/yyyy", "h:nn:ss am/pm"));
  EXPECT_EQ(time.text(), "1:05:09 pm");

  TBuffer stamp("2024-03-05 13:05:07");
  ASSERT_TRUE(ImportTextToDateTimeField(stamp.span(), kTimestamp, "yyyy-mm-dd", "hh:mm:ss"));
  // A timestamp is a double counting milliseconds: the day number times 86,400 seconds, plus the
  // seconds of the day, times 1000.
  const double ms = (static_cast<double>(*TryEncodeDayNumber(2024, 3, 5)) * 86400 + 13 * 3600 + 5 * 60 + 7) * 1000;
  EXPECT_EQ(stamp.as<double>(), ms);
  stamp.set(ms + 0.4);  // rounded to the nearest millisecond
  ASSERT_TRUE(DateTimeFieldToExportText(stamp.span(), kTimestamp, "yyyy-mm-dd", "hh:nn:ss"));
  EXPECT_EQ(stamp.text(), "2024-03-05 13:05:07");

  TBuffer sql("2024-03-05 13:05");
  ASSERT_TRUE(SQLTextToDateTimeField(sql.span(), kTimestamp));
  // The SQL text has no seconds, so the result is the earlier value less its 7 seconds.
  EXPECT_EQ(sql.as<double>(), ms - 7000);
}

// A failed import still overwrites the text with a binary value. For a date that is kDateDelta and
// not 0, and for a timestamp the same day in milliseconds, so later code reads a valid value and
// not leftover characters.
TEST(ImportExportText, FailedDateTimeImportLeavesDateTimeZero) {
  TBuffer date("not a date");
  EXPECT_FALSE(ImportTextToDateTimeField(date.span(), kDate, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(date.as<int32_t>(), kDateDelta);
  TBuffer time("99:99");
  EXPECT_FALSE(SQLTextToDateTimeField(time.span(), kTime));
  EXPECT_EQ(time.as<int32_t>(), 0);
  TBuffer stamp("x");
  EXPECT_FALSE(SQLTextToDateTimeField(stamp.span(), kTimestamp));
  EXPECT_EQ(stamp.as<double>(), static_cast<double>(kDateDelta) * kMSecsPerDay);

  // Untouched types; unformattable values export as an empty text.
  TBuffer other("12");
  // A type that is neither date nor time counts as success and its buffer is left alone.
  EXPECT_TRUE(ImportTextToDateTimeField(other.span(), kInteger, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(other.text(), "12");
  TBuffer bad;
  // Day number 0 can't be formatted, and neither can the negative timestamp below; the export then
  // reports false and leaves an empty text.
  bad.set<int32_t>(0);
  EXPECT_FALSE(DateTimeFieldToExportText(bad.span(), kDate, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(bad.text(), "");
  bad.set<double>(-5.0);
  EXPECT_FALSE(DateTimeFieldToExportText(bad.span(), kTimestamp, "dd/mm/yyyy", "hh:mm"));
  // Two bytes can't hold a four-byte date, so the call has to refuse a span that is too short.
  std::array<uint8_t, 2> tiny{};
  EXPECT_FALSE(ImportTextToDateTimeField(tiny, kDate, "dd/mm/yyyy", "hh:mm"));
}

TEST(ImportExportText, NumbersWithTheImportSeparator) {
  TBuffer f("1,5");
  ASSERT_TRUE(ImportTextToNumericField(f.span(), kFloat, 0, ","));
  EXPECT_EQ(f.as<double>(), 1.5);
  ASSERT_TRUE(NumericFieldToExportText(f.span(), kFloat, ","));
  EXPECT_EQ(f.text(), "1,5");

  TBuffer b("-123,456");
  ASSERT_TRUE(ImportTextToNumericField(b.span(), kBCD, 2, ","));
  // -123.456 is rounded to two decimals, -123.46, which scaled by 10,000 is -1234600.
  EXPECT_EQ(BCDValueToCurrency(b.as<TBCD>()).Scaled, -1234600);  // two decimals kept
  // The separator belongs to the call and not to the value: imported with a comma, exported with a
  // semicolon.
  ASSERT_TRUE(NumericFieldToExportText(b.span(), kBCD, ";"));
  EXPECT_EQ(b.text(), "-123;46");

  // With a comma as separator the point isn't accepted, and the field is set to 0 instead of
  // keeping the text.
  TBuffer bad("1.5");
  EXPECT_FALSE(ImportTextToNumericField(bad.span(), kFloat, 0, ","));
  EXPECT_EQ(bad.as<double>(), 0.0);
  TBuffer badBcd("abc");
  EXPECT_FALSE(ImportTextToNumericField(badBcd.span(), kBCD, 2, "."));
  EXPECT_EQ(BCDValueToCurrency(badBcd.as<TBCD>()).Scaled, 0);

  EXPECT_EQ(TextToFloatWithSeparator("2.25", ""), 2.25);
  EXPECT_EQ(FloatToTextWithSeparator(",", 0.5), "0,5");
  // Currency holds four decimals in an integer, so 12345 is 1.2345; the next line takes the same
  // value back.
  EXPECT_EQ(CurrencyToTextWithSeparator(",", CurrencyFromScaled(12345)), "1,2345");
  EXPECT_EQ(TextToCurrencyWithSeparator("1,2345", ",").Scaled, 12345);
}

}  // namespace
}  // namespace brdb
