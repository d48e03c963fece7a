// The SMS send job's work, as its worker thread runs it: the credit query
// and the cost check, then either the per-contact protocol (one form post
// per contact through the gateway's URL template, on one kept connection)
// or, for the gateway with code "INFOBLAST", the login-then-send protocol
// (a login, then batches of up to 10 numbers). No table and no widget is
// touched here; what happens goes to a TJobSink.
//
// Log lines (the form adds "Job started at ...", "Connecting to SMS
// gateway..." before and the completion lines after):
//   "Current Balance: 1,234.50"; "Unable to read the gateway balance";
//   "Insufficient balance to send all SMS"; "Building SMS messages...";
//   "Sending SMS to NAME (60123456789) ... TranID: 77, Result: OK" (ZNAPS),
//   "Sending SMS to NAME (60123456789) ... Result: (200) OK" (others);
//   "Handphone # 012-345 for NAME not valid";
//   "Logging in ... OK", "Sending SMS to 0123456789, 0123456790 ... OK";
//   "Skipping NAME - does not receive SMS"; "User aborted process.".
// No line ever holds a URL, a form body, a reply, the user id or the
// password.
//
// Rules beyond the old job's:
// - Only recipients with consent (`procsms`) are sent to; with Skip Sent,
//   processed contacts are passed over (no one gets the message twice).
// - The cost counts the valid numbers that will be sent to, not every row.
// - A credit query that gives no readable "code,balance" reply is logged
//   "Unable to read the gateway balance" and fails the job (rather than
//   counting as a balance of 0).
// - Stop is seen between the login-then-send protocol's batches too.
// - The login-then-send protocol posts the message with its blanks (the
//   form encoding carries them); the gateway's space character belongs to
//   URL templates.
#pragma once

#include <string>
#include <vector>

#include "platform/http/http_client.h"

namespace brask::messaging {

class TJobSink;
class TJobControl;

inline constexpr char kLoginThenSendCode[] = "INFOBLAST";
inline constexpr char kZnapsCode[] = "ZNAPS";
inline constexpr int kMaxSmsCharacters = 160;

struct TSmsGateway {
  std::string Code, Name;
  std::string UserId, Password;
  std::string Alias;  // smsalias: sender name; empty: the template without alias
  double CostPerSms = 0;
  std::string Server;  // smsserver: "host" or "host:port"
  std::string CreditTemplate, WithAlias, WithoutAlias;
  std::string SpaceSeparator = "%20";
  std::string LoginUrl, SendUrl;
};

struct TSmsRecipient {
  int Record = 0;
  std::string Name;   // conname
  std::string Phone;  // hphone as stored
  std::string Salutation;
  std::string ShortName;
  bool Processed = false;
  bool Consent = true;  // procsms
};

struct TSmsJob {
  TSmsGateway Gateway;
  std::string Message;  // smsmess as stored
  bool SkipProcessed = false;
  std::vector<TSmsRecipient> Recipients;
  http::HttpSettings Http;
};

struct TSmsJobResult {
  int Sent = 0;
  int Skipped = 0;  // recipients without consent
  bool Failed = false;
  bool Stopped = false;
  bool Insufficient = false;  // the balance did not cover the cost: nothing sent
};

// Recipients that will be sent to: consent, and not passed over by Skip Sent.
bool SmsSendable(const TSmsRecipient& r, bool skipProcessed);
// Valid numbers among the sendable recipients, and what they cost
// (rounded to cents, halves away from zero).
int ValidSmsNumbers(const TSmsJob& job);
double SmsCost(int numbers, double costPerSms);
// "3 SMS messages sent", "1 SMS message sent".
std::string SmsSummary(int sent);
// Characters of UTF-8 text (a line break counts as its characters).
size_t SmsLength(const std::string& text);

TSmsJobResult RunSmsJob(const TSmsJob& job, TJobSink& sink, TJobControl& control);

}  // namespace brask::messaging
