// TBRDBRecord: the record that trigger and record-error events see: the
// cursor a write runs on and the record buffer it writes, shown as a
// one-record dataset whose fields read and write that buffer. It is
// attached for the length of one event call and detached afterwards; one
// object per cursor, kept with the cursor and freed with it.
#pragma once

#include <cstdint>
#include <memory>

#include "components/brdb_record_dataset.h"
#include "engine/public/engine.h"
#include "platform/dataset/persistent.h"

namespace brdb {
class TDataCursor;
}

namespace brask::components {

class TBRDBRecord : public data::TObject, public brdb::TAttachedObject {
 public:
  TBRDBRecord();
  ~TBRDBRecord() override;
  std::string ClassName() const override { return "TBRDBRecord"; }

  bool Attached() const { return cursor_ != nullptr; }
  // Shows buffer (the record numbered recordNumber) of cursor; the view
  // is opened, or refreshed when it is open already. oldValues may be
  // nullptr (old values then read as null).
  void Attach(brdb::TDataCursor* cursor, int32_t recordNumber, uint8_t* buffer, uint8_t* oldValues,
              bool useTableFieldNumbers);
  // What the engine's event bridges call around one event: attaches the
  // record being written (by table field numbers) and puts the view into
  // the edit state; Detach ends the edit and forgets the record.
  void Attach(brdb::TDataCursor* cursor, const uint8_t* buffer);
  void Detach();
  void BeginEdit();
  // Posts when a field was changed, else cancels.
  void EndEdit();
  bool IsEditing() const;

  // nullptr while detached.
  brdb::TDataCursor* Cursor() const { return cursor_; }
  const uint8_t* Buffer() const { return buffer_; }
  TBRDBRecordDataSet* DataSet() const { return data_set_.get(); }

 private:
  brdb::TDataCursor* cursor_ = nullptr;
  const uint8_t* buffer_ = nullptr;
  std::unique_ptr<TBRDBRecordDataSet> data_set_;
};

}  // namespace brask::components
