/*
 * Converts between text and integers, doubles and four-decimal currency, and rounds doubles to
 * integers with range checks. Integer text goes through ParseInteger; float and currency text
 * share ParseDecimalText, which keeps the exact decimal digits so that each target type rounds
 * only once. The Try functions report failure by returning false, and their counterparts without
 * Try call them and raise a conversion error instead. Only float and currency text depends on the
 * format settings, through SeparatorOf.
 */
#include "engine/foundation/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

// Control characters count as blanks too. The cast keeps bytes of 0x80 and above, as in UTF-8
// text, from comparing as negative and being trimmed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view SeparatorOf(const TFormatSettings& settings) {
  return settings.DecimalSeparator.empty() ? std::string_view(".") : settings.DecimalSeparator;
}

// Skips leading blanks only; a trailing blank fails as a non-digit. value is written only on
// success.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  // The negative limit is one larger than the positive one. Adding 1 before negating avoids
  // overflow when min is INT64_MIN, whose magnitude int64_t cannot hold.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so magnitude never passes limit. With limit 2147483647 and
    // magnitude 214748364, digit 7 passes, but digit 8 gives (limit - 8) / 10 = 214748363 and
    // fails.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic also works for the magnitude 2^63, which becomes INT64_MIN.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A decimal number read from text: value = (negative ? -1 : 1) * digits *
// 10^exponent, digits without leading zeros (empty for zero).
struct TDecimalText {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

// Stops the exponent from growing once it reaches this value, so a long run of exponent digits
// cannot overflow; the result stays below 1000000.
constexpr int64_t kExponentClamp = 100000;

// Splits the text into sign, digits and exponent without any rounding. "1.50e3" gives digits "150"
// with exponent 3 - 2 = 1, and "0.05" gives "5" with exponent -2. out.negative is set only when a
// sign is present, so out must come in fresh.
bool ParseDecimalText(std::string_view text, std::string_view separator, TDecimalText& out) {
  text = Trim(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  size_t mantissaDigits = 0;
  int64_t fractionDigits = 0;
  bool inFraction = false;
  out.digits.clear();
  while (i < text.size()) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      // Leading zeros are dropped; in the fraction they still count for
      // the position of the point (fractionDigits).
      if (!(out.digits.empty() && c == '0')) out.digits.push_back(c);
      ++mantissaDigits;
      if (inFraction) ++fractionDigits;
      ++i;
    } else if (!inFraction && text.substr(i, separator.size()) == separator) {
      inFraction = true;
      i += separator.size();
    } else {
      break;
    }
  }
  // Counts zeros as well, so "0" passes with empty digits while "." or a lone sign fails. ".5" and
  // "5." are both accepted.
  if (mantissaDigits == 0) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (exponent < kExponentClamp) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return false;
  out.exponent = exponent - fractionDigits;
  return true;
}

// Rounds a finite double to an integral double, halves to even, without
// depending on the floating-point rounding mode.
double RoundHalfEven(double v) {
  double f = std::floor(v);
  double d = v - f;
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is
  // -3, which is odd, so the result is -2.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Checks the range before the cast, because casting a double outside int64_t is undefined. The
// upper bound is exclusive, as 2^63 itself does not fit, and NaN fails both comparisons.
bool Int64FromIntegral(double r, int64_t& result) {
  // Both bounds are exact powers of two.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  result = static_cast<int64_t>(r);
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  if (!ParseInteger(text, INT32_MIN, INT32_MAX, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  // v is set only on success, so the return below relies on RaiseConvertError leaving by an
  // exception.
  if (!TryStrToInt(text, v)) RaiseConvertError(kInvalidInteger, {text});
  return v;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, INT64_MIN, INT64_MAX, value);
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) RaiseConvertError(kInvalidInteger, {text});
  return v;
}

std::string IntToStr(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Formats with up to 15 significant digits, without trailing zeros, and picks the layout from the
// decimal exponent. 1e15 gives "1E15", 0.0001 stays "0.0001" and 0.00001 gives "1E-5". Infinities,
// NaN and zero are answered first, and -0.0 gives "0" without a sign.
std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // 15 significant digits, correctly rounded: "d.dddddddddddddde+XX".
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  std::string_view sci(buf, r.ptr - buf);
  size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view expText = sci.substr(ePos + 1);
  bool negativeExponent = expText.front() == '-';
  // Starts after the sign, because from_chars does not accept a leading "+".
  std::from_chars(expText.data() + 1, expText.data() + expText.size(), exponent);
  if (negativeExponent) exponent = -exponent;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const std::string_view separator = SeparatorOf(settings);
  std::string out;
  if (value < 0) out.push_back('-');
  if (exponent >= 15 || exponent < -4) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.append(separator);
      out.append(digits, 1);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
  } else if (exponent < 0) {
    out.push_back('0');
    out.append(separator);
    // For 0.0025 the digits are "25" and the exponent is -3, so two zeros follow the separator.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
  } else {
    // 123.5 has digits "1235" and exponent 2, so three digits precede the separator. 1200 has only
    // "12" and is filled up with two zeros.
    size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out.append(digits);
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out.append(separator);
      out.append(digits, intDigits);
    }
  }
  return out;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  TDecimalText dec;
  if (!ParseDecimalText(text, SeparatorOf(settings), dec)) return false;
  if (dec.digits.empty()) {
    value = dec.negative ? -0.0 : 0.0;
    return true;
  }
  // Rebuilt with an integer mantissa, so from_chars sees no separator whatever the settings say.
  std::string normal = dec.digits + "e" + std::to_string(dec.exponent);
  double v = 0;
  auto r = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // The number of integer digits tells underflow from overflow.
    if (static_cast<int64_t>(dec.digits.size()) + dec.exponent > 0) return false;
    // A value too small for a double counts as zero, not as an error: "1e-400" has 1 - 400 integer
    // digits and ends here, while "1e400" has 401 and fails.
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != normal.data() + normal.size()) {
    return false;
  }
  if (std::isinf(v)) return false;
  value = dec.negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  double v;
  if (!TryStrToFloat(text, v, settings)) RaiseConvertError(kInvalidFloat, {text});
  return v;
}

std::string CurrToStr(TCurrency value, const TFormatSettings& settings) {
  // Negating in unsigned arithmetic covers INT64_MIN, which has no positive counterpart.
  uint64_t magnitude =
      value.Scaled < 0 ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string out;
  if (value.Scaled < 0) out.push_back('-');
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude / kCurrencyScale);
  out.append(buf, r.ptr);
  unsigned frac = static_cast<unsigned>(magnitude % kCurrencyScale);
  if (frac != 0) {
    char digits[5] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                      static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10), 0};
    // Drops trailing zeros: a fraction of 2500 prints as "25" and 500 as "05". The loop stops
    // because frac is not zero.
    size_t n = 4;
    while (digits[n - 1] == '0') --n;
    out.append(SeparatorOf(settings));
    out.append(digits, n);
  }
  return out;
}

// Works on the decimal digits and never passes through a double, so no binary rounding slips in.
// "1.23455" has digits "123455" and exponent -5; keep is 5, scaled becomes 12345, and the dropped
// 5 is an exact half that rounds the odd value up to 12346, or 1.2346.
bool TryStrToCurr(std::string_view text, TCurrency& value, const TFormatSettings& settings) {
  TDecimalText dec;
  if (!ParseDecimalText(text, SeparatorOf(settings), dec)) return false;
  if (dec.digits.empty()) {
    value = TCurrency{0};
    return true;
  }
  const int64_t digitCount = static_cast<int64_t>(dec.digits.size());
  const int64_t shift = dec.exponent + 4;  // scaled = digits * 10^shift
  const int64_t keep = digitCount + shift;  // digits of the scaled integer part
  // The first digit is never zero, so 20 digits mean at least 10^19, beyond int64_t. This also
  // bounds the loop and keeps scaled far inside 128 bits.
  if (keep > 19) return false;
  unsigned __int128 scaled = 0;
  // Positions past the last digit only multiply by 10, which supplies the missing zeros. A
  // negative keep skips both the loop and the rounding and gives 0, since the value is below a
  // tenth of the smallest unit.
  for (int64_t k = 0; k < keep; ++k) {
    scaled *= 10;
    if (k < digitCount) scaled += static_cast<unsigned>(dec.digits[k] - '0');
  }
  if (keep >= 0 && keep < digitCount) {
    // Round half to even on the dropped digits.
    char first = dec.digits[keep];
    bool restNonZero = dec.digits.find_first_not_of('0', keep + 1) != std::string::npos;
    if (first > '5' || (first == '5' && (restNonZero || (scaled & 1)))) ++scaled;
  }
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (dec.negative ? 1 : 0);
  // Checked after rounding, because rounding up can itself cross the limit.
  if (scaled > limit) return false;
  value.Scaled = dec.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(scaled))
                              : static_cast<int64_t>(scaled);
  return true;
}

TCurrency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  TCurrency v;
  if (!TryStrToCurr(text, v, settings)) RaiseConvertError(kInvalidFloat, {text});
  return v;
}

bool TryFloatToCurrency(double value, TCurrency& result) {
  double v = value * kCurrencyScale;
  // Tested after scaling, so it also catches a finite value whose product overflows to infinity.
  if (!std::isfinite(v)) return false;
  return Int64FromIntegral(RoundHalfEven(v), result.Scaled);
}

TCurrency FloatToCurrency(double value) {
  TCurrency c;
  if (!TryFloatToCurrency(value, c)) RaiseConvertError(kValueOutOfRange, {FloatToStr(value)});
  return c;
}

bool TryFloatToInt64(double value, int64_t& result) {
  if (!std::isfinite(value)) return false;
  // Drops the fraction towards zero, so -2.7 gives -2; TryRoundFloatToInt64 gives -3 for the same
  // value.
  return Int64FromIntegral(std::trunc(value), result);
}

int64_t FloatToInt64(double value) {
  int64_t r;
  if (!TryFloatToInt64(value, r)) RaiseConvertError(kValueOutOfRange, {FloatToStr(value)});
  return r;
}

bool TryRoundFloatToInt64(double value, int64_t& result) {
  if (!std::isfinite(value)) return false;
  return Int64FromIntegral(RoundHalfEven(value), result);
}

int64_t RoundFloatToInt64(double value) {
  int64_t r;
  if (!TryRoundFloatToInt64(value, r)) RaiseConvertError(kValueOutOfRange, {FloatToStr(value)});
  return r;
}

}  // namespace brdb
