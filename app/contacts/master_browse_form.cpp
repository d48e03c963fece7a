/*
 * Builds a window with a grid and a column of buttons and passes what the user does on to logic_,
 * which calls back through the private TMasterBrowseView overrides. Clicks, double clicks and the
 * grid's keys end in the same few logic methods. The first show event hands the form's tag to the
 * logic, which picks the table, so the tag has to be set before that.
 */
#include "app/contacts/master_browse_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/qt_program_services.h"
#include "app/contacts/form_widgets.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::contacts {

TfrmBusibrow::TfrmBusibrow(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
                           QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, state, forms) {
  setObjectName(QStringLiteral("frmBusibrow"));
  grdGrid = new ui::TDataGrid(this);
  grdGrid->setObjectName(QStringLiteral("grdGrid"));
  grdGrid->Rows().SetColumns({{"name", "Name"}});
  grdGrid->horizontalHeader()->setStretchLastSection(true);
  // Enter in the grid means Change here, so it must reach eventFilter and not move the focus.
  ui::TFormKeys::SetEnterMovesOn(grdGrid, false);
  grdGrid->installEventFilter(this);
  auto button = [this](const char* text, const char* name) { return NewButton(this, text, name); };
  cmdAdd = button("&Add", "cmdAdd");
  cmdChange = button("&Change", "cmdChange");
  cmdDelete = button("De&lete", "cmdDelete");
  cmdAssign = button("C&ontacts", "cmdAssign");
  cmdCancel = button("Close", "cmdCancel");
  // Hidden until logic_.Show decides through ShowAssign.
  cmdAssign->hide();
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdAdd, cmdChange, cmdDelete, cmdAssign}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(cmdCancel);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(grdGrid, 1);
  layout->addLayout(buttons);
  resize(420, 360);
  Keys().SetEscapeButton(cmdCancel);
  // Makes a slot from a logic method. RunGuarded stands around the call because OpenDetail and
  // DeletePressed rethrow, and Qt does not support exceptions leaving a slot.
  auto guarded = [this](void (TMasterBrowseLogic::*action)()) {
    return [this, action] { ui::RunGuarded([&] { (logic_.*action)(); }); };
  };
  connect(cmdAdd, &QPushButton::clicked, this, guarded(&TMasterBrowseLogic::AddPressed));
  connect(cmdChange, &QPushButton::clicked, this, guarded(&TMasterBrowseLogic::ChangePressed));
  connect(cmdDelete, &QPushButton::clicked, this, guarded(&TMasterBrowseLogic::DeletePressed));
  connect(cmdAssign, &QPushButton::clicked, this, guarded(&TMasterBrowseLogic::AssignPressed));
  connect(grdGrid, &QAbstractItemView::doubleClicked, this, guarded(&TMasterBrowseLogic::ChangePressed));
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// The grid is a child that Qt deletes in the base class destructor, when logic_ is already gone,
// so the filter is taken off first.
TfrmBusibrow::~TfrmBusibrow() { grdGrid->removeEventFilter(this); }

void TfrmBusibrow::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Show events can come again, for example when the window is restored, and a second logic_.Show
  // would send the table back to its first row.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

bool TfrmBusibrow::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps a handled key from the grid itself.
  if (watched == grdGrid &&
      HandleGridKey(event, [this] { logic_.ChangePressed(); }, [this] { logic_.DeletePressed(); }))
    return true;
  return TKitDialog::eventFilter(watched, event);
}

void TfrmBusibrow::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmBusibrow::SetHelpContext(int context) { shell::SetHelpContext(this, context); }

void TfrmBusibrow::ShowTable(data::TDataSource* source) { grdGrid->SetDataSource(source); }

void TfrmBusibrow::ShowAssign(bool shown) { cmdAssign->setVisible(shown); }

void TfrmBusibrow::FocusGrid() { grdGrid->setFocus(Qt::OtherFocusReason); }

void TfrmBusibrow::SetBusy(bool busy) {
  SetWaitCursor(wait_, busy);
}

}  // namespace brask::contacts
