// The parameter values of a statement as the component layer hands them
// over: one field definition per parameter, one value buffer and the BLOB
// values. Built by the query component's parameter list and read by the
// statement (and for custom function arguments the other way round); this
// header is the one definition of the layout for both sides.
//
// Value buffer: parameter i's entry starts at Definitions[i].Offset with
// one indicator byte (0 null, anything else present), followed by
// Definitions[i].PhysicalSize bytes of value in the engine's value form.
// A BLOB parameter (memo, graphic, binary) stores in its value a
// reference instead of the bytes: an unsigned 64-bit length and an
// unsigned 64-bit index into Blobs, both little-endian, so that the entry
// holds on every machine and can be checked, unlike a raw address.
//
// Limits: at most kMaxParams parameters and a value buffer below 65536
// bytes (offsets and sizes in the definitions are 16-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"

namespace brdb {

inline constexpr size_t kMaxParams = 1023;
inline constexpr size_t kMaxParamBufferSize = 65535;
inline constexpr uint16_t kBlobReferenceSize = 16;

struct TParamBlock {
  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> Values;
  std::vector<std::vector<uint8_t>> Blobs;

  size_t Count() const { return Definitions.size(); }
};

// Appends a parameter with a value of value.size() bytes (ignored when
// isNull; the entry is still value.size() bytes long). False, and the
// block unchanged, when the limits would be exceeded or type is a BLOB.
bool AppendParamValue(TParamBlock& block, const std::string& name, uint8_t type, uint8_t subType,
                      uint8_t scale, std::span<const uint8_t> value, bool isNull);
// Appends a BLOB parameter holding bytes. False, and the block unchanged,
// when the limits would be exceeded or type is not a BLOB.
bool AppendParamBlob(TParamBlock& block, const std::string& name, uint8_t type, uint8_t subType,
                     std::vector<uint8_t> bytes, bool isNull);

// One parameter's value as read back from a block.
struct TParamValue {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Scale = 0;
  bool IsNull = false;
  bool IsBlob = false;
  std::span<const uint8_t> Bytes;  // the value, or the BLOB's bytes
};

// Reads parameter index. False when the entry does not lie inside the
// value buffer, a BLOB entry is not a reference, or its reference or
// length is outside Blobs. REQUIRES: index < block.Count().
bool ReadParamValue(const TParamBlock& block, size_t index, TParamValue& value);

}  // namespace brdb
