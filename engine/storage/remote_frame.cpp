/*
 * Turns request data into wire frames and bytes from a peer back into decoded frames. Sending is
 * one step, EncodeRemoteFrame. Receiving takes two: ReceiveRemoteFrame collects the raw bytes,
 * checking only the plain signature and total length, and DecodeRemoteFrame then deciphers, checks
 * and inflates them. Receiving reports trouble through its result, while encoding and decoding
 * raise engine errors. No state is kept here between frames; the caller passes the engine, cipher
 * and buffers.
 */
#include "engine/storage/remote_frame.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/md5.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

using fmt::GetU16;
using fmt::GetU32;
using fmt::PutU16;
using fmt::PutU32;

// The largest multiple of 8 that fits a signed 32-bit integer, so padded totals and the int32_t
// casts below stay in range.
constexpr uint32_t kMaxEncodedFrame = 0x7FFFFFF8u;

// Reads exactly count bytes into out, waiting before each read.
TRemoteReceiveResult ReadExactly(TRemoteByteSource& source, int32_t timeout, uint8_t* out,
                                 size_t count, bool firstBytes) {
  // A timeout counts as TimedOut only while nothing of the frame has been consumed, because the
  // caller can then simply wait again. After the first byte the same timeout is Failed.
  size_t done = 0;
  while (done < count) {
    int w = source.WaitForData(timeout);
    if (w == 0) {
      return firstBytes && done == 0 ? TRemoteReceiveResult::TimedOut : TRemoteReceiveResult::Failed;
    }
    if (w < 0) return TRemoteReceiveResult::Failed;
    int64_t n = source.Receive(out + done, count - done);
    if (n <= 0) return TRemoteReceiveResult::Failed;
    done += static_cast<size_t>(n);
  }
  return TRemoteReceiveResult::Received;
}

}  // namespace

int64_t TRemoteMemorySource::Receive(void* buffer, size_t count) {
  // An exhausted source gives n = 0, which ReadExactly would treat as a failure, but its
  // WaitForData answers 0 first.
  size_t n = std::min({count, piece_, size_ - position_});
  if (n > 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<int64_t>(n);
}

// With session level 6 and a server at 41100, 16 bytes go out at level 0, 500 at level 1 and 5000
// at level 6. An older server gets level 6 for all three.
uint8_t ChooseRemoteCompressionLevel(uint8_t sessionCompression, int64_t serverVersion,
                                     size_t dataLength) {
  uint8_t level = sessionCompression;
  if (serverVersion >= 41100 && level > 0) {
    if (dataLength <= 16) {
      level = 0;
    } else if (dataLength <= 1024) {
      level = 1;
    }
  }
  return level;
}

void EncodeRemoteFrame(TDataEngine& engine, uint16_t code, const std::vector<uint8_t>& data,
                       uint8_t sessionCompression, int64_t serverVersion, void* cipher,
                       std::vector<uint8_t>& frame) {
  uint8_t level = ChooseRemoteCompressionLevel(sessionCompression, serverVersion, data.size());
  std::vector<uint8_t> compressed;
  const std::vector<uint8_t>* body = &data;
  if (level > 0) {
    // Checked before the cast to int32_t, which a larger size would not survive.
    if (data.size() > kMaxEncodedFrame) engine.RaiseError(BRDB_COMPRESS);
    engine.Compress(data.data(), static_cast<int32_t>(data.size()), level, compressed);
    body = &compressed;
  }
  // Leaves room for the header and for rounding up, so the 32-bit total cannot overflow.
  if (body->size() > kMaxEncodedFrame - kRemoteHeaderSize - 8) engine.RaiseError(BRDB_COMPRESS);
  // A body of 10 bytes gives (27 + 10 + 7) / 8 * 8 = 40; an empty one still gives 32.
  uint32_t total = static_cast<uint32_t>((kRemoteHeaderSize + body->size() + 7) / 8 * 8);
  uint8_t compressionByte = level;
  // Session level 6 with chosen level 1 is sent as 61, and with level 0 as 60; the decoder's
  // remainder by 10 gives back 1 and 0.
  if (level != sessionCompression) {
    compressionByte = static_cast<uint8_t>(level + 10 * sessionCompression);
  }
  frame.assign(total, 0);
  std::memcpy(frame.data(), engine.SignatureDigest().data(), 16);
  PutU32(frame.data() + 16, total);
  frame[20] = compressionByte;
  PutU16(frame.data() + 21, code);
  PutU32(frame.data() + 23, static_cast<uint32_t>(body->size()));
  if (!body->empty()) std::memcpy(frame.data() + kRemoteHeaderSize, body->data(), body->size());
  // Must come last, since it covers the compression byte, code, data length, data and padding
  // written above.
  if (cipher != nullptr) engine.EncryptBuffer(cipher, frame.data() + 20, total - 20);
}

TRemoteReceiveResult ReceiveRemoteFrame(TDataEngine& engine, TRemoteByteSource& source,
                                        int32_t timeoutMilliseconds,
                                        const TRemoteFrameLimits& limits,
                                        const TRemoteProgressFn& progress,
                                        std::vector<uint8_t>& frame) {
  try {
    frame.clear();
    uint8_t head[20];
    // The signature is read and compared before the length, so a peer speaking something else is
    // refused after 16 bytes.
    TRemoteReceiveResult r = ReadExactly(source, timeoutMilliseconds, head, 16, true);
    if (r != TRemoteReceiveResult::Received) return r;
    static const TMD5Digest kDefaultDigest = MD5OfString(kEngineSignature);
    TMD5Digest got;
    std::memcpy(got.data(), head, 16);
    if (!SameMD5Digest(got, engine.SignatureDigest()) && !SameMD5Digest(got, kDefaultDigest)) {
      return TRemoteReceiveResult::Failed;
    }
    r = ReadExactly(source, timeoutMilliseconds, head + 16, 4, false);
    if (r != TRemoteReceiveResult::Received) return r;
    uint32_t total = GetU32(head + 16);
    if (total < kRemoteHeaderSize || total > limits.MaxFrameBytes) return TRemoteReceiveResult::Failed;
    // Grow only as the bytes come, so that a claimed length costs nothing
    // until the peer actually sends it.
    frame.assign(head, head + 20);
    size_t done = 20;
    int32_t lastPercent = -1;
    while (done < total) {
      size_t piece = std::min<size_t>(kRemoteBufferStep, total - done);
      if (frame.size() < done + piece) {
        // Capacity grows by at most one step at a time and is never asked to exceed total.
        frame.reserve(std::min<size_t>(total, frame.capacity() + kRemoteBufferStep));
        frame.resize(done + piece);
      }
      int w = source.WaitForData(timeoutMilliseconds);
      if (w <= 0) return TRemoteReceiveResult::Failed;
      int64_t n = source.Receive(frame.data() + done, piece);
      if (n <= 0) return TRemoteReceiveResult::Failed;
      done += static_cast<size_t>(n);
      // Drops the unfilled part after a short read, so frame.size() equals done at the start of
      // each pass.
      frame.resize(done);
      if (progress) {
        int32_t percent = static_cast<int32_t>(static_cast<uint64_t>(done) * 100 / total);
        // Reports a percentage once, when it changes, and leaves out 100; completion shows only in
        // the result.
        if (percent != lastPercent && percent < 100) {
          lastPercent = percent;
          progress(static_cast<int64_t>(done), percent);
        }
      }
    }
    return TRemoteReceiveResult::Received;
  } catch (...) {
    // Also catches failed allocations and anything thrown by the progress callback.
    frame.clear();
    return TRemoteReceiveResult::Failed;
  }
}

void DecodeRemoteFrame(TDataEngine& engine, std::vector<uint8_t>& raw, void* cipher,
                       const TRemoteFrameLimits& limits, TRemoteFrame& frame) {
  frame = TRemoteFrame{};
  if (raw.size() < kRemoteHeaderSize) engine.RaiseError(BRDB_UNCOMPRESS);
  uint32_t total = GetU32(raw.data() + 16);
  // With the size check above, this keeps both subtractions from total below from wrapping.
  if (total != raw.size()) engine.RaiseError(BRDB_UNCOMPRESS);
  // Changes raw itself, so an enciphered frame can be decoded only once from the same buffer.
  if (cipher != nullptr) engine.DecryptBuffer(cipher, raw.data() + 20, total - 20);
  uint8_t compression = raw[20];
  if (compression >= 10) compression %= 10;
  frame.Code = GetU16(raw.data() + 21);
  frame.Compression = compression;
  frame.TotalLength = total;
  uint32_t dataLength = GetU32(raw.data() + 23);
  // The data length was enciphered, so it can be tested only now; the gap up to total is padding.
  if (dataLength > total - kRemoteHeaderSize) engine.RaiseError(BRDB_UNCOMPRESS);
  const uint8_t* data = raw.data() + kRemoteHeaderSize;
  if (compression > 0) {
    engine.Decompress(data, static_cast<int32_t>(dataLength), frame.Data, limits.MaxDataBytes);
    // Tested again on the result, so the limit holds however Decompress applies its own.
    if (static_cast<int64_t>(frame.Data.size()) > limits.MaxDataBytes) {
      frame.Data.clear();
      engine.RaiseError(BRDB_UNCOMPRESS);
    }
  } else {
    if (static_cast<int64_t>(dataLength) > limits.MaxDataBytes) engine.RaiseError(BRDB_UNCOMPRESS);
    frame.Data.assign(data, data + dataLength);
  }
}

}  // namespace brdb
