// Order-preserving index key bytes of field values, and the small counters
// that index-page compression needs.
//
// Every encoder writes its value so that an unsigned byte-by-byte
// comparison (memcmp) of two keys of one type gives the order of the
// values: integers most significant byte first with the top bit inverted,
// unsigned words most significant byte first, doubles with the sign bit
// set (not below zero) or every bit inverted (negative). String keys are
// the text itself; their order is the locale's string comparison
// (CompareLocaleStrings), which is byte order for locale 0.
//
// All routines are stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "engine/foundation/number_text.h"

namespace brdb {

// Key widths of the fixed-size encodings.
inline constexpr uint16_t kSmallIntKeySize = 2;
inline constexpr uint16_t kWordKeySize = 2;
inline constexpr uint16_t kIntegerKeySize = 4;
inline constexpr uint16_t kFloatKeySize = 8;
inline constexpr uint16_t kLargeIntKeySize = 8;
inline constexpr uint16_t kCurrencyKeySize = 8;

// Each writes exactly its key width to dest. The argument orders are the
// historical ones of these routines.
// Doubles: -0.0 and 0.0 give the same key; every NaN gives one key that
// sorts above +infinity.
void FloatToIndexKey(uint8_t* dest, double value);
void IntegerToIndexKey(int32_t value, uint8_t* dest);
void LargeIntToIndexKey(uint8_t* dest, int64_t value);
void CurrencyToIndexKey(uint8_t* dest, int64_t scaledValue);  // value * 10000
void SmallIntToIndexKey(int16_t value, uint8_t* dest);
void WordToIndexKey(uint16_t value, uint8_t* dest);

// The key width of a value of the field type: 8 for BCD (its currency),
// the fixed width of the numeric types, the physical size otherwise.
uint16_t ValueKeySize(uint8_t fieldType, uint16_t physicalSize);

// Writes the key bytes of one stored field value (the value part of a key
// field; the caller writes the null flag). value holds the value in record
// format; dest receives ValueKeySize bytes.
//  - string (1): the text up to its terminator, cut to dest.size() - 1 bytes
//    on a character boundary, then zero bytes to the end of dest; when
//    upperCase is set the text is first upper-cased under locale.
//  - date (2), integer (6), time (10): IntegerToIndexKey; boolean (4),
//    word (12): WordToIndexKey; small integer (5): SmallIntToIndexKey;
//    float (7), timestamp (11): FloatToIndexKey; large integer (18):
//    LargeIntToIndexKey; BCD (8): CurrencyToIndexKey of its currency.
//  - any other type: the bytes copied unchanged (zero-padded when value is
//    shorter than dest).
// Returns false, with dest zeroed, when value or dest is too small for the
// type or a BCD value is malformed.
bool EncodeValueKey(uint8_t fieldType, std::span<const uint8_t> value, std::span<uint8_t> dest,
                    uint32_t locale = 0, bool upperCase = false);

// Minus x. A record refers to a BLOB open in memory by the negated handle
// of its BLOB buffer; this turns the reference back as well.
inline constexpr int32_t NegateInteger(int32_t x) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(x));
}

// The number of leading bytes in which key1 and key2 agree, at most count
// and at most 254. REQUIRES: both hold count bytes.
int CommonPrefixLength(const uint8_t* key1, const uint8_t* key2, uint16_t count);
// From lastByte backwards, the number of consecutive zero bytes, at most
// count and at most 254. REQUIRES: count bytes end at lastByte.
int TrailingZeroCount(const uint8_t* lastByte, uint16_t count);
void ZeroBytes(uint8_t* dest, uint8_t count);

}  // namespace brdb
