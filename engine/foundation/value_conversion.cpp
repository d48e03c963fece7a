/*
 * Converts stored values between the engine's type codes by reading raw bytes, computing in a
 * matching C++ type and writing raw bytes back. ConvertFieldValue copies the source aside, hands
 * it to the source-by-target switch in ConvertValue and turns a raised EConvertError into a false
 * result with a default value. AssignConvertedValue puts that routine behind expression tokens: it
 * converts in a scratch buffer, then copies the result into the target or makes the target NULL.
 * ConvertConstantValue is a separate path with its own pair rules and a clamped flag.
 */
#include "engine/foundation/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/utf8.h"

namespace brdb {

namespace {

namespace et = exptype;

// Copies the bytes out instead of casting the pointer, because p need not be aligned for T.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool IsIntegerType(uint8_t t) {
  return t == et::SmallInt || t == et::Integer || t == et::Word || t == et::LargeInt;
}

// The integer value of small integer, integer, word and large integer.
int64_t LoadInteger(uint8_t type, const uint8_t* p) {
  switch (type) {
    case et::SmallInt: return Load<int16_t>(p);
    case et::Word: return Load<uint16_t>(p);
    case et::Integer: return Load<int32_t>(p);
    case et::LargeInt: return Load<int64_t>(p);
    default: return 0;
  }
}

// A BCD that does not convert to currency reads as zero and raises nothing. FieldValueToFloat has
// no try block and depends on this.
TCurrency LoadCurrency(const uint8_t* p) {
  TBCD bcd;
  std::memcpy(&bcd, p, sizeof bcd);
  TCurrency c;
  if (!TryBCDValueToCurrency(bcd, c)) return TCurrency{};
  return c;
}

// Raises EConvertError when n * 10000 leaves the currency range.
TCurrency IntegerToCurrency(int64_t n) {
  // The product is checked before it is used, since signed overflow is undefined in C++. With a
  // scale of 10000 the largest n that fits is 922337203685477; one more raises.
  int64_t scaled;
  if (__builtin_mul_overflow(n, kCurrencyScale, &scaled))
    RaiseConvertError(kValueOutOfRange, {IntToStr(n)});
  return TCurrency{scaled};
}

// Writes width bytes of value, never more than room.
template <typename T>
void Store(uint8_t* buffer, size_t room, T value) {
  std::memcpy(buffer, &value, std::min(room, sizeof value));
}

// Writes an integer result in the layout of an integer target type.
void StoreInteger(uint8_t type, uint8_t* buffer, size_t room, int64_t v) {
  // The narrower types keep only the low bits: 70000 stored as a word becomes 70000 - 65536 =
  // 4464. A caller that wants bounds applied must do it first, as ConvertConstantValue does with
  // Clamp.
  switch (type) {
    case et::SmallInt: Store(buffer, room, static_cast<int16_t>(static_cast<uint16_t>(v))); break;
    case et::Word: Store(buffer, room, static_cast<uint16_t>(v)); break;
    case et::Integer: Store(buffer, room, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
    case et::LargeInt: Store(buffer, room, v); break;
    default: break;
  }
}

void StoreCurrency(uint8_t* buffer, size_t room, uint8_t scale, TCurrency c) {
  TBCD bcd;
  CurrencyToBCDValue(scale, bcd, c);
  std::memcpy(buffer, &bcd, std::min(room, sizeof bcd));
}

// One byte is held back for the terminator, so a capacity of 513 takes at most 512 bytes of text.
// Bytes after the terminator keep what the buffer held before.
void StoreText(uint8_t* buffer, size_t capacity, std::string_view text) {
  if (capacity == 0) return;
  size_t n = Utf8CutPoint(text, capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

// Cuts a zero-terminated text held in a buffer to size - 1 bytes,
// stepping back to a character boundary.
void CutTextInPlace(uint8_t* buffer, size_t textRoom, size_t size) {
  if (size == 0) return;
  size_t len = strnlen(reinterpret_cast<const char*>(buffer), textRoom);
  if (len < size) return;
  std::string_view text(reinterpret_cast<const char*>(buffer), len);
  size_t cut = Utf8CutPoint(text, size - 1);
  // Zeroes from the cut to the end of size, which also wipes the first bytes of a dropped
  // character. With size 5 and the text abc plus a two-byte character, the limit of 4 falls inside
  // that character, so the cut is 3 and bytes 3 and 4 become zero.
  std::memset(buffer + cut, 0, size - cut);
}

int32_t DayOfDateTime(TDateTime dt) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) RaiseConvertError(kValueOutOfRange, {FloatToStr(dt)});
  return ts->Date;
}

TTimeStamp TimeStampOfMSecs(double ms) {
  // Rounding comes before the range test, so 86399999.6 becomes 86400000 and passes as the start
  // of day 1, while 86399999.4 raises. NaN needs the isfinite test, because both comparisons would
  // be false for it.
  double r = std::nearbyint(ms);
  if (!std::isfinite(r) || r < kMSecsPerDay || r >= 3652060.0 * kMSecsPerDay)
    RaiseConvertError(kValueOutOfRange, {FloatToStr(ms)});
  return MSecsToTimeStamp(r);
}

TDateTime DayToDateTime(int32_t day) {
  if (day < 1) RaiseConvertError(kValueOutOfRange, {IntToStr(day)});
  return TimeStampToDateTime(TTimeStamp{0, day});
}

// Writes the default of a failed conversion into the target.
void StoreDefault(uint8_t targetType, uint16_t targetSize, uint8_t* buffer, size_t capacity) {
  std::memset(buffer, 0, std::min<size_t>(targetSize, capacity));
  switch (targetType) {
    case et::Date: Store(buffer, targetSize, kDateDelta); break;
    case et::Timestamp:
      Store(buffer, targetSize, static_cast<double>(kDateDelta) * kMSecsPerDay);
      break;
    default: break;
  }
}

// The conversions of rule 5; raises EConvertError for values that do not
// convert, returns false for an unsupported pair.
bool ConvertValue(uint8_t st, uint16_t ss, uint8_t tt, uint16_t ts, uint8_t tscale,
                  const uint8_t* src, uint8_t* buf, size_t capacity, const TFormatSettings& fs) {
  auto copyBytes = [&] {
    std::memcpy(buf, src, std::min(ss, ts));
    return true;
  };
  if (tt == et::Bytes || tt == et::VarBytes) return copyBytes();
  switch (st) {
    case et::String: {
      // strnlen stops at ss, so a text that fills its field without a terminator is read only up
      // to the field's size.
      std::string_view text(reinterpret_cast<const char*>(src), strnlen(reinterpret_cast<const char*>(src), ss));
      switch (tt) {
        case et::Date: Store(buf, ts, DayOfDateTime(SQLStrToDate(text))); return true;
        case et::Time: {
          auto stamp = DateTimeToTimeStamp(SQLStrToTime(text));
          Store(buf, ts, stamp ? stamp->Time : 0);
          return true;
        }
        case et::Timestamp: {
          auto stamp = DateTimeToTimeStamp(SQLStrToTimestamp(text));
          if (!stamp) RaiseConvertError(kInvalidDateTime, {text});
          Store(buf, ts, TimeStampToMSecs(*stamp));
          return true;
        }
        // Text gives 1 for true, whereas the numeric sources below store 0xFFFF. The code here
        // that reads a boolean tests for nonzero, and AssignConvertedValue brings both forms to 1.
        case et::Boolean: Store<uint16_t>(buf, ts, SQLStrToBoolean(text) ? 1 : 0); return true;
        case et::SmallInt:
        case et::Word:
        case et::Integer: StoreInteger(tt, buf, ts, StrToInt(text)); return true;
        case et::LargeInt: Store(buf, ts, StrToInt64(text)); return true;
        case et::Float: Store(buf, ts, SQLStrToFloat(text)); return true;
        case et::BCD: StoreCurrency(buf, ts, tscale, StrToCurr(text, fs)); return true;
        default: return false;
      }
    }
    case et::Date: {
      int32_t day = Load<int32_t>(src);
      switch (tt) {
        case et::String: StoreText(buf, capacity, DateToSQLStr(DayToDateTime(day))); return true;
        case et::Timestamp: Store(buf, ts, static_cast<double>(day) * kMSecsPerDay); return true;
        default: return false;
      }
    }
    case et::Boolean: {
      bool b = Load<uint16_t>(src) != 0;
      switch (tt) {
        case et::String: StoreText(buf, capacity, BooleanToSQLStr(b)); return true;
        case et::SmallInt: case et::Integer: case et::Word: case et::LargeInt:
          StoreInteger(tt, buf, ts, b ? 1 : 0);
          return true;
        case et::Float: Store(buf, ts, b ? 1.0 : 0.0); return true;
        case et::BCD: StoreCurrency(buf, ts, tscale, CurrencyFromInt(b ? 1 : 0)); return true;
        default: return false;
      }
    }
    case et::SmallInt:
    case et::Integer:
    case et::Word:
    case et::LargeInt: {
      int64_t v = LoadInteger(st, src);
      switch (tt) {
        case et::String: StoreText(buf, capacity, IntToStr(v)); return true;
        case et::Boolean: Store<uint16_t>(buf, ts, v != 0 ? 0xFFFF : 0); return true;
        case et::SmallInt: case et::Integer: case et::Word: case et::LargeInt:
          StoreInteger(tt, buf, ts, v);
          return true;
        case et::Float: Store(buf, ts, static_cast<double>(v)); return true;
        case et::BCD: StoreCurrency(buf, ts, tscale, IntegerToCurrency(v)); return true;
        default: return false;
      }
    }
    case et::Float: {
      double v = Load<double>(src);
      switch (tt) {
        case et::String: StoreText(buf, capacity, FloatToSQLStr(v)); return true;
        case et::Boolean: Store<uint16_t>(buf, ts, v != 0.0 ? 0xFFFF : 0); return true;
        case et::SmallInt: case et::Integer: case et::Word: case et::LargeInt:
          StoreInteger(tt, buf, ts, FloatToInt64(v));
          return true;
        case et::BCD: StoreCurrency(buf, ts, tscale, FloatToCurrency(v)); return true;
        default: return false;
      }
    }
    case et::BCD: {
      TBCD bcd;
      std::memcpy(&bcd, src, sizeof bcd);
      TCurrency c = BCDValueToCurrency(bcd);
      switch (tt) {
        case et::String: StoreText(buf, capacity, CurrToStr(c, fs)); return true;
        case et::Boolean: Store<uint16_t>(buf, ts, c.Scaled != 0 ? 0xFFFF : 0); return true;
        case et::SmallInt: case et::Integer: case et::Word: case et::LargeInt:
          // Integer division drops the decimals toward zero: -2.5 is held as -25000 and gives -2.
          StoreInteger(tt, buf, ts, c.Scaled / kCurrencyScale);
          return true;
        case et::Float: Store(buf, ts, CurrencyToFloat(c)); return true;
        default: return false;
      }
    }
    case et::Time: {
      int32_t ms = Load<int32_t>(src);
      switch (tt) {
        case et::String:
          StoreText(buf, capacity, TimeToSQLStr(true, static_cast<double>(ms) / kMSecsPerDay));
          return true;
        case et::Timestamp: {
          // A time has no day of its own, so the current date is added. The same input therefore
          // gives another timestamp on another day.
          int32_t today = DayOfDateTime(Date());
          Store(buf, ts, static_cast<double>(today) * kMSecsPerDay + ms);
          return true;
        }
        default: return false;
      }
    }
    case et::Timestamp: {
      double ms = Load<double>(src);
      switch (tt) {
        case et::String:
          StoreText(buf, capacity, TimestampToSQLStr(true, TimeStampToDateTime(TimeStampOfMSecs(ms))));
          return true;
        case et::Date: Store(buf, ts, TimeStampOfMSecs(ms).Date); return true;
        case et::Time: Store(buf, ts, TimeStampOfMSecs(ms).Time); return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

// Sets clamped but does not clear it, so a flag raised earlier by TruncatedValue survives a later
// Clamp. The caller must start it at false.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi, bool& clamped) {
  if (v < lo) {
    clamped = true;
    return lo;
  }
  if (v > hi) {
    clamped = true;
    return hi;
  }
  return v;
}

// A float or BCD truncated toward zero, saturated to the 64-bit range
// (saturation counts as clamping too).
int64_t TruncatedValue(uint8_t type, const uint8_t* p, bool& clamped) {
  if (type == et::BCD) return LoadCurrency(p).Scaled / kCurrencyScale;
  double v = std::trunc(Load<double>(p));
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, one above the largest int64_t, so the test has to be
  // >= to keep 2^63 itself from the cast. The lower bound, -2^63, is exact and fits, so there only
  // smaller values saturate.
  if (v >= 9223372036854775807.0) {
    clamped = true;
    return std::numeric_limits<int64_t>::max();
  }
  if (v < -9223372036854775808.0) {
    clamped = true;
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(v);
}

}  // namespace

int32_t FixedValueWidth(uint8_t type) {
  switch (type) {
    case et::Boolean: case et::SmallInt: case et::Word: return 2;
    case et::Date: case et::Integer: case et::Time: return 4;
    case et::Float: case et::Timestamp: case et::LargeInt: return 8;
    case et::BCD: return kBCDValueSize;
    default: return 0;
  }
}

bool ConvertFieldValue(uint8_t sourceType, uint16_t sourceSize, uint8_t /*sourceScale*/,
                       uint8_t targetType, uint16_t targetSize, uint8_t targetScale,
                       uint8_t* buffer, size_t capacity, const TFormatSettings& settings) {
  // Equal types need no conversion; only a string moving to a smaller size is cut in place. With
  // targetSize 5, abcdefg becomes abcd plus its terminator.
  if (sourceType == targetType) {
    if (sourceType == et::String && sourceSize > targetSize && targetSize > 0)
      CutTextInPlace(buffer, std::min<size_t>(sourceSize, capacity), targetSize);
    return true;
  }
  switch (sourceType) {
    case et::String: case et::Date: case et::Boolean: case et::SmallInt: case et::Integer:
    case et::Float: case et::BCD: case et::Time: case et::Timestamp: case et::Word:
    case et::LargeInt:
      break;
    case et::Bytes:
    case et::VarBytes:
      // For byte sources BLOB is the one target that is refused and zeroed. For the others the
      // bytes stay in place and count as converted, with a zero put in the last byte when the
      // target is smaller.
      if (targetType == et::Blob) {
        std::memset(buffer, 0, std::min<size_t>(targetSize, capacity));
        return false;
      }
      if (sourceSize > targetSize && targetSize > 0) buffer[targetSize - 1] = 0;
      return true;
    default:
      return true;  // untyped, BLOB and unknown sources are left as they are
  }
  // The result overwrites buffer, so the source is copied out first; otherwise the text view in
  // ConvertValue would look at bytes that are being replaced.
  std::vector<uint8_t> source(buffer, buffer + std::min<size_t>(sourceSize, capacity));
  // Pads with zeros to at least the size of a BCD plus one byte, so the fixed-width loads in
  // ConvertValue stay inside the vector even when sourceSize is smaller than the type's width.
  source.resize(std::max<size_t>(sourceSize, kBCDValueSize) + 1, 0);
  try {
    if (ConvertValue(sourceType, sourceSize, targetType, targetSize, targetScale, source.data(),
                     buffer, capacity, settings))
      return true;
    std::memset(buffer, 0, std::min<size_t>(targetSize, capacity));
    return false;
  } catch (const EConvertError&) {
    StoreDefault(targetType, targetSize, buffer, capacity);
    return false;
  }
}

long double FieldValueToFloat(uint8_t type, const uint8_t* buffer) {
  switch (type) {
    case et::SmallInt: case et::Integer: case et::Word: case et::LargeInt:
      return static_cast<long double>(LoadInteger(type, buffer));
    case et::Float: return Load<double>(buffer);
    case et::BCD:
      return static_cast<long double>(LoadCurrency(buffer).Scaled) / kCurrencyScale;
    default: return 0;
  }
}

// Float and BCD fall into the default and give 0, not a truncated value. A large integer of
// 4294967297 gives 1, its low 32 bits.
int32_t FieldValueToInteger(uint8_t type, const uint8_t* buffer) {
  switch (type) {
    case et::SmallInt: case et::Integer: case et::Word:
      return static_cast<int32_t>(LoadInteger(type, buffer));
    case et::LargeInt:
      return static_cast<int32_t>(static_cast<uint32_t>(Load<int64_t>(buffer)));
    default: return 0;
  }
}

// Each target type accepts certain sources and leaves target untouched for the rest, including
// equal pairs such as float to float. The clamped flag stays false then too, so the caller cannot
// tell from it that nothing was written.
void ConvertConstantValue(uint8_t st, const uint8_t* src, uint8_t tt, bool& clamped,
                          uint8_t* target, uint8_t targetScale) {
  clamped = false;
  const bool srcInt = IsIntegerType(st);
  const bool srcReal = st == et::Float || st == et::BCD;
  auto boolAsInt = [&] { return Load<uint16_t>(src) != 0 ? 1 : 0; };
  try {
    switch (tt) {
      case et::Date:
        if (st == et::Timestamp) Store(target, 4, TimeStampOfMSecs(Load<double>(src)).Date);
        return;
      case et::Timestamp:
        if (st == et::Date)
          Store(target, 8, static_cast<double>(Load<int32_t>(src)) * kMSecsPerDay);
        return;
      case et::Boolean:
        if (srcInt) Store<uint16_t>(target, 2, LoadInteger(st, src) != 0 ? 1 : 0);
        return;
      case et::SmallInt:
      case et::Integer:
      case et::LargeInt: {
        int64_t v;
        if (st == et::Boolean) v = boolAsInt();
        else if (srcInt) v = LoadInteger(st, src);
        else if (srcReal) v = TruncatedValue(st, src, clamped);
        else return;
        // The value is already an int64_t here. A float of 1e30 has first been saturated to the
        // 64-bit maximum and now becomes 32767; a large integer target needs no further step.
        if (tt == et::SmallInt) v = Clamp(v, INT16_MIN, INT16_MAX, clamped);
        if (tt == et::Integer) v = Clamp(v, INT32_MIN, INT32_MAX, clamped);
        StoreInteger(tt, target, 8, v);
        return;
      }
      case et::Word: {
        int64_t v;
        if (st == et::Boolean) v = boolAsInt();
        else if (st == et::SmallInt) v = Load<uint16_t>(src);  // its 16 bits unchanged
        else if (srcInt) v = LoadInteger(st, src);
        else if (srcReal) v = TruncatedValue(st, src, clamped);
        else return;
        // An integer 70000 stores 65535 and an integer -5 stores 0, both with clamped set. A small
        // integer was read as 16 unsigned bits and is in range already, so -1 ends as 65535
        // without the flag.
        Store(target, 2, static_cast<uint16_t>(Clamp(v, 0, 65535, clamped)));
        return;
      }
      case et::Float:
        if (srcInt) Store(target, 8, static_cast<double>(LoadInteger(st, src)));
        else if (st == et::BCD) Store(target, 8, CurrencyToFloat(LoadCurrency(src)));
        return;
      case et::BCD:
        if (srcInt) StoreCurrency(target, kBCDValueSize, targetScale, IntegerToCurrency(LoadInteger(st, src)));
        else if (st == et::Float)
          StoreCurrency(target, kBCDValueSize, targetScale, FloatToCurrency(Load<double>(src)));
        return;
      default:
        return;
    }
  } catch (const EConvertError&) {
    // A value beyond the currency or date range: the bound of the range is
    // not representable either, so the target is zeroed and marked.
    std::memset(target, 0, static_cast<size_t>(std::max(FixedValueWidth(tt), 0)));
    clamped = true;
  }
}

void AssignConvertedValue(TExpToken& target, const TExpToken& source,
                          const TFormatSettings& settings) {
  const int32_t size = std::max(target.DataSize, 0);
  if (target.ValueCapacity() < size) target.SetValueCapacity(size);
  uint8_t* out = target.Value();
  if (source.IsNull) {
    target.IsNull = true;
    // A NULL BLOB is given size 1. Value() and DataSize are read again below because out and size
    // describe the state before this change.
    if (target.DataType == et::Blob) target.SetDataSize(1);
    std::memset(target.Value(), 0, static_cast<size_t>(std::max(target.DataSize, 0)));
  } else if (source.DataType == et::Blob || target.DataType == et::Blob) {
    target.IsNull = false;
    // Bounded by the source's capacity as well as its DataSize, so the copy does not read past the
    // source's buffer.
    const int32_t srcSize = std::min(std::max(source.DataSize, 0), source.ValueCapacity());
    if (target.DataType == et::String) {
      std::memset(out, 0, size);
      std::memcpy(out, source.Value(), std::min(srcSize, size));
      if (size > 0) CutTextInPlace(out, size, size);
    } else {
      target.SetDataSize(srcSize);
      std::memcpy(target.Value(), source.Value(), srcSize);
    }
  } else {
    const int32_t srcSize = std::min(std::max(source.DataSize, 0), source.ValueCapacity());
    // Sized for the raw source, the target and the longest in-line text, so ConvertFieldValue can
    // work in place and size bytes can be copied out afterwards.
    std::vector<uint8_t> scratch(
        std::max<size_t>({kConvertScratchSize, static_cast<size_t>(srcSize) + 1,
                          static_cast<size_t>(size) + 1, kBCDValueSize + 1}),
        0);
    std::memcpy(scratch.data(), source.Value(), srcSize);
    // Sizes are capped at 65535 because the parameters are 16 bits wide; a plain cast would turn
    // 65536 into 0.
    bool ok = ConvertFieldValue(source.DataType, static_cast<uint16_t>(std::min(srcSize, 65535)),
                                source.Scale, target.DataType,
                                static_cast<uint16_t>(std::min(size, 65535)), target.Scale,
                                scratch.data(), scratch.size(), settings);
    if (ok) {
      target.IsNull = false;
      std::memcpy(out, scratch.data(), size);
      // ConvertFieldValue limits converted text by the scratch capacity, not by the target's size.
      // The integer 123456 for a string of size 4 arrives in out as 1234 and is cut here to 123
      // plus its terminator.
      if (target.DataType == et::String && size > 0) CutTextInPlace(out, size, size);
    } else {
      std::memset(out, 0, size);
      target.IsNull = true;
    }
  }
  // Reached from all the branches above: 0xFFFF from a numeric source or nonzero bytes copied from
  // a BLOB become 1, and the zeroed value of a NULL stays 0.
  if (target.DataType == et::Boolean && target.DataSize >= 2) {
    uint16_t b = NormalizeBoolean(Load<uint16_t>(target.Value()));
    std::memcpy(target.Value(), &b, 2);
  }
}

}  // namespace brdb
