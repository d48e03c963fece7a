// Field type and sub-type codes as the expression language sees them.
//
// The codes are a file format (they are stored in field definitions and
// in serialized expression trees), so their numbers never change. The
// storage layer names the same codes for fields; the expression language
// sits below storage and keeps its own names for them here.
#pragma once

#include <cstdint>

namespace brdb {
namespace exptype {
inline constexpr uint8_t None = 0;  // untyped: a NULL constant or a "?" parameter
inline constexpr uint8_t String = 1;
inline constexpr uint8_t Date = 2;
inline constexpr uint8_t Blob = 3;
inline constexpr uint8_t Boolean = 4;
inline constexpr uint8_t SmallInt = 5;
inline constexpr uint8_t Integer = 6;
inline constexpr uint8_t Float = 7;
inline constexpr uint8_t BCD = 8;
inline constexpr uint8_t Bytes = 9;
inline constexpr uint8_t Time = 10;
inline constexpr uint8_t Timestamp = 11;
inline constexpr uint8_t Word = 12;
inline constexpr uint8_t VarBytes = 15;
inline constexpr uint8_t LargeInt = 18;
}  // namespace exptype

namespace expsubtype {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Money = 21;     // float
inline constexpr uint8_t Memo = 22;      // BLOB
inline constexpr uint8_t Graphic = 26;   // BLOB
inline constexpr uint8_t AutoInc = 29;   // integer
inline constexpr uint8_t Fixed = 31;     // string: CHAR(n)
inline constexpr uint8_t WideChar = 32;  // string: two bytes per character
inline constexpr uint8_t Guid = 50;      // string: braced GUID text
}  // namespace expsubtype

// Size of a BCD value in a record buffer.
inline constexpr int32_t kBCDValueSize = 34;

}  // namespace brdb
