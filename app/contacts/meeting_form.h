// TfrmVisitdet, the meeting detail form: the window of
// meeting_form_logic.h. "&Date Scheduled:", "&Contact (F2):" with the
// read-only "Company:", "Meeting &Place:", "Meeting B&y:" (Telephone,
// E-mail, Visit, Mail, Facsimile, SMS), "Meet. Date/Ti&me:", "&Remarks:"
// (Enter starts a line, Esc closes), the group "Referral" with "&Type:"
// (None, Receipt, Provision), "Re&ferrer:"/"Re&ferree:", "C&ount:" (0 to
// 9999) and "&Amount:"; "Sa&ve", "Cancel" and, in display mode, the
// navigator.
#pragma once

#include "app/contacts/meeting_form_logic.h"
#include "ui/kit_dialog.h"

class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace brask::ui {
class TNavigatorBar;
}

namespace brask::contacts {

class TfrmVisitdet : public ui::TKitDialog, private TMeetingFormView {
 public:
  TfrmVisitdet(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
               QWidget* parent = nullptr);
  ~TfrmVisitdet() override;

  QWidget* grpData;
  QDateEdit* datDate;
  QLineEdit* edtContact;
  QLineEdit* edtCompany;
  QLineEdit* edtPlace;
  QComboBox* cboCommtype;
  QDateTimeEdit* dtpVisitdatetime;
  QPlainTextEdit* memRemarks;
  QGroupBox* grpReferral;
  QComboBox* cboRefertype;
  QLabel* lblRefername;
  QLineEdit* edtRefername;
  QLabel* lblRefercount;
  QSpinBox* spnRefercount;
  QLabel* lblRefervalue;
  QLineEdit* edtRefervalue;
  ui::TNavigatorBar* dbNav;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  TMeetingFormLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ui::TMarkedField& Field(TControl control) override;
  void SetCaption(const std::string& caption) override;
  void SetSaveEnabled(bool enabled) override;
  void SetContactText(const std::string& text) override;
  void SetCompanyText(const std::string& text) override;
  void ShowReferralType(int type) override;
  void SetReferral(bool enabled, const std::string& label) override;
  void ShowDisplayMode() override;
  void StartEntry() override;
  void FocusDate() override;
  void Close() override;

  TMeetingFormLogic logic_;
  ui::TMarkedField* contact_field_ = nullptr;
  ui::TMarkedField* amount_field_ = nullptr;
  bool shown_ = false;
  bool closing_ = false;
  bool showing_type_ = false;
};

}  // namespace brask::contacts
