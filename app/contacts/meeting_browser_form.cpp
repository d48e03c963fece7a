/*
 * Builds the meeting list window and turns its clicks, double clicks and grid keys into calls on
 * logic_, which answers through the private view methods at the end. The first show event starts
 * the logic; the grid's data source arrives only then.
 */
#include "app/contacts/meeting_browser_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::contacts {

TfrmVisitbrow::TfrmVisitbrow(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, forms) {
  setObjectName(QStringLiteral("frmVisitbrow"));
  setWindowTitle(QStringLiteral("Manage Data For Meetings"));
  grdGrid = new ui::TDataGrid(this);
  grdGrid->setObjectName(QStringLiteral("grdGrid"));
  grdGrid->Rows().SetColumns({{"date", "Date Scheduled"}, {"Conname", "Contact Name"}});
  grdGrid->horizontalHeader()->setStretchLastSection(true);
  // Enter has to reach the grid's event filter as a command, so it must not move the focus on.
  ui::TFormKeys::SetEnterMovesOn(grdGrid, false);
  ui::TFormKeys::SetEscapeCloses(grdGrid, true);
  grdGrid->installEventFilter(this);
  auto button = [this](const char* text, const char* name) { return NewButton(this, text, name); };
  cmdAdd = button("&Add", "cmdAdd");
  cmdChange = button("&Change", "cmdChange");
  cmdDisplay = button("&Display", "cmdDisplay");
  cmdDelete = button("De&lete", "cmdDelete");
  cmdCancel = button("Close", "cmdCancel");
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdAdd, cmdChange, cmdDisplay, cmdDelete}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(cmdCancel);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(grdGrid, 1);
  layout->addLayout(buttons);
  resize(480, 380);
  Keys().SetEscapeButton(cmdCancel);
  // Makes a slot from a member function of the logic. The action is captured by value because the
  // slot runs long after this call has returned. The slot takes no arguments, so it fits clicked
  // and doubleClicked alike.
  auto guarded = [this](void (TMeetingBrowserLogic::*action)()) {
    return [this, action] { ui::RunGuarded([&] { (logic_.*action)(); }); };
  };
  connect(cmdAdd, &QPushButton::clicked, this, guarded(&TMeetingBrowserLogic::AddPressed));
  connect(cmdChange, &QPushButton::clicked, this, guarded(&TMeetingBrowserLogic::ChangePressed));
  connect(cmdDisplay, &QPushButton::clicked, this, guarded(&TMeetingBrowserLogic::DisplayPressed));
  connect(cmdDelete, &QPushButton::clicked, this, guarded(&TMeetingBrowserLogic::DeletePressed));
  connect(grdGrid, &QAbstractItemView::doubleClicked, this, guarded(&TMeetingBrowserLogic::ChangePressed));
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// The grid is a child widget, deleted by the base class after logic_ is gone; without the filter,
// its last events no longer come through this form.
TfrmVisitbrow::~TfrmVisitbrow() { grdGrid->removeEventFilter(this); }

void TfrmVisitbrow::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // A dialog gets a show event each time it reappears; the logic is started for the first one
  // only.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

bool TfrmVisitbrow::eventFilter(QObject* watched, QEvent* event) {
  // A key handled here is swallowed, so the grid does not act on it as well. The first callback
  // changes the current meeting, the second deletes it.
  if (watched == grdGrid &&
      HandleGridKey(event, [this] { logic_.ChangePressed(); }, [this] { logic_.DeletePressed(); }))
    return true;
  return TKitDialog::eventFilter(watched, event);
}

void TfrmVisitbrow::ShowTable(data::TDataSource* source) { grdGrid->SetDataSource(source); }

void TfrmVisitbrow::FocusGrid() { grdGrid->setFocus(Qt::OtherFocusReason); }

void TfrmVisitbrow::SetBusy(bool busy) {
  SetWaitCursor(wait_, busy);
}

}  // namespace brask::contacts
