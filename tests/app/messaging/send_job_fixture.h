// A data folder for the send jobs' tests: the program's tables, one
// company with selected contacts ("Contact 001" <c001@example.org>,
// handphone 0121000001, ...), a stored e-mail or SMS message the message
// table stands on, the preferences pointing at a local peer, and a form
// registry with a stand-in message editor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/messaging/mailsend_logic.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "components/brdb_table.h"
#include "support/net/python_peer.h"
#include "tests/app/messaging/messaging_fixture.h"

namespace brask::messaging::testing {

using Strings = std::vector<std::string>;

struct TContactSpec {
  std::string Name;
  std::string Email;
  std::string Phone;
  bool ProcEmail = true;
  bool ProcSms = true;
  bool Processed = false;
  std::string Salutation = "Mr";
  std::string ShortName;
};

// A port on 127.0.0.1 where nothing listens: bound, never listened on,
// closed.
inline int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline std::string Numbered(const char* prefix, int n, const char* suffix = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%s%03d%s", prefix, n, suffix);
  return text;
}

// Contacts "Contact 001".."Contact N" with c001@example.org... and
// 0121000001... (all valid, consenting, unprocessed).
inline std::vector<TContactSpec> PlainContacts(int n) {
  std::vector<TContactSpec> out;
  for (int i = 1; i <= n; ++i) {
    TContactSpec c;
    c.Name = Numbered("Contact ", i);
    c.Email = Numbered("c", i, "@example.org");
    c.Phone = "012" + std::to_string(1000000 + i);
    c.ShortName = Numbered("C", i);
    out.push_back(c);
  }
  return out;
}

class SendJobTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    shell::RegisterPlaceholder(forms_, "TfrmEmaildet", &opened_);
  }

  // The contacts, records 1.. in order, all of one company and selected.
  void AddContacts(const std::vector<TContactSpec>& contacts) {
    AddRow("company", {{"record", 1}, {"name", "Acme Trading"}, {"email", "info@acme.example"}});
    components::TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName("contact");
    t.Open();
    int record = 0;
    for (const TContactSpec& c : contacts) {
      t.Append();
      t.FieldByName("record")->SetAsInteger(++record);
      t.FieldByName("corecno")->SetAsInteger(1);
      t.FieldByName("name")->SetAsString(c.Name);
      t.FieldByName("email")->SetAsString(c.Email);
      t.FieldByName("hphone")->SetAsString(c.Phone);
      t.FieldByName("salutation")->SetAsString(c.Salutation);
      t.FieldByName("shortname")->SetAsString(c.ShortName);
      t.FieldByName("selected")->SetAsBoolean(true);
      t.FieldByName("procemail")->SetAsBoolean(c.ProcEmail);
      t.FieldByName("procsms")->SetAsBoolean(c.ProcSms);
      t.FieldByName("processed")->SetAsBoolean(c.Processed);
      t.Post();
    }
    t.FlushBuffers();
  }

  // The preferences row's fields.
  void SetPrefer(const TValues& values) {
    data::TDataSet& prefer = *Mod().tblPrefer;
    prefer.Edit();
    for (const auto& [name, value] : values) prefer.FieldByName(name)->SetValue(value);
    shell::PostTable(*Mod().tblPrefer);
  }
  void PointAtMailServer(int port, bool personalised, int maxBcc = 0) {
    SetPrefer({{"server", "127.0.0.1"},
               {"smtpport", port},
               {"username", ""},
               {"userpass", ""},
               {"mainemailfrom", "sales@shop.example"},
               {"mainemailto", "list@shop.example"},
               {"counsubemail", ""},
               {"emailonebyone", personalised},
               {"maxbcc", maxBcc},
               {"pausecount", 0},
               {"pausetime", 0}});
  }

  // A gateway row's fields (found by its record), and the preferences
  // pointing at it.
  void SetGateway(int record, const TValues& values) {
    components::TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName("smsgate");
    t.Open();
    ASSERT_TRUE(t.Locate("record", data::TVariant(record), 0));
    t.Edit();
    for (const auto& [name, value] : values) t.FieldByName(name)->SetValue(value);
    t.Post();
    t.FlushBuffers();
    SetPrefer({{"smsgaterecno", record}});
  }

  // A new unsent e-mail the message table then stands on.
  void AddEmail(const std::string& subject, const std::string& body, const std::string& files = "") {
    data::TDataSet& t = *Mod().tblEmail;
    t.Append();
    t.FieldByName("emailsubject")->SetAsString(subject);
    t.FieldByName("emailmess")->SetAsString(body);
    t.FieldByName("emailfile")->SetAsString(files);
    shell::PostTable(*Mod().tblEmail);
  }
  void AddSms(const std::string& subject, const std::string& text) {
    data::TDataSet& t = *Mod().tblSms;
    t.Append();
    t.FieldByName("smssubject")->SetAsString(subject);
    t.FieldByName("smsmess")->SetAsString(text);
    shell::PostTable(*Mod().tblSms);
  }

  // A form's rules for a tag, its first show done.
  std::unique_ptr<TMailsendLogic> Job(int tag) {
    auto job = std::make_unique<TMailsendLogic>(shell::ProgramState(), Mod(), Qry(), forms_);
    job->SetTag(tag);
    job->Options().SmtpTimeout = std::chrono::seconds(20);
    job->Options().Http.read_timeout = std::chrono::seconds(10);
    mail::MimeOptions mime;
    mime.boundary = "=_test";
    mime.date = mail::MailDate{1739408703, 480};
    job->Options().Mime = mime;
    job->FirstShow();
    return job;
  }
  // Start and the whole run.
  static void Run(TMailsendLogic& job) {
    job.Start();
    ASSERT_TRUE(job.RunToEnd());
  }

  // The stored message's log lines (without the start and end lines, whose
  // times change) and send date.
  static Strings WithoutTimes(const Strings& lines) {
    Strings out;
    for (const std::string& l : lines)
      if (l.rfind("Job started at ", 0) != 0 && l.rfind("Job completed at ", 0) != 0) out.push_back(l);
    return out;
  }
  static Strings SplitLog(const std::string& text) {
    Strings out;
    size_t from = 0;
    for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
      out.push_back(text.substr(from, at - from));
    return out;
  }
  Strings StoredEmailLog() { return SplitLog(Select("select emaillog from email")[0]); }
  std::string StoredEmailDate() { return Select("select emaildate from email")[0]; }
  Strings StoredSmsLog() { return SplitLog(Select("select smslog from sms")[0]); }
  std::string StoredSmsDate() { return Select("select smsdate from sms")[0]; }
  // "1,2,5": the processed contacts.
  std::string ProcessedContacts() {
    std::string out;
    for (const std::string& r : Select("select record from contact where processed order by record"))
      out += (out.empty() ? "" : ",") + r;
    return out;
  }

  shell::TFormFactory forms_;
  Strings opened_;
};

}  // namespace brask::messaging::testing
