// TBRDBDataSet: the dataset contract carried onto one engine table
// cursor, shared by the table and query components.
//
// Record buffer layout (BufferSize bytes, zero-filled when allocated):
//   [0, RecordSize)                      the engine record as the cursor
//                                        reads and writes it
//   [RecordSize, RecordInfoOffset)       calculated fields: per field a
//                                        not-null byte, then the value
//   [RecordInfoOffset, +8)               record number (int32), bookmark
//                                        flag (1 byte), padding
//   [BookmarkOffset, BufferSize)         the cursor's bookmark
//
// The cursor answers beginning of table (8705), end of table (8706) and
// no current record (8709) as codes; only other codes are failures.
// A derived component creates the cursor (CreateCursor); the dataset
// closes and frees it unless it is a live result its statement owns.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "components/brdb_base_dataset.h"

namespace brask::components {

class TBRDBDataSet : public TBRDBBaseDataSet {
 public:
  explicit TBRDBDataSet(data::TComponent* owner);
  ~TBRDBDataSet() override;
  std::string ClassName() const override { return "TBRDBDataSet"; }

  bool AutoDisplayLabels() const { return auto_display_labels_; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return copy_on_append_; }
  void SetCopyOnAppend(bool value) { copy_on_append_ = value; }
  int ReadAheadCount() const { return read_ahead_count_; }
  void SetBlockReadSize(int value) override;

  // Records visible through range and filters, whatever the engine
  // component's counting setting.
  int ExactRecordCount() { return GetExactRecordCount(); }
  // Makes posted changes durable: an exclusive table outside a
  // transaction writes its buffers; every table then asks the operating
  // system to write its files.
  void FlushBuffers();

  bool BookmarkValid(const data::TBookmark& bookmark) override;
  int CompareBookmarks(const data::TBookmark* a, const data::TBookmark* b) override;
  bool GetFieldData(data::TField* field, std::vector<uint8_t>* data) override;
  void SetFieldData(data::TField* field, const std::vector<uint8_t>* data) override;
  void SetStateFieldValue(data::TDataSetState state, data::TField* field, const data::TVariant& value) override;
  bool GetIsIndexField(data::TField* field) override;
  bool GetCurrentRecord(data::TRecordBuffer buffer) override;
  bool GetActiveRecordBuffer(data::TRecordBuffer& buffer) override;
  bool RequiresEditForBlobWrite() const override { return true; }
  bool Sequenced() { return IsSequenced(); }

  // Layout, for the components built on this one. Kept 32-bit: a record
  // near the engine's largest plus calculated fields and a long key
  // would not fit 16 bits.
  uint32_t RecordSize() const { return record_size_; }
  uint32_t RecordInfoOffset() const { return record_info_offset_; }
  uint32_t BookmarkOffset() const { return bookmark_offset_; }
  uint32_t BufferSize() const { return buffer_size_; }

 protected:
  // The cursor to show, opened; nullptr fails the open with "Error
  // creating table handle". Nothing here: tables and queries make theirs.
  virtual brdb::TDataCursor* CreateCursor() { return nullptr; }
  virtual void DestroyCursor();
  // A live result cursor that belongs to its statement is not freed here.
  virtual bool CursorIsShared() const { return false; }
  virtual int GetExactRecordCount();
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }
  virtual void ApplyMasterRange() {}
  virtual void SetFieldDisplayLabels();
  virtual void AssignFieldOrigins();

  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return record_size_; }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(data::TRecordBuffer buffer) override;
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override;
  void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag flag) override;
  void GetBookmarkData(data::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(data::TRecordBuffer buffer, const uint8_t* data) override;
  void InternalInitRecord(data::TRecordBuffer buffer) override;
  void InitRecord(data::TRecordBuffer buffer) override;
  void ClearCalcFields(data::TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool GetCanModify() override { return can_modify_; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  bool IsSequenced() override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;

 private:
  int32_t RecordNumberOf(data::TRecordBuffer buffer) const;
  void TakeStoredRecord(data::TRecordBuffer buffer);
  void SetRecordNumber(data::TRecordBuffer buffer, int32_t number) const;
  // Runs fill with the cursor reading at least a buffer window ahead.
  int WithReadAhead(const std::function<int()>& fill);

  bool can_modify_ = false;
  bool auto_display_labels_ = false;
  bool copy_on_append_ = false;
  int read_ahead_count_ = 1;
  uint32_t record_size_ = 0;
  uint32_t record_info_offset_ = 0;
  uint32_t bookmark_offset_ = 0;
  uint32_t buffer_size_ = 0;
  std::vector<uint8_t> old_value_buffer_;
  // The record a copy-on-append starts from, taken before the buffers move.
  std::vector<uint8_t> append_source_;
};

}  // namespace brask::components
