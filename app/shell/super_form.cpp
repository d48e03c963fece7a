/*
 * Puts the supervisor rules of TSuperFormLogic behind a Qt dialog. The form passes focus changes
 * and button clicks to logic_ together with the texts of the edits, and logic_ answers through the
 * TSuperFormView methods, which enable, focus and mark edits or close the dialog. The rules start
 * when the dialog is first shown, not when it is built, and closing goes through done, which lets
 * logic_ tidy up once.
 */
#include "app/shell/super_form.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/account_edits.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_parts.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::shell {

TfrmSuper::TfrmSuper(TdtaMod& module, QWidget* parent)
    : TKitDialog(parent),
      edtName(NewAccountEdit(this, "edtName", false)),
      edtNewname(NewAccountEdit(this, "edtNewname", false)),
      edtPassword(NewAccountEdit(this, "edtPassword", true)),
      edtNewpass(NewAccountEdit(this, "edtNewpass", true)),
      edtVerifypass(NewAccountEdit(this, "edtVerifypass", true)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      logic_(*this, *module.tblMnpsmain) {
  setObjectName(QStringLiteral("frmSuper"));
  setWindowTitle(QStringLiteral("Change Supervisor's Name and Password"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  // A click on Cancel leaves the focus where it is, so no field is judged, and no try used up, on
  // the way out.
  cmdCancel->setFocusPolicy(Qt::TabFocus);
  // The marked fields are stored by enum value for Field, and must be there before Show marks the
  // first one.
  for (TControl c : {TControl::Name, TControl::NewName, TControl::Password, TControl::NewPassword, TControl::Verify})
    fields_[static_cast<int>(c)] = &MarkedField(Edit(c));

  QGroupBox* names = NewNameBox(this, QStringLiteral("Exi&sting:"), edtName, edtNewname);
  QGroupBox* passwords = NewPasswordBox(this, edtPassword, edtNewpass, edtVerifypass);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(names);
  layout->addWidget(passwords);
  layout->addLayout(NewButtonRow({cmdOK, cmdCancel}));
  setMinimumWidth(320);

  Keys().SetEscapeButton(cmdCancel);
  auto text = [](QLineEdit* e) { return e->text().toStdString(); };
  ui::WatchFocus(edtName, {}, [this, text] { logic_.NameLeft(text(edtName)); });
  ui::WatchFocus(edtNewname, {}, [this, text] { logic_.NewNameLeft(text(edtNewname)); });
  ui::WatchFocus(edtPassword, {}, [this, text] { logic_.PasswordLeft(text(edtPassword)); });
  ui::WatchFocus(edtNewpass, {}, [this, text] { logic_.NewPasswordLeft(text(edtNewpass), text(edtVerifypass)); });
  // Entering Verify lifts its bad mark, so this is the one edit with a handler for both
  // directions.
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
  // Qt may send further show events to the same window; a second Show would put a row into edit or
  // insert state again and restart the tries.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

void TfrmSuper::done(int result) {
  // Close, called by logic_, also ends here; closing_ keeps logic_.Closing to one run.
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

// With the tab reason a QLineEdit selects its text, so typing replaces a rejected entry. A
// disabled edit takes no focus, so it has to be enabled first.
void TfrmSuper::Focus(TControl control) { Edit(control)->setFocus(Qt::TabFocusReason); }

void TfrmSuper::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmSuper::Close(bool saved) { done(saved ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::shell
