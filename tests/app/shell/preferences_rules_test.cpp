// The preferences form's rules on a real data folder, without a display:
// the field rules as a table, what Show loads, what Save stores in prefer
// and smsgate and what Cancel leaves, logins typed for several gateways,
// and the connection test against fake POP3 and SMTP servers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/dta_mod.h"
#include "app/shell/preferences_form_logic.h"
#include "components/brdb_table.h"
#include "support/net/fake_mail_server.h"
#include "support/net/test_certificate.h"
#include "tests/app/shell/shell_folder_fixture.h"
#include "tests/platform/mail/mail_test_support.h"

namespace brask::shell {
namespace {

using C = TPreferFormView::TControl;
using brask::testing::FakeMailServer;
using testing::TRecordedField;
using Strings = std::vector<std::string>;

// The form as the rules see it: texts by control, marks, and a log of
// what the rules did to it.
class TRecordingPreferView : public TPreferFormView {
 public:
  // The record is made on first use. A std::map keeps its elements in place as others are added,
  // so a reference handed out here stays valid.
  ui::TMarkedField& Field(TControl c) override { return fields[c]; }
  // Looks up without inserting, as the method is const; a control that was never filled reads as
  // empty.
  std::string Text(TControl c) const override {
    const auto it = texts.find(c);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetText(TControl c, const std::string& t) override { texts[c] = t; }
  void SetEnabled(TControl c, bool e) override { enabled[c] = e; }
  // Logged as the control's number. The free function Focus below builds the same text for the
  // expected side, so the two must change together.
  void Focus(TControl c) override { log.push_back("focus " + std::to_string(static_cast<int>(c))); }
  void SetSaveEnabled(bool e) override { save_enabled = e; }
  int Tab() const override { return tab; }
  void ShowTab(int t) override { tab = t; }
  void SetGatewayNames(const std::vector<std::string>& n) override { names = n; }
  void SetGatewayIndex(int i) override { gateway = i; }
  // Not logged, so the exact log comparisons in the connection tests see only the labels that were
  // shown.
  void HideProbeLabel(mail::MailProtocol p) override { labels[p] = "(hidden)"; }
  void ShowProbeLabel(mail::MailProtocol p, const std::string& text, TColour colour, const std::string& hint) override {
    // Indexed by the number of the enum value, so the names must stay in the order of TColour.
    static const char* const kColours[] = {"maroon", "green", "red"};
    labels[p] = text + " [" + kColours[static_cast<int>(colour)] + "]";
    // Hints stay out of the log and are checked separately, since their wording is not compared in
    // full.
    hints[p] = hint;
    log.push_back(labels[p]);
  }
  void Close(bool saved) override { log.push_back(saved ? "close saved" : "close"); }

  std::map<TControl, TRecordedField> fields;
  std::map<TControl, std::string> texts;
  std::map<TControl, bool> enabled;
  std::map<mail::MailProtocol, std::string> labels, hints;
  Strings names;
  Strings log;
  int tab = -1;
  // The rules use -1 for "no gateway chosen", so the start value is -2: a test expecting -1 fails
  // if the index was never set.
  int gateway = -2;
  bool save_enabled = false;
};

std::string Focus(C c) { return "focus " + std::to_string(static_cast<int>(c)); }

class PreferencesRules : public testing::ShellFolderTest {
 protected:
  void SetUp() override {
    ShellFolderTest::SetUp();
    // Comes after the base set-up, because the logic is built on the data module that Mod()
    // returns.
    logic_ = std::make_unique<TPreferFormLogic>(view_, Mod(), ProgramState());
  }
  void TearDown() override {
    // The logic goes first, while the data module it refers to is still there.
    logic_.reset();
    ShellFolderTest::TearDown();
  }
  // Types text into control and leaves it.
  void Enter(C control, const std::string& text) {
    // Putting the text in place triggers nothing by itself; the rules look at it when the field is
    // left.
    view_.texts[control] = text;
    logic_->FieldLeft(control);
  }
  // Gives the position in the list as shown, which is what GatewayChosen takes. A name that is not
  // listed gives -1, the same value as no choice, so a misspelt name does not fail here.
  int GatewayIndex(const std::string& name) const {
    for (size_t i = 0; i < view_.names.size(); ++i)
      if (view_.names[i] == name) return static_cast<int>(i);
    return -1;
  }

  TRecordingPreferView view_;
  std::unique_ptr<TPreferFormLogic> logic_;
};

TEST_F(PreferencesRules, FieldRules) {
  struct Case {
    C control;
    const char* text;
    const char* message;  // "" good
    bool counted;         // blocks Save
  };
  // Message and blocking are separate: a bad SmtpPort or EmailFrom gets a hint but leaves Save
  // open. "000" is all digits but has the value 0, while "-1" already fails on its minus sign. In
  // "shop.x@example" the dot stands before the @ and does not count. A cost that is no number
  // passes without a hint, and only a negative one is marked.
  const Case cases[] = {
      {C::Pop3Port, "0", "Port number must be greater than 0", true},
      {C::Pop3Port, "000", "Port number must be greater than 0", true},
      {C::Pop3Port, "25a", "Port number must be in digits", true},
      {C::Pop3Port, "-1", "Port number must be in digits", true},
      {C::Pop3Port, "", "", false},
      {C::Pop3Port, "110", "", false},
      {C::SmtpPort, "0", "Port number must be greater than 0", false},
      {C::SmtpPort, "25a", "Port number must be in digits", false},
      {C::EmailFrom, "shop", "E-mail address does not contain an @ sign", false},
      {C::EmailTo, "shop@example", "E-mail address does not contain at least one dot after @ sign", true},
      {C::EmailTo, "shop.x@example", "E-mail address does not contain at least one dot after @ sign", true},
      {C::UnsubscribeEmail, "shop@example.com.", "E-mail address cannot end with a dot", true},
      {C::UnsubscribeEmail, "", "", false},
      {C::EmailTo, "shop@example.com", "", false},
      {C::SmsUserId, "  ", "User ID cannot be blank", true},
      {C::SmsUserId, "me", "", false},
      {C::CostPerSms, "-0.01", "Cost cannot be negative", true},
      {C::CostPerSms, "abc", "", false},
      {C::CostPerSms, "1,000.50", "", false},
      {C::CostPerSms, "", "", false},
  };
  // With a gateway chosen the login fields take part in the rules; without one a blank user ID
  // would not be marked.
  Exec("update prefer set smsgaterecno=1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.control)) + " '" + c.text + "'");
    // Every case opens the form anew and cancels it at the end, so no mark carries over and the
    // count can only be 0 or 1.
    logic_->Show();
    Enter(c.control, c.text);
    EXPECT_EQ(view_.fields[c.control].Hint, c.message);
    EXPECT_EQ(view_.fields[c.control].Bad, c.counted);
    EXPECT_EQ(logic_->Marks().Count(), c.counted ? 1 : 0);
    EXPECT_EQ(view_.save_enabled, !c.counted);
    logic_->CancelPressed();
  }
  // A second bad field and its mending: Save opens only at 0.
  logic_->Show();
  // The count goes to 1 and then 2, back to 1 when the port is mended, and to 0 with the address.
  // Save must stay shut at 1.
  Enter(C::Pop3Port, "0");
  Enter(C::EmailTo, "x");
  EXPECT_EQ(logic_->Marks().Count(), 2);
  Enter(C::Pop3Port, "110");
  EXPECT_FALSE(view_.save_enabled);
  Enter(C::EmailTo, "x@y.com");
  EXPECT_TRUE(view_.save_enabled);
  EXPECT_EQ(view_.fields[C::Pop3Port].Hint, "");
}

TEST_F(PreferencesRules, ShowTabsAndFocus) {
  Exec("update prefer set smsgaterecno=2");
  logic_->Show();
  EXPECT_EQ(view_.tab, 0);
  EXPECT_EQ(view_.log.back(), Focus(C::CompanyNumber));
  // These values come from the fixture's data folder; only the gateway number was set by this
  // test.
  EXPECT_EQ(view_.texts[C::CompanyNumber], "123456-X");
  EXPECT_EQ(view_.texts[C::Pop3Port], "110");
  EXPECT_EQ(view_.texts[C::SmtpPort], "25");
  EXPECT_EQ(view_.texts[C::PauseCount], "30");
  EXPECT_EQ(view_.texts[C::PauseTime], "2");
  // The gateways by name; the chosen one's login shown.
  EXPECT_EQ(view_.names,
            (Strings{"Infoblast - Telekom Gateway", "Level One Communications Sdn Bhd", "Z-Naps Mobile Sdn Bhd"}));
  // The index follows the list sorted by name, not the record number: record 2 is Level One,
  // second in the list and therefore index 1.
  EXPECT_EQ(view_.gateway, 1);
  EXPECT_EQ(view_.texts[C::CostPerSms], "0.18");
  EXPECT_TRUE(view_.enabled[C::SmsUserId]);
  // Show leaves the record open for editing, so each Show needs a Save, Cancel or Closing to bring
  // the table back to browsing.
  EXPECT_EQ(Mod().tblPrefer->State(), data::dsEdit);
  // Next Tab walks the tabs round, focusing each one's first field.
  Strings walk;
  // Only the last log line is read after each press, so moving the focus has to be the final step
  // of changing tabs.
  for (int i = 0; i < 3; ++i) {
    logic_->NextTabPressed();
    walk.push_back(std::to_string(view_.tab) + " " + view_.log.back());
  }
  EXPECT_EQ(walk, (Strings{"1 " + Focus(C::MailServer), "2 " + Focus(C::SmsGateway), "0 " + Focus(C::CompanyNumber)}));
  logic_->CancelPressed();
  EXPECT_EQ(Mod().tblPrefer->State(), data::dsBrowse);
}

TEST_F(PreferencesRules, NoGatewayChosenDisablesTheLogin) {
  // The gateways have records 1 to 3, so 99 matches none of them.
  Exec("update prefer set smsgaterecno=99");
  logic_->Show();
  EXPECT_EQ(view_.gateway, -1);
  EXPECT_FALSE(view_.enabled[C::SmsUserId]);
  // The blank that is marked in FieldRules passes here, because the field is disabled.
  Enter(C::SmsUserId, "");
  EXPECT_EQ(logic_->Marks().Count(), 0);
  logic_->SavePressed();
  EXPECT_EQ(view_.log.back(), "close saved");
  // Saving without a choice keeps the stored number as it was and does not replace it with the -1
  // shown in the form.
  EXPECT_EQ(Rows("select smsgaterecno from prefer"), Strings{"99"});
}

TEST_F(PreferencesRules, SaveStoresPreferAndTheGatewayLogins) {
  // The company name is put straight into the table and never typed, so finding it in the program
  // state later shows that it was taken from the record.
  Exec("update prefer set smsgaterecno=1, coname='Kedai Runcit'");
  logic_->Show();
  Enter(C::CompanyNumber, "778899-K");
  // An emptied field is stored as null, not as an empty text; the query below asks for exactly
  // that.
  Enter(C::Address1, "");
  Enter(C::MailServer, "mail.example.com");
  Enter(C::Pop3Port, "995");
  Enter(C::SmtpPort, "25a");  // hint only: Save goes on, the stored port stays
  Enter(C::UserPassword, "p@ss word");
  Enter(C::PauseTime, "7");
  // Gateway 1's login typed, then gateway 2 chosen and typed too.
  Enter(C::SmsUserId, "zuser");
  Enter(C::CostPerSms, "0.2");
  // Changing the gateway sets the typed login aside in memory and shows the one belonging to the
  // new gateway, whose user ID is still empty.
  logic_->GatewayChosen(GatewayIndex("Level One Communications Sdn Bhd"));
  EXPECT_EQ(view_.texts[C::SmsUserId], "");
  Enter(C::SmsUserId, "luser");
  Enter(C::SmsUserPassword, "lpass");
  Enter(C::SmsAlias, "SHOP");
  // Back to gateway 1: what was typed for it is still there.
  logic_->GatewayChosen(GatewayIndex("Z-Naps Mobile Sdn Bhd"));
  EXPECT_EQ(view_.texts[C::SmsUserId], "zuser");
  // Ends on gateway 2, so the save has one login on screen and one set aside, and has to write
  // both.
  logic_->GatewayChosen(GatewayIndex("Level One Communications Sdn Bhd"));
  logic_->SavePressed();
  EXPECT_EQ(view_.log.back(), "close saved");
  EXPECT_EQ(ProgramState().CompanyName, "Kedai Runcit");
  // The port typed as "25a" leaves the stored 25 alone, while the good 995 is written. The gateway
  // number is 2, the one shown at the time of saving.
  EXPECT_EQ(Rows("select conumber, coadd1 is null, server, port, smtpport, userpass, pausetime, smsgaterecno from "
                 "prefer"),
            Strings{"778899-K,True,mail.example.com,995,25,p@ss word,7,2"});
  // Gateway 1 gets only what was typed for it, gateway 2 keeps its old cost of 0.18, and gateway 3
  // is not touched.
  EXPECT_EQ(Rows("select record, smsuserid, smsuserpass, costpersms, smsalias from smsgate order by record"),
            (Strings{"1,zuser,,0.2,", "2,luser,lpass,0.18,SHOP", "3,,,0.12,"}));
  EXPECT_EQ(Mod().tblPrefer->State(), data::dsBrowse);
}

TEST_F(PreferencesRules, CancelDiscardsPreferAndGatewayLogins) {
  Exec("update prefer set smsgaterecno=1");
  // Read before the form opens, as the state that Cancel has to leave behind.
  const Strings prefer = Rows("select conumber, server, smsgaterecno from prefer");
  const Strings gates = Rows("select record, smsuserid, costpersms from smsgate order by record");
  logic_->Show();
  Enter(C::CompanyNumber, "000000-Z");
  Enter(C::SmsUserId, "typed");
  logic_->GatewayChosen(2);
  Enter(C::SmsUserId, "typed too");
  logic_->CancelPressed();
  EXPECT_EQ(view_.log.back(), "close");
  EXPECT_EQ(Rows("select conumber, server, smsgaterecno from prefer"), prefer);
  EXPECT_EQ(Rows("select record, smsuserid, costpersms from smsgate order by record"), gates);
  // Closing otherwise discards as well.
  logic_->Show();
  Enter(C::CompanyNumber, "000000-Z");
  logic_->Closing();
  EXPECT_EQ(Rows("select conumber, server, smsgaterecno from prefer"), prefer);
}

TEST_F(PreferencesRules, ABadLoginKeptAsideStopsTheSave) {
  Exec("update prefer set smsgaterecno=1");
  // Gives gateway 1 a good user ID, so the blank typed later is the form's own doing.
  Exec("update smsgate set smsuserid='zuser' where record=1");
  logic_->Show();
  const Strings before = Rows("select conumber from prefer");
  Enter(C::CompanyNumber, "111111-A");
  Enter(C::SmsUserId, "");  // marked
  logic_->GatewayChosen(GatewayIndex("Level One Communications Sdn Bhd"));
  EXPECT_EQ(logic_->Marks().Count(), 0);  // the marks follow the gateway shown
  // No mark is showing now, so the count alone would let this through. Save has to check the
  // logins set aside as well as the one on screen.
  logic_->SavePressed();
  // Gateway 1 comes back with its field marked; nothing stored.
  EXPECT_EQ(view_.gateway, GatewayIndex("Z-Naps Mobile Sdn Bhd"));
  EXPECT_EQ(view_.tab, 2);
  EXPECT_EQ(view_.fields[C::SmsUserId].Hint, "User ID cannot be blank");
  EXPECT_EQ(view_.log.back(), Focus(C::SmsUserId));
  // The company number was good, but it is held back too: either everything is stored or nothing
  // is.
  EXPECT_EQ(Rows("select conumber from prefer"), before);
  // Gateway 1 is the one on screen again, so this mends the login that stopped the save.
  Enter(C::SmsUserId, "znew");
  logic_->SavePressed();
  EXPECT_EQ(view_.log.back(), "close saved");
  EXPECT_EQ(Rows("select conumber from prefer"), Strings{"111111-A"});
  EXPECT_EQ(Rows("select smsuserid from smsgate where record=1"), Strings{"znew"});
}

// --- The connection test ----------------------------------------------------------------------------

class ConnectionProbeForm : public PreferencesRules {};

TEST_F(ConnectionProbeForm, Outcomes) {
  struct Case {
    const char* name;
    // Plain function pointers, which lambdas without captures convert to. A case can therefore
    // change only the script it is handed.
    void (*pop3)(FakeMailServer::Script&);
    void (*smtp)(FakeMailServer::Script&);
    const char* pop3_label;
    const char* smtp_label;
    // Applies to each of the two probes, so the stalled case takes about two seconds in all.
    int deadline_ms = 15000;  // small only where a stall must meet it
  };
  const Case cases[] = {
      {"both good", [](FakeMailServer::Script&) {}, [](FakeMailServer::Script&) {},
       "Test Connecting POP3...Successful! [green]", "Test Connecting SMTP...Successful! [green]"},
      {"POP3 login refused, SMTP good", [](FakeMailServer::Script& s) { s.refuse_login = true; },
       [](FakeMailServer::Script&) {}, "Test Connecting POP3...Fail! [red]",
       "Test Connecting SMTP...Successful! [green]"},
      {"upgrades offered and broken",
       [](FakeMailServer::Script& s) {
         // One server breaks the upgrade and the other refuses it. Both must end in Fail, as going
         // on without the upgrade would send the login in clear.
         s.offer_starttls = true;
         s.upgrade = FakeMailServer::Upgrade::kBreak;
       },
       [](FakeMailServer::Script& s) {
         s.offer_starttls = true;
         s.upgrade = FakeMailServer::Upgrade::kRefuse;
       },
       "Test Connecting POP3...Fail! [red]", "Test Connecting SMTP...Fail! [red]"},
      {"stalled servers", [](FakeMailServer::Script& s) { s.stall_at = FakeMailServer::Moment::kGreeting; },
       [](FakeMailServer::Script& s) { s.stall_at = FakeMailServer::Moment::kLogin; },
       "Test Connecting POP3...Fail! [red]", "Test Connecting SMTP...Fail! [red]", 1000},
  };
  const Strings prefer = Rows("select server, port, smtpport, username, userpass from prefer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMailServer pop3(FakeMailServer::Protocol::kPop3);
    FakeMailServer smtp(FakeMailServer::Protocol::kSmtp);
    // The scripts are set before the servers start, so they already hold for the first connection.
    c.pop3(pop3.script());
    c.smtp(smtp.script());
    ASSERT_TRUE(pop3.Start() && smtp.Start());
    boxes_.Shown.clear();
    view_.log.clear();
    logic_->SetProbeDeadline(std::chrono::milliseconds(c.deadline_ms));
    logic_->Show();
    // The test works from what is typed in the form, not from the stored record, which is compared
    // at the end and must be unchanged.
    Enter(C::MailServer, "127.0.0.1");
    Enter(C::Pop3Port, std::to_string(pop3.port()));
    Enter(C::SmtpPort, std::to_string(smtp.port()));
    Enter(C::UserName, "shop");
    Enter(C::UserPassword, "s3cret pass");
    // Show has logged its own focus, so the log is emptied again: the comparison below covers the
    // whole of TestPressed.
    view_.log.clear();
    const auto start = std::chrono::steady_clock::now();
    logic_->TestPressed();
    // Each probe ends by its deadline, however the server behaves (the
    // bound only catches a probe without one).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // POP3 is finished before SMTP begins, and a failed POP3 does not keep SMTP from being tried.
    // The focus returns to the server field last.
    EXPECT_EQ(view_.log, (Strings{"Test Connecting POP3...Please wait [maroon]", c.pop3_label,
                                  "Test Connecting SMTP...Please wait [maroon]", c.smtp_label, Focus(C::MailServer)}));
    EXPECT_EQ(BoxesShown(), Strings{"Information: Tests Completed"});
    // Searches for a part of the password "s3cret pass", so a hint quoting only its first word is
    // caught too.
    for (const auto& [protocol, hint] : view_.hints) EXPECT_EQ(hint.find("s3cret"), std::string::npos) << hint;
    EXPECT_NE(view_.hints[mail::MailProtocol::kSmtp], "");
    // Stopped first, so the sessions read below are finished.
    pop3.Stop();
    smtp.Stop();
    // No password crossed the line in clear after an offer to upgrade.
    for (FakeMailServer* server : {&pop3, &smtp}) {
      // A server that offered no upgrade may be given the login in clear, so only the others are
      // examined.
      if (!server->script().offer_starttls) continue;
      for (const FakeMailServer::Session& s : server->sessions()) {
        for (const std::string& command : s.clear_commands) {
          // rfind with position 0 returns 0 only if the command starts with the word. PASS is how
          // a password is sent in POP3, AUTH how a login starts in SMTP.
          EXPECT_NE(command.rfind("PASS", 0), 0u) << command;
          EXPECT_NE(command.rfind("AUTH", 0), 0u) << command;
        }
        EXPECT_EQ(s.password, "");
      }
    }
    logic_->CancelPressed();
  }
  // The test saved nothing.
  EXPECT_EQ(Rows("select server, port, smtpport, username, userpass from prefer"), prefer);
}

TEST_F(ConnectionProbeForm, UnencryptedLineIsSaidAndAnUnusedPortFails) {
  FakeMailServer smtp(FakeMailServer::Protocol::kSmtp);
  ASSERT_TRUE(smtp.Start());
  logic_->Show();
  Enter(C::MailServer, "127.0.0.1");
  // Nothing listens on this port, so the POP3 probe fails without any server playing a part.
  Enter(C::Pop3Port, std::to_string(mail::testing::UnusedPort()));
  Enter(C::SmtpPort, std::to_string(smtp.port()));
  Enter(C::UserName, "shop");
  logic_->TestPressed();
  EXPECT_EQ(view_.labels[mail::MailProtocol::kPop3], "Test Connecting POP3...Fail! [red]");
  EXPECT_EQ(view_.labels[mail::MailProtocol::kSmtp], "Test Connecting SMTP...Successful! [green]");
  // A green label alone does not mean an encrypted line; that is told only in the hint.
  EXPECT_NE(view_.hints[mail::MailProtocol::kSmtp].find("not encrypted"), std::string::npos);
}

TEST_F(ConnectionProbeForm, APortThatIsNoNumberStopsTheTest) {
  FakeMailServer pop3(FakeMailServer::Protocol::kPop3);
  ASSERT_TRUE(pop3.Start());
  logic_->Show();
  Enter(C::MailServer, "127.0.0.1");
  Enter(C::Pop3Port, std::to_string(pop3.port()));
  // In this field a bad number earns only a hint and blocks nothing, so the text gets as far as
  // the test itself.
  Enter(C::SmtpPort, "25a");
  Enter(C::UserName, "shop");
  view_.log.clear();
  try {
    // The number is converted only when the SMTP probe's turn comes, so POP3 has already succeeded
    // by then. The error marks the SMTP label as failed and then goes on to the caller.
    logic_->TestPressed();
    ADD_FAILURE() << "no conversion error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'25a' is not a valid integer value");
  }
  // The log ends at the failed label: the error leaves TestPressed before the focus is moved.
  EXPECT_EQ(view_.log, (Strings{"Test Connecting POP3...Please wait [maroon]",
                                "Test Connecting POP3...Successful! [green]",
                                "Test Connecting SMTP...Please wait [maroon]", "Test Connecting SMTP...Fail! [red]"}));
  // For the same reason the "Tests Completed" box does not appear.
  EXPECT_TRUE(BoxesShown().empty());
}

}  // namespace
}  // namespace brask::shell
