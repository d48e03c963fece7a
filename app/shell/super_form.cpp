#include "app/shell/super_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/dta_mod.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/secret_edit.h"

namespace brask::shell {

namespace {

QLineEdit* NewEdit(QWidget* parent, const char* name, bool secret) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setMaxLength(10);
  if (secret) ui::MakeSecretEdit(edit);
  return edit;
}

}  // namespace

TfrmSuper::TfrmSuper(TdtaMod& module, QWidget* parent)
    : TKitDialog(parent),
      edtName(NewEdit(this, "edtName", false)),
      edtNewname(NewEdit(this, "edtNewname", false)),
      edtPassword(NewEdit(this, "edtPassword", true)),
      edtNewpass(NewEdit(this, "edtNewpass", true)),
      edtVerifypass(NewEdit(this, "edtVerifypass", true)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      logic_(*this, *module.tblMnpsmain) {
  setObjectName(QStringLiteral("frmSuper"));
  setWindowTitle(QStringLiteral("Change Supervisor's Name and Password"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setFocusPolicy(Qt::TabFocus);
  for (TControl c : {TControl::Name, TControl::NewName, TControl::Password, TControl::NewPassword, TControl::Verify})
    fields_[static_cast<int>(c)] = &MarkedField(Edit(c));

  auto* names = new QGroupBox(QStringLiteral("Name"), this);
  auto* namesForm = new QFormLayout(names);
  namesForm->addRow(QStringLiteral("Exi&sting:"), edtName);
  namesForm->addRow(QStringLiteral("&New:"), edtNewname);
  auto* passwords = new QGroupBox(QStringLiteral("Password"), this);
  auto* passwordsForm = new QFormLayout(passwords);
  passwordsForm->addRow(QStringLiteral("&Existing:"), edtPassword);
  passwordsForm->addRow(QStringLiteral("Ne&w:"), edtNewpass);
  passwordsForm->addRow(QStringLiteral("Ve&rify:"), edtVerifypass);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(names);
  layout->addWidget(passwords);
  layout->addLayout(buttons);
  setMinimumWidth(320);

  Keys().SetEscapeButton(cmdCancel);
  auto text = [](QLineEdit* e) { return e->text().toStdString(); };
  ui::WatchFocus(edtName, {}, [this, text] { logic_.NameLeft(text(edtName)); });
  ui::WatchFocus(edtNewname, {}, [this, text] { logic_.NewNameLeft(text(edtNewname)); });
  ui::WatchFocus(edtPassword, {}, [this, text] { logic_.PasswordLeft(text(edtPassword)); });
  ui::WatchFocus(edtNewpass, {}, [this, text] { logic_.NewPasswordLeft(text(edtNewpass), text(edtVerifypass)); });
  ui::WatchFocus(
      edtVerifypass, [this] { logic_.VerifyEntered(); },
      [this, text] { logic_.VerifyLeft(text(edtVerifypass), text(edtNewpass)); });
  connect(cmdOK, &QPushButton::clicked, this, [this, text] {
    ui::RunGuarded([&] { logic_.SavePressed(text(edtNewname), text(edtNewpass), text(edtVerifypass)); });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.CancelPressed(); }); });
}

void TfrmSuper::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

void TfrmSuper::done(int result) {
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

QLineEdit* TfrmSuper::Edit(TControl control) const {
  switch (control) {
    case TControl::Name:
      return edtName;
    case TControl::NewName:
      return edtNewname;
    case TControl::Password:
      return edtPassword;
    case TControl::NewPassword:
      return edtNewpass;
    case TControl::Verify:
      break;
  }
  return edtVerifypass;
}

ui::TMarkedField& TfrmSuper::Field(TControl control) { return *fields_[static_cast<int>(control)]; }

void TfrmSuper::SetEnabled(TControl control, bool enabled) { Edit(control)->setEnabled(enabled); }

void TfrmSuper::Focus(TControl control) { Edit(control)->setFocus(Qt::TabFocusReason); }

void TfrmSuper::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmSuper::Close(bool saved) { done(saved ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::shell
