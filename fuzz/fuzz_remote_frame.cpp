// Hostile replies from a database server: reading and decoding a frame
// must end in a result or an engine error, never a crash, an overrun or an
// allocation beyond the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/md5.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_frame.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  static TDataEngine engine;
  static void* cipher = [] {
    TMD5Digest digest = MD5OfString("quilmremote");
    void* context = nullptr;
    int32_t contextSize = 0;
    engine.CryptoInit(digest.data(), 16, context, contextSize);
    return context;
  }();
  if (size < 1) return 0;
  // The first byte picks the cipher and how the stream is cut into pieces.
  const bool encrypted = (data[0] & 1) != 0;
  const size_t piece = 1 + (data[0] >> 1);
  ++data;
  --size;
  // Frames start with the engine's digest; let the fuzzer reach past it.
  std::vector<uint8_t> bytes(engine.SignatureDigest().begin(), engine.SignatureDigest().end());
  bytes.insert(bytes.end(), data, data + size);
  TRemoteFrameLimits limits{1u << 20, 4 << 20};
  TRemoteMemorySource source(bytes.data(), bytes.size(), piece);
  std::vector<uint8_t> raw;
  if (ReceiveRemoteFrame(engine, source, 0, limits, {}, raw) != TRemoteReceiveResult::Received) return 0;
  try {
    TRemoteFrame frame;
    DecodeRemoteFrame(engine, raw, encrypted ? cipher : nullptr, limits, frame);
    fuzzreach::Reached();
    TRemoteParamReader reader = frame.Reader();
    for (int i = 0; i < 64 && !reader.AtEnd(); ++i) {
      if (i % 2 == 0) {
        reader.ReadText();
      } else {
        reader.ReadParam();
      }
    }
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
