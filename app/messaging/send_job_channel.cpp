/*
 * Carries a worker's reports to the GUI thread as queued events, and the user's stop back to the
 * worker. The reporting methods build events for Push, which queues them under the mutex; Finish
 * marks the end and Fetch empties the queue. The woken_ flag limits OnWake to one call between
 * fetches.
 */
#include "app/messaging/send_job_channel.h"

namespace brask::messaging {

void TJobControl::RequestStop() {
  {
    // The mutex is taken although stop_ is atomic: otherwise a stop could fall between Pause's
    // test and its sleep, and the notification would be lost.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool TJobControl::Pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  // A stop requested before the call ends the pause at once.
  return !wake_.wait_for(lock, length, [this] { return stop_.load(); });
}

int TJobChannel::Log(const std::string& line) {
  TJobEvent e;
  e.kind = TJobEvent::Kind::Log;
  e.text = line;
  int number;
  {
    std::lock_guard lock(mutex_);
    number = next_line_++;
  }
  e.line = number;
  Push(std::move(e));
  return number;
}

void TJobChannel::Relog(int line, const std::string& text) {
  TJobEvent e;
  e.kind = TJobEvent::Kind::Relog;
  e.line = line;
  e.text = text;
  Push(std::move(e));
}

void TJobChannel::Status(const std::string& text) {
  TJobEvent e;
  e.kind = TJobEvent::Kind::Status;
  e.text = text;
  Push(std::move(e));
}

void TJobChannel::Progress(int position, int maximum) {
  TJobEvent e;
  e.kind = TJobEvent::Kind::Progress;
  e.position = position;
  e.maximum = maximum;
  Push(std::move(e));
}

void TJobChannel::Processed(const std::vector<int>& records) {
  TJobEvent e;
  e.kind = TJobEvent::Kind::Processed;
  e.records = records;
  Push(std::move(e));
}

void TJobChannel::Push(TJobEvent event) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    // A progress report replaces one still waiting: the bar shows the last.
    if (event.kind == TJobEvent::Kind::Progress && !events_.empty() &&
        events_.back().kind == TJobEvent::Kind::Progress && event.maximum < 0) {
      // After Progress(3, 10), Progress(4) leaves one event with position 4 and maximum 10; a log
      // line between them keeps both.
      events_.back().position = event.position;
    } else {
      events_.push_back(std::move(event));
    }
    wake = !woken_;
    woken_ = true;
  }
  ready_.notify_all();
  // Called with the mutex released, so the callback may itself call Fetch.
  if (wake && OnWake) OnWake();
}

void TJobChannel::Finish() {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake = !woken_;
    woken_ = true;
  }
  ready_.notify_all();
  if (wake && OnWake) OnWake();
}

std::vector<TJobEvent> TJobChannel::Fetch(bool& finished) {
  std::lock_guard lock(mutex_);
  std::vector<TJobEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  finished = finished_;
  // Cleared under the same lock that empties the queue, so the next report wakes the GUI again.
  woken_ = false;
  return out;
}

bool TJobChannel::WaitForReports(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return ready_.wait_for(lock, bound, [this] { return finished_ || !events_.empty(); });
}

void TJobChannel::Reset() {
  std::lock_guard lock(mutex_);
  events_.clear();
  finished_ = false;
  woken_ = false;
  next_line_ = 0;
}

}  // namespace brask::messaging
