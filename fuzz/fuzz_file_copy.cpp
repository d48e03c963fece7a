// Hostile compressed copies and stream images: restoring or skipping them
// must end in an engine error or a result, never a crash, an overrun or an
// unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/storage/engine_file.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  if (size < 4) return 0;
  uint32_t recorded = 0;
  std::memcpy(&recorded, data, 4);
  recorded %= 4u << 20;  // the caller's recorded source size
  data += 4;
  size -= 4;
  TFileRegistries registries;
  TEngineFile copy(registries), target(registries), stream(registries);
  for (TEngineFile* f : {&copy, &target, &stream}) f->InMemory = true;
  copy.Name = "Memory\\copy.dbk";
  target.Name = "Memory\\target.dat";
  stream.Name = "Memory\\stream.bak";
  try {
    copy.CreateFile();
    if (size > 0) copy.WriteBuffer(data, static_cast<int64_t>(size));
    copy.Close();
    stream.CreateFile();
    if (size > 0) stream.WriteBuffer(data, static_cast<int64_t>(size));
    target.CreateFile();
  } catch (const EBRDBEngineError&) {
    return 0;
  }
  try {
    target.RestoreFromFile(copy.Name, 10, nullptr);
    fuzzreach::Reached();
  } catch (const EBRDBEngineError&) {
  }
  try {
    stream.Seek(0, 0);
    target.RestoreFromStream(stream, recorded, 10, nullptr);
  } catch (const EBRDBEngineError&) {
  }
  try {
    stream.Seek(0, 0);
    target.SkipStreamImage(stream, recorded);
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
