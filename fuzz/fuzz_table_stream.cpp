// Hostile table streams: loading must end in an engine error or a result,
// never a crash, an out-of-bounds read, a hang or a huge allocation. The
// first byte picks the stream mode; the rest is the stream, whose
// signature is accepted whatever it is so that the fuzzer reaches the
// field list and the records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/table_stream.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

TFieldDefinition Field(const char* name, uint8_t type, uint16_t size = 0, uint8_t scale = 0) {
  TFieldDefinition d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.Scale = scale;
  SetFieldPhysicalSize(d);
  d.PhysicalScale = scale;
  return d;
}

// A sink that keeps one record buffer and counts what it is asked to do.
class Sink : public ITableRowSink {
 public:
  Sink() {
    fields_ = {Field("A", kTypeString, 20), Field("B", kTypeInteger), Field("C", kTypeBlob),
               Field("D", kTypeBCD, 0, 2), Field("E", kTypeTimestamp), Field("F", kTypeBytes, 16)};
    size_t offset = kRecordHeaderSize;
    for (auto& f : fields_) {
      f.Offset = static_cast<uint16_t>(offset);
      offset += f.PhysicalSize + 1u;
    }
    record_.assign(offset, 0);
  }
  std::string TableName() const override { return "fuzz"; }
  const std::vector<TFieldDefinition>& Fields() const override { return fields_; }
  void InitRecord() override { std::fill(record_.begin(), record_.end(), 0); }
  void SetFieldNull(size_t f) override { record_.at(fields_.at(f).Offset) = 0; }
  void SetFieldData(size_t f, const uint8_t* value) override {
    const TFieldDefinition& d = fields_.at(f);
    record_.at(d.Offset) = 1;
    std::memcpy(record_.data() + d.Offset + 1, value, d.PhysicalSize);
  }
  void SetBlobData(size_t, const uint8_t* data, size_t size) override {
    if (size > 0) blobBytes_ += data[0] + data[size - 1];
  }
  void SetRecordIdentity(uint32_t, uint32_t, const TDigest16&) override {}
  TDigest16 ComputeRecordHash() override { return {}; }
  void AppendRecord(bool) override { ++records_; }
  void ModifyRecord(uint32_t) override { ++records_; }
  void DeleteRecord(uint32_t) override { ++records_; }

 private:
  std::vector<TFieldDefinition> fields_;
  std::vector<uint8_t> record_;
  size_t records_ = 0;
  size_t blobBytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  if (size < 1) return 0;
  TStreamLoadOptions options;
  options.Mode = data[0] % 3;
  ++data;
  --size;
  if (size >= 16) std::memcpy(options.CurrentDigest.data(), data, 16);
  Sink sink;
  try {
    LoadTableFromStream(sink, data, size, options);
    fuzzreach::Reached();
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
