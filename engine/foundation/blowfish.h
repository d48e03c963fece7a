// The block cipher of the engine: Blowfish exactly as published (64-bit
// blocks, 16 rounds, initial tables from the hexadecimal digits of pi), used
// in CBC mode over 8-byte blocks.
//
// Encrypted tables store what these routines produce, so neither the
// transform nor the chaining and buffer handling below may ever vary.
//
// The engine reaches the cipher through its replaceable crypto hooks; the
// Default* routines at the end are what those hooks do when no handler is
// installed, and ProcessCipherBuffer is the buffer contract every hook
// combination follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace brdb {

inline constexpr size_t kCipherBlockSize = 8;

// One key schedule and its CBC chain (4184 bytes), a single block so that it
// can be allocated, copied and freed as a unit.
struct TBlowfishContext {
  uint8_t IV[8];
  uint8_t Chain[8];  // the previous ciphertext block
  uint32_t S[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184);
inline constexpr int32_t kBlowfishContextSize = static_cast<int32_t>(sizeof(TBlowfishContext));

// Builds the key schedule from keyLength key bytes, used cyclically. iv may
// be null: IV and chain then start as zeros (every engine caller passes no
// IV). A keyLength of 0 (or below) leaves the P-array unkeyed instead of
// dividing by zero; the engine always passes a 16-byte digest.
void InitBlowfishContext(TBlowfishContext& context, const void* key, int32_t keyLength,
                         const void* iv = nullptr);

// The raw block transforms; in and out may be the same 8 bytes.
void BlowfishEncryptBlock(const TBlowfishContext& context, const void* in, void* out);
void BlowfishDecryptBlock(const TBlowfishContext& context, const void* in, void* out);

// CBC steps. Encrypt: out := E(in xor chain), chain := out. Decrypt: the
// ciphertext is saved first, out := D(in) xor chain, chain := the saved
// ciphertext. in and out may be the same 8 bytes.
void EncryptBlockCBC(TBlowfishContext& context, const void* in, void* out);
void DecryptBlockCBC(TBlowfishContext& context, const void* in, void* out);

// chain := IV.
void ResetBlowfishChain(TBlowfishContext& context);

// out[i] := a[i] xor b[i] for count bytes; out may alias a or b.
void XorBlock(const void* a, const void* b, void* out, size_t count);

// The buffer contract of the engine's cipher: the buffer is processed in
// place as length div 8 consecutive blocks through blockStep(uint8_t* block),
// starting from the context's current chain; a tail of length mod 8 bytes is
// left as it is. Afterwards -- and also when length is below 8, or a step
// fails (returns false or throws) -- reset() puts the chain back to the IV,
// so every buffer is enciphered independently. Returns false when a step
// failed (a thrown failure is rethrown after the reset).
template <class BlockStep, class Reset>
bool ProcessCipherBuffer(void* buffer, int64_t length, BlockStep&& blockStep, Reset&& reset) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  bool ok = true;
  try {
    for (int64_t offset = 0; length >= 8 && offset <= length - 8; offset += 8) {
      if constexpr (std::is_same_v<decltype(blockStep(bytes + offset)), bool>) {
        if (!blockStep(bytes + offset)) {
          ok = false;
          break;
        }
      } else {
        blockStep(bytes + offset);
      }
    }
  } catch (...) {
    reset();
    throw;
  }
  reset();
  return ok;
}

// The default buffer operations (the buffer contract over the CBC steps).
void BlowfishEncryptBuffer(TBlowfishContext& context, void* buffer, int64_t length);
void BlowfishDecryptBuffer(TBlowfishContext& context, void* buffer, int64_t length);

// Defaults of the engine's crypto hook slots, with the hooks' arguments.
// DefaultCryptoInit allocates a zero-filled context with std::calloc (the
// owner frees it with std::free when contextSize is not 0), sets contextSize
// to kBlowfishContextSize and builds the schedule with no IV; it throws
// std::bad_alloc when memory runs out.
void DefaultCryptoInit(const void* key, int32_t keyLength, void*& context, int32_t& contextSize);
void DefaultEncryptBlock(void* context, uint8_t* block);
void DefaultDecryptBlock(void* context, uint8_t* block);
void DefaultCryptoReset(void* context);

}  // namespace brdb
