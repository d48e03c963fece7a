/*
 * Tests an MD5 implementation against published digests and against itself. The known vectors go
 * through the string and the buffer call, and a longer message is then fed through Init, Update
 * and Final in pieces of several sizes and must give the one-shot digest. The last test looks at
 * what Final leaves in the context and at how digests are compared.
 */
#include "engine/foundation/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace brdb {
namespace {

std::string Hex(const TMD5Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    // The high half of the byte comes first, so 0xd4 is written as "d4", matching the text form of
    // the vectors.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

struct Vector {
  const char* message;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Test, Rfc1321SuiteThroughStringAndBuffer) {
  for (const Vector& v : kRfc1321) {
    const std::string message = v.message;
    EXPECT_EQ(Hex(MD5OfString(message)), v.digest) << message;
    TMD5Digest digest{};
    MD5OfBuffer(message.data(), message.size(), digest);
    EXPECT_EQ(Hex(digest), v.digest) << message;
  }
}

// Feeding the input in pieces of every size must give the digest of the
// whole, whatever the split does to the 64-byte block buffer.
TEST(MD5Test, PiecewiseUpdatesMatchOneShot) {
  std::string message;
  // The values wrap at 256, so the message includes zero bytes and bytes above 127. Its 300 bytes
  // make four full blocks and 44 left over.
  for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 3);
  const TMD5Digest whole = MD5OfString(message);
  // 63, 64 and 65 fall just short of a block, on it and just past it, while 127 and 200 span
  // several blocks in one call.
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 200u}) {
    TMD5Context context;
    MD5Init(context);
    for (size_t offset = 0; offset < message.size(); offset += piece) {
      // The last piece is cut to what remains: with pieces of 200, the second has only 100 bytes.
      MD5Update(context, message.data() + offset, std::min(piece, message.size() - offset));
    }
    TMD5Digest digest;
    MD5Final(context, digest);
    EXPECT_TRUE(SameMD5Digest(digest, whole)) << piece;
  }
}

TEST(MD5Test, FinalWipesTheContextAndDigestsCompareByValue) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, "secret", 6);
  TMD5Digest digest;
  MD5Final(context, digest);
  // Looking at the raw bytes covers the whole object, not just selected fields.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << i;

  TMD5Digest other = MD5OfString("secret");
  EXPECT_TRUE(SameMD5Digest(digest, other));
  // Changing one bit of the last byte catches a comparison that stops before the end.
  other[15] ^= 1;
  EXPECT_FALSE(SameMD5Digest(digest, other));
}

}  // namespace
}  // namespace brdb
