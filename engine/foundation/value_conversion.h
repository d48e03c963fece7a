// Conversion of typed values in the engine's record format (a field type
// code, a byte size, a decimal scale and a buffer) from one type to
// another, the small numeric readers the operators and functions use, the
// clamping conversion of constants into a column's type, and the
// assignment of one expression token's value to a token of another type.
//
// Value layouts (type codes of expr_types.h): string = bytes ending in a
// zero byte; date = i32 day number (1 = 0001-01-01); time = i32
// milliseconds of the day; timestamp = double day number * 86400000 +
// milliseconds; boolean = u16 (0 false, else true); small integer i16;
// integer i32; word u16; large integer i64; float double; BCD = TBCD
// (34 bytes), handled as a 64-bit currency (value * 10000).
//
// Nothing here raises: failures are reported by a false result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/format_settings.h"
#include "engine/foundation/number_text.h"

namespace brdb {

class TExpToken;

// The size of the scratch buffer every string conversion result fits in:
// the longest string an expression keeps in-line (512 characters) plus
// its terminator.
inline constexpr size_t kConvertScratchSize = 513;

// Converts the value in buffer from the source type to the target type in
// place; true when it converted. sourceScale is not used (a BCD carries
// its own scale); targetScale is the decimals of a BCD target. Text that
// is not an SQL literal form (BCD text, BCD to text) uses the decimal
// separator of settings.
// On an unsupported pair targetSize bytes are zeroed and the result is
// false; on a value that does not convert the target holds its default
// (0, empty text, zero BCD, 1899-12-30 for dates, midnight for times and
// that day's midnight for timestamps) and the result is false.
// REQUIRES: capacity >= max(sourceSize, targetSize) bytes at buffer; a
// text result is cut (on a UTF-8 boundary) to capacity - 1 bytes.
bool ConvertFieldValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceScale,
                       uint8_t targetType, uint16_t targetSize, uint8_t targetScale,
                       uint8_t* buffer, size_t capacity,
                       const TFormatSettings& settings = DefaultFormatSettings());

// 0 stays 0, every other value becomes 1.
inline constexpr uint16_t NormalizeBoolean(uint16_t value) { return value == 0 ? 0 : 1; }
// -1, 0 or 1 by the sign of value.
inline constexpr int32_t NormalizeCompareResult(int32_t value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Small integer, integer, word, large integer and float as their value;
// BCD as its value (currency / 10000; 0 for a malformed BCD); every other
// type 0.
long double FieldValueToFloat(uint8_t type, const uint8_t* buffer);
// Small integer sign-extended, word zero-extended, integer as is, large
// integer its low 32 bits; every other type 0.
int32_t FieldValueToInteger(uint8_t type, const uint8_t* buffer);

// Converts a constant into a column's type for comparison, clamping
// out-of-range values to the target's bounds (clamped is then true).
// Pairs without a rule write nothing. target must hold the target type's
// width (34 bytes for BCD).
void ConvertConstantValue(uint8_t sourceType, const uint8_t* source, uint8_t targetType,
                          bool& clamped, uint8_t* target, uint8_t targetScale);

// Gives target (whose DataType, DataSize and Scale are set) the value of
// source converted to target's type: NULL stays NULL (value zeroed), a
// BLOB on either side is copied as bytes, anything else goes through
// ConvertFieldValue, and a failed conversion makes target NULL. A boolean
// target ends normalised to 0 or 1.
void AssignConvertedValue(TExpToken& target, const TExpToken& source,
                          const TFormatSettings& settings = DefaultFormatSettings());

// Width in bytes of a fixed-size type's value (0 for string, BLOB, bytes,
// varbytes and untyped).
int32_t FixedValueWidth(uint8_t type);

}  // namespace brdb
