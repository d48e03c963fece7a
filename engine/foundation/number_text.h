// The runtime's number texts: integers, floats and currency values to and
// from text under explicit format settings, and the checked conversions
// from floats to integers and currency.
//
// Nothing here reads the process locale. A text that does not read as a
// number, and a value that does not fit its target, raise EConvertError
// (convert_error.h); the Try forms answer false instead.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/format_settings.h"

namespace brdb {

// A currency value: a signed 64-bit integer holding the value times 10 000
// (four fixed decimals, range +-922337203685477.5807).
struct TCurrency {
  int64_t Scaled = 0;
  friend constexpr auto operator<=>(const TCurrency&, const TCurrency&) = default;
};
inline constexpr int64_t kCurrencyScale = 10000;
inline constexpr TCurrency CurrencyFromScaled(int64_t scaled) { return TCurrency{scaled}; }
inline constexpr TCurrency CurrencyFromInt(int32_t units) {
  return TCurrency{static_cast<int64_t>(units) * kCurrencyScale};
}
inline double CurrencyToFloat(TCurrency value) {
  return static_cast<double>(value.Scaled) / kCurrencyScale;
}

// Integers: optional leading blanks, an optional sign, then decimal digits
// and nothing else. Out of range is an error, never a wrap.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);  // raises "'%s' is not a valid integer value"
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text);
std::string IntToStr(int64_t value);

// The general text of a float with 15 significant digits: fixed notation
// when the decimal exponent lies in -5 < e < 15, otherwise scientific
// ("1E15", "1.5E-6"); trailing zeros dropped; the decimal separator of the
// settings; no thousand separators. -0 is written "0"; NaN "NAN", the
// infinities "INF" and "-INF".
std::string FloatToStr(double value, const TFormatSettings& settings = DefaultFormatSettings());

// Floats: optional blanks around, an optional sign, digits with at most
// one decimal separator of the settings (no other separator), an optional
// exponent ("E" or "e", sign, digits). At least one mantissa digit.
// Overflow is an error; underflow gives a signed zero.
bool TryStrToFloat(std::string_view text, double& value,
                   const TFormatSettings& settings = DefaultFormatSettings());
// Raises "'%s' is not a valid floating point value".
double StrToFloat(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());

// Currency text: the value with up to four decimals, trailing zeros and a
// bare separator dropped ("123.45", "-0.05", "7"), with the settings'
// decimal separator.
std::string CurrToStr(TCurrency value, const TFormatSettings& settings = DefaultFormatSettings());
// Currency from text in the float syntax above, computed exactly in
// decimal and rounded half to even at the fourth decimal; a value outside
// the currency range is an error ("'%s' is not a valid floating point
// value").
bool TryStrToCurr(std::string_view text, TCurrency& value,
                  const TFormatSettings& settings = DefaultFormatSettings());
TCurrency StrToCurr(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());

// Checked float conversions. NaN, infinities and values outside the target
// range raise "'%s' is out of range" with the float's text.
// value * 10000 rounded half to even.
bool TryFloatToCurrency(double value, TCurrency& result);
TCurrency FloatToCurrency(double value);
// Truncated toward zero.
bool TryFloatToInt64(double value, int64_t& result);
int64_t FloatToInt64(double value);
// Rounded to the nearest integer, halves to even.
bool TryRoundFloatToInt64(double value, int64_t& result);
int64_t RoundFloatToInt64(double value);

}  // namespace brdb
