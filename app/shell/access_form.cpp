/*
 * Builds the login window and connects it to the access rules, which see it only through the view
 * interface. Leaving an edit or pressing a button passes the current text to the rules, and they
 * answer by enabling controls, moving the focus or closing the window. The result of the dialog is
 * taken from the shared program state, not from the button that was pressed.
 */
#include "app/shell/access_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/dta_mod.h"
#include "app/shell/program_state.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/secret_edit.h"

namespace brask::shell {

TfrmAccess::TfrmAccess(TdtaMod& module, TProgramState& state, QWidget* parent)
    : TKitDialog(parent),
      edtName(new QLineEdit(this)),
      edtPassword(new QLineEdit(this)),
      staModule(new QLabel(this)),
      cmdOK(new QPushButton(QStringLiteral("&OK"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      state_(state),
      name_field_(&MarkedField(edtName)),
      password_field_(&MarkedField(edtPassword)),
      logic_(*this, *module.tblMnmodcod, *module.tblMnpsmainref, state) {
  setObjectName(QStringLiteral("frmAccess"));
  setWindowTitle(QStringLiteral("Module Access Verification"));
  edtName->setObjectName(QStringLiteral("edtName"));
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  staModule->setObjectName(QStringLiteral("staModule"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  edtName->setMaxLength(10);
  edtPassword->setMaxLength(10);
  ui::MakeSecretEdit(edtPassword);
  // With tab focus only, a click on Cancel leaves the focus in the edit, and the rule for leaving
  // it does not run and cannot use up a try.
  cmdCancel->setFocusPolicy(Qt::TabFocus);

  auto* fields = new QGridLayout;
  auto* nameLabel = new QLabel(QStringLiteral("User &Name:"), this);
  auto* passwordLabel = new QLabel(QStringLiteral("User &Password:"), this);
  nameLabel->setBuddy(edtName);
  passwordLabel->setBuddy(edtPassword);
  fields->addWidget(nameLabel, 0, 0);
  fields->addWidget(edtName, 0, 1);
  fields->addWidget(passwordLabel, 1, 0);
  fields->addWidget(edtPassword, 1, 1);
  auto* frame = new QGroupBox(QStringLiteral(" Module Name "), this);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->addWidget(staModule);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(frame);
  layout->addLayout(buttons);
  setMinimumWidth(340);
  setTabOrder(edtName, edtPassword);
  setTabOrder(edtPassword, cmdOK);
  setTabOrder(cmdOK, cmdCancel);

  Keys().SetEscapeButton(cmdCancel);
  // The empty second argument means that nothing happens on entering the edit; the rules act on
  // leaving it.
  ui::WatchFocus(edtName, {}, [this] { logic_.NameLeft(edtName->text().toStdString()); });
  ui::WatchFocus(edtPassword, {}, [this] { logic_.PasswordLeft(edtPassword->text().toStdString()); });
  connect(cmdOK, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] { logic_.OkPressed(edtName->text().toStdString(), edtPassword->text().toStdString()); });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { logic_.CancelPressed(); });
}

void TfrmAccess::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // The rules start on the first show only. Starting them again would clear the edits and restore
  // the tries. The tag must be set before the window is shown, as it is read here.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

void TfrmAccess::SetModuleText(const std::string& text) { staModule->setText(QString::fromStdString(text)); }

void TfrmAccess::ClearEdits() {
  edtName->clear();
  edtPassword->clear();
}

void TfrmAccess::SetPasswordEnabled(bool enabled) { edtPassword->setEnabled(enabled); }

void TfrmAccess::SetOkEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmAccess::Focus(TControl control) {
  // Any control other than the name or the password means the OK button.
  QWidget* target = control == TControl::Name ? static_cast<QWidget*>(edtName)
                    : control == TControl::Password ? static_cast<QWidget*>(edtPassword)
                                                     : static_cast<QWidget*>(cmdOK);
  // With the tab reason a QLineEdit selects its whole text, so typing replaces a rejected entry.
  target->setFocus(Qt::TabFocusReason);
}

void TfrmAccess::Close() {
  // The rules set AccessGranted before they close the window, so a successful login accepts the
  // dialog. Cancel and used-up tries come through here too and reject it while the flag is false.
  if (state_.AccessGranted) {
    accept();
  } else {
    reject();
  }
}

}  // namespace brask::shell
