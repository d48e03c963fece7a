// TThreadTimer: a timer that calls its handler on a background thread at a
// fixed interval (the remote session's ping). The handler runs on the timer
// thread, not on the thread that enabled the timer; it synchronizes with its
// session itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brdb {

class TTimerThread;

class TThreadTimer {
 public:
  using TTimerEvent = std::function<void(TThreadTimer* sender)>;

  // Interval 1000 ms, disabled, no handler, no thread.
  TThreadTimer();
  // Disables the timer and waits for its thread to end (and so for a handler
  // that is running); no handler call starts afterwards. Called from inside
  // the timer's own handler, it does not wait for that call to return, but
  // the thread calls the handler no more.
  ~TThreadTimer();

  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  int32_t Interval() const;
  bool Enabled() const;
  // True while a timer thread exists (enabled, interval not 0, handler set).
  bool Running() const;

  // Each setter stores the value and updates the timer: when Interval is not
  // 0, Enabled is true and a handler is set, the running thread (if any) is
  // stopped and a new one started with the current interval; otherwise the
  // running thread is stopped. SetEnabled and SetInterval do nothing when the
  // value equals the current one; SetOnTimer always updates.
  //
  // Stopping is never lost and waits for the stopped thread to end, so a
  // handler call in progress on it finishes before the setter returns --
  // unless the setter is called from inside the handler on that very
  // thread, which cannot wait for itself (its thread then fires no more and
  // is waited for by the next update or the destructor). A handler must
  // therefore not wait for a lock that the thread calling a setter holds.
  // A negative interval never fires.
  void SetEnabled(bool value);
  void SetInterval(int32_t value);
  void SetOnTimer(TTimerEvent handler);

 private:
  // Replaces or stops the thread according to the settings; releases lock.
  void UpdateTimer(std::unique_lock<std::mutex> lock);

  mutable std::mutex mutex_;  // guards every field below
  int32_t interval_ = 1000;
  bool enabled_ = false;
  bool destroying_ = false;
  TTimerEvent on_timer_;
  std::shared_ptr<TTimerThread> thread_;
  // Threads stopped from inside their own handler, still to be waited for.
  std::vector<std::shared_ptr<TTimerThread>> retired_;
};

}  // namespace brdb
