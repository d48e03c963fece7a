/*
 * Computes MD5 digests, either in pieces or in one call. The order is MD5Init, any number of
 * MD5Update calls, then MD5Final; the MD5OfBuffer and MD5OfString forms run that sequence on a
 * local context. MD5Update gathers input into 64-byte blocks and feeds them to Transform, which
 * folds each block into the four state words. Since MD5Final wipes the context, it needs a new
 * MD5Init before it is used again.
 */
#include "engine/foundation/md5.h"

#include <cstring>

namespace brdb {
namespace {

// Additive constants of the 64 steps: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Shift amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since a shift by 32 is undefined; the table's amounts run from 4 to
// 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word from single bytes gives the same result on every host byte order and needs
// no alignment.
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Mixes one block into state. Each of the 64 steps combines a round function of b, c and d with
// one input word and one constant, and then the four variables change places. All sums wrap modulo
// 2^32, as the algorithm requires.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    const int round = i / 16;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all 16 words once in its own order: this one takes 1, 6, 11, 0 and so
        // on, the next 5, 8, 11, 14, and the last 0, 7, 14, 5.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // The old d is saved because it becomes the next a, after d and c have been overwritten.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + x[k] + kT[i], kShift[round][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // The copy of the input words is cleared so that it leaves no trace.
  volatile uint32_t* wipe = x;
  // Writing through a volatile pointer keeps the compiler from dropping stores to an array that is
  // about to go out of scope.
  for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof context);
  context.State[0] = 0x67452301;
  context.State[1] = 0xEFCDAB89;
  context.State[2] = 0x98BADCFE;
  context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& context, const void* data, size_t count) {
  if (count == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Count holds bits, so shifting by 3 gives bytes, and the low six bits of that are the fill
  // level of Buffer, 0 to 63.
  size_t index = (context.Count[0] >> 3) & 0x3F;
  // The bit count is kept modulo 2^64 in two words.
  const uint64_t bits = ((static_cast<uint64_t>(context.Count[1]) << 32) | context.Count[0]) +
                        (static_cast<uint64_t>(count) << 3);
  context.Count[0] = static_cast<uint32_t>(bits);
  context.Count[1] = static_cast<uint32_t>(bits >> 32);

  const size_t room = 64 - index;
  size_t i = 0;
  // A filled buffer is transformed at once, so between calls it never holds 64 bytes. Further
  // whole blocks are read straight from the input without passing through Buffer.
  if (count >= room) {
    std::memcpy(context.Buffer + index, input, room);
    Transform(context.State, context.Buffer);
    for (i = room; i + 64 <= count; i += 64) Transform(context.State, input + i);
    index = 0;
  }
  std::memcpy(context.Buffer + index, input + i, count - i);
}

void MD5Final(TMD5Context& context, TMD5Digest& digest) {
  uint8_t bits[8];
  // The length must be saved before padding, because MD5Update counts the padding bytes too.
  WriteLE32(bits, context.Count[0]);
  WriteLE32(bits + 4, context.Count[1]);
  const size_t index = (context.Count[0] >> 3) & 0x3F;
  // Padding brings the message to 56 bytes modulo 64 and leaves room for the 8 length bytes. With
  // 3 bytes buffered it is 53, and 3 + 53 + 8 = 64; with 60 buffered it is also 60, which fills
  // two blocks. It is at least 1, so the 0x80 marker is always written, and at most 64, the size
  // of kPadding.
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, padLength);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) WriteLE32(digest.data() + 4 * i, context.State[i]);
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) wipe[i] = 0;
}

void MD5OfBuffer(const void* data, size_t count, TMD5Digest& digest) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, data, count);
  MD5Final(context, digest);
}

TMD5Digest MD5OfBuffer(const void* data, size_t count) {
  TMD5Digest digest;
  MD5OfBuffer(data, count, digest);
  return digest;
}

void MD5OfString(std::string_view text, TMD5Digest& digest) {
  MD5OfBuffer(text.data(), text.size(), digest);
}

TMD5Digest MD5OfString(std::string_view text) { return MD5OfBuffer(text.data(), text.size()); }

bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b) { return a == b; }

}  // namespace brdb
