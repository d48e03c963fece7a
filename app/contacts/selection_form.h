// TfrmSeledata, "Select Contact Data For Export / Listing": the window of
// selection_logic.h. The companies and the current company's contacts,
// each with "Name" and "Selected" (True/False); a click on a "Selected"
// cell or Space on a row turns the flag over. "&Export", "&List" and
// "Close" show; "Select &All", "&Reset All", "E-&Mail", "&SMS" and
// "&Filter" are there but hidden, as the form was designed. A status bar
// with a text panel and a progress bar.
#pragma once

#include <memory>

#include "app/contacts/selection_logic.h"
#include "ui/kit_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell
namespace brask::ui {
class TDataGrid;
class TWaitCursor;
}  // namespace brask::ui

namespace brask::contacts {

class TfrmSeledata : public ui::TKitDialog, private TSelectionView {
 public:
  TfrmSeledata(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmSeledata() override;

  ui::TDataGrid* grdCompany;
  ui::TDataGrid* grdContact;
  QPushButton* cmdExport;
  QPushButton* cmdList;
  QPushButton* cmdSelectAll;
  QPushButton* cmdResetAll;
  QPushButton* cmdEmail;
  QPushButton* cmdSMS;
  QPushButton* cmdFilter;
  QPushButton* cmdCancel;
  QStatusBar* staStatus;
  QLabel* lblStatus;
  QProgressBar* prgProgress;

  TSelectionLogic& Logic() { return logic_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string StatusText() const override;
  void SetStatus(const std::string& text) override;
  void ProgressStep(int percent) override;
  void ProcessEvents() override;
  void SetBusy(bool busy) override;
  void FocusCompanies() override;
  void ReloadGrids() override;

  TSelectionLogic logic_;
  bool shown_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::contacts
