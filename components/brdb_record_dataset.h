// TBRDBRecordDataSet: a one-record dataset over a record buffer that the
// engine owns, the view a trigger or record-error handler gets of the
// record being written. Every platform buffer is the engine's buffer
// itself, so values written through the fields change the record the
// engine goes on to store; posting only ends the edit state.
#pragma once

#include <cstdint>
#include <vector>

#include "components/brdb_base_dataset.h"

namespace brask::components {

class TBRDBRecordDataSet : public TBRDBBaseDataSet {
 public:
  explicit TBRDBRecordDataSet(data::TComponent* owner) : TBRDBBaseDataSet(owner) {}
  ~TBRDBRecordDataSet() override;
  std::string ClassName() const override { return "TBRDBRecordDataSet"; }

  // Stores what the view shows; the caller opens or refreshes it.
  void AttachRecord(brdb::TDataCursor* cursor, int32_t recordNumber, uint8_t* buffer, uint8_t* oldValues,
                    bool useTableFieldNumbers);
  uint8_t* RecordBuffer() const { return buffer_; }

  bool GetActiveRecordBuffer(data::TRecordBuffer& buffer) override;
  bool UsesTableFieldNumbers() const override { return use_table_field_numbers_; }
  bool GetFieldData(data::TField* field, std::vector<uint8_t>* data) override;
  void SetFieldData(data::TField* field, const std::vector<uint8_t>* data) override;
  void SetStateFieldValue(data::TDataSetState state, data::TField* field, const data::TVariant& value) override;
  bool GetIsIndexField(data::TField* field) override;

 protected:
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }
  data::TRecordBuffer AllocRecordBuffer() override { return buffer_; }
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override { buffer = nullptr; }
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
  int GetRecordSize() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalGotoBookmark(const uint8_t*) override {}
  void InternalSetToRecord(data::TRecordBuffer) override {}
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer) override { return data::bfCurrent; }
  void SetBookmarkFlag(data::TRecordBuffer, data::TBookmarkFlag) override {}
  void GetBookmarkData(data::TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(data::TRecordBuffer, const uint8_t*) override {}
  void InternalInitRecord(data::TRecordBuffer) override {}
  void InitRecord(data::TRecordBuffer) override {}
  void ClearCalcFields(data::TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalAddRecord(data::TRecordBuffer, bool) override {}
  void InternalDelete() override {}
  bool GetCanModify() override { return true; }
  int GetRecordCount() override { return 1; }
  int GetRecNo() override { return record_number_; }

 private:
  bool use_table_field_numbers_ = false;
  bool open_ = false;
  int32_t record_number_ = 0;
  uint8_t* buffer_ = nullptr;
  uint8_t* old_values_ = nullptr;
  int position_ = 0;
  std::vector<uint16_t> key_fields_;
};

}  // namespace brask::components
