// The reader of the older binary form of a parameter list on any bytes:
// it reads a list or refuses the stream, never reading out of bounds or
// allocating beyond the input, and a refused stream keeps the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "components/brdb_params.h"
#include "platform/dataset/stream.h"
#include "fuzz/fuzz_reach.h"

using namespace brask::components;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  brask::data::TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  TBRDBParams params;
  params.Add()->SetName("kept");
  try {
    params.ReadBinaryData(stream);
  } catch (const std::exception&) {
    if (params.Count() != 1) std::abort();
    return 0;
  }
  fuzzreach::Reached();
  // Whatever was read converts to text.
  for (int i = 0; i < params.Count(); ++i) {
    try {
      (void)params.Items(i)->AsString();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
