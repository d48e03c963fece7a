/*
 * Shows the contacts of a chosen group with a tick for membership, and passes what the user does
 * to TGroupMembershipLogic. The window is also the logic's view: the logic calls back to reset the
 * grid, repaint a tick, show progress or move the current row. TMemberModel keeps no copy of the
 * rows but reads them from the logic, so changes to them must be announced through BeginReset and
 * EndReset or RowChanged. On the first show the groups are filled and the logic started; done lets
 * the logic close once. Actions run through RunGuarded.
 */
#include "app/contacts/group_membership_form.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/wait_cursor.h"

namespace brask::contacts {

// The contacts of the logic's rows; the tick column writes through the
// logic.
class TMemberModel : public QAbstractTableModel {
 public:
  explicit TMemberModel(TGroupMembershipLogic& logic, QObject* parent) : QAbstractTableModel(parent), logic_(logic) {}

  // A valid parent means a child level, and a flat table has none, hence 0 rows there.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(logic_.Rows().size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    // The row is checked against the live list, because an index may be older than the rows it
    // points into.
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const TMemberRow& row = logic_.Rows()[static_cast<size_t>(index.row())];
    // The tick column answers only the check state, so no text appears beside the box.
    if (index.column() == 2) {
      if (role == Qt::CheckStateRole) return row.Selected ? Qt::Checked : Qt::Unchecked;
      return {};
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
      case 0:
        return QString::fromStdString(row.Contact);
      case 1:
        return QString::fromStdString(row.Company);
      default:
        return row.Record;
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without this flag a click on the box would not reach setData.
    if (index.column() == 2) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  // Accepts only a tick in column 2. It emits no dataChanged itself; the repaint comes from
  // Changed, when the logic calls RowChanged.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || index.column() != 2) return false;
    bool done = false;
    ui::RunGuarded([&] {
      logic_.SetTicked(index.row(), value.toInt() == Qt::Checked);
      // Reached only if SetTicked returned normally, so a failed change is reported to the grid as
      // not made.
      done = true;
    });
    return done;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // One title for each of the four columns of columnCount, in the same order; a new column needs
    // an entry here too.
    static const char* const titles[] = {"Contact's Name", "Company's Name", "Selected", "Record"};
    return QString::fromLatin1(titles[section]);
  }
  // Begin and End open up the protected reset calls of the base class to the window. The rows may
  // be replaced only between the two, as the grid reads them directly.
  void Begin() { beginResetModel(); }
  void End() { endResetModel(); }
  // Only the tick cell is repainted, as names and record do not change with it.
  void Changed(int row) { emit dataChanged(index(row, 2), index(row, 2), {Qt::CheckStateRole}); }

 private:
  TGroupMembershipLogic& logic_;
};

TfrmAssign::TfrmAssign(shell::TdtaMod& module, shell::TdtaQry& queries, QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, queries) {
  setObjectName(QStringLiteral("frmAssign"));
  setWindowTitle(QStringLiteral("Manage Contacts In Groups"));
  cboGroup = new QComboBox(this);
  cboGroup->setObjectName(QStringLiteral("cboGroup"));
  cboGroup->setMinimumContentsLength(40);
  grdContacts = new QTableView(this);
  grdContacts->setObjectName(QStringLiteral("grdContacts"));
  model_ = new TMemberModel(logic_, this);
  grdContacts->setModel(model_);
  // Hiding a column and setting widths work on header sections, which exist only once the model is
  // set. The record column stays in the model but out of sight.
  grdContacts->setColumnHidden(3, true);
  grdContacts->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdContacts->setSelectionMode(QAbstractItemView::SingleSelection);
  // This stops text editors from opening; the ticks still work, as the item delegate handles
  // clicks on them itself.
  grdContacts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdContacts->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row height follows the font: a font 16 pixels high gives rows of 22.
  grdContacts->verticalHeader()->setDefaultSectionSize(grdContacts->fontMetrics().height() + 6);
  grdContacts->verticalHeader()->hide();
  grdContacts->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grdContacts->setColumnWidth(0, 230);
  grdContacts->setColumnWidth(1, 230);
  grdContacts->setColumnWidth(2, 70);
  grdContacts->setContextMenuPolicy(Qt::CustomContextMenu);
  lblCount = new QLabel(QString::fromStdString(MemberCountText(0)), this);
  lblCount->setObjectName(QStringLiteral("lblCount"));
  lblNote = new QLabel(QStringLiteral("(Right click on contact's name for options)"), this);
  prgProgress = new QProgressBar(this);
  prgProgress->setObjectName(QStringLiteral("prgProgress"));
  prgProgress->hide();
  cmdSelectAll = new QPushButton(QStringLiteral("Select &All"), this);
  cmdSelectAll->setObjectName(QStringLiteral("cmdSelectAll"));
  cmdDeselectAll = new QPushButton(QStringLiteral("&Deselect All"), this);
  cmdDeselectAll->setObjectName(QStringLiteral("cmdDeselectAll"));
  cmdCancel = new QPushButton(QStringLiteral("Close"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // one of them.
  for (QPushButton* b : {cmdSelectAll, cmdDeselectAll, cmdCancel}) b->setAutoDefault(false);
  mnuContact = new QMenu(this);
  mnuSearch = mnuContact->addAction(QStringLiteral("&Search Contact In Other Groups"));
  mnuUnassign = mnuContact->addAction(QStringLiteral("&Unassign Contact From All Groups"));
  mnuAssign = mnuContact->addAction(QStringLiteral("&Assign Contact To All Groups"));
  mnuSearch->setObjectName(QStringLiteral("mnuSearch"));
  mnuUnassign->setObjectName(QStringLiteral("mnuUnassign"));
  mnuAssign->setObjectName(QStringLiteral("mnuAssign"));

  auto* top = new QHBoxLayout;
  top->addWidget(NewLabel(this, QStringLiteral("&Group:"), cboGroup));
  top->addWidget(cboGroup);
  top->addStretch();
  top->addWidget(lblCount);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblNote);
  bottom->addWidget(prgProgress, 1);
  bottom->addStretch();
  bottom->addWidget(cmdSelectAll);
  bottom->addWidget(cmdDeselectAll);
  bottom->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grdContacts, 1);
  layout->addLayout(bottom);
  resize(640, 480);
  setTabOrder(cboGroup, grdContacts);
  setTabOrder(grdContacts, cmdSelectAll);
  setTabOrder(cmdSelectAll, cmdDeselectAll);
  setTabOrder(cmdDeselectAll, cmdCancel);
  Keys().SetEscapeButton(cmdCancel);

  connect(cboGroup, &QComboBox::activated, this, [this](int index) {
    // Ignores signals raised while the code itself fills or sets the box, and an index that stands
    // for no group.
    if (filling_ || index < 0) return;
    // The group is identified by the record stored as item data, not by its name or position.
    ui::RunGuarded([&] { logic_.GroupPicked(cboGroup->itemData(index).toInt()); });
  });
  connect(cmdSelectAll, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SelectAll(); }); });
  connect(cmdDeselectAll, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.DeselectAll(); }); });
  // Goes through the overridden done, so that the logic is closed before the dialog.
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(mnuSearch, &QAction::triggered, this, [this] { ui::RunGuarded([this] { logic_.SearchGroups(CurrentRow()); }); });
  connect(mnuAssign, &QAction::triggered, this, [this] { ui::RunGuarded([this] { logic_.AssignAll(CurrentRow()); }); });
  connect(mnuUnassign, &QAction::triggered, this,
          [this] { ui::RunGuarded([this] { logic_.UnassignAll(CurrentRow()); }); });
  connect(grdContacts, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = grdContacts->indexAt(at);
    if (!index.isValid()) return;
    // The menu actions ask CurrentRow which contact is meant, so the clicked row must become
    // current before the menu opens. A click below the last row opens no menu.
    grdContacts->setCurrentIndex(index);
    // The position is relative to the grid's viewport, not to the grid with its header.
    mnuContact->popup(grdContacts->viewport()->mapToGlobal(at));
  });
}

TfrmAssign::~TfrmAssign() = default;

void TfrmAssign::FillGroups() {
  filling_ = true;
  cboGroup->clear();
  // Each entry carries the group's record beside its name, for the activated handler to read back.
  for (const auto& [record, name] : logic_.Groups()) cboGroup->addItem(QString::fromStdString(name), record);
  filling_ = false;
}

void TfrmAssign::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // A window gets a show event each time it appears; the setup runs only for the first.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] {
    // The groups must be in the box before the logic starts, because SetGroupText can select only
    // a name that is already listed.
    FillGroups();
    logic_.Show();
  });
}

void TfrmAssign::done(int result) {
  if (!closing_) {
    // Set before Closing runs, so that a second call of done, even one made from within it, does
    // not close the logic twice.
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

void TfrmAssign::BeginReset() { model_->Begin(); }
void TfrmAssign::EndReset() { model_->End(); }
void TfrmAssign::RowChanged(int row) { model_->Changed(row); }
void TfrmAssign::SetCountText(const std::string& text) { lblCount->setText(QString::fromStdString(text)); }

void TfrmAssign::SetGroupText(const std::string& name) {
  filling_ = true;
  // A name that is not in the list gives -1, which leaves the box with no group selected.
  const int index = cboGroup->findText(QString::fromStdString(name), Qt::MatchExactly);
  cboGroup->setCurrentIndex(index);
  filling_ = false;
}

void TfrmAssign::ProgressStart(int maximum) {
  // A range of 0 to 0 would turn the bar into an endless busy display, so an empty job gets 0 to
  // 1.
  prgProgress->setRange(0, std::max(1, maximum));
  prgProgress->setValue(0);
  prgProgress->show();
}

// The bar ignores a value beyond its maximum, so the position is capped: step 12 of 10 shows as
// 10.
void TfrmAssign::ProgressStep(int position) { prgProgress->setValue(std::min(position, prgProgress->maximum())); }

void TfrmAssign::ProgressEnd() {
  prgProgress->setRange(0, 100);
  prgProgress->setValue(0);
  prgProgress->hide();
}

// The whole window is disabled together with the wait cursor, so its buttons and grid take no
// input during the work. The cursor is held in wait_ between the two calls.
void TfrmAssign::SetBusy(bool busy) {
  SetWaitCursor(wait_, busy);
  setEnabled(!busy);
}

void TfrmAssign::ShowRow(int row, bool focus) {
  // With no rows the upper bound below would be -1, which clamp does not allow.
  if (model_->rowCount({}) == 0) return;
  // A row past either end moves to the nearest one: with 5 rows, 5 becomes 4 and -1 becomes 0.
  row = std::clamp(row, 0, model_->rowCount({}) - 1);
  grdContacts->setCurrentIndex(model_->index(row, 0));
  if (focus) grdContacts->setFocus(Qt::OtherFocusReason);
}

// Gives -1 when no row is current, as after a model reset until ShowRow picks one.
int TfrmAssign::CurrentRow() const {
  const QModelIndex index = grdContacts->currentIndex();
  return index.isValid() ? index.row() : -1;
}

// Lets the progress bar and labels repaint during long work. Clicks and keys are held back and
// delivered later, so they cannot start another action in the middle.
void TfrmAssign::ProcessEvents() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace brask::contacts
