// TfrmChgco, "Change Company Name For Contact": the window of
// move_contact_logic.h. The contact's name and its company shown
// read-only, "New Compan&y:" (a drop-down of the company names),
// "Type &YES To Confirm:" (shown in capitals), "C&hange" (cmdOK) and
// "Close" (cmdCancel).
#pragma once

#include "app/contacts/move_contact_logic.h"
#include "ui/kit_dialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace brask::contacts {

class TfrmChgco : public ui::TKitDialog, private TMoveContactView {
 public:
  explicit TfrmChgco(shell::TdtaMod& module, QWidget* parent = nullptr);

  QLineEdit* edtContact;
  QLineEdit* edtCompany;
  QComboBox* cboNewCompany;
  QLineEdit* edtConfirm;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  TMoveContactLogic& Logic() { return logic_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::TMarkedField& CompanyField() override { return *company_field_; }
  void SetChangeEnabled(bool enabled) override;
  void FocusCompany() override;
  void ClearConfirmation() override;
  void Close() override;

  ui::TMarkedField* company_field_;
  TMoveContactLogic logic_;
  bool shown_ = false;
};

}  // namespace brask::contacts
