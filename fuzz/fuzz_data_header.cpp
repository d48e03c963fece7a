// Hostile data file beginnings: a 512-byte header and field definitions.
// Decoding, the open checks, verification and repair must end in an
// engine error or a result, never a crash, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/storage/data_file_format.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  if (size < kDataHeaderSize) return 0;
  TDataHeader header = TDataHeader::Decode(data);
  TDigest16 digest = header.SignatureDigest;
  try {
    CheckDataHeaderOnOpen(header, digest, digest, "fuzz");
  } catch (const EBRDBEngineError&) {
    return 0;
  }
  fuzzreach::Reached();
  // As many definitions as the header names and the input holds.
  std::vector<TFieldDefinition> defs;
  const size_t available = (size - kDataHeaderSize) / kFieldDefinitionSize;
  for (size_t i = 0; i < header.FieldCount && i < available; ++i) {
    defs.push_back(TFieldDefinition::Decode(data + kDataHeaderSize + i * kFieldDefinitionSize));
  }
  const int64_t fileSize = static_cast<int64_t>(size) * 37;
  try {
    std::vector<TFieldDefinition> copy = defs;
    TDataHeader h = header;
    VerifyDataHeader(h, copy, fileSize, "fuzz", nullptr);
  } catch (const EBRDBEngineError&) {
  }
  ExamineDataHeader(header, defs, fileSize, true, [](const std::string&) {}, nullptr);
  std::vector<uint8_t> out(kDataHeaderSize + kFieldDefinitionSize);
  header.Encode(out.data());
  for (const TFieldDefinition& d : defs) d.Encode(out.data() + kDataHeaderSize);
  return 0;
}
