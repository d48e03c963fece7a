// TfrmConbrow, "Manage Contact Data By Company": the window of
// company_browser_logic.h. The companies (grdCompany, "&Companies:")
// over the contacts of the current one (grdContact, "C&ontacts:"), the
// company buttons "&Add", "Chan&ge", "Dis&play", "De&lete", the contact
// buttons "A&dd", "C&hange", "Displa&y", "Dele&te", "Chang&eCo" and
// "Close"; Enter or a double click changes, Del deletes and Esc closes
// in either grid; a status bar in the panel colour.
#pragma once

#include <memory>

#include "app/contacts/company_browser_logic.h"
#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QPushButton;
class QStatusBar;

namespace brask::ui {
class TDataGrid;
}

namespace brask::contacts {

class TfrmConbrow : public ui::TKitDialog, private TCompanyBrowserView {
 public:
  TfrmConbrow(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
              QWidget* parent = nullptr);
  ~TfrmConbrow() override;

  ui::TDataGrid* grdCompany;
  ui::TDataGrid* grdContact;
  QPushButton* cmdCoAdd;
  QPushButton* cmdCoChange;
  QPushButton* cmdCoDisplay;
  QPushButton* cmdCoDelete;
  QPushButton* cmdConAdd;
  QPushButton* cmdConChange;
  QPushButton* cmdConDisplay;
  QPushButton* cmdConDelete;
  QPushButton* cmdChangeCo;
  QPushButton* cmdCancel;
  QStatusBar* staStatus;

  TCompanyBrowserLogic& Logic() { return logic_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FocusGrid(TGrid grid) override;
  void SetBusy(bool busy) override;

  TCompanyBrowserLogic logic_;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool shown_ = false;
};

}  // namespace brask::contacts
