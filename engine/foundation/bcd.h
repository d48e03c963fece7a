// The 34-byte BCD value of decimal fields and its conversions to and from
// the 64-bit currency value.
//
// Layout: a precision byte (the number of digits, 0..64), a sign-and-scale
// byte (bit 7 set for a negative value, bits 0..5 the number of decimals),
// then 32 bytes of packed decimal digits, two per byte with the high
// nibble first, the first digit the most significant. A precision of 0
// means the value 0.
#pragma once

#include <cstdint>

#include "engine/foundation/number_text.h"

namespace brdb {

struct TBCD {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBCD) == 34, "a BCD value is 34 bytes in records and value buffers");

inline constexpr uint8_t kBCDMaxPrecision = 64;
inline constexpr uint8_t kBCDStorePrecision = 32;  // precision of stored values

// Stores value as a BCD of precision 32 with the given decimals (more than
// 32 count as 32): extra decimals are zeros, fewer than 4 round half away
// from zero. Raises EConvertError "BCD overflow" when the integral digits
// do not fit the remaining 32 - decimals digits.
void CurrencyToBCDValue(uint8_t decimals, TBCD& bcd, TCurrency value);

// The value as currency: 0 for precision 0; decimals beyond the fourth are
// cut off (toward zero), so values that differ only there give the same
// currency. False for a malformed BCD (precision above 64, more decimals
// than digits, a digit nibble above 9) or a value outside the currency
// range.
bool TryBCDValueToCurrency(const TBCD& bcd, TCurrency& value);
// As above; raises EConvertError "BCD overflow" where Try answers false.
TCurrency BCDValueToCurrency(const TBCD& bcd);

// Converts the older on-disk form of BCD values: a 64-bit integer whose
// last decimal digit is the number of decimals of the rest (123452 is
// 123.45, -52 is -0.05). Raises EConvertError when the value does not fit
// the currency range.
TCurrency ScaledInt64ToCurrency(int64_t v);

}  // namespace brdb
