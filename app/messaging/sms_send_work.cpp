/*
 * Runs one SMS job against a gateway. RunSmsJob builds a TSmsRun for the one call, and Run takes
 * it through the balance check into one of two send loops chosen by the gateway's code. The loops
 * share the HTTP client, the sink and one result that they fill as they go, so an early return
 * still reports what was sent before it. The rules on who is sent to and what it costs are free
 * functions that the run uses too.
 */
#include "app/messaging/sms_send_work.h"

#include "app/messaging/email_send_work.h"
#include "app/messaging/send_job_channel.h"
#include "app/shell/common_routines.h"
#include "platform/sms/gateway_replies.h"
#include "platform/sms/handphone.h"
#include "platform/sms/password_digest.h"
#include "platform/sms/sms_template.h"
#include "platform/sms/xml_reply.h"

namespace brask::messaging {

namespace {

std::string Lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Blank text has to return here: npos as the start would make substr throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// "code,balance" with a balance that reads as a number (commas within it
// allowed, as the gateway writes thousands).
bool IsReadableBalance(const std::string& reply) {
  if (reply.empty() || reply.size() > sms::kMaxShortReply) return false;
  // Only the first comma separates the code from the balance; later ones are thousands marks and
  // get dropped. "200,1,234.50" leaves "1234.50" and is accepted.
  const size_t comma = reply.find(',');
  if (comma == std::string::npos) return false;
  std::string number;
  for (char c : Trimmed(reply.substr(comma + 1)))
    if (c != ',') number += c;
  // One leading minus is stepped over, so "200,-5.00" is readable, while "200,-" ends with no
  // digit seen and is refused.
  size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  bool digits = false, dot = false;
  for (; i < number.size(); ++i) {
    if (number[i] >= '0' && number[i] <= '9') {
      digits = true;
    } else if (number[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

// State of a single run. It holds references to the job, sink and control, so these have to
// outlive it; gateway_ refers into the job.
class TSmsRun {
 public:
  TSmsRun(const TSmsJob& job, TJobSink& sink, TJobControl& control)
      : job_(job), gateway_(job.Gateway), sink_(sink), control_(control), client_(job.Http) {}

  TSmsJobResult Run();

 private:
  bool CheckBalance();
  void PerContact();
  void SendBatchSms();
  // Turns a stop request into the log line and the Stopped flag. The loops ask between sends, so a
  // post already under way is finished and counted first.
  bool Stop() {
    if (!control_.StopRequested()) return false;
    sink_.Log("User aborted process.");
    result_.Stopped = true;
    return true;
  }

  const TSmsJob& job_;
  const TSmsGateway& gateway_;
  TJobSink& sink_;
  TJobControl& control_;
  http::HttpClient client_;
  TSmsJobResult result_;
};

TSmsJobResult TSmsRun::Run() {
  if (!CheckBalance()) return result_;
  const int total = static_cast<int>(job_.Recipients.size());
  sink_.Status("Building...");
  sink_.Log("Building SMS messages...");
  sink_.Progress(0, total);
  if (gateway_.Code == kLoginThenSendCode)
    SendBatchSms();
  else
    PerContact();
  return result_;
}

bool TSmsRun::CheckBalance() {
  // The balance assumed when no credit query is made, for the login-then-send gateway or a blank
  // CreditTemplate. The cost check below still runs, but then refuses only a cost above 999999.99.
  double balance = 999999.99;
  if (gateway_.Code != kLoginThenSendCode && Trimmed(gateway_.CreditTemplate) != "") {
    sms::SmsTemplateValues values;
    values.user_id = gateway_.UserId;
    values.password = gateway_.Password;
    values.space_separator = gateway_.SpaceSeparator;
    const std::string reply =
        client_.PostPath(gateway_.Server, sms::ExpandSmsTemplate(gateway_.CreditTemplate, values));
    if (!IsReadableBalance(reply)) {
      sink_.Status("Error");
      sink_.Log("Unable to read the gateway balance");
      result_.Failed = true;
      return false;
    }
    balance = sms::ParseBalanceReply(reply).balance;
    sink_.Log("Current Balance: " + sms::FormatBalance(balance));
  }
  if (balance < SmsCost(ValidSmsNumbers(job_), gateway_.CostPerSms)) {
    sink_.Status("Error");
    sink_.Log("Insufficient balance to send all SMS");
    result_.Insufficient = true;
    return false;
  }
  return true;
}

void TSmsRun::PerContact() {
  const bool alias = Trimmed(gateway_.Alias) != "";
  const std::string& url_template = alias ? gateway_.WithAlias : gateway_.WithoutAlias;
  for (size_t i = 0; i < job_.Recipients.size(); ++i) {
    const TSmsRecipient& r = job_.Recipients[i];
    sink_.Progress(static_cast<int>(i) + 1);
    // Tested ahead of SmsSendable, which also refuses these, so that only missing consent is
    // counted in Skipped. A contact passed over as processed shows up in the progress alone.
    if (!r.Consent) {
      ++result_.Skipped;
      sink_.Log("Skipping " + LogText(r.Name) + " - does not receive SMS");
    } else if (SmsSendable(r, job_.SkipProcessed)) {
      const sms::Handphone phone = sms::NormalizeHandphone(r.Phone);
      if (!phone.valid) {
        sink_.Log("Handphone # " + LogText(phone.number) + " for " + LogText(r.Name) + " not valid");
      } else {
        const std::string head = "Sending SMS to " + LogText(r.Name) + " (" + phone.number + ") ... ";
        const int line = sink_.Log(head);
        sms::SmsTemplateValues values;
        values.user_id = gateway_.UserId;
        values.password = gateway_.Password;
        if (alias) values.send_name = gateway_.Alias;
        values.hphone = phone.number;
        values.text = job_.Message;
        values.space_separator = gateway_.SpaceSeparator;
        const std::string reply = client_.PostPath(gateway_.Server, sms::ExpandSmsTemplate(url_template, values));
        bool ok;
        if (gateway_.Code == kZnapsCode) {
          const sms::SendReply sent = sms::ParseSendReply(reply);
          ok = sms::IsZnapsSendOk(sent, phone.number);
          sink_.Relog(line, head + "TranID: " + std::to_string(sent.transaction) + ", Result: " + (ok ? "OK" : "Not OK"));
        } else {
          const int code = sms::ParseCodeReply(reply);
          ok = code == 200;
          sink_.Relog(line, head + "Result: (" + std::to_string(code) + ") " + (ok ? "OK" : "Not OK"));
        }
        // A refused send neither ends the loop nor sets Failed; the contact is just left out of
        // Sent and not reported as processed.
        if (ok) {
          ++result_.Sent;
          sink_.Processed({r.Record});
        }
      }
    }
    if (Stop()) return;
  }
}

// Gathers the valid numbers first, logs in once, then posts them in batches under the session id
// from the login. With no valid number it returns before logging in. A failed login or batch sets
// Failed and ends the run; earlier batches stay counted.
void TSmsRun::SendBatchSms() {
  struct Good {
    const TSmsRecipient* recipient;
    std::string number;  // without its leading "6"
  };
  std::vector<Good> good;
  // Remembers the last sendable contact for the one line logged when no number is valid.
  const TSmsRecipient* last = nullptr;
  std::string last_number;
  for (const TSmsRecipient& r : job_.Recipients) {
    if (!r.Consent) {
      ++result_.Skipped;
      sink_.Log("Skipping " + LogText(r.Name) + " - does not receive SMS");
      continue;
    }
    if (!SmsSendable(r, job_.SkipProcessed)) continue;
    const sms::Handphone phone = sms::NormalizeHandphone(r.Phone);
    last = &r;
    last_number = phone.number;
    // Drops the first digit: "60123456789" is posted as "0123456789". The pointer stays good
    // because the job is not changed during the run.
    if (phone.valid) good.push_back({&r, phone.number.substr(1)});
  }
  if (good.empty()) {
    if (last != nullptr)
      sink_.Log("Handphone # " + LogText(last_number) + " for " + LogText(last->Name) + " not valid");
    return;
  }
  const int login = sink_.Log("Logging in ... ");
  const sms::XmlPairs reply = sms::ParseXmlReply(client_.PostForm(
      gateway_.LoginUrl, {{"username", gateway_.UserId}, {"password", sms::PasswordDigest(gateway_.Password)}}));
  const bool logged_in = Lowered(sms::XmlPairValue(reply, "status")) == "ok";
  sink_.Relog(login, std::string("Logging in ... ") + (logged_in ? "OK" : "Not OK"));
  if (!logged_in) {
    result_.Failed = true;
    return;
  }
  const std::string session = sms::XmlPairValue(reply, "sessionid");
  const std::string message = Trimmed(job_.Message);
  const bool personalised = message.find('^') != std::string::npos;
  // A caret means the text may differ for each contact, so each gets a post of its own; otherwise
  // up to ten share one. With 23 numbers the batches end at 10, 20 and 23.
  const size_t batch_size = personalised ? 1 : 10;
  for (size_t from = 0; from < good.size(); from += batch_size) {
    const size_t to = std::min(good.size(), from + batch_size);
    http::FormFields fields = {{"sessionid", session}, {"msgtype", "text"}};
    std::string numbers;
    std::vector<int> records;
    for (size_t k = from; k < to; ++k) {
      numbers += (numbers.empty() ? "" : ", ") + good[k].number;
      records.push_back(good[k].recipient->Record);
    }
    if (personalised) {
      const TSmsRecipient& r = *good[from].recipient;
      fields.emplace_back("message", ReplaceTemplateCodes(message, r.Salutation, r.ShortName, r.Name));
    } else {
      fields.emplace_back("message", message);
    }
    fields.emplace_back("to", numbers);
    sink_.Progress(static_cast<int>(to));
    const int line = sink_.Log("Sending SMS to " + numbers + " ... ");
    const bool ok =
        Lowered(sms::XmlPairValue(sms::ParseXmlReply(client_.PostForm(gateway_.SendUrl, fields)), "status")) == "ok";
    sink_.Relog(line, "Sending SMS to " + numbers + " ... " + (ok ? "OK" : "Not OK"));
    if (!ok) {
      result_.Failed = true;
      return;
    }
    result_.Sent += static_cast<int>(records.size());
    sink_.Processed(records);
    // Not asked after the last batch, so a run that reached its end is not marked as stopped.
    if (to < good.size() && Stop()) return;
  }
}

}  // namespace

bool SmsSendable(const TSmsRecipient& r, bool skipProcessed) { return r.Consent && !(skipProcessed && r.Processed); }

// Applies the same tests as the send loops, so the cost covers the numbers that would be posted. A
// phone held by two contacts counts twice, as it is also sent to twice.
int ValidSmsNumbers(const TSmsJob& job) {
  int n = 0;
  for (const TSmsRecipient& r : job.Recipients)
    if (SmsSendable(r, job.SkipProcessed) && sms::NormalizeHandphone(r.Phone).valid) ++n;
  return n;
}

double SmsCost(int numbers, double costPerSms) { return shell::RoundValue(2, false, numbers * costPerSms); }

std::string SmsSummary(int sent) { return std::to_string(sent) + " SMS message" + (sent == 1 ? "" : "s") + " sent"; }

// Leaves out UTF-8 continuation bytes, 10xxxxxx in binary. An e with an acute accent is C3 A9: C3
// counts and A9 is passed over, giving 1.
size_t SmsLength(const std::string& text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

TSmsJobResult RunSmsJob(const TSmsJob& job, TJobSink& sink, TJobControl& control) {
  return TSmsRun(job, sink, control).Run();
}

}  // namespace brask::messaging
