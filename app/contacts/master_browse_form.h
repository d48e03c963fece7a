// TfrmBusibrow: the master-data browse window of master_browse_logic.h.
// A grid (grdGrid, "Name"), "&Add" (cmdAdd), "&Change" (cmdChange, also
// Enter or a double click), "De&lete" (cmdDelete, also Del), "Close"
// (also Esc in the grid) and, for groups, "C&ontacts" (cmdAssign). The
// caption, help topic and table follow the tag.
#pragma once

#include <memory>

#include "app/contacts/master_browse_logic.h"
#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::contacts {

class TfrmBusibrow : public ui::TKitDialog, private TMasterBrowseView {
 public:
  TfrmBusibrow(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
               QWidget* parent = nullptr);
  ~TfrmBusibrow() override;

  ui::TDataGrid* grdGrid;
  QPushButton* cmdAdd;
  QPushButton* cmdChange;
  QPushButton* cmdDelete;
  QPushButton* cmdAssign;
  QPushButton* cmdCancel;

  TMasterBrowseLogic& Logic() { return logic_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetCaption(const std::string& caption) override;
  void SetHelpContext(int context) override;
  void ShowTable(data::TDataSource* source) override;
  void ShowAssign(bool shown) override;
  void FocusGrid() override;
  void SetBusy(bool busy) override;

  TMasterBrowseLogic logic_;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool shown_ = false;
};

}  // namespace brask::contacts
