/*
 * Builds and reads the packed value buffer through which statement parameters travel. The two
 * append functions share AddEntry, which adds a definition and its zeroed entry together, so that
 * a refused parameter leaves nothing behind; they then fill in the indicator byte and the value.
 * ReadParamValue goes the other way and checks offsets, sizes and BLOB references against the
 * block before it hands out a view of the bytes.
 */
#include "engine/sql/param_block.h"

#include "engine/foundation/expr_types.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

using fmt::GetU64;
using fmt::PutU64;

constexpr size_t kMaxNameLength = 60;

// Adds the definition and a zeroed entry; nullptr when a limit is hit.
uint8_t* AddEntry(TParamBlock& block, const std::string& name, uint8_t type, uint8_t subType,
                  uint8_t scale, size_t size) {
  size_t offset = block.Values.size();
  // size is tested alone first, so that the sum cannot wrap. A BLOB entry takes 1 + 16 bytes: at
  // offset 65518 it ends at 65535 and fits, at 65519 it is refused.
  if (block.Count() >= kMaxParams || size > kMaxParamBufferSize ||
      offset + 1 + size > kMaxParamBufferSize)
    return nullptr;
  TFieldDefinition d;
  d.FieldNumber = static_cast<uint16_t>(block.Count() + 1);
  d.Name = Utf8Cut(name, kMaxNameLength);
  d.DataType = type;
  d.SubType = subType;
  d.PhysicalSize = static_cast<uint16_t>(size);
  d.PhysicalScale = scale;
  d.Offset = static_cast<uint16_t>(offset);
  block.Definitions.push_back(std::move(d));
  block.Values.resize(offset + 1 + size, 0);
  return block.Values.data() + offset;
}

}  // namespace

bool AppendParamValue(TParamBlock& block, const std::string& name, uint8_t type, uint8_t subType,
                      uint8_t scale, std::span<const uint8_t> value, bool isNull) {
  if (type == exptype::Blob) return false;
  uint8_t* entry = AddEntry(block, name, type, subType, scale, value.size());
  if (!entry) return false;
  entry[0] = isNull ? 0 : 1;
  if (!isNull && !value.empty()) std::copy(value.begin(), value.end(), entry + 1);
  return true;
}

bool AppendParamBlob(TParamBlock& block, const std::string& name, uint8_t type, uint8_t subType,
                     std::vector<uint8_t> bytes, bool isNull) {
  if (type != exptype::Blob) return false;
  uint8_t* entry = AddEntry(block, name, type, subType, 0, kBlobReferenceSize);
  if (!entry) return false;
  entry[0] = isNull ? 0 : 1;
  PutU64(entry + 1, isNull ? 0 : bytes.size());
  // The index of the element pushed next, so this must come before the push_back.
  PutU64(entry + 9, block.Blobs.size());
  block.Blobs.push_back(isNull ? std::vector<uint8_t>() : std::move(bytes));
  return true;
}

bool ReadParamValue(const TParamBlock& block, size_t index, TParamValue& value) {
  const TFieldDefinition& d = block.Definitions[index];
  size_t offset = d.Offset, size = d.PhysicalSize;
  // The offset test comes first, as the subtraction would wrap without it.
  if (offset >= block.Values.size() || size > block.Values.size() - offset - 1) return false;
  const uint8_t* entry = block.Values.data() + offset;
  value = TParamValue();
  value.DataType = d.DataType;
  value.SubType = d.SubType;
  value.IsNull = entry[0] == 0;
  if (d.DataType != exptype::Blob) {
    value.Scale = d.PhysicalScale;
    // A view into the block, good only until its buffer changes.
    value.Bytes = std::span<const uint8_t>(entry + 1, size);
    return true;
  }
  value.IsBlob = true;
  if (size != kBlobReferenceSize) return false;
  if (value.IsNull) return true;
  uint64_t length = GetU64(entry + 1), ref = GetU64(entry + 9);
  if (ref >= block.Blobs.size() || length > block.Blobs[ref].size()) return false;
  value.Bytes = std::span<const uint8_t>(block.Blobs[ref].data(), static_cast<size_t>(length));
  return true;
}

}  // namespace brdb
