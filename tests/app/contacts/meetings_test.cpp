// The meetings browser and detail form: adding a referral meeting with
// keys, the referral type's transitions, the contact box's look-up and
// pick list, and the browser's checks.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "app/contacts/meeting_browser_form.h"
#include "app/contacts/meeting_form.h"
#include "app/contacts/pick_list_logic.h"
#include "app/shell/dialog_form.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/navigator_bar.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Drives the meeting browser and its detail form with real key presses and clicks, then compares
// captions, hints, message boxes and stored visit rows with what is expected. The fixture seeds
// companies and contacts, makes Acme current and registers a placeholder pick list that talks to
// the form through ProgramState().PickResult. Each test opens a form over the shared tables of
// Mod(), so the current company, contact and visit have to be positioned before the form is shown.
// Scripted answers, for the pick list as for message boxes, must be queued before the key or click
// that uses them.
class Meetings : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Two contacts share the name Bob Tan, one in Acme (record 2) and one in Beta (record 3), so
    // that name alone cannot settle which is meant. Company 3 has no contact at all, which the
    // browser test needs for its last Add.
    Seed(
        "insert into company (record, name) values (1, 'Acme'); insert into company (record, name) values (2, 'Beta');"
        "insert into company (record, name) values (3, 'Empty');"
        "insert into contact (record, corecno, name) values (1, 1, 'Ann Lee');"
        "insert into contact (record, corecno, name) values (2, 1, 'Bob Tan');"
        "insert into contact (record, corecno, name) values (3, 2, 'Bob Tan');"
        "insert into contact (record, corecno, name) values (4, 2, 'Cara')");
    ASSERT_TRUE(Mod().tblCompany->Locate("record", data::TVariant(1), 0));
    Mod().tblContactref->First();
    // The callback first notes the text the list was opened with and only then puts the next
    // scripted answer over it; the other way round picked_ would show the answer. With no answer
    // queued PickResult stays as it was, like a list closed without a choice.
    shell::RegisterPlaceholder(pick_forms_, "TfrmHelpform", &picks_, [this](int tag) {
      picked_ = shell::ProgramState().PickResult + " tag " + std::to_string(tag);
      if (!pick_answers_.empty()) {
        shell::ProgramState().PickResult = pick_answers_.front();
        pick_answers_.erase(pick_answers_.begin());
      }
    });
  }
  // The tag selects adding, changing or displaying and is set before the form is shown. Pending
  // events are run so that a test sees the form after its opening work. The caller owns the form,
  // so in a loop each one is gone before the next pass opens another.
  std::unique_ptr<TfrmVisitdet> Detail(int tag) {
    auto form = std::make_unique<TfrmVisitdet>(Mod(), shell::ProgramState(), pick_forms_);
    form->SetTag(tag);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // A user's choice in the type list: focused, moved with the arrow keys.
  void ChooseType(TfrmVisitdet& form, int type) {
    // The loops below end only when the list box really gets the keys, so the window is made
    // active and the focus change is processed first. Going from type 1 to 0 sends one Up; a type
    // already chosen sends no key.
    Activate(&form);
    form.cboRefertype->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    while (form.cboRefertype->currentIndex() < type) testing::Key(Qt::Key_Down);
    while (form.cboRefertype->currentIndex() > type) testing::Key(Qt::Key_Up);
  }
  // Joins the rows with "|" and gives an empty string when there are none. One meeting of contact
  // 1 reads "1,2,,1,5": contact, type, a blank name, count and value.
  std::string Visit(const std::string& where = "") {
    const auto rows = Rows("visit", {"conrecno", "refertype", "refername", "refercount", "refervalue"}, where);
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : "|") + r;
    return out;
  }

  shell::TFormFactory pick_forms_;
  std::vector<std::string> picks_;
  // Used from the front, one answer for each opening of the pick list.
  std::vector<std::string> pick_answers_;
  std::string picked_;
};

TEST_F(Meetings, AddingAProvisionMeetingWithKeys) {
  const int contact = CurrentRecord(*Mod().tblContactref);
  ASSERT_GT(contact, 0);
  // The browser opens the real detail form through the program's registry.
  shell::TFormFactory forms;
  // The detail form is wrapped in a TDialogForm because the registry hands out TModalForm objects.
  // It still gets the fixture's pick_forms_, so a pick list opened from it would be the
  // placeholder.
  forms.Register("TfrmVisitdet", [this]() -> std::unique_ptr<shell::TModalForm> {
    return std::make_unique<shell::TDialogForm>(
        std::make_unique<TfrmVisitdet>(Mod(), shell::ProgramState(), pick_forms_));
  });
  TfrmVisitbrow viaRegistry(Mod(), forms);
  testing::ShowActive(&viaRegistry);
  QApplication::processEvents();
  std::vector<std::string> seen;
  // Has to be set up before Add is clicked: the click does not return until the modal form has
  // closed, and this code works the form meanwhile.
  shell::testing::WhenModal([&](QWidget* modal) {
    auto& form = *static_cast<TfrmVisitdet*>(modal);
    seen.push_back(form.windowTitle().toStdString());
    seen.push_back(form.datDate->date() == QDate::currentDate() ? "today" : "not today");
    ChooseType(form, 1);
    seen.push_back(form.lblRefername->text().toStdString() + " " + std::to_string(form.spnRefercount->value()));
    // The 0 typed here shows that choosing a type sets the count again: after the move to type 2
    // the box reads 1.
    TypeInto(form.spnRefercount, "0");
    ChooseType(form, 2);
    seen.push_back(form.lblRefername->text().toStdString() + " " + std::to_string(form.spnRefercount->value()));
    TypeInto(form.edtRefervalue, "-1");
    seen.push_back(std::string(form.cmdOK->isEnabled() ? "save" : "no save") + " " + Hint(form.edtRefervalue));
    TypeInto(form.edtRefervalue, "5");
    seen.push_back(std::string(form.cmdOK->isEnabled() ? "save" : "no save") + " " + Hint(form.edtRefervalue));
    testing::Screenshot(&form, "meeting_detail.png");
    // Saving in add mode keeps the form open on a second, new meeting, hence the count of 2 in the
    // caption. Cancel then gives up that second one only.
    Click(form.cmdOK);
    seen.push_back(form.windowTitle().toStdString());
    Click(form.cmdCancel);
  });
  EXPECT_EQ(viaRegistry.windowTitle().toStdString(), "Manage Data For Meetings");
  Click(viaRegistry.cmdAdd);
  EXPECT_EQ(seen, (std::vector<std::string>{"Adding Data For Meetings (Count: 1)", "today", "Re&ferrer: 1",
                                            "Re&ferree: 1", "no save Amount cannot be negative", "save ",
                                            "Adding Data For Meetings (Count: 2)"}));
  // The first meeting stored, the second (started after Save) dropped.
  EXPECT_EQ(Visit(), std::to_string(contact) + ",2,,1,5");
  testing::Screenshot(&viaRegistry, "meeting_browser.png");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Meetings, ReferralTypeTransitions) {
  struct Case {
    int from;
    int to;  // -1: left as it is, then saved
    const char* label;
    bool enabled;
    const char* after;  // refertype, refername, refercount, refervalue after Save
  };
  // A change of type sets the count back to 1 but keeps name and value, so 5 becomes 1 in the
  // first row. Type 0 clears all three and disables their boxes. The last row saves without
  // touching the type and keeps the 5, which shows that the reset comes from the choice and not
  // from Save.
  const Case cases[] = {
      {1, 2, "Re&ferree:", true, "2,Kim,1,7"},
      {2, 1, "Re&ferrer:", true, "1,Kim,1,7"},
      {1, 0, "Re&ferree:", false, "0,,0,0"},
      {0, 1, "Re&ferrer:", true, "1,Kim,1,7"},
      {1, -1, "Re&ferrer:", true, "1,Kim,5,7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    // Leaves exactly one meeting in the table, so First() lands on the row of this case.
    Exec("delete from visit");
    Seed("insert into visit (conrecno, refertype, refername, refercount, refervalue) values (1, " +
         std::to_string(c.from) + ", 'Kim', 5, 7)");
    Mod().tblVisit->First();
    auto form = Detail(kMeetingChange);
    EXPECT_EQ(form->windowTitle().toStdString(), "Changing Data For Meetings");
    EXPECT_EQ(form->edtContact->text().toStdString(), "Ann Lee");
    EXPECT_EQ(form->edtCompany->text().toStdString(), "Acme");
    // Checked before any choice is made: the boxes must follow the stored type as soon as the form
    // opens.
    EXPECT_EQ(form->edtRefername->isEnabled(), c.from > 0);
    if (c.to >= 0) ChooseType(*form, c.to);
    EXPECT_EQ(form->lblRefername->text().toStdString(), c.label);
    EXPECT_EQ(form->spnRefercount->isEnabled(), c.enabled);
    EXPECT_EQ(form->edtRefervalue->isEnabled(), c.enabled);
    Click(form->cmdOK);
    // Unlike adding, a saved change closes the form.
    EXPECT_TRUE(form->isHidden());
    EXPECT_EQ(Rows("visit", {"refertype", "refername", "refercount", "refervalue"}),
              std::vector<std::string>{c.after});
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Meetings, TheContactBox) {
  struct Case {
    const char* typed;
    const char* answer;  // the pick list's answer; "" leaves the text
    const char* picks;   // the pick list opened with
    const char* company;
    const char* hint;
    int conrecno;
  };
  // Acme is current throughout. Ann Lee matches one contact exactly and needs no list. Bob Tan
  // matches two, so the list opens and "Bob Tan[3" selects the one in Beta. "ann lee" differs in
  // case, opens the list and stays invalid when nothing is picked.
  const Case cases[] = {
      {"Ann Lee", "", "", "Acme", "", 1},
      {"Bob Tan", "Bob Tan[3", "Bob Tan", "Beta", "", 3},
      {"ann lee", "", "ann lee", "", "Contact name is not valid", 0},
      {"Nobody", "Cara[4", "Nobody", "Beta", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    picked_.clear();
    pick_answers_.clear();
    if (*c.answer) pick_answers_.push_back(c.answer);
    auto form = Detail(kMeetingAdd);
    TypeInto(form->edtContact, c.typed);
    // An empty picked_ proves that the list was not opened, which is why it is cleared on each
    // pass.
    EXPECT_EQ(picked_, *c.picks ? std::string(c.picks) + " tag 1010" : "");
    EXPECT_EQ(Hint(form->edtContact), c.hint);
    EXPECT_EQ(Bad(form->edtContact), *c.hint != 0);
    EXPECT_EQ(form->cmdOK->isEnabled(), *c.hint == 0);
    if (c.conrecno > 0) {
      EXPECT_EQ(Mod().tblVisit->FieldByName("conrecno")->AsInteger(), c.conrecno);
      EXPECT_EQ(form->edtCompany->text().toStdString(), c.company);
      // The box shows the answer only up to the bracket: "Bob Tan[3" has it at position 7, leaving
      // "Bob Tan". The number behind it is the contact's record.
      const std::string answer = c.answer;
      EXPECT_EQ(form->edtContact->text().toStdString(), answer.empty() ? c.typed : answer.substr(0, answer.find('[')));
    }
    Click(form->cmdCancel);
  }
  EXPECT_EQ(Count("visit"), 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Meetings, TheBrowserChecksItsRowsAndCodes) {
  shell::TFormFactory forms;
  std::vector<std::string> log;
  shell::RegisterPlaceholder(forms, "TfrmVisitdet", &log);
  shell::TRecordingAccessCheck access;
  // This checker is a local object, so the fixture's own one has to be put back before the test
  // ends.
  shell::SetAccessCheck(&access);
  auto browse = std::make_unique<TfrmVisitbrow>(Mod(), forms);
  testing::ShowActive(browse.get());
  QApplication::processEvents();
  // No meeting yet: change, display and delete do nothing.
  Click(browse->cmdChange);
  Click(browse->cmdDisplay);
  Click(browse->cmdDelete);
  Click(browse->cmdAdd);
  Seed("insert into visit (conrecno) values (2)");
  Mod().tblVisit->First();
  Click(browse->cmdChange);
  Click(browse->cmdDisplay);
  // The first Delete is answered No and keeps the row, the second Yes and removes it.
  boxes_.Answers = {shell::TMessageButton::No, shell::TMessageButton::Yes};
  Click(browse->cmdDelete);
  EXPECT_EQ(Count("visit"), 1);
  Click(browse->cmdDelete);
  EXPECT_EQ(Count("visit"), 0);
  // A company without contacts: add opens nothing.
  ASSERT_TRUE(Mod().tblCompany->Locate("record", data::TVariant(3), 0));
  Click(browse->cmdAdd);
  EXPECT_EQ(log, (std::vector<std::string>{"TfrmVisitdet tag 300010", "TfrmVisitdet tag 300015",
                                           "TfrmVisitdet tag 300020"}));
  // Five questions against three forms opened: Delete asks for access both times but opens no
  // form. The clicks without a meeting, and Add for the company without contacts, ask nothing.
  EXPECT_EQ(access.Asked, (std::vector<std::string>{"300010 0", "300015 0", "300020 0", "300025 0", "300025 0"}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm: Are you sure you want to delete this meeting data?",
                                               "Confirm: Are you sure you want to delete this meeting data?"}));
  shell::SetAccessCheck(access_.get());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Meetings, DisplayModeAndTheNavigator) {
  Seed("insert into visit (conrecno) values (1); insert into visit (conrecno) values (3)");
  Mod().tblVisit->First();
  auto form = Detail(kMeetingDisplay);
  EXPECT_EQ(form->windowTitle().toStdString(), "Displaying Data For Meetings");
  EXPECT_FALSE(form->cmdOK->isVisible());
  EXPECT_EQ(form->cmdCancel->text().toStdString(), "Close");
  EXPECT_TRUE(form->dbNav->isVisible());
  EXPECT_FALSE(form->grpData->isEnabled());
  EXPECT_EQ(form->edtContact->text().toStdString(), "Ann Lee");
  // The navigator still works while the data group is disabled. The second meeting belongs to
  // contact 3, so the company box must change to Beta along with the name.
  Click(form->dbNav->Button(ui::TNavigateButton::nbNext));
  EXPECT_EQ(form->edtContact->text().toStdString(), "Bob Tan");
  EXPECT_EQ(form->edtCompany->text().toStdString(), "Beta");
  Click(form->cmdCancel);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace brask::contacts
