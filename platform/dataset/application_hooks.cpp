/*
 * Keeps each hook in a function-local static, so it is constructed on first use, even during
 * static initialization. The setters swap in the new hook and hand back the old one; the other
 * functions call a hook only if one is set.
 */
#include "platform/dataset/application_hooks.h"

#include <utility>

#include "platform/dataset/database_error.h"

namespace brask::data {

namespace {
UnhandledExceptionHook& ExceptionHook() {
  static UnhandledExceptionHook hook;
  return hook;
}
ProcessEventsHook& EventsHook() {
  static ProcessEventsHook hook;
  return hook;
}
}  // namespace

UnhandledExceptionHook SetUnhandledExceptionHook(UnhandledExceptionHook hook) {
  return std::exchange(ExceptionHook(), std::move(hook));
}

ProcessEventsHook SetProcessEventsHook(ProcessEventsHook hook) {
  return std::exchange(EventsHook(), std::move(hook));
}

void HandleException(TObject* sender) noexcept { HandleException(sender, std::current_exception()); }

void HandleException(TObject* sender, std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;  // silent by definition
  } catch (...) {
  }
  try {
    // The hook gets the original exception_ptr and can rethrow it to learn the type.
    if (ExceptionHook()) ExceptionHook()(sender, error);
  } catch (...) {
  }
}

void ProcessPendingEvents() {
  if (EventsHook()) EventsHook()();
}

}  // namespace brask::data
