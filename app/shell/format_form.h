// TfrmFormat, the designer password prompt ("Access Control"): a label
// "Enter &Password:" over a secret edit (edtFormatpassword). The edit has
// the focus when the prompt shows; Enter hands its text to the rules
// (TFormatFormLogic) and closes, Esc closes without a change.
#pragma once

#include "app/shell/format_form_logic.h"
#include "ui/kit_dialog.h"

class QLineEdit;

namespace brask::shell {

class TfrmFormat : public ui::TKitDialog {
 public:
  explicit TfrmFormat(TProgramState& state, QWidget* parent = nullptr);

  QLineEdit* edtFormatpassword;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TFormatFormLogic logic_;
};

}  // namespace brask::shell
