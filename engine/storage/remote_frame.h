// The frames of the remote protocol, both directions (little-endian):
//
//   0  16  the engine signature digest
//   16  4  total length: header and data rounded up to a multiple of 8
//   20  1  compression: the level used, or level + 10 x the session's
//          compression when they differ (read back as byte mod 10)
//   21  2  request code, or reply code (0 success, BRDB_REMOTECALLBACK server callback,
//          else an engine error code)
//   23  4  data length after compression
//   27     the data (parameters, one zlib block when compressed), then
//          zero padding up to the total length
//
// With encryption, bytes 20 to the end are enciphered as one buffer from a
// reset chain, so the last 4 bytes of every frame stay plain; the
// signature and the total length never are.
//
// Reading is bounded: a frame longer than the limit, a data length past
// the frame or an inflated size above the limit is refused, and the
// receive buffer grows only as bytes actually arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/data_socket.h"
#include "engine/storage/remote_params.h"

namespace brdb {

class TDataEngine;

inline constexpr size_t kRemoteHeaderSize = 27;
// Sockets are fed and drained in pieces of this size, and the request and
// reply buffers grow and shrink in steps of it.
inline constexpr size_t kRemoteBufferStep = 65536;
// The client engine version sent in the handshake (4.26).
inline constexpr int64_t kRemoteClientVersion = 42600;

// The compression level for a request of dataLength bytes: the session's
// level, but for servers 4.11 or later and a level above 0, 0 for at most
// 16 bytes and 1 for at most 1024 bytes.
uint8_t ChooseRemoteCompressionLevel(uint8_t sessionCompression, int64_t serverVersion,
                                     size_t dataLength);

// Builds a whole frame into frame: compresses the data (through the
// engine's hook) at the chosen level, writes the header and padding, and
// enciphers bytes 20 onwards when cipher is not null. Raises BRDB_COMPRESS when
// compression fails or the frame would not fit 32-bit sizes.
void EncodeRemoteFrame(TDataEngine& engine, uint16_t code, const std::vector<uint8_t>& data,
                       uint8_t sessionCompression, int64_t serverVersion, void* cipher,
                       std::vector<uint8_t>& frame);

// Bounds applied to a frame from the peer.
struct TRemoteFrameLimits {
  uint32_t MaxFrameBytes = 256u << 20;  // total length
  int64_t MaxDataBytes = 256 << 20;     // data after inflating
};

// Bytes in memory as a stream (tests, fuzzing): data is available while
// bytes remain (an exhausted source stalls rather than ends), each read
// hands out at most pieceSize bytes.
class TRemoteMemorySource final : public TRemoteByteSource {
 public:
  TRemoteMemorySource(const uint8_t* data, size_t size, size_t pieceSize = 65536)
      : data_(data), size_(size), piece_(pieceSize == 0 ? 1 : pieceSize) {}
  int WaitForData(int32_t) override { return position_ < size_ ? 1 : 0; }
  int64_t Receive(void* buffer, size_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t position_ = 0;
};

enum class TRemoteReceiveResult : int { TimedOut = 0, Received = 1, Failed = 2 };

// Receive progress: bytes so far and percent of the frame.
using TRemoteProgressFn = std::function<void(int64_t bytes, int32_t percent)>;

// Reads one raw frame from source into frame (resized to its total
// length). TimedOut when no byte came within timeoutMilliseconds; Failed
// when the signature is neither the engine's digest nor the digest of the
// default signature, the total length is below the header or above the
// limit, the stream ends or fails, or the peer stalls for
// timeoutMilliseconds inside the frame (a partly read frame cannot be
// resumed). Never raises.
TRemoteReceiveResult ReceiveRemoteFrame(TDataEngine& engine, TRemoteByteSource& source,
                                        int32_t timeoutMilliseconds,
                                        const TRemoteFrameLimits& limits,
                                        const TRemoteProgressFn& progress,
                                        std::vector<uint8_t>& frame);

// A decoded frame.
struct TRemoteFrame {
  uint16_t Code = 0;
  uint8_t Compression = 0;  // the level the data was compressed with
  uint32_t TotalLength = 0;
  std::vector<uint8_t> Data;  // the parameters, inflated
  TRemoteParamReader Reader() const { return TRemoteParamReader(Data.data(), Data.size()); }
};

// Decodes a raw frame as ReceiveRemoteFrame read it: deciphers bytes 20
// onwards in place when cipher is not null, checks the data length against
// the frame and inflates the data within limits.MaxDataBytes. Raises BRDB_UNCOMPRESS
// for a frame that does not hold together.
void DecodeRemoteFrame(TDataEngine& engine, std::vector<uint8_t>& raw, void* cipher,
                       const TRemoteFrameLimits& limits, TRemoteFrame& frame);

}  // namespace brdb
