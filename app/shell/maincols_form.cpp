/*
 * Shows the logic's catalogue rows as a two-level tree, tables above their columns, and passes the
 * user's edits back. The first showEvent starts the logic, which reaches the window through the
 * view methods such as ShowRows and ShowRow. Edits travel from the delegate into the item, then
 * through itemChanged to ItemChanged, which calls the logic's setters. As itemChanged also fires
 * for the window's own writes, filling_ marks those to be ignored. Every way of ending the dialog
 * through accept or reject meets in done, where the logic is told once.
 */
#include "app/shell/maincols_form.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "ui/qt_field_editors.h"

namespace brask::shell {

namespace {

// Column numbers of the tree. The description cell also carries the row's catalogue index under
// Qt::UserRole.
constexpr int kDescription = 0;
constexpr int kTitle = 1;
constexpr int kAlign = 2;
constexpr int kDisplay = 3;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Only titles and alignments are typed; an alignment is one capital.
class TColumnDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Item flags hold for a whole row, so ItemIsEditable alone would open all four columns;
  // returning nullptr here keeps the others closed. The cast relies on the cells holding strings,
  // for which Qt's default editor is a QLineEdit.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != kTitle && index.column() != kAlign) return nullptr;
    if (!index.parent().isValid()) return nullptr;  // a group's row
    auto* edit = static_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    if (edit != nullptr) {
      edit->setMaxLength(index.column() == kAlign ? 1 : 30);
      if (index.column() == kAlign) edit->setAlignment(Qt::AlignCenter);
    }
    return edit;
  }
  // Capitals are made before the model is written, so a typed "c" reaches ItemChanged, and through
  // it the logic, as "C".
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit == nullptr) return;
    model->setData(index, index.column() == kAlign ? edit->text().toUpper() : edit->text());
  }
};

}  // namespace

TfrmMaincols::TfrmMaincols(TdtaMod& mod, TdtaQry& qry, TProgramState& state, QWidget* parent)
    : TKitDialog(parent),
      grdColumns(new QTreeWidget(this)),
      lblAlign(new QLabel(QStringLiteral("Valid letters for title alignment are L, C or R"), this)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      logic_(mod, qry, state, *this) {
  setObjectName(QStringLiteral("frmMaincols"));
  setWindowTitle(QStringLiteral("Select Columns For Main Window Display"));
  grdColumns->setObjectName(QStringLiteral("grdColumns"));
  lblAlign->setObjectName(QStringLiteral("lblAlign"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  grdColumns->setColumnCount(4);
  grdColumns->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Title"), QStringLiteral("Align"),
                               QStringLiteral("Display")});
  // A view does not take ownership of its delegate; the tree as parent is what frees it.
  grdColumns->setItemDelegate(new TColumnDelegate(grdColumns));
  grdColumns->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
  grdColumns->setRootIsDecorated(true);
  grdColumns->setUniformRowHeights(true);
  grdColumns->header()->setSectionResizeMode(kDescription, QHeaderView::Stretch);
  grdColumns->header()->resizeSection(kTitle, 190);
  grdColumns->header()->resizeSection(kAlign, 50);
  grdColumns->header()->resizeSection(kDisplay, 60);
  // Otherwise the last column, Display, would stretch too and ignore its 60 pixels.
  grdColumns->header()->setStretchLastSection(false);
  grdColumns->headerItem()->setTextAlignment(kAlign, Qt::AlignCenter);
  Keys().SetEscapeButton(cmdCancel);
  // Push buttons in a QDialog are auto-default, so Enter in the grid could press one of them; both
  // are switched off.
  cmdCancel->setAutoDefault(false);
  cmdOK->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblAlign, 1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grdColumns, 1);
  layout->addLayout(buttons);
  resize(560, 520);

  connect(grdColumns, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    ui::RunGuarded([&] { ItemChanged(item, column); });
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.Save(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.Cancel(); }); });
}

TfrmMaincols::~TfrmMaincols() = default;

// Gives nullptr for an index out of range, which includes every index before ShowRows has filled
// items_.
QTreeWidgetItem* TfrmMaincols::Item(int row) const {
  return row >= 0 && row < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(row)] : nullptr;
}

void TfrmMaincols::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt can send a show event more than once, for example after hiding and showing again; loading
  // only the first time keeps edits from being overwritten. The flag is set before Show, so a
  // failed load is not repeated.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
  grdColumns->setFocus();
  if (QTreeWidgetItem* first = Item(0)) grdColumns->setCurrentItem(first, kTitle);
}

// QDialog's accept and reject both end here. The flag goes up before Closing is called, so a
// nested or second call skips it and goes straight to the base class.
void TfrmMaincols::done(int result) {
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

// Rebuilds the tree in three passes: groups, empty row items, then texts through ShowRow.
void TfrmMaincols::ShowRows() {
  filling_ = true;
  grdColumns->clear();
  // clear() has just deleted the old items, so the old pointers must go before anything calls
  // Item.
  items_.assign(logic_.Rows().size(), nullptr);
  // The map sorts the tables and drops duplicates, while rows keep catalogue order inside their
  // group: tables B, A, B give group A with row 1 and group B with rows 0 and 2.
  std::map<std::string, QTreeWidgetItem*> groups;
  for (const TMaincolRow& r : logic_.Rows()) groups.emplace(r.Table, nullptr);
  for (auto& [table, group] : groups) {
    group = new QTreeWidgetItem(grdColumns, {Q(table)});
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(kDescription);
    bold.setBold(true);
    group->setFont(kDescription, bold);
  }
  for (size_t i = 0; i < logic_.Rows().size(); ++i) {
    auto* item = new QTreeWidgetItem(groups[logic_.Rows()[i].Table]);
    // An item's place in the tree differs from its catalogue index, so the index is stored for
    // ItemChanged to read back.
    item->setData(kDescription, Qt::UserRole, static_cast<int>(i));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    item->setTextAlignment(kAlign, Qt::AlignCenter);
    items_[i] = item;
  }
  grdColumns->expandAll();
  // Lowered before the loop because ShowRow raises and lowers the flag itself; it is not a
  // counter, so an outer setting would not survive the first row.
  filling_ = false;
  for (size_t i = 0; i < items_.size(); ++i) ShowRow(static_cast<int>(i));
}

void TfrmMaincols::ShowRow(int row) {
  QTreeWidgetItem* item = Item(row);
  if (item == nullptr) return;
  const TMaincolRow& r = logic_.Rows()[static_cast<size_t>(row)];
  filling_ = true;
  item->setText(kDescription, Q(r.Description));
  item->setText(kTitle, Q(r.Title));
  item->setText(kAlign, Q(r.Align).toUpper());
  item->setCheckState(kDisplay, r.Selected ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
}

// Group rows have no parent and carry no catalogue index, so they are turned away before the index
// is read.
void TfrmMaincols::ItemChanged(QTreeWidgetItem* item, int column) {
  if (filling_ || item == nullptr || item->parent() == nullptr) return;
  const int row = item->data(kDescription, Qt::UserRole).toInt();
  const TMaincolRow& r = logic_.Rows()[static_cast<size_t>(row)];
  switch (column) {
    case kTitle:
      // The signal reports any change to a cell, not only a new text, so the logic is called only
      // when the value differs from the row's.
      if (item->text(kTitle).toStdString() != r.Title) logic_.SetTitle(row, item->text(kTitle).toStdString());
      break;
    case kAlign:
      if (item->text(kAlign).toStdString() != r.Align) logic_.SetAlign(row, item->text(kAlign).toStdString());
      break;
    case kDisplay:
      // With Selected false and the box now ticked, true differs from false and SetSelected(row,
      // true) is called; an equal state calls nothing.
      if ((item->checkState(kDisplay) == Qt::Checked) != r.Selected)
        logic_.SetSelected(row, item->checkState(kDisplay) == Qt::Checked);
      break;
    default:
      break;
  }
}

// Qt stacks override cursors, so waits may nest, but each call needs its own EndWait.
void TfrmMaincols::BeginWait() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void TfrmMaincols::EndWait() { QApplication::restoreOverrideCursor(); }

// Both branches pass through done, so the logic's Closing is also called when the logic itself
// closes the window.
void TfrmMaincols::Close(bool saved) {
  if (saved) accept();
  else reject();
}

}  // namespace brask::shell
