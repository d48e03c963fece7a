/*
 * Shows the paged rows of the contact query in a Qt table and turns keys, clicks and typing into
 * calls of the grid rules. Texts go from the dataset through rows_ to the model and on to the
 * view, while the rules call back through the private TMainGridView methods. A column's logical
 * index is its index in Columns() throughout; moving a column changes only its visual place in the
 * header. The current row exists twice, in rows_ and in the view's selection, and syncing_ keeps a
 * change of one from echoing back from the other.
 */
#include "app/shell/main_grid_widget.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include "app/shell/dta_mod.h"
#include "components/brdb_query.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/variant.h"
#include "ui/qt_field_editors.h"

namespace brask::shell {

// The 29 columns of the rules over the rows read a page at a time. The
// model's columns never change (the header keeps the user's order and
// widths); a change of the rows is told as rows added or removed and the
// texts changed, never as a reset (which would lose them).
class TMainGridModel : public QAbstractTableModel {
 public:
  TMainGridModel(ui::TPagedGridRows& rows, const TMainGridLogic& logic, QObject* parent)
      : QAbstractTableModel(parent), rows_(rows), logic_(logic) {}

  // The count the view has been told, not the one rows_ has now: Qt needs the two kept apart until
  // the begin and end calls in RowsReset have announced the difference.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : shown_; }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : kGridColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const std::string_view text = rows_.Text(index.row(), index.column());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= kGridColumnCount) return {};
    // Qt passes the logical section, so a caption stays with its column after the user has moved
    // it.
    const TGridColumn& c = logic_.Columns()[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return QString::fromStdString(c.Caption);
    if (role == Qt::TextAlignmentRole) {
      const Qt::Alignment h = c.Align == 'L' ? Qt::AlignLeft : c.Align == 'C' ? Qt::AlignHCenter : Qt::AlignRight;
      return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // The rows were read again: as many rows as there are now, all changed.
  void RowsReset() {
    // With 10 rows shown and 7 now, rows 7 to 9 are removed and 0 to 6 told as changed; with 12
    // now, rows 10 and 11 are inserted first. shown_ has to change between the begin and the end
    // call, as the view may ask for the count in either.
    const int now = rows_.RowCount();
    if (now > shown_) {
      beginInsertRows(QModelIndex(), shown_, now - 1);
      shown_ = now;
      endInsertRows();
    } else if (now < shown_) {
      beginRemoveRows(QModelIndex(), now, shown_ - 1);
      shown_ = now;
      endRemoveRows();
    }
    if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, kGridColumnCount - 1), {Qt::DisplayRole});
  }
  void RowChanged(int row) {
    if (row >= 0 && row < shown_) emit dataChanged(index(row, 0), index(row, kGridColumnCount - 1), {Qt::DisplayRole});
  }
  void HeadersChanged() { emit headerDataChanged(Qt::Horizontal, 0, kGridColumnCount - 1); }

 private:
  ui::TPagedGridRows& rows_;
  const TMainGridLogic& logic_;
  int shown_ = 0;
};

// The model is made in the body because logic_, which it refers to, is initialised after model_.
TMainGridWidget::TMainGridWidget(TProgramState& state, const TFormFactory& forms, QWidget* parent)
    : QTableView(parent), model_(nullptr), logic_(state, forms, *this) {
  model_ = new TMainGridModel(rows_, logic_, this);
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setWordWrap(false);
  verticalHeader()->hide();
  // One fixed row height: the view never measures rows it does not show.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultSectionSize(120);
  // Nothing shows until ColumnsChanged brings the columns of the rules.
  for (int i = 0; i < kGridColumnCount; ++i) setColumnHidden(i, true);

  rows_.OnAfterReset = [this] { model_->RowsReset(); };
  rows_.OnRowChanged = [this](int row) { model_->RowChanged(row); };
  rows_.OnCurrentRowChanged = [this](int row) { ShowCurrentRow(row); };
  // Started here so that the first restart() in keyboardSearch measures from a valid time.
  search_timer_.start();
}

// The callbacks go first, since they use model_ and detaching the data source could still call
// them. The model is deleted by hand because it refers to rows_ and logic_, which are gone by the
// time QObject deletes its children.
TMainGridWidget::~TMainGridWidget() {
  rows_.OnAfterReset = nullptr;
  rows_.OnRowChanged = nullptr;
  rows_.OnCurrentRowChanged = nullptr;
  setModel(nullptr);
  delete model_;
  rows_.SetDataSource(nullptr);
}

void TMainGridWidget::SetModules(TdtaMod* mod, TdtaQry*) {
  mod_ = mod;
  logic_.SetModules(mod);
  rows_.SetDataSource(mod != nullptr ? mod->dtsContacts : nullptr);
}

// Dataset to view: setCurrentIndex leads to currentChanged, which would move the dataset again if
// syncing_ were not set. The column stays where it was; without a current cell it is the leftmost
// in the header's order.
void TMainGridWidget::ShowCurrentRow(int row) {
  if (syncing_) return;
  syncing_ = true;
  const int column = currentIndex().isValid() ? currentIndex().column() : horizontalHeader()->logicalIndex(0);
  if (row < 0) {
    selectionModel()->clearSelection();
  } else {
    const QModelIndex index = model_->index(row, column);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  syncing_ = false;
}

// View to dataset: a move within the same row changes only the column and leaves the dataset
// alone.
void TMainGridWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (syncing_ || !current.isValid() || current.row() == previous.row()) return;
  syncing_ = true;
  ui::RunGuarded([&] { rows_.SetCurrentRow(current.row()); });
  // Cleared before the comparison below, as ShowCurrentRow does nothing while the flag is set.
  syncing_ = false;
  // A move the dataset refused shows where it stands.
  if (rows_.CurrentRow() != current.row()) ShowCurrentRow(rows_.CurrentRow());
}

void TMainGridWidget::keyPressEvent(QKeyEvent* event) {
  // The keypad's Enter carries the keypad modifier, which must not count here. With Shift, Ctrl or
  // Alt held the keys go to the table view as usual.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        ui::RunGuarded([this] { logic_.ShowContact(2); });
        event->accept();
        return;
      case Qt::Key_Delete:
        ui::RunGuarded([this] { logic_.DeleteContact(false); });
        event->accept();
        return;
      default:
        break;
    }
  }
  QTableView::keyPressEvent(event);
}

void TMainGridWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  // A double click on the empty area below the rows has no valid index and opens nothing.
  if (indexAt(event->position().toPoint()).isValid()) ui::RunGuarded([this] { logic_.ShowContact(2); });
}

// Replaces Qt's search through the model's rows by a Locate in the dataset. Keys that follow each
// other within the input interval add up: "s" and then "m" looks for "sm", while after a longer
// pause "m" starts a new search.
void TMainGridWidget::keyboardSearch(const QString& search) {
  if (search.isEmpty() || mod_ == nullptr || !logic_.QueryActive()) return;
  if (search_timer_.restart() > QApplication::keyboardInputInterval()) search_.clear();
  search_ += search;
  const int column = currentIndex().isValid() ? currentIndex().column() : -1;
  if (column < 0) return;
  const std::string field = logic_.Columns()[static_cast<size_t>(column)].FieldName;
  if (field.empty()) return;
  ui::RunGuarded([&] {
    mod_->qryContacts->Locate(field, data::TVariant(search_.toStdString()),
                              static_cast<data::TLocateOptions>(data::loCaseInsensitive | data::loPartialKey));
  });
}

void TMainGridWidget::SetCountText(const std::string& text) {
  if (OnCountText) OnCountText(text);
}

// Paired with EndLoad, which shows the grid before focusing it, since a hidden widget cannot hold
// the focus.
void TMainGridWidget::BeginLoad() {
  hide();
  setUpdatesEnabled(false);
}

void TMainGridWidget::EndLoad() {
  setUpdatesEnabled(true);
  show();
  setFocus();
}

void TMainGridWidget::ColumnsChanged() {
  const std::vector<TGridColumn>& columns = logic_.Columns();
  std::vector<std::string> fields;
  // A hidden column is passed with an empty name rather than left out, so that the indexes of
  // rows_ and Columns() still agree.
  for (const TGridColumn& c : columns) fields.push_back(c.Visible ? c.FieldName : std::string());
  rows_.SetColumns(fields);
  QHeaderView* header = horizontalHeader();
  for (int i = 0; i < kGridColumnCount; ++i) {
    const TGridColumn& c = columns[static_cast<size_t>(i)];
    setColumnHidden(i, !c.Visible);
    if (c.Width > 0) header->resizeSection(i, c.Width);
  }
  // Places are filled from the left, and each move shifts only sections at or right of its place,
  // so those already set stay. For the order A B C with C at 0, A at 1 and B at 2, the first move
  // gives C A B and the others change nothing. This needs every position to occur once.
  for (int place = 0; place < kGridColumnCount; ++place)
    for (int i = 0; i < kGridColumnCount; ++i)
      if (columns[static_cast<size_t>(i)].Position == place) header->moveSection(header->visualIndex(i), place);
  model_->HeadersChanged();
}

void TMainGridWidget::ReadColumnLayout(std::vector<TGridColumn>& columns) {
  QHeaderView* header = horizontalHeader();
  for (int i = 0; i < kGridColumnCount && i < static_cast<int>(columns.size()); ++i) {
    TGridColumn& c = columns[static_cast<size_t>(i)];
    // Qt reports size 0 for a hidden section, which would overwrite the known width, so that one
    // is kept.
    if (!header->isSectionHidden(i)) c.Width = header->sectionSize(i);
    c.Position = header->visualIndex(i);
  }
}

// rowAt gives -1 when no row lies at the top edge, as in an empty grid; that becomes row 0.
int TMainGridWidget::TopRow() const { return std::max(0, rowAt(0)); }

// The row serves as the scroll bar's value, which is right while the view scrolls by item: value 5
// puts row 5 on top. Scrolling by pixel would need an offset instead.
void TMainGridWidget::SetTopRow(int row) { verticalScrollBar()->setValue(row); }

// Walks the header in visual order, so a moved column counts where the user sees it. If all
// columns are hidden, column 0 is taken.
void TMainGridWidget::FocusFirstCell() {
  if (model_->rowCount() == 0) return;
  QHeaderView* header = horizontalHeader();
  int column = -1;
  for (int v = 0; v < kGridColumnCount && column < 0; ++v) {
    const int logical = header->logicalIndex(v);
    if (!header->isSectionHidden(logical)) column = logical;
  }
  if (column < 0) column = 0;
  setCurrentIndex(model_->index(0, column));
}

void TMainGridWidget::FocusGrid() { setFocus(); }

// Qt stacks override cursors, so every BeginWait needs its EndWait or the wait cursor stays.
void TMainGridWidget::BeginWait() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void TMainGridWidget::EndWait() { QApplication::restoreOverrideCursor(); }

}  // namespace brask::shell
