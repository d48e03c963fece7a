// TfrmAccess, "Module Access Verification": the window of the access
// rules (access_form_logic.h). Name and password edits (the password a
// secret edit), the module's description in a " Module Name " frame, "&OK"
// and "Cancel" (also Esc). The rules run when an edit is left (Tab, Enter,
// a click elsewhere); a click on Cancel does not take the focus, so it
// closes without judging the edit it leaves.
#pragma once

#include "app/shell/access_form_logic.h"
#include "ui/kit_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brask::shell {

class TdtaMod;

class TfrmAccess : public ui::TKitDialog, private TAccessFormView {
 public:
  TfrmAccess(TdtaMod& module, TProgramState& state, QWidget* parent = nullptr);

  QLineEdit* edtName;
  QLineEdit* edtPassword;
  QLabel* staModule;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::TMarkedField& NameField() override { return *name_field_; }
  ui::TMarkedField& PasswordField() override { return *password_field_; }
  void SetModuleText(const std::string& text) override;
  void ClearEdits() override;
  void SetPasswordEnabled(bool enabled) override;
  void SetOkEnabled(bool enabled) override;
  void Focus(TControl control) override;
  void Close() override;

  TProgramState& state_;
  ui::TMarkedField* name_field_;
  ui::TMarkedField* password_field_;
  TAccessFormLogic logic_;
  bool shown_ = false;
};

}  // namespace brask::shell
