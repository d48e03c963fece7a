// TBRDBBaseDataSet: what every dataset over an engine cursor shares, the
// tables and queries as well as the one-record view that triggers see:
// the cursor it shows, the record buffer that BLOB streams and field data
// work on, field definitions taken from engine field descriptions, and the
// per-record note of which BLOB fields a stream has changed.
//
// A changed BLOB stays open in the cursor until the record is posted or
// cancelled; a second stream on the same field in the same edit works on
// that open BLOB instead of opening the stored value again.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/dataset/data_set.h"
#include "platform/dataset/field_type_mapping.h"

namespace brdb {
class TDataCursor;
struct TFieldDefinition;
}  // namespace brdb

namespace brask::components {

class TBRDBBaseDataSet : public data::TDataSet {
 public:
  explicit TBRDBBaseDataSet(data::TComponent* owner) : data::TDataSet(owner) {}
  std::string ClassName() const override { return "TBRDBBaseDataSet"; }

  // nullptr while closed.
  brdb::TDataCursor* Cursor() const { return cursor_; }

  // The engine record buffer the current state reads and writes; false
  // when the state has none.
  virtual bool GetActiveRecordBuffer(data::TRecordBuffer& buffer) = 0;
  // Field numbers given to the cursor's BLOB and field operations are
  // table field numbers (the trigger view) rather than cursor positions.
  virtual bool UsesTableFieldNumbers() const { return false; }
  // A table or query: a writing BLOB stream demands an editing state.
  // Other engine datasets hand out a reading stream instead.
  virtual bool RequiresEditForBlobWrite() const { return false; }

  // Whether a stream changed field's BLOB in the current record.
  bool BlobModified(const data::TField* field) const;
  void SetBlobModified(const data::TField* field);

  std::unique_ptr<data::TStream> CreateBlobStream(data::TField* field, data::TBlobStreamMode mode) override;
  int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& bytes) override;
  void CloseBlob(data::TField* field) override;

  // The values of a platform field definition read from an engine one.
  static data::TFieldDefValues DescribeField(const brdb::TFieldDefinition& definition);
  static bool IsHiddenField(const brdb::TFieldDefinition& definition);
  static bool IsComputedField(const brdb::TFieldDefinition& definition);

 protected:
  // Adds a platform field definition; nothing for a type the platform
  // does not know. AutoInc fields are never required (the engine fills
  // them).
  virtual void AddFieldDef(const data::TFieldDefValues& values);
  void FreeFieldBuffers() override { modified_blobs_.clear(); }

  // Engine field value <-> the platform's native bytes. The engine keeps
  // strings in a fixed slot with a terminator; the platform wants the
  // text and its terminator only.
  bool ReadFieldValue(const data::TField* field, const uint8_t* record, std::vector<uint8_t>* data);
  void WriteFieldValue(const data::TField* field, uint8_t* record, const std::vector<uint8_t>* data);
  // Whether the BLOB field of record holds a value (an open BLOB counts by
  // its current length).
  bool BlobHasValue(const data::TField* field, const uint8_t* record);
  // A whole BLOB value set through the field (nullptr: empty), written
  // through a stream, which reports the change itself. A memo's native
  // value ends with a terminator that is not part of the stored text.
  void WriteBlobValue(data::TField* field, const std::vector<uint8_t>* data);

  brdb::TDataCursor* cursor_ = nullptr;

 private:
  std::set<int> modified_blobs_;
};

}  // namespace brask::components
