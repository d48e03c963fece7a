/*
 * Builds the gateway list window and passes the row buttons' presses to the list rules. No
 * selection is handed over: the grid is bound to the module's gateway data source, and the rules
 * act on the table's current row. Close goes straight to the dialog's reject, as the list holds
 * nothing to save.
 */
#include "app/messaging/smsgate_list_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/messaging/grid_keys.h"
#include "app/shell/dta_mod.h"
#include "ui/data_grid.h"
#include "ui/qt_field_editors.h"

namespace brask::messaging {

TfrmSmsgateb::TfrmSmsgateb(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent),
      grdSmsgate(new ui::TDataGrid(this)),
      cmdAdd(new QPushButton(QStringLiteral("&Add"), this)),
      cmdChange(new QPushButton(QStringLiteral("&Change"), this)),
      cmdDisplay(new QPushButton(QStringLiteral("&Display"), this)),
      cmdDelete(new QPushButton(QStringLiteral("De&lete"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Close"), this)),
      logic_(module, forms) {
  setObjectName(QStringLiteral("frmSmsgateb"));
  setWindowTitle(QStringLiteral("Manage SMS Gateway Data"));
  grdSmsgate->setObjectName(QStringLiteral("grdSmsgate"));
  cmdAdd->setObjectName(QStringLiteral("cmdAdd"));
  cmdChange->setObjectName(QStringLiteral("cmdChange"));
  cmdDisplay->setObjectName(QStringLiteral("cmdDisplay"));
  cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  grdSmsgate->Rows().SetColumns({{"name", "Name"}});
  grdSmsgate->horizontalHeader()->setStretchLastSection(true);
  grdSmsgate->SetDataSource(module.dtsSmsgate);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdAdd, cmdChange, cmdDisplay, cmdDelete, cmdCancel}) {
    // Push buttons in a Qt dialog are auto-default, so Enter could press one of them; in this
    // window Enter belongs to the grid.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(grdSmsgate, 1);
  layout->addLayout(buttons);
  resize(480, 300);

  Keys().SetEscapeButton(cmdCancel);
  // Change comes first and delete second. Both run the same rules as the buttons, including the
  // check for a current row.
  new TGridKeys(grdSmsgate, [this] { logic_.ChangePressed(); }, [this] { logic_.DeletePressed(); });
  connect(cmdAdd, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.AddPressed(); }); });
  connect(cmdChange, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ChangePressed(); }); });
  connect(cmdDisplay, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.DisplayPressed(); }); });
  connect(cmdDelete, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.DeletePressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSmsgateb::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // A dialog can be shown again after being hidden; the flag keeps a later show from moving the
  // table back to its first row.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
  grdSmsgate->setFocus();
}

}  // namespace brask::messaging
