// TfrmSmserrd, "SMS Gateway Error Codes": the window of the error-code
// rules (smserror_form_logic.h): edtErrorcode "&Code:", edtErrordesc
// "&Description:", cmdOK "Sa&ve" and cmdCancel "Cancel" (also Esc).
#pragma once

#include "app/messaging/smserror_form_logic.h"
#include "ui/kit_dialog.h"

class QLineEdit;
class QPushButton;

namespace brask::messaging {

// The view base is private, so outside code cannot drive the fields through TSmserrdView; the
// class itself passes *this to logic_.
class TfrmSmserrd : public ui::TKitDialog, private TSmserrdView {
 public:
  TfrmSmserrd(shell::TdtaMod& module, shell::TdtaQry& queries, QWidget* parent = nullptr);

  QLineEdit* edtErrorcode;
  QLineEdit* edtErrordesc;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* Edit(TControl control) const { return control == TControl::Code ? edtErrorcode : edtErrordesc; }
  ui::TMarkedField& Field(TControl control) override;
  std::string Text(TControl control) const override;
  void SetText(TControl control, const std::string& text) override;
  void SelectText(TControl control) override;
  void Focus(TControl control) override;
  void SetCaption(const std::string& caption) override;
  void SetSaveEnabled(bool enabled) override;
  void Close(bool saved) override;

  // Declared after the edits because members are initialised in this order and the marks are made
  // from those edits.
  ui::TMarkedField* code_field_;
  ui::TMarkedField* desc_field_;
  TSmserrdLogic logic_;
  // Set on the first show, so the row is opened once for each window.
  bool shown_ = false;
  // Set before Closing is called, so a nested done does not call it again.
  bool closing_ = false;
};

}  // namespace brask::messaging
