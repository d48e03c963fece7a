/*
 * Checks that compressed buffers survive a round trip, that damaged input is refused, and that the
 * engine's hooks turn failures into engine errors. Compress and Decompress wrap CompressBuffer and
 * DecompressBuffer, so a test can pass vectors in and compare vectors out. The system zlib serves
 * as an independent reader of the same streams. EngineCompress and EngineDecompress sit one layer
 * above: they run a supplied handler, or the default codec when the handler is null.
 */
#include "engine/foundation/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"

namespace brdb {
namespace {

// The standard fixes the output of mt19937 for a given seed, so a failing run can be repeated with
// the same bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// Text-like data with repeats, so every level has something to do.
std::vector<uint8_t> MixedBytes(size_t count) {
  std::vector<uint8_t> bytes;
  const std::string words[] = {"contact ", "address ", "Berlin ", "phone ", "42 "};
  std::mt19937 gen(7);
  while (bytes.size() < count) {
    const std::string& w = words[gen() % 5];
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  // The last word may run past count, so the tail is cut to make the size exact.
  bytes.resize(count);
  return bytes;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, uint8_t level) {
  std::vector<uint8_t> out;
  CompressBuffer(in.data(), static_cast<int32_t>(in.size()), level, out);
  return out;
}

std::vector<uint8_t> Decompress(const std::vector<uint8_t>& in, int64_t max = kMaxDecompressedBytes) {
  std::vector<uint8_t> out;
  DecompressBuffer(in.data(), static_cast<int32_t>(in.size()), out, max);
  return out;
}

// Expects DecompressBuffer to fail with the decompression message and to
// leave no output behind.
void ExpectDecompressionError(const std::vector<uint8_t>& in, int64_t max = kMaxDecompressedBytes) {
  // The vector starts with three bytes so that the check for an empty result proves they were
  // cleared, not just that nothing was written.
  std::vector<uint8_t> out = {1, 2, 3};
  try {
    DecompressBuffer(in.data(), static_cast<int32_t>(in.size()), out, max);
    ADD_FAILURE() << "no error";
  } catch (const ECompressionError& e) {
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text has this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Decompression error: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(out.empty());
}

TEST(CompressionTest, RoundTripsAtEveryLevelAndZlibReadsTheStream) {
  const std::vector<uint8_t> data = MixedBytes(100000);
  for (int level = 0; level <= 9; ++level) {
    const std::vector<uint8_t> packed = Compress(data, static_cast<uint8_t>(level));
    EXPECT_EQ(Decompress(packed), data) << "level " << level;
    // Any zlib reads what we write.
    uLongf length = static_cast<uLongf>(data.size());
    // zlib reads length as the room available and fails if the stream holds more, so a buffer of
    // exactly the original size also catches surplus output.
    std::vector<uint8_t> check(data.size());
    ASSERT_EQ(uncompress(check.data(), &length, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    EXPECT_EQ(check, data);
  }
}

TEST(CompressionTest, ZerosShrinkAndRandomDataGrowsSlightly) {
  const std::vector<uint8_t> zeros(65536, 0);
  const std::vector<uint8_t> packedZeros = Compress(zeros, 6);
  // One deflate match covers at most 258 bytes, so 65536 zeros come down to about 255 matches of a
  // few bits each.
  EXPECT_LT(packedZeros.size(), 400u);
  EXPECT_EQ(Decompress(packedZeros), zeros);

  const std::vector<uint8_t> noise = RandomBytes(65536, 1);
  const std::vector<uint8_t> packedNoise = Compress(noise, 6);
  // Random bytes have no redundancy to remove, so the header, block framing and checksum make the
  // stream longer than its input. The upper bound is 65536 + 6553 + 12 = 72101 bytes.
  EXPECT_GT(packedNoise.size(), noise.size());
  EXPECT_LT(packedNoise.size(), noise.size() + noise.size() / 10 + 12);
  EXPECT_EQ(packedNoise.capacity(), packedNoise.size());  // allocation is the stream
  EXPECT_EQ(Decompress(packedNoise), noise);
}

TEST(CompressionTest, LevelZeroWritesStoredBlocks) {
  const std::vector<uint8_t> data = MixedBytes(1000);
  const std::vector<uint8_t> packed = Compress(data, 0);
  ASSERT_GT(packed.size(), data.size());
  EXPECT_EQ(packed[0], 0x78);  // zlib header, deflate with a 32 KB window
  // Byte 2 is the first after the two-byte zlib header. Its bit 0 marks the final block and bits 1
  // and 2 hold the type, hence the mask 0x06. A stored block then pads to a byte and adds four
  // length bytes, so the data starts at 2 + 1 + 4 = 7.
  EXPECT_EQ(packed[2] & 0x06, 0);  // first block type 00: stored
  // The data sits in the stream as it is.
  EXPECT_EQ(std::vector<uint8_t>(packed.begin() + 7, packed.begin() + 7 + 1000), data);
}

TEST(CompressionTest, EmptyInputs) {
  // No data still gives a stream with a header, an end marker and a checksum. A buffer of zero
  // bytes is no stream at all, so decompressing it must fail.
  const std::vector<uint8_t> packed = Compress({}, 6);
  EXPECT_FALSE(packed.empty());
  EXPECT_TRUE(Decompress(packed).empty());
  ExpectDecompressionError({});
}

TEST(CompressionTest, TruncatedCorruptAndForeignStreamsFail) {
  const std::vector<uint8_t> data = MixedBytes(5000);
  const std::vector<uint8_t> packed = Compress(data, 6);

  // Losing one byte cuts only the trailing checksum. The data itself is complete, yet the stream
  // must still be refused.
  ExpectDecompressionError(std::vector<uint8_t>(packed.begin(), packed.end() - 1));
  ExpectDecompressionError(std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2));

  std::vector<uint8_t> badChecksum = packed;
  // A zlib stream ends with its Adler-32 checksum, so this spoils the checksum and leaves the
  // compressed data intact.
  badChecksum.back() ^= 0xFF;
  ExpectDecompressionError(badChecksum);

  // The low four bits of the first byte name the method, and 'n' (0x6E) gives 14 where deflate is
  // 8. The 0x78 0xBB header used next is well formed, since 0x78BB = 997 * 31, but has the
  // dictionary bit 0x20 set.
  ExpectDecompressionError({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
  // A stream asking for a preset dictionary is not of this format.
  ExpectDecompressionError({0x78, 0xBB, 0, 0, 0, 1});
}

// A small hostile stream that inflates to far more than the caller expects
// is refused once the output passes the limit, instead of being allocated.
TEST(CompressionTest, OutputIsBoundedByTheCallersLimit) {
  const std::vector<uint8_t> bomb = Compress(std::vector<uint8_t>(8 << 20, 0), 9);
  ASSERT_LT(bomb.size(), 10000u);
  ExpectDecompressionError(bomb, 1 << 20);
  // One byte short of the real output must already fail, which pins the limit to the exact byte
  // count.
  ExpectDecompressionError(bomb, (8 << 20) - 1);
  EXPECT_EQ(Decompress(bomb, 8 << 20).size(), size_t{8} << 20);  // exactly at the limit
}

TEST(CompressionTest, NegativeCountsAndUnknownLevelsFail) {
  std::vector<uint8_t> out;
  const uint8_t byte = 0;
  EXPECT_THROW(CompressBuffer(&byte, -1, 6, out), ECompressionError);
  EXPECT_THROW(DecompressBuffer(&byte, -1, out), ECompressionError);
  try {
    CompressBuffer(&byte, 1, 10, out);  // zlib knows levels 0 to 9 only
    ADD_FAILURE();
  } catch (const ECompressionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Compression error: ", 0), 0u) << e.what();
  }
}

TEST(CompressionHookTest, DispatchUsesHandlerOrDefaultAndRaisesEngineErrors) {
  const std::vector<uint8_t> data = MixedBytes(300);
  std::vector<uint8_t> out;

  EngineCompress(nullptr, nullptr, data.data(), 300, 6, out);
  EXPECT_EQ(Decompress(out), data);

  int calls = 0;
  // The lambda captures nothing, so the call counter reaches it through the user pointer. It
  // copies instead of compressing, which shows below that the handler's output comes back
  // unchanged.
  auto copyHandler = [](void* user, const void* in, int32_t n, uint8_t, std::vector<uint8_t>& o) {
    ++*static_cast<int*>(user);
    o.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + n);
  };
  EngineCompress(copyHandler, &calls, data.data(), 300, 6, out);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, data);

  // A handler may throw an exception of its own type. The caller must see EBRDBEngineError with
  // BRDB_COMPRESS instead.
  auto failing = [](void*, const void*, int32_t, uint8_t, std::vector<uint8_t>&) {
    throw std::runtime_error("handler failed");
  };
  try {
    EngineCompress(failing, nullptr, data.data(), 300, 6, out);
    ADD_FAILURE();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_COMPRESS);
    EXPECT_NE(std::string(e.what()).find("Error compressing data"), std::string::npos);
  }

  const uint8_t garbage[4] = {1, 2, 3, 4};
  try {
    EngineDecompress(nullptr, nullptr, garbage, 4, out);
    ADD_FAILURE();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_UNCOMPRESS);
    EXPECT_NE(std::string(e.what()).find("Error uncompressing data"), std::string::npos);
  }
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace brdb
