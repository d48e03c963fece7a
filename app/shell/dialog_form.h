// TDialogForm: a window of the kit (ui::TKitDialog) as the form registry
// hands it out: the tag goes to the dialog, ShowModal runs it
// application-modal and answers Ok when it was accepted.
#pragma once

#include <QDialog>
#include <memory>

#include "app/shell/form_factory.h"
#include "ui/kit_dialog.h"

namespace brask::shell {

class TDialogForm : public TModalForm {
 public:
  explicit TDialogForm(std::unique_ptr<ui::TKitDialog> dialog) : dialog_(std::move(dialog)) {}
  void SetTag(int tag) override { dialog_->SetTag(tag); }
  TModalResult ShowModal() override {
    return dialog_->exec() == QDialog::Accepted ? TModalResult::Ok : TModalResult::Cancel;
  }
  ui::TKitDialog& Dialog() { return *dialog_; }

 private:
  std::unique_ptr<ui::TKitDialog> dialog_;
};

}  // namespace brask::shell
