// TfrmCondet: the contact details window (and quick entry) over the rules
// of contact_form_logic.h: name, short name, salutation, designation,
// handphone, e-mail, birth date, remarks, company, the special occasions
// (selected and available lists, a double click moving a name across),
// first contacted, recurring date, gender, source, direct phone and fax,
// "AD" and the SMS, e-mail, export and labels flags; "Sa&ve" (cmdOK),
// "Cancel" (cmdCancel, "Close" in display mode) and, in display mode, a
// navigator over the contacts. Esc in the name or the remarks closes it.
#pragma once

#include "app/contacts/contact_form_logic.h"
#include "ui/kit_dialog.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace brask::ui {
class TLookupComboBox;
class TNavigatorBar;
}  // namespace brask::ui

namespace brask::contacts {

class TfrmCondet : public ui::TKitDialog, private TContactFormView {
 public:
  TfrmCondet(shell::TdtaMod& module, shell::TProgramState& state, TOnTheFlyCompany& onTheFly,
             const shell::TFormFactory& forms, QWidget* parent = nullptr);

  QLineEdit* edtName;
  QLineEdit* edtShortname;
  ui::TLookupComboBox* cboSalute;
  QLineEdit* edtDesignate;
  QLineEdit* edtHphone;
  QLineEdit* edtEmail;
  QDateEdit* dtpBdate;
  QPlainTextEdit* memRemarks;
  QLabel* lblTabToExit;
  QLabel* lblCompany;
  ui::TLookupComboBox* cboCompany;
  QLabel* lblSelected;
  QListWidget* lstSelected;
  QLabel* lblAvailable;
  QListWidget* lstAvailable;
  QDateEdit* dtpFirstcontact;
  QCheckBox* chkRecurcontact;
  QComboBox* cboSex;
  ui::TLookupComboBox* cboSource;
  QLineEdit* edtDphone;
  QLineEdit* edtDfax;
  QCheckBox* chkAllowdup;
  QCheckBox* chkProcsms;
  QCheckBox* chkProcemail;
  QCheckBox* chkProcexp;
  QCheckBox* chkProclabel;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  ui::TNavigatorBar* navContact;

  TContactFormLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TContactTexts Texts() const;
  // Outside quick entry the company only shows the contact's company.
  void ShowCompanyName();
  ui::TMarkedField& Field(TControl control) override;
  void SetCaption(const std::string& caption) override;
  void SetSaveEnabled(bool enabled) override;
  void Focus(TControl control) override;
  void SelectName() override;
  void ShowQuickEntry() override;
  void ShowDisplayMode(bool showNavigator) override;
  void ShowOccasions(const std::vector<std::string>& selected, const std::vector<std::string>& available) override;
  void Close() override;

  shell::TdtaMod& module_;
  ui::TMarkedField* name_field_;
  ui::TMarkedField* email_field_;
  ui::TMarkedField* salute_field_;
  ui::TMarkedField* company_field_;
  TContactFormLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::contacts
