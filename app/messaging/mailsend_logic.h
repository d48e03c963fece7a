// The rules of the send-job form (TfrmMailsend): one stored message sent to
// every selected contact, as e-mail (tag 800030, table `email`) or as SMS
// (tag 900030, table `sms`, through the gateway named in the preferences).
// The message list and the send dialog open it on the message table's
// current row.
//
// The job runs on a worker thread (email_send_work.h, sms_send_work.h), so
// the window paints, the log grows while it works, and Stop is seen at
// once, also during a pause. Everything that touches a table happens on
// the GUI thread: Start reads the preferences, the message and the
// recipients (`qrySelectsms`, its progress on the bar) and hands the worker
// plain values; Pump applies the worker's reports (log lines, status,
// progress, contacts to mark processed); the wind-up writes the log and
// the send date into the message's row.
//
// Beyond the old form:
// - Consent: only contacts whose `procemail` (`procsms`) is true, with a
//   valid address (number), are sent to; the others are logged as skipped.
// - The log is stored in `emaillog` (`smslog`) whatever became of the job,
//   including a job that did not start (its reason is its log).
// - Stop ends the job after the current message and leaves the send date
//   empty, so that the rest can be sent later with Skip Sent.
// - The hour-glass shows while Start reads the tables, not while the
//   worker runs (the window stays usable and Stop reachable).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/messaging/email_send_work.h"
#include "app/messaging/send_job_channel.h"
#include "app/messaging/sms_send_work.h"
#include "platform/http/http_client.h"
#include "platform/mail/mime_builder.h"

namespace brask::components {
class TBRDBQuery;
class TBRDBTable;
}
namespace brask::shell {
class TFormFactory;
struct TProgramState;
class TdtaMod;
class TdtaQry;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr int kSendEmailTag = 800030;
inline constexpr int kSendSmsTag = 900030;

// What tests change: fixed MIME boundary and date, deadlines, trusted
// certificates.
struct TSendJobOptions {
  std::optional<mail::MimeOptions> Mime;
  std::chrono::milliseconds SmtpTimeout{60000};
  std::string CaFile;
  http::HttpSettings Http;
};

class TMailsendLogic {
 public:
  TMailsendLogic(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                 const shell::TFormFactory& forms);
  // Stops a running job and waits for its worker.
  ~TMailsendLogic();
  TMailsendLogic(const TMailsendLogic&) = delete;
  TMailsendLogic& operator=(const TMailsendLogic&) = delete;

  // The opener's tag, before the first show: 900030 sends SMS, anything
  // else e-mail.
  void SetTag(int tag);
  bool IsSms() const { return sms_; }
  TSendJobOptions& Options() { return options_; }

  // The first show: captions, options and the message's subject.
  void FirstShow();

  // What the window shows.
  const std::string& Caption() const { return caption_; }
  const std::string& GroupCaption() const { return group_caption_; }
  const std::string& Notice() const { return notice_; }
  const std::string& From() const { return from_; }
  const std::string& To() const { return to_; }
  const std::string& Subject() const { return subject_; }
  bool Personalised() const { return personalised_; }
  void SetPersonalised(bool on) { personalised_ = on; }
  int MaxBcc() const { return max_bcc_; }
  void SetMaxBcc(int value) { max_bcc_ = value; }
  const std::vector<std::string>& LogLines() const { return log_; }
  std::string LogText() const;  // the lines as the memo field stores them
  const std::string& StatusText() const { return status_; }
  int Progress() const { return progress_; }
  int ProgressMax() const { return progress_max_; }
  // From Start until the wind-up ends: Start disabled, the close button
  // reads "Stop", the options and View disabled.
  bool Running() const { return running_; }
  std::string CloseCaption() const { return running_ ? "Stop" : "Close"; }

  // "&Start": the checks and the reading happen now; the sending goes on
  // on the worker, reported through OnWake and Pump. A job that ends
  // before the worker starts is wound up at once.
  void Start();
  // GUI thread: applies what the worker reported; once it is done, the
  // wind-up (log and date stored, the closing box, the form reset).
  void Pump();
  // The close button: while running, asks the job to stop and answers
  // false; otherwise true (the form closes).
  bool CloseOrStop();
  // "View Message": the message editor on the message, 800022 or 900022.
  void View();
  // The form closes (e-mail: emailonebyone and maxbcc into the
  // preferences row).
  void Close();

  // Tests: waits for the worker's reports and applies them until the job
  // has ended (bound: only ends a hung test).
  bool RunToEnd(std::chrono::milliseconds bound = std::chrono::minutes(5));
  // Tests: asks the worker to stop, as the Stop button does.
  void RequestStop() { control_.RequestStop(); }
  // Stops a running job and waits for its worker (the window's end).
  void Shutdown();
  // Tests: waits for the next report of the worker (and applies none).
  bool WaitForReports(std::chrono::milliseconds bound) { return channel_.WaitForReports(bound); }

  // Called after every visible change (on the GUI thread).
  std::function<void()> OnChanged;
  // Called on the worker's thread when reports wait: the window posts
  // itself a call of Pump.
  std::function<void()> OnWake;
  // The hour-glass while Start reads the tables.
  std::function<void(bool busy)> OnBusy;

 private:
  void Changed();
  void Busy(bool busy);
  void Log(const std::string& line);
  void Prepare();
  // A job that ends before its worker: the log gets `line` (when not
  // empty) and is stored; the form is reset.
  void EndEarly(const std::string& line);
  // The recipients' query opened again, its progress on the bar.
  components::TBRDBQuery& OpenRecipients();
  void StartEmail();
  void StartSms();
  void Launch(std::function<void()> work);
  void Apply(const TJobEvent& event);
  void MarkProcessed(const std::vector<int>& records);
  void WindUpEmail();
  void WindUpSms();
  void StoreLog(bool stamp);
  void Reset();
  void JoinWorker();

  shell::TProgramState& state_;
  shell::TdtaMod& mod_;
  shell::TdtaQry& qry_;
  const shell::TFormFactory& forms_;
  TSendJobOptions options_;
  int tag_ = kSendEmailTag;
  bool sms_ = false;
  bool shown_ = false;

  std::string caption_;
  std::string group_caption_;
  std::string notice_;
  std::string from_, to_, subject_;
  bool personalised_ = true;
  int max_bcc_ = 0;
  int message_record_ = 0;

  std::vector<std::string> log_;
  size_t worker_base_ = 0;  // where the worker's lines begin in log_
  std::string status_;
  int progress_ = 0;
  int progress_max_ = 100;
  bool running_ = false;

  TJobChannel channel_;
  TJobControl control_;
  std::thread worker_;
  bool worker_running_ = false;
  std::unique_ptr<components::TBRDBTable> contacts_;
  TEmailJob email_job_;
  TEmailJobResult email_result_;
  TSmsJob sms_job_;
  TSmsJobResult sms_result_;
};

}  // namespace brask::messaging
