/*
 * Checks the conversion between a TVariant and the raw bytes that a field type is held in. The
 * round trips take each case through NativeSize, ValueToNative and NativeToValue in turn, so the
 * announced size, the bytes written and the value read back must agree. Other tests pin exact
 * bytes, because a mistake made alike in both directions would survive a round trip. The rest
 * covers types with no native form, values out of range and buffers that are too short.
 */
#include "platform/dataset/native_value.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/dataset/database_error.h"

namespace brask::data {
namespace {

// The value read back has the kind of the field type, not of the input, so out can differ from in:
// the text "42" sent through ftInteger comes back as the number 42.
struct RoundTrip {
  TFieldType type;
  TVariant in;
  size_t size;
  TVariant out;
};

TEST(NativeValue, SizesAndRoundTrips) {
  const TDateTime day = EncodeDate(2024, 2, 29);
  const TDateTime moment = day + EncodeTime(13, 45, 30, 250);
  // Text counts its terminator, so "Acme" takes 5 bytes and a Null string takes 1 and returns as
  // "", not as Null. Blobs have no terminator: "a\0b" takes 3 and keeps its inner zero. Currency
  // holds four decimals as a scaled integer, so 1.23456 becomes 12346. ftDate drops the time of
  // the moment and ftTime drops its day.
  const RoundTrip cases[] = {
      {ftString, TVariant("Acme"), 5, TVariant("Acme")},
      {ftFixedChar, TVariant("ab  "), 5, TVariant("ab  ")},
      {ftGuid, TVariant("{X}"), 4, TVariant("{X}")},
      {ftMemo, TVariant("note"), 5, TVariant("note")},
      {ftString, TVariant::Null(), 1, TVariant("")},
      {ftSmallint, TVariant(-3), 2, TVariant::Smallint(-3)},
      {ftWord, TVariant(65535), 2, TVariant::Word(65535)},
      {ftBoolean, TVariant(true), 2, TVariant(true)},
      {ftInteger, TVariant("42"), 4, TVariant(42)},
      {ftAutoInc, TVariant(7), 4, TVariant(7)},
      {ftFloat, TVariant(2.5), 8, TVariant(2.5)},
      {ftCurrency, TVariant(1.23456), 8, TVariant(TCurrency{12346})},
      {ftBCD, TVariant(TCurrency{-1234567}), 34, TVariant(TCurrency{-1234567})},
      {ftDate, TVariant::Date(moment), 4, TVariant::Date(day)},
      {ftTime, TVariant::Date(moment), 4, TVariant::Date(EncodeTime(13, 45, 30, 250))},
      {ftDateTime, TVariant::Date(moment), 8, TVariant::Date(moment)},
      {ftBytes, TVariant::Bytes({1, 2, 3}), 3, TVariant::Bytes({1, 2, 3})},
      {ftVarBytes, TVariant("no array"), 0, TVariant::Bytes({})},
      {ftBlob, TVariant(std::string("a\0b", 3)), 3, TVariant(std::string("a\0b", 3))},
      {ftGraphic, TVariant::Null(), 0, TVariant("")},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " " + c.in.DebugString());
    EXPECT_EQ(c.size, NativeSize(c.type, c.in, "p"));
    const std::vector<uint8_t> bytes = ValueToNative(c.type, c.in, "p");
    // A wrong length ends the test here, before the bytes are read back.
    ASSERT_EQ(c.size, bytes.size());
    // For the cases of size 0 the vector is empty and data() may be null, so the reader has to go
    // by the size.
    const TVariant back = NativeToValue(c.type, bytes.data(), bytes.size(), "p");
    EXPECT_EQ(c.out, back) << back.DebugString();
  }
}

TEST(NativeValue, DayNumbersAndMilliseconds) {
  // 30 December 1899 is day 693594; a date-time is day * 86400000 + ms.
  const std::vector<uint8_t> date = ValueToNative(ftDate, TVariant::Date(0.0), "d");
  int32_t day;
  std::memcpy(&day, date.data(), 4);
  EXPECT_EQ(693594, day);
  // 1.5 is noon on the day after day zero: day 693595 plus 43200000 ms.
  const std::vector<uint8_t> dt = ValueToNative(ftDateTime, TVariant::Date(1.5), "d");
  double ms;
  std::memcpy(&ms, dt.data(), 8);
  EXPECT_EQ(693595.0 * 86400000 + 43200000, ms);
  // True is the 16-bit number 1 with its low byte first, not a value with all bits set.
  const std::vector<uint8_t> flag = ValueToNative(ftBoolean, TVariant(true), "b");
  EXPECT_EQ((std::vector<uint8_t>{1, 0}), flag);
}

TEST(NativeValue, BcdLayout) {
  const TBcd bcd = CurrencyToBcd(TCurrency{-1234567});  // -123.4567
  EXPECT_EQ(32, bcd.Precision);
  // The top bit is the minus sign and the low bits count the decimals: 0x80 + 4.
  EXPECT_EQ(0x84, bcd.SignSpecialPlaces);
  // 32 digits: 25 leading zeros, then 1234567.
  EXPECT_EQ(0x00, bcd.Fraction[11]);
  // Each byte holds two digits. The 25 zeros fill bytes 0 to 11 and the high half of byte 12,
  // which leaves the 1 in its low half.
  EXPECT_EQ(0x01, bcd.Fraction[12]);
  EXPECT_EQ(0x23, bcd.Fraction[13]);
  EXPECT_EQ(0x67, bcd.Fraction[15]);
  TCurrency c;
  TBcd bad = bcd;
  // The high half is now 10, which is no decimal digit, so the conversion must report failure.
  bad.Fraction[15] = 0xA0;
  EXPECT_FALSE(TryBcdToCurrency(bad, c));
  TBcd wide;  // 1.23456 with 5 places: the fifth is cut
  wide.Precision = 6;
  wide.SignSpecialPlaces = 5;
  wide.Fraction[0] = 0x12;
  wide.Fraction[1] = 0x34;
  wide.Fraction[2] = 0x56;
  ASSERT_TRUE(TryBcdToCurrency(wide, c));
  // Cut, not rounded: the same amount given as a floating-point number becomes 12346 in the round
  // trips above.
  EXPECT_EQ(12345, c.Value);
}

TEST(NativeValue, TypesWithoutNativeForm) {
  struct Case {
    TFieldType type;
    const char* message;
  };
  const Case cases[] = {
      {ftUnknown, "Field 'p' is of an unknown type"},
      {ftCursor, "Field 'p' is of an unsupported type"},
      {ftADT, "Field 'p' is of an unsupported type"},
      {ftIDispatch, "Field 'p' is of an unsupported type"},
      {ftLargeint, "Large integer parameter values cannot be assigned or retrieved"},
  };
  for (const Case& c : cases) {
    try {
      ValueToNative(c.type, TVariant(1), "p");
      ADD_FAILURE() << FieldTypeName(c.type);
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(c.message, e.what());
    }
    // Eight bytes are enough for a 64-bit integer, so the refusal comes from the type and not from
    // a short buffer.
    uint8_t zero[8] = {};
    EXPECT_THROW(NativeToValue(c.type, zero, sizeof zero, "p"), EDatabaseError);
  }
}

// Each value lies just outside its type or means nothing in it: 70000 is above 32767, 5e9 is above
// 2147483647, and February has no 31st. The last check shows that the lowest Smallint still
// passes.
TEST(NativeValue, ValuesThatDoNotFitAreRefused) {
  EXPECT_THROW(ValueToNative(ftSmallint, TVariant(70000), "p"), EConvertError);
  EXPECT_THROW(ValueToNative(ftWord, TVariant(-1), "p"), EConvertError);
  EXPECT_THROW(ValueToNative(ftInteger, TVariant(5e9), "p"), EConvertError);
  EXPECT_THROW(ValueToNative(ftDate, TVariant("31/02/2024"), "p"), EConvertError);
  EXPECT_EQ(TVariant::Smallint(-32768), NativeToValue(ftSmallint, ValueToNative(ftSmallint, TVariant(-32768), "p").data(), 2, "p"));
}

// Text without a terminator ends at the given size. A fixed-size type that gets too few bytes,
// here 3 where a date-time takes 8, reads as Null and does not throw.
TEST(NativeValue, ShortOrUnterminatedBuffersStayInBounds) {
  const uint8_t text[3] = {'a', 'b', 'c'};  // no terminator
  EXPECT_EQ(TVariant("abc"), NativeToValue(ftString, text, 3, "s"));
  EXPECT_TRUE(NativeToValue(ftDateTime, text, 3, "d").IsNull());
  EXPECT_TRUE(NativeToValue(ftBCD, text, 3, "b").IsNull());
}

}  // namespace
}  // namespace brask::data
