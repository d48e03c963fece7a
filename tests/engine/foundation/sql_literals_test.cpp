/*
 * Checks the conversion of dates, times, timestamps, booleans and numbers to SQL literal text and
 * back. Expected values are built with two small helpers from calendar and clock parts, and
 * rejected texts are judged by the message of the error they raise. The last test combines both
 * directions on random values and compares whole milliseconds.
 */
#include "engine/foundation/sql_literals.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

// The result is dereferenced unchecked, so both helpers need parts that form a real date or time.
// A time is a fraction of a day and can be added to a date.
TDateTime D(int y, int m, int d) { return *TryEncodeDate(y, m, d); }
TDateTime T(int h, int mi, int s = 0, int ms = 0) { return *TryEncodeTime(h, mi, s, ms); }

// The message of the conversion error the call raises; "" when none.
template <class F>
std::string ConvertMessage(F&& f) {
  try {
    // Other exception types are not caught and fail the test, while a call that raises nothing
    // shows up as an empty message.
    f();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "";
}

TEST(SqlLiterals, WritesDatesAndTimes) {
  EXPECT_EQ(DateToSQLStr(D(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(DateToSQLStr(D(33, 1, 1)), "0033-01-01");
  // Before 1899-12-30 the time part cannot simply be added to the date, so ComposeDateTime joins
  // them.
  EXPECT_EQ(DateToSQLStr(ComposeDateTime(D(1899, 12, 29), 0.5)), "1899-12-29");

  // Seconds are left out when they and the milliseconds are zero. Milliseconds below 100 get no
  // padding, so 5 is written as ".5", and on the 12-hour clock hour 0 becomes 12 AM.
  struct Case {
    bool use24;
    TDateTime time;
    const char* text;
  } cases[] = {
      {true, T(13, 5), "13:05"},
      {true, T(13, 5, 7), "13:05:07"},
      {true, T(13, 5, 7, 250), "13:05:07.250"},
      {true, T(13, 5, 7, 5), "13:05:07.5"},
      // Seconds are written when milliseconds follow, so the time survives.
      {true, T(13, 5, 0, 250), "13:05:00.250"},
      {true, T(0, 0), "00:00"},
      {false, T(0, 30), "12:30 AM"},
      {false, T(12, 30), "12:30 PM"},
      {false, T(23, 59, 59), "11:59:59 PM"},
      {false, T(11, 59), "11:59 AM"},
      {true, D(2024, 3, 5) + T(9, 7), "09:07"},  // only the time of day counts
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToSQLStr(c.use24, c.time), c.text) << c.text;

  EXPECT_EQ(TimestampToSQLStr(true, D(2024, 3, 5) + T(13, 5, 7)), "2024-03-05 13:05:07");
  EXPECT_EQ(TimestampToSQLStr(false, D(2024, 3, 5)), "2024-03-05 12:00 AM");
  // A number too large to be a date raises an error that quotes the number itself.
  EXPECT_EQ(ConvertMessage([] { DateToSQLStr(1e10); }), "'10000000000' is out of range");
}

TEST(SqlLiterals, ReadsDatesTimesAndTimestamps) {
  EXPECT_EQ(SQLStrToDate("2024-03-05"), D(2024, 3, 5));
  EXPECT_EQ(SQLStrToDate("2024-3-5"), D(2024, 3, 5));
  EXPECT_EQ(SQLStrToDate("0033-01-01"), D(33, 1, 1));

  // The digits after the dot are a count of milliseconds, not a decimal fraction: "11:15:20.5"
  // means 5 ms, which matches how the writer puts it. The AM or PM mark may come before or after
  // the time.
  struct Case {
    const char* text;
    TDateTime time;
  } times[] = {
      {"12:30 AM", T(0, 30)},        {"12:30 PM", T(12, 30)},      {"1:05 pm", T(13, 5)},
      {"11:15:20.5", T(11, 15, 20, 5)}, {"9:7", T(9, 7)},          {"23:59:59.999", T(23, 59, 59, 999)},
      {"AM 10:00", T(10, 0)},        {"  08:00:01  ", T(8, 0, 1)},
  };
  for (const auto& c : times) EXPECT_EQ(SQLStrToTime(c.text), c.time) << c.text;

  EXPECT_EQ(SQLStrToTimestamp("2024-03-05 13:05:07.250"), D(2024, 3, 5) + T(13, 5, 7, 250));
  EXPECT_EQ(SQLStrToTimestamp("2024-03-05"), D(2024, 3, 5));  // no blank, no ":": date at midnight
  EXPECT_EQ(SQLStrToTimestamp("13:05"), T(13, 5));            // no blank, ":": time alone
  // Before 1899-12-30 the time still counts forward from that day's midnight.
  TDateTime early = SQLStrToTimestamp("1899-12-29 06:00");
  EXPECT_EQ(DateToSQLStr(early), "1899-12-29");
  EXPECT_EQ(TimeToSQLStr(true, early), "06:00");
}

TEST(SqlLiterals, RejectsBadTextsWithTheWholeTextInTheMessage) {
  struct Case {
    // Filled while the table is built, so the conversions have already run when the loop compares.
    // For a timestamp the whole text is quoted even if only the time is bad, as in "2024-03-05
    // 25:00". "1e30" is a well-formed number, yet the currency reader refuses it with the floating
    // point message.
    std::string message;
    std::string expected;
  } cases[] = {
      {ConvertMessage([] { SQLStrToDate("2023-02-29"); }), "'2023-02-29' is not a valid date"},
      {ConvertMessage([] { SQLStrToDate("20240305"); }), "'20240305' is not a valid date"},
      {ConvertMessage([] { SQLStrToDate("2024-x-05"); }), "'2024-x-05' is not a valid date"},
      {ConvertMessage([] { SQLStrToDate("05/03/2024"); }), "'05/03/2024' is not a valid date"},
      {ConvertMessage([] { SQLStrToTime("1305"); }), "'1305' is not a valid time"},
      {ConvertMessage([] { SQLStrToTime("24:00"); }), "'24:00' is not a valid time"},
      {ConvertMessage([] { SQLStrToTime("10:00:00."); }), "'10:00:00.' is not a valid time"},
      {ConvertMessage([] { SQLStrToTime("10:00:00.1000"); }), "'10:00:00.1000' is not a valid time"},
      {ConvertMessage([] { SQLStrToTime("13:00 PM"); }), "'13:00 PM' is not a valid time"},
      {ConvertMessage([] { SQLStrToTimestamp("2024-03-05 25:00"); }),
       "'2024-03-05 25:00' is not a valid date and time"},
      {ConvertMessage([] { SQLStrToTimestamp("yesterday"); }), "'yesterday' is not a valid date and time"},
      {ConvertMessage([] { SQLStrToBoolean("yes"); }), "'yes' is not a valid boolean"},
      {ConvertMessage([] { SQLStrToFloat("1,5"); }), "'1,5' is not a valid floating point value"},
      {ConvertMessage([] { SQLStrToCurrency("1e30"); }), "'1e30' is not a valid floating point value"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(SqlLiterals, BooleansAndNumbers) {
  EXPECT_EQ(BooleanToSQLStr(true), "True");
  EXPECT_EQ(BooleanToSQLStr(false), "False");
  for (const char* t : {"true", "TRUE", "True", "tRuE"}) EXPECT_TRUE(SQLStrToBoolean(t)) << t;
  for (const char* t : {"false", "FALSE", "False"}) EXPECT_FALSE(SQLStrToBoolean(t)) << t;

  EXPECT_EQ(FloatToSQLStr(1.5), "1.5");
  EXPECT_EQ(FloatToSQLStr(-0.25), "-0.25");
  EXPECT_EQ(SQLStrToFloat("1.5"), 1.5);
  EXPECT_EQ(SQLStrToFloat("-2.5e3"), -2500);
  // Scaled currency counts ten-thousandths, so 1234500 is 123.45.
  EXPECT_EQ(CurrencyToSQLStr(CurrencyFromScaled(1234500)), "123.45");
  EXPECT_EQ(SQLStrToCurrency("123.45"), CurrencyFromScaled(1234500));
}

// A time written as a literal reads back as the same millisecond, on both
// clocks, and so does a timestamp.
TEST(SqlLiterals, TimesAndTimestampsRoundTripToTheMillisecond) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> ms(0, kMSecsPerDay - 1), day(1, 3652059);
  for (int k = 0; k < 20000; ++k) {
    int32_t t = ms(rng);
    // Removes the whole seconds within the minute but keeps the milliseconds: 47107250
    // (13:05:07.250) loses 7250 - 250 = 7000 and becomes 13:05:00.250. This is the case where zero
    // seconds must still be written.
    if (k % 4 == 0) t -= t % 60000 - (t % 1000);  // zero seconds, some milliseconds
    TDateTime time = static_cast<double>(t) / kMSecsPerDay;
    for (bool use24 : {true, false}) {
      // Compares whole milliseconds, since the day fractions are doubles and may differ in their
      // last bits.
      auto back = DateTimeToTimeStamp(SQLStrToTime(TimeToSQLStr(use24, time)));
      ASSERT_EQ(back->Time, t) << TimeToSQLStr(use24, time);
    }
    TDateTime stamp = TimeStampToDateTime(TTimeStamp{t, day(rng)});
    // Taken from the encoded stamp rather than from t and the random day, so the comparison covers
    // only the trip through text. Even k use the 24-hour clock, odd k the 12-hour one.
    auto original = DateTimeToTimeStamp(stamp);
    auto back = DateTimeToTimeStamp(SQLStrToTimestamp(TimestampToSQLStr(k % 2 == 0, stamp)));
    ASSERT_EQ(back->Date, original->Date) << TimestampToSQLStr(true, stamp);
    ASSERT_EQ(back->Time, original->Time) << TimestampToSQLStr(true, stamp);
  }
}

}  // namespace
}  // namespace brdb
