/*
 * Swaps three hooks on construction, keeps the previous ones, and puts them back on destruction.
 * Overlapping instances must therefore go in reverse order of creation, or a replaced hook comes
 * back.
 */
#include "ui/ui_application_hooks.h"

#include <QCoreApplication>

#include "ui/message_dialogs.h"
#include "ui/password_dialog.h"

namespace brask::ui {

// error must not be null, as it is rethrown to find its type; a thrown int, for example, gives the
// fixed text.
std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown exception";
}

TUiApplicationHooks::TUiApplicationHooks(TMessageDialogs& dialogs) {
  old_exception_hook_ = data::SetUnhandledExceptionHook(
      [&dialogs](data::TObject*, std::exception_ptr error) { dialogs.ShowError(ExceptionText(error)); });
  old_events_hook_ = data::SetProcessEventsHook([] { QCoreApplication::processEvents(); });
  old_password_hook_ = components::TBRDBSession::SetPasswordDialogHook(
      [](components::TBRDBSession* session) { return ShowPasswordDialog(*session); });
}

TUiApplicationHooks::~TUiApplicationHooks() {
  data::SetUnhandledExceptionHook(std::move(old_exception_hook_));
  data::SetProcessEventsHook(std::move(old_events_hook_));
  components::TBRDBSession::SetPasswordDialogHook(std::move(old_password_hook_));
}

}  // namespace brask::ui
