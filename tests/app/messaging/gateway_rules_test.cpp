// The SMS gateway forms' rules on a real data folder, without a display:
// the details' field rules as a table, codes stored in upper case and
// refused when repeated, the error codes' working copy written back on
// Save (a repeated code keeping its first description) and discarded on
// Cancel, the error-code form's provisional numbers, the list's delete of
// a gateway in use and of one with its error rows, and the URL hints.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/messaging/smserror_form_logic.h"
#include "app/messaging/smsgate_details_logic.h"
#include "app/messaging/smsgate_list_logic.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "tests/app/shell/shell_folder_fixture.h"

namespace brask::messaging {
namespace {

using shell::TMessageButton;
using shell::testing::TRecordedField;
using Strings = std::vector<std::string>;
using D = TSmsgatedView::TControl;
using E = TSmserrdView::TControl;

// A form's controls as the rules see them, with a log of what they did.
template <class TView, class TControl>
class TRecordingView : public TView {
 public:
  ui::TMarkedField& Field(TControl c) override { return fields[c]; }
  std::string Text(TControl c) const override {
    const auto it = texts.find(c);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetText(TControl c, const std::string& t) override { texts[c] = t; }
  void SelectText(TControl c) override { log.push_back("select " + std::to_string(static_cast<int>(c))); }
  void Focus(TControl c) override { log.push_back("focus " + std::to_string(static_cast<int>(c))); }
  void SetCaption(const std::string& c) override { caption = c; }
  void SetSaveEnabled(bool e) override { save_enabled = e; }
  void Close(bool saved) override { log.push_back(saved ? "close saved" : "close"); }

  std::map<TControl, TRecordedField> fields;
  std::map<TControl, std::string> texts;
  Strings log;
  std::string caption;
  bool save_enabled = false;
};

class TDetailsView : public TRecordingView<TSmsgatedView, D> {
 public:
  void ShowDisplayMode() override { log.push_back("display mode"); }
};
using TErrorView = TRecordingView<TSmserrdView, E>;

class GatewayFormsRules : public shell::testing::ShellFolderTest {
 protected:
  void SetUp() override {
    ShellFolderTest::SetUp();
    details_ = std::make_unique<TSmsgatedLogic>(details_view_, Mod(), Qry(), forms_);
    errors_logic_ = std::make_unique<TSmserrdLogic>(error_view_, Mod(), Qry());
    // The error-code form: its rules on the recording view; what the
    // "user" does while it is open comes from error_script_.
    forms_.Register("TfrmSmserrd", [this] {
      auto form = std::make_unique<shell::TPlaceholderForm>("TfrmSmserrd", &opened_);
      form->OnShow = [this](int tag) {
        errors_logic_->Show(tag);
        if (error_script_) error_script_();
        errors_logic_->Closing();
      };
      return std::unique_ptr<shell::TModalForm>(std::move(form));
    });
    list_ = std::make_unique<TSmsgatebLogic>(Mod(), forms_);
  }
  void TearDown() override {
    list_.reset();
    errors_logic_.reset();
    details_.reset();
    ShellFolderTest::TearDown();
  }
  void Type(D c, const std::string& text) {
    details_view_.texts[c] = text;
    details_->FieldLeft(c);
  }
  void TypeError(E c, const std::string& text) {
    error_view_.texts[c] = text;
    errors_logic_->FieldLeft(c);
  }
  // Fills a new gateway's required fields.
  void FillGateway(const std::string& code) {
    Type(D::Code, code);
    Type(D::Name, "Gateway " + code);
    Type(D::Server, "sms.example.com");
    Type(D::UserId, "me");
    Type(D::Password, "pw");
    Type(D::Password2, "pw");
    Type(D::SendWithAlias, "/send?to=[hphone]&text=[text]&from=[sendname]");
    Type(D::SendWithoutAlias, "/send?to=[hphone]&text=[text]");
  }
  // Puts tblSmsgate on the gateway with record.
  void GoTo(int record) { ASSERT_TRUE(Mod().tblSmsgate->Locate("record", data::TVariant(record), 0)); }
  std::string WorkingCodes() {
    components::TBRDBQuery& q = *Qry().qrySmsgate;
    std::string out;
    for (q.First(); !q.Eof(); q.Next())
      out += q.FieldByName("record")->AsString() + ":" + q.FieldByName("errorcode")->AsString() + " ";
    return out;
  }

  shell::TFormFactory forms_;
  Strings opened_;
  std::function<void()> error_script_;
  TDetailsView details_view_;
  TErrorView error_view_;
  std::unique_ptr<TSmsgatedLogic> details_;
  std::unique_ptr<TSmserrdLogic> errors_logic_;
  std::unique_ptr<TSmsgatebLogic> list_;
};

TEST_F(GatewayFormsRules, FieldRules) {
  struct Case {
    D control;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {D::Code, " ", "Code cannot be blank"},
      {D::Code, "lvl1", "Duplicate code found"},
      {D::Code, "LVL2", ""},
      {D::Name, "", "Name cannot be blank"},
      {D::Server, "", "Server name cannot be blank"},
      {D::UserId, "", "User ID cannot be blank"},
      {D::Password, "", "User password cannot be blank"},
      {D::SendWithAlias, "", "URL for sending SMS with alias cannot be blank"},
      {D::SendWithoutAlias, "", "URL for sending SMS without alias cannot be blank"},
      {D::Password2, "", "Verification password cannot be blank"},
      {D::Password2, "other", "Passwords do not match"},
      {D::Password2, "pw", ""},
      {D::Cost, "-1", "Cost cannot be negative"},
      {D::Cost, "abc", ""},
      {D::Cost, "0.10", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.control)) + " '" + c.text + "'");
    details_->Show(kGatewayAdd);
    FillGateway("NEW1");
    Type(c.control, c.text);
    EXPECT_EQ(details_view_.fields[c.control].Hint, c.message);
    EXPECT_EQ(details_->Marks().Count(), *c.message ? 1 : 0);
    EXPECT_EQ(details_view_.save_enabled, !*c.message);
    details_->CancelPressed();
  }
  // Changing a gateway, its own code is no duplicate; the repeated
  // password is judged at once (ZNAPS has none yet).
  GoTo(1);
  details_->Show(kGatewayChange);
  EXPECT_EQ(details_view_.caption, "Changing SMS Gateway Data");
  EXPECT_EQ(details_view_.fields[D::Password2].Hint, "Verification password cannot be blank");
  Type(D::Code, "ZNAPS");
  EXPECT_EQ(details_view_.fields[D::Code].Hint, "");
  // A blank space character becomes "%20".
  Type(D::SpaceSep, "");
  EXPECT_EQ(details_view_.texts[D::SpaceSep], "%20");
  details_->CancelPressed();
}

TEST_F(GatewayFormsRules, ACodeSavedTwiceIsStoredInCapitalsAndRefusedTheSecondTime) {
  details_->Show(kGatewayAdd);
  EXPECT_EQ(details_view_.caption, "Adding SMS Gateway Data (Count: 1)");
  EXPECT_EQ(details_view_.log, (Strings{"select 0", "select 1", "focus 0"}));
  FillGateway("ab1");
  Type(D::Cost, "abc");  // no number: counts as 0
  Type(D::SpaceSep, " ");
  details_->SavePressed();
  EXPECT_EQ(Rows("select record, code, name, costpersms, spacesep from smsgate where code='AB1'"),
            Strings{"4,AB1,Gateway ab1,0,%20"});
  // The form stays open for the next gateway.
  EXPECT_EQ(details_view_.caption, "Adding SMS Gateway Data (Count : 2)");
  EXPECT_EQ(details_view_.texts[D::Password2], "");
  EXPECT_EQ(details_view_.texts[D::Code], "NEW CODE");
  EXPECT_EQ(Mod().tblSmsgate->State(), data::dsInsert);
  FillGateway("ab1");
  EXPECT_EQ(details_view_.fields[D::Code].Hint, "Duplicate code found");
  EXPECT_FALSE(details_view_.save_enabled);
  details_->SavePressed();
  EXPECT_EQ(Rows("select count(*) from smsgate where code='AB1'"), Strings{"1"});
  details_->CancelPressed();
  EXPECT_EQ(Rows("select count(*) from smsgate"), Strings{"4"});
}

TEST_F(GatewayFormsRules, SaveChecksEveryFieldAgain) {
  details_->Show(kGatewayAdd);
  details_view_.texts[D::Code] = "LVL1";  // typed, then Save clicked at once
  details_view_.log.clear();
  details_->SavePressed();
  EXPECT_EQ(details_view_.fields[D::Code].Hint, "Duplicate code found");
  EXPECT_EQ(details_view_.log, Strings{"focus 0"});
  EXPECT_EQ(Rows("select count(*) from smsgate"), Strings{"3"});
  details_->CancelPressed();
}

TEST_F(GatewayFormsRules, ErrorCodesAreWrittenBackOnSaveWithTheFirstDescription) {
  GoTo(1);
  details_->Show(kGatewayChange);
  Type(D::Password, "pw");
  Type(D::Password2, "pw");
  Type(D::UserId, "me");
  Type(D::Server, "sms.example.com");
  // Two rows added in one opening of the error form: "400" again and "600";
  // the provisional numbers are -1 and 0.
  error_script_ = [this] {
    EXPECT_EQ(error_view_.caption, "Adding SMS Gateway Error Data (Count: 1)");
    EXPECT_EQ(error_view_.texts[E::Code], "New Code");
    TypeError(E::Code, "400");
    TypeError(E::Description, "Second description");
    errors_logic_->SavePressed();
    EXPECT_EQ(error_view_.caption, "Adding SMS Gateway Error Data (Count: 2)");
    TypeError(E::Code, "600");
    TypeError(E::Description, "");
    EXPECT_EQ(error_view_.fields[E::Description].Hint, "Error description cannot be blank");
    errors_logic_->SavePressed();  // refused
    TypeError(E::Description, "Gone");
    errors_logic_->SavePressed();
  };
  details_->ErrorAddPressed();
  EXPECT_EQ(opened_, Strings{"TfrmSmserrd tag 900200"});
  EXPECT_EQ(WorkingCodes(), "129:300 130:400 -1:400 131:410 132:420 133:430 134:500 0:600 ");
  // Nothing reached smserror yet.
  EXPECT_EQ(Rows("select count(*) from smserror where smsgaterecno=1"), Strings{"6"});
  // Rows with provisional numbers up to 0 cannot be changed or deleted.
  ASSERT_TRUE(Qry().qrySmsgate->Locate("errorcode", data::TVariant("600"), 0));
  details_->ErrorChangePressed();
  details_->ErrorDeletePressed();
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(boxes_.Shown.empty());
  // A stored row is deleted from the working copy after the question.
  ASSERT_TRUE(Qry().qrySmsgate->Locate("errorcode", data::TVariant("410"), 0));
  boxes_.Answers = {TMessageButton::Yes};
  details_->ErrorDeletePressed();
  EXPECT_EQ(BoxesShown(), Strings{"Confirm: Are you sure you want to delete this SMS gateway error code?"});
  details_->SavePressed();
  EXPECT_EQ(details_view_.log.back(), "close saved");
  EXPECT_EQ(Rows("select errorcode, errordesc from smserror where smsgaterecno=1 order by errorcode"),
            (Strings{"300,Success", "400,Undefined error", "420,Invalid username and/or password",
                     "430,Invalid access (User does not have stop accessibility to that service)",
                     "500,Insufficient credit balance", "600,Gone"}));
  // The other gateway's rows are untouched.
  EXPECT_EQ(Rows("select count(*) from smserror where smsgaterecno=2"), Strings{"8"});
}

TEST_F(GatewayFormsRules, CancelDiscardsTheWorkingCopy) {
  GoTo(2);
  details_->Show(kGatewayChange);
  error_script_ = [this] {
    TypeError(E::Code, "999");
    errors_logic_->SavePressed();
  };
  details_->ErrorAddPressed();
  ASSERT_TRUE(Qry().qrySmsgate->Locate("errorcode", data::TVariant("200"), 0));
  error_script_ = [this] {
    EXPECT_EQ(error_view_.caption, "Changing SMS Gateway Error Data");
    EXPECT_EQ(error_view_.texts[E::Code], "200");
    TypeError(E::Description, "Changed");
    errors_logic_->SavePressed();
    EXPECT_EQ(error_view_.log.back(), "close saved");
  };
  details_->ErrorChangePressed();
  EXPECT_EQ(opened_, (Strings{"TfrmSmserrd tag 900200", "TfrmSmserrd tag 900205"}));
  details_->CancelPressed();
  EXPECT_FALSE(Qry().qrySmsgate->Active());
  EXPECT_EQ(Rows("select errorcode, errordesc from smserror where smsgaterecno=2 and errorcode='200'"),
            Strings{"200,Message sent to queue successfully"});
  EXPECT_EQ(Rows("select count(*) from smserror"), Strings{"14"});
}

TEST_F(GatewayFormsRules, DisplayFollowsTheNavigator) {
  GoTo(1);
  details_->Show(kGatewayDisplay);
  EXPECT_EQ(details_view_.log, Strings{"display mode"});
  EXPECT_EQ(details_view_.caption, "Displaying SMS Gateway Data");
  EXPECT_EQ(details_view_.texts[D::Code], "ZNAPS");
  EXPECT_EQ(Qry().qrySmsgate->RecordCount(), 6);
  details_->ErrorAddPressed();
  EXPECT_TRUE(opened_.empty());
  GoTo(2);
  EXPECT_EQ(details_view_.texts[D::Code], "LVL1");
  EXPECT_EQ(details_view_.texts[D::Cost], "0.18");
  EXPECT_EQ(Qry().qrySmsgate->RecordCount(), 8);
  details_->SavePressed();  // no Save in display mode
  EXPECT_EQ(details_view_.log.back(), "display mode");
  details_->CancelPressed();
}

TEST_F(GatewayFormsRules, ListOpensTheDetailsAndDeletes) {
  shell::TFormFactory forms;
  Strings opened;
  shell::RegisterPlaceholder(forms, "TfrmSmsgated", &opened);
  TSmsgatebLogic list(Mod(), forms);
  Exec("update prefer set smsgaterecno=2");
  list.Show();
  list.AddPressed();
  list.ChangePressed();
  list.DisplayPressed();
  EXPECT_EQ(opened, (Strings{"TfrmSmsgated tag 900105", "TfrmSmsgated tag 900110", "TfrmSmsgated tag 900115"}));
  // The gateway in use is refused.
  GoTo(2);
  list.DeletePressed();
  EXPECT_EQ(BoxesShown(),
            Strings{"Warning: SMS gateway data cannot be deleted because it is referenced by the Preferences table"});
  // Another one goes with its error codes after Yes; No keeps it.
  GoTo(1);
  boxes_.Shown.clear();
  list.DeletePressed();
  EXPECT_EQ(BoxesShown(),
            Strings{"Confirm: Are you sure you want to delete this SMS gateway's data and all its error codes?"});
  EXPECT_EQ(Rows("select count(*) from smsgate"), Strings{"3"});
  boxes_.Answers = {TMessageButton::Yes};
  GoTo(1);
  list.DeletePressed();
  EXPECT_EQ(Rows("select record from smsgate order by record"), (Strings{"2", "3"}));
  EXPECT_EQ(Rows("select distinct smsgaterecno from smserror"), Strings{"2"});
  EXPECT_EQ(Rows("select count(*) from smserror"), Strings{"8"});
}

TEST(GatewayFormsUrlHints, PasswordsAreHidden) {
  struct Case {
    const char* url;
    const char* password;
    const char* hint;
  };
  const Case cases[] = {
      {"/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]", "",
       "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]"},
      {"/send?user=shop&pass=hunter2&to=[hphone]", "", "/send?user=shop&pass=****&to=[hphone]"},
      {"/send?user=shop&pwd=x&apikey=abc", "", "/send?user=shop&pwd=****&apikey=****"},
      {"https://shop:hunter2@sms.example.com/send?to=1", "", "https://shop:****@sms.example.com/send?to=1"},
      {"/send?user=shop&p=hunter2", "hunter2", "/send?user=shop&p=****"},
      {"/send?user=shop&password=", "", "/send?user=shop&password="},
  };
  for (const Case& c : cases) EXPECT_EQ(HideUrlCredentials(c.url, c.password), c.hint) << c.url;
}

}  // namespace
}  // namespace brask::messaging
