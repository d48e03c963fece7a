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

// A creator for the registry: makes a T (a TKitDialog) with args.
template <class T, class... Args>
TFormCreator DialogCreator(Args... args) {
  return [args...]() -> std::unique_ptr<TModalForm> { return std::make_unique<TDialogForm>(std::make_unique<T>(args...)); };
}

}  // namespace brask::shell
