// A manual-reset event: once set it stays signalled, waking every waiter,
// until it is reset. Used by the engine's timer thread and by the remote
// session's ping thread. (The engine's critical sections are std::mutex.)
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brask::os {

class SignalEvent {
 public:
  // What Wait answers.
  static constexpr int kSignalled = 1;
  static constexpr int kAbandoned = 0;  // never answered here: no owner can die holding it
  static constexpr int kTimedOut = 2;
  static constexpr int kFailed = 3;
  // A wait without time limit.
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  SignalEvent() = default;  // not signalled
  SignalEvent(const SignalEvent&) = delete;
  SignalEvent& operator=(const SignalEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is signalled (kSignalled) or milliseconds have
  // passed (kTimedOut); returns at once when it is signalled already.
  int Wait(uint32_t milliseconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace brask::os
