// An in-memory table of records behind ITableRowSource and ITableRowSink,
// for the tests of the whole-table transfers. Records are record buffers
// in the engine's layout; BLOB contents are kept beside them. Physical
// record N is records[N - 1]; deleted records stay with status 1.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/md5.h"
#include "engine/storage/table_rows.h"
#include "support/field_layout.h"

namespace brdb::test {

// Keeps two separate scratch rows: GetNextRecord and ReadPhysicalRecord copy a stored row into
// current_, which the source side exposes, while the sink setters build work_, which AppendRecord
// and ModifyRecord store. A new record starts with InitRecord, goes through the setters and ends
// in AppendRecord. ModifyRecord and DeleteRecord ignore their argument and find the target by the
// record ID held in work_, so SetRecordIdentity has to run after InitRecord, which zeroes that ID,
// and before either of them.
class MemoryRowTable : public ITableRowSource, public ITableRowSink {
 public:
  // Blobs is keyed by the zero-based field index. The null flag in Buffer still decides whether a
  // BLOB is null; a set flag without an entry here reads as empty.
  struct Row {
    std::vector<uint8_t> Buffer;
    std::map<size_t, std::vector<uint8_t>> Blobs;
  };

  MemoryRowTable(std::string name, std::vector<TFieldDefinition> fields)
      : name_(std::move(name)), fields_(std::move(fields)) {
    // Each field takes one null flag byte followed by PhysicalSize value bytes, so Offset points
    // at the flag and the value starts at Offset + 1. Fields of sizes 11 and 4 lie at header + 0
    // and header + 12 and end at header + 17.
    uint32_t offset = kRecordHeaderSize;
    for (size_t i = 0; i < fields_.size(); ++i) {
      fields_[i].FieldNumber = static_cast<uint16_t>(i + 1);
      fields_[i].Offset = static_cast<uint16_t>(offset);
      offset += fields_[i].PhysicalSize + 1u;
    }
    // Rounds up to a multiple of 8: 41 becomes 48, while 40 stays 40.
    recordSize_ = (offset + 7) / 8 * 8;
    // Sizes work_ before a setter can write to it. Defaults is still empty at this point, so
    // defaults added later take effect from the next InitRecord.
    InitRecord();
  }
  // Fields from a table description ("Name:s10,Age:i").
  MemoryRowTable(std::string name, const std::string& description)
      : MemoryRowTable(std::move(name), brask::testing::LaidOutFields(description)) {}

  // --- test controls
  std::vector<Row> Records;
  uint32_t LastID = 0;
  // Field index whose present values must be unique (BRDB_KEYVIOL otherwise).
  std::optional<size_t> UniqueField;
  // Raw default values (record format) that InitRecord sets.
  std::map<size_t, std::vector<uint8_t>> Defaults;
  int Appends = 0;

  size_t RecordSize() const { return recordSize_; }
  // Live records, in physical order.
  std::vector<const Row*> Live() const {
    // The pointers refer into Records and become invalid when an append reallocates it.
    std::vector<const Row*> out;
    for (const Row& r : Records)
      if (r.Buffer[0] != kRecordDeleted) out.push_back(&r);
    return out;
  }
  bool IsNull(const Row& r, size_t f) const { return r.Buffer[fields_[f].Offset] == 0; }
  std::string Text(const Row& r, size_t f) const {
    if (IsNull(r, f)) return "<null>";
    const uint8_t* v = r.Buffer.data() + fields_[f].Offset + 1;
    if (fields_[f].DataType == kTypeBlob) {
      auto it = r.Blobs.find(f);
      return it == r.Blobs.end() ? std::string() : std::string(it->second.begin(), it->second.end());
    }
    // The bound lets a value that fills its field without a terminating zero be read without
    // running into the next field.
    return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v),
                                                                  fields_[f].PhysicalSize));
  }
  template <class T>
  T Value(const Row& r, size_t f) const {
    T v;
    std::memcpy(&v, r.Buffer.data() + fields_[f].Offset + 1, sizeof v);
    return v;
  }
  // Adds a live record through the sink interface: texts for string
  // fields, raw values via the setter.
  void Add(const std::vector<std::optional<std::string>>& texts) {
    InitRecord();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!texts[i]) {
        SetFieldNull(i);
      } else if (fields_[i].DataType == kTypeBlob) {
        SetBlobData(i, reinterpret_cast<const uint8_t*>(texts[i]->data()), texts[i]->size());
      } else {
        std::vector<uint8_t> v(fields_[i].PhysicalSize, 0);
        // Longer texts are cut so that a final zero remains: with a PhysicalSize of 11, at most 10
        // characters are copied.
        std::memcpy(v.data(), texts[i]->data(), std::min(texts[i]->size(), v.size() - 1));
        SetFieldData(i, v.data());
      }
    }
    AppendRecord(false);
  }
  template <class T>
  void SetRaw(size_t f, T value) {
    work_.Buffer[fields_[f].Offset] = 1;
    std::memcpy(work_.Buffer.data() + fields_[f].Offset + 1, &value, sizeof value);
  }

  // --- ITableRowSource
  std::string TableName() const override { return name_; }
  const std::vector<TFieldDefinition>& Fields() const override { return fields_; }
  void SetToBegin() override { cursor_ = 0; }
  bool GetNextRecord() override {
    while (cursor_ < Records.size()) {
      size_t i = cursor_++;
      if (Records[i].Buffer[0] == kRecordDeleted) continue;
      current_ = Records[i];
      // Writes the physical number into the copy, leaving the stored row untouched. Index 0 gets
      // link 1.
      SetRecordLink(current_.Buffer.data(), static_cast<uint32_t>(i + 1));
      return true;
    }
    return false;
  }
  uint32_t GetRecordCount() override { return static_cast<uint32_t>(Live().size()); }
  // Counts deleted records too, unlike GetRecordCount: three records with one deleted give 3 here
  // and 2 there.
  uint32_t GetLastRecordNumber() override { return static_cast<uint32_t>(Records.size()); }
  bool ReadPhysicalRecord(uint32_t number) override {
    // Zero is refused first because number - 1 would wrap. Deleted records are returned as well,
    // and the cursor of GetNextRecord does not move.
    if (number == 0 || number > Records.size()) return false;
    current_ = Records[number - 1];
    return true;
  }
  const uint8_t* CurrentRecord() const override { return current_.Buffer.data(); }
  size_t CurrentRecordSize() const override { return current_.Buffer.size(); }
  void AppendBlob(size_t field, std::vector<uint8_t>& out) override {
    auto it = current_.Blobs.find(field);
    if (it != current_.Blobs.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }

  // --- ITableRowSink
  void InitRecord() override {
    work_ = Row{};
    work_.Buffer.assign(recordSize_, 0);
    for (const auto& [f, bytes] : Defaults) {
      work_.Buffer[fields_[f].Offset] = 1;
      std::memcpy(work_.Buffer.data() + fields_[f].Offset + 1, bytes.data(), bytes.size());
    }
  }
  void SetFieldNull(size_t field) override {
    const TFieldDefinition& d = fields_.at(field);
    // Flag and value are cleared together, so the hash of a null field does not depend on the
    // value it held before.
    std::memset(work_.Buffer.data() + d.Offset, 0, d.PhysicalSize + 1u);
    work_.Blobs.erase(field);
  }
  void SetFieldData(size_t field, const uint8_t* value) override {
    const TFieldDefinition& d = fields_.at(field);
    std::memcpy(work_.Buffer.data() + d.Offset + 1, value, d.PhysicalSize);
    // An empty string counts as null.
    work_.Buffer[d.Offset] = (d.DataType == kTypeString && value[0] == 0) ? 0 : 1;
  }
  void SetBlobData(size_t field, const uint8_t* data, size_t size) override {
    const TFieldDefinition& d = fields_.at(field);
    work_.Buffer[d.Offset] = 1;
    work_.Blobs[field].assign(data, data + size);
  }
  void SetRecordIdentity(uint32_t recordNumber, uint32_t recordID, const TDigest16& hash) override {
    SetRecordLink(work_.Buffer.data(), recordNumber);
    SetRecordIDOf(work_.Buffer.data(), recordID);
    SetRecordHashOf(work_.Buffer.data(), hash);
  }
  TDigest16 ComputeRecordHash() override {
    // Skipping the header keeps the status byte and other header contents out of the hash. BLOB
    // contents are not part of it either, since they live outside the buffer.
    std::string_view bytes(reinterpret_cast<const char*>(work_.Buffer.data()) + kRecordHeaderSize,
                           work_.Buffer.size() - kRecordHeaderSize);
    return MD5OfString(bytes);
  }
  void AppendRecord(bool keepIdentity) override {
    // Runs before anything changes, so a key violation leaves Records, LastID and Appends as they
    // were.
    CheckUnique(nullptr);
    Row r = work_;
    const uint32_t number = static_cast<uint32_t>(Records.size() + 1);
    r.Buffer[0] = kRecordLive;
    if (!keepIdentity) {
      SetRecordIDOf(r.Buffer.data(), ++LastID);
      SetRecordLink(r.Buffer.data(), number);
      // ComputeRecordHash reads work_, not r. The copy also leaves the new ID in work_ for a
      // following ModifyRecord or DeleteRecord.
      work_ = r;
      SetRecordHashOf(r.Buffer.data(), ComputeRecordHash());
    } else {
      // Keeps later generated IDs above the ones brought in: with LastID 4, a kept ID of 9 makes
      // the next generated one 10, while a kept ID of 2 changes nothing.
      LastID = std::max(LastID, GetRecordIDOf(r.Buffer.data()));
    }
    Records.push_back(std::move(r));
    ++Appends;
  }
  void ModifyRecord(uint32_t) override {
    Row* r = FindByID(GetRecordIDOf(work_.Buffer.data()));
    CheckUnique(r);
    // The target keeps its own header, and with it its status.
    std::memcpy(r->Buffer.data() + kRecordHeaderSize, work_.Buffer.data() + kRecordHeaderSize,
                recordSize_ - kRecordHeaderSize);
    r->Blobs = work_.Blobs;
    work_ = *r;
    SetRecordHashOf(r->Buffer.data(), ComputeRecordHash());
  }
  void DeleteRecord(uint32_t) override {
    Row* r = FindByID(GetRecordIDOf(work_.Buffer.data()));
    // The row stays in place so that the physical numbers of later records do not shift.
    r->Buffer[0] = kRecordDeleted;
  }

 private:
  // Raises when no live record has the ID, so callers use the result without a null test.
  Row* FindByID(uint32_t id) {
    for (Row& r : Records)
      if (r.Buffer[0] != kRecordDeleted && GetRecordIDOf(r.Buffer.data()) == id) return &r;
    RaiseEngineError(BRDB_KEYORRECDELETED, name_);
  }
  void CheckUnique(const Row* self) {
    if (!UniqueField) return;
    const TFieldDefinition& d = fields_[*UniqueField];
    const uint8_t* mine = work_.Buffer.data() + d.Offset;
    // Nulls do not collide, so several records may leave the unique field null.
    if (mine[0] == 0) return;
    for (const Row& r : Records) {
      if (&r == self || r.Buffer[0] == kRecordDeleted) continue;
      if (std::memcmp(r.Buffer.data() + d.Offset, mine, d.PhysicalSize + 1u) == 0)
        RaiseEngineError(BRDB_KEYVIOL, name_);
    }
  }

  std::string name_;
  std::vector<TFieldDefinition> fields_;
  uint32_t recordSize_ = 0;
  size_t cursor_ = 0;
  Row current_;
  Row work_;
};

}  // namespace brdb::test
