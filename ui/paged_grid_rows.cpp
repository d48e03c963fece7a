/*
 * Serves cell texts from a cache of pages that is filled on demand from the dataset. Text finds
 * the page through Page, which calls ReadPage on a miss and evicts the least recently used page
 * when the cache is full. pages_ and use_ describe the same set of pages and must change together.
 * While reading_ is set, the scroll, layout, dataset and record events caused by the reading
 * itself are ignored.
 */
#include "ui/paged_grid_rows.h"

#include <algorithm>
#include <exception>

#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::ui {

namespace {

using data::TDataSet;

bool Editing(const TDataSet* ds) { return ds->State() == data::dsEdit || ds->State() == data::dsInsert; }

template <class F>
void Guarded(F&& f) {
  // Errors raised while handling a link event go to the application's handler, not back into the
  // dataset that sent it.
  try {
    f();
  } catch (...) {
    data::HandleException(nullptr);
  }
}

}  // namespace

TPagedGridRows::TPagedGridRows() : link_(*this) {}

TPagedGridRows::~TPagedGridRows() { link_.SetDataSource(nullptr); }

void TPagedGridRows::SetDataSource(data::TDataSource* source) {
  link_.SetDataSource(source);
  pages_read_ = 0;
  Reset();
}

void TPagedGridRows::SetColumns(std::vector<std::string> fieldNames) {
  names_ = std::move(fieldNames);
  Reset();
}

void TPagedGridRows::Bind() {
  // One entry for each name, null where no field is found, so cells keep their column positions.
  fields_.assign(names_.size(), nullptr);
  row_count_ = 0;
  TDataSet* ds = link_.DataSet();
  if (!link_.Active() || ds == nullptr) return;
  for (size_t i = 0; i < names_.size(); ++i)
    if (!names_[i].empty()) fields_[i] = ds->FindField(names_[i]);
  row_count_ = std::max(0, ds->RecordCount());
}

void TPagedGridRows::Reset() {
  if (OnBeforeReset) OnBeforeReset();
  pages_.clear();
  use_.clear();
  Bind();
  // The current row is synchronised after this, so its listener already sees the new row count.
  if (OnAfterReset) OnAfterReset();
  SyncCurrentRow();
}

std::string_view TPagedGridRows::Text(int row, int column) {
  if (row < 0 || row >= row_count_ || column < 0 || column >= ColumnCount()) return {};
  const int page = row / kPageRows;
  const TPage* p = Page(page);
  // Row 130 is in page 2 at inPage 2; with three columns, column 1 is cell 2 * 3 + 1 = 7.
  const int inPage = row - page * kPageRows;
  if (p == nullptr || inPage >= p->Rows) return {};
  return p->Cells[static_cast<size_t>(inPage) * names_.size() + static_cast<size_t>(column)];
}

const TPagedGridRows::TPage* TPagedGridRows::Page(int page) {
  auto it = pages_.find(page);
  if (it != pages_.end()) {
    // splice moves the list node without invalidating the stored Use iterator.
    use_.splice(use_.begin(), use_, it->second.Use);
    return &it->second;
  }
  TPage fresh;
  ReadPage(page, fresh);
  // An empty page is not kept, so the next request reads again.
  if (fresh.Rows == 0) return nullptr;
  while (pages_.size() >= kMaxPages && !use_.empty()) {
    pages_.erase(use_.back());
    use_.pop_back();
  }
  use_.push_front(page);
  fresh.Use = use_.begin();
  return &(pages_[page] = std::move(fresh));
}

void TPagedGridRows::ReadPage(int page, TPage& into) {
  TDataSet* ds = link_.DataSet();
  if (reading_ || !link_.Active() || ds == nullptr || Editing(ds)) return;
  reading_ = true;
  ds->DisableControls();
  try {
    const data::TBookmark here = ds->GetBookmark();
    try {
      // Record numbers start at 1: page 2 starts at record 129.
      ds->SetRecNo(page * kPageRows + 1);
      // Stops when the record number is not the expected one, so a row never gets another record's
      // text.
      while (into.Rows < kPageRows && !ds->Eof() && ds->RecNo() == page * kPageRows + into.Rows + 1) {
        for (data::TField* f : fields_) into.Cells.push_back(f != nullptr ? f->DisplayText() : std::string());
        ++into.Rows;
        ds->Next();
      }
    } catch (...) {
      // A row that cannot be read now shows empty; the next paint tries
      // again.
      into = TPage();
    }
    // Outside the inner try, so the position is restored after a failed read too.
    if (!here.empty()) ds->GotoBookmark(here);
  } catch (...) {
    into = TPage();
  }
  try {
    // reading_ is still set, so scroll and change events sent from here are ignored; catching
    // errors lets the reset below run.
    ds->EnableControls();
  } catch (...) {
  }
  reading_ = false;
  if (into.Rows > 0) ++pages_read_;
}

void TPagedGridRows::DropPage(int page) {
  auto it = pages_.find(page);
  if (it == pages_.end()) return;
  use_.erase(it->second.Use);
  pages_.erase(it);
}

void TPagedGridRows::SyncCurrentRow() {
  TDataSet* ds = link_.DataSet();
  int row = -1;
  if (link_.Active() && ds != nullptr && ds->State() != data::dsInsert && row_count_ > 0) {
    const int recNo = ds->RecNo();
    // A record number outside the counted rows gives -1, no current row.
    if (recNo >= 1 && recNo <= row_count_) row = recNo - 1;
  }
  SetCurrent(row);
}

void TPagedGridRows::SetCurrent(int row) {
  if (row == current_row_) return;
  current_row_ = row;
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

void TPagedGridRows::SetCurrentRow(int row) {
  TDataSet* ds = link_.DataSet();
  if (ds == nullptr || !link_.Active() || row_count_ == 0) return;
  row = std::clamp(row, 0, row_count_ - 1);
  if (row == current_row_ && ds->State() != data::dsInsert) return;
  ds->SetRecNo(row + 1);
  // Reads the position back, in case the dataset did not land on the requested record.
  SyncCurrentRow();
}

// --- Link -------------------------------------------------------------------------

void TPagedGridRows::TLink::ActiveChanged() {
  Guarded([&] { owner_.Reset(); });
}

void TPagedGridRows::TLink::LayoutChanged() {
  if (owner_.reading_) return;
  Guarded([&] { owner_.Reset(); });
}

void TPagedGridRows::TLink::DataSetChanged() {
  if (owner_.reading_) return;
  Guarded([&] { owner_.Reset(); });
}

void TPagedGridRows::TLink::DataSetScrolled(int) {
  if (owner_.reading_) return;
  Guarded([&] { owner_.SyncCurrentRow(); });
}

void TPagedGridRows::TLink::RecordChanged(data::TField* field) {
  if (owner_.reading_ || field == nullptr || owner_.current_row_ < 0) return;
  owner_.DropPage(owner_.current_row_ / kPageRows);
  if (owner_.OnRowChanged) owner_.OnRowChanged(owner_.current_row_);
}

}  // namespace brask::ui
