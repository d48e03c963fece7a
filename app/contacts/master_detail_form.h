// TfrmBusidet: the master-data detail window of master_detail_logic.h.
// "&Name:" (edtName, bound to the chosen table's name), "Sa&ve" (cmdOK)
// and "Cancel" (cmdCancel), a message label shown while contacts are
// rewritten. Esc in the name closes the form.
#pragma once

#include <memory>

#include "app/contacts/master_detail_logic.h"
#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brask::contacts {

class TfrmBusidet : public ui::TKitDialog, private TMasterDetailView {
 public:
  TfrmBusidet(shell::TdtaMod& module, shell::TProgramState& state, QWidget* parent = nullptr);

  QLineEdit* edtName;
  QLabel* lblMessage;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  TMasterDetailLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::TMarkedField& NameField() override { return *name_field_; }
  void SetCaption(const std::string& caption) override;
  void SetHelpContext(int context) override;
  void SetUpperCase(bool upper) override;
  void SetSaveEnabled(bool enabled) override;
  bool SaveEnabled() const override;
  void SelectName() override;
  void FocusName() override;
  void ShowMessage(const std::string& text) override;
  void SetBusy(bool busy) override;
  void Close() override;

  shell::TdtaMod& module_;
  ui::TMarkedField* name_field_;
  TMasterDetailLogic logic_;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool upper_ = false;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::contacts
