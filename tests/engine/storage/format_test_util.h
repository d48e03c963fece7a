// An independent little-endian reader for the table file tests: offsets
// are written out in the tests, never taken from the engine's structs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace brdb::test {

// at() throws when an offset lies outside the buffer, so a short file fails the test.
inline uint16_t U16At(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b.at(o) | (b.at(o + 1) << 8)); }
inline uint32_t U32At(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b.at(o)) | (uint32_t(b.at(o + 1)) << 8) | (uint32_t(b.at(o + 2)) << 16) |
         (uint32_t(b.at(o + 3)) << 24);
}
inline double F64At(const std::vector<uint8_t>& b, size_t o) {
  // The low word comes first; memcpy then takes the 64 bits over as a double without converting
  // the value.
  uint64_t v = uint64_t(U32At(b, o)) | (uint64_t(U32At(b, o + 4)) << 32);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
// A length byte at o, then the characters: 03 61 62 63 gives "abc".
inline std::string TextAt(const std::vector<uint8_t>& b, size_t o) {
  return std::string(reinterpret_cast<const char*>(b.data() + o + 1), b.at(o));
}
inline void PutU16At(std::vector<uint8_t>& b, size_t o, uint16_t v) {
  b.at(o) = uint8_t(v);
  b.at(o + 1) = uint8_t(v >> 8);
}
inline void PutU32At(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(o + i) = uint8_t(v >> (8 * i));
}
// Checks from up to but not including to; an empty range counts as zero.
inline bool AllZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b.at(i) != 0) return false;
  return true;
}

}  // namespace brdb::test
