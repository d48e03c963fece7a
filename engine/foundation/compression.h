// Whole-buffer compression of the engine: the zlib stream format (RFC 1950
// around deflate data of RFC 1951), so any zlib reads what these routines
// write and the other way round.
//
// CompressBuffer and DecompressBuffer are the defaults of the engine's
// compression hooks; EngineCompress and EngineDecompress are the dispatch
// the engine object performs: the installed handler, or the default when
// the slot is empty, with every failure turned into BRDB_COMPRESS or
// BRDB_UNCOMPRESS.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace brdb {

// A failure of zlib, of the general kind (not an engine error). Its message
// is "Compression error: " or "Decompression error: " followed by zlib's own
// message for the result code.
class ECompressionError : public std::runtime_error {
 public:
  explicit ECompressionError(const std::string& message) : std::runtime_error(message) {}
};

// The largest result DecompressBuffer produces unless told otherwise: the
// most that a signed 32-bit byte count can describe.
inline constexpr int64_t kMaxDecompressedBytes = std::numeric_limits<int32_t>::max();

// Replaces outBuffer with the zlib stream of the inBytes bytes at inBuffer,
// compressed at level (0 to 9 as zlib defines them). outBuffer.size() is
// the stream's length. An empty input gives the short stream of empty data.
// Throws ECompressionError when zlib fails (a level above 9 among others),
// inBytes is negative or the stream would not fit a signed 32-bit count;
// outBuffer is then empty.
void CompressBuffer(const void* inBuffer, int32_t inBytes, uint8_t level,
                    std::vector<uint8_t>& outBuffer);

// Replaces outBuffer with the data that the zlib stream of inBytes bytes at
// inBuffer decompresses to; outBuffer.size() is that length.
// The output never grows beyond maxOutBytes (clamped to
// kMaxDecompressedBytes): a caller that knows the expected size passes it,
// so that a hostile stream cannot make the engine allocate more.
// Throws ECompressionError ("Decompression error: " and zlib's message) for
// a corrupt, truncated or empty stream, a negative inBytes, an output above
// maxOutBytes or when memory runs out; outBuffer is then empty.
void DecompressBuffer(const void* inBuffer, int32_t inBytes, std::vector<uint8_t>& outBuffer,
                      int64_t maxOutBytes = kMaxDecompressedBytes);

// The engine's compression hook slots: a handler routine and the user data
// passed back as its first argument. A handler reports failure by throwing.
using TCompressHandler = void (*)(void* userData, const void* inBuffer, int32_t inBytes,
                                  uint8_t level, std::vector<uint8_t>& outBuffer);
using TDecompressHandler = void (*)(void* userData, const void* inBuffer, int32_t inBytes,
                                    std::vector<uint8_t>& outBuffer);

// Calls handler (or CompressBuffer when handler is null). Any failure
// raises BRDB_COMPRESS "Error compressing data" with empty context.
void EngineCompress(TCompressHandler handler, void* userData, const void* inBuffer,
                    int32_t inBytes, uint8_t level, std::vector<uint8_t>& outBuffer);

// Calls handler (or DecompressBuffer when handler is null). Any failure
// raises BRDB_UNCOMPRESS "Error uncompressing data" with empty context.
// maxOutBytes bounds the default's output (a handler bounds its own).
void EngineDecompress(TDecompressHandler handler, void* userData, const void* inBuffer,
                      int32_t inBytes, std::vector<uint8_t>& outBuffer,
                      int64_t maxOutBytes = kMaxDecompressedBytes);

}  // namespace brdb
