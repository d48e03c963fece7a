// TfrmAdvsrch, "Search/Export Data For Companies/Contacts": the window of
// advanced_search_logic.h. Three pages: "Search  " (the criteria, "&Search"
// and "&Reset All"), "Groups  " (the saved search groups with "&Load",
// "Sa&ve", "&Change" and "De&lete") and "Results  " (the result grid with
// "Com&pany", "C&ontact" and "&Export/List"); below them the count label,
// "&Next Tab", "Close" and a status bar with a progress bar.
#pragma once

#include <memory>

#include "app/contacts/advanced_search_logic.h"
#include "ui/kit_dialog.h"

// Names are enough here, since this header uses these types only through pointers and references.
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;

namespace brask::shell {
class TdtaMod;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell
namespace brask::ui {
class TDataGrid;
class TWaitCursor;
}  // namespace brask::ui

namespace brask::contacts {

// The view interface is inherited privately, so code outside cannot call methods such as
// SetCriteria on the form; only the logic gets it, through the reference passed to it by the
// constructor.
class TfrmAdvsrch : public ui::TKitDialog, private TAdvancedSearchView {
 public:
  TfrmAdvsrch(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
              QWidget* parent = nullptr);
  // Defined in the source file because wait_ needs the complete TWaitCursor type to delete it.
  ~TfrmAdvsrch() override;

  // The widgets belong to their Qt parents and must not be deleted by hand. The constructor sets
  // every one of these pointers.
  QTabWidget* pagCtrl;
  QLineEdit* edtConame;
  QLineEdit* edtConname;
  QLineEdit* edtTelephone;
  QLineEdit* edtFax;
  QLineEdit* edtHphone;
  QComboBox* cboSex;
  QDateEdit* datCondate1;
  QDateEdit* datCondate2;
  QDateEdit* datBdate1;
  QDateEdit* datBdate2;
  QSpinBox* spnAge1;
  QSpinBox* spnAge2;
  QLineEdit* edtPostcode;
  QLineEdit* edtRemarks;
  QComboBox* cboBusiness;
  QComboBox* cboFestival;
  QComboBox* cboSource;
  QComboBox* cboArea;
  QLineEdit* edtCo1;
  QLineEdit* edtCo2;
  QCheckBox* chkUseOr;
  QCheckBox* chkInccontact;
  QCheckBox* chkSelectdata;
  QCheckBox* chkClearprev;
  QCheckBox* chkReverse;
  QGroupBox* rdgMethod;
  QRadioButton* rdoWithin;
  QRadioButton* rdoBeginning;
  QPushButton* cmdSearch;
  QPushButton* cmdResetall;
  ui::TDataGrid* tblView2;
  QPushButton* cmdLoad;
  QPushButton* cmdSave;
  QPushButton* cmdChange;
  QPushButton* cmdDelete;
  ui::TDataGrid* grdResult;
  QPushButton* cmdViewco;
  QPushButton* cmdViewcon;
  QPushButton* cmdExport;
  QLabel* lblNoemail;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;
  QStatusBar* staStatus;
  QLabel* lblStatus;
  QProgressBar* prgProgress;

  TAdvancedSearchLogic& Logic() { return logic_; }
  // Runs the logic's Closing once before the dialog ends.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TSearchCriteria Criteria() const override;
  void SetCriteria(const TSearchCriteria& criteria) override;
  void SetLookupLists(const TLookupRows& business, const TLookupRows& festival, const TLookupRows& source,
                      const TLookupRows& area) override;
  ui::TMarkedField& Age1Field() override;
  ui::TMarkedField& Age2Field() override;
  void SetSearchEnabled(bool enabled) override;
  void SetReturnMode(const std::string& captionSuffix) override;
  void SetStatus(const std::string& text) override;
  void SetNoEmailText(const std::string& text) override;
  void ProgressStart(int maximum) override;
  void ProgressStep(int position) override;
  void ProgressEnd() override;
  void ProcessEvents() override;
  void SetBusy(bool busy) override;
  void SetResultsDisabled(bool disabled) override;
  void ShowPage(TSearchPage page) override;
  void FocusCompany() override;
  void FocusGroups() override;
  void FocusResults() override;

  void PageChanged(int page);

  // Holds a reference back to this form, so the two must live and die together.
  TAdvancedSearchLogic logic_;
  // The rows behind the four lookup boxes, used to turn a box's text into a record number.
  TLookupRows business_, festival_, source_, area_;
  // Set once in the constructor and then lent to the logic, which marks a bad age on them.
  ui::TMarkedField* age1_mark_;
  ui::TMarkedField* age2_mark_;
  // Never reset, like closing_, so one instance serves for one showing; a new search window needs
  // a new form.
  bool shown_ = false;
  bool closing_ = false;
  // Depth of nested SetBusy calls; wait_ exists only while it is above 0.
  int busy_ = 0;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::contacts
