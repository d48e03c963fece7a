/*
 * Walks the dataset once, keeps the records' display texts and bookmarks in flat arrays, and
 * answers text and row lookups from them. Dataset events come in through the link: a scroll looks
 * up the row, while a change refreshes the current row or, when the records no longer match the
 * cache, loads again. Load moves the dataset itself, so loading_ makes the link ignore the events
 * this causes. SetCurrentRow moves the dataset first and then takes the current row from where it
 * really stands.
 */
#include "ui/grid_rows.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::ui {

using data::TDataSet;
using data::TField;

namespace {

bool Editing(const TDataSet* ds) {
  return ds->State() == data::dsEdit || ds->State() == data::dsInsert || ds->State() == data::dsSetKey;
}

// Runs f; an exception is shown through the application's handler instead
// of leaving a data event (the dataset's operation itself went through).
template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
    data::HandleException(nullptr);
  }
}

}  // namespace

TGridRows::TGridRows() : link_(*this) {}

TGridRows::~TGridRows() {
  // Detaching the source below can lead to a Load, which must not call back into an owner that is
  // being destroyed.
  OnBeforeReset = nullptr;
  OnAfterReset = nullptr;
  OnRowChanged = nullptr;
  OnCurrentRowChanged = nullptr;
  link_.SetDataSource(nullptr);
}

void TGridRows::SetDataSource(data::TDataSource* source) {
  link_.SetDataSource(source);
  // Switching between two inactive sources tells the link nothing.
  if (!link_.Active() && row_count_ + ColumnCount() > 0) Load();
}

void TGridRows::SetColumns(std::vector<TColumn> columns) {
  chosen_ = std::move(columns);
  Load();
}

const std::string& TGridRows::ColumnTitle(int column) const {
  static const std::string empty;
  return column >= 0 && column < ColumnCount() ? titles_[static_cast<size_t>(column)] : empty;
}

TField* TGridRows::ColumnField(int column) const {
  return column >= 0 && column < ColumnCount() ? columns_[static_cast<size_t>(column)] : nullptr;
}

// The result points into the cache, so it holds only until the next load or change of the cell.
std::string_view TGridRows::Text(int row, int column) const {
  if (row < 0 || row >= row_count_ || column < 0 || column >= ColumnCount()) return {};
  // Cells are numbered row by row: with 3 columns, row 2 column 1 is cell 2 * 3 + 1 = 7, and its
  // text runs from offsets_[7] to offsets_[8]. A text changed since the load is in edited_ and
  // wins.
  const uint64_t cell = static_cast<uint64_t>(row) * columns_.size() + static_cast<uint64_t>(column);
  if (!edited_.empty()) {
    auto it = edited_.find(cell);
    if (it != edited_.end()) return it->second;
  }
  const uint32_t begin = offsets_[cell];
  return std::string_view(texts_).substr(begin, offsets_[cell + 1] - begin);
}

size_t TGridRows::CacheBytes() const {
  size_t n = texts_.capacity() + offsets_.capacity() * sizeof(uint32_t) + bookmarks_.capacity() +
             by_bookmark_.capacity() * sizeof(uint32_t);
  for (const auto& [cell, text] : edited_) n += sizeof(cell) + text.capacity();
  return n;
}

// Drops all that was loaded but keeps chosen_, from which the next load builds the columns.
void TGridRows::Clear() {
  columns_.clear();
  titles_.clear();
  row_count_ = 0;
  current_row_ = -1;
  bookmark_size_ = 0;
  texts_.clear();
  texts_.shrink_to_fit();
  offsets_.clear();
  offsets_.shrink_to_fit();
  bookmarks_.clear();
  bookmarks_.shrink_to_fit();
  by_bookmark_.clear();
  by_bookmark_.shrink_to_fit();
  edited_.clear();
  loaded_count_ = -1;
  reload_pending_ = false;
}

void TGridRows::Reload() { Load(); }

void TGridRows::Load() {
  if (OnBeforeReset) OnBeforeReset();
  Clear();
  TDataSet* ds = link_.DataSet();
  // A failure of the walk is held until the end, so that controls are enabled again and
  // OnAfterReset still follows OnBeforeReset.
  std::exception_ptr failure;
  if (link_.Active() && ds != nullptr) {
    if (chosen_.empty()) {
      for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields(i);
        if (!f->Visible()) continue;
        columns_.push_back(f);
        titles_.push_back(f->DisplayName());
      }
    } else {
      for (const TColumn& c : chosen_) {
        TField* f = ds->FindField(c.FieldName);
        if (f == nullptr) continue;
        columns_.push_back(f);
        titles_.push_back(c.Title.empty() ? f->DisplayName() : c.Title);
      }
    }
    // In an edit the columns are set up but no rows are read; reload_pending_ makes FollowDataSet
    // load them once the edit is over.
    if (Editing(ds)) {
      reload_pending_ = true;  // walking would post or cancel the change
    } else {
      // There is one offset more than cells, as each cell ends where the next begins: 2 rows of 3
      // columns give 7 offsets.
      offsets_.push_back(0);
      loading_ = true;
      ds->DisableControls();
      try {
        const data::TBookmark here = ds->GetBookmark();
        ds->First();
        while (!ds->Eof()) {
          const data::TBookmark mark = ds->GetBookmark();
          // Bookmarks are stored end to end without lengths, so the first one sets the size that
          // the others must have.
          if (bookmark_size_ == 0) bookmark_size_ = mark.size();
          if (mark.size() != bookmark_size_ || mark.empty()) break;  // a source without bookmarks
          bookmarks_.insert(bookmarks_.end(), mark.begin(), mark.end());
          for (TField* f : columns_) {
            texts_ += f->DisplayText();
            offsets_.push_back(static_cast<uint32_t>(texts_.size()));
          }
          // Counted only when all its cells are stored, so a failure inside a row leaves that row
          // out of the count.
          ++row_count_;
          ds->Next();
        }
        if (!here.empty()) {
          try {
            ds->GotoBookmark(here);
          } catch (...) {
            ds->First();  // the record went away meanwhile
          }
        } else {
          ds->First();
        }
        loaded_count_ = ds->RecordCount();
      } catch (...) {
        failure = std::current_exception();
        // Keep whole rows only.
        offsets_.resize(static_cast<size_t>(row_count_) * columns_.size() + 1);
        texts_.resize(offsets_.back());
        bookmarks_.resize(static_cast<size_t>(row_count_) * bookmark_size_);
      }
      // Tells the other controls once; this link ignores it (loading_).
      try {
        ds->EnableControls();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      loading_ = false;
      // Row numbers sorted by the bytes of their bookmarks, for the binary search in FindRow. This
      // order has nothing to do with the order shown.
      by_bookmark_.resize(static_cast<size_t>(row_count_));
      for (int i = 0; i < row_count_; ++i) by_bookmark_[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
      std::sort(by_bookmark_.begin(), by_bookmark_.end(), [this](uint32_t a, uint32_t b) {
        return std::memcmp(Bookmark(static_cast<int>(a)), Bookmark(static_cast<int>(b)), bookmark_size_) < 0;
      });
    }
  }
  if (OnAfterReset) OnAfterReset();
  // Comes after OnAfterReset, so a listener told of the current row already sees the new rows.
  // Clear left it at -1, so a found row is reported even if its number is the old one.
  SyncCurrentRow();
  if (failure) std::rethrow_exception(failure);
}

int TGridRows::FindRow(const std::vector<uint8_t>& bookmark) const {
  // The size check also keeps the memcmp calls below within the key.
  if (bookmark.empty() || bookmark.size() != bookmark_size_ || row_count_ == 0) return -1;
  // The current row and its neighbours first: the usual case of a scroll.
  for (int row : {current_row_, current_row_ + 1, current_row_ - 1}) {
    if (row >= 0 && row < row_count_ && std::memcmp(Bookmark(row), bookmark.data(), bookmark_size_) == 0) return row;
  }
  auto it = std::lower_bound(by_bookmark_.begin(), by_bookmark_.end(), bookmark, [this](uint32_t row, const auto& key) {
    return std::memcmp(Bookmark(static_cast<int>(row)), key.data(), bookmark_size_) < 0;
  });
  // lower_bound gives the first bookmark not below the key, which may be a different one, so
  // equality is tested.
  if (it != by_bookmark_.end() && std::memcmp(Bookmark(static_cast<int>(*it)), bookmark.data(), bookmark_size_) == 0)
    return static_cast<int>(*it);
  return -1;
}

void TGridRows::SyncCurrentRow() {
  TDataSet* ds = link_.DataSet();
  int row = -1;
  // A record being inserted has no row in the cache yet.
  if (link_.Active() && ds != nullptr && ds->State() != data::dsInsert) row = FindRow(ds->GetBookmark());
  SetCurrent(row);
}

void TGridRows::SetCurrent(int row) {
  // One move can bring several events; the row is reported once.
  if (row == current_row_) return;
  current_row_ = row;
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

void TGridRows::RefreshCell(int row, int column) {
  const std::string text = columns_[static_cast<size_t>(column)]->DisplayText();
  if (Text(row, column) == text) return;
  const uint64_t cell = static_cast<uint64_t>(row) * columns_.size() + static_cast<uint64_t>(column);
  const uint32_t begin = offsets_[cell];
  // A text that is back at its loaded value needs no entry: A changed to B and then cancelled
  // erases the entry again.
  if (std::string_view(texts_).substr(begin, offsets_[cell + 1] - begin) == text) {
    edited_.erase(cell);
  } else {
    edited_[cell] = text;
  }
}

void TGridRows::RefreshRow(int row) {
  if (row < 0 || row >= row_count_) return;
  for (int c = 0; c < ColumnCount(); ++c) RefreshCell(row, c);
  if (OnRowChanged) OnRowChanged(row);
}

void TGridRows::SetCurrentRow(int row) {
  TDataSet* ds = link_.DataSet();
  if (ds == nullptr || !link_.Active() || row < 0 || row >= row_count_) return;
  // During an insert the dataset stands on no cached row, so choosing even the current row is a
  // real move.
  if (row == current_row_ && ds->State() != data::dsInsert) return;
  // A copy, since events of the move can run Load, which clears bookmarks_.
  const data::TBookmark mark(Bookmark(row), Bookmark(row) + bookmark_size_);
  try {
    ds->GotoBookmark(mark);
  } catch (...) {
    // Guarded, so that a failing reload does not replace the exception of the refused move, which
    // the caller gets.
    Guarded([&] { Load(); });
    throw;
  }
  if (ds->GetBookmark() != mark) {
    // The record went away (another cursor deleted it): the dataset stands
    // on its neighbour; show what the table holds now.
    Load();
    return;
  }
  SyncCurrentRow();
}

void TGridRows::FollowDataSet() {
  TDataSet* ds = link_.DataSet();
  if (ds == nullptr) return;
  if (Editing(ds)) {
    if (ds->State() == data::dsInsert) {
      SetCurrent(-1);
    } else {
      // RefreshRow reads the fields of the dataset's record, so the row must be matched to that
      // record first.
      SyncCurrentRow();
      RefreshRow(current_row_);
    }
    return;
  }
  // A changed count means records came or went: 10 loaded and 9 now calls for a new walk.
  if (reload_pending_ || ds->RecordCount() != loaded_count_) {
    Load();
    return;
  }
  const data::TBookmark mark = ds->GetBookmark();
  const int row = FindRow(mark);
  if (row < 0 && !mark.empty()) {
    Load();  // a new or re-keyed record
    return;
  }
  // With an empty bookmark row is -1: no row is current, and RefreshRow does nothing.
  SetCurrent(row);
  RefreshRow(row);
}

// --- Link -------------------------------------------------------------------------

void TGridRows::TLink::ActiveChanged() {
  Guarded([&] { owner_.Load(); });
}

void TGridRows::TLink::LayoutChanged() {
  if (owner_.loading_) return;
  Guarded([&] { owner_.Load(); });
}

void TGridRows::TLink::DataSetChanged() {
  if (owner_.loading_) return;
  Guarded([&] { owner_.FollowDataSet(); });
}

void TGridRows::TLink::DataSetScrolled(int) {
  if (owner_.loading_) return;
  owner_.SyncCurrentRow();
}

void TGridRows::TLink::RecordChanged(TField* field) {
  // Below 0 the dataset's record has no cached row to refresh.
  if (owner_.loading_ || owner_.current_row_ < 0) return;
  if (field == nullptr) {
    owner_.RefreshRow(owner_.current_row_);
    return;
  }
  auto it = std::find(owner_.columns_.begin(), owner_.columns_.end(), field);
  // A change of a field that is not shown leaves the cache as it is.
  if (it == owner_.columns_.end()) return;
  owner_.RefreshCell(owner_.current_row_, static_cast<int>(it - owner_.columns_.begin()));
  if (owner_.OnRowChanged) owner_.OnRowChanged(owner_.current_row_);
}

void TGridRows::TLink::EditingChanged() {}

}  // namespace brask::ui
