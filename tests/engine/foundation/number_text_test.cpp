/*
 * Covers conversion between text and doubles, integers and currency, in both directions, with the
 * decimal separator taken from the format settings. The tables fix the form of the output, which
 * texts are refused and where the ranges end. The Try functions report failure by their result,
 * while the others throw EConvertError. Rounding gets special attention, because ties go to the
 * even neighbour.
 */
#include "engine/foundation/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

TFormatSettings Comma() {
  TFormatSettings s;
  s.DecimalSeparator = ",";
  return s;
}

// Output has at most 15 significant digits, so 2/3 ends in a rounded 7. Plain notation reaches
// down to 0.0001 and up to 15 integer digits; 0.00001 and 1e15 already switch to the exponent
// form. Negative zero loses its sign.
TEST(NumberText, GeneralFloatText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-6, "1.5E-6"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.25e20, "1.25E20"},
      {-1.7976931348623157e308, "-1.79769313486232E308"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
  EXPECT_EQ(FloatToStr(1.5, Comma()), "1,5");
  EXPECT_EQ(FloatToStr(1.5e-6, Comma()), "1,5E-6");
}

// Blanks around the number are accepted but not inside it. A value too small for a double reads as
// 0, while one too large is refused, as are the words inf and nan and the hexadecimal form.
TEST(NumberText, ReadsFloatsUnderTheSettingsSeparatorOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},     {" -2.5E3 ", true, -2500}, {"+.5", true, 0.5},   {"7.", true, 7},
      {"1e-400", true, 0},    {"1e400", false, 0},       {"1,5", false, 0},    {"", false, 0},
      {".", false, 0},        {"1.5.2", false, 0},       {"1e", false, 0},     {"inf", false, 0},
      {"nan", false, 0},      {"0x10", false, 0},        {"1 000", false, 0},  {"12abc", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -99, so a call that reports success without storing a value is noticed.
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v;
  EXPECT_TRUE(TryStrToFloat("1,5", v, Comma()));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", v, Comma()));
  // The sum is slightly above 0.3 as a double. Writing it with 15 digits gives "0.3", which reads
  // back as exactly 0.3.
  EXPECT_EQ(StrToFloat(FloatToStr(0.1 + 0.2)), 0.3);  // 15 digits
}

TEST(NumberText, Integers) {
  int32_t i;
  int64_t l;
  EXPECT_TRUE(TryStrToInt("  -2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  // Unlike the float reader, the integer reader refuses a trailing blank, though it accepts
  // leading ones.
  EXPECT_FALSE(TryStrToInt("12 ", i));
  EXPECT_FALSE(TryStrToInt("", i));
  EXPECT_FALSE(TryStrToInt("-", i));
  // The magnitude 9223372036854775808 fits only with a minus sign; the positive form below is one
  // too large.
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", l));
  EXPECT_EQ(l, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", l));
  EXPECT_FALSE(TryStrToInt64("99999999999999999999999", l));
  EXPECT_THROW(StrToInt("abc"), EConvertError);
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
}

// A currency is a 64-bit count of ten-thousandths, so 123.45 is 1234500. A tie goes to the even
// count: 1.00005 is 10000.5 and gives 10000, and 1.00015 is 10001.5 and gives 10002. The limits
// have 19 digits, more than a double can hold, so reading them through a double would lose the
// last ones.
TEST(NumberText, CurrencyTextAndExactRounding) {
  struct Case {
    const char* text;
    bool ok;
    int64_t scaled;
  } cases[] = {
      {"123.45", true, 1234500},
      {"-0.05", true, -500},
      {"1.00005", true, 10000},   // half to even
      {"1.00015", true, 10002},
      {"1.000051", true, 10001},  // above half
      {"0.00004", true, 0},
      {"1.5e2", true, 1500000},
      {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"922337203685477.5808", false, 0},
      {"1e15", false, 0},
      {"12,5", false, 0},
  };
  for (const auto& c : cases) {
    TCurrency v;
    EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.Scaled, c.scaled) << c.text;
    }
  }
  EXPECT_EQ(CurrToStr(CurrencyFromScaled(1234500)), "123.45");
  EXPECT_EQ(CurrToStr(CurrencyFromScaled(-500)), "-0.05");
  EXPECT_EQ(CurrToStr(CurrencyFromScaled(70000)), "7");
  // The lowest value has no positive counterpart in 64 bits, so simply negating it before writing
  // the digits would overflow.
  EXPECT_EQ(CurrToStr(CurrencyFromScaled(INT64_MIN)), "-922337203685477.5808");
  EXPECT_EQ(CurrToStr(CurrencyFromScaled(15000), Comma()), "1,5");
  EXPECT_EQ(StrToCurr("12,5", Comma()).Scaled, 125000);
}

// Doubles that do not fit an integer or currency raise the conversion
// error instead of converting with undefined behaviour.
TEST(NumberText, OutOfRangeFloatConversionsRaise) {
  // The first value is 2 to the power 63, one above INT64_MAX. A check against INT64_MAX converted
  // to double would let it through, because that conversion rounds up to the same number.
  const double bad[] = {9223372036854775808.0, -9.3e18, 1e300, std::nan(""),
                        std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    int64_t r;
    EXPECT_FALSE(TryFloatToInt64(v, r)) << v;
    EXPECT_FALSE(TryRoundFloatToInt64(v, r)) << v;
    EXPECT_THROW(FloatToInt64(v), EConvertError) << v;
  }
  // The lower limit is exactly representable as a double and is still in range.
  EXPECT_EQ(FloatToInt64(-9223372036854775808.0), INT64_MIN);
  // FloatToInt64 cuts toward zero, while RoundFloatToInt64 goes to the nearest integer and to the
  // even one on a tie.
  EXPECT_EQ(FloatToInt64(-2.9), -2);
  EXPECT_EQ(RoundFloatToInt64(2.5), 2);
  EXPECT_EQ(RoundFloatToInt64(3.5), 4);
  EXPECT_EQ(RoundFloatToInt64(-2.5), -2);
  EXPECT_EQ(FloatToCurrency(1.23456).Scaled, 12346);
  EXPECT_EQ(FloatToCurrency(-0.00005).Scaled, 0);  // tie to even
  try {
    // As a count of ten-thousandths this would be 1e19, beyond the 64-bit limit of about 9.22e18.
    FloatToCurrency(1e15);
    // Reached only when nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1E15' is out of range");
  }
}

}  // namespace
}  // namespace brdb
