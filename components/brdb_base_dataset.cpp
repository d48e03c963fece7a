/*
 * Connects platform dataset fields to an engine cursor: engine field descriptions become platform
 * field definitions, and values move between a record buffer and byte vectors. Plain values go
 * through ReadFieldValue and WriteFieldValue, while BLOB content goes through a stream or
 * GetBlobFieldData. UsesTableFieldNumbers selects the numbering that the cursor calls expect.
 * Streams note the fields they changed in modified_blobs_, and that note decides whether a later
 * stream opens the BLOB again or works on the one already open.
 */
#include "components/brdb_base_dataset.h"

#include <algorithm>
#include <cstring>

#include "components/brdb_blob_stream.h"
#include "engine/public/cursor.h"
#include "engine/public/field_types.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"

namespace brask::components {

namespace {
// Cursor-area bytes of an engine field definition.
constexpr size_t kComputedFlag = 0;
constexpr size_t kHiddenFlag = 5;
}  // namespace

bool TBRDBBaseDataSet::IsHiddenField(const brdb::TFieldDefinition& d) { return d.CursorArea[kHiddenFlag] != 0; }
bool TBRDBBaseDataSet::IsComputedField(const brdb::TFieldDefinition& d) { return d.CursorArea[kComputedFlag] != 0; }

// Needs no cursor or open dataset: it gathers the engine's values into a plain description and
// leaves the type mapping to ConvertFieldDefinition.
data::TFieldDefValues TBRDBBaseDataSet::DescribeField(const brdb::TFieldDefinition& d) {
  data::TEngineFieldDescription e;
  e.FieldNo = d.FieldNumber;
  e.Name = d.Name;
  e.DataType = d.DataType;
  e.SubType = d.SubType;
  e.Length = d.Size;
  e.Scale = d.Scale;
  e.Required = d.Required != 0;
  e.DefaultValue = d.DefaultValue;
  e.MinValue = d.MinValue;
  e.MaxValue = d.MaxValue;
  e.Description = d.Description;
  e.CharCase = d.CharCase;
  e.Compression = d.Compression;
  return data::ConvertFieldDefinition(e);
}

void TBRDBBaseDataSet::AddFieldDef(const data::TFieldDefValues& v) {
  if (v.DataType == data::ftUnknown) return;
  data::TFieldDef* def = FieldDefs().Add(v.Name, v.DataType, v.Size, v.DataType == data::ftAutoInc ? false : v.Required);
  // The number is carried over from v, so a type skipped above leaves a gap instead of renumbering
  // what follows: fields 1, 2, 3 with 2 unknown give definitions numbered 1 and 3.
  def->SetFieldNo(v.FieldNo);
}

// Keyed by field number rather than by field object, so every stream on that field in this dataset
// sees the same note.
bool TBRDBBaseDataSet::BlobModified(const data::TField* field) const {
  return modified_blobs_.count(field->FieldNo()) != 0;
}

void TBRDBBaseDataSet::SetBlobModified(const data::TField* field) { modified_blobs_.insert(field->FieldNo()); }

std::unique_ptr<data::TStream> TBRDBBaseDataSet::CreateBlobStream(data::TField* field, data::TBlobStreamMode mode) {
  return std::make_unique<TBRDBBlobStream>(field, mode);
}

int TBRDBBaseDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& bytes) {
  data::TRecordBuffer record = nullptr;
  // A closed dataset, a field without a positive number or a state without a record gives 0 bytes,
  // not an error. The check also has to precede the narrowing cast below.
  if (cursor_ == nullptr || fieldNo <= 0 || !GetActiveRecordBuffer(record)) return 0;
  const auto no = static_cast<uint16_t>(fieldNo);
  const bool byTable = UsesTableFieldNumbers();
  int32_t size = cursor_->OpenBlob(no, record, {.Mode = brdb::kBlobReadOnly, .ByTableField = byTable});
  try {
    if (size > 0) {
      // The vector grows but is not shrunk. With 100 bytes passed in and a BLOB of 40, the result
      // is 40 and the last 60 bytes are old content, so callers must go by the returned size.
      if (bytes.size() < static_cast<size_t>(size)) bytes.resize(static_cast<size_t>(size));
      size = cursor_->GetBlob(no, record, 0, bytes.data(), size, byTable);
    }
  } catch (...) {
    // Frees the BLOB before the error goes on, so a failed read does not leave it open in the
    // cursor.
    cursor_->FreeBlob(no, record, byTable);
    throw;
  }
  cursor_->FreeBlob(no, record, byTable);
  return size;
}

void TBRDBBaseDataSet::CloseBlob(data::TField* field) {
  data::TRecordBuffer record = nullptr;
  if (cursor_ == nullptr || field->FieldNo() <= 0 || !GetActiveRecordBuffer(record)) return;
  cursor_->FreeBlob(static_cast<uint16_t>(field->FieldNo()), record, UsesTableFieldNumbers());
}

bool TBRDBBaseDataSet::BlobHasValue(const data::TField* field, const uint8_t* record) {
  const auto no = static_cast<uint16_t>(field->FieldNo());
  // An open BLOB is judged by its length in the cursor, so one that a write stream has just
  // emptied counts as having no value. The record's null flag is consulted when the BLOB is not
  // open.
  if (brdb::TBlobBuffer* open = cursor_->FindOpenBlob(no, record, UsesTableFieldNumbers())) {
    (void)open;
    return cursor_->GetBlobSize(no, record, UsesTableFieldNumbers()) > 0;
  }
  bool isNull = true;
  if (UsesTableFieldNumbers()) cursor_->GetTableFieldData(no, record, nullptr, isNull);
  else cursor_->GetFieldData(no, record, nullptr, isNull);
  return !isNull;
}

void TBRDBBaseDataSet::WriteBlobValue(data::TField* field, const std::vector<uint8_t>* data) {
  // Creating the stream in write mode already empties the BLOB, so returning early for null data
  // leaves the field empty. The change is reported when the stream is destroyed on leaving this
  // method.
  std::unique_ptr<data::TStream> stream = CreateBlobStream(field, data::TBlobStreamMode::bmWrite);
  if (data == nullptr) return;
  size_t size = data->size();
  // Memo bytes a, b, c, 0 store three bytes; a memo without a zero is stored whole. Other BLOB
  // types keep their zeros, since those may be data.
  if (field->DataType() == data::ftMemo) size = std::find(data->begin(), data->end(), uint8_t{0}) - data->begin();
  if (size > 0) stream->WriteBuffer(data->data(), static_cast<int64_t>(size));
}

bool TBRDBBaseDataSet::ReadFieldValue(const data::TField* field, const uint8_t* record,
                                      std::vector<uint8_t>* data) {
  if (field->IsBlob()) return BlobHasValue(field, record);
  const auto no = static_cast<uint16_t>(field->FieldNo());
  const brdb::TFieldDefinition& def =
      UsesTableFieldNumbers() ? cursor_->GetTableFieldDefinition(no) : cursor_->GetFieldDefinition(no);
  // Room for the slot, at least 8 bytes, plus one spare zero: a slot of 4 gives 9 bytes, a slot of
  // 20 gives 21.
  std::vector<uint8_t> value(std::max<size_t>(def.PhysicalSize, 8) + 1, 0);
  bool isNull = true;
  if (UsesTableFieldNumbers()) cursor_->GetTableFieldData(no, record, value.data(), isNull);
  else cursor_->GetFieldData(no, record, value.data(), isNull);
  if (isNull) return false;
  // Callers may pass no vector when they just want to know whether the field has a value.
  if (data != nullptr) {
    if (def.DataType == brdb::kTypeString) {
      // The text and its terminator; a slot without one ends at its size.
      const auto end = std::find(value.begin(), value.begin() + def.PhysicalSize, uint8_t{0});
      data->assign(value.begin(), end);
      // The range copied above stops before the zero, so the terminator is added back: "abc" in a
      // 20-byte slot comes out as four bytes.
      data->push_back(0);
    } else {
      data->assign(value.begin(), value.begin() + def.PhysicalSize);
    }
  }
  return true;
}

void TBRDBBaseDataSet::WriteFieldValue(const data::TField* field, uint8_t* record,
                                       const std::vector<uint8_t>* data) {
  const auto no = static_cast<uint16_t>(field->FieldNo());
  // Stays null when no data is given, which keeps "no value" distinct from a buffer of zeros.
  const void* value = nullptr;
  std::vector<uint8_t> bytes;
  if (data != nullptr) {
    const brdb::TFieldDefinition& def =
        UsesTableFieldNumbers() ? cursor_->GetTableFieldDefinition(no) : cursor_->GetFieldDefinition(no);
    // At least the engine's slot, zero-filled, so a short value never lets
    // the engine read past it; texts always terminated.
    bytes.assign(std::max<size_t>(data->size(), def.PhysicalSize) + 1, 0);
    // Fits in both directions: 3 bytes for a slot of 20 land in a buffer of 21, and 30 bytes for
    // the same slot get a buffer of 31.
    std::copy(data->begin(), data->end(), bytes.begin());
    value = bytes.data();
  }
  if (UsesTableFieldNumbers()) cursor_->SetTableFieldData(no, record, value);
  else cursor_->SetFieldData(no, record, value);
}

}  // namespace brask::components
