// TGridRows: the rows a grid shows of one dataset, without any widget.
//
// The rows are cached from one walk of the dataset with its controls
// disabled (no other control sees the walk, and the dataset returns to the
// record it stood on): per row the record's bookmark and the display text
// of every visible field. A grid then asks for texts by row and column
// without touching the dataset, so painting and scrolling cost nothing
// however large the table is.
//
// The cache follows the dataset through a data link:
// - opening, closing and a change of the field layout reload it;
// - a scroll or a move of the dataset makes the row of the new current
//   record current (found by its bookmark);
// - a field changed while editing updates that cell of the current row;
// - a dataset change (post, cancel, delete, refresh) refreshes the current
//   row when the record count is unchanged and the current record's
//   bookmark is still cached; otherwise (a record added or deleted, a key
//   field changed, so the bookmark is new) the rows are reloaded. A reload
//   wanted while the dataset edits or inserts waits until it browses again:
//   a walk would have to post or cancel the pending change.
// The other way round, SetCurrentRow moves the dataset to a row's record.
//
// While the dataset inserts, the new record is not a cached row: the
// current row is -1 until it is posted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dataset/data_link.h"

namespace brask::data {
class TDataSource;
class TField;
}  // namespace brask::data

namespace brask::ui {

class TGridRows {
 public:
  TGridRows();
  ~TGridRows();
  TGridRows(const TGridRows&) = delete;
  TGridRows& operator=(const TGridRows&) = delete;

  data::TDataSource* DataSource() const { return link_.DataSource(); }
  // Follows source's dataset (nullptr: shows nothing).
  void SetDataSource(data::TDataSource* source);

  // The columns a grid shows: fields by name, each with its title (empty:
  // the field's display label). None set: every visible field. A name the
  // dataset lacks is left out. Reloads the rows.
  struct TColumn {
    std::string FieldName;
    std::string Title;
  };
  void SetColumns(std::vector<TColumn> columns);

  int RowCount() const { return row_count_; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  // The display label of a column's field.
  const std::string& ColumnTitle(int column) const;
  data::TField* ColumnField(int column) const;
  // The cached display text; empty outside the cache.
  std::string_view Text(int row, int column) const;
  // The row of the dataset's current record; -1 when there is none (closed,
  // empty, inserting, or a record the cache does not hold).
  int CurrentRow() const { return current_row_; }
  // Moves the dataset to row's record (a pending edit is posted first, as
  // any move does); a row outside the cache does nothing. A record that no
  // longer exists (deleted through another cursor) leaves the dataset on
  // its neighbour and reloads the rows. Raises what the dataset raises
  // (after reloading the rows).
  void SetCurrentRow(int row);
  // Walks the dataset again (for a refresh the user asks for).
  void Reload();

  // What a view needs to hear. OnBeforeReset and OnAfterReset enclose a
  // reload (rows and columns may all change); OnRowChanged tells that a
  // row's texts changed; OnCurrentRowChanged that the current row moved.
  std::function<void()> OnBeforeReset, OnAfterReset;
  std::function<void(int row)> OnRowChanged;
  std::function<void(int row)> OnCurrentRowChanged;

  // Bytes the cache holds (texts, offsets, bookmarks and the search index).
  size_t CacheBytes() const;

 private:
  class TLink : public data::TDataLink {
   public:
    explicit TLink(TGridRows& owner) : owner_(owner) { SetVisualControl(true); }

   protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void LayoutChanged() override;
    void RecordChanged(data::TField* field) override;
    void EditingChanged() override;

   private:
    TGridRows& owner_;
  };

  void Load();
  void Clear();
  void FollowDataSet();
  void SyncCurrentRow();
  void RefreshRow(int row);
  void RefreshCell(int row, int column);
  void SetCurrent(int row);
  // The row holding bookmark, or -1.
  int FindRow(const std::vector<uint8_t>& bookmark) const;
  const uint8_t* Bookmark(int row) const { return bookmarks_.data() + static_cast<size_t>(row) * bookmark_size_; }

  TLink link_;
  std::vector<TColumn> chosen_;
  std::vector<data::TField*> columns_;
  std::vector<std::string> titles_;
  int row_count_ = 0;
  int current_row_ = -1;
  size_t bookmark_size_ = 0;
  std::string texts_;               // every cell's text, row by row
  std::vector<uint32_t> offsets_;   // rows * columns + 1 offsets into texts_
  std::vector<uint8_t> bookmarks_;  // row_count_ * bookmark_size_
  std::vector<uint32_t> by_bookmark_;  // rows sorted by bookmark bytes
  // Cells whose text changed after the load (row * columns + column), kept
  // apart so the packed texts never move.
  std::unordered_map<uint64_t, std::string> edited_;
  int loaded_count_ = -1;  // the dataset's RecordCount right after the load
  bool loading_ = false;
  bool reload_pending_ = false;
};

}  // namespace brask::ui
