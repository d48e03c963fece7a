// TfrmSuper, "Change Supervisor's Name and Password": the window of the
// supervisor rules (super_form_logic.h). Group "Name" with the existing
// (edtName) and new (edtNewname) names; group "Password" with the
// existing (edtPassword), new (edtNewpass) and verify (edtVerifypass)
// passwords as secret edits; "Sa&ve" (cmdOK) and "Cancel" (cmdCancel, also
// Esc, not taking the focus on a click).
#pragma once

#include "app/shell/super_form_logic.h"
#include "ui/kit_dialog.h"

class QLineEdit;
class QPushButton;

namespace brask::shell {

class TdtaMod;

class TfrmSuper : public ui::TKitDialog, private TSuperFormView {
 public:
  explicit TfrmSuper(TdtaMod& module, QWidget* parent = nullptr);

  QLineEdit* edtName;
  QLineEdit* edtNewname;
  QLineEdit* edtPassword;
  QLineEdit* edtNewpass;
  QLineEdit* edtVerifypass;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* Edit(TControl control) const;
  ui::TMarkedField& Field(TControl control) override;
  void SetEnabled(TControl control, bool enabled) override;
  void Focus(TControl control) override;
  void SetSaveEnabled(bool enabled) override;
  void Close(bool saved) override;

  ui::TMarkedField* fields_[5];
  TSuperFormLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::shell
