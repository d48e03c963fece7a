// Hostile zlib streams: DecompressBuffer must either return the data or
// raise its decompression error, never read out of bounds or allocate past
// the caller's limit. Input that does decompress is checked to round-trip,
// and the raw input is compressed and restored at a level it chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/compression.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  if (size > (1u << 20)) return 0;
  const int32_t count = static_cast<int32_t>(size);
  constexpr int64_t kLimit = 16 << 20;

  std::vector<uint8_t> plain;
  bool inflated = true;
  try {
    brdb::DecompressBuffer(data, count, plain, kLimit);
  } catch (const brdb::ECompressionError&) {
    inflated = false;
    if (!plain.empty()) abort();
  }
  if (inflated) {
    fuzzreach::Reached();
    if (static_cast<int64_t>(plain.size()) > kLimit) abort();
    std::vector<uint8_t> packed, again;
    brdb::CompressBuffer(plain.data(), static_cast<int32_t>(plain.size()), 1, packed);
    brdb::DecompressBuffer(packed.data(), static_cast<int32_t>(packed.size()), again, kLimit);
    if (again != plain) abort();
  }

  const uint8_t level = size > 0 ? data[0] % 10 : 6;
  std::vector<uint8_t> packed, restored;
  brdb::CompressBuffer(data, count, level, packed);
  brdb::DecompressBuffer(packed.data(), static_cast<int32_t>(packed.size()), restored,
                         static_cast<int64_t>(size));
  if (restored.size() != size || (size > 0 && std::memcmp(restored.data(), data, size) != 0)) abort();
  return 0;
}
