/*
 * Turns one field of a record into printable text by fetching the value through the cursor and
 * formatting it by the field's data type. Null is settled first; fixed-size values are then copied
 * from a zeroed scratch buffer into the matching C++ type, while blobs go through the cursor's
 * open, get and free calls. Small helpers format dates, times, decimals and bytes, and types
 * without a case of their own come out as hexadecimal.
 */
#include "engine/sql/sql_value_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/number_text.h"

namespace brdb {
namespace {

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  // High half first: the byte 60 gives "3C". An empty value gives just "0x".
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string DateText(int32_t dayNumber) {
  // Day numbers count from 1, so 0 and below print as a zero date instead of being decoded.
  if (dayNumber < 1) return "0000-00-00";
  int y = 0, m = 0, d = 0;
  DecodeDayNumber(dayNumber, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeText(int64_t ms) {
  // Negative times count as midnight. As an example, 3723004 ms gives 01:02:03.004.
  if (ms < 0) ms = 0;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buf;
}

std::string FloatText(double value) {
  char buf[64];
  // Without a precision, to_chars picks the shortest text that reads back to the same double. It
  // writes no closing zero, so the length comes from result.ptr.
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// value / 10000 with exactly scale decimals (scale 0..4), cut not rounded:
// a stored value never has more decimals than its scale.
std::string ScaledText(int64_t scaled, int scale) {
  bool negative = scaled < 0;
  // Negating as unsigned also works for the smallest int64_t, whose positive counterpart does not
  // fit the signed type.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  if (scale > 0) {
    char frac[8];
    // Padding to four digits comes before the cut: 1230500 at scale 2 gives 123 and "0500", hence
    // "123.05".
    std::snprintf(frac, sizeof frac, "%04u", static_cast<unsigned>(magnitude % 10000));
    out += "." + std::string(frac, static_cast<size_t>(scale > 4 ? 4 : scale));
  }
  return out;
}

std::string MoneyText(double value, int scale) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", scale, value);
  return buf;
}

}  // namespace

std::string EscapeSqlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // The backslash is escaped as well, so a stored backslash followed by t can be told from a
      // TAB.
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SqlFieldValueText(TDataCursor& cursor, int32_t fieldNo, uint8_t* record) {
  const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNo);
  // At least 8 bytes hold the widest number read below, and the extra zero byte ends a string that
  // fills its whole field.
  std::vector<uint8_t> value(std::max<size_t>(f.PhysicalSize, 8) + 1, 0);
  bool isNull = false;
  cursor.GetFieldData(fieldNo, record, value.data(), isNull);
  if (isNull) return "NULL";
  // The argument serves only to name the type; its value is overwritten.
  auto read = [&](auto v) {
    std::memcpy(&v, value.data(), sizeof v);
    return v;
  };
  switch (f.DataType) {
    case kTypeString:
      return EscapeSqlText(reinterpret_cast<const char*>(value.data()));
    case kTypeBoolean:
      return read(uint16_t{}) != 0 ? "TRUE" : "FALSE";
    case kTypeSmallInt:
      return std::to_string(read(int16_t{}));
    case kTypeWord:
      return std::to_string(read(uint16_t{}));
    case kTypeInteger:
      return std::to_string(read(int32_t{}));
    case kTypeLargeInt:
      return std::to_string(read(int64_t{}));
    case kTypeFloat:
      // A MONEY field with no positive scale prints two decimals.
      if (f.SubType == kSubTypeMoney) return MoneyText(read(double{}), f.Scale > 0 ? f.Scale : 2);
      return FloatText(read(double{}));
    case kTypeBCD: {
      TBCD bcd;
      std::memcpy(&bcd, value.data(), sizeof bcd);
      return ScaledText(BCDValueToCurrency(bcd).Scaled, f.Scale);
    }
    case kTypeDate:
      return DateText(read(int32_t{}));
    case kTypeTime:
      return TimeText(read(int32_t{}));
    case kTypeTimestamp: {
      double ms = read(double{});
      // The double counts milliseconds with the day number on top: 90123004 gives day 1 and
      // 01:02:03.004. A fraction of a millisecond is dropped.
      int64_t whole = static_cast<int64_t>(ms);
      return DateText(static_cast<int32_t>(whole / 86400000)) + " " + TimeText(whole % 86400000);
    }
    case kTypeBytes:
    case kTypeVarBytes:
      return Hex(value.data(), f.PhysicalSize);
    case kTypeBlob: {
      int32_t size = cursor.OpenBlob(static_cast<uint16_t>(fieldNo), record, {.Mode = kBlobReadOnly});
      std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
      if (size > 0) cursor.GetBlob(static_cast<uint16_t>(fieldNo), record, 0, bytes.data(), size, false);
      // The blob can be released here because bytes already holds its own copy.
      cursor.FreeBlob(static_cast<uint16_t>(fieldNo), record, false);
      if (f.SubType == kSubTypeMemo)
        return EscapeSqlText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return Hex(bytes.data(), bytes.size());
    }
    default:
      return Hex(value.data(), f.PhysicalSize);
  }
}

}  // namespace brdb
