/*
 * These tests convert raw field values between the engine's types and check both the result and
 * the success flag. Most go through Convert, which works in place: the source is put into a Buf,
 * and the result is read from the same bytes at the target's width. ConvertConstantValue is tested
 * with separate source and target buffers, and AssignConvertedValue with whole tokens, where
 * failure shows up as NULL. The three treat values that do not fit differently, so an expectation
 * for one cannot be carried over to another.
 */
#include "engine/foundation/value_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/bcd.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/expr_types.h"

namespace brdb {
namespace {

namespace et = exptype;

// Scratch space for one value, all zero at the start. Source and result share the bytes, so a
// conversion destroys its input and the value must be put again before the next one. Access goes
// through memcpy, which needs no alignment.
struct Buf {
  uint8_t b[kConvertScratchSize] = {};
  template <typename T>
  void Put(T v) { std::memcpy(b, &v, sizeof v); }
  // Copies up to the terminator without a length check, so the text must be shorter than the
  // buffer. Bytes behind the terminator keep their old content.
  void PutText(const char* s) { std::strcpy(reinterpret_cast<char*>(b), s); }
  // Takes the amount in ten-thousandths, the unit of TCurrency, whatever the scale: 19900 with
  // scale 2 stores 1.99.
  void PutBCD(int64_t scaled, uint8_t scale) {
    TBCD bcd;
    CurrencyToBCDValue(scale, bcd, TCurrency{scaled});
    std::memcpy(b, &bcd, sizeof bcd);
  }
  template <typename T>
  T Get() const { T v; std::memcpy(&v, b, sizeof v); return v; }
  std::string Text() const { return reinterpret_cast<const char*>(b); }
  // Gives the amount in ten-thousandths again. The buffer must hold a BCD value, so call it only
  // after PutBCD or a conversion to BCD.
  int64_t Currency() const {
    TBCD bcd;
    std::memcpy(&bcd, b, sizeof bcd);
    return BCDValueToCurrency(bcd).Scaled;
  }
};

// Source type and size come first, then target type and size. The scale matters for BCD targets,
// as in the calls that pass 2 or 4.
bool Convert(Buf& buf, uint8_t st, uint16_t ss, uint8_t tt, uint16_t ts, uint8_t scale = 0,
             const TFormatSettings& fs = DefaultFormatSettings()) {
  return ConvertFieldValue(st, ss, 0, tt, ts, scale, buf.b, sizeof buf.b, fs);
}

// A failed conversion still writes a defined value, which the rows with ok = false check as well.
// 70000 becomes 4464 in 16 bits, since 70000 - 65536 = 4464. Dates are day numbers, and times are
// milliseconds since midnight: 10:30 is 10.5 * 3600000 = 37800000.
TEST(ValueConversion, FromText) {
  struct {
    const char* text;
    uint8_t target;
    bool ok;
    int64_t value;  // integer-like result (booleans, dates, times, integers)
  } cases[] = {
      {"70000", et::SmallInt, true, 4464},  // low 16 bits, no range check
      {"70000", et::Integer, true, 70000},
      {"70000", et::Word, true, 4464},
      {"-5", et::LargeInt, true, -5},
      {"TRUE", et::Boolean, true, 1},
      {"false", et::Boolean, true, 0},
      {"maybe", et::Boolean, false, 0},
      {"2024-03-05", et::Date, true, 738950},
      {"abc", et::Date, false, 693594},  // default: 1899-12-30
      {"10:30", et::Time, true, 37800000},
      {"x", et::Integer, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " -> " + std::to_string(c.target));
    Buf buf;
    buf.PutText(c.text);
    EXPECT_EQ(Convert(buf, et::String, 21, c.target, FixedValueWidth(c.target)), c.ok);
    int64_t got = 0;
    // Reads just as many bytes as the target type has. A wider read could pick up remains of the
    // source text that the conversion left behind the result.
    switch (c.target) {
      case et::SmallInt: got = buf.Get<int16_t>(); break;
      case et::Word: case et::Boolean: got = buf.Get<uint16_t>(); break;
      case et::LargeInt: got = buf.Get<int64_t>(); break;
      default: got = buf.Get<int32_t>(); break;
    }
    EXPECT_EQ(got, c.value);
  }
}

TEST(ValueConversion, TextToFloatAndBCDUseTheirOwnSeparators) {
  TFormatSettings comma;
  // Only the BCD conversion follows this setting: "1,5" gives 1.5, stored as 15000
  // ten-thousandths, while the same text is refused for a float.
  comma.DecimalSeparator = ",";
  Buf buf;
  buf.PutText("1,5");
  ASSERT_TRUE(Convert(buf, et::String, 10, et::BCD, 34, 2, comma));
  EXPECT_EQ(buf.Currency(), 15000);
  // The conversion has overwritten the text, so the buffer is cleared before the next value goes
  // in.
  buf = Buf{};
  buf.PutText("1,5");
  EXPECT_FALSE(Convert(buf, et::String, 10, et::Float, 8, 0, comma));  // float text: "." only
  EXPECT_EQ(buf.Get<double>(), 0.0);
  buf = Buf{};
  buf.PutText("1.25");
  ASSERT_TRUE(Convert(buf, et::String, 10, et::Float, 8, 0, comma));
  EXPECT_EQ(buf.Get<double>(), 1.25);
}

TEST(ValueConversion, NumbersAndBooleans) {
  Buf buf;
  // Fractions are cut towards zero and not rounded: 2.9 gives 2, -2.9 gives -2, and the BCD value
  // 1.99 below gives 1.
  buf.Put(2.9);
  ASSERT_TRUE(Convert(buf, et::Float, 8, et::Integer, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 2);
  buf.Put(-2.9);
  ASSERT_TRUE(Convert(buf, et::Float, 8, et::Integer, 4));
  EXPECT_EQ(buf.Get<int32_t>(), -2);
  buf.PutBCD(19900, 2);  // 1.99
  ASSERT_TRUE(Convert(buf, et::BCD, 34, et::SmallInt, 2));
  EXPECT_EQ(buf.Get<int16_t>(), 1);
  buf.Put<int32_t>(5);
  ASSERT_TRUE(Convert(buf, et::Integer, 4, et::Boolean, 2));
  // A true value made from a number has all 16 bits set, while the text TRUE gives 1. Code that
  // reads booleans must test for nonzero and not compare with 1.
  EXPECT_EQ(buf.Get<uint16_t>(), 0xFFFF);
  buf.Put<uint16_t>(1);
  ASSERT_TRUE(Convert(buf, et::Boolean, 2, et::Float, 8));
  EXPECT_EQ(buf.Get<double>(), 1.0);
  buf.Put<uint16_t>(1);
  ASSERT_TRUE(Convert(buf, et::Boolean, 2, et::BCD, 34, 4));
  EXPECT_EQ(buf.Currency(), 10000);
  // Widening keeps the value: SmallInt extends the sign, so -3 stays -3, while Word is unsigned,
  // so 65535 does not turn into -1.
  buf.Put<int16_t>(-3);
  ASSERT_TRUE(Convert(buf, et::SmallInt, 2, et::LargeInt, 8));
  EXPECT_EQ(buf.Get<int64_t>(), -3);
  buf.Put<uint16_t>(65535);
  ASSERT_TRUE(Convert(buf, et::Word, 2, et::Integer, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 65535);
  buf.Put<int32_t>(-1234);
  ASSERT_TRUE(Convert(buf, et::Integer, 4, et::String, 20));
  EXPECT_EQ(buf.Text(), "-1234");
  buf.Put(12.5);
  ASSERT_TRUE(Convert(buf, et::Float, 8, et::String, 11));
  EXPECT_EQ(buf.Text(), "12.5");
  // A large integer beyond the currency range does not convert to BCD.
  buf.Put<int64_t>(INT64_MAX);
  EXPECT_FALSE(Convert(buf, et::LargeInt, 8, et::BCD, 34, 2));
  // A float beyond the 64-bit range does not convert to an integer.
  buf.Put(1e30);
  EXPECT_FALSE(Convert(buf, et::Float, 8, et::Integer, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 0);
}

// A date is a day number, a time the milliseconds since midnight, and a timestamp a double holding
// day * 86400000 plus that time. Here 3723004 = 3600000 + 2 * 60000 + 3 * 1000 + 4, which is
// 01:02:03 and 4 ms.
TEST(ValueConversion, DatesAndTimes) {
  Buf buf;
  buf.Put<int32_t>(738950);
  ASSERT_TRUE(Convert(buf, et::Date, 4, et::String, 11));
  EXPECT_EQ(buf.Text(), "2024-03-05");
  buf.Put<int32_t>(738950);
  ASSERT_TRUE(Convert(buf, et::Date, 4, et::Timestamp, 8));
  EXPECT_EQ(buf.Get<double>(), 738950.0 * 86400000);
  buf.Put(738950.0 * 86400000 + 3723004);
  ASSERT_TRUE(Convert(buf, et::Timestamp, 8, et::String, 40));
  // The milliseconds are printed without leading zeros, so ".4" means 4 ms and not 400.
  EXPECT_EQ(buf.Text(), "2024-03-05 01:02:03.4");
  buf.Put(738950.0 * 86400000 + 3723004);
  // The timestamp splits at the day boundary: the time is the remainder after whole days, and the
  // date below is the number of whole days.
  ASSERT_TRUE(Convert(buf, et::Timestamp, 8, et::Time, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 3723004);
  buf.Put(738950.0 * 86400000 + 3723004);
  ASSERT_TRUE(Convert(buf, et::Timestamp, 8, et::Date, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 738950);
  // Time to timestamp takes today's date.
  buf.Put<int32_t>(36000000);
  ASSERT_TRUE(Convert(buf, et::Time, 4, et::Timestamp, 8));
  auto today = DateTimeToTimeStamp(Date());
  ASSERT_TRUE(today.has_value());
  EXPECT_EQ(buf.Get<double>(), today->Date * 86400000.0 + 36000000);
  // Date to integer is no supported pair: zeroed and false.
  buf.Put<int32_t>(738950);
  EXPECT_FALSE(Convert(buf, et::Date, 4, et::Integer, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 0);
}

TEST(ValueConversion, StringsAndBytes) {
  Buf buf;
  buf.PutText("abcdefghijklmnopqrst");
  // Sizes of strings include the terminator, so a target of 6 holds five characters.
  ASSERT_TRUE(Convert(buf, et::String, 21, et::String, 6));
  EXPECT_EQ(buf.Text(), "abcde");
  // A cut never splits a UTF-8 sequence.
  buf = Buf{};
  buf.PutText("abcd\xC3\xA9xyz");
  // Five bytes would fit, but the fifth is the first half of a two-byte character, so the cut
  // moves back to four.
  ASSERT_TRUE(Convert(buf, et::String, 21, et::String, 6));
  EXPECT_EQ(buf.Text(), "abcd");
  buf = Buf{};
  buf.PutText("raw");
  // An unsupported pair does not leave the source behind: its first byte is already zero.
  EXPECT_FALSE(Convert(buf, et::Bytes, 4, et::Blob, 8));
  EXPECT_EQ(buf.b[0], 0);
  buf = Buf{};
  buf.PutText("abc");
  // True does not mean that a number was made here. The caller gets the bytes as they were.
  EXPECT_TRUE(Convert(buf, et::Bytes, 4, et::Integer, 4));  // raw bytes kept
  EXPECT_EQ(buf.Text(), "abc");
  // Untyped sources are left alone.
  buf.Put<int32_t>(77);
  EXPECT_TRUE(Convert(buf, et::None, 0, et::Integer, 4));
  EXPECT_EQ(buf.Get<int32_t>(), 77);
}

TEST(ValueConversion, ReadersAndNormalisers) {
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(NormalizeCompareResult(-7), -1);
  EXPECT_EQ(NormalizeCompareResult(0), 0);
  EXPECT_EQ(NormalizeCompareResult(9), 1);
  Buf buf;
  buf.Put<uint16_t>(65535);
  EXPECT_EQ(FieldValueToInteger(et::Word, buf.b), 65535);
  // The same two bytes, 0xFFFF, read as 65535 for Word and as -1 for the signed type.
  EXPECT_EQ(FieldValueToInteger(et::SmallInt, buf.b), -1);
  buf.Put<int64_t>(0x100000005LL);
  // Only the low 32 bits survive: 0x100000005 gives 5.
  EXPECT_EQ(FieldValueToInteger(et::LargeInt, buf.b), 5);
  EXPECT_EQ(FieldValueToInteger(et::Float, buf.b), 0);
  buf.PutBCD(-12345, 4);
  EXPECT_DOUBLE_EQ(static_cast<double>(FieldValueToFloat(et::BCD, buf.b)), -1.2345);
  // A date has no float reading here and gives 0, although the buffer still holds the nonzero
  // bytes of the BCD value.
  EXPECT_EQ(FieldValueToFloat(et::Date, buf.b), 0);
}

// Constants are limited to the target's range and the flag reports it, where ConvertFieldValue
// would keep the low bits. An exception is SmallInt to Word: the two have the same width, and -1
// passes as 65535 without the flag, while an Integer -1 is limited to 0. A boolean 0xFFFF becomes
// the number 1.
TEST(ValueConversion, ConstantsClamp) {
  struct {
    uint8_t st;
    int64_t in;  // stored in the source type's integer layout
    uint8_t tt;
    int64_t out;
    bool clamped;
  } cases[] = {
      {et::Integer, 70000, et::SmallInt, 32767, true},
      {et::Integer, -70000, et::SmallInt, -32768, true},
      {et::Integer, -1, et::Word, 0, true},
      {et::Integer, 70000, et::Word, 65535, true},
      {et::SmallInt, -1, et::Word, 65535, false},
      {et::Word, 40000, et::SmallInt, 32767, true},
      {et::LargeInt, 5000000000, et::Integer, 2147483647, true},
      {et::LargeInt, 5, et::Integer, 5, false},
      {et::Integer, 3, et::Boolean, 1, false},
      {et::Boolean, 0xFFFF, et::Integer, 1, false},
      {et::Word, 65535, et::LargeInt, 65535, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.st) + " " + std::to_string(c.in) + " -> " + std::to_string(c.tt));
    Buf src, dst;
    // Stores the value in the source type's own width, because the conversion reads just that
    // layout.
    switch (c.st) {
      case et::SmallInt: src.Put<int16_t>(static_cast<int16_t>(c.in)); break;
      case et::Word: case et::Boolean: src.Put<uint16_t>(static_cast<uint16_t>(c.in)); break;
      case et::Integer: src.Put<int32_t>(static_cast<int32_t>(c.in)); break;
      default: src.Put<int64_t>(c.in); break;
    }
    bool clamped = false;
    ConvertConstantValue(c.st, src.b, c.tt, clamped, dst.b, 0);
    int64_t got = 0;
    switch (c.tt) {
      case et::SmallInt: got = dst.Get<int16_t>(); break;
      case et::Word: case et::Boolean: got = dst.Get<uint16_t>(); break;
      case et::Integer: got = dst.Get<int32_t>(); break;
      default: got = dst.Get<int64_t>(); break;
    }
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(clamped, c.clamped);
  }
  Buf src, dst;
  bool clamped = false;
  src.Put(-2.9);
  ConvertConstantValue(et::Float, src.b, et::SmallInt, clamped, dst.b, 0);
  EXPECT_EQ(dst.Get<int16_t>(), -2);
  // Losing the fraction does not count as clamping; only leaving the range does.
  EXPECT_FALSE(clamped);
  src.Put(1e300);
  ConvertConstantValue(et::Float, src.b, et::Integer, clamped, dst.b, 0);
  // A float constant that is too large is limited and flagged, while ConvertFieldValue reports
  // failure and writes 0.
  EXPECT_EQ(dst.Get<int32_t>(), INT32_MAX);
  EXPECT_TRUE(clamped);
  src.Put<int32_t>(7);
  // The last argument is the scale of the BCD result. 7 reads back as 70000 ten-thousandths.
  ConvertConstantValue(et::Integer, src.b, et::BCD, clamped, dst.b, 2);
  EXPECT_EQ(dst.Currency(), 70000);
  src.Put(738950.0 * 86400000 + 1000);
  ConvertConstantValue(et::Timestamp, src.b, et::Date, clamped, dst.b, 0);
  EXPECT_EQ(dst.Get<int32_t>(), 738950);
}

TEST(ValueConversion, AssignConvertedValue) {
  TExpToken bool1, src;
  // The target's type and size are set first, since they decide what the source is converted to.
  // The source token is reused, and each setter gives it a new type and value.
  bool1.DataType = et::Boolean;
  bool1.SetDataSize(2);
  src.SetInt32Value(5);
  AssignConvertedValue(bool1, src);
  EXPECT_FALSE(bool1.IsNull);
  EXPECT_EQ(bool1.GetIntegerValue(), 1);
  src.SetStringValue("TRUE");
  AssignConvertedValue(bool1, src);
  EXPECT_EQ(bool1.GetIntegerValue(), 1);

  TExpToken num;
  num.DataType = et::Integer;
  num.SetDataSize(4);
  src.SetStringValue("abc");
  AssignConvertedValue(num, src);
  EXPECT_TRUE(num.IsNull);  // a failed conversion gives NULL
  src.SetStringValue("42");
  AssignConvertedValue(num, src);
  EXPECT_FALSE(num.IsNull);
  EXPECT_EQ(num.GetIntegerValue(), 42);
  src.IsNull = true;
  AssignConvertedValue(num, src);
  EXPECT_TRUE(num.IsNull);
  // The NULL also clears the value, so the 42 from before cannot be read any more.
  EXPECT_EQ(num.GetIntegerValue(), 0);

  TExpToken text;
  text.DataType = et::String;
  text.SetDataSize(4);
  // Setting a value also ends the NULL state left in src by the step above; otherwise no text
  // would arrive here.
  src.SetFloatValue(12.5);
  AssignConvertedValue(text, src);
  EXPECT_EQ(text.GetStringValue(), "12.");  // cut to the target's size

  // A long memo into a short string is cut, into a BLOB copied whole.
  TExpToken memo;
  memo.DataType = et::Blob;
  memo.SubType = expsubtype::Memo;
  std::string big(3000, 'm');
  // The size must be set before Value() is filled, as it makes room for the 3000 characters and
  // the terminator.
  memo.SetDataSize(static_cast<int32_t>(big.size() + 1));
  std::memcpy(memo.Value(), big.c_str(), big.size() + 1);
  AssignConvertedValue(text, memo);
  EXPECT_EQ(text.GetStringValue(), "mmm");
  TExpToken blob;
  // No size is set here: a BLOB target takes it from the source, 3001 bytes with the terminator.
  blob.DataType = et::Blob;
  AssignConvertedValue(blob, memo);
  EXPECT_EQ(blob.DataSize, 3001);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.Value())), big);
}

}  // namespace
}  // namespace brdb
