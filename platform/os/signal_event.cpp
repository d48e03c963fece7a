/*
 * Keeps one flag under a mutex with a condition variable; a wait tests the flag but leaves it set,
 * so later waits return at once until Reset.
 */
#include "platform/os/signal_event.h"

#include <chrono>

namespace brask::os {

void SignalEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void SignalEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool SignalEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

int SignalEvent::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (milliseconds == kInfinite) {
    // The predicate is tested again after each wake-up, so a spurious one does not end the wait.
    cv_.wait(lock, [this] { return signalled_; });
    return kSignalled;
  }
  // steady_clock: a change of the wall clock neither shortens nor
  // lengthens the wait.
  bool got = cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
  return got ? kSignalled : kTimedOut;
}

}  // namespace brask::os
