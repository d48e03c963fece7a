// The two places where the data platform hands control to the program
// around it: showing an exception that nobody caught (a dataset's
// OnFilterRecord handler failing, a data event failing in a destructor)
// and processing pending window events during long operations.
//
// Without a hook installed, an unhandled exception is dropped (an EAbort
// always is) and processing events does nothing. The Qt layer installs
// both; tests install recording ones. Hooks are not thread-safe: install
// them before any dataset work, from the one thread that does it.
#pragma once

#include <exception>
#include <functional>

namespace brask::data {

class TObject;

using UnhandledExceptionHook = std::function<void(TObject* sender, std::exception_ptr error)>;
using ProcessEventsHook = std::function<void()>;

// Installs a hook and returns the one it replaces (so a test can restore it).
UnhandledExceptionHook SetUnhandledExceptionHook(UnhandledExceptionHook hook);
ProcessEventsHook SetProcessEventsHook(ProcessEventsHook hook);

// Hands the exception being handled (std::current_exception()) to the hook.
// REQUIRES: called from a catch block. Never throws: an exception from the
// hook itself is swallowed.
void HandleException(TObject* sender) noexcept;
void HandleException(TObject* sender, std::exception_ptr error) noexcept;
// Lets the program process its pending events.
void ProcessPendingEvents();

}  // namespace brask::data
