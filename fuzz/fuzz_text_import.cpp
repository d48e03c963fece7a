// Hostile import text: the first byte picks the delimiter and whether the
// first line names the fields; the rest is the file. The import must end
// in an engine error or a count, never a crash or an out-of-bounds read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/text_import_export.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

// The type and size must be set before SetFieldPhysicalSize runs, since Sink lays out and copies
// its fields by PhysicalSize.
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

class Sink : public ITableRowSink {
 public:
  Sink() {
    fields_ = {Field("A", kTypeString, 20), Field("B", kTypeInteger), Field("C", kTypeBlob),
               Field("D", kTypeBCD, 0, 2),  Field("E", kTypeTimestamp), Field("F", kTypeFloat),
               Field("G", kTypeBoolean),    Field("H", kTypeDate),      Field("I", kTypeTime)};
    // Each field takes one flag byte followed by PhysicalSize value bytes, so a field of 4 bytes
    // moves the next offset on by 5. The buffer ends exactly after the last field.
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
  // Clears only the flag byte; the old value bytes stay behind it.
  void SetFieldNull(size_t f) override { record_.at(fields_.at(f).Offset) = 0; }
  // Reads PhysicalSize bytes whatever the caller holds, so value must point to at least that many.
  // A bad field index makes at() throw std::out_of_range, which the target does not catch.
  void SetFieldData(size_t f, const uint8_t* value) override {
    const TFieldDefinition& d = fields_.at(f);
    record_.at(d.Offset) = 1;
    std::memcpy(record_.data() + d.Offset + 1, value, d.PhysicalSize);
  }
  void SetBlobData(size_t, const uint8_t*, size_t) override {}
  void SetRecordIdentity(uint32_t, uint32_t, const TDigest16&) override {}
  TDigest16 ComputeRecordHash() override { return {}; }
  void AppendRecord(bool) override {}
  void ModifyRecord(uint32_t) override {}
  void DeleteRecord(uint32_t) override {}

  std::vector<TFieldDefinition> fields_;
  std::vector<uint8_t> record_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Without a first byte there are no options to read, and size - 1 below would wrap.
  if (size < 1) return 0;
  TTextTransferOptions options;
  const char delimiters[] = {',', ';', '\t', '|'};
  // Example: 0x0D picks ';' (bits 0-1 are 1), a header line (bit 2) and a decimal comma (bit 3).
  // 0x08 makes the comma both delimiter and decimal separator.
  options.Delimiter = delimiters[data[0] & 3];
  options.Headers = (data[0] & 4) != 0;
  options.DateFormat = "dd/mm/yyyy";
  options.TimeFormat = "hh:mm:ss.zzz";
  options.DecimalSeparator = (data[0] & 8) ? "," : ".";
  Sink sink;
  size_t pos = 1;
  TTextInput input;
  input.Size = size - 1;
  // pos starts past the option byte and never exceeds size, so size - pos cannot wrap; at the end
  // of the input the reader returns 0.
  input.Read = [&](char* buffer, size_t count) {
    size_t n = std::min(count, size - pos);
    std::memcpy(buffer, data + pos, n);
    pos += n;
    return n;
  };
  try {
    // Without a header line the columns follow the sink's own field order; with one, the list
    // passed is empty.
    ImportTableText(sink, input, options.Headers ? std::vector<TFieldDefinition>{} : sink.fields_, options);
    fuzzreach::Reached();
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
