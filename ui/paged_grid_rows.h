// TPagedGridRows: the rows of a grid over a dataset whose records are
// numbered in their order (RecNo/SetRecNo: a table or a live result in
// its natural order), without any widget. Unlike TGridRows it never walks
// the whole dataset: the row count is the dataset's record count, and a
// row's texts are read when the grid first asks for them, a page of
// kPageRows rows at a time (the dataset moved there with its controls
// disabled and put back on its record), and kept for the pages last used
// (at most kMaxPages). Opening a dataset of any size therefore costs one
// page; painting a screen costs one or two.
//
// The cache follows the dataset through a data link: opening, closing, a
// change of layout and every dataset change (post, delete, refresh) forget
// the pages and count again; a field changed while editing drops the
// current row's page; a scroll makes the current record's row current.
// SetCurrentRow moves the dataset to a row's record. While the dataset
// edits or inserts, nothing is read (a move would post or cancel).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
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

class TPagedGridRows {
 public:
  static constexpr int kPageRows = 64;
  static constexpr size_t kMaxPages = 64;

  TPagedGridRows();
  ~TPagedGridRows();
  TPagedGridRows(const TPagedGridRows&) = delete;
  TPagedGridRows& operator=(const TPagedGridRows&) = delete;

  data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(data::TDataSource* source);

  // The fields read for each column, by name (any case); an empty name, or
  // one the dataset lacks, reads as empty text. Forgets the pages.
  void SetColumns(std::vector<std::string> fieldNames);
  int ColumnCount() const { return static_cast<int>(names_.size()); }

  int RowCount() const { return row_count_; }
  // The display text; empty outside the rows (or when it cannot be read
  // now). Reads the row's page when it is not kept.
  std::string_view Text(int row, int column);
  // The row of the dataset's current record (-1: none, or inserting).
  int CurrentRow() const { return current_row_; }
  // Moves the dataset to row's record (clamped to the rows); raises what
  // the dataset raises.
  void SetCurrentRow(int row);
  // Forgets the pages and counts again (a dataset change does it itself).
  void Reset();

  std::function<void()> OnBeforeReset, OnAfterReset;
  std::function<void(int row)> OnRowChanged;
  std::function<void(int row)> OnCurrentRowChanged;

  // Pages read since the dataset was set (the benchmark and tests).
  int64_t PagesRead() const { return pages_read_; }

 private:
  class TLink : public data::TDataLink {
   public:
    explicit TLink(TPagedGridRows& owner) : owner_(owner) { SetVisualControl(true); }

   protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void LayoutChanged() override;
    void RecordChanged(data::TField* field) override;

   private:
    TPagedGridRows& owner_;
  };
  struct TPage {
    std::vector<std::string> Cells;  // rows * columns
    int Rows = 0;
    std::list<int>::iterator Use;
  };

  void Bind();
  const TPage* Page(int page);
  void ReadPage(int page, TPage& into);
  void SyncCurrentRow();
  void SetCurrent(int row);
  void DropPage(int page);

  TLink link_;
  std::vector<std::string> names_;
  std::vector<data::TField*> fields_;
  int row_count_ = 0;
  int current_row_ = -1;
  std::unordered_map<int, TPage> pages_;
  std::list<int> use_;  // most recently used first
  bool reading_ = false;
  int64_t pages_read_ = 0;
};

}  // namespace brask::ui
