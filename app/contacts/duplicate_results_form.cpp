/*
 * Shows the stored check results in a grid and passes the user's choices on to logic_, which
 * supplies the grid's data source and works the wait cursor through the private view methods.
 * Buttons, double clicks and grid keys end in the same logic methods, so an action behaves alike
 * however it is started. The first show starts the logic; the first close detaches the grid and
 * then lets the logic finish.
 */
#include "app/contacts/duplicate_results_form.h"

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

TfrmSpamfix::TfrmSpamfix(shell::TdtaMod& module, shell::TdtaQry& queries, shell::TProgramState& state,
                         const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, queries, state, forms) {
  setObjectName(QStringLiteral("frmSpamfix"));
  setWindowTitle(QStringLiteral("Maintain Duplicate Check Results"));
  grdGrid = new ui::TDataGrid(this);
  grdGrid->setObjectName(QStringLiteral("grdGrid"));
  // Each pair is a field name and its heading. WriteCheckResults stores neither conname nor
  // hphone, so the data source has to provide them beside the stored fields.
  grdGrid->Rows().SetColumns({{"conname", "Contact"},
                              {"hphone", "Handphone"},
                              {"email1", "Local-Part"},
                              {"email2", "Domain"},
                              {"reason", "Reason"}});
  grdGrid->horizontalHeader()->setStretchLastSection(true);
  // Enter has to stay with the grid, where eventFilter uses it for the change action, instead of
  // moving the focus on.
  ui::TFormKeys::SetEnterMovesOn(grdGrid, false);
  grdGrid->installEventFilter(this);
  auto button = [this](const char* text, const char* name) { return NewButton(this, text, name); };
  cmdChange = button("&Change", "cmdChange");
  cmdDisplay = button("&Display", "cmdDisplay");
  cmdDelete = button("De&lete", "cmdDelete");
  cmdCancel = button("Close", "cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {cmdChange, cmdDisplay, cmdDelete, cmdCancel}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grdGrid, 1);
  layout->addLayout(buttons);
  resize(720, 420);
  Keys().SetEscapeButton(cmdCancel);
  ui::TFormKeys::SetEscapeCloses(grdGrid, true);
  // Wraps a logic method for use as a slot. The double click's model index is dropped, so
  // ChangePressed isn't told which row was clicked.
  auto guarded = [this](void (TDuplicateResultsLogic::*action)()) {
    return [this, action] { ui::RunGuarded([&] { (logic_.*action)(); }); };
  };
  connect(cmdChange, &QPushButton::clicked, this, guarded(&TDuplicateResultsLogic::ChangePressed));
  connect(cmdDisplay, &QPushButton::clicked, this, guarded(&TDuplicateResultsLogic::DisplayPressed));
  connect(cmdDelete, &QPushButton::clicked, this, guarded(&TDuplicateResultsLogic::DeletePressed));
  connect(grdGrid, &QAbstractItemView::doubleClicked, this, guarded(&TDuplicateResultsLogic::ChangePressed));
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// The grid is a child widget, deleted by the base class after logic_ is gone. Without the filter,
// its last events no longer come here.
TfrmSpamfix::~TfrmSpamfix() { grdGrid->removeEventFilter(this); }

void TfrmSpamfix::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

void TfrmSpamfix::done(int result) {
  if (!closing_) {
    closing_ = true;
    // The grid lets go of the source before Closing runs, so it isn't still showing data that the
    // logic is finishing with.
    grdGrid->SetDataSource(nullptr);
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

bool TfrmSpamfix::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps a handled key from the grid, which would otherwise act on it as well.
  if (watched == grdGrid &&
      HandleGridKey(event, [this] { logic_.ChangePressed(); }, [this] { logic_.DeletePressed(); }))
    return true;
  return TKitDialog::eventFilter(watched, event);
}

void TfrmSpamfix::ShowQuery(data::TDataSource* source) { grdGrid->SetDataSource(source); }

void TfrmSpamfix::FocusGrid() { grdGrid->setFocus(Qt::OtherFocusReason); }

void TfrmSpamfix::SetBusy(bool busy) {
  SetWaitCursor(wait_, busy);
}

}  // namespace brask::contacts
