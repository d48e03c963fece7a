// TfrmEmailbrow: the window of the message list rules
// (message_list_logic.h). The grid grdEmail ("Date Sent", "Subject") where
// Enter or a double click changes (when Change is enabled), Del deletes
// and Esc closes; beside it cmdSend "&Send", cmdAdd "&Add", cmdChange
// "&Change", cmdDisplay "&Display", cmdDelete "De&lete", cmdAddfrom "Add
// &From" and cmdCancel "Close", one under the other (a hidden Send leaves
// no gap).
#pragma once

#include "app/messaging/message_list_logic.h"
#include "ui/kit_dialog.h"

class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::messaging {

class TfrmEmailbrow : public ui::TKitDialog, private TEmailbrowView {
 public:
  TfrmEmailbrow(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent = nullptr);

  ui::TDataGrid* grdEmail;
  QPushButton* cmdSend;
  QPushButton* cmdAdd;
  QPushButton* cmdChange;
  QPushButton* cmdDisplay;
  QPushButton* cmdDelete;
  QPushButton* cmdAddfrom;
  QPushButton* cmdCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetCaption(const std::string& caption) override;
  void ShowGrid(data::TDataSource* source, const std::string& dateField, const std::string& subjectField) override;
  void SetSendVisible(bool visible) override;
  void SetChangeEnabled(bool enabled) override;
  void SetAddFromEnabled(bool enabled) override;
  void FocusGrid() override;

  TEmailbrowLogic logic_;
  bool shown_ = false;
};

}  // namespace brask::messaging
