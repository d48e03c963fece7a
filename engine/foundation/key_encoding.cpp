/*
 * Turns stored field values into key bytes whose unsigned byte order follows the order of the
 * values. EncodeValueKey is the entry for a whole field: it checks the sizes, loads numbers out of
 * the record bytes through LoadNative and hands them to the encoder of their type. The integer and
 * floating-point encoders adjust the sign and end in StoreBigEndian, while text is copied as
 * bytes. The counters at the end work on finished key bytes and share no state with the encoders.
 */
#include "engine/foundation/key_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/foundation/bcd.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

// Field type codes (stored in every table file; they never change).
enum : uint8_t {
  kString = 1, kDate = 2, kBoolean = 4, kSmallInt = 5, kInteger = 6, kFloat = 7,
  kBCD = 8, kTime = 10, kTimestamp = 11, kWord = 12, kLargeInt = 18,
};

// Fills dest from its last byte backwards with the low bytes of bits. Anything above the requested
// width is dropped, so callers can pass a 2- or 4-byte value widened to 64 bits.
void StoreBigEndian(uint8_t* dest, uint64_t bits, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) {
    dest[k] = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
}

// Copies with memcpy because record bytes need not be aligned for T. The caller must already have
// checked that value holds sizeof(T) bytes.
template <class T>
T LoadNative(std::span<const uint8_t> value) {
  T v;
  std::memcpy(&v, value.data(), sizeof v);
  return v;
}

}  // namespace

void FloatToIndexKey(uint8_t* dest, double value) {
  uint64_t bits;
  if (std::isnan(value)) {
    bits = 0xFFF8000000000000ull;  // one key for every NaN, above +infinity
  } else if (value == 0) {
    bits = 0x8000000000000000ull;  // -0.0 and 0.0 alike
  } else {
    bits = std::bit_cast<uint64_t>(value);
    // Inverting a negative value makes a larger magnitude sort lower: -1.0 (BFF0...) becomes
    // 400FFF... and -2.0 (C000...) becomes 3FFFFF.... A positive value only gains the top bit, so
    // 1.0 gives BFF0..., above both.
    bits = value < 0 ? ~bits : bits | 0x8000000000000000ull;
  }
  StoreBigEndian(dest, bits, 8);
}

void IntegerToIndexKey(int32_t value, uint8_t* dest) {
  // The inverted sign bit lifts the positive range above the negative one: -1 becomes 7FFFFFFF, 0
  // becomes 80000000 and 1 becomes 80000001.
  StoreBigEndian(dest, static_cast<uint32_t>(value) ^ 0x80000000u, 4);
}

void LargeIntToIndexKey(uint8_t* dest, int64_t value) {
  StoreBigEndian(dest, static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8);
}

void CurrencyToIndexKey(uint8_t* dest, int64_t scaledValue) { LargeIntToIndexKey(dest, scaledValue); }

void SmallIntToIndexKey(int16_t value, uint8_t* dest) {
  StoreBigEndian(dest, static_cast<uint16_t>(value) ^ 0x8000u, 2);
}

void WordToIndexKey(uint16_t value, uint8_t* dest) { StoreBigEndian(dest, value, 2); }

uint16_t ValueKeySize(uint8_t fieldType, uint16_t physicalSize) {
  switch (fieldType) {
    case kDate: case kInteger: case kTime: return kIntegerKeySize;
    case kBoolean: case kWord: case kSmallInt: return kWordKeySize;
    case kFloat: case kTimestamp: case kLargeInt: case kBCD: return 8;
    default: return physicalSize;
  }
}

bool EncodeValueKey(uint8_t fieldType, std::span<const uint8_t> value, std::span<uint8_t> dest,
                    uint32_t locale, bool upperCase) {
  auto fail = [&] {
    std::fill(dest.begin(), dest.end(), 0);
    return false;
  };
  // For text and unlisted types the width is dest's own size, capped to fit uint16_t, so the test
  // below can fail only for the fixed-size types.
  const size_t width = ValueKeySize(fieldType, static_cast<uint16_t>(std::min<size_t>(dest.size(), 0xFFFF)));
  if (dest.size() < width) return fail();
  auto need = [&](size_t bytes) { return value.size() >= bytes; };
  switch (fieldType) {
    case kString: {
      if (dest.empty()) return fail();
      size_t len = 0;
      while (len < value.size() && value[len] != 0) ++len;
      std::string text(reinterpret_cast<const char*>(value.data()), len);
      // Upper-casing comes before the cut because it can change the byte length, and the limit
      // applies to the bytes that land in dest.
      if (upperCase) LocaleUpperCase(locale, text);
      // One byte is held back so that the key always ends in a zero: with 5 bytes in dest,
      // "abcdef" is stored as "abcd" and a zero.
      size_t cut = Utf8CutPoint(text, dest.size() - 1);
      std::memcpy(dest.data(), text.data(), cut);
      std::fill(dest.begin() + cut, dest.end(), 0);
      return true;
    }
    case kDate: case kInteger: case kTime:
      if (!need(4)) return fail();
      IntegerToIndexKey(LoadNative<int32_t>(value), dest.data());
      return true;
    case kBoolean: case kWord:
      if (!need(2)) return fail();
      WordToIndexKey(LoadNative<uint16_t>(value), dest.data());
      return true;
    case kSmallInt:
      if (!need(2)) return fail();
      SmallIntToIndexKey(LoadNative<int16_t>(value), dest.data());
      return true;
    case kFloat: case kTimestamp:
      if (!need(8)) return fail();
      FloatToIndexKey(dest.data(), LoadNative<double>(value));
      return true;
    case kLargeInt:
      if (!need(8)) return fail();
      LargeIntToIndexKey(dest.data(), LoadNative<int64_t>(value));
      return true;
    case kBCD: {
      if (!need(sizeof(TBCD))) return fail();
      TBCD bcd;
      std::memcpy(&bcd, value.data(), sizeof bcd);
      TCurrency c;
      if (!TryBCDValueToCurrency(bcd, c)) return fail();
      CurrencyToIndexKey(dest.data(), c.Scaled);
      return true;
    }
    default: {
      size_t n = std::min(value.size(), dest.size());
      // A damaged definition may give a field no bytes at all, and then no
      // buffer either: memcpy must not see its null pointer.
      if (n > 0) std::memcpy(dest.data(), value.data(), n);
      std::fill(dest.begin() + n, dest.end(), 0);
      return true;
    }
  }
}

int CommonPrefixLength(const uint8_t* key1, const uint8_t* key2, uint16_t count) {
  int limit = std::min<int>(count, 254);
  int n = 0;
  while (n < limit && key1[n] == key2[n]) ++n;
  return n;
}

int TrailingZeroCount(const uint8_t* lastByte, uint16_t count) {
  // The cap keeps the result within one byte. With count 0 the loop reads nothing.
  int limit = std::min<int>(count, 254);
  int n = 0;
  while (n < limit && *(lastByte - n) == 0) ++n;
  return n;
}

void ZeroBytes(uint8_t* dest, uint8_t count) {
  if (count) std::memset(dest, 0, count);
}

}  // namespace brdb
