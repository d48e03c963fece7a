// The message digest of the engine: MD5 exactly as RFC 1321 defines it.
//
// Table passwords are keyed and identified by the digest of their text, and
// the digest of the engine signature is stamped into every table file, backup
// and remote message, so these routines must never vary from the published
// algorithm.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brdb {

// The 16 digest bytes in their published order.
using TMD5Digest = std::array<uint8_t, 16>;

// The running state of one digest (88 bytes). Zero-filled by MD5Init and
// again by MD5Final, so that no trace of the input stays behind.
struct TMD5Context {
  uint32_t State[4];   // A, B, C, D
  uint32_t Count[2];   // message length in bits mod 2^64, low word first
  uint8_t Buffer[64];  // input not yet transformed
};
static_assert(sizeof(TMD5Context) == 88);

// Zero-fills the context and sets the four initial state words.
void MD5Init(TMD5Context& context);

// Adds count bytes of data. data may be null only when count is 0.
void MD5Update(TMD5Context& context, const void* data, size_t count);

// Pads the message, writes the digest and zero-fills the context.
void MD5Final(TMD5Context& context, TMD5Digest& digest);

// Digest of the bytes of a text (no terminator, no length prefix).
void MD5OfString(std::string_view text, TMD5Digest& digest);
TMD5Digest MD5OfString(std::string_view text);

// Digest of count bytes at data (init, update, final on a local context).
void MD5OfBuffer(const void* data, size_t count, TMD5Digest& digest);
TMD5Digest MD5OfBuffer(const void* data, size_t count);

// True when the two digests are equal. Digests have no order.
bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace brdb
