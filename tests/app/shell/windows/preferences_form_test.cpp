// The preferences window driven with keys and clicks on a data folder made
// by the program's own table code: the port rule gating Save, hint-only
// rules, the connection test against fake POP3 and SMTP servers (run off
// the GUI thread), Save and Cancel over prefer and smsgate, and the form
// opened by name from the registry.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/shell/preferences_form.h"
#include "support/net/fake_mail_server.h"
#include "tests/app/shell/windows/program_folder_fixture.h"
#include "ui/secret_edit.h"

namespace brask::shell {
namespace {

using brask::testing::FakeMailServer;
using testing::RunKeys;
using C = TPreferFormView::TControl;
using Strings = std::vector<std::string>;

// The fixture holds one TfrmPrefer that the tests drive by key scripts and judge twice: by what
// its controls show, then by the rows read back from prefer and smsgate. Open() must come before
// Tip, Bad or form_. The registry test never calls it and gets its window through the modal
// callback instead.
class PreferencesForm : public testing::ProgramFolderTest {
 protected:
  void Open() {
    form_ = std::make_unique<TfrmPrefer>(Mod(), ProgramState());
    testing::ShowActive(form_.get());
    QApplication::processEvents();
  }
  std::string Tip(C control) { return form_->Edit(control)->toolTip().toStdString(); }
  // A property that was never set reads as an invalid QVariant, whose toBool() is false, so a
  // control not yet judged counts as good.
  bool Bad(C control) { return form_->Edit(control)->property("braskBad").toBool(); }

  std::unique_ptr<TfrmPrefer> form_;
};

TEST_F(PreferencesForm, PortZeroDisablesSaveUntilMended) {
  Open();
  EXPECT_EQ(form_->windowTitle().toStdString(), "Change Preferences");
  EXPECT_EQ(testing::FocusName(), "edtConumber");
  RunKeys("{click:cmdNext}");
  EXPECT_EQ(form_->pgcPrefer->currentIndex(), 1);
  EXPECT_EQ(testing::FocusName(), "edtServer");
  RunKeys("{tab}");
  // Keys go to whatever has the focus, so a wrong tab order has to stop the test here, before the
  // 0 lands in another box.
  ASSERT_EQ(testing::FocusName(), "edtPort");
  RunKeys("{selectall}0{tab}");
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  EXPECT_EQ(Tip(C::Pop3Port), "Port number must be greater than 0");
  EXPECT_TRUE(Bad(C::Pop3Port));
  // The last {tab} moved the focus on, so the port box is fetched back by name, and {selectall}
  // lets 110 replace the 0 instead of joining it.
  RunKeys("{focus:edtPort}{selectall}110{tab}");
  EXPECT_TRUE(form_->cmdOK->isEnabled());
  EXPECT_EQ(Tip(C::Pop3Port), "");
  // A bad SMTP port and sender only say so.
  RunKeys("{focus:edtSmtpport}{selectall}25a{tab}{focus:edtMainemailfrom}{selectall}shop{tab}");
  EXPECT_EQ(Tip(C::SmtpPort), "Port number must be in digits");
  EXPECT_EQ(Tip(C::EmailFrom), "E-mail address does not contain an @ sign");
  EXPECT_FALSE(Bad(C::SmtpPort));
  EXPECT_TRUE(form_->cmdOK->isEnabled());
  // Passwords are secret edits.
  for (C c : {C::SysUserPassword, C::UserPassword, C::SmsUserPassword}) EXPECT_TRUE(ui::IsSecretEdit(form_->Edit(c)));
  RunKeys("{click:cmdCancel}");
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(PreferencesForm, TestShowsEachOutcomeAndSavesNothing) {
  FakeMailServer pop3(FakeMailServer::Protocol::kPop3);
  FakeMailServer smtp(FakeMailServer::Protocol::kSmtp);
  // Refusing only the POP3 login makes one run show both outcomes, and shows that SMTP is still
  // tried after POP3 has failed.
  pop3.script().refuse_login = true;
  ASSERT_TRUE(pop3.Start() && smtp.Start());
  const auto before = Rows("prefer", {"server", "port", "smtpport", "username", "userpass"});
  Open();
  form_->Logic().SetProbeDeadline(std::chrono::milliseconds(15000));
  // cmdNext lands on edtServer, so the tabs carry the host, port, user name and password in turn.
  // The SMTP port is reached by name.
  RunKeys("{click:cmdNext}127.0.0.1{tab}{selectall}" + std::to_string(pop3.port()) + "{tab}shop{tab}s3cret{tab}" +
          "{focus:edtSmtpport}{selectall}" + std::to_string(smtp.port()) + "{tab}");
  // isHidden() asks about the label itself, so the answer does not depend on which tab page is
  // showing.
  EXPECT_TRUE(form_->lblPop3->isHidden());
  // The labels are read straight after this call without any wait, so both probes must have ended
  // by the time RunKeys returns.
  RunKeys("{click:cmdTest}");
  EXPECT_EQ(form_->lblPop3->text().toStdString(), "Test Connecting POP3...Fail!");
  EXPECT_EQ(form_->lblSmtp->text().toStdString(), "Test Connecting SMTP...Successful!");
  EXPECT_NE(form_->lblPop3->styleSheet().indexOf(QStringLiteral("#ff0000")), -1);
  EXPECT_NE(form_->lblSmtp->styleSheet().indexOf(QStringLiteral("#008000")), -1);
  // indexOf gives -1 when the text is absent: the reason shown for the failure must not carry the
  // password.
  EXPECT_EQ(form_->lblPop3->toolTip().indexOf(QStringLiteral("s3cret")), -1);
  EXPECT_EQ(BoxesShown(), Strings{"Information: Tests Completed"});
  EXPECT_EQ(testing::FocusName(), "edtServer");
  EXPECT_TRUE(form_->cmdTest->isEnabled());
  testing::Screenshot(form_.get(), "preferences.png");
  // The login was tried once on each server, and the test stored nothing.
  ASSERT_EQ(pop3.sessions().size(), 1u);
  EXPECT_EQ(pop3.sessions()[0].user, "shop");
  ASSERT_EQ(smtp.sessions().size(), 1u);
  EXPECT_TRUE(smtp.sessions()[0].logged_in);
  RunKeys("{click:cmdCancel}");
  EXPECT_EQ(Rows("prefer", {"server", "port", "smtpport", "username", "userpass"}), before);
}

TEST_F(PreferencesForm, SaveThroughTheRegistryStoresBothRows) {
  Exec("update prefer set smsgaterecno=1");
  // The callback is set up first because ShowForm does not return until the modal window has
  // closed.
  testing::WhenModal([this](QWidget* w) {
    auto* form = static_cast<TfrmPrefer*>(w);
    RunKeys("{selectall}778899-K{tab}");
    form->pgcPrefer->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(testing::FocusName(), "cboSmsgaterecno");
    EXPECT_EQ(form->cboSmsgaterecno->currentText().toStdString(), "Z-Naps Mobile Sdn Bhd");
    // The tabs go from the gateway list to user, password and cost. -1 is a number but below zero,
    // so it holds back Save as port 0 does.
    RunKeys("{tab}zuser{tab}zpass{tab}{selectall}-1{tab}");
    EXPECT_FALSE(form->cmdOK->isEnabled());
    EXPECT_EQ(form->Edit(C::CostPerSms)->toolTip().toStdString(), "Cost cannot be negative");
    RunKeys("{focus:edtCostpersms}{selectall}0.25{tab}{click:cmdOK}");
  });
  EXPECT_EQ(ShowForm(forms_, "TfrmPrefer", 300100), TModalResult::Ok);
  EXPECT_EQ(Rows("prefer", {"conumber", "smsgaterecno"}), Strings{"778899-K,1"});
  // prefer stores only the gateway's record number, 1. The login and cost typed in the same window
  // go to that record of smsgate.
  EXPECT_EQ(Rows("smsgate", {"smsuserid", "smsuserpass", "costpersms"}, "record=1"), Strings{"zuser,zpass,0.25"});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

}  // namespace
}  // namespace brask::shell
