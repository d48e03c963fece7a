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
// Filters, searches and ranges (brdb_dataset_search.cpp) are the
// cursor's: the dataset keeps the filter handles (owned by the cursor) and
// six key buffers, and decides when to hand them over. A key buffer is an
// 8-byte header (byte 0: holds key values; bytes 4-7: how many leading key
// fields they cover, 0 meaning all) followed by one engine record that the
// key-editing state (dsSetKey) writes through the fields.
//
// The cursor answers beginning of table (BRDB_BOF), end of table
// (BRDB_EOF) and no current record (BRDB_NOCURRREC) as codes; only other codes are failures.
// A derived component creates the cursor (CreateCursor); the dataset
// closes and frees it unless it is a live result its statement owns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/brdb_base_dataset.h"
#include "platform/dataset/update_kind.h"

namespace brdb {
class TFilter;
}

namespace brask::data {
class TStream;
class TStringList;
}  // namespace brask::data

namespace brask::components {

class TBRDBDataSetUpdateObject;

// Settings of a text import or export.
struct TTextFileOptions {
  char Delimiter = ',';
  // Import: the first line names the fields (a field list is then
  // ignored). Export: the first line is written with the field names.
  bool Headers = false;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss";
  char DecSeparator = '.';
};

// Decides on one change a provider applies; the dataset is the delta.
using TUpdateRecordEvent =
    std::function<void(data::TDataSet* dataSet, data::TUpdateKind kind, data::TUpdateAction& action)>;

// The key buffers of a dataset, in this order.
enum class TKeyIndex : uint8_t { Lookup, RangeStart, RangeEnd, CurRangeStart, CurRangeEnd, Save };
inline constexpr size_t kKeyBufferCount = 6;
inline constexpr size_t kKeyHeaderSize = 8;
// The most key fields an index description or a locate takes.
inline constexpr int kMaxKeyFields = 128;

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

  // --- Filters and searching ----------------------------------------------
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(data::TFilterOptions value) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(data::TFilterRecordEvent handler) override;
  bool Locate(const std::string& keyFields, const data::TVariant& keyValues, data::TLocateOptions options) override;
  data::TVariant Lookup(const std::string& keyFields, const data::TVariant& keyValues,
                        const std::string& resultFields) override;
  // Ends the key-editing state as well: Post keeps the key values, Cancel
  // restores the buffer as it was before the edit.
  void Post() override;
  void Cancel() override;

  // Key fields of the cursor's current index (0 without one, and for a
  // live result shared with its statement).
  int IndexFieldCount() const { return index_field_count_; }
  // The dataset field of key field i; "Field index out of range" outside
  // 0..IndexFieldCount()-1, "Cannot access index field '...'" when the
  // dataset has no such field.
  data::TField* IndexField(int i);

  // Sets the filters and the range aside (the dataset forgets them, the
  // cursor keeps them), clears them (the cursor drops them too) and brings
  // them back. Clear answers whether a range was reset, Resume whether a
  // range was applied again.
  virtual void SuspendFiltersAndRange();
  virtual bool ClearFiltersAndRange();
  virtual bool ResumeFiltersAndRange();

  // --- Transfers: text files and table streams ----------------------------------
  // fields: nullptr for every field, in order. Answers the records read
  // or written. The table works on its table, the query on its result; a
  // dataset that is neither fails with "Operation not supported".
  virtual uint64_t ImportTable(const std::string& fileName, const TTextFileOptions& options = {},
                               const data::TStringList* fields = nullptr);
  virtual uint64_t ExportTable(const std::string& fileName, const TTextFileOptions& options = {},
                               const data::TStringList* fields = nullptr);
  // Appends the records of a table stream read from position 0.
  virtual void LoadFromStream(data::TStream& stream);
  // Replaces the stream's contents with a table stream of the records.
  virtual void SaveToStream(data::TStream& stream);

  // --- Provider support (brdb_dataset_provider.cpp) ------------------------------
  // Not owned. The object's DataSet follows: an object taken from another
  // dataset leaves it, the one replaced here lets this dataset go.
  TBRDBDataSetUpdateObject* UpdateObject() const { return update_object_; }
  void SetUpdateObject(TBRDBDataSetUpdateObject* value);
  TUpdateRecordEvent OnUpdateRecord;

  // An engine error keeps its message and code.
  std::unique_ptr<data::EUpdateError> PSGetUpdateException(std::exception_ptr e,
                                                           const data::EUpdateError* prev) override;
  bool PSIsSQLSupported() override { return true; }
  // Also re-reads the table's state into the cursor.
  void PSReset() override;
  // OnUpdateRecord decides (the action starts at uaFail); true when it
  // answers uaApplied.
  bool PSUpdateRecord(data::TUpdateKind kind, data::TDataSet* delta) override;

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
  // After an edit refused as changed by someone else (BRDB_KEYORRECDELETED): the buffers
  // are read again and every link told.
  void ShowChangedRecord();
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
  bool FindRecord(bool restart, bool goForward) override;
  // Lets go of an update object that is being destroyed.
  void Notification(data::TComponent* component, data::TOperation operation) override;

  // --- Keys and ranges, published by the table component ----------------------------------
  // Searches the current index for the lookup key buffer's values.
  bool FindKey(const std::vector<data::TVariant>& values);
  void FindNearest(const std::vector<data::TVariant>& values);
  bool GotoKey();
  void GotoNearest();
  // Start editing the range's start (end) key: the fields then take the
  // key values and Post keeps them.
  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void CancelRange();
  // Enters the key-editing state on one key buffer (cleared first when
  // clear).
  void SetKeyBuffer(TKeyIndex kind, bool clear);
  // Fills a key buffer with values for the leading key fields.
  void SetKeyFields(TKeyIndex kind, const std::vector<data::TVariant>& values);
  // Makes a key buffer cover only its first count key fields (0: all).
  void SetKeyBufferFieldCount(TKeyIndex kind, int count);
  // The range a master link sets: the key fields take the master fields'
  // values, start and end alike; the caller applies it (SetCursorRange).
  void SetLinkRanges(const std::vector<data::TField*>& masterFields);
  // Hands the range buffers to the cursor unless they equal the range it
  // has; answers whether it did.
  bool SetCursorRange();
  // Drops the cursor's range; answers whether there was one.
  bool ResetCursorRange();
  // Switches the cursor to the named index (empty: primary): range reset,
  // buffers rebuilt for the new bookmark size, key description read
  // again. A failure while rebuilding closes the dataset.
  void SwitchToIndex(const std::string& indexName);
  // Reads the key description of the cursor's current index.
  void ReadIndexDescription();
  // Key buffer access for the table component.
  std::vector<uint8_t>& KeyBuffer(TKeyIndex kind) { return key_buffers_[static_cast<size_t>(kind)]; }

 private:
  int32_t RecordNumberOf(data::TRecordBuffer buffer) const;
  void TakeStoredRecord(data::TRecordBuffer buffer);
  void SetRecordNumber(data::TRecordBuffer buffer, int32_t number) const;
  // Runs fill with the cursor reading at least a buffer window ahead.
  int WithReadAhead(const std::function<int()>& fill);
  // Filters (brdb_dataset_search.cpp).
  brdb::TFilter* CreateExpressionFilter(const std::string& text, data::TFilterOptions options);
  brdb::TFilter* CreateCallbackFilter();
  bool FilterBridge(const uint8_t* record, uint16_t recordSize);
  void InstallFilter(brdb::TFilter*& slot, brdb::TFilter* filter);
  void ActivateFilters();
  void DeactivateFilters();
  void SetFilterData(const std::string& text, data::TFilterOptions options);
  // Key buffers.
  void InitKeyBuffer(std::vector<uint8_t>& buffer) const;
  void EndKeyEdit(bool commit);
  // Resyncs on the cursor's record; false when it has none (BRDB_NOCURRREC).
  bool ResyncOnCursor(uint8_t mode);
  // Shared by Locate and Lookup: the temporary buffer holds the located
  // record when found, and onFound runs in the filter state on it.
  bool LocateRecord(const std::string& keyFields, const data::TVariant& keyValues, data::TLocateOptions options,
                    const std::function<void()>& onFound);

  TBRDBDataSetUpdateObject* update_object_ = nullptr;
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

  // Filter state.
  bool filter_active_ = false;
  brdb::TFilter* expression_filter_ = nullptr;
  brdb::TFilter* callback_filter_ = nullptr;
  struct TSavedFilters {
    bool Filtered = false;
    bool FilterActive = false;
    std::string Filter;
    data::TFilterOptions Options = 0;
    brdb::TFilter* Expression = nullptr;
    brdb::TFilter* Callback = nullptr;
    data::TFilterRecordEvent Handler;
    // ClearFiltersAndRange took the saved filters off the cursor.
    bool Deactivated = false;
  } saved_filters_;
  // Key state.
  int index_field_count_ = 0;
  std::array<uint16_t, kMaxKeyFields> index_field_numbers_{};
  std::array<std::vector<uint8_t>, kKeyBufferCount> key_buffers_;
  std::array<std::vector<uint8_t>, kKeyBufferCount> saved_key_buffers_;
  std::vector<uint8_t>* current_key_buffer_ = nullptr;
};

}  // namespace brask::components
