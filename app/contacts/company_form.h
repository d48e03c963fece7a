// TfrmCodet: the company details window over the rules of
// company_form_logic.h. Two tabs, "Details  " (name, address, telephones,
// facsimile, e-mail, web site, remarks, main contact, postcode, town,
// code, area) and "Others  " (the five business types and the company's
// name, read-only, after "For:"); "&Next Tab", "Sa&ve" (cmdOK), "Cancel"
// (cmdCancel, "Close" in display mode) and, in display mode, a navigator
// over the companies. Esc in the name or the remarks closes the form.
#pragma once

#include <array>

#include "app/contacts/company_form_logic.h"
#include "ui/kit_dialog.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace brask::ui {
class TLookupComboBox;
class TNavigatorBar;
}  // namespace brask::ui

namespace brask::contacts {

class TfrmCodet : public ui::TKitDialog, private TCompanyFormView {
 public:
  TfrmCodet(shell::TdtaMod& module, shell::TProgramState& state, TOnTheFlyCompany& onTheFly,
            QWidget* parent = nullptr);

  QTabWidget* pgcCompany;
  QLineEdit* edtName;
  QLineEdit* edtAdd1;
  QLineEdit* edtAdd2;
  QLineEdit* edtAdd3;
  QLineEdit* edtTel1;
  QLineEdit* edtTel2;
  QLineEdit* edtFax;
  QLineEdit* edtEmail;
  QLineEdit* edtWebsite;
  QPlainTextEdit* memRemarks;
  QLineEdit* edtContact;
  QLineEdit* edtPostcode;
  ui::TLookupComboBox* cboTown;
  QLineEdit* edtCode;
  ui::TLookupComboBox* cboArea;
  std::array<ui::TLookupComboBox*, 5> cboBusiness;
  QLineEdit* edtFor;
  QPushButton* cmdNextTab;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  ui::TNavigatorBar* navCompany;

  TCompanyFormLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::TMarkedField& Field(TControl control) override;
  void SetCaption(const std::string& caption) override;
  void SetSaveEnabled(bool enabled) override;
  void ShowTab(int tab) override;
  void Focus(TControl control) override;
  void SelectName() override;
  void ShowDisplayMode(bool showNavigator) override;
  void Close() override;

  ui::TMarkedField* name_field_;
  ui::TMarkedField* email_field_;
  ui::TMarkedField* postcode_field_;
  ui::TMarkedField* code_field_;
  TCompanyFormLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::contacts
