/*
 * Converts variants to the native bytes of a field type and back. NativeSize, ValueToNative and
 * NativeToValue each call CheckNativeType first and then branch in the same order: text, raw
 * bytes, BLOBs and last the fixed-width types. NativeSize must report exactly the byte count
 * ValueToNative produces, so a change to a branch in one needs the same change in the other. Null
 * has no form of its own in the bytes: a clear value becomes an empty string, no bytes or zeros,
 * and callers must track it separately.
 */
#include "platform/dataset/native_value.h"

#include <cmath>
#include <cstring>

#include "platform/dataset/database_error.h"

namespace brask::data {

namespace {

// These widths must match the types used with Put and Get, since NativeToValue relies on this size
// alone before reading.
size_t FixedSize(TFieldType type) {
  switch (type) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return sizeof(TBcd);
    default: return 0;
  }
}

// ftMemo also lies in the BLOB range, so callers must test for text first to give it a terminating
// zero. ftFmtMemo is not text here and travels as raw bytes.
bool IsTextType(TFieldType type) { return IsStringType(type) || type == ftMemo; }

template <typename T>
void Put(std::vector<uint8_t>& out, T v) {
  out.resize(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));
}

// A 16-bit value out of range is refused rather than wrapped.
int64_t InRange(const TVariant& value, int64_t lo, int64_t hi, const char* target) {
  const int64_t n = value.AsInt64();
  if (n < lo || n > hi) {
    throw EConvertError("Could not convert variant of type (" + std::string(VarKindName(value.Kind())) +
                        ") into type (" + target + ")");
  }
  return n;
}

// The copy allows data at any alignment; the caller must have made sure that sizeof(T) bytes are
// there.
template <typename T>
T Get(const uint8_t* data) {
  T v;
  std::memcpy(&v, data, sizeof(T));
  return v;
}

}  // namespace

void CheckNativeType(TFieldType type, const std::string& name, const TComponent* context) {
  if (type == ftUnknown) DatabaseErrorFmt(Msg::UnknownFieldType, {name}, context);
  // The second test also stops byte values beyond ftGuid, which the range test lets through.
  if (IsUnsupportedType(type) || type >= kFieldTypeCount) DatabaseErrorFmt(Msg::UnsupportedFieldType, {name}, context);
  if (type == ftLargeint) DatabaseErrorFmt(Msg::LargeIntParameter, context);
}

size_t NativeSize(TFieldType type, const TVariant& value, const std::string& name, const TComponent* context) {
  CheckNativeType(type, name, context);
  if (IsTextType(type)) return value.IsClear() ? 1 : value.AsString().size() + 1;
  if (type == ftBytes || type == ftVarBytes) return value.Kind() == varBytes ? value.AsBytes().size() : 0;
  if (IsBlobType(type)) return value.IsClear() ? 0 : value.AsBytes().size();
  return FixedSize(type);
}

std::vector<uint8_t> ValueToNative(TFieldType type, const TVariant& value, const std::string& name,
                                   const TComponent* context) {
  CheckNativeType(type, name, context);
  std::vector<uint8_t> out;
  if (IsTextType(type)) {
    // "abc" becomes four bytes and a clear value a single zero, matching NativeSize.
    const std::string text = value.IsClear() ? std::string() : value.AsString();
    out.assign(text.begin(), text.end());
    out.push_back(0);
    return out;
  }
  if (type == ftBytes || type == ftVarBytes) {
    // A value of another kind, such as text, gives no bytes and no error, whereas the BLOB branch
    // converts whatever is not clear.
    if (value.Kind() == varBytes) out = value.AsBytes();
    return out;
  }
  if (IsBlobType(type)) {
    if (!value.IsClear()) out = value.AsBytes();
    return out;
  }
  // Clear values leave here as zeros of full width, so the conversions below see only real values.
  if (value.IsClear()) {
    out.assign(FixedSize(type), 0);
    return out;
  }
  switch (type) {
    case ftSmallint: Put<int16_t>(out, static_cast<int16_t>(InRange(value, INT16_MIN, INT16_MAX, "Smallint"))); break;
    case ftWord: Put<uint16_t>(out, static_cast<uint16_t>(InRange(value, 0, UINT16_MAX, "Word"))); break;
    case ftBoolean: Put<int16_t>(out, value.AsBoolean() ? 1 : 0); break;
    case ftInteger: case ftAutoInc: Put<int32_t>(out, value.AsInteger()); break;
    // A date keeps only the day number and a time only the milliseconds; the other half is lost.
    case ftDate: Put<int32_t>(out, DateTimeToTimeStamp(value.AsDateTime()).Date); break;
    case ftTime: Put<int32_t>(out, DateTimeToTimeStamp(value.AsDateTime()).Time); break;
    case ftFloat: Put<double>(out, value.AsDouble()); break;
    case ftCurrency: Put<double>(out, value.AsCurrency().ToDouble()); break;
    // Stored as a count of milliseconds, not as the TDateTime number itself; NativeToValue undoes
    // this with MSecsToTimeStamp.
    case ftDateTime: Put<double>(out, TimeStampToMSecs(DateTimeToTimeStamp(value.AsDateTime()))); break;
    case ftBCD: {
      // The value passes through TCurrency, so it carries no more precision than that type holds.
      const TBcd bcd = CurrencyToBcd(value.AsCurrency());
      out.resize(sizeof bcd);
      std::memcpy(out.data(), &bcd, sizeof bcd);
      break;
    }
    default: break;
  }
  return out;
}

TVariant NativeToValue(TFieldType type, const uint8_t* data, size_t size, const std::string& name,
                       const TComponent* context) {
  CheckNativeType(type, name, context);
  if (IsTextType(type)) {
    // Stops at the first zero or at size, so a buffer without a terminator is not overrun. Text
    // with a zero inside is written whole but comes back cut there.
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    return TVariant(std::string(reinterpret_cast<const char*>(data), n));
  }
  if (type == ftBytes || type == ftVarBytes) return TVariant::Bytes(std::vector<uint8_t>(data, data + size));
  if (IsBlobType(type)) return TVariant(std::string(reinterpret_cast<const char*>(data), size));
  // Guards the reads below: three bytes for ftInteger give null. Extra bytes are ignored.
  if (size < FixedSize(type)) return TVariant::Null();
  switch (type) {
    case ftSmallint: return TVariant::Smallint(Get<int16_t>(data));
    case ftWord: return TVariant::Word(Get<uint16_t>(data));
    case ftBoolean: return TVariant(Get<int16_t>(data) != 0);
    case ftInteger: case ftAutoInc: return TVariant(static_cast<int>(Get<int32_t>(data)));
    case ftDate: return TVariant::Date(TimeStampToDateTime(TTimeStamp{0, Get<int32_t>(data)}));
    // The half that was not stored is filled in: kDateDelta as the day for a time, and 0 as the
    // time for a date above.
    case ftTime: return TVariant::Date(TimeStampToDateTime(TTimeStamp{Get<int32_t>(data), kDateDelta}));
    case ftFloat: return TVariant(Get<double>(data));
    case ftCurrency: {
      TCurrency c;
      if (!TCurrency::TryFromDouble(Get<double>(data), c)) return TVariant::Null();
      return TVariant(c);
    }
    case ftDateTime: {
      const double ms = Get<double>(data);
      // Beyond the day numbers a time stamp holds it is no date at all.
      if (!std::isfinite(ms) || std::fabs(ms) >= 2147483647.0 * kMSecsPerDay) return TVariant::Null();
      return TVariant::Date(TimeStampToDateTime(MSecsToTimeStamp(ms)));
    }
    case ftBCD: {
      TBcd bcd;
      std::memcpy(&bcd, data, sizeof bcd);
      TCurrency c;
      // A BCD that does not convert reads as 0, while a ftCurrency double that does not fit reads
      // as null.
      if (!TryBcdToCurrency(bcd, c)) c.Value = 0;
      return TVariant(c);
    }
    default: return TVariant::Null();
  }
}

}  // namespace brask::data
