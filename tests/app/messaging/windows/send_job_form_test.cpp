// The send-job window driven with clicks offscreen: a BCC job of 350
// recipients against Debian's aiosmtpd (read back with Python's email
// module), Stop clicked while a personalised job pauses, and an SMS to
// three contacts through the independent gateway on Python's http.server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <sstream>

#include "app/messaging/mailsend_form.h"
#include "support/net/fake_mail_server.h"
#include "support/net/python_peer.h"
#include "tests/app/messaging/send_job_fixture.h"
#include "tests/app/shell/windows/windows_fixture.h"

namespace brask::messaging {
namespace {

using brask::testing::FakeMailServer;
using brask::testing::PythonPeer;
using shell::testing::FocusName;
using testing::PlainContacts;
using testing::Strings;

// Runs the send-job window offscreen as a user would and compares what it shows, what it stores
// and what the receiving server got. The tests first store contacts, server settings and a message
// through the inherited fixture, then open the form, click, and wait for the job to end. The job
// goes on while Qt handles events, so results are read only after Ended returns true. Where a
// Python peer receives the traffic, it is stopped first and a second run of its script turns the
// recorded file into lines to check.
class SendJobForm : public testing::SendJobTest {
 protected:
  // The tag decides between e-mail and SMS, so it is set before the window is shown. The caller
  // owns the form and the job logic inside it.
  std::unique_ptr<TfrmMailsend> Open(int tag) {
    auto form = std::make_unique<TfrmMailsend>(shell::ProgramState(), Mod(), Qry(), forms_);
    form->SetTag(tag);
    form->Logic().Options().SmtpTimeout = std::chrono::seconds(30);
    shell::testing::ShowActive(form.get());
    return form;
  }
  // qWaitFor handles events while it polls, which lets the job go on. A timeout gives false
  // instead of a failure, so the tests wrap the call in ASSERT_TRUE.
  static bool Ended(TfrmMailsend& form, int ms) {
    return QTest::qWaitFor([&] { return !form.Logic().Running(); }, ms);
  }
  // An empty memo gives an empty vector, and a newline at the very end adds no empty last line, so
  // back() is the last line of the log.
  static Strings MemoLines(TfrmMailsend& form) {
    Strings out;
    std::istringstream in(form.memStatus->toPlainText().toStdString());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

using EmailJobForm = SendJobForm;

TEST_F(EmailJobForm, BccJobOf350AtTheSink) {
  // mkdtemp writes the final name into this array, so it has to be a modifiable copy and not a
  // pointer to a literal.
  char pattern[] = "/tmp/brask_sink_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string jsonl = std::string(pattern) + "/mails.jsonl";
  PythonPeer sink("smtp_sink.py", {"serve", jsonl});
  ASSERT_TRUE(sink.running());
  AddContacts(PlainContacts(350));
  PointAtMailServer(sink.port(), false, 0);
  AddEmail("Spring offer", "Hello all,\r\nour spring prices are out.\r\n");

  auto form = Open(kSendEmailTag);
  EXPECT_EQ(form->windowTitle(), "Send E-Mail");
  EXPECT_EQ(form->staMsg->text(), "Ensure that you are connected to the Internet before sending e-mails!");
  EXPECT_FALSE(form->chkEmailonebyone->isChecked());
  // Zero does not switch batching off: the same job is expected to send batches of 200 and 150
  // further down.
  EXPECT_EQ(form->spnMaxbcc->value(), 0);
  EXPECT_EQ(form->edtEmailfrom->text(), "sales@shop.example");
  EXPECT_EQ(form->edtEmailto->text(), "list@shop.example");
  EXPECT_EQ(form->edtEmailSubject->text(), "Spring offer");
  EXPECT_EQ(FocusName(), "chkEmailonebyone");
  EXPECT_EQ(form->cmdCancel->text(), "Close");

  // The click returns while the job is still running, so the "Stop" caption and the disabled
  // buttons can be checked before Ended lets it finish.
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  EXPECT_EQ(form->cmdCancel->text(), "Stop");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  EXPECT_FALSE(form->cmdView->isEnabled());
  ASSERT_TRUE(Ended(*form, 240000));
  EXPECT_EQ(form->cmdCancel->text(), "Close");
  EXPECT_TRUE(form->cmdOK->isEnabled());
  EXPECT_EQ(FocusName(), "cmdCancel");

  // Two batches: 200 ("BCC limit reached") and 150 ("BCC processing
  // completed"); the log ends with the summary and is stored.
  const Strings memo = MemoLines(*form);
  ASSERT_FALSE(memo.empty());
  // The two batches count as one message, and the BCC figure is their sum: 200 + 150 = 350.
  EXPECT_EQ(memo.back(), "1 e-mail message, 0 files attached and 350 BCCs sent");
  Strings batches;
  // Other progress lines are left out, so the comparison covers just the number, order and reason
  // of the batches.
  for (const std::string& line : memo)
    if (line.find("Sending e-mail message(s)") != std::string::npos) batches.push_back(line);
  EXPECT_EQ(batches, (Strings{"BCC limit reached. Sending e-mail message(s) ... ",
                              "BCC processing completed. Sending e-mail message(s) ... "}));
  EXPECT_EQ(StoredEmailLog(), memo);
  EXPECT_FALSE(StoredEmailDate().empty());
  EXPECT_EQ(Select("select count(*) from contact where processed")[0], "350");
  EXPECT_EQ(BoxesShown(), Strings{"Information: 1 e-mail message, 0 files attached and 350 BCCs sent"});
  shell::testing::Screenshot(form.get(), "send_email.png");

  // The sink is stopped before the summary run, so nothing is appended to the file while it is
  // being read.
  EXPECT_TRUE(sink.Stop());
  int status = -1;
  const std::string summary = PythonPeer::Run("smtp_sink.py", {"summary", jsonl}, &status);
  ::unlink(jsonl.c_str());
  ::rmdir(pattern);
  // The file and folder are removed before this assertion, so a failing summary does not leave
  // them behind.
  ASSERT_EQ(status, 0) << summary;
  std::vector<size_t> recipients;
  int bcc_headers = 0;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 is a starts-with test. One space stands before each address, so the
    // number of spaces is the number of recipients: "envelope-to a b" counts 2.
    if (line.rfind("envelope-to ", 0) == 0)
      recipients.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), ' ')));
    if (line.rfind("header Bcc", 0) == 0) ++bcc_headers;
    if (line.rfind("header X-Mailer: ", 0) == 0) {
      EXPECT_EQ(line, "header X-Mailer: QUILM Contacts");
    }
    if (line.rfind("header To: ", 0) == 0) {
      EXPECT_EQ(line, "header To: list@shop.example");
    }
  }
  // The visible recipient and the batch's addresses, in the envelope only.
  EXPECT_EQ(recipients, (std::vector<size_t>{201, 151}));
  // A Bcc header would show the addresses of a batch to everyone who receives the mail.
  EXPECT_EQ(bcc_headers, 0);

  // The job has ended, so the button that stopped it now closes the window.
  form->cmdCancel->click();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(EmailJobForm, StopWorksDuringAPause) {
  AddContacts(PlainContacts(3));
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  PointAtMailServer(server.port(), true);
  // With pausecount 1 the pause comes after the first of three messages, so two contacts are still
  // waiting when Stop is clicked.
  SetPrefer({{"pausecount", 1}, {"pausetime", 60}});
  AddEmail("Offer", "Dear ^name^");
  auto form = Open(kSendEmailTag);
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  // The window keeps painting the log while the job pauses.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->memStatus->toPlainText().contains("Email sending paused after 1 messages sent"); }, 60000));
  EXPECT_EQ(form->staPanel->text(), "Pausing...");
  EXPECT_EQ(form->cmdCancel->text(), "Stop");
  shell::testing::Screenshot(form.get(), "send_email_paused.png");
  QTest::mouseClick(form->cmdCancel, Qt::LeftButton);
  ASSERT_TRUE(Ended(*form, 20000));
  EXPECT_TRUE(form->isVisible());  // Stop stops; it does not close
  EXPECT_TRUE(form->memStatus->toPlainText().contains("User aborted process."));
  // A stopped job stores no sending date, but the contact already mailed stays marked as processed
  // and matches the one mail at the server.
  EXPECT_EQ(StoredEmailDate(), "");
  EXPECT_EQ(ProcessedContacts(), "1");
  EXPECT_EQ(server.mails().size(), 1u);
}

using SmsJobForm = SendJobForm;

TEST_F(SmsJobForm, ZnapsThroughThePythonGateway) {
  char pattern[] = "/tmp/brask_gw_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string jsonl = std::string(pattern) + "/requests.jsonl";
  PythonPeer gateway("sms_gateway.py", {"serve", jsonl});
  ASSERT_TRUE(gateway.running());
  std::vector<testing::TContactSpec> contacts = PlainContacts(4);
  contacts[3].ProcSms = false;  // selected, but takes no SMS
  AddContacts(contacts);
  // The user name and password hold a space, "&", "=" and "#", which have their own meaning in
  // URL-encoded data and must arrive unchanged.
  SetGateway(1, {{"smsserver", "127.0.0.1:" + std::to_string(gateway.port())},
                 {"smsuserid", "shop 1"},
                 {"smsuserpass", "p&ss=w#rd"},
                 {"smsalias", ""}});
  // Sent without encoding, "&to=999" would end the text and start another parameter; the space,
  // "#" and "%" test the encoding too.
  const std::string text = "A&to=999 #1 50% off!";
  ASSERT_EQ(text.size(), 20u);
  AddSms("Flash sale", text);

  auto form = Open(kSendSmsTag);
  EXPECT_EQ(form->windowTitle(), "Send SMS");
  EXPECT_EQ(form->grpCriteria->title(), "Sending SMS To Z-Naps Mobile Sdn Bhd");
  EXPECT_EQ(form->staMsg->text(), "Ensure that you are connected to the Internet before sending SMS!");
  EXPECT_FALSE(form->chkEmailonebyone->isVisible());
  EXPECT_FALSE(form->spnMaxbcc->isVisible());
  EXPECT_FALSE(form->edtEmailfrom->isVisible());
  EXPECT_FALSE(form->edtEmailto->isVisible());
  EXPECT_EQ(form->edtEmailSubject->text(), "Flash sale");
  EXPECT_EQ(FocusName(), "cmdView");
  // The space bar presses the focused button. The fixture records which form was asked for, so the
  // check reads opened_.
  QTest::keyClick(form->cmdView, Qt::Key_Space);
  EXPECT_EQ(opened_, Strings{"TfrmEmaildet tag 900022"});

  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  ASSERT_TRUE(Ended(*form, 120000));
  const Strings memo = MemoLines(*form);
  int ok = 0;
  // The bool adds 1 for each line that reports success; the fourth contact must not raise the sum
  // above 3.
  for (const std::string& line : memo) ok += line.ends_with(", Result: OK");
  EXPECT_EQ(ok, 3) << form->memStatus->toPlainText().toStdString();
  EXPECT_EQ(memo.back(), "3 SMS messages sent");
  EXPECT_EQ(StoredSmsLog(), memo);
  EXPECT_FALSE(StoredSmsDate().empty());
  EXPECT_EQ(ProcessedContacts(), "1,2,3");
  EXPECT_EQ(BoxesShown(), Strings{"Information: 3 SMS messages sent"});
  // The log is stored with the job, so the gateway password must not appear in it.
  for (const std::string& line : memo) EXPECT_EQ(line.find("p&ss"), std::string::npos) << line;
  shell::testing::Screenshot(form.get(), "send_sms.png");

  EXPECT_TRUE(gateway.Stop());
  int status = -1;
  const std::string summary = PythonPeer::Run("sms_gateway.py", {"summary", jsonl}, &status);
  ::unlink(jsonl.c_str());
  ::rmdir(pattern);
  ASSERT_EQ(status, 0) << summary;
  // The credit query, then three posts on the same connection, each with
  // the text decoded intact and no parameter added by it.
  int sends = 0, texts = 0, added = 0;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("request ", 0) == 0) {
      EXPECT_NE(line.find(" connection 1 POST /appserv/"), std::string::npos) << line;
      // The credit query also matches the /appserv/ check above; counting smsc.php alone leaves
      // the three messages.
      sends += line.find("/appserv/smsc.php") != std::string::npos;
    }
    texts += line == "query text=" + text;
    // The real requests carry no parameter called "to", so such a line could only come from the
    // message text being split at its "&".
    added += line.rfind("query to=", 0) == 0;
    if (line.rfind("query password=", 0) == 0) {
      EXPECT_EQ(line, "query password=p&ss=w#rd");
    }
  }
  EXPECT_EQ(sends, 3) << summary;
  EXPECT_EQ(texts, 3) << summary;
  EXPECT_EQ(added, 0) << summary;
}

}  // namespace
}  // namespace brask::messaging
