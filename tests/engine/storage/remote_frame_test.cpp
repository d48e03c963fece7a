// The remote protocol's codec: framing, compression, encryption and the
// bounded reader, without a network.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/md5.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {
namespace {

// Tests encode a frame, often alter its bytes, and pass it to ReadBack, which runs the two
// receiving stages. Signature and length faults come back as a result value, while faults found in
// decoding are raised as engine errors.
class RemoteFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMD5Digest digest = MD5OfString("quilmremote");
    int32_t size = 0;
    // CryptoInit allocates the cipher state and stores it in cipher_; the fixture owns it and
    // releases it with free in TearDown.
    engine_.CryptoInit(digest.data(), 16, cipher_, size);
  }
  void TearDown() override { std::free(cipher_); }

  // Repeatable: the generator is seeded with n, so two calls with the same arguments give equal
  // bytes. The i % 7 pattern compresses well, the random bytes hardly at all.
  std::vector<uint8_t> Data(size_t n, bool random) {
    std::vector<uint8_t> v(n);
    std::mt19937 gen(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) v[i] = random ? static_cast<uint8_t>(gen()) : static_cast<uint8_t>(i % 7);
    return v;
  }

  // Reads and decodes a whole frame from bytes.
  TRemoteReceiveResult ReadBack(std::vector<uint8_t> bytes, void* cipher, TRemoteFrame& frame,
                                TRemoteFrameLimits limits = {}, size_t piece = 65536) {
    // Hands out at most piece bytes per read, so a small piece makes the receiver assemble the
    // frame from many reads.
    TRemoteMemorySource source(bytes.data(), bytes.size(), piece);
    std::vector<uint8_t> raw;
    auto r = ReceiveRemoteFrame(engine_, source, 0, limits, {}, raw);
    // Decoding needs a complete raw frame, so it is skipped after a failure or time-out and frame
    // is then left as it was.
    if (r == TRemoteReceiveResult::Received) DecodeRemoteFrame(engine_, raw, cipher, limits, frame);
    return r;
  }

  // Copies the bytes because header fields are not aligned; the data length, for one, sits at
  // offset 23.
  static uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
  }

  TDataEngine engine_;
  void* cipher_ = nullptr;
};

TEST_F(RemoteFrameTest, SmallRequestsDropTheCompressionLevelAndSayWhy) {
  std::vector<uint8_t> frame;
  // 10 data bytes at level 6 to a 4.26 server: sent plain, byte 0 + 10 x 6.
  EncodeRemoteFrame(engine_, REQUEST_PING, Data(10, false), 6, 42600, nullptr, frame);
  EXPECT_EQ(frame[20], 60);
  EXPECT_EQ(U32(frame, 23), 10u);
  // The data starts at 27, after 16 bytes of digest, 4 of total length, 1 of compression, 2 of
  // request code and 4 of data length.
  EXPECT_EQ(0, std::memcmp(frame.data() + 27, Data(10, false).data(), 10));
  // 500 bytes: level 1, byte 61, compressed.
  EncodeRemoteFrame(engine_, REQUEST_PING, Data(500, false), 6, 42600, nullptr, frame);
  EXPECT_EQ(frame[20], 61);
  // The length at 23 counts the bytes as sent, so it is below 500 once the data is compressed.
  EXPECT_LT(U32(frame, 23), 500u);
  TRemoteFrame back;
  ASSERT_EQ(ReadBack(frame, nullptr, back), TRemoteReceiveResult::Received);
  // The decoder keeps only the units digit of 61, the level really used; the tens digit is the
  // level the session asked for.
  EXPECT_EQ(back.Compression, 1);
  EXPECT_EQ(back.Data, Data(500, false));
  // Older servers get the session's level whatever the size.
  EncodeRemoteFrame(engine_, REQUEST_PING, Data(10, false), 6, 41000, nullptr, frame);
  EXPECT_EQ(frame[20], 6);
}

TEST_F(RemoteFrameTest, HeaderLayoutAndTheEncipheredRange) {
  std::vector<uint8_t> plain, enciphered;
  EncodeRemoteFrame(engine_, 0x1234, Data(5, false), 0, 42600, nullptr, plain);
  ASSERT_EQ(plain.size(), 32u);
  EXPECT_EQ(0, std::memcmp(plain.data(), engine_.SignatureDigest().data(), 16));
  // The total covers the header too: 27 + 5 = 32, already a multiple of 8, so there is no padding.
  EXPECT_EQ(U32(plain, 16), 32u);
  EXPECT_EQ(plain[21], 0x34);
  EXPECT_EQ(plain[22], 0x12);
  EXPECT_EQ(U32(plain, 23), 5u);
  EncodeRemoteFrame(engine_, 0x1234, Data(5, false), 0, 42600, cipher_, enciphered);
  ASSERT_EQ(enciphered.size(), 32u);
  EXPECT_EQ(0, std::memcmp(plain.data(), enciphered.data(), 20));        // digest, length
  // Enciphering starts at byte 20, which leaves 12 bytes: one block of 8 is enciphered and the
  // remaining 4 stay plain. Digest and length must stay readable, as they are checked before
  // decoding.
  EXPECT_NE(0, std::memcmp(plain.data() + 20, enciphered.data() + 20, 8));  // one block
  EXPECT_EQ(0, std::memcmp(plain.data() + 28, enciphered.data() + 28, 4));  // the plain tail
  TRemoteFrame back;
  ASSERT_EQ(ReadBack(enciphered, cipher_, back), TRemoteReceiveResult::Received);
  EXPECT_EQ(back.Code, 0x1234);
  EXPECT_EQ(back.Data, Data(5, false));
}

TEST_F(RemoteFrameTest, RoundTripsEverySizeLevelAndCipher) {
  for (size_t size : {size_t{0}, size_t{5}, size_t{17}, size_t{1000}, size_t{70001}}) {
    for (uint8_t level : {0, 1, 6, 9}) {
      for (bool encrypt : {false, true}) {
        for (bool random : {false, true}) {
          SCOPED_TRACE(testing::Message() << size << " " << int(level) << " " << encrypt << random);
          std::vector<uint8_t> data = Data(size, random), frame;
          EncodeRemoteFrame(engine_, 42, data, level, 42600, encrypt ? cipher_ : nullptr, frame);
          // Frames are padded to a multiple of 8: without data, the 27 header bytes become 32. The
          // data length in the header keeps the padding out of the decoded data.
          EXPECT_EQ(frame.size() % 8, 0u);
          TRemoteFrame back;
          // read in odd pieces, as a socket may hand them out
          ASSERT_EQ(ReadBack(frame, encrypt ? cipher_ : nullptr, back, {}, 997),
                    TRemoteReceiveResult::Received);
          EXPECT_EQ(back.Code, 42);
          EXPECT_EQ(back.Data, data);
        }
      }
    }
  }
}

TEST_F(RemoteFrameTest, SignatureChecks) {
  std::vector<uint8_t> frame;
  EncodeRemoteFrame(engine_, 1, Data(8, false), 0, 0, nullptr, frame);
  TRemoteFrame back;
  // An engine with its own signature still accepts the default digest.
  TDataEngine other;
  other.SetEngineSignature("OTHERSIGN!");
  TRemoteMemorySource source(frame.data(), frame.size());
  std::vector<uint8_t> raw;
  EXPECT_EQ(ReceiveRemoteFrame(other, source, 0, {}, {}, raw), TRemoteReceiveResult::Received);
  // One changed bit in the digest is enough to have the frame refused.
  frame[3] ^= 1;
  EXPECT_EQ(ReadBack(frame, nullptr, back), TRemoteReceiveResult::Failed);
}

TEST_F(RemoteFrameTest, HostileLengthsAreRefusedBeforeAllocation) {
  std::vector<uint8_t> frame;
  EncodeRemoteFrame(engine_, 1, Data(100, false), 0, 0, nullptr, frame);
  TRemoteFrame back;
  // Changes only the total length at offset 16, in a copy, so each case below differs from a valid
  // frame in that field alone.
  auto withTotal = [&](uint32_t total) {
    std::vector<uint8_t> f = frame;
    std::memcpy(f.data() + 16, &total, 4);
    return f;
  };
  // One byte less than the 27-byte header.
  EXPECT_EQ(ReadBack(withTotal(26), nullptr, back), TRemoteReceiveResult::Failed);
  EXPECT_EQ(ReadBack(withTotal(0xFFFFFFF8u), nullptr, back), TRemoteReceiveResult::Failed);
  // 27 + 100 bytes are padded to a 128-byte frame, over the limit of 64 given here.
  TRemoteFrameLimits small{64, 1 << 20};
  EXPECT_EQ(ReadBack(frame, nullptr, back, small), TRemoteReceiveResult::Failed);
  // A claimed length the peer never delivers: the stream stalls mid-frame.
  EXPECT_EQ(ReadBack(withTotal(1u << 27), nullptr, back), TRemoteReceiveResult::Failed);
  // Nothing at all is a time-out, not a failure.
  EXPECT_EQ(ReadBack({}, nullptr, back), TRemoteReceiveResult::TimedOut);
  // A data length past the frame.
  std::vector<uint8_t> f = frame;
  // The total length is still right, so the frame is received; only decoding finds that 1000 bytes
  // cannot fit in 128, hence an exception and not a Failed result.
  uint32_t data = 1000;
  std::memcpy(f.data() + 23, &data, 4);
  try {
    ReadBack(f, nullptr, back);
    FAIL() << "no error";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_UNCOMPRESS);
  }
}

TEST_F(RemoteFrameTest, InflatingIsBounded) {
  std::vector<uint8_t> zeros(4 << 20, 0), frame;
  EncodeRemoteFrame(engine_, 1, zeros, 9, 42600, nullptr, frame);
  EXPECT_LT(frame.size(), 64u << 10);
  TRemoteFrame back;
  ASSERT_EQ(ReadBack(frame, nullptr, back), TRemoteReceiveResult::Received);
  EXPECT_EQ(back.Data.size(), zeros.size());
  try {
    // The compressed frame is below 64 KiB and passes the 1 MiB limit on receipt. The limit takes
    // effect while inflating, as the data would grow to 4 MiB.
    ReadBack(frame, nullptr, back, TRemoteFrameLimits{1u << 20, 1 << 20});
    FAIL() << "no error";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_UNCOMPRESS);
  }
  // A corrupt compressed body.
  std::vector<uint8_t> f;
  EncodeRemoteFrame(engine_, 1, Data(2000, false), 6, 42600, nullptr, f);
  // Byte 30 is the fourth byte of the compressed body, which starts at 27. The header stays
  // intact, so the error can come only from decoding.
  f[30] ^= 0xFF;
  EXPECT_THROW(ReadBack(f, nullptr, back), EBRDBEngineError);
}

TEST_F(RemoteFrameTest, ParameterReaderStaysInsideTheData) {
  TRemoteParamWriter w;
  w.WriteUInt16(0xBEEF);
  w.WriteInt64(-5);
  w.WriteText(std::string(300, 'x'));
  w.WriteUInt8(1);
  TRemoteParamReader r(w.Data().data(), w.Data().size());
  EXPECT_EQ(r.ReadUInt16(), 0xBEEF);
  EXPECT_EQ(r.ReadInt64(), -5);
  // A text of 300 characters comes back as 255, and the next read still starts at the following
  // parameter.
  EXPECT_EQ(r.ReadText().size(), 255u);
  // Returns 0 when nothing is raised. The cast gives both return statements the type int, which
  // the lambda's deduced return type requires.
  auto code = [](auto fn) {
    try {
      fn();
    } catch (const EBRDBEngineError& e) {
      return static_cast<int>(e.ErrorCode());
    }
    return 0;
  };
  // The failed read still uses up the parameter, which is why the next call is already past the
  // end.
  EXPECT_EQ(code([&] { r.ReadUInt32(); }), BRDB_UNCOMPRESS);  // 1-byte parameter
  EXPECT_EQ(code([&] { r.ReadParam(); }), BRDB_UNCOMPRESS);   // past the end
  // The length prefix reads 0x7FFFFFFF, low byte first, with only two bytes behind it; the reader
  // must refuse it without reading on.
  std::vector<uint8_t> lying = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
  TRemoteParamReader r2(lying.data(), lying.size());
  EXPECT_EQ(code([&] { r2.ReadParam(); }), BRDB_UNCOMPRESS);
}

TEST(RemoteRequestCodes, NamesComeFromTheTable) {
  EXPECT_EQ(GetRequestName(REQUEST_CONNECTPARAMS), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(GetRequestName(1), "REQUEST_PING");
  EXPECT_EQ(GetRequestName(780), "REQUEST_CALLBACKRESPONSE");
  EXPECT_EQ(GetRequestName(1360), "REQUEST_DELETERECORDBLOCK");
  // A number without an entry gives an empty name, not an error.
  EXPECT_EQ(GetRequestName(2), "");
  EXPECT_EQ(GetRequestName(65535), "");
}

}  // namespace
}  // namespace brdb
