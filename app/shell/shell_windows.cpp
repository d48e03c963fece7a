/*
 * Fills the form factory with functions that build a window when its name is asked for. The three
 * overloads are layered: each larger one first calls the next smaller, then adds the forms that
 * need its extra modules.
 */
#include "app/shell/shell_windows.h"

#include "app/shell/about_form.h"
#include "app/shell/access_form.h"
#include "app/shell/dialog_form.h"
#include "app/shell/format_form.h"
#include "app/shell/maincols_form.h"
#include "app/shell/module_form.h"
#include "app/shell/open_tables.h"
#include "app/shell/preferences_form.h"
#include "app/shell/super_form.h"
#include "app/shell/users_form.h"

namespace brask::shell {

namespace {

template <class T, class... Args>
void Add(TFormFactory& factory, const char* name, Args&... args) {
  // The captured references lead to the caller's objects, not to Add's own parameters, so the
  // function stays usable after Add returns, for as long as those objects live.
  factory.Register(name, [&args...]() -> std::unique_ptr<TModalForm> {
    return std::make_unique<TDialogForm>(std::make_unique<T>(args...));
  });
}

}  // namespace

void RegisterShellForms(TFormFactory& factory, TProgramState& state) { Add<TfrmFormat>(factory, "TfrmFormat", state); }

void RegisterShellForms(TFormFactory& factory, TProgramState& state, TdtaMod& module) {
  RegisterShellForms(factory, state);
  Add<TfrmAccess>(factory, "TfrmAccess", module, state);
  Add<TfrmSuper>(factory, "TfrmSuper", module);
  Add<TfrmUsers>(factory, "TfrmUsers", module);
  Add<TfrmPrefer>(factory, "TfrmPrefer", module, state);
  // Written out because DataDirectory() is evaluated anew each time the window is built, while Add
  // passes on references fixed at registration.
  factory.Register("TfrmModule", [&module]() -> std::unique_ptr<TModalForm> {
    return std::make_unique<TDialogForm>(std::make_unique<TfrmModule>(module, DataDirectory()));
  });
}

void RegisterShellForms(TFormFactory& factory, TProgramState& state, TdtaMod& module, TdtaQry& queries) {
  RegisterShellForms(factory, state, module);
  Add<TfrmMaincols>(factory, "TfrmMaincols", module, queries, state);
  RegisterAboutForm(factory, state);
}

}  // namespace brask::shell
