/*
 * Runs one send job from the first show to the stored log. Start checks the message, copies
 * preferences, message and recipients out of the tables into a plain job struct, and Launch hands
 * that struct to a thread. The thread answers through channel_ alone; Pump applies its reports on
 * the GUI thread, joins it when it has finished, and only then reads the result and winds up.
 * running_ spans the job from Prepare to Reset, boxes included, while worker_running_ covers just
 * the time a thread has to be joined. A job that fails a check skips the thread and goes through
 * EndEarly or a short ending of its own.
 */
#include "app/messaging/mailsend_logic.h"

#include <set>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"
#include "platform/dataset/variant.h"
#include "platform/mail/mail_address.h"

namespace brask::messaging {

namespace {

using components::TBRDBQuery;
using components::TBRDBTable;

std::string Str(data::TDataSet& set, const char* name) { return set.FieldByName(name)->AsString(); }

// A null field reads as 0, so an unset preference and a stored zero are the same to the callers.
int Int(data::TDataSet& set, const char* name) {
  data::TField* f = set.FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}

// A null flag counts as false, so a contact whose `processed` was never set is one not yet sent
// to.
bool Flag(data::TDataSet& set, const char* name) {
  data::TField* f = set.FieldByName(name);
  return !f->IsNull() && f->AsBoolean();
}

// Cuts blanks, tabs and line breaks from both ends and keeps those inside: for " a b " the first
// kept index is 1 and the last is 3, which gives "a b". Text of nothing but blanks returns early,
// before the length is worked out.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The lines of a memo, one per line break (CR LF, LF or CR).
std::vector<std::string> Lines(const std::string& text) {
  // An empty line between two breaks is kept as an empty entry, but a break at the very end adds
  // none: "a", CR LF, CR LF, "b", CR LF gives "a", "" and "b".
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Steps over the LF of a CR LF pair, which would otherwise count as a second break and put
      // an empty entry after each line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(std::move(line));
      // A moved-from string has no defined content, so it is cleared before the next line is
      // gathered in it.
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(std::move(line));
  return out;
}

// The record numbers of the selected contacts whose flag (procemail,
// procsms) is true.
std::set<int> Consenting(const char* flag) {
  // The flag becomes part of the SQL text, so it has to be a column name fixed in the code, as
  // both callers pass it.
  TBRDBQuery q(nullptr);
  q.SetSessionName("Default");
  q.SetDatabaseName("MyData");
  q.SQL().SetText(std::string("select record from contact where selected and ") + flag);
  q.Open();
  std::set<int> out;
  for (q.First(); !q.Eof(); q.Next()) out.insert(q.Fields(0)->AsInteger());
  q.Close();
  return out;
}

std::string Now() { return data::DateTimeToText(shell::Now()); }

}  // namespace

TMailsendLogic::TMailsendLogic(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                               const shell::TFormFactory& forms)
    : state_(state), mod_(mod), qry_(qry), forms_(forms) {
  // The handler looks up OnWake when it is called, so the window can set it after construction. It
  // has to be set before a worker starts, because the worker's thread reads it.
  channel_.OnWake = [this] {
    if (OnWake) OnWake();
  };
}

// The worker uses members of this object, so it has to end before they are destroyed. The
// recipients' query is held by reference and its progress handler captures this, so the handler is
// taken off as well.
TMailsendLogic::~TMailsendLogic() {
  Shutdown();
  if (qry_.qrySelectsms) qry_.qrySelectsms->OnQueryProgress = nullptr;
}

// The stop request comes before the join; the other way round the join would wait for the whole
// job. The contacts table goes last. No wind-up happens here: reports still waiting are not
// applied and no log is stored.
void TMailsendLogic::Shutdown() {
  control_.RequestStop();
  JoinWorker();
  contacts_.reset();
}

void TMailsendLogic::JoinWorker() {
  // Joining a thread that was never started or is already joined throws, hence the test; it also
  // lets Shutdown run twice.
  if (worker_.joinable()) worker_.join();
  worker_running_ = false;
}

void TMailsendLogic::SetTag(int tag) {
  tag_ = tag;
  sms_ = tag == kSendSmsTag;
}

void TMailsendLogic::Changed() {
  if (OnChanged) OnChanged();
}

void TMailsendLogic::Busy(bool busy) {
  if (OnBusy) OnBusy(busy);
}

// Appends at the end of log_. Lines logged before Launch therefore lie below worker_base_, and
// those of the wind-up follow the worker's.
void TMailsendLogic::Log(const std::string& line) {
  log_.push_back(line);
  Changed();
}

std::string TMailsendLogic::LogText() const {
  std::string text;
  for (const std::string& line : log_) text += line + "\r\n";
  return text;
}

void TMailsendLogic::FirstShow() {
  if (shown_) return;
  shown_ = true;
  data::TDataSet& prefer = *mod_.tblPrefer;
  if (sms_) {
    caption_ = "Send SMS";
    notice_ = "Ensure that you are connected to the Internet before sending SMS!";
    data::TDataSet& message = *mod_.tblSms;
    subject_ = Str(message, "smssubject");
    // Kept so that StoreLog can find this row again if the shared table has moved to another one
    // by the time the job ends.
    message_record_ = Int(message, "record");
    const int gateway = Int(prefer, "smsgaterecno");
    TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText("select name from smsgate where record=" + std::to_string(gateway));
    q.Open();
    group_caption_ = q.Eof() ? "Sending SMS To Unknown SMS Gateway" : "Sending SMS To " + q.Fields(0)->AsString();
    q.Close();
  } else {
    caption_ = "Send E-Mail";
    group_caption_ = "Sending Options";
    notice_ = "Ensure that you are connected to the Internet before sending e-mails!";
    data::TDataSet& message = *mod_.tblEmail;
    subject_ = Str(message, "emailsubject");
    message_record_ = Int(message, "record");
  }
  // These are read for SMS too, though only the e-mail job uses them and Close writes the first
  // two back for e-mail alone.
  personalised_ = Flag(prefer, "emailonebyone");
  max_bcc_ = Int(prefer, "maxbcc");
  from_ = Str(prefer, "mainemailfrom");
  to_ = Str(prefer, "mainemailto");
  Changed();
}

void TMailsendLogic::Prepare() {
  running_ = true;
  log_.clear();
  worker_base_ = 0;
  status_.clear();
  progress_ = 0;
  progress_max_ = 100;
  email_result_ = {};
  sms_result_ = {};
  // Channel and control serve one job after another, so both are reset before a new worker can use
  // them; an earlier Stop must not reach this job.
  channel_.Reset();
  control_.Reset();
  Changed();
}

void TMailsendLogic::Start() {
  if (running_) return;
  Prepare();
  try {
    if (sms_)
      StartSms();
    else
      StartEmail();
  } catch (...) {
    // A table that fails (the platform's handler shows it) still leaves
    // the form usable.
    Busy(false);
    // The reading loops take the handler off when they are done, but an exception jumps past that
    // point.
    if (qry_.qrySelectsms) qry_.qrySelectsms->OnQueryProgress = nullptr;
    // With a worker under way running_ has to stay true, or a second Start could assign to a
    // std::thread that is still joinable, which ends the program.
    if (!worker_running_) Reset();
    throw;
  }
}

// The line is logged before StoreLog, which writes the log as it stands at that moment. The send
// date is left alone. Busy(false) is also sent when the hour-glass was never turned on.
void TMailsendLogic::EndEarly(const std::string& line) {
  Busy(false);
  if (!line.empty()) Log(line);
  StoreLog(false);
  Reset();
}

TBRDBQuery& TMailsendLogic::OpenRecipients() {
  Busy(true);
  status_ = "Checking...";
  Changed();
  TBRDBQuery& recipients = *qry_.qrySelectsms;
  // Closed first so that Open runs the query again and picks up the present selection.
  recipients.Close();
  recipients.OnQueryProgress = [this](data::TObject*, uint16_t percent, bool&) {
    // The bar's maximum is still the 100 set by Prepare, so a percentage can be shown as it is.
    // Once reading is over, the caller removes this handler.
    progress_ = percent;
    Changed();
  };
  recipients.Open();
  return recipients;
}

void TMailsendLogic::StartEmail() {
  data::TDataSet& message = *mod_.tblEmail;
  data::TDataSet& prefer = *mod_.tblPrefer;
  TEmailJob job;
  job.Personalised = personalised_;
  job.Body = Str(message, "emailmess");
  job.Html = job.Body.find("<html>") != std::string::npos;
  job.Codes = job.Body.find("^salutation^") != std::string::npos ||
              job.Body.find("^shortname^") != std::string::npos || job.Body.find("^name^") != std::string::npos;
  // A mail that is not personalised shares one body among its recipients, so there is no single
  // contact whose name could replace a code.
  if (job.Codes && !job.Personalised) {
    shell::ShowMessageByKind("Template codes cannot be used within the e-mail body if e-mail is not personalized",
                             "Warning");
    return EndEarly("An error was encountered!");
  }
  // Personalised mail without codes is probably an oversight, so the user is asked. An HTML body
  // is not questioned, and a refusal ends the job before any recipient is read.
  if (job.Personalised && !job.Codes && !job.Html &&
      !shell::AskConfirm("You do not have template codes for personalized e-mail. Are you sure you want to "
                         "proceed with sending the e-mail?")) {
    return EndEarly("An error was encountered!");
  }
  // Zero, unset or negative means 200. Further down the limit is lowered to the number of sendable
  // contacts: with 3 of them and no setting, min(3, 200) gives 3.
  job.BccLimit = max_bcc_ > 0 ? max_bcc_ : 200;

  TBRDBQuery& recipients = OpenRecipients();
  const std::set<int> consenting = Consenting("procemail");
  int sendable = 0;
  // Contacts that cannot be mailed still enter the job, marked with the reason, so that they can
  // be reported as skipped. `sendable` counts the others, including those already marked
  // processed.
  for (recipients.First(); !recipients.Eof(); recipients.Next()) {
    TEmailRecipient r;
    r.Record = Int(recipients, "record");
    r.Name = Str(recipients, "conname");
    r.Address = Trimmed(Str(recipients, "conemail"));
    r.Salutation = Str(recipients, "salutation");
    r.ShortName = Str(recipients, "shortname");
    r.Processed = Flag(recipients, "processed");
    // Consent is tested first, so a contact with neither consent nor a valid address is marked
    // NoConsent.
    if (consenting.count(r.Record) == 0)
      r.Skip = TEmailRecipient::TSkip::NoConsent;
    else if (!shell::IsValidEmail(r.Address) || !mail::IsSafeMailAddress(r.Address))
      r.Skip = TEmailRecipient::TSkip::NoAddress;
    else
      ++sendable;
    job.Recipients.push_back(std::move(r));
  }
  // The query is shared, so a later opening elsewhere must not move this form's bar.
  recipients.OnQueryProgress = nullptr;
  Busy(false);
  // Nobody to send to: the job ends here without a worker. The log is stored before the summary
  // box opens, and Reset waits until that box is closed.
  if (sendable < 1) {
    status_ = "Completed";
    progress_ = progress_max_;
    Changed();
    shell::ShowMessageByKind("No contacts with e-mail addresses found", "Warning");
    Log("No contacts with e-mail addresses found");
    email_result_ = {};
    StoreLog(false);
    shell::ShowMessageByKind(EmailSummary(0, 0, 0), "Information");
    Reset();
    return;
  }
  job.BccLimit = std::min(sendable, job.BccLimit);
  job.Smtp.host = Trimmed(Str(prefer, "server"));
  job.Smtp.port = Int(prefer, "smtpport");
  job.Smtp.user = Str(prefer, "username");
  job.Smtp.password = Str(prefer, "userpass");
  job.Smtp.timeout = options_.SmtpTimeout;
  job.Smtp.ca_file = options_.CaFile;
  job.From = Trimmed(from_);
  job.BccTo = Trimmed(to_);
  job.Subject = subject_;
  job.Unsubscribe = Trimmed(Str(prefer, "counsubemail"));
  job.Attachments = Lines(Str(message, "emailfile"));
  job.PauseCount = Int(prefer, "pausecount");
  // Seconds become milliseconds, 5 giving 5000. Widening before the multiplication keeps a large
  // setting from overflowing an int.
  job.Pause = std::chrono::milliseconds(static_cast<int64_t>(Int(prefer, "pausetime")) * 1000);
  job.SkipProcessed = state_.SkipProcessedContacts;
  job.Mime = options_.Mime;

  log_.clear();
  progress_ = 0;
  // From here the bar counts recipients instead of percent, the skipped ones included.
  progress_max_ = static_cast<int>(job.Recipients.size());
  status_ = "Connecting...";
  Log("Job started at " + Now());
  Log("Connecting to mail server ...");
  // The worker reads the job after this method has returned, so it lives in a member and must not
  // be changed until the thread is joined.
  email_job_ = std::move(job);
  Launch([this] { email_result_ = RunEmailJob(email_job_, channel_, control_); });
}

void TMailsendLogic::StartSms() {
  data::TDataSet& message = *mod_.tblSms;
  data::TDataSet& prefer = *mod_.tblPrefer;
  TSmsJob job;
  job.Message = Str(message, "smsmess");
  // A text of exactly the limit passes; one character more ends the job before the gateway or the
  // recipients are read.
  if (SmsLength(job.Message) > static_cast<size_t>(kMaxSmsCharacters)) {
    shell::ShowMessageByKind("SMS message is more than 160 characters", "Warning");
    return EndEarly("SMS message is more than 160 characters");
  }
  {
    TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText("select * from smsgate where record=" + std::to_string(Int(prefer, "smsgaterecno")));
    q.Open();
    // Preferences that name no existing gateway row end the job without a box and without a log
    // line.
    if (q.Eof()) return EndEarly("");
    TSmsGateway& g = job.Gateway;
    g.Code = Trimmed(Str(q, "code"));
    g.Name = Str(q, "name");
    g.UserId = Str(q, "smsuserid");
    g.Password = Str(q, "smsuserpass");
    g.Alias = Str(q, "smsalias");
    g.CostPerSms = q.FieldByName("costpersms")->IsNull() ? 0 : q.FieldByName("costpersms")->AsFloat();
    g.Server = Trimmed(Str(q, "smsserver"));
    g.CreditTemplate = Str(q, "smsgetcredit");
    g.WithAlias = Str(q, "smswalias");
    g.WithoutAlias = Str(q, "smswoalias");
    g.SpaceSeparator = Str(q, "spacesep");
    g.LoginUrl = Trimmed(Str(q, "loginurl"));
    g.SendUrl = Trimmed(Str(q, "sendsmsurl"));
    q.Close();
  }
  // A user ID of blanks counts as missing, while the password is tested as stored, since blanks
  // may belong to it.
  if (Trimmed(job.Gateway.UserId).empty() || job.Gateway.Password.empty()) {
    shell::ShowMessageByKind("User ID and/or password has not been entered for the gateway", "Warning");
    return EndEarly("User ID and/or password has not been entered for the gateway");
  }

  TBRDBQuery& recipients = OpenRecipients();
  const std::set<int> consenting = Consenting("procsms");
  for (recipients.First(); !recipients.Eof(); recipients.Next()) {
    TSmsRecipient r;
    r.Record = Int(recipients, "record");
    r.Name = Str(recipients, "conname");
    r.Phone = Str(recipients, "hphone");
    r.Salutation = Str(recipients, "salutation");
    r.ShortName = Str(recipients, "shortname");
    r.Processed = Flag(recipients, "processed");
    // Contacts without consent stay in the job with the flag false and are left for the worker to
    // skip. Unlike for e-mail, only an empty list ends the job here.
    r.Consent = consenting.count(r.Record) > 0;
    job.Recipients.push_back(std::move(r));
  }
  recipients.OnQueryProgress = nullptr;
  Busy(false);
  if (job.Recipients.empty()) {
    status_ = "Completed";
    progress_ = progress_max_;
    Changed();
    shell::ShowMessageByKind("No contacts with handphone numbers found", "Warning");
    Log("No contacts with handphone numbers found");
    StoreLog(false);
    shell::ShowMessageByKind(SmsSummary(0), "Information");
    Reset();
    return;
  }
  job.SkipProcessed = state_.SkipProcessedContacts;
  job.Http = options_.Http;

  log_.clear();
  progress_ = 0;
  progress_max_ = static_cast<int>(job.Recipients.size());
  status_ = "Connecting...";
  Log("Job started at " + Now());
  Log("Connecting to SMS gateway...");
  sms_job_ = std::move(job);
  Launch([this] { sms_result_ = RunSmsJob(sms_job_, channel_, control_); });
}

void TMailsendLogic::Launch(std::function<void()> work) {
  worker_base_ = log_.size();
  contacts_ = std::make_unique<TBRDBTable>(nullptr);
  contacts_->SetSessionName("Default");
  contacts_->SetDatabaseName("MyData");
  contacts_->SetTableName("contact");
  // Opened before the thread exists, so a failure here reaches Start's handler with no worker to
  // stop.
  contacts_->Open();
  worker_running_ = true;
  Changed();
  worker_ = std::thread([this, work = std::move(work)] {
    // An exception that leaves a thread's function ends the whole program, so standard exceptions
    // are turned into a failed result.
    try {
      work();
    } catch (const std::exception& e) {
      // Nothing in the work throws on purpose; should it, the job fails
      // and says why.
      channel_.Log("Job stopped: " + messaging::LogText(e.what()));
      if (sms_)
        sms_result_.Failed = true;
      else
        email_result_.Failed = true;
    }
    // Comes last, after the result is written: Pump takes it as the sign to join, and the join
    // makes the result members readable on the GUI thread.
    channel_.Finish();
  });
}

void TMailsendLogic::Apply(const TJobEvent& e) {
  switch (e.kind) {
    case TJobEvent::Kind::Log:
      if (log_.size() < worker_base_ + static_cast<size_t>(e.line) + 1) log_.resize(worker_base_ + e.line + 1);
      log_[worker_base_ + e.line] = e.text;
      break;
    case TJobEvent::Kind::Relog:
      // Replaces a line that exists and, unlike Log, never lengthens the log.
      if (worker_base_ + e.line < log_.size()) log_[worker_base_ + e.line] = e.text;
      break;
    case TJobEvent::Kind::Status:
      status_ = e.text;
      break;
    case TJobEvent::Kind::Progress:
      // A negative maximum means the present one stays. The position is held to it, so 12 of 10
      // shows as 10.
      if (e.maximum >= 0) progress_max_ = e.maximum;
      progress_ = std::min(e.position, progress_max_);
      break;
    case TJobEvent::Kind::Processed:
      MarkProcessed(e.records);
      break;
  }
}

void TMailsendLogic::MarkProcessed(const std::vector<int>& records) {
  if (!contacts_) return;
  for (int record : records) {
    // A record that the key search does not find is passed over, and the rest are still marked.
    if (!contacts_->FindKey({data::TVariant(record)})) continue;
    contacts_->Edit();
    contacts_->FieldByName("processed")->SetAsBoolean(true);
    contacts_->Post();
  }
}

// The order matters: the last reports are applied before the join, and marks are flushed before
// the wind-up. JoinWorker clears worker_running_, so a queued call that arrives while a closing
// box is open returns at once; running_ stays true until Reset, so Start is still barred then.
void TMailsendLogic::Pump() {
  if (!worker_running_) return;
  bool finished = false;
  const std::vector<TJobEvent> events = channel_.Fetch(finished);
  for (const TJobEvent& e : events) Apply(e);
  if (!events.empty()) Changed();
  if (!finished) return;
  JoinWorker();
  if (contacts_) {
    contacts_->FlushBuffers();
    contacts_.reset();
  }
  if (sms_)
    WindUpSms();
  else
    WindUpEmail();
}

bool TMailsendLogic::RunToEnd(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (worker_running_) {
    // The time left is worked out anew each round, so many small reports cannot stretch the bound.
    // False means that the worker was still running when the time was up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    channel_.WaitForReports(left);
    Pump();
  }
  return true;
}

void TMailsendLogic::StoreLog(bool stamp) {
  TBRDBTable& table = sms_ ? *mod_.tblSms : *mod_.tblEmail;
  // The list may have moved the shared table during the job, so the message's own row is sought
  // before editing. A record number of 0 means none is known, and the current row is used.
  if (Int(table, "record") != message_record_ && message_record_ > 0)
    table.Locate("record", data::TVariant(message_record_), 0);
  table.Edit();
  if (stamp) table.FieldByName(sms_ ? "smsdate" : "emaildate")->SetAsDateTime(shell::Now());
  table.FieldByName(sms_ ? "smslog" : "emaillog")->SetAsString(LogText());
  shell::PostTable(table);
}

void TMailsendLogic::WindUpEmail() {
  const TEmailJobResult& r = email_result_;
  const std::string summary = EmailSummary(r.Sent, r.Files, r.Bccs);
  // A failed job gets neither the completion lines nor the closing box, but its log is stored like
  // any other.
  if (r.Failed) {
    Log("Job could not be carried out");
  } else {
    if (r.Skipped > 0)
      Log(std::to_string(r.Skipped) + (r.Skipped == 1 ? " contact" : " contacts") +
          " without consent to e-mail or a valid e-mail address skipped");
    Log("Job completed at " + Now());
    Log(summary);
    status_ = "Completed";
    progress_ = progress_max_;
  }
  // The date is set only when the job ran to its end. Storing follows the last Log call, because
  // the field receives the lines present now.
  StoreLog(!r.Failed && !r.Stopped);
  Changed();
  if (!r.Failed) shell::ShowMessageByKind(summary, "Information");
  Reset();
}

void TMailsendLogic::WindUpSms() {
  const TSmsJobResult& r = sms_result_;
  // Too little credit is reported as nothing sent: a summary of 0, no completion line and no send
  // date.
  if (r.Insufficient) {
    shell::ShowMessageByKind("Insufficient balance to send all SMS", "Warning");
    StoreLog(false);
    shell::ShowMessageByKind(SmsSummary(0), "Information");
    Reset();
    return;
  }
  progress_ = 0;
  status_ = "Completed";
  if (r.Failed) {
    Log("Job could not be carried out");
  } else {
    if (r.Skipped > 0)
      Log(std::to_string(r.Skipped) + (r.Skipped == 1 ? " contact" : " contacts") +
          " without consent to SMS skipped");
    Log("Job completed at " + Now());
    Log(SmsSummary(r.Sent));
    progress_ = progress_max_;
  }
  // An SMS job also needs at least one message sent to get the date, so a run that skipped
  // everybody leaves it alone.
  StoreLog(!r.Failed && !r.Stopped && r.Sent > 0);
  Changed();
  if (!r.Failed) shell::ShowMessageByKind(SmsSummary(r.Sent), "Information");
  Reset();
}

// The log is left standing, so the user can read it until Prepare clears it for the next job.
void TMailsendLogic::Reset() {
  status_.clear();
  progress_ = 0;
  progress_max_ = 100;
  running_ = false;
  Changed();
}

bool TMailsendLogic::CloseOrStop() {
  if (!running_) return true;
  // This only asks. The form stays in its running state until the worker has finished and Pump has
  // wound the job up.
  control_.RequestStop();
  return false;
}

void TMailsendLogic::View() {
  if (running_) return;
  shell::ShowForm(forms_, "TfrmEmaildet", sms_ ? 900022 : 800022);
}

void TMailsendLogic::Close() {
  if (sms_) return;
  data::TDataSet& prefer = *mod_.tblPrefer;
  prefer.Edit();
  prefer.FieldByName("emailonebyone")->SetAsBoolean(personalised_);
  prefer.FieldByName("maxbcc")->SetAsInteger(max_bcc_);
  shell::PostTable(*mod_.tblPrefer);
}

}  // namespace brask::messaging
