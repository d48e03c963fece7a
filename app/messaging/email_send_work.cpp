/*
 * Runs one e-mail job over a single SMTP connection, from connect to disconnect, and reports each
 * step to the sink. One loop walks the recipients and either sends a mail of its own to each, or
 * gathers addresses and sends one prebuilt message to them in batches. Both ways share the
 * attachments, read once, and the result counters. A failed personal mail or reconnect ends the
 * loop, while a failed batch is only logged. Text from outside passes through LogText before it is
 * logged.
 */
#include "app/messaging/email_send_work.h"

#include "app/messaging/send_job_channel.h"

namespace brask::messaging {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A character that may stand in an address before the "@" part begins:
// the address found would only be the tail of a longer one.
bool IsLocalChar(char c) {
  return IsAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '\'' || c == '&';
}

bool MatchesAt(const std::string& text, size_t at, const std::string& what) {
  if (at + what.size() > text.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (Lower(text[at + i]) != Lower(what[i])) return false;
  return true;
}

// The domain goes on after `end`: another label character, or a dot
// followed by one.
bool DomainGoesOn(const std::string& text, size_t end) {
  if (end >= text.size()) return false;
  const char c = text[end];
  if (IsAlnum(c) || c == '-' || c == '_') return true;
  return c == '.' && end + 1 < text.size() && (IsAlnum(text[end + 1]) || text[end + 1] == '-');
}

void ReplaceAll(std::string& text, const std::string& code, const std::string& value) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(code, from)) != std::string::npos; from = at + code.size()) {
    out.append(text, from, at - from);
    out += value;
  }
  // A match moves from past the code, even one at position 0, so 0 here means that nothing was
  // found and the text can stay as it is.
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

std::string Plural(int n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Reads the attachment files that exist; missing ones are left out.
std::vector<mail::MailAttachment> LoadAttachments(const std::vector<std::string>& names) {
  std::vector<mail::MailAttachment> out;
  for (const std::string& name : names) {
    if (name.find_first_not_of(" \t") == std::string::npos) continue;
    if (std::optional<mail::MailAttachment> a = mail::LoadAttachment(name)) out.push_back(std::move(*a));
  }
  return out;
}

class TEmailRun {
 public:
  TEmailRun(const TEmailJob& job, TJobSink& sink, TJobControl& control)
      : job_(job),
        sink_(sink),
        control_(control),
        smtp_(job.Smtp, [this](const std::string& status) { sink_.Log(LogText(status)); }) {}

  TEmailJobResult Run();

 private:
  // Recipients passed over because they are already processed are neither logged nor counted as
  // skipped.
  bool Sendable(const TEmailRecipient& r) const {
    return r.Skip == TEmailRecipient::TSkip::None && !(job_.SkipProcessed && r.Processed);
  }
  // The files are read when the first message is built, so result_.Files stays 0 in a job that
  // builds none.
  const std::vector<mail::MailAttachment>& Attachments() {
    if (!attachments_loaded_) {
      attachments_ = LoadAttachments(job_.Attachments);
      attachments_loaded_ = true;
      result_.Files = static_cast<int>(attachments_.size());
    }
    return attachments_;
  }
  std::string Build(const mail::MailMessage& message) {
    return mail::BuildMimeMessage(message, job_.Mime ? *job_.Mime : mail::MimeOptions{});
  }
  void Personal(const TEmailRecipient& r, bool last);
  void AddToBatch(const TEmailRecipient& r);
  void SendBatch(const std::string& why);

  const TEmailJob& job_;
  TJobSink& sink_;
  TJobControl& control_;
  mail::SmtpTransport smtp_;
  TEmailJobResult result_;
  std::vector<mail::MailAttachment> attachments_;
  bool attachments_loaded_ = false;
  int since_pause_ = 0;
  // BCC mode.
  std::string bcc_message_;
  bool bcc_prepared_ = false;
  int bcc_added_ = 0;
  int bcc_total_ = 0;
  std::vector<std::string> pending_addresses_;
  std::vector<int> pending_records_;
};

TEmailJobResult TEmailRun::Run() {
  const mail::SmtpResult connected = smtp_.Connect();
  if (!connected.ok) {
    sink_.Log("Could not connect to mail server!");
    sink_.Log(LogText(connected.error));
    result_.Failed = true;
    return result_;
  }
  // The first pass finds the last recipient that will get a mail, so that Personal can leave out a
  // pause after it. bcc_total_ also counts processed recipients that SkipProcessed passes over.
  size_t last = job_.Recipients.size();
  for (size_t i = 0; i < job_.Recipients.size(); ++i) {
    if (Sendable(job_.Recipients[i])) last = i;
    if (job_.Recipients[i].Skip == TEmailRecipient::TSkip::None) ++bcc_total_;
  }
  for (size_t i = 0; i < job_.Recipients.size() && !result_.Failed; ++i) {
    const TEmailRecipient& r = job_.Recipients[i];
    sink_.Progress(static_cast<int>(i) + 1);
    if (r.Skip != TEmailRecipient::TSkip::None) {
      ++result_.Skipped;
      sink_.Log("Skipping " + LogText(r.Name) +
                (r.Skip == TEmailRecipient::TSkip::NoConsent ? " - does not receive e-mail"
                                                             : " - no valid e-mail address"));
    } else if (Sendable(r)) {
      if (job_.Personalised)
        Personal(r, i == last);
      else
        AddToBatch(r);
    }
    // Asked after each recipient, so the current mail is finished first; this also catches a stop
    // that cut short the pause in Personal.
    if (control_.StopRequested()) {
      sink_.Log("User aborted process.");
      result_.Stopped = true;
      break;
    }
  }
  // Sends the rest when the count in AddToBatch never reached bcc_total_: with 5 recipients of
  // whom 2 are passed over as processed, and a limit of 200, only 3 are added and they go out
  // here.
  if (!job_.Personalised && bcc_prepared_ && !pending_addresses_.empty() && !result_.Failed && !result_.Stopped)
    SendBatch("EOF BCC");
  smtp_.Disconnect();
  return result_;
}

void TEmailRun::Personal(const TEmailRecipient& r, bool last) {
  std::string text = job_.Body;
  // The codes go first, so an unsubscribe address brought in by a recipient's value is rewritten
  // too.
  if (job_.Codes) text = ReplaceTemplateCodes(std::move(text), r.Salutation, r.ShortName, r.Name);
  if (!job_.Unsubscribe.empty()) text = RewriteUnsubscribe(text, job_.Unsubscribe, r.Address);
  sink_.Status("Sending...");
  sink_.Log("Sending e-mail message to " + LogText(r.Name) + " ... ");
  mail::MailMessage message;
  message.from = {"", job_.From};
  message.to = {{r.Name, r.Address}};
  message.subject = job_.Subject;
  message.body = std::move(text);
  message.html = job_.Html;
  message.attachments = Attachments();
  mail::SmtpResult sent;
  try {
    sent = smtp_.Send({job_.From, {r.Address}}, Build(message));
  } catch (const mail::MimeError& e) {
    // A message that cannot be built takes the same path as one the server refused, and ends the
    // job.
    sent = {false, e.what()};
  }
  if (!sent.ok) {
    sink_.Log("Unable to send e-mail message - " + LogText(sent.error));
    result_.Failed = true;
    return;
  }
  ++result_.Sent;
  sink_.Processed({r.Record});
  ++since_pause_;
  // With PauseCount 50 and 100 sendable recipients the job pauses once, after the 50th mail; the
  // 100th is the last.
  if (job_.PauseCount <= 0 || since_pause_ < job_.PauseCount || last) return;
  smtp_.Disconnect();
  sink_.Status("Pausing...");
  sink_.Log("Email sending paused after " + std::to_string(since_pause_) + " messages sent");
  since_pause_ = 0;
  // A stop during the pause ends the job here; the loop says so.
  if (!control_.Pause(job_.Pause)) return;
  sink_.Status("Resuming...");
  const int line = sink_.Log("Attempting to reconnect to SMTP server...");
  if (smtp_.Connect().ok) {
    sink_.Relog(line, "Attempting to reconnect to SMTP server...Done");
  } else {
    sink_.Relog(line, "Attempting to reconnect to SMTP server...Error");
    result_.Failed = true;
  }
}

void TEmailRun::AddToBatch(const TEmailRecipient& r) {
  // The message is built once and reused for each batch. The BCC addresses are not put into it;
  // they appear only in the envelope made by SendBatch.
  if (!bcc_prepared_) {
    mail::MailMessage message;
    message.from = {"", job_.From};
    if (!job_.BccTo.empty()) message.to = {{"", job_.BccTo}};
    message.subject = job_.Subject;
    message.body = job_.Body;
    message.html = job_.Html;
    message.attachments = Attachments();
    try {
      bcc_message_ = Build(message);
    } catch (const mail::MimeError&) {
      // Every batch fails alike; the job goes on as the old one did.
      bcc_message_.clear();
    }
    bcc_prepared_ = true;
  }
  ++bcc_added_;
  pending_addresses_.push_back(r.Address);
  pending_records_.push_back(r.Record);
  // bcc_added_ runs on across batches: with 450 recipients and a limit of 200, batches go out at
  // 200, 400 and 450. The total is tested first, so with 400 recipients the second batch is logged
  // as completed, not as limit reached. The modulo needs a BccLimit other than 0, which
  // RunEmailJob sees to.
  if (bcc_added_ == bcc_total_)
    SendBatch("BCC processing completed");
  else if (bcc_added_ % job_.BccLimit == 0)
    SendBatch("BCC limit reached");
}

void TEmailRun::SendBatch(const std::string& why) {
  sink_.Status("Sending...");
  sink_.Log(why + ". Sending e-mail message(s) ... ");
  mail::SmtpEnvelope envelope{job_.From, {}};
  // The visible recipient is in the envelope of each batch, so it gets one copy per accepted
  // batch; it is not counted in Bccs.
  if (!job_.BccTo.empty()) envelope.recipients.push_back(job_.BccTo);
  envelope.recipients.insert(envelope.recipients.end(), pending_addresses_.begin(), pending_addresses_.end());
  const mail::SmtpResult sent =
      bcc_message_.empty() ? mail::SmtpResult{false, "The sender's or recipient's e-mail address is not valid"}
                           : smtp_.Send(envelope, bcc_message_);
  if (sent.ok) {
    // Set, not added up: however many batches are accepted, they count as one message, and Bccs
    // carries the number of addresses.
    result_.Sent = 1;
    result_.Bccs += static_cast<int>(pending_records_.size());
    sink_.Processed(pending_records_);
  } else {
    sink_.Log((why == "EOF BCC" ? "Unable to send e-mail message(s) - " : "Unable to send e-mail message - ") +
              LogText(sent.error));
  }
  // Emptied after a failure as well: a refused batch is not tried again, and its records are never
  // passed to Processed.
  pending_addresses_.clear();
  pending_records_.clear();
}

}  // namespace

std::string ReplaceTemplateCodes(std::string text, const std::string& salutation, const std::string& shortName,
                                 const std::string& name) {
  // Each pass searches the result of the one before, so a salutation that itself contains "^name^"
  // has it replaced by the last pass.
  ReplaceAll(text, "^salutation^", salutation);
  ReplaceAll(text, "^shortname^", shortName);
  ReplaceAll(text, "^name^", name);
  return text;
}

std::string RewriteUnsubscribe(const std::string& text, const std::string& unsubscribe,
                               const std::string& recipient) {
  // An empty address would match without moving at forward, and the loop below would not end.
  if (unsubscribe.empty()) return text;
  const std::string replacement = unsubscribe + "?subject=UNSUB:%20" + recipient;
  std::string out;
  size_t from = 0;
  size_t at = 0;
  while (at + unsubscribe.size() <= text.size()) {
    const bool whole = MatchesAt(text, at, unsubscribe) && (at == 0 || !IsLocalChar(text[at - 1])) &&
                       !DomainGoesOn(text, at + unsubscribe.size());
    if (!whole) {
      ++at;
      continue;
    }
    out.append(text, from, at - from);
    out += replacement;
    at += unsubscribe.size();
    from = at;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string EmailSummary(int sent, int files, int bccs) {
  return Plural(sent, "e-mail message") + ", " + Plural(files, "file") + " attached and " + Plural(bccs, "BCC") +
         " sent";
}

std::string LogText(const std::string& text) {
  std::string out = text;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
  // negative there and turn into blanks.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

TEmailJobResult RunEmailJob(const TEmailJob& job, TJobSink& sink, TJobControl& control) {
  // TEmailRun keeps only a reference to its job, so this corrected copy has to live until Run
  // returns.
  TEmailJob checked = job;
  if (checked.BccLimit <= 0) checked.BccLimit = 200;
  return TEmailRun(checked, sink, control).Run();
}

}  // namespace brask::messaging
