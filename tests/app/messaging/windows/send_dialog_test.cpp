// The send dialog, the individual/group selector and the reports dialog
// driven with keys and clicks offscreen: a birthday list printed to a PDF
// file from the main window's Reports menu (read back with pdftotext), an
// e-mail whose recipients are a group chosen in the selector, and mailing
// labels on a PDF printer (every printed contact processed) and on the
// screen (none). Writes reports_dialog.png, send_dialog.png,
// recipient_selector.png and mailing_labels.png.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "app/messaging/mailsend_form.h"
#include "app/messaging/messaging_windows.h"
#include "app/messaging/report_container.h"
#include "app/messaging/reports_form.h"
#include "app/messaging/send_dialog_form.h"
#include "app/shell/dialog_form.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/module_access.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_modules.h"
#include "components/brdb_query.h"
#include "support/net/fake_mail_server.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/app/messaging/send_job_fixture.h"
#include "tests/app/shell/windows/windowed_program_fixture.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "tests/ui/report/report_test_support.h"
#include "ui/report/report_devices.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using brask::testing::FakeMailServer;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::WhenModal;
using Strings = std::vector<std::string>;

// The focus moved by the program, then its enter and leave rules run.
void MoveFocus(QWidget* w) {
  w->setFocus();
  QApplication::processEvents();
}

void RunSql(const std::string& sql) {
  components::TBRDBQuery q(nullptr);
  q.SetSessionName("Default");
  q.SetDatabaseName("MyData");
  q.SQL().SetText(sql);
  q.ExecSQL();
}

// --- Reports dialog through the main window -------------------------------------------------------

class ReportsDialogWindow : public shell::testing::WindowedProgramTest {};

TEST_F(ReportsDialogWindow, BirthdayListFromTheReportsMenuToAPdfFile) {
  shell::TFixedClock clock(data::EncodeDate(2023, 5, 17));
  shell::SetClock(&clock);
  register_forms_ = [](shell::TFormFactory& forms, shell::TProgramModules& modules) {
    RegisterMessagingForms(forms, shell::ProgramState(), [&modules] {
      return TMessagingModules{modules.Temp(), modules.Mod(), modules.Qry()};
    });
  };
  bool shown = false;
  const int status = RunProgram({}, [&](shell::TfrmMain& main) {
    RunSql("insert into town (record, name) values (901, 'Springfield')");
    RunSql("insert into company (record, name, townrecno) values (901, 'Alpha Trading', 901)");
    RunSql("insert into contact (record, corecno, name, bdate) values (901, 901, 'Ann Archer', '1980-05-10')");
    RunSql("insert into contact (record, corecno, name, bdate) values (902, 901, 'Bob Baker', '1975-05-02')");
    RunSql("insert into contact (record, corecno, name, bdate) values (903, 901, 'Cid Cole', '1975-06-02')");
    WhenModal([&](QWidget* w) {
      auto* form = dynamic_cast<TfrmReports*>(w);
      ASSERT_NE(form, nullptr);
      shown = true;
      EXPECT_EQ(form->windowTitle(), "Print Birthday List");
      EXPECT_EQ(form->grpDate->title(), "Birthdays Falling Between");
      EXPECT_FALSE(form->grpCriteria2->isVisible());
      EXPECT_FALSE(form->grpOption->isVisible());
      EXPECT_FALSE(form->cmdFormat->isVisible());
      EXPECT_EQ(form->datDate1->date(), QDate(2023, 5, 1));
      EXPECT_EQ(form->datDate2->date(), QDate(2023, 5, 17));
      EXPECT_EQ(FocusName(), "datDate1");
      EXPECT_EQ(form->edtFilename->text(), "BDAY.PDF");
      EXPECT_FALSE(form->edtFilename->isEnabled());
      QRadioButton* file = form->rdbOutput[2];
      QTest::mouseClick(file, Qt::LeftButton, {}, QPoint(6, file->height() / 2));
      EXPECT_TRUE(form->edtFilename->isEnabled());
      EXPECT_FALSE(form->edtExportfile->isEnabled());
      shell::testing::Screenshot(form, "reports_dialog.png");
      QTest::mouseClick(form->cmdOK, Qt::LeftButton);
      EXPECT_EQ(form->staPanel->text(), "Ready");
      EXPECT_TRUE(form->cmdOK->isEnabled());
      form->reject();
    });
    ClickMenu(main, "mnuReportsMenu", "mnuBday");
    Touch("mq2017.dpr");
    main.close();
  });
  shell::SetClock(nullptr);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(BoxesShown(), Strings{});
  const std::string text = ui::report::testing::PdfText(dir_ + "/BDAY.PDF");
  EXPECT_NE(text.find("Ann Archer"), std::string::npos) << text;
  EXPECT_NE(text.find("Bob Baker"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cid Cole"), std::string::npos) << text;
  EXPECT_NE(text.find("10/05/2023"), std::string::npos) << text;
  EXPECT_NE(text.find("1 company listed."), std::string::npos) << text;
  EXPECT_NE(text.find("Birthday List From Dates 01/05/2023 To 17/05/2023"), std::string::npos) << text;
  EXPECT_TRUE(FilesStartingWith("nc").empty());
}

// --- Reports dialog on its own ---

class ReportsDialogForm : public testing::ProgramFolderTest {
 protected:
  std::unique_ptr<TfrmReports> Open(int tag) {
    auto form = std::make_unique<TfrmReports>(shell::ProgramState(), Mod(), Qry());
    form->SetTag(tag);
    form->Container().DesignerPrompt = [this] {
      ++prompts_;
      shell::ProgramState().DesignerAllowed = true;
    };
    form->Container().Designer = [this](ui::report::TReport& report, QWidget*) { designed_.push_back(report.Name()); };
    shell::testing::ShowActive(form.get());
    return form;
  }
  int prompts_ = 0;
  Strings designed_;
};

TEST_F(ReportsDialogForm, MeetingCriteriaMarksAndTheDesignerKey) {
  auto form = Open(600000);
  EXPECT_EQ(form->windowTitle(), "Print Meeting Analysis Report");
  EXPECT_TRUE(form->grpCriteria2->isVisible());
  EXPECT_FALSE(form->grpOption->isVisible());
  EXPECT_TRUE(form->chkZerocomm->isChecked());
  EXPECT_FALSE(form->spnFrom->isEnabled());
  EXPECT_EQ(form->cboType->currentText(), "All");
  form->chkZerocomm->click();
  EXPECT_TRUE(form->spnFrom->isEnabled());
  EXPECT_EQ(form->Logic().ReportName(), "ppConcomm");
  // To below From marks the count and blocks Print.
  MoveFocus(form->spnFrom);
  form->spnFrom->setValue(7);
  MoveFocus(form->spnTo);
  form->spnTo->setValue(3);
  MoveFocus(form->cboType);
  EXPECT_EQ(form->spnTo->toolTip(), "Ending count must be greater than or equal to the starting count");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  MoveFocus(form->spnTo);
  form->spnTo->setValue(9);
  MoveFocus(form->cboType);
  EXPECT_TRUE(form->cmdOK->isEnabled());
  // An ending date before the starting date.
  MoveFocus(form->datDate2);
  form->datDate2->setDate(form->datDate1->date().addDays(-1));
  MoveFocus(form->cboType);
  EXPECT_EQ(form->datDate2->toolTip(), "Ending date must be later than or equal to starting date");
  EXPECT_FALSE(form->cmdOK->isEnabled());

  // Format shows only once the designer is allowed: Shift+F10 asks.
  EXPECT_FALSE(form->cmdFormat->isVisible());
  QTest::keyClick(form->cboType, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(prompts_, 1);
  EXPECT_TRUE(form->cmdFormat->isVisible());
  QTest::mouseClick(form->cmdFormat, Qt::LeftButton);
  EXPECT_EQ(designed_, (Strings{"ppConcomm"}));
  EXPECT_EQ(BoxesShown(), Strings{});
  form->reject();
}

TEST_F(ReportsDialogForm, ContactListExportedToExcel) {
  AddRow("company", {{"record", 1}, {"name", "Acme Trading"}});
  AddRow("contact", {{"record", 1}, {"corecno", 1}, {"name", "Ann Archer"}, {"selected", true}});
  auto form = Open(0);
  EXPECT_EQ(form->windowTitle(), "Print Contact List");
  EXPECT_FALSE(form->grpDate->isVisible());
  EXPECT_EQ(FocusName(), "chkSummary");
  form->chkSummary->click();
  EXPECT_EQ(form->Logic().ReportName(), "ppSumlist");
  // Leaving a cleared Excel name restores its own default and chooses Export.
  form->edtExportfile->setEnabled(true);
  MoveFocus(form->edtExportfile);
  form->edtExportfile->clear();
  MoveFocus(form->chkSummary);
  EXPECT_EQ(form->edtExportfile->text(), "CONTACT.XLS");
  EXPECT_TRUE(form->rdbOutput[3]->isChecked());
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(), Strings{});
  EXPECT_TRUE(fs::exists(Path("CONTACT.XLS")));
  EXPECT_EQ(Select("select name from company where selected"), (Strings{"Acme Trading"}));
  form->reject();
}

// --- Send dialog and selector ---------------------------------------------------------------------

class SendDialogWindow : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    shell::SetAccessCheck(&access_);
    AddRow("company", {{"record", 1}, {"name", "Acme Trading"}});
    const char* names[] = {"Ann Archer", "Bob Baker", "Cid Cole", "Dee Dale"};
    for (int i = 0; i < 4; ++i)
      AddRow("contact", {{"record", i + 1},
                         {"corecno", 1},
                         {"name", names[i]},
                         {"email", "c" + std::to_string(i + 1) + "@example.org"},
                         {"procemail", true},
                         {"proclabel", true},
                         {"processed", true},
                         {"selected", i == 0}});
    Exec("delete from \"group\"");
    AddRow("group", {{"record", 901}, {"name", "Friends"}});
    AddRow("groupdet", {{"record", 1}, {"grprecno", 901}, {"conrecno", 2}});
    AddRow("groupdet", {{"record", 2}, {"grprecno", 901}, {"conrecno", 4}});
    shell::TdtaMod* mod = &Mod();
    shell::TdtaQry* qry = &Qry();
    forms_.Register("TfrmFselect", [this, mod, qry]() -> std::unique_ptr<shell::TModalForm> {
      return std::make_unique<shell::TDialogForm>(
          std::make_unique<TfrmFselect>(shell::ProgramState(), *mod, *qry, forms_));
    });
  }
  void TearDown() override {
    shell::SetAccessCheck(nullptr);
    ProgramFolderTest::TearDown();
  }
  std::unique_ptr<TfrmSendsms> Open(int tag) {
    auto form = std::make_unique<TfrmSendsms>(shell::ProgramState(), Mod(), Qry(), forms_);
    form->SetTag(tag);
    shell::testing::ShowActive(form.get());
    return form;
  }
  static Strings Column(QTableWidget* grid, int column) {
    Strings out;
    for (int r = 0; r < grid->rowCount(); ++r) {
      QTableWidgetItem* item = grid->item(r, column);
      if (item == nullptr)
        out.push_back("<none>");
      else if (item->flags() & Qt::ItemIsUserCheckable)
        out.push_back(item->checkState() == Qt::Checked ? "ticked" : "clear");
      else
        out.push_back(item->text().toStdString());
    }
    return out;
  }

  shell::TRecordingAccessCheck access_;
  shell::TFormFactory forms_;
};

TEST_F(SendDialogWindow, EmailToAGroupChosenInTheSelector) {
  AddRow("email", {{"record", 1}, {"emailsubject", "Spring offer"}, {"emailmess", "Hello"}});
  AddRow("email", {{"record", 2}, {"emailsubject", "Summer offer"}, {"emailmess", "Hi"}});
  Strings opened, recipients;
  int message = 0;
  shell::RegisterPlaceholder(forms_, "TfrmMailsend", &opened, [&](int) {
    // What the job reads: the message row and the selected contacts.
    message = Mod().tblEmail->FieldByName("record")->AsInteger();
    components::TBRDBQuery& q = *Qry().qrySelectsms;
    q.Close();
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) recipients.push_back(q.FieldByName("conname")->AsString());
    q.Close();
  });
  auto form = Open(800030);
  EXPECT_EQ(form->windowTitle(), "Send E-Mail");
  EXPECT_EQ(form->lblSendsms->text(), "Send E-Mail");
  EXPECT_EQ(form->lblSelectMsg->text(), "Select Message");
  EXPECT_EQ(FocusName(), "cboSms");
  EXPECT_EQ(form->cboSms->currentText(), "Spring offer");
  EXPECT_TRUE(form->chkSkipsent->isChecked());
  EXPECT_FALSE(form->rdgOutput->isVisible());
  EXPECT_EQ(Column(form->grdSelect, 0), (Strings{"Ann Archer"}));
  EXPECT_EQ(Column(form->grdSelect, 1), (Strings{"ticked"}));
  // The second message.
  Key(Qt::Key_Down);
  EXPECT_EQ(form->cboSms->currentText(), "Summer offer");

  bool selector = false;
  WhenModal([&](QWidget* w) {
    auto* s = dynamic_cast<TfrmFselect*>(w);
    ASSERT_NE(s, nullptr);
    selector = true;
    EXPECT_EQ(s->windowTitle(), "Select Individual/Group");
    EXPECT_EQ(Column(s->grdSelect, 1),
              (Strings{"Ann Archer", "Bob Baker", "Cid Cole", "Dee Dale", ">> All contacts in group"}));
    EXPECT_EQ(Column(s->grdSelect, 2).back(), "Friends");
    EXPECT_EQ(s->lblCount->text(), "0 records selected");
    EXPECT_FALSE(s->cmdOK->isEnabled());
    EXPECT_FALSE(s->cmdGroup->isEnabled());
    // The group row ticked with the space bar.
    s->grdSelect->setCurrentCell(4, 0);
    EXPECT_TRUE(s->cmdGroup->isEnabled());
    QTest::keyClick(s->grdSelect, Qt::Key_Space);
    EXPECT_EQ(s->lblCount->text(), "1 record selected");
    EXPECT_TRUE(s->cmdOK->isEnabled());
    shell::testing::Screenshot(s, "recipient_selector.png");
    QTest::mouseClick(s->cmdOK, Qt::LeftButton);
  });
  QTest::mouseClick(form->cmdSelect, Qt::LeftButton);
  ASSERT_TRUE(selector);
  EXPECT_EQ(access_.Asked, (Strings{"200300 0"}));
  // The group's members, processed cleared by the selection.
  EXPECT_EQ(Column(form->grdSelect, 0), (Strings{"Bob Baker", "Dee Dale"}));
  EXPECT_EQ(Column(form->grdSelect, 1), (Strings{"clear", "clear"}));
  EXPECT_EQ(form->focusWidget(), form->grdSelect);
  shell::testing::Screenshot(form.get(), "send_dialog.png");

  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  EXPECT_EQ(opened, (Strings{"TfrmMailsend tag 800030"}));
  EXPECT_EQ(message, 2);
  EXPECT_EQ(recipients, (Strings{"Bob Baker", "Dee Dale"}));
  EXPECT_TRUE(BoxesShown().empty());
  form->reject();
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
}

TEST_F(SendDialogWindow, NoMessageOrNoRecipientsStartsNothing) {
  auto form = Open(900030);
  EXPECT_EQ(form->windowTitle(), "Send SMS");
  // No unsent SMS: the combo is blank and marked.
  EXPECT_EQ(form->cboSms->count(), 0);
  EXPECT_FALSE(form->cmdOK->isEnabled());
  EXPECT_EQ(form->cboSms->toolTip(), "Message cannot be blank");
  form->reject();
  AddRow("sms", {{"record", 1}, {"smssubject", "Reminder"}, {"smsmess", "Call us"}});
  Exec("update contact set procsms=False");
  auto again = Open(900030);
  EXPECT_TRUE(again->cmdOK->isEnabled());
  QTest::mouseClick(again->cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(), (Strings{"Warning: No recipients selected"}));
  again->reject();
}

TEST_F(SendDialogWindow, SentTicksAndThePopupMenuWriteTheContacts) {
  Exec("update contact set selected=True");
  AddRow("sms", {{"record", 1}, {"smssubject", "Reminder"}, {"smsmess", "Call us"}});
  auto form = Open(900030);
  ASSERT_EQ(form->grdSelect->rowCount(), 4);
  // A click on Bob's tick clears it at once.
  QTableWidgetItem* tick = form->grdSelect->item(1, 1);
  tick->setCheckState(Qt::Unchecked);
  EXPECT_EQ(Select("select name from contact where not processed"), (Strings{"Bob Baker"}));
  // Rows 0 and 2 selected, marked unprocessed through the menu.
  form->grdSelect->clearSelection();
  form->grdSelect->selectRow(0);
  form->grdSelect->setSelectionMode(QAbstractItemView::MultiSelection);
  form->grdSelect->selectRow(2);
  form->mnuUproc->trigger();
  EXPECT_EQ(Select("select name from contact where processed"), (Strings{"Dee Dale"}));
  EXPECT_EQ(Column(form->grdSelect, 1), (Strings{"clear", "clear", "clear", "ticked"}));
  form->reject();
}

// --- Mailing labels -------------------------------------------------------------------------------

using MailingLabelsWindow = SendDialogWindow;

TEST_F(MailingLabelsWindow, ScreenChangesNothingAPdfPrinterMarksEveryPrintedContact) {
  Exec("update contact set selected=True, processed=False");
  Exec("update contact set proclabel=False where record=3");
  auto form = Open(600025);
  EXPECT_EQ(form->windowTitle(), "Print Mailing Labels");
  EXPECT_EQ(form->lblSelectMsg->text(), "Select Format");
  EXPECT_EQ(form->lblSendsms->text(), "Print Labels");
  EXPECT_EQ(form->chkSkipsent->text(), "S&kip Printed");
  EXPECT_EQ(form->cmdMaintain->text(), "&Format");
  EXPECT_EQ(form->cmdOK->text(), "&Print");
  EXPECT_EQ(form->cboSms->currentText(), "Default Mailing Label Template");
  EXPECT_EQ(form->grdSelect->horizontalHeaderItem(1)->text(), "Printed");
  EXPECT_TRUE(form->rdgOutput->isVisible());
  EXPECT_TRUE(form->rdbScreen->isChecked());
  shell::testing::Screenshot(form.get(), "mailing_labels.png");

  int previewed = 0;
  ui::report::TPreviewer oldPreviewer =
      ui::report::SetPreviewer([&](ui::report::TReport&, ui::report::TReportDocument&) { ++previewed; });
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  EXPECT_EQ(previewed, 1);
  EXPECT_EQ(Select("select count(*) from contact where processed"), (Strings{"0"}));

  const std::string pdf = Path("labels.pdf");
  ui::report::TPrinterSetup oldSetup = ui::report::SetPrinterSetup([&](QPrinter& printer, const ui::report::TReport&) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  QTest::mouseClick(form->rdbPrinter, Qt::LeftButton, {}, QPoint(6, form->rdbPrinter->height() / 2));
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  ui::report::SetPrinterSetup(std::move(oldSetup));
  ui::report::SetPreviewer(std::move(oldPreviewer));
  const std::string text = ui::report::testing::PdfText(pdf);
  for (const char* name : {"Ann Archer", "Bob Baker", "Dee Dale"}) EXPECT_NE(text.find(name), std::string::npos) << name;
  EXPECT_EQ(text.find("Cid Cole"), std::string::npos) << "Cid takes no labels";
  EXPECT_EQ(Select("select name from contact where processed"), (Strings{"Ann Archer", "Bob Baker", "Dee Dale"}));
  EXPECT_EQ(Column(form->grdSelect, 1), (Strings{"ticked", "ticked", "clear", "ticked"}));
  EXPECT_TRUE(BoxesShown().empty());
  form->reject();
}

// --- Consent through the real send job ---------------------------------------------------------

class SendDialogJob : public testing::SendJobTest {};

TEST_F(SendDialogJob, OfTwoSelectedContactsOnlyTheConsentingOneGetsTheMail) {
  std::vector<testing::TContactSpec> contacts = testing::PlainContacts(2);
  contacts[1].ProcEmail = false;
  AddContacts(contacts);
  FakeMailServer server(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(server.Start());
  PointAtMailServer(server.port(), true);
  AddEmail("Offer", "Dear ^name^");
  shell::TRecordingAccessCheck access;
  shell::SetAccessCheck(&access);
  shell::TdtaMod* mod = &Mod();
  shell::TdtaQry* qry = &Qry();
  forms_.Register("TfrmMailsend", [this, mod, qry]() -> std::unique_ptr<shell::TModalForm> {
    return std::make_unique<shell::TDialogForm>(
        std::make_unique<TfrmMailsend>(shell::ProgramState(), *mod, *qry, forms_));
  });
  auto form = std::make_unique<TfrmSendsms>(shell::ProgramState(), Mod(), Qry(), forms_);
  form->SetTag(800030);
  shell::testing::ShowActive(form.get());
  ASSERT_EQ(form->grdSelect->rowCount(), 2);
  std::string log;
  WhenModal([&](QWidget* w) {
    auto* job = dynamic_cast<TfrmMailsend*>(w);
    ASSERT_NE(job, nullptr);
    QTest::mouseClick(job->cmdOK, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !job->Logic().Running(); }, 60000));
    log = job->memStatus->toPlainText().toStdString();
    job->cmdCancel->click();
  });
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  ASSERT_EQ(server.mails().size(), 1u) << log;
  EXPECT_EQ(server.mails()[0].recipients, (Strings{"c001@example.org"}));
  EXPECT_NE(log.find("Skipping Contact 002 - does not receive e-mail"), std::string::npos) << log;
  EXPECT_EQ(Select("select name from contact where processed"), (Strings{"Contact 001"}));
  form->reject();
  shell::SetAccessCheck(nullptr);
}

}  // namespace
}  // namespace brask::messaging
