// Little-endian reading and writing of the fixed layouts of the table
// files (headers, field definitions, index descriptors, pages, blocks).
//
// The layouts are encoded field by field at explicit offsets, never by
// copying a struct, so that the bytes on disk do not depend on the
// compiler's padding or the machine's byte order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/utf8.h"

namespace brdb::fmt {

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}
inline double GetF64(const uint8_t* p) { return std::bit_cast<double>(GetU64(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutF64(uint8_t* p, double v) { PutU64(p, std::bit_cast<uint64_t>(v)); }

// Reads the length-prefixed text whose length byte is at offset inside a
// record of recordSize bytes. The length byte is honoured as far as the
// record reaches (a longer length than the slot's maximum is kept, so that
// verification can see it), never beyond the record.
// REQUIRES: offset < recordSize.
inline std::string GetShortString(const uint8_t* record, size_t recordSize, size_t offset) {
  size_t length = record[offset];
  size_t available = recordSize - offset - 1;
  if (length > available) length = available;
  return std::string(reinterpret_cast<const char*>(record + offset + 1), length);
}

// Writes text as a length-prefixed text into a slot of 1 + maxChars bytes:
// the text is cut to maxChars bytes on a character boundary and the rest of
// the slot is zero-filled.
inline void PutShortString(uint8_t* slot, size_t maxChars, std::string_view text) {
  size_t n = Utf8CutPoint(text, maxChars);
  std::memset(slot, 0, maxChars + 1);
  slot[0] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(slot + 1, text.data(), n);
}

}  // namespace brdb::fmt
