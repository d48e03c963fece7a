// A vector-backed dataset that exercises the dataset base without the
// engine: rows of values in memory, a range set by a master link,
// OnFilterRecord filtering, and switches that make the next edit, post or
// delete fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"

namespace brask::data {

// The columns are fixed at construction, and the buffer layout derived from them is computed at
// each open. Views never reorder or copy rows_: range and filter only decide which indexes are
// skipped.
class TMemDataSet : public TDataSet {
 public:
  struct Column {
    std::string name;
    TFieldType type;
    // Used both for the field definition and, with string and byte types, for the room reserved in
    // the record buffer.
    int size = 0;
    bool required = false;
  };
  TMemDataSet(TComponent* owner, std::vector<Column> columns);
  ~TMemDataSet() override;

  void AddRow(std::vector<TVariant> values);
  // The stored value of column in row (rows in storage order).
  TVariant Stored(int row, const std::string& column) const;
  // Counts all stored rows, whereas GetRecordCount() counts only those that pass the range and
  // filter.
  int StoredCount() const { return static_cast<int>(rows_.size()); }

  // Follows master: shows only rows whose detailFields equal the master's
  // masterFields; new rows take the master's values.
  void SetMasterSource(TDataSource* source);
  // The two lists pair up by position, and names without a partner are ignored.
  void SetMasterFields(const std::string& masterFields, const std::string& detailFields);
  TDataSource* GetDataSource() const override { return master_link_.DataSource(); }

  bool BookmarkValid(const TBookmark& bookmark) override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) override;
  bool GetFieldData(TField* field, std::vector<uint8_t>* data) override;
  void SetFieldData(TField* field, const std::vector<uint8_t>* data) override;

  // Each counter drops by one per forced failure: with fail_post at 2, two posts raise an error
  // and the third goes through.
  int fail_edit = 0, fail_post = 0, fail_delete = 0;  // failures still to give
  bool read_only = false;
  // Counts the calls to MasterChanged(); opening under an active master does not add to it.
  int master_changes = 0;

  using TDataSet::GetCalcFields;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return buffer_size_; }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override;
  // Parks before the first row, so the next gmNext fetch begins at index 0. InternalLast() mirrors
  // this past the end for gmPrior.
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool GetCanModify() override { return !read_only; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void DoOnNewRecord() override;

 private:
  struct Row {
    // Taken from next_id_, which only grows, so the id of a deleted row is not given to another.
    int id;
    std::vector<TVariant> values;
  };
  TRecordBuffer CurrentBuffer();
  bool Visible(int index);
  void Fill(TRecordBuffer buffer, int index);
  void Store(TRecordBuffer buffer, Row& row);
  int IndexOfId(int id) const;
  // Takes a zero-based column, which is the field number less 1, and needs the offsets that
  // InternalOpen() computes.
  uint8_t* Slot(TRecordBuffer buffer, int column) const { return buffer + slot_offsets_[static_cast<size_t>(column)]; }
  int Capacity(int column) const;
  void MasterChanged();
  void MasterDisabled();

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  int next_id_ = 1;
  // Index into rows_, with -1 for before the first row and rows_.size() for past the last. It
  // counts hidden rows too, so it is not the record number.
  int pos_ = -1;
  bool open_ = false;
  std::vector<int> slot_offsets_;
  int calc_offset_ = 0;
  int buffer_size_ = 0;
  // The active record as it was when the edit or insert began.
  std::vector<uint8_t> old_buffer_;
  // Scratch space for the row being tested by the filter handler, kept between calls to avoid a
  // new allocation for each row.
  std::vector<uint8_t> filter_buffer_;
  TMasterDataLink master_link_{this};
  std::string detail_fields_;
  bool range_active_ = false;
  // Copies of the master's key values, in the order of its field list; they count only while
  // range_active_ is true.
  std::vector<TVariant> range_values_;
};

}  // namespace brask::data
