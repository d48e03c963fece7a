#include "app/shell/shell_windows.h"

#include "app/shell/dialog_form.h"
#include "app/shell/format_form.h"

namespace brask::shell {

void RegisterShellForms(TFormFactory& factory, TProgramState& state) {
  TProgramState* s = &state;
  factory.Register("TfrmFormat", [s]() -> std::unique_ptr<TModalForm> {
    return std::make_unique<TDialogForm>(std::make_unique<TfrmFormat>(*s));
  });
}

}  // namespace brask::shell
