// Rounding, truncation and integral powers of floats and currency values
// (the expression language's ROUND and TRUNC functions).
//
// Decimal counts above 20 (floats) or 4 (currency) count as that maximum.
// Rounding is half away from zero. No double is ever converted to an
// integer type here: float results stay floats, currency results are
// computed in the currency's scaled units.
#pragma once

#include <cstdint>

#include "engine/foundation/number_text.h"

namespace brdb {

// x truncated to the decimals: trunc(x * 10^d) / 10^d; 0 for x = 0.
double TruncFloat(uint8_t decimals, double x);
// x rounded half away from zero: trunc(x / 0.1^d +- 0.5) * 0.1^d; 0 for 0.
double RoundFloat(uint8_t decimals, double x);
// x truncated toward zero.
double FloatIntPart(double x);
// x to the power n by repeated multiplication; 1 for n = 0, x for n = 1 or
// x = 0.
double FloatPower(uint8_t n, double x);

// The product of two currency values rounded half to even to four
// decimals. Raises EConvertError "'%s' is out of range" on overflow.
TCurrency CurrencyMultiply(TCurrency a, TCurrency b);
// The same truncation and rounding for currency (decimals capped at 4).
// RoundCurrency raises EConvertError when the rounded value leaves the
// currency range.
TCurrency TruncCurrency(uint8_t decimals, TCurrency x);
TCurrency RoundCurrency(uint8_t decimals, TCurrency x);
// x truncated toward zero to whole units.
TCurrency CurrencyIntPart(TCurrency x);
// x to the power n with CurrencyMultiply; 1 for n = 0, x for n = 1 or
// x = 0. Raises EConvertError on overflow.
TCurrency CurrencyPower(uint8_t n, TCurrency x);

}  // namespace brdb
