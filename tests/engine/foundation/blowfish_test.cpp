#include "engine/foundation/blowfish.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/md5.h"

namespace brdb {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Eric Young's published ECB test vectors: key, plaintext, ciphertext.
const char* const kEcbVectors[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(BlowfishTest, EcbVectorsEncryptAndDecrypt) {
  for (const auto& v : kEcbVectors) {
    const std::vector<uint8_t> key = FromHex(v[0]), plain = FromHex(v[1]);
    TBlowfishContext context;
    InitBlowfishContext(context, key.data(), static_cast<int32_t>(key.size()));
    uint8_t block[8];
    BlowfishEncryptBlock(context, plain.data(), block);
    EXPECT_EQ(ToHex(block, 8), v[2]) << "key " << v[0];
    BlowfishDecryptBlock(context, block, block);  // in place
    EXPECT_EQ(ToHex(block, 8), v[1]) << "key " << v[0];
  }
}

// The published variable-key-length vectors: the key bytes are used
// cyclically, so every prefix length gives its own schedule.
TEST(BlowfishTest, VariableKeyLengthVectors) {
  const std::vector<uint8_t> key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const std::vector<uint8_t> plain = FromHex("FEDCBA9876543210");
  const char* const expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  for (int length = 1; length <= 24; ++length) {
    TBlowfishContext context;
    InitBlowfishContext(context, key.data(), length);
    uint8_t block[8];
    BlowfishEncryptBlock(context, plain.data(), block);
    EXPECT_EQ(ToHex(block, 8), expected[length - 1]) << "key length " << length;
  }
}

class BlowfishBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TMD5Digest key = MD5OfString("table password");
    InitBlowfishContext(context_, key.data(), 16);
  }
  bool ChainIsIV() const { return std::memcmp(context_.Chain, context_.IV, 8) == 0; }
  TBlowfishContext context_;
};

TEST_F(BlowfishBufferTest, DigestKeyWithoutIVStartsFromZeros) {
  const uint8_t zeros[8] = {};
  EXPECT_EQ(std::memcmp(context_.IV, zeros, 8), 0);
  EXPECT_EQ(std::memcmp(context_.Chain, zeros, 8), 0);

  // With an IV both IV and chain take it.
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TBlowfishContext withIV;
  InitBlowfishContext(withIV, "k", 1, iv);
  EXPECT_EQ(std::memcmp(withIV.IV, iv, 8), 0);
  EXPECT_EQ(std::memcmp(withIV.Chain, iv, 8), 0);
}

TEST_F(BlowfishBufferTest, WholeBlocksChangeTailStaysAndDecryptRestores) {
  std::vector<uint8_t> original(20);
  for (int i = 0; i < 20; ++i) original[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> buffer = original;

  BlowfishEncryptBuffer(context_, buffer.data(), 20);
  EXPECT_TRUE(ChainIsIV());
  EXPECT_NE(std::memcmp(buffer.data(), original.data(), 8), 0);
  EXPECT_NE(std::memcmp(buffer.data() + 8, original.data() + 8, 8), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 16, original.data() + 16, 4), 0);
  const std::vector<uint8_t> first = buffer;

  // Every buffer starts its chain from the IV: the same input gives the
  // same ciphertext again.
  buffer = original;
  BlowfishEncryptBuffer(context_, buffer.data(), 20);
  EXPECT_EQ(buffer, first);

  BlowfishDecryptBuffer(context_, buffer.data(), 20);
  EXPECT_EQ(buffer, original);
  EXPECT_TRUE(ChainIsIV());
}

TEST_F(BlowfishBufferTest, ShortBufferIsLeftAlone) {
  uint8_t buffer[7] = {1, 2, 3, 4, 5, 6, 7};
  BlowfishEncryptBuffer(context_, buffer, 7);
  const uint8_t expected[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(buffer, expected, 7), 0);
  EXPECT_TRUE(ChainIsIV());
}

TEST_F(BlowfishBufferTest, CbcChainsEqualBlocksApart) {
  uint8_t buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  BlowfishEncryptBuffer(context_, buffer, 16);
  EXPECT_NE(std::memcmp(buffer, buffer + 8, 8), 0);

  // The first block is plain ECB of (plaintext xor zero IV); the second
  // chains on the first ciphertext.
  uint8_t block[8];
  std::memset(block, 0x5A, 8);
  BlowfishEncryptBlock(context_, block, block);
  EXPECT_EQ(std::memcmp(buffer, block, 8), 0);
  std::memset(block, 0x5A, 8);
  XorBlock(block, buffer, block, 8);
  BlowfishEncryptBlock(context_, block, block);
  EXPECT_EQ(std::memcmp(buffer + 8, block, 8), 0);
}

TEST_F(BlowfishBufferTest, FailingStepStopsAndResetsTheChain) {
  uint8_t buffer[24] = {};
  int steps = 0;
  const bool ok = ProcessCipherBuffer(
      buffer, 24,
      [&](uint8_t* block) {
        if (++steps == 2) return false;
        EncryptBlockCBC(context_, block, block);
        return true;
      },
      [&] { ResetBlowfishChain(context_); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(ChainIsIV());

  // A throwing step resets too, and the failure reaches the caller.
  EXPECT_THROW(ProcessCipherBuffer(
                   buffer, 24,
                   [&](uint8_t* block) {
                     EncryptBlockCBC(context_, block, block);
                     throw std::runtime_error("hook failed");
                   },
                   [&] { ResetBlowfishChain(context_); }),
               std::runtime_error);
  EXPECT_TRUE(ChainIsIV());
}

TEST(BlowfishHookDefaultsTest, DefaultsRoundTripThroughTheHookShapes) {
  const TMD5Digest key = MD5OfString("remote password");
  void* context = nullptr;
  int32_t size = 0;
  DefaultCryptoInit(key.data(), 16, context, size);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(size, 4184);

  uint8_t data[19];
  for (int i = 0; i < 19; ++i) data[i] = static_cast<uint8_t>(i * 13);
  uint8_t copy[19];
  std::memcpy(copy, data, sizeof data);
  ProcessCipherBuffer(data, 19, [&](uint8_t* b) { DefaultEncryptBlock(context, b); },
                      [&] { DefaultCryptoReset(context); });
  EXPECT_NE(std::memcmp(data, copy, 16), 0);
  ProcessCipherBuffer(data, 19, [&](uint8_t* b) { DefaultDecryptBlock(context, b); },
                      [&] { DefaultCryptoReset(context); });
  EXPECT_EQ(std::memcmp(data, copy, 19), 0);
  std::free(context);
}

TEST(BlowfishKeyTest, EmptyKeyIsUsableWithoutDividingByZero) {
  TBlowfishContext context;
  InitBlowfishContext(context, nullptr, 0);
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BlowfishEncryptBlock(context, block, block);
  BlowfishDecryptBlock(context, block, block);
  const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);
}

}  // namespace
}  // namespace brdb
