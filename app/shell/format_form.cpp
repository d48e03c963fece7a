/*
 * Builds the password dialog and passes what was typed to TFormatFormLogic, which records the
 * outcome in the program state. That state is held by reference, so it must outlive the dialog.
 */
#include "app/shell/format_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/qt_field_editors.h"
#include "ui/secret_edit.h"

namespace brask::shell {

TfrmFormat::TfrmFormat(TProgramState& state, QWidget* parent) : TKitDialog(parent), logic_(state) {
  setWindowTitle(QStringLiteral("Access Control"));
  setObjectName(QStringLiteral("frmFormat"));
  auto* label = new QLabel(QStringLiteral("Enter &Password:"), this);
  edtFormatpassword = new QLineEdit(this);
  edtFormatpassword->setObjectName(QStringLiteral("edtFormatpassword"));
  ui::MakeSecretEdit(edtFormatpassword);
  label->setBuddy(edtFormatpassword);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(edtFormatpassword);
  setMinimumWidth(260);
  // Enter confirms here rather than moving on; Esc leaves the grant alone.
  ui::TFormKeys::SetEnterMovesOn(edtFormatpassword, false);
  ui::TFormKeys::SetEscapeCloses(edtFormatpassword, true);
  connect(edtFormatpassword, &QLineEdit::returnPressed, this, [this] {
    ui::RunGuarded([this] { logic_.Enter(edtFormatpassword->text().toStdString()); });
    // The text is wiped before closing, so it does not stay in the edit. accept() follows for a
    // wrong password too: callers must read DesignerAllowed, not the dialog's result.
    edtFormatpassword->clear();
    accept();
  });
}

void TfrmFormat::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  edtFormatpassword->setFocus(Qt::OtherFocusReason);
}

}  // namespace brask::shell
