/*
 * These tests pin down small helpers for text checks, character stepping, buffer scrambling, BCD
 * and currency conversion, and rounding. Inputs sit mostly on the edges where a result changes:
 * the last value that fits and the first that does not, a half that must round, a character cut in
 * the middle. Currency appears in its scaled form, a 64-bit count of ten-thousandths, so 12.3456
 * is written as 123456.
 */
#include "engine/foundation/value_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/numeric_rounding.h"

namespace brdb {
namespace {

// The checks share one signature, so a table of function pointers runs them all. Integer rows pair
// the last valid number with the first one outside the range, such as 65535 and 65536.
TEST(ValueHelpers, ValueTextTests) {
  struct Case {
    bool (*test)(std::string_view);
    const char* text;
    bool valid;
  } cases[] = {
      {IsWordText, "65535", true},         {IsWordText, "65536", false},       {IsWordText, "-1", false},
      {IsSmallIntText, "-32768", true},    {IsSmallIntText, "32768", false},   {IsSmallIntText, "70000", false},
      {IsIntegerText, "2147483647", true}, {IsIntegerText, "abc", false},      {IsIntegerText, "", false},
      {IsLargeIntText, "-9223372036854775808", true}, {IsLargeIntText, "9223372036854775808", false},
      {IsSQLBooleanText, "tRUE", true},    {IsSQLBooleanText, "yes", false},
      {IsSQLFloatText, "1.5", true},       {IsSQLFloatText, "1,5", false},
      {IsSQLCurrencyText, "-0.05", true},  {IsSQLCurrencyText, "1e20", false},
      {IsSQLDateText, "2024-03-05", true}, {IsSQLDateText, "05/03/2024", false},
      {IsSQLTimeText, "12:30 PM", true},   {IsSQLTimeText, "12", false},
      {IsSQLTimestampText, "2024-03-05 10:00", true}, {IsSQLTimestampText, "2024-03-05 x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.valid) << c.text;

  TFormatSettings german;
  german.DateSeparator = ".";
  german.ShortDateFormat = "dd.MM.yyyy";
  // The local checks follow the settings passed in, so the ISO form fails here. A time alone also
  // passes as a local date and time.
  EXPECT_TRUE(IsLocalDateText("31.12.1999", german));
  EXPECT_FALSE(IsLocalDateText("1999-12-31", german));
  EXPECT_TRUE(IsLocalDateTimeText("31.12.1999 10:00", german));
  EXPECT_TRUE(IsLocalDateTimeText("10:00", german));
  EXPECT_TRUE(IsLocalTimeText("10:00:05", german));
  EXPECT_FALSE(IsLocalTimeText("31.12.1999", german));
}

TEST(ValueHelpers, CharacterClasses) {
  EXPECT_TRUE(IsIdentStartChar('_'));
  // Bytes 128 to 254 count as letters, which lets UTF-8 names through without decoding them; 255
  // is left out.
  EXPECT_TRUE(IsIdentStartChar(128));
  EXPECT_TRUE(IsIdentStartChar(254));
  EXPECT_FALSE(IsIdentStartChar(255));
  EXPECT_FALSE(IsIdentStartChar('1'));
  EXPECT_TRUE(IsIdentChar('1'));
  EXPECT_TRUE(IsIdentSymbolChar('@'));
  EXPECT_FALSE(IsIdentSymbolChar('#'));
  std::string separators;
  // Tries all 256 byte values in ascending order, so the string compared below is the complete set
  // and an extra separator would show up too.
  for (int c = 0; c < 256; ++c)
    if (IsWordSeparatorChar(static_cast<uint8_t>(c))) separators.push_back(static_cast<char>(c));
  EXPECT_EQ(separators, "*+,-./:;<=>\\`");
}

TEST(ValueHelpers, ScrambleListsAndCharacterStepping) {
  std::vector<uint8_t> data(1000);
  std::iota(data.begin(), data.end(), 0);
  const std::vector<uint8_t> original = data;
  ScrambleBuffer(data.data(), data.size(), 0x3C, 0xA5);
  EXPECT_NE(data, original);
  // Each byte is XORed with two keys. The first key goes up by one per byte and the second goes
  // down, so byte 1 uses 0x3D and 0xA4. The same call with the same start keys therefore restores
  // the data.
  EXPECT_EQ(data[0], original[0] ^ 0x3C ^ 0xA5);
  EXPECT_EQ(data[1], original[1] ^ 0x3D ^ 0xA4);
  ScrambleBuffer(data.data(), data.size(), 0x3C, 0xA5);
  EXPECT_EQ(data, original);
  ScrambleBuffer(data.data(), 0, 1, 2);
  EXPECT_EQ(data, original);

  std::vector<std::string> l1 = {"a", "B"}, l2 = {"A", "b"}, l3 = {"a"};
  // Items are compared without regard to case, but the lists must have the same length. Two null
  // lists are equal; a null and a real list are not.
  EXPECT_TRUE(SameLocaleStringLists(0, &l1, &l2));
  EXPECT_FALSE(SameLocaleStringLists(0, &l1, &l3));
  EXPECT_FALSE(SameLocaleStringLists(0, &l1, nullptr));
  EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));

  const char* text = "a\xC3\xA9z";
  // Locale 0 steps byte by byte, even into the middle of a UTF-8 character.
  EXPECT_EQ(StepChar(0, text + 1), text + 2);
  EXPECT_EQ(StepChar(1033, text + 1), text + 3);  // a whole UTF-8 sequence
  const char* cut = "\xC3";
  EXPECT_EQ(StepChar(1033, cut), cut + 1);        // stops on the terminator
  EXPECT_EQ(StepChar(1033, cut + 1), cut + 1);
  EXPECT_EQ(CompareMBChar(0, "a", "b"), -1);
  EXPECT_EQ(CompareMBChar(1033, "\xC3\xA9", "\xC3\xA9"), 0);
  // A cut sequence sorts before the complete character that starts with the same byte.
  EXPECT_EQ(CompareMBChar(1033, "\xC3", "\xC3\xA9"), -1);
  EXPECT_EQ(CompareMBChar(1033, "\xC3\xA9", "\xC3"), 1);
  EXPECT_EQ(CompareMBChar(1033, "\xC3", "\xC3"), 0);

  EXPECT_EQ(MaxInteger(-1, 3), 3);
  EXPECT_EQ(MinWord(65535, 2), 2);
  EXPECT_EQ(MaxCurrency(CurrencyFromScaled(5), CurrencyFromScaled(-5)).Scaled, 5);
  EXPECT_EQ(MinFloat(1.5, -2.5), -2.5);
}

TEST(Bcd, CurrencyRoundTripsAndLayout) {
  TBCD b;
  CurrencyToBCDValue(2, b, CurrencyFromScaled(1234500));  // 123.45
  // Layout: 32 digits, two per byte, fill the 16 bytes. The next field holds the number of
  // decimals, with 0x80 added for a negative value.
  EXPECT_EQ(b.Precision, 32);
  EXPECT_EQ(b.SignSpecialPlaces, 2);
  EXPECT_EQ(b.Fraction[13], 0x01);  // digits ...0012345 end at digit 31
  EXPECT_EQ(b.Fraction[14], 0x23);
  EXPECT_EQ(b.Fraction[15], 0x45);
  CurrencyToBCDValue(0, b, CurrencyFromScaled(-25000));  // -2.5 rounds away from zero
  EXPECT_EQ(b.SignSpecialPlaces, 0x80);
  EXPECT_EQ(BCDValueToCurrency(b).Scaled, -30000);
  for (int64_t v : {INT64_MIN, INT64_MAX, int64_t{0}, int64_t{-1}, int64_t{123456789}}) {
    // At least four decimals are needed to keep every ten-thousandth. 17 is the most that can hold
    // INT64_MAX: its 15 whole digits and 17 decimals fill all 32. With 20 decimals only 12 whole
    // digits are left, so the call below throws.
    for (uint8_t places : {4, 6, 17}) {
      CurrencyToBCDValue(places, b, CurrencyFromScaled(v));
      EXPECT_EQ(BCDValueToCurrency(b).Scaled, v) << v << " " << int(places);
    }
  }
  EXPECT_THROW(CurrencyToBCDValue(20, b, CurrencyFromScaled(INT64_MAX)), EConvertError);
  TBCD huge{64, 0, {}};
  std::memset(huge.Fraction, 0x99, sizeof huge.Fraction);
  TCurrency c;
  EXPECT_FALSE(TryBCDValueToCurrency(huge, c));
  EXPECT_THROW(BCDValueToCurrency(huge), EConvertError);
  // More decimals than digits is refused, even though every digit is zero.
  TBCD badPlaces{2, 5, {}};
  EXPECT_FALSE(TryBCDValueToCurrency(badPlaces, c));

  // The last decimal digit of the number gives its count of decimals: 123452 is 12345 with 2
  // decimals, 123.45, and 70 is 7 with none.
  EXPECT_EQ(ScaledInt64ToCurrency(123452).Scaled, 1234500);
  EXPECT_EQ(ScaledInt64ToCurrency(-52).Scaled, -500);
  EXPECT_EQ(ScaledInt64ToCurrency(70).Scaled, 70000);
  EXPECT_EQ(ScaledInt64ToCurrency(1234567897).Scaled, 123457);  // 12.3456789 to 4 decimals
  // This number ends in 0, so it has no decimals, and the remaining digits times 10000 exceed 64
  // bits.
  EXPECT_THROW(ScaledInt64ToCurrency(INT64_MAX - 7), EConvertError);
}

TEST(Rounding, FloatsAndCurrency) {
  // Halves round away from zero, on both sides. The number of decimals comes first, then the
  // value.
  EXPECT_EQ(RoundFloat(0, 2.5), 3);
  EXPECT_EQ(RoundFloat(0, -2.5), -3);
  EXPECT_EQ(TruncFloat(0, -1.9), -1);
  EXPECT_DOUBLE_EQ(RoundFloat(2, 1.234), 1.23);
  EXPECT_DOUBLE_EQ(RoundFloat(1, -0.25), -0.3);
  EXPECT_DOUBLE_EQ(TruncFloat(2, 1.239), 1.23);
  // More than 20 decimals are treated as 20.
  EXPECT_EQ(RoundFloat(25, 1.5), RoundFloat(20, 1.5));
  EXPECT_EQ(TruncFloat(25, 1.5), TruncFloat(20, 1.5));
  EXPECT_EQ(RoundFloat(3, 0.0), 0);
  EXPECT_EQ(RoundFloat(0, 1e300), 1e300);  // no integer conversion on the way
  EXPECT_EQ(FloatIntPart(-7.9), -7);
  EXPECT_EQ(FloatPower(0, 5), 1);
  // The exponent comes first: this is 2 to the power of 3. Swapping the arguments would give 9.
  EXPECT_EQ(FloatPower(3, 2), 8);
  EXPECT_EQ(FloatPower(7, 0), 0);

  const TCurrency x = CurrencyFromScaled(123456);  // 12.3456
  EXPECT_EQ(RoundCurrency(2, x).Scaled, 123500);
  EXPECT_EQ(TruncCurrency(2, x).Scaled, 123400);
  // Currency has four decimals, so asking for more changes nothing.
  EXPECT_EQ(RoundCurrency(6, x), RoundCurrency(4, x));
  EXPECT_EQ(TruncCurrency(6, x), x);
  EXPECT_EQ(RoundCurrency(0, CurrencyFromScaled(-25000)).Scaled, -30000);
  EXPECT_EQ(CurrencyIntPart(CurrencyFromScaled(-19999)).Scaled, -10000);
  EXPECT_EQ(CurrencyPower(0, x).Scaled, 10000);
  EXPECT_EQ(CurrencyPower(2, CurrencyFromScaled(15000)).Scaled, 22500);  // 1.5^2
  EXPECT_EQ(CurrencyPower(2, CurrencyFromScaled(1)).Scaled, 0);          // 0.0001^2 rounds to 0
  // The cube is 10^21, far above the currency limit of about 9.2 * 10^14.
  EXPECT_THROW(CurrencyPower(3, CurrencyFromInt(10000000)), EConvertError);
  // The value ends in .5807 and rounds up to a whole amount that no longer fits.
  EXPECT_THROW(RoundCurrency(0, CurrencyFromScaled(INT64_MAX)), EConvertError);
}

}  // namespace
}  // namespace brdb
