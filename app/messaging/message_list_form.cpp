/*
 * Builds the message list window and turns its widget events into calls on logic_, which holds the
 * rules and answers through the private TEmailbrowView overrides. The constructor lays out and
 * connects the widgets but loads no rows; the first showEvent hands Tag() to logic_.Show, so the
 * tag has to be set before the window is shown. Button clicks and row changes run inside
 * ui::RunGuarded.
 */
#include "app/messaging/message_list_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/messaging/grid_keys.h"
#include "ui/data_grid.h"
#include "ui/qt_field_editors.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

// logic_ gets *this while the window is still under construction. That works because its
// constructor just stores the references and calls no view method.
TfrmEmailbrow::TfrmEmailbrow(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent),
      grdEmail(new ui::TDataGrid(this)),
      cmdSend(new QPushButton(QStringLiteral("&Send"), this)),
      cmdAdd(new QPushButton(QStringLiteral("&Add"), this)),
      cmdChange(new QPushButton(QStringLiteral("&Change"), this)),
      cmdDisplay(new QPushButton(QStringLiteral("&Display"), this)),
      cmdDelete(new QPushButton(QStringLiteral("De&lete"), this)),
      cmdAddfrom(new QPushButton(QStringLiteral("Add &From"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Close"), this)),
      logic_(*this, module, forms) {
  setObjectName(QStringLiteral("frmEmailbrow"));
  setWindowTitle(QStringLiteral("Manage E-Mail Messages"));
  grdEmail->setObjectName(QStringLiteral("grdEmail"));
  grdEmail->horizontalHeader()->setStretchLastSection(true);
  cmdSend->setObjectName(QStringLiteral("cmdSend"));
  cmdAdd->setObjectName(QStringLiteral("cmdAdd"));
  cmdChange->setObjectName(QStringLiteral("cmdChange"));
  cmdDisplay->setObjectName(QStringLiteral("cmdDisplay"));
  cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
  cmdAddfrom->setObjectName(QStringLiteral("cmdAddfrom"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdSend, cmdAdd, cmdChange, cmdDisplay, cmdDelete, cmdAddfrom, cmdCancel}) {
    // A QPushButton in a dialog is an auto-default button and would take Enter, which here belongs
    // to the grid.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  // The stretch comes last, so it takes the spare height and the buttons stay together at the top.
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(grdEmail, 1);
  layout->addLayout(buttons);
  resize(620, 380);

  Keys().SetEscapeButton(cmdCancel);
  new TGridKeys(
      grdEmail,
      [this] {
        // Enter and double click don't pass through cmdChange, so its disabled state can't stop
        // them; the same condition is asked of the logic instead.
        if (logic_.ChangeEnabled()) logic_.ChangePressed();
      },
      [this] {
        ui::TWaitCursor wait;
        logic_.DeletePressed();
      });
  // The returned lambda captures this and the member pointer by value, so it stays valid after the
  // constructor's local guarded is gone. Delete is connected separately because it adds a wait
  // cursor.
  auto guarded = [this](void (TEmailbrowLogic::*action)()) {
    return [this, action] { ui::RunGuarded([this, action] { (logic_.*action)(); }); };
  };
  connect(cmdSend, &QPushButton::clicked, this, guarded(&TEmailbrowLogic::SendPressed));
  connect(cmdAdd, &QPushButton::clicked, this, guarded(&TEmailbrowLogic::AddPressed));
  connect(cmdChange, &QPushButton::clicked, this, guarded(&TEmailbrowLogic::ChangePressed));
  connect(cmdDisplay, &QPushButton::clicked, this, guarded(&TEmailbrowLogic::DisplayPressed));
  connect(cmdDelete, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      ui::TWaitCursor wait;
      logic_.DeletePressed();
    });
  });
  connect(cmdAddfrom, &QPushButton::clicked, this, guarded(&TEmailbrowLogic::AddFromPressed));
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmEmailbrow::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt sends a show event again after a hide. Without this test the list would jump back to its
  // last row and RowChanged would be connected a second time.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
  // Connected after Show, so row moves made while the grid is being filled don't reach the logic;
  // Show calls RowChanged itself once the last row is current.
  connect(grdEmail->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ui::RunGuarded([this] { logic_.RowChanged(); }); });
}

void TfrmEmailbrow::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmEmailbrow::ShowGrid(data::TDataSource* source, const std::string& dateField,
                             const std::string& subjectField) {
  grdEmail->Rows().SetColumns({{dateField, "Date Sent"}, {subjectField, "Subject"}});
  grdEmail->SetDataSource(source);
  // The date column gets a fixed start width; Subject, as the last section, stretches over the
  // rest.
  grdEmail->setColumnWidth(0, 140);
}

void TfrmEmailbrow::SetSendVisible(bool visible) { cmdSend->setVisible(visible); }

void TfrmEmailbrow::SetChangeEnabled(bool enabled) { cmdChange->setEnabled(enabled); }

void TfrmEmailbrow::SetAddFromEnabled(bool enabled) { cmdAddfrom->setEnabled(enabled); }

void TfrmEmailbrow::FocusGrid() { grdEmail->setFocus(); }

}  // namespace brask::messaging
