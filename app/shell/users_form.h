// TfrmUsers, "Manage Users' Names and Passwords": the window of the users
// rules (users_form_logic.h). A grid of the accounts (grdUsers: "User's
// Name", "Access Level"; a click on a title sorts by it) where Ins adds,
// Enter or a double click changes and Del deletes; group "Name" with the
// existing name (edtName, a display) and the new one (edtNewname); group
// "Password" with the existing, new and verify passwords (secret edits);
// the level (spnAccess, 0 to 9, bound to access) and override (chkOverride,
// bound to override); "Sa&ve" (cmdOK), "&Cancel" (cmdAbort, ends the edit)
// and "Close" (cmdCancel); a status bar.
#pragma once

#include "app/shell/users_form_logic.h"
#include "ui/kit_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace brask::ui {
class TCheckBoxBinder;
class TDataGrid;
}  // namespace brask::ui

namespace brask::shell {

class TdtaMod;

class TfrmUsers : public ui::TKitDialog, private TUsersFormView {
 public:
  explicit TfrmUsers(TdtaMod& module, QWidget* parent = nullptr);
  ~TfrmUsers() override;

  ui::TDataGrid* grdUsers;
  QLineEdit* edtName;
  QLineEdit* edtNewname;
  QLineEdit* edtPassword;
  QLineEdit* edtNewpass;
  QLineEdit* edtVerifypass;
  QSpinBox* spnAccess;
  QCheckBox* chkOverride;
  QPushButton* cmdOK;
  QPushButton* cmdAbort;
  QPushButton* cmdCancel;
  QLabel* staStatus;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Control(TControl control) const;
  ui::TMarkedField& Field(TControl control) override;
  void SetNewName(const std::string& text) override;
  void ShowExistingName(const std::string& text) override;
  void ClearEdits() override;
  void SetEnabled(TControl control, bool enabled) override;
  void SetPasswordGreyed(bool greyed) override;
  void SetEscapeTarget(TControl control) override;
  void SetStatusText(const std::string& text) override;
  void Focus(TControl control) override;
  void Close() override;

  ui::TMarkedField* new_name_field_;
  ui::TMarkedField* password_field_;
  ui::TMarkedField* new_password_field_;
  ui::TMarkedField* verify_field_;
  ui::TCheckBoxBinder* override_binder_;
  QPalette password_palette_;
  TUsersFormLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::shell
