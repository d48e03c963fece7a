// TUiApplicationHooks: fills the platform's hooks for the windowed
// program while it lives, and puts back the ones it replaced when it goes:
// - an exception nobody caught (a failing data event, a refused value in a
//   control) is shown in an error box with the exception's message;
// - processing pending events during long operations is Qt's;
// - the session component's password prompt is the password dialog.
// REQUIRES: a QApplication exists while hooks are called.
#pragma once

#include <exception>

#include "components/brdb_session.h"
#include "platform/dataset/application_hooks.h"

namespace brask::ui {

class TMessageDialogs;

// The text an error box shows for an exception.
std::string ExceptionText(std::exception_ptr error);

class TUiApplicationHooks {
 public:
  // dialogs shows the errors; it must outlive this object.
  explicit TUiApplicationHooks(TMessageDialogs& dialogs);
  ~TUiApplicationHooks();
  TUiApplicationHooks(const TUiApplicationHooks&) = delete;
  TUiApplicationHooks& operator=(const TUiApplicationHooks&) = delete;

 private:
  data::UnhandledExceptionHook old_exception_hook_;
  data::ProcessEventsHook old_events_hook_;
  components::TPasswordDialogHook old_password_hook_;
};

}  // namespace brask::ui
