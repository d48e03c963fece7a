#include "ui/data_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "ui/qt_field_editors.h"

namespace brask::ui {

TDataGrid::TDataGrid(QWidget* parent) : QTableView(parent), model_(new TDataTableModel(this)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  Rows().OnCurrentRowChanged = [this](int row) { ShowCurrentRow(row); };
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { ShowCurrentRow(Rows().CurrentRow()); });
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { RowChosen(current); });
}

TDataGrid::~TDataGrid() { Rows().OnCurrentRowChanged = nullptr; }

void TDataGrid::ShowCurrentRow(int row) {
  if (syncing_) return;
  syncing_ = true;
  if (row < 0) {
    selectionModel()->clear();
  } else {
    const QModelIndex at = model_->index(row, std::max(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(at);
  }
  syncing_ = false;
}

void TDataGrid::RowChosen(const QModelIndex& current) {
  if (syncing_ || !current.isValid()) return;
  syncing_ = true;
  RunGuarded([&] { Rows().SetCurrentRow(current.row()); });
  syncing_ = false;
  // Where the dataset stands now, whether the move went through or not.
  if (Rows().CurrentRow() != current.row()) ShowCurrentRow(Rows().CurrentRow());
}

}  // namespace brask::ui
