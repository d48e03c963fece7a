/*
 * Resizes a BLOB value in memory and converts it between its plain and stored forms, using the
 * data engine's compression when the buffer has one and the default routines otherwise.
 */
#include "engine/cursor/blob_buffer.h"

#include <algorithm>

#include "engine/foundation/compression.h"
#include "engine/storage/data_engine.h"

namespace brdb {

void TBlobBuffer::SetSize(int32_t n) {
  if (n < 0 || static_cast<size_t>(n) == Data.size()) return;
  Modified = true;
  Data.resize(static_cast<size_t>(n), 0);
}

std::pair<const uint8_t*, size_t> TBlobBuffer::CompressValue(std::vector<uint8_t>& scratch) const {
  if (FieldDef.Compression == 0 || Data.empty()) return {Data.data(), Data.size()};
  const int32_t bytes = GetSize();
  if (TDataEngine* engine = GetDataEngine()) {
    engine->Compress(Data.data(), bytes, FieldDef.Compression, scratch);
  } else {
    EngineCompress(nullptr, nullptr, Data.data(), bytes, FieldDef.Compression, scratch);
  }
  return {scratch.data(), scratch.size()};
}

void TBlobBuffer::DecompressValue() {
  if (FieldDef.Compression == 0 || Data.empty()) return;
  // For 100 stored bytes the bound is 100 * 1032 + 64 = 103264; the product is taken in 64 bits so
  // that large values cannot overflow before the cap applies.
  const int64_t bound = std::min<int64_t>(kMaxBlobSize, static_cast<int64_t>(Data.size()) * kMaxInflateRatio + 64);
  std::vector<uint8_t> out;
  if (TDataEngine* engine = GetDataEngine()) {
    engine->Decompress(Data.data(), GetSize(), out, bound);
  } else {
    EngineDecompress(nullptr, nullptr, Data.data(), GetSize(), out, bound);
  }
  // Replaced only after success, so a failure leaves the stored bytes in Data.
  Data = std::move(out);
}

}  // namespace brdb
