// TfrmVisitbrow, "Manage Data For Meetings": the window of
// meeting_browser_logic.h. The grid (grdGrid: "Date Scheduled", "Contact
// Name"; read-only), "&Add", "&Change" (also Enter or a double click),
// "&Display", "De&lete" (also Del) and "Close" (also Esc in the grid).
#pragma once

#include <memory>

#include "app/contacts/meeting_browser_logic.h"
#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::contacts {

class TfrmVisitbrow : public ui::TKitDialog, private TMeetingBrowserView {
 public:
  TfrmVisitbrow(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmVisitbrow() override;

  ui::TDataGrid* grdGrid;
  QPushButton* cmdAdd;
  QPushButton* cmdChange;
  QPushButton* cmdDisplay;
  QPushButton* cmdDelete;
  QPushButton* cmdCancel;

  TMeetingBrowserLogic& Logic() { return logic_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowTable(data::TDataSource* source) override;
  void FocusGrid() override;
  void SetBusy(bool busy) override;

  TMeetingBrowserLogic logic_;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool shown_ = false;
};

}  // namespace brask::contacts
