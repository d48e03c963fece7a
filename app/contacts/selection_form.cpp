/*
 * Builds the selection window and connects it to TSelectionLogic, which does the work on the
 * tables. Button clicks, Space and presses on a flag cell go to the logic through ui::RunGuarded.
 * The logic calls back through the view methods at the end for status, progress, focus and
 * reloading. Both grids show tables of the shared data module, so the logic acts on whichever row
 * is current there.
 */
#include "app/contacts/selection_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/wait_cursor.h"

namespace brask::contacts {

namespace {

// Must match the place of "selected" in the SetColumns calls of both grids, counted from 0.
constexpr int kSelectedColumn = 1;

}  // namespace

// The logic receives this window as its view before any widget exists, so its constructor must not
// call back into the view.
TfrmSeledata::TfrmSeledata(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, forms) {
  setObjectName(QStringLiteral("frmSeledata"));
  setWindowTitle(QStringLiteral("Select Contact Data For Export / Listing"));
  grdCompany = new ui::TDataGrid(this);
  grdCompany->setObjectName(QStringLiteral("grdCompany"));
  grdCompany->Rows().SetColumns({{"name", "Name"}, {"selected", "Selected"}});
  grdCompany->SetDataSource(module.dtsCompany);
  grdContact = new ui::TDataGrid(this);
  grdContact->setObjectName(QStringLiteral("grdContact"));
  grdContact->Rows().SetColumns({{"name", "Name"}, {"selected", "Selected"}});
  grdContact->SetDataSource(module.dtsContact);
  for (ui::TDataGrid* grid : {grdCompany, grdContact}) {
    grid->setColumnWidth(0, 250);
    grid->horizontalHeader()->setStretchLastSection(true);
    ui::TFormKeys::SetEnterMovesOn(grid, true);
    grid->installEventFilter(this);
    // Qt delivers mouse events of a scrolling view to its viewport and key events to the view
    // itself, so the filter has to sit on both.
    grid->viewport()->installEventFilter(this);
  }
  auto button = [this](const char* text, const char* name) { return NewButton(this, text, name); };
  cmdExport = button("&Export", "cmdExport");
  cmdList = button("&List", "cmdList");
  cmdSelectAll = button("Select &All", "cmdSelectAll");
  cmdResetAll = button("&Reset All", "cmdResetAll");
  cmdEmail = button("E-&Mail", "cmdEmail");
  cmdSMS = button("&SMS", "cmdSMS");
  cmdFilter = button("&Filter", "cmdFilter");
  cmdCancel = button("Close", "cmdCancel");
  // Hidden widgets take no room in the layout, and Qt does not fire their shortcut letters, so
  // these actions cannot be reached until the buttons are made visible.
  for (QPushButton* hidden : {cmdSelectAll, cmdResetAll, cmdEmail, cmdSMS, cmdFilter}) hidden->setVisible(false);
  staStatus = new QStatusBar(this);
  staStatus->setObjectName(QStringLiteral("staStatus"));
  staStatus->setSizeGripEnabled(false);
  lblStatus = new QLabel(QStringLiteral(" "), staStatus);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  prgProgress = new QProgressBar(staStatus);
  prgProgress->setObjectName(QStringLiteral("prgProgress"));
  // Matches the percentages the logic passes to ProgressStep.
  prgProgress->setRange(0, 100);
  prgProgress->setValue(0);
  staStatus->addWidget(lblStatus, 1);
  staStatus->addWidget(prgProgress, 1);

  auto* grids = new QGridLayout;
  grids->addWidget(NewLabel(this, QStringLiteral("Co&mpanies:"), grdCompany), 0, 0);
  grids->addWidget(grdCompany, 1, 0);
  grids->addWidget(NewLabel(this, QStringLiteral("Co&ntacts:"), grdContact), 0, 1);
  grids->addWidget(grdContact, 1, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {cmdSelectAll, cmdResetAll, cmdEmail, cmdSMS, cmdFilter}) buttons->addWidget(b);
  buttons->addStretch();
  for (QPushButton* b : {cmdExport, cmdList, cmdCancel}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grids, 1);
  layout->addLayout(buttons);
  layout->addWidget(staStatus);
  resize(760, 520);
  Keys().SetEscapeButton(cmdCancel);

  // Makes a click handler from a method of the logic. The handler keeps its own copies of this and
  // action, because it lives on after the constructor's locals are gone.
  auto guarded = [this](void (TSelectionLogic::*action)()) {
    return [this, action] { ui::RunGuarded([&] { (logic_.*action)(); }); };
  };
  connect(cmdExport, &QPushButton::clicked, this, guarded(&TSelectionLogic::Export));
  connect(cmdList, &QPushButton::clicked, this, guarded(&TSelectionLogic::List));
  connect(cmdSelectAll, &QPushButton::clicked, this, guarded(&TSelectionLogic::SelectAll));
  connect(cmdResetAll, &QPushButton::clicked, this, guarded(&TSelectionLogic::ResetAll));
  connect(cmdEmail, &QPushButton::clicked, this, guarded(&TSelectionLogic::Email));
  connect(cmdSMS, &QPushButton::clicked, this, guarded(&TSelectionLogic::Sms));
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// The grids are child widgets, destroyed only by the base class, after this class's members are
// gone. Removing the filters first keeps their last events from being sent to this window.
TfrmSeledata::~TfrmSeledata() {
  for (ui::TDataGrid* grid : {grdCompany, grdContact}) {
    grid->removeEventFilter(this);
    grid->viewport()->removeEventFilter(this);
  }
}

void TfrmSeledata::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // A window can be shown more than once. Only the first time may run the logic's Show, which
  // moves the companies back to the first row.
  if (shown_) return;
  shown_ = true;
  shell::FillPanelColour(lblStatus);
  ui::RunGuarded([this] { logic_.Show(); });
}

// Turns a left press on a "Selected" cell, or Space anywhere in a grid, into a toggle. Returning
// true swallows the event so that the grid does not also act on it; everything else goes to the
// base class.
bool TfrmSeledata::eventFilter(QObject* watched, QEvent* event) {
  for (ui::TDataGrid* grid : {grdCompany, grdContact}) {
    const bool companies = grid == grdCompany;
    auto toggle = [&] { ui::RunGuarded([&] { companies ? logic_.ToggleCompany() : logic_.ToggleContact(); }); };
    if (watched == grid->viewport() && event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex index = grid->indexAt(mouse->position().toPoint());
      // Presses on the name column or below the last row are left to the grid, which selects as
      // usual.
      if (index.isValid() && index.column() == kSelectedColumn && mouse->button() == Qt::LeftButton) {
        // The toggles work on the current record, so the pressed row has to become current first.
        grid->setCurrentIndex(index);
        toggle();
        return true;
      }
    }
    if (watched == grid && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
      toggle();
      return true;
    }
  }
  return TKitDialog::eventFilter(watched, event);
}

std::string TfrmSeledata::StatusText() const { return lblStatus->text().toStdString(); }
void TfrmSeledata::SetStatus(const std::string& text) { lblStatus->setText(QString::fromStdString(text)); }
void TfrmSeledata::ProgressStep(int percent) { prgProgress->setValue(percent); }
// Lets the window repaint while an update runs. User input is held back until later, so no click
// or key can start a second action in the middle of the first.
void TfrmSeledata::ProcessEvents() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Disabled grids cannot take the focus, so SetBusy(false) has to come before FocusCompanies.
void TfrmSeledata::SetBusy(bool busy) {
  grdCompany->setEnabled(!busy);
  grdContact->setEnabled(!busy);
  SetWaitCursor(wait_, busy);
}

void TfrmSeledata::FocusCompanies() { grdCompany->setFocus(Qt::OtherFocusReason); }

void TfrmSeledata::ReloadGrids() {
  grdCompany->Rows().Reload();
  grdContact->Rows().Reload();
}

}  // namespace brask::contacts
