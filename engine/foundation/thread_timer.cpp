#include "engine/foundation/thread_timer.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace brdb {

// The worker of one timer run. Its state is shared between the timer and the
// thread, so a thread that outlives its timer (when the timer was destroyed
// from inside the handler) never touches the timer again.
class TTimerThread : public std::enable_shared_from_this<TTimerThread> {
 public:
  TTimerThread(TThreadTimer* timer, int32_t interval, TThreadTimer::TTimerEvent handler)
      : timer_(timer), interval_(interval), handler_(std::move(handler)) {}

  // Starts the thread unless a stop was requested before it started.
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    thread_ = std::thread([self = shared_from_this()] { self->Execute(); });
  }

  // Asks the thread to end; sticky, so a request that arrives while the
  // handler runs or between a time-out and the next wait is never lost.
  void RequestStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }

  // Requests the stop and waits for the thread to end; from the thread
  // itself (inside its handler) it lets the thread end on its own.
  // Called by exactly one owner per worker.
  void StopAndWait() {
    bool started;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      wake_.notify_all();
      started = thread_.joinable();
    }
    if (!started) return;
    if (IsCurrentThread()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  bool IsCurrentThread() const { return current_ == this; }

 private:
  void Execute() {
    current_ = this;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto stopped = [this] { return stop_; };
    while (!stop_) {
      if (interval_ > 0) {
        if (wake_.wait_for(lock, std::chrono::milliseconds(interval_), stopped)) break;
      } else {
        wake_.wait(lock, stopped);
        break;
      }
      lock.unlock();
      try {
        handler_(timer_);
      } catch (...) {
        // A failing handler must not take the process down; the next
        // interval calls it again.
      }
      lock.lock();
    }
  }

  static thread_local const TTimerThread* current_;

  TThreadTimer* const timer_;
  const int32_t interval_;
  const TThreadTimer::TTimerEvent handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

thread_local const TTimerThread* TTimerThread::current_ = nullptr;

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
  std::vector<std::shared_ptr<TTimerThread>> toStop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
    destroying_ = true;  // a handler's setter can no longer start a thread
    toStop = std::move(retired_);
    if (thread_) toStop.push_back(std::move(thread_));
  }
  for (auto& worker : toStop) worker->StopAndWait();
}

int32_t TThreadTimer::Interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interval_;
}

bool TThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

bool TThreadTimer::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_ != nullptr;
}

void TThreadTimer::SetEnabled(bool value) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer(std::move(lock));
}

void TThreadTimer::SetInterval(int32_t value) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer(std::move(lock));
}

void TThreadTimer::SetOnTimer(TTimerEvent handler) {
  std::unique_lock<std::mutex> lock(mutex_);
  on_timer_ = std::move(handler);
  UpdateTimer(std::move(lock));
}

void TThreadTimer::UpdateTimer(std::unique_lock<std::mutex> lock) {
  std::vector<std::shared_ptr<TTimerThread>> toStop = std::move(retired_);
  retired_.clear();
  if (thread_) toStop.push_back(std::move(thread_));
  thread_.reset();

  std::shared_ptr<TTimerThread> fresh;
  if (!destroying_ && interval_ != 0 && enabled_ && on_timer_) {
    fresh = std::make_shared<TTimerThread>(this, interval_, on_timer_);
    thread_ = fresh;
  }
  // A thread changing its own timer from inside the handler cannot wait for
  // itself: it is told to stop and kept for the next update or the
  // destructor to wait for.
  for (auto it = toStop.begin(); it != toStop.end();) {
    if ((*it)->IsCurrentThread()) {
      (*it)->RequestStop();
      retired_.push_back(std::move(*it));
      it = toStop.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();

  // Waiting happens without the timer's lock, so a handler that is still
  // running may use the timer's getters and setters meanwhile.
  for (auto& worker : toStop) worker->StopAndWait();
  if (fresh) fresh->Start();
}

}  // namespace brdb
