// TfrmSmsgated, "SMS Gateway Details": the window of the gateway details
// rules (smsgate_details_logic.h). The edits edtCode (upper case while
// typing), edtName, edtSmsserver, edtSmsuserid, edtSmsuserpass and
// edtSmsuserpass2 (secret edits), edtSmsalias, edtCostpersms, edtSpacesep
// and, in the group "Data Processing URLs", edtSmsgetcredit, edtSmswalias,
// edtSmswoalias; the error grid grdSmserror ("&Error Codes:", columns
// "Code" and "Description") with cmdErradd, cmdErrchange, cmdErrdelete;
// the note lblSystem; a navigator (display only); cmdOK "Sa&ve" and
// cmdCancel "Cancel".
#pragma once

#include <map>

#include "app/messaging/smsgate_details_logic.h"
#include "ui/kit_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brask::ui {
class TDataGrid;
class TNavigatorBar;
}  // namespace brask::ui

namespace brask::messaging {

class TfrmSmsgated : public ui::TKitDialog, private TSmsgatedView {
 public:
  TfrmSmsgated(shell::TdtaMod& module, shell::TdtaQry& queries, const shell::TFormFactory& forms,
               QWidget* parent = nullptr);

  QLineEdit* Edit(TControl control) const { return edits_.at(control); }
  ui::TDataGrid* grdSmserror;
  QPushButton* cmdErradd;
  QPushButton* cmdErrchange;
  QPushButton* cmdErrdelete;
  QLabel* lblSystem;
  ui::TNavigatorBar* navSmsgate;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::TMarkedField& Field(TControl control) override;
  std::string Text(TControl control) const override;
  void SetText(TControl control, const std::string& text) override;
  void SelectText(TControl control) override;
  void Focus(TControl control) override;
  void SetCaption(const std::string& caption) override;
  void SetSaveEnabled(bool enabled) override;
  void ShowDisplayMode() override;
  void Close(bool saved) override;

  std::map<TControl, QLineEdit*> edits_;
  std::map<TControl, ui::TMarkedField*> fields_;
  TSmsgatedLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::messaging
