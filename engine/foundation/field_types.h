// Field type and sub-type codes, and the sizes and rules that go with them.
//
// Every stored, indexed, filtered or converted value carries a type code
// and a sub-type code, one byte each. The codes are written into field
// definitions and index descriptors of every table file, so their numbers
// never change.
//
// The codes live in the foundation layer because the expression language
// sizes its constants, casts and function results with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/expr_types.h"

namespace brdb {

// --- Type codes -------------------------------------------------------------
inline constexpr uint8_t kTypeUnknown = 0;     // untyped value (a NULL constant)
inline constexpr uint8_t kTypeString = 1;      // VARCHAR/CHAR/WIDECHAR/GUID, zero-terminated
inline constexpr uint8_t kTypeDate = 2;        // int32 day number, 1 = 0001-01-01
inline constexpr uint8_t kTypeBlob = 3;        // BLOB/MEMO/GRAPHIC, 8-byte block reference
inline constexpr uint8_t kTypeBoolean = 4;     // 16 bits, 0 false, other true
inline constexpr uint8_t kTypeSmallInt = 5;    // int16
inline constexpr uint8_t kTypeInteger = 6;     // int32 (also AUTOINC)
inline constexpr uint8_t kTypeFloat = 7;       // IEEE double (also MONEY)
inline constexpr uint8_t kTypeBCD = 8;         // 34-byte BCD value
inline constexpr uint8_t kTypeBytes = 9;       // raw bytes of the declared size
inline constexpr uint8_t kTypeTime = 10;       // int32 milliseconds since midnight
inline constexpr uint8_t kTypeTimestamp = 11;  // double: day number * 86400000 + ms
inline constexpr uint8_t kTypeWord = 12;       // uint16
inline constexpr uint8_t kTypeVarBytes = 15;   // raw bytes of the declared size
inline constexpr uint8_t kTypeLargeInt = 18;   // int64

// --- Sub-type codes (0 = none) ----------------------------------------------
inline constexpr uint8_t kSubTypeNone = 0;
inline constexpr uint8_t kSubTypeMoney = 21;      // float: MONEY
inline constexpr uint8_t kSubTypeMemo = 22;       // BLOB: MEMO, LONGVARCHAR
inline constexpr uint8_t kSubTypeGraphic = 26;    // BLOB: GRAPHIC
inline constexpr uint8_t kSubTypeAutoInc = 29;    // integer: AUTOINC, INTEGER IDENTITY
inline constexpr uint8_t kSubTypeFixedChar = 31;  // string: CHAR(n), CHARACTER(n)
inline constexpr uint8_t kSubTypeWideChar = 32;   // string: WIDECHAR(n), two bytes per character
inline constexpr uint8_t kSubTypeGUID = 50;       // string: GUID in its braced form

// The size of a BCD value in a record and in a value buffer is
// kBCDValueSize (expr_types.h, shared with the expression language); its
// key form is the value as a 64-bit currency integer, value * 10000.
inline constexpr uint16_t kBCDKeySize = 8;

// True for the codes a field of a table may have.
bool IsStorableFieldType(uint8_t type);

// The bytes a value of the type takes in a physical record (without its
// null-flag byte): string the declared size + 1 (twice the declared size
// + 1 for the wide sub-type); date, integer, time 4; BLOB, float,
// timestamp, large integer 8; boolean, small integer, word 2; BCD 34;
// any other code (bytes, varbytes, unknown codes) the declared size.
// The result is 32-bit so that an oversized wide string does not wrap;
// a definition whose physical size exceeds 65535 is invalid.
uint32_t FieldPhysicalSize(uint8_t type, uint8_t subType, uint16_t declaredSize);

// The size of a buffer holding one value of the type: string 513 (wide
// string 256, GUID 39); BLOB, bytes and varbytes 513; date, integer,
// time 4; boolean, small integer, word 2; float, timestamp, large
// integer 8; BCD 34; any other code 0.
uint16_t GetTypeValueSize(uint8_t type, uint8_t subType);

// The width of a field of the type inside an index key: 8 for BCD,
// otherwise the physical size.
uint16_t FieldKeySize(uint8_t type, uint16_t physicalSize);

// Applies the size rules to a field definition: any struct with the
// members DataType, SubType, Size, Scale, PhysicalSize and PhysicalScale
// (the names of the field definition record). A physical size that does
// not fit 16 bits is stored as 65535, which the record-length check
// rejects, rather than wrapping to a small size.
template <class FieldDef>
void SetFieldPhysicalSize(FieldDef& def) {
  uint32_t size = FieldPhysicalSize(def.DataType, def.SubType, def.Size);
  def.PhysicalSize = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
}
template <class FieldDef>
void SetFieldPhysicalScale(FieldDef& def) {
  def.PhysicalScale = def.Scale;
}
template <class FieldDef>
uint16_t GetFieldKeySize(const FieldDef& def) {
  return FieldKeySize(def.DataType, def.PhysicalSize);
}

}  // namespace brdb
