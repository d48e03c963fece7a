// What a send job's worker thread and the send-job form share. The worker
// (email_send_work.h, sms_send_work.h) talks to the mail server or the
// gateway and never touches a table or a widget; it reports through a
// TJobSink. The form's side (TJobChannel) queues those reports, wakes the
// GUI thread, and there applies them: log lines, the status panel, the
// progress bar, and the contacts to mark processed.
//
// TJobControl carries the user's Stop to the worker, also into a pause.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace brask::messaging {

class TJobSink {
 public:
  virtual ~TJobSink() = default;
  // Adds a line to the job's log; the answer names the line for Relog
  // (the line being completed: "Sending SMS to ... OK").
  virtual int Log(const std::string& line) = 0;
  virtual void Relog(int line, const std::string& text) = 0;
  // The status panel ("Sending...", "Pausing...").
  virtual void Status(const std::string& text) = 0;
  // The progress bar; maximum < 0 leaves the maximum.
  virtual void Progress(int position, int maximum = -1) = 0;
  // These contacts (record numbers) got their message: mark them processed.
  virtual void Processed(const std::vector<int>& records) = 0;
};

class TJobControl {
 public:
  // Any thread: asks the worker to stop after the current message, and
  // ends a pause at once.
  void RequestStop();
  bool StopRequested() const { return stop_.load(); }
  // The worker's pause: false when a stop ended it early.
  bool Pause(std::chrono::milliseconds length);
  // REQUIRES: no worker runs. Clears the stop for another run.
  void Reset() { stop_ = false; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// One report of the worker, as the GUI thread applies it.
struct TJobEvent {
  enum class Kind { Log, Relog, Status, Progress, Processed };
  Kind kind = Kind::Log;
  int line = 0;  // Log: the line's number for Relog; Relog: the line
  std::string text;
  int position = 0;
  int maximum = -1;
  std::vector<int> records;
};

class TJobChannel : public TJobSink {
 public:
  // Called on the worker's thread when there is something to fetch (the
  // first report after a fetch, and the end); the form posts itself a
  // call of its pump. May be empty (tests wait with WaitForReports).
  std::function<void()> OnWake;

  int Log(const std::string& line) override;
  void Relog(int line, const std::string& text) override;
  void Status(const std::string& text) override;
  void Progress(int position, int maximum = -1) override;
  void Processed(const std::vector<int>& records) override;

  // The worker is done (after its last report).
  void Finish();

  // GUI thread: takes every report so far; finished says whether the
  // worker had ended by then (no report follows).
  std::vector<TJobEvent> Fetch(bool& finished);
  // Waits until there is a report or the end, at most `bound`.
  bool WaitForReports(std::chrono::milliseconds bound);
  // Back to the start for another run.
  void Reset();

 private:
  void Push(TJobEvent event);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TJobEvent> events_;
  bool finished_ = false;
  bool woken_ = false;  // a wake is pending (no fetch since)
  int next_line_ = 0;
};

}  // namespace brask::messaging
