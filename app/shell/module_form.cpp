/*
 * Builds the module levels window and connects it to TModuleFormLogic, which holds the rules and
 * calls back through the private TModuleFormView methods. The grid works directly on the module
 * table's data source, while the buttons and the first show go to the logic inside ui::RunGuarded.
 * During a refresh the logic brackets its work with SetBusy.
 */
#include "app/shell/module_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/dta_mod.h"
#include "ui/data_grid.h"
#include "ui/qt_field_editors.h"
#include "ui/wait_cursor.h"

namespace brask::shell {

// The widgets are children of the dialog, so Qt deletes them with it. logic_ receives the dialog
// as its view while the constructor is still running, so the logic's constructor may only store
// that reference.
TfrmModule::TfrmModule(TdtaMod& module, const std::string& dataDir, QWidget* parent)
    : TKitDialog(parent),
      grdModule(new ui::TDataGrid(this)),
      lblWait(new QLabel(QStringLiteral("Recreating module access table...Please wait"), this)),
      cmdRefresh(new QPushButton(QStringLiteral("&Refresh"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Close"), this)),
      logic_(*this, module, dataDir) {
  setObjectName(QStringLiteral("frmModule"));
  setWindowTitle(QStringLiteral("Manage Module Access Levels"));
  grdModule->setObjectName(QStringLiteral("grdModule"));
  lblWait->setObjectName(QStringLiteral("lblWait"));
  cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  lblWait->hide();
  // Reached by Tab but not by a click, so clicking Close does not by itself move the focus out of
  // the grid.
  cmdCancel->setFocusPolicy(Qt::TabFocus);
  grdModule->Rows().SetColumns({{"moddesc", "Module Name"}, {"modaccess", "Access"}});
  grdModule->SetDataSource(module.dtsMnmodcod);
  grdModule->SetEditableField("modaccess", 0, 9);
  grdModule->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblWait);
  buttons->addStretch();
  buttons->addWidget(cmdRefresh);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grdModule);
  layout->addLayout(buttons);
  resize(560, 480);

  Keys().SetEscapeButton(cmdCancel);
  connect(cmdRefresh, &QPushButton::clicked, this, [this] {
    // Declared outside the guarded call, so the cursor lasts until that call has returned.
    ui::TWaitCursor wait;
    ui::RunGuarded([this] { logic_.RefreshPressed(); });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ClosePressed(); }); });
}

void TfrmModule::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt sends a show event each time the window becomes visible; the table is opened and the focus
  // set on the first one only.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
  grdModule->setFocus(Qt::OtherFocusReason);
}

void TfrmModule::SetBusy(bool busy) {
  setEnabled(!busy);
  cmdRefresh->setEnabled(!busy);
  cmdCancel->setEnabled(!busy);
  lblWait->setVisible(busy);
  grdModule->setUpdatesEnabled(!busy);
  // The label shows before the work starts.
  if (busy) QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmModule::FocusGrid() { grdModule->setFocus(Qt::OtherFocusReason); }

void TfrmModule::Close() { done(QDialog::Rejected); }

}  // namespace brask::shell
