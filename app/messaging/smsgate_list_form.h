// TfrmSmsgateb, "Manage SMS Gateway Data": the window of the gateway list
// rules (smsgate_list_logic.h): a grid of the gateways' names (grdSmsgate,
// column "Name") where Enter or a double click changes, Del deletes and
// Esc closes; buttons cmdAdd "&Add", cmdChange "&Change", cmdDisplay
// "&Display", cmdDelete "De&lete" and cmdCancel "Close".
#pragma once

#include "app/messaging/smsgate_list_logic.h"
#include "ui/kit_dialog.h"

class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::messaging {

class TfrmSmsgateb : public ui::TKitDialog {
 public:
  TfrmSmsgateb(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent = nullptr);

  ui::TDataGrid* grdSmsgate;
  QPushButton* cmdAdd;
  QPushButton* cmdChange;
  QPushButton* cmdDisplay;
  QPushButton* cmdDelete;
  QPushButton* cmdCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TSmsgatebLogic logic_;
  bool shown_ = false;
};

}  // namespace brask::messaging
