#include "engine/foundation/compression.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"

namespace brdb {
namespace {

constexpr char kCompressPrefix[] = "Compression error: ";
constexpr char kDecompressPrefix[] = "Decompression error: ";

[[noreturn]] void Fail(const char* prefix, int zlibResult) {
  throw ECompressionError(std::string(prefix) + zError(zlibResult));
}

constexpr int64_t RoundUp256(int64_t value) { return (value + 255) / 256 * 256; }

// Ends a zlib stream on every path out of the routine.
struct DeflateGuard {
  z_stream* stream;
  bool active = true;
  ~DeflateGuard() {
    if (active) deflateEnd(stream);
  }
};
struct InflateGuard {
  z_stream* stream;
  bool active = true;
  ~InflateGuard() {
    if (active) inflateEnd(stream);
  }
};

void CompressInto(const void* inBuffer, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out) {
  if (inBytes < 0 || (inBytes > 0 && inBuffer == nullptr)) Fail(kCompressPrefix, Z_STREAM_ERROR);
  constexpr int64_t kMaxOut = std::numeric_limits<int32_t>::max();
  // Room for incompressible input, so one deflate call normally suffices.
  const int64_t initial = RoundUp256(int64_t{inBytes} + inBytes / 10 + 12);
  out.resize(static_cast<size_t>(std::min(initial, kMaxOut)));

  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  stream.avail_in = static_cast<uInt>(inBytes);
  int result = deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (result < 0) Fail(kCompressPrefix, result);
  DeflateGuard guard{&stream};
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) break;
    if (result < 0 && result != Z_BUF_ERROR) Fail(kCompressPrefix, result);
    if (stream.avail_out == 0) {
      const int64_t produced = static_cast<int64_t>(stream.total_out);
      if (produced >= kMaxOut) Fail(kCompressPrefix, Z_BUF_ERROR);
      out.resize(static_cast<size_t>(std::min<int64_t>(produced + 256, kMaxOut)));
      stream.next_out = out.data() + produced;
      stream.avail_out = static_cast<uInt>(out.size() - static_cast<size_t>(produced));
    } else if (result == Z_BUF_ERROR) {
      Fail(kCompressPrefix, result);  // no progress with room left: cannot happen with Z_FINISH
    }
  }
  guard.active = false;
  result = deflateEnd(&stream);
  if (result < 0) Fail(kCompressPrefix, result);
  out.resize(static_cast<size_t>(stream.total_out));
  out.shrink_to_fit();
}

void DecompressInto(const void* inBuffer, int32_t inBytes, std::vector<uint8_t>& out,
                    int64_t maxOutBytes) {
  if (inBytes < 0 || (inBytes > 0 && inBuffer == nullptr)) Fail(kDecompressPrefix, Z_STREAM_ERROR);
  maxOutBytes = std::clamp<int64_t>(maxOutBytes, 0, kMaxDecompressedBytes);
  // One byte of room above the limit tells a stream that is too long from
  // one that ends exactly at it.
  const int64_t hardCap = maxOutBytes + 1;
  // Start at the rounded input size and grow geometrically: the result is
  // the same as growing by a fixed step, but a highly compressed stream
  // costs a logarithmic number of enlargements instead of a quadratic copy.
  int64_t capacity = std::min(RoundUp256(int64_t{inBytes}), hardCap);

  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  stream.avail_in = static_cast<uInt>(inBytes);
  int result = inflateInit2(&stream, 15);
  if (result < 0) Fail(kDecompressPrefix, result);
  InflateGuard guard{&stream};
  out.resize(static_cast<size_t>(capacity));
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    // Z_NEED_DICT is positive but this format never uses a preset dictionary.
    if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
    if (result < 0) Fail(kDecompressPrefix, result);
    if (stream.avail_out == 0) {
      const int64_t produced = static_cast<int64_t>(stream.total_out);
      if (produced >= hardCap) Fail(kDecompressPrefix, Z_BUF_ERROR);
      capacity = std::min(std::max<int64_t>(capacity * 2, 256), hardCap);
      out.resize(static_cast<size_t>(capacity));
      stream.next_out = out.data() + produced;
      stream.avail_out = static_cast<uInt>(capacity - produced);
    }
    // With room left and no end, the input is used up: the next call
    // reports zlib's buffer error for the truncated stream.
  }
  const int64_t produced = static_cast<int64_t>(stream.total_out);
  guard.active = false;
  result = inflateEnd(&stream);
  if (result < 0) Fail(kDecompressPrefix, result);
  if (produced > maxOutBytes) Fail(kDecompressPrefix, Z_BUF_ERROR);
  out.resize(static_cast<size_t>(produced));
  out.shrink_to_fit();
}

}  // namespace

void CompressBuffer(const void* inBuffer, int32_t inBytes, uint8_t level,
                    std::vector<uint8_t>& outBuffer) {
  try {
    CompressInto(inBuffer, inBytes, level, outBuffer);
  } catch (const std::bad_alloc&) {
    outBuffer = {};
    Fail(kCompressPrefix, Z_MEM_ERROR);
  } catch (...) {
    outBuffer = {};
    throw;
  }
}

void DecompressBuffer(const void* inBuffer, int32_t inBytes, std::vector<uint8_t>& outBuffer,
                      int64_t maxOutBytes) {
  try {
    DecompressInto(inBuffer, inBytes, outBuffer, maxOutBytes);
  } catch (const std::bad_alloc&) {
    outBuffer = {};
    Fail(kDecompressPrefix, Z_MEM_ERROR);
  } catch (...) {
    outBuffer = {};
    throw;
  }
}

void EngineCompress(TCompressHandler handler, void* userData, const void* inBuffer,
                    int32_t inBytes, uint8_t level, std::vector<uint8_t>& outBuffer) {
  bool failed = false;
  try {
    if (handler != nullptr) {
      handler(userData, inBuffer, inBytes, level, outBuffer);
    } else {
      CompressBuffer(inBuffer, inBytes, level, outBuffer);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    outBuffer = {};
    RaiseEngineError(BRDB_COMPRESS);
  }
}

void EngineDecompress(TDecompressHandler handler, void* userData, const void* inBuffer,
                      int32_t inBytes, std::vector<uint8_t>& outBuffer, int64_t maxOutBytes) {
  bool failed = false;
  try {
    if (handler != nullptr) {
      handler(userData, inBuffer, inBytes, outBuffer);
    } else {
      DecompressBuffer(inBuffer, inBytes, outBuffer, maxOutBytes);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    outBuffer = {};
    RaiseEngineError(BRDB_UNCOMPRESS);
  }
}

}  // namespace brdb
