// The e-mail send job's work, as its worker thread runs it: connect, send
// one personalised mail per recipient (pausing and reconnecting after
// every pause count) or one mail in BCC batches, disconnect. No table and
// no widget is touched here: what happens goes to a TJobSink, the form
// (mailsend_logic.h) reads the recipients before and writes the results
// after.
//
// Log lines (the form adds "Job started at ..." before and the completion
// lines after):
//   the transport's status lines ("Connecting to host:25...", "Connected
//   to host:25.", "The connection to the mail server is not encrypted.",
//   "Disconnected.");
//   "Could not connect to mail server!" and the reason;
//   "Sending e-mail message to NAME ... ";
//   "Unable to send e-mail message - REASON";
//   "Email sending paused after N messages sent",
//   "Attempting to reconnect to SMTP server...Done" / "...Error";
//   "BCC limit reached. Sending e-mail message(s) ... ",
//   "BCC processing completed. Sending e-mail message(s) ... ",
//   "EOF BCC. Sending e-mail message(s) ... ";
//   "Skipping NAME - does not receive e-mail" / "- no valid e-mail address";
//   "User aborted process.".
//
// Rules beyond the old job's:
// - Only recipients the form marked sendable (consent to e-mail and an
//   address both the program's check and the transport accept) are sent
//   to; the others are logged as skipped and never end the job.
// - A contact is reported processed only once the server accepted its
//   mail: one by one, or a whole BCC batch after that batch was accepted.
// - Stop ends the job after the current mail (a BCC batch not yet sent
//   stays unsent and its contacts unprocessed), and cuts a pause short.
// - No pause follows the last mail.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/mail/mime_builder.h"
#include "platform/mail/smtp_transport.h"

namespace brask::messaging {

class TJobSink;
class TJobControl;

struct TEmailRecipient {
  enum class TSkip { None, NoConsent, NoAddress };
  int Record = 0;
  std::string Name;  // conname
  std::string Address;  // conemail
  std::string Salutation;
  std::string ShortName;
  bool Processed = false;
  TSkip Skip = TSkip::None;
};

struct TEmailJob {
  mail::SmtpSettings Smtp;
  std::string From;         // mainemailfrom
  std::string BccTo;        // mainemailto: the visible recipient of BCC mails
  std::string Subject;
  std::string Body;
  bool Html = false;
  bool Codes = false;       // the body holds a template code
  std::string Unsubscribe;  // counsubemail; empty: none
  std::vector<std::string> Attachments;  // file names, one per line of emailfile
  bool Personalised = false;
  int BccLimit = 200;       // > 0
  int PauseCount = 0;       // 0: never
  std::chrono::milliseconds Pause{0};
  bool SkipProcessed = false;
  std::vector<TEmailRecipient> Recipients;
  // Fixed boundary and date (tests); nullopt: fresh ones.
  std::optional<mail::MimeOptions> Mime;
};

struct TEmailJobResult {
  int Sent = 0;     // messages
  int Files = 0;    // attached files of one message
  int Bccs = 0;     // BCC addresses of accepted batches
  int Skipped = 0;  // recipients skipped for consent or address
  bool Failed = false;
  bool Stopped = false;
};

// The text with every "^salutation^", "^shortname^" and "^name^" replaced,
// in that order, by the recipient's values (case-sensitive).
std::string ReplaceTemplateCodes(std::string text, const std::string& salutation, const std::string& shortName,
                                 const std::string& name);
// Every occurrence of the unsubscribe address in the text, in any letter
// case, that stands as a whole address (no address character right before
// it, and no more domain after it) becomes the address +
// "?subject=UNSUB:%20" + the recipient's address.
std::string RewriteUnsubscribe(const std::string& text, const std::string& unsubscribe,
                               const std::string& recipient);
// "1 e-mail message, 0 files attached and 57 BCCs sent".
std::string EmailSummary(int sent, int files, int bccs);
// A name or a server's text as one log line: control characters become
// blanks, so nothing can add a line of its own.
std::string LogText(const std::string& text);

TEmailJobResult RunEmailJob(const TEmailJob& job, TJobSink& sink, TJobControl& control);

}  // namespace brask::messaging
