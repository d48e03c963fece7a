// The e-mail send job's rules on a real data folder, without a display,
// against the in-process fake SMTP server and Debian's aiosmtpd: the
// personalised loop with its pauses and reconnects, the BCC batches with a
// refused batch, the ends before any mail, Stop during a pause, Skip Sent,
// and what a contact's name or a subject cannot add to the headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/messaging/email_send_work.h"
#include "support/net/fake_mail_server.h"
#include "support/net/python_peer.h"
#include "tests/app/messaging/send_job_fixture.h"

namespace brask::messaging {
namespace {

using brask::testing::FakeMailServer;
using brask::testing::PythonPeer;
using shell::TMessageButton;
using testing::PlainContacts;
using testing::Strings;

// These functions only turn text into text, so they run without the data folder or a server. The
// job tests below see their results again in mail bodies, log lines and boxes.
TEST(EmailJobTexts, CodesUnsubscribeAndSummary) {
  // The values come in the order salutation, short name, full name, and each occurrence of a code
  // is replaced. Codes are case-sensitive: ^Name^ stays as it was written.
  EXPECT_EQ(ReplaceTemplateCodes("Dear ^salutation^ ^name^ (^shortname^), ^Name^ ^name^", "Mr", "Ah Kow", "Tan Ah Kow"),
            "Dear Mr Tan Ah Kow (Ah Kow), ^Name^ Tan Ah Kow");
  // The codes go in order: a salutation holding a code gets it replaced.
  EXPECT_EQ(ReplaceTemplateCodes("^salutation^", "^name^", "", "Ann"), "Ann");

  const std::string u = "unsub@shop.example";
  const std::string tail = "?subject=UNSUB:%20a@b.org";
  const std::pair<std::string, std::string> cases[] = {
      {"Write to unsub@shop.example to leave.", "Write to unsub@shop.example" + tail + " to leave."},
      {"<a href=\"mailto:UNSUB@Shop.Example\">", "<a href=\"mailto:unsub@shop.example" + tail + "\">"},
      {"Ends unsub@shop.example.", "Ends unsub@shop.example" + tail + "."},
      {"unsub@shop.example, unsub@shop.example", "unsub@shop.example" + tail + ", unsub@shop.example" + tail},
      {"xunsub@shop.example", "xunsub@shop.example"},
      {"first.unsub@shop.example", "first.unsub@shop.example"},
      {"unsub@shop.example.net", "unsub@shop.example.net"},
      {"unsub@shop.examples", "unsub@shop.examples"},
      {"no address here", "no address here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RewriteUnsubscribe(in, u, "a@b.org"), out) << in;

  // Only a count of 1 takes the singular; 0 goes with the plural. Each of the three counts picks
  // its own form.
  EXPECT_EQ(EmailSummary(1, 0, 57), "1 e-mail message, 0 files attached and 57 BCCs sent");
  EXPECT_EQ(EmailSummary(0, 0, 0), "0 e-mail messages, 0 files attached and 0 BCCs sent");
  EXPECT_EQ(EmailSummary(2, 1, 1), "2 e-mail messages, 1 file attached and 1 BCC sent");
  // Carriage return, line feed and tab each become one space, so the CR LF pair leaves two spaces
  // and the text stays on one log line.
  EXPECT_EQ(LogText("Eve\r\nBcc: x@y\t!"), "Eve  Bcc: x@y !");
}

class EmailJob : public testing::SendJobTest {
 protected:
  // Waits until the server has counted as many closed connections as opened ones. The tests call
  // it before they read mails and sessions, so that the last session is complete. With no
  // connection at all, 0 equals 0 and it returns at once.
  bool AllClosed(const FakeMailServer& server) {
    return server.WaitUntil([&] { return server.closed_connections() == server.connections(); });
  }
  // The log lines of one successful connection without encryption. They are built at run time
  // because the fake server's port differs from run to run, and they come again after each
  // reconnect.
  Strings ConnectLines(int port) {
    const std::string at = "127.0.0.1:" + std::to_string(port);
    return {"Connecting to " + at + "...", "Connected to " + at + ".",
            "The connection to the mail server is not encrypted."};
  }
};

TEST_F(EmailJob, PersonalisedPausesReconnectsAndSkips) {
  // Seven selected contacts: the third takes no e-mail, the fifth has no
  // usable address. Pause count 2 over the five others: three connections.
  std::vector<testing::TContactSpec> contacts = PlainContacts(7);
  // Index 2 is Contact 003 and index 4 is Contact 005; both must be skipped for different reasons,
  // each with its own log line.
  contacts[2].ProcEmail = false;
  contacts[4].Email = "not an address";
  AddContacts(contacts);
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  // The second argument switches personalising on. The tests that send BCC batches pass false and
  // a batch size as the third argument.
  PointAtMailServer(server.port(), true);
  SetPrefer({{"pausecount", 2}, {"counsubemail", "unsub@shop.example"}});
  // The unsubscribe address is in capitals here but lower-case in the preferences, so the mails
  // also show that the match ignores case.
  const std::string body = "Dear ^salutation^ ^name^,\r\nTo leave, write to UNSUB@shop.example.\r\n";
  AddEmail("Price list", body);
  auto job = Job(kSendEmailTag);
  EXPECT_EQ(job->Caption(), "Send E-Mail");
  EXPECT_EQ(job->Subject(), "Price list");
  EXPECT_TRUE(job->Personalised());
  Run(*job);
  ASSERT_TRUE(AllClosed(server));

  EXPECT_EQ(server.connections(), 3);
  std::vector<int> sessions;
  for (const auto& m : server.mails()) sessions.push_back(m.session);
  // Skipped contacts do not count towards a pause: contacts 1 and 2 use the first connection, 4
  // and 6 the second, and 7 the third. Counting the skipped ones would split the mails
  // differently.
  EXPECT_EQ(sessions, (std::vector<int>{1, 1, 2, 2, 3}));
  // A pause closes its session with a proper QUIT too, just as the end of the job does.
  for (const auto& s : server.sessions()) EXPECT_TRUE(s.quit) << s.number;
  // Each mail is built for its contact: codes and the unsubscribe address.
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 5u);
  // One-based contact numbers, hence the "- 1" when the contact is looked up.
  const int sent_to[] = {1, 2, 4, 6, 7};
  for (size_t i = 0; i < mails.size(); ++i) {
    const testing::TContactSpec& c = contacts[sent_to[i] - 1];
    // The expected mail goes through the same builder with the job's own MIME options, so that the
    // comparison can cover the whole data and not just single headers.
    mail::MailMessage expected;
    expected.from = {"", "sales@shop.example"};
    expected.to = {{c.Name, c.Email}};
    expected.subject = "Price list";
    expected.body = "Dear Mr " + c.Name + ",\r\nTo leave, write to unsub@shop.example?subject=UNSUB:%20" + c.Email +
                    ".\r\n";
    EXPECT_EQ(mails[i].data, mail::BuildMimeMessage(expected, *job->Options().Mime)) << c.Name;
    EXPECT_EQ(mails[i].recipients, Strings{c.Email});
    EXPECT_EQ(mails[i].from, "sales@shop.example");
  }

  const Strings connect = ConnectLines(server.port());
  Strings expected = {"Connecting to mail server ..."};
  auto add = [&](const Strings& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
  add(connect);
  // The pause comes right after the second mail, before the next contact is looked at, so the line
  // about Contact 003 stands after the reconnect.
  add({"Sending e-mail message to Contact 001 ... ", "Sending e-mail message to Contact 002 ... ", "Disconnected.",
       "Email sending paused after 2 messages sent", "Attempting to reconnect to SMTP server...Done"});
  add(connect);
  add({"Skipping Contact 003 - does not receive e-mail", "Sending e-mail message to Contact 004 ... ",
       "Skipping Contact 005 - no valid e-mail address", "Sending e-mail message to Contact 006 ... ",
       "Disconnected.", "Email sending paused after 2 messages sent",
       "Attempting to reconnect to SMTP server...Done"});
  add(connect);
  // One mail after the second pause is below the count of 2, so the job ends without a third
  // pause. The skipped contacts are counted together: 003 and 005 make 2.
  add({"Sending e-mail message to Contact 007 ... ", "Disconnected.",
       "2 contacts without consent to e-mail or a valid e-mail address skipped",
       "5 e-mail messages, 0 files attached and 0 BCCs sent"});
  EXPECT_EQ(WithoutTimes(StoredEmailLog()), expected);
  // The stored log is the job's own log line for line, times included; the comparison above leaves
  // the times out because they change with each run.
  EXPECT_EQ(StoredEmailLog(), job->LogLines());
  EXPECT_EQ(job->LogLines().front().rfind("Job started at ", 0), 0u);
  EXPECT_FALSE(StoredEmailDate().empty());
  // The skipped contacts 3 and 5 stay unmarked, so the marks tell exactly who was sent a mail.
  EXPECT_EQ(ProcessedContacts(), "1,2,4,6,7");
  EXPECT_EQ(BoxesShown(), Strings{"Information: 5 e-mail messages, 0 files attached and 0 BCCs sent"});
  EXPECT_FALSE(job->Running());
  EXPECT_EQ(job->CloseCaption(), "Close");
}

TEST_F(EmailJob, BccBatchesMarkOnlyAcceptedContacts) {
  // Batches of two; the server refuses a recipient of the second batch:
  // that batch's contacts stay unprocessed, the job goes on and completes.
  // One file of the list exists, the other is left out without a word.
  AddContacts(PlainContacts(5));
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  // Five contacts in batches of two give {1, 2}, {3, 4} and {5}. Refusing c003 fails the whole
  // second batch, so contact 4 gets no mail either.
  server.script().refuse_recipients = {"c003@example.org"};
  ASSERT_TRUE(server.Start());
  PointAtMailServer(server.port(), false, 2);
  WriteFile(Path("prices.txt"), "Widgets 10.00\r\n");
  AddEmail("News", "<html><body>Hello all</body></html>", Path("prices.txt") + "\r\n" + Path("missing.pdf") + "\r\n");
  auto job = Job(kSendEmailTag);
  EXPECT_FALSE(job->Personalised());
  EXPECT_EQ(job->MaxBcc(), 2);
  Run(*job);
  ASSERT_TRUE(AllClosed(server));

  Strings expected = {"Connecting to mail server ..."};
  const Strings connect = ConnectLines(server.port());
  expected.insert(expected.end(), connect.begin(), connect.end());
  // A full batch goes out with "BCC limit reached"; the rest that the last contact leaves behind
  // goes out with "BCC processing completed". The summary counts the message and its file once,
  // although the server took two mails, and counts 3 BCCs for contacts 1, 2 and 5.
  const Strings rest = {"BCC limit reached. Sending e-mail message(s) ... ",
                        "BCC limit reached. Sending e-mail message(s) ... ",
                        "Unable to send e-mail message - The mail server refused a recipient: 550 5.1.1 No such user here",
                        "BCC processing completed. Sending e-mail message(s) ... ",
                        "Disconnected.",
                        "1 e-mail message, 1 file attached and 3 BCCs sent"};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(WithoutTimes(StoredEmailLog()), expected);
  EXPECT_EQ(ProcessedContacts(), "1,2,5");
  // A refused batch does not keep the job from completing, so the send date is stored all the
  // same.
  EXPECT_FALSE(StoredEmailDate().empty());
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 2u);
  // The envelope of each batch starts with the list's own address, followed by the contacts of
  // that batch.
  EXPECT_EQ(mails[0].recipients, (Strings{"list@shop.example", "c001@example.org", "c002@example.org"}));
  EXPECT_EQ(mails[1].recipients, (Strings{"list@shop.example", "c005@example.org"}));
  // The refusal costs only the batch, not the connection: the third batch goes out over the same
  // one.
  EXPECT_EQ(server.connections(), 1);
  for (const auto& m : mails) {
    // Nothing in the data depends on the batch, so all mails are equal byte for byte; the contacts
    // appear in the envelope alone.
    EXPECT_EQ(m.data, mails[0].data);
    EXPECT_NE(m.data.find("\r\nTo: <list@shop.example>\r\n"), std::string::npos);
    EXPECT_NE(m.data.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(m.data.find("filename=\"prices.txt\""), std::string::npos);
    EXPECT_EQ(m.data.find("missing.pdf"), std::string::npos);
    EXPECT_EQ(m.data.find("example.org"), std::string::npos);  // no recipient in any header
    EXPECT_EQ(m.data.find("Bcc"), std::string::npos);
  }
}

TEST_F(EmailJob, EndsBeforeAnyMail) {
  // Each way a job ends before the first mail: the boxes, the stored log,
  // no date, no contact processed, nothing sent.
  struct Case {
    const char* name;
    bool personalised;
    const char* body;
    bool selected;
    bool refused_port;
    // The boxes in the order they are shown, each as its kind, a colon and its text.
    Strings boxes;
    Strings log;  // without the time lines; "<reason>" stands for the connection error
  } cases[] = {
      {"codes without personalising", false, "Dear ^name^", true, false,
       {"Warning: Template codes cannot be used within the e-mail body if e-mail is not personalized"},
       {"An error was encountered!"}},
      {"personalised without codes, answered No", true, "Dear customer", true, false,
       {"Confirm: You do not have template codes for personalized e-mail. Are you sure you want to proceed with "
        "sending the e-mail?"},
       {"An error was encountered!"}},
      {"no selected contacts", true, "Dear ^name^", false, false,
       {"Warning: No contacts with e-mail addresses found",
        "Information: 0 e-mail messages, 0 files attached and 0 BCCs sent"},
       {"No contacts with e-mail addresses found"}},
      {"no mail server", true, "Dear ^name^", true, true, {},
       {"Connecting to mail server ...", "Connecting to 127.0.0.1:<port>...", "Could not connect to mail server!",
        "<reason>", "Job could not be carried out"}},
  };
  std::vector<testing::TContactSpec> contacts = PlainContacts(2);
  AddContacts(contacts);
  // The cases share one data folder, so each round first clears the boxes, the processed marks and
  // the earlier e-mail; otherwise one case's result could show up in the next.
  for (const Case& c : cases) {
    boxes_.Shown.clear();
    Exec(std::string("update contact set processed=False, selected=") + (c.selected ? "True" : "False"));
    Exec("delete from email");
    // Nothing listens on this port in any of the cases. The first three must end before they try
    // to connect, which their logs show by having no "Connecting" line.
    const int port = testing::UnusedPort();
    PointAtMailServer(port, c.personalised);
    AddEmail("Offer", c.body);
    auto job = Job(kSendEmailTag);
    Run(*job);
    Strings log = WithoutTimes(StoredEmailLog());
    // The system's error text and the port differ between machines and runs, so both give way to
    // the fixed marks used in the table.
    for (std::string& line : log) {
      if (line.rfind("Could not connect to 127.0.0.1 port", 0) == 0) line = "<reason>";
      const std::string p = std::to_string(port);
      if (const size_t at = line.find(p); at != std::string::npos) line.replace(at, p.size(), "<port>");
    }
    EXPECT_EQ(BoxesShown(), c.boxes) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
    EXPECT_EQ(StoredEmailDate(), "") << c.name;
    EXPECT_EQ(ProcessedContacts(), "") << c.name;
    EXPECT_FALSE(job->Running()) << c.name;
  }
}

TEST_F(EmailJob, StopCutsAPauseShortAndLeavesTheMessageUnsent) {
  // A minute's pause after each mail; Stop during the first pause ends the
  // job at once. The send date stays empty so that Skip Sent can finish
  // the run later; the log is stored.
  AddContacts(PlainContacts(3));
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  PointAtMailServer(server.port(), true);
  // The pause is longer than the time limits below, so a Stop that had to wait for the pause to
  // end would fail the test.
  SetPrefer({{"pausecount", 1}, {"pausetime", 60}});
  AddEmail("Offer", "Dear ^name^");
  auto job = Job(kSendEmailTag);
  job->Start();
  const auto started = std::chrono::steady_clock::now();
  // The pause line says "1 messages": unlike the summary, it has no singular form.
  auto paused = [&] {
    const Strings& lines = job->LogLines();
    return std::find(lines.begin(), lines.end(), "Email sending paused after 1 messages sent") != lines.end();
  };
  // The test does the work of the event loop here: it waits for reports from the running job and
  // pumps them until the pause line is in the log. After 30 seconds it gives up instead of
  // hanging.
  while (!paused() && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    job->WaitForReports(std::chrono::milliseconds(100));
    job->Pump();
  }
  ASSERT_TRUE(paused());
  EXPECT_TRUE(job->Running());
  EXPECT_EQ(job->CloseCaption(), "Stop");
  // While the job runs, the button only asks it to stop and returns false; once the job has ended,
  // the same call returns true, as checked below.
  EXPECT_FALSE(job->CloseOrStop());
  ASSERT_TRUE(job->RunToEnd(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const Strings log = WithoutTimes(StoredEmailLog());
  // This guards the index below, which counts back from the end of the log.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "User aborted process.");
  EXPECT_EQ(log.back(), "1 e-mail message, 0 files attached and 0 BCCs sent");
  EXPECT_EQ(StoredEmailDate(), "");
  EXPECT_EQ(ProcessedContacts(), "1");
  EXPECT_EQ(server.mails().size(), 1u);
  EXPECT_EQ(BoxesShown(), Strings{"Information: 1 e-mail message, 0 files attached and 0 BCCs sent"});
  EXPECT_TRUE(job->CloseOrStop());

  // The rest goes out later with Skip Sent, to the two not yet sent to.
  boxes_.Shown.clear();
  // Contact 1 was marked before the stop, so this run leaves it out.
  shell::ProgramState().SkipProcessedContacts = true;
  // Without this change the minute's pause would also stand between the two remaining mails.
  SetPrefer({{"pausecount", 0}});
  Run(*job);
  EXPECT_EQ(ProcessedContacts(), "1,2,3");
  // One mail from the first run and two from this one: contact 1 did not get a second.
  EXPECT_EQ(server.mails().size(), 3u);
  EXPECT_FALSE(StoredEmailDate().empty());
}

TEST_F(EmailJob, SkipSentLeavesAnEndOfListBatch) {
  // The last two contacts were sent to before: the third address waits in
  // a batch that only the end of the list sends ("EOF BCC").
  std::vector<testing::TContactSpec> contacts = PlainContacts(5);
  contacts[3].Processed = contacts[4].Processed = true;
  AddContacts(contacts);
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  PointAtMailServer(server.port(), false, 2);
  shell::ProgramState().SkipProcessedContacts = true;
  AddEmail("News", "Hello all");
  auto job = Job(kSendEmailTag);
  Run(*job);
  const Strings log = WithoutTimes(StoredEmailLog());
  // The first four lines are the general connecting line and the three from ConnectLines. "EOF
  // BCC" differs from "BCC processing completed" because the list ends on contacts that are
  // skipped, so no last contact is there to close the batch.
  EXPECT_EQ(Strings(log.begin() + 4, log.end()),
            (Strings{"BCC limit reached. Sending e-mail message(s) ... ", "EOF BCC. Sending e-mail message(s) ... ",
                     "Disconnected.", "1 e-mail message, 0 files attached and 3 BCCs sent"}));
  ASSERT_EQ(server.mails().size(), 2u);
  EXPECT_EQ(server.mails()[1].recipients, (Strings{"list@shop.example", "c003@example.org"}));
  // Contacts 4 and 5 keep their earlier marks; only 1 to 3 were added by this run.
  EXPECT_EQ(ProcessedContacts(), "1,2,3,4,5");
}

TEST_F(EmailJob, NamesAndSubjectsCannotAddHeaders) {
  // At Debian's aiosmtpd, read back with Python's email module: one To
  // header, one Subject, and no Bcc anywhere, whatever the contact's name
  // and the subject hold.
  char pattern[] = "/tmp/brask_sink_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string jsonl = std::string(pattern) + "/mails.jsonl";
  PythonPeer sink("smtp_sink.py", {"serve", jsonl});
  ASSERT_TRUE(sink.running());
  std::vector<testing::TContactSpec> contacts = PlainContacts(1);
  // Written as it is into the To header, the line break would end that header and start a Bcc
  // header of its own.
  contacts[0].Name = "Eve\r\nBcc: x@y";
  AddContacts(contacts);
  PointAtMailServer(sink.port(), true);
  AddEmail("Offer\r\nBcc: y@z", "Dear ^name^");
  auto job = Job(kSendEmailTag);
  Run(*job);
  // The sink is stopped before its file is read, so that the summary covers everything it
  // received.
  EXPECT_TRUE(sink.Stop());
  int status = -1;
  const std::string summary = PythonPeer::Run("smtp_sink.py", {"summary", jsonl}, &status);
  ::unlink(jsonl.c_str());
  ::rmdir(pattern);
  ASSERT_EQ(status, 0) << summary;
  int to = 0, subject = 0, bcc = 0;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("header To: ", 0) == 0) {
      ++to;
      EXPECT_NE(line.find("<c001@example.org>"), std::string::npos) << line;
    }
    if (line.rfind("header Subject: ", 0) == 0) ++subject;
    // Defects reported by the parser count here as well, so the zero below also requires that the
    // mail was parsed without any.
    if (line.rfind("header Bcc", 0) == 0 || line.rfind("defect", 0) == 0) ++bcc;
  }
  EXPECT_EQ(to, 1) << summary;
  EXPECT_EQ(subject, 1) << summary;
  EXPECT_EQ(bcc, 0) << summary;
  EXPECT_NE(summary.find("envelope-to c001@example.org\n"), std::string::npos) << summary;
  const Strings log = job->LogLines();
  // The two spaces are the CR and LF of the name, replaced one by one as in LogText.
  EXPECT_NE(std::find(log.begin(), log.end(), "Sending e-mail message to Eve  Bcc: x@y ... "), log.end());
  EXPECT_EQ(ProcessedContacts(), "1");
}

TEST_F(EmailJob, ViewOpensTheEditorAndCloseKeepsTheOptions) {
  AddContacts(PlainContacts(1));
  // This job is never run, so no server has to be at this port.
  PointAtMailServer(25, true, 50);
  AddEmail("Offer", "Dear ^name^");
  auto job = Job(kSendEmailTag);
  job->View();
  EXPECT_EQ(opened_, Strings{"TfrmEmaildet tag 800022"});
  // The new values replace the true and 50 set above, and closing writes them to the preferences
  // even though nothing was sent.
  job->SetPersonalised(false);
  job->SetMaxBcc(120);
  job->Close();
  EXPECT_EQ(Rows("prefer", {"emailonebyone", "maxbcc"}), Strings{"False,120"});
}

}  // namespace
}  // namespace brask::messaging
