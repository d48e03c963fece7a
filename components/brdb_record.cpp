/*
 * Presents the record of one engine event as an editable dataset. The event form of Attach passes
 * cursor and buffer to the view, opens or refreshes it and enters the edit state; Detach leaves
 * that state and drops the pointers held here. The view object itself lives as long as its owner
 * and is reused from event to event.
 */
#include "components/brdb_record.h"

#include "engine/public/cursor.h"
#include "platform/dataset/application_hooks.h"

namespace brask::components {

TBRDBRecord::TBRDBRecord() : data_set_(std::make_unique<TBRDBRecordDataSet>(nullptr)) {}

TBRDBRecord::~TBRDBRecord() = default;

void TBRDBRecord::Attach(brdb::TDataCursor* cursor, int32_t recordNumber, uint8_t* buffer, uint8_t* oldValues,
                         bool useTableFieldNumbers) {
  cursor_ = cursor;
  buffer_ = buffer;
  data_set_->AttachRecord(cursor, recordNumber, buffer, oldValues, useTableFieldNumbers);
  // Detach does not close the view, so a later Attach normally finds it active and only has to
  // refresh it.
  if (data_set_->Active()) {
    data_set_->Refresh();
  } else {
    data_set_->Open();
  }
}

void TBRDBRecord::Attach(brdb::TDataCursor* cursor, const uint8_t* buffer) {
  // The engine hands the record it is about to store; the view writes
  // into it so that a before-trigger's changes are stored with it.
  auto* record = const_cast<uint8_t*>(buffer);
  Attach(cursor, static_cast<int32_t>(brdb::TDataCursor::GetRecordNumber(record)), record, nullptr, true);
  BeginEdit();
}

void TBRDBRecord::Detach() {
  // The pointers are cleared on both paths, so Attached() turns false even when ending the edit
  // throws.
  try {
    EndEdit();
  } catch (...) {
    cursor_ = nullptr;
    buffer_ = nullptr;
    throw;
  }
  cursor_ = nullptr;
  buffer_ = nullptr;
}

void TBRDBRecord::BeginEdit() { data_set_->Edit(); }

void TBRDBRecord::EndEdit() {
  // A handler may already have posted or cancelled; there is then nothing left to end.
  if (data_set_->State() != data::dsEdit) return;
  if (data_set_->Modified()) {
    data_set_->Post();
  } else {
    data_set_->Cancel();
  }
}

bool TBRDBRecord::IsEditing() const { return data_set_->State() == data::dsEdit; }

}  // namespace brask::components
