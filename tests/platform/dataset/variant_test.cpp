/*
 * Checks the value type that the data layer passes around: its text forms, its conversions to
 * numbers, booleans, currency and dates, and the errors they raise. Equality and the split of a
 * date-time into day number and milliseconds follow. Dates are floating-point day counts from 30
 * December 1899, with the time of day as the fraction.
 */
#include "platform/dataset/variant.h"

#include <gtest/gtest.h>

#include "platform/dataset/database_error.h"

namespace brask::data {
namespace {

TEST(Variant, TextForms) {
  // Currency counts ten-thousandths, so -5 reads as -0.0005 and 125000 as 12.5. A date-time at
  // midnight shows only its date, and one on day zero only its time.
  const std::pair<TVariant, const char*> cases[] = {
      {TVariant(), ""},
      {TVariant::Null(), ""},
      {TVariant(true), "True"},
      {TVariant(false), "False"},
      {TVariant(-12), "-12"},
      {TVariant(0.1), "0.1"},
      {TVariant(TCurrency{-5}), "-0.0005"},
      {TVariant(TCurrency{125000}), "12.5"},
      {TVariant::Date(EncodeDate(2024, 1, 5)), "05/01/2024"},
      {TVariant::Date(EncodeDate(2024, 1, 5) + EncodeTime(9, 3, 0, 0)), "05/01/2024 09:03:00"},
      {TVariant::Date(EncodeTime(9, 3, 7, 0)), "09:03:07"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(text, value.AsString()) << value.DebugString();
}

TEST(Variant, Conversions) {
  EXPECT_EQ(42, TVariant(" 42 ").AsInteger());
  EXPECT_EQ(2, TVariant(2.5).AsInt64());  // halves round to even, as the platform does
  EXPECT_EQ(3, TVariant(TCurrency{25000}).AsInt64());  // currency rounds half away from zero
  EXPECT_DOUBLE_EQ(1.5, TVariant("1.5").AsDouble());
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_FALSE(TVariant("0").AsBoolean());
  EXPECT_EQ(TCurrency{12346}, TVariant(1.23456).AsCurrency());
  TDateTime dt;
  // Seconds may be left out and the month may have one digit; the result equals that of the full
  // form on the next line.
  ASSERT_TRUE(TryTextToDateTime("29/2/2024 13:05", dt));
  EXPECT_EQ(dt, TVariant("29/02/2024 13:05:00").AsDateTime());
  EXPECT_FALSE(TryTextToDateTime("30/2/2024", dt));
  EXPECT_FALSE(TryTextToDateTime("12:61", dt));
}

// Null has an empty text form but no number or boolean, so these conversions throw and do not
// return 0 or False. Numbers too large for the target throw as well and are not cut to fit.
TEST(Variant, ConversionFailures) {
  EXPECT_THROW(TVariant("abc").AsInteger(), EConvertError);
  EXPECT_THROW(TVariant::Null().AsInteger(), EConvertError);
  EXPECT_THROW(TVariant::Null().AsBoolean(), EConvertError);
  EXPECT_THROW(TVariant(5e9).AsInteger(), EConvertError);
  EXPECT_THROW(TVariant(1e300).AsCurrency(), EConvertError);
  try {
    TVariant("x").AsDouble();
  } catch (const EConvertError& e) {
    EXPECT_STREQ("Could not convert variant of type (String) into type (Double)", e.what());
  }
}

// Values of different kinds are unequal even when their numbers match, and an empty variant is not
// Null. Arrays are compared element by element.
TEST(Variant, EqualityNeedsSameKind) {
  EXPECT_EQ(TVariant(1), TVariant(1));
  EXPECT_NE(TVariant(1), TVariant::Smallint(1));
  EXPECT_NE(TVariant(), TVariant::Null());
  EXPECT_EQ(TVariant::Array({1, "a"}), TVariant::Array({1, "a"}));
  EXPECT_NE(TVariant::Array({1, "a"}), TVariant::Array({1, "b"}));
}

TEST(Variant, TimeStamps) {
  // The milliseconds since midnight come first, then the day number, in which 1 January of year 1
  // is day 1.
  EXPECT_EQ((TTimeStamp{0, 693594}), DateTimeToTimeStamp(0));
  EXPECT_EQ((TTimeStamp{43200000, 693595}), DateTimeToTimeStamp(1.5));
  // Before 1899 the fraction still counts forward: -1.25 is 29 Dec 1899 06:00.
  EXPECT_EQ((TTimeStamp{21600000, 693593}), DateTimeToTimeStamp(-1.25));
  EXPECT_DOUBLE_EQ(-1.25, TimeStampToDateTime(TTimeStamp{21600000, 693593}));
  // 86400001 ms is one full day of 86400000 and 1 ms more.
  EXPECT_EQ((TTimeStamp{1, 1}), MSecsToTimeStamp(86400001.0));
  int y, m, d;
  DecodeDate(EncodeDate(1, 1, 1), y, m, d);
  EXPECT_EQ(1, y);
  DecodeDate(EncodeDate(2000, 12, 31), y, m, d);
  EXPECT_EQ(2000, y);
  EXPECT_EQ(12, m);
  EXPECT_EQ(31, d);
}

}  // namespace
}  // namespace brask::data
