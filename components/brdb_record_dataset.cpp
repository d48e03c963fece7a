/*
 * Implements a dataset whose single record is a buffer supplied from outside. AttachRecord only
 * stores the pointers; opening then builds field definitions from the cursor, notes the key fields
 * of the current index and binds the fields. Field reads and writes all pass through
 * GetActiveRecordBuffer, which picks the current or the old values by dataset state. Navigation
 * merely moves a counter around position 1.
 */
#include "components/brdb_record_dataset.h"

#include <algorithm>

#include "engine/public/cursor.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"

namespace brask::components {

TBRDBRecordDataSet::~TBRDBRecordDataSet() {
  Destroying();
  // Closing here, while this class's overrides are still in effect, lets InternalClose run. An
  // exception must not leave a destructor, so it is handed to the application's handler.
  try {
    Close();
  } catch (...) {
    data::HandleException(this);
  }
}

void TBRDBRecordDataSet::AttachRecord(brdb::TDataCursor* cursor, int32_t recordNumber, uint8_t* buffer,
                                      uint8_t* oldValues, bool useTableFieldNumbers) {
  cursor_ = cursor;
  record_number_ = recordNumber;
  buffer_ = buffer;
  old_values_ = oldValues;
  use_table_field_numbers_ = useTableFieldNumbers;
}

bool TBRDBRecordDataSet::GetActiveRecordBuffer(data::TRecordBuffer& buffer) {
  // Old values may be null; the false result then makes GetFieldData report no value instead of
  // reading the current buffer.
  buffer = State() == data::dsOldValue ? old_values_ : buffer_;
  return buffer != nullptr && cursor_ != nullptr;
}

int TBRDBRecordDataSet::GetRecordSize() { return cursor_ == nullptr ? 0 : cursor_->GetRecordSize(); }

void TBRDBRecordDataSet::InternalOpen() {
  if (cursor_ == nullptr || buffer_ == nullptr) data::DatabaseErrorFmt(data::Msg::HandleError, this);
  InternalInitFieldDefs();
  FieldDefs().SetUpdated(true);
  key_fields_.clear();
  // Natural order reads as the primary index.
  const int32_t index = cursor_->IsNaturalOrder() || cursor_->GetCurrentIndex() < 0 ? 0 : cursor_->GetCurrentIndex();
  const brdb::TIndexDescriptor d = cursor_->GetIndexDefinition(index);
  // Both limits apply: with a KeyFieldCount of 3 but only two entries in KeyFields, two are read.
  for (int i = 0; i < d.KeyFieldCount && i < static_cast<int>(d.KeyFields.size()); ++i) {
    key_fields_.push_back(d.KeyFields[static_cast<size_t>(i)]);
  }
  // The definitions must exist before default fields are created from them, and the fields must
  // exist before they are bound.
  if (DefaultFields()) CreateFields();
  BindFields(true);
  position_ = 0;
  open_ = true;
}

void TBRDBRecordDataSet::InternalClose() {
  BindFields(false);
  key_fields_.clear();
  open_ = false;
}

void TBRDBRecordDataSet::InternalInitFieldDefs() {
  if (cursor_ == nullptr) return;
  FieldDefs().BeginUpdate();
  try {
    ClearFieldDefs();
    const uint16_t count = cursor_->GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i) {
      const brdb::TFieldDefinition& d =
          use_table_field_numbers_ ? cursor_->GetTableFieldDefinition(i) : cursor_->GetFieldDefinition(i);
      if (IsHiddenField(d)) continue;
      data::TFieldDefValues v = DescribeField(d);
      // The number stays the cursor's own even when hidden fields are skipped: if field 2 of 3 is
      // hidden, the definitions carry 1 and 3. Key field lookup compares against these numbers.
      v.FieldNo = i;
      AddFieldDef(v);
    }
  } catch (...) {
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

data::TGetResult TBRDBRecordDataSet::GetRecord(data::TRecordBuffer, data::TGetMode mode, bool) {
  // Position 0 is before the record, 1 is on it and 2 is past it. After opening, the first gmNext
  // moves 0 to 1 and returns grOK, the second moves to 2 and returns grEOF; a gmPrior from there
  // returns to 1 with grOK.
  switch (mode) {
    case data::gmCurrent:
      return position_ == 1 ? data::grOK : position_ > 1 ? data::grEOF : data::grBOF;
    case data::gmNext:
      ++position_;
      return position_ == 1 ? data::grOK : data::grEOF;
    case data::gmPrior:
      --position_;
      return position_ < 1 ? data::grBOF : data::grOK;
  }
  return data::grError;
}

bool TBRDBRecordDataSet::GetFieldData(data::TField* field, std::vector<uint8_t>* data) {
  data::TRecordBuffer buffer = nullptr;
  if (field->FieldNo() <= 0 || !GetActiveRecordBuffer(buffer)) return false;
  return ReadFieldValue(field, buffer, data);
}

void TBRDBRecordDataSet::SetFieldData(data::TField* field, const std::vector<uint8_t>* data) {
  const data::TDataSetState s = State();
  if (s != data::dsEdit && s != data::dsInsert && s != data::dsSetKey) data::DatabaseErrorFmt(data::Msg::NotEditing, this);
  data::TRecordBuffer buffer = nullptr;
  if (!GetActiveRecordBuffer(buffer)) data::DatabaseErrorFmt(data::Msg::NotEditing, this);
  if (field->FieldNo() > 0) {
    if (field->IsBlob()) {
      WriteBlobValue(field, data);
      return;
    }
    WriteFieldValue(field, buffer, data);
  }
  // A field without a positive number has no place in the buffer, so nothing is stored for it, but
  // its change is still announced.
  DataEvent(data::TDataEvent::deFieldChange, field);
}

void TBRDBRecordDataSet::SetStateFieldValue(data::TDataSetState state, data::TField* field,
                                            const data::TVariant& value) {
  // Writes to old values are dropped silently, so the old buffer stays as it was attached.
  if (state == data::dsOldValue) return;
  TBRDBBaseDataSet::SetStateFieldValue(state, field, value);
}

bool TBRDBRecordDataSet::GetIsIndexField(data::TField* field) {
  // The sign test must come before the cast: a field number of -1 would become 65535 as uint16_t.
  return field->FieldNo() > 0 &&
         std::find(key_fields_.begin(), key_fields_.end(), static_cast<uint16_t>(field->FieldNo())) != key_fields_.end();
}

}  // namespace brask::components
