// TfrmHelpform, "Help Display for Contacts": the window of
// pick_list_logic.h. A grid (hlpTables) of "Contact" and "Company",
// "&Select" (cmdOK) and "Close" (cmdCancel, also Esc).
#pragma once

#include "app/contacts/pick_list_logic.h"
#include "ui/kit_dialog.h"

class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::contacts {

class TfrmHelpform : public ui::TKitDialog, private TPickListView {
 public:
  TfrmHelpform(shell::TdtaMod& module, shell::TProgramState& state, QWidget* parent = nullptr);

  ui::TDataGrid* hlpTables;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FocusGrid() override;
  void Close(bool chosen) override;

  TPickListLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::contacts
