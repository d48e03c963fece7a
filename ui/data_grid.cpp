/*
 * Keeps a table view's highlighted row and the current row of Rows() in step, in both directions.
 * A move in the dataset reaches the view through ShowCurrentRow, a choice in the view reaches the
 * dataset through RowChosen, and the syncing_ flag they share stops one from setting off the
 * other. Row numbers are translated on the way when a sorting proxy sits between model and view.
 */
#include "ui/data_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStyledItemDelegate>

#include "ui/qt_field_editors.h"

namespace brask::ui {

namespace {

// Integers typed into a cell within a range.
class TSpinDelegate : public QStyledItemDelegate {
 public:
  TSpinDelegate(int minimum, int maximum, QObject* parent)
      : QStyledItemDelegate(parent), minimum_(minimum), maximum_(maximum) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum_, maximum_);
    spin->setFrame(false);
    return spin;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // Text that is no number reads as 0, and the spin box pulls it into its range: with 1 to 99 an
    // empty cell opens on 1.
    static_cast<QSpinBox*>(editor)->setValue(index.data(Qt::DisplayRole).toString().toInt());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* spin = static_cast<QSpinBox*>(editor);
    // Takes in text still being typed, so that value() below is up to date.
    spin->interpretText();
    if (spin->value() != index.data(Qt::DisplayRole).toString().toInt())
      model->setData(index, QString::number(spin->value()), Qt::EditRole);
  }

 private:
  int minimum_, maximum_;
};

}  // namespace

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
  ConnectSelection();
}

// The callback captures this, so it must not stay behind once the grid is gone.
TDataGrid::~TDataGrid() { Rows().OnCurrentRowChanged = nullptr; }

// Must run again after each setModel, which gives the view a new selection model without this
// connection.
void TDataGrid::ConnectSelection() {
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { RowChosen(current); });
}

void TDataGrid::SetEditableField(const std::string& name, int minimum, int maximum) {
  model_->SetEditableFields({name});
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  setItemDelegate(new TSpinDelegate(minimum, maximum, this));
}

void TDataGrid::SetSortable(bool sortable) {
  if (sortable == (proxy_ != nullptr)) return;
  if (sortable) {
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortCaseSensitivity(Qt::CaseInsensitive);
    setModel(proxy_);
  } else {
    setModel(model_);
    // Only after setModel has moved the view off the proxy.
    delete proxy_;
    proxy_ = nullptr;
  }
  setSortingEnabled(sortable);
  if (!sortable) horizontalHeader()->setSortIndicatorShown(false);
  ConnectSelection();
  ShowCurrentRow(Rows().CurrentRow());
}

// With a proxy, model row 0 sorted to third place gives 2; -1 (no row) passes through unchanged.
int TDataGrid::ViewRow(int modelRow) const {
  if (proxy_ == nullptr || modelRow < 0) return modelRow;
  return proxy_->mapFromSource(model_->index(modelRow, 0)).row();
}

int TDataGrid::ModelRow(int viewRow) const {
  if (proxy_ == nullptr || viewRow < 0) return viewRow;
  return proxy_->mapToSource(proxy_->index(viewRow, 0)).row();
}

void TDataGrid::ShowCurrentRow(int row) {
  if (syncing_) return;
  syncing_ = true;
  const int viewRow = ViewRow(row);
  if (viewRow < 0) {
    selectionModel()->clear();
  } else {
    // Keeps the user's column; with no current cell column() is -1, hence the lower bound of 0.
    const QModelIndex at = model()->index(viewRow, std::max(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(at);
  }
  syncing_ = false;
}

void TDataGrid::RowChosen(const QModelIndex& current) {
  if (syncing_ || !current.isValid()) return;
  const int row = ModelRow(current.row());
  syncing_ = true;
  RunGuarded([&] { Rows().SetCurrentRow(row); });
  // Released before the check below, since ShowCurrentRow returns at once while it is set. If row
  // 5 was chosen but the dataset stayed on 2, the highlight goes back to 2.
  syncing_ = false;
  // Where the dataset stands now, whether the move went through or not.
  if (Rows().CurrentRow() != row) ShowCurrentRow(Rows().CurrentRow());
}

}  // namespace brask::ui
