// TfrmModule, "Manage Module Access Levels": the window of the module
// levels rules (module_form_logic.h). A grid of the modules (grdModule:
// "Module Name", read-only, and "Access", edited in the grid from 0 to 9
// and written when the cell is left), the label "Recreating module access
// table...Please wait" shown only during Refresh, "&Refresh" (cmdRefresh)
// and "Close" (cmdCancel, also Esc).
#pragma once

#include "app/shell/module_form_logic.h"
#include "ui/kit_dialog.h"

class QLabel;
class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::shell {

class TfrmModule : public ui::TKitDialog, private TModuleFormView {
 public:
  // dataDir: the data folder of the database "MyData".
  TfrmModule(TdtaMod& module, const std::string& dataDir, QWidget* parent = nullptr);

  ui::TDataGrid* grdModule;
  QLabel* lblWait;
  QPushButton* cmdRefresh;
  QPushButton* cmdCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetBusy(bool busy) override;
  void FocusGrid() override;
  void Close() override;

  TModuleFormLogic logic_;
  bool shown_ = false;
};

}  // namespace brask::shell
