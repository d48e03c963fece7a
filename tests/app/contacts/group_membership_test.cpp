// Group membership: ticks written straight into groupdet, the member
// count, Select All and Deselect All, and the contact's pop-up menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "app/contacts/group_membership_form.h"
#include "tests/app/contacts/contacts_fixture.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

class GroupMembership : public ContactsTest {
 protected:
  // The engine numbers the groups in the order of the inserts: Golf 1, Chess 2, Band 3. Dan points
  // to company 9, which does not exist, to show that such a contact is still listed.
  void SetUp() override {
    ContactsTest::SetUp();
    Seed("insert into company (record, name) values (1, 'Acme');"
         "insert into contact (record, corecno, name) values (10, 1, 'Ann');"
         "insert into contact (record, corecno, name) values (11, 1, 'Bob');"
         "insert into contact (record, corecno, name) values (12, 1, 'Cat');"
         "insert into contact (record, corecno, name) values (13, 9, 'Dan');"
         "insert into \"group\" (name) values ('Golf');"
         "insert into \"group\" (name) values ('Chess');"
         "insert into \"group\" (name) values ('Band')");
    // The form opens on the group the table stands on, so this makes Golf the group shown. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_TRUE(Mod().tblGroup->Locate("record", data::TVariant(1), 0));
  }
  std::unique_ptr<TfrmAssign> Open() {
    auto form = std::make_unique<TfrmAssign>(Mod(), *modules_->Qry);
    form->SetTag(500620);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // A tick toggled as a user does: the row's tick cell current, Space.
  void Toggle(TfrmAssign& form, int row) {
    // Space goes to the widget with the focus, so the grid needs it first. Rows count from 0 in
    // name order, Ann 0 to Dan 3, and column 2 holds the tick.
    form.grdContacts->setFocus();
    form.grdContacts->setCurrentIndex(form.grdContacts->model()->index(row, 2));
    QApplication::processEvents();
    testing::Key(Qt::Key_Space);
  }
  // Reads the form's own rows, not the table. Comparing this with Members() shows whether the
  // ticks and groupdet agree.
  std::vector<std::string> Ticks(TfrmAssign& form) {
    std::vector<std::string> out;
    for (const TMemberRow& r : form.Logic().Rows())
      out.push_back(r.Contact + (r.Selected ? " x" : " -"));
    return out;
  }
  std::string Label(TfrmAssign& form) { return form.lblCount->text().toStdString(); }
  // The rows come in table order, so comparisons also show which members were there before and
  // which were added after them.
  std::vector<std::string> Members(int group) {
    return Rows("groupdet", {"conrecno"}, "grprecno=" + std::to_string(group));
  }
};

TEST_F(GroupMembership, TwoTicksLeaveExactlyTwoRows) {
  auto form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "Manage Contacts In Groups");
  EXPECT_EQ(form->cboGroup->currentText().toStdString(), "Golf");
  EXPECT_EQ(Label(*form), "0 contacts in group");
  EXPECT_EQ(Ticks(*form), (std::vector<std::string>{"Ann -", "Bob -", "Cat -", "Dan -"}));
  // Column 1 is the company's name, empty for Dan because his company is missing.
  EXPECT_EQ(form->grdContacts->model()->data(form->grdContacts->model()->index(3, 1)).toString().toStdString(), "");
  Toggle(*form, 0);
  EXPECT_EQ(Label(*form), "1 contact in group");
  Toggle(*form, 2);
  EXPECT_EQ(Label(*form), "2 contacts in group");
  testing::Screenshot(form.get(), "group_membership.png");
  // Cancel takes nothing back: the ticks were stored as they were made, so records 10 and 12
  // remain.
  Click(form->cmdCancel);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(Members(1), (std::vector<std::string>{"10", "12"}));
  // Opened again, the ticks come back.
  auto again = Open();
  EXPECT_EQ(Ticks(*again), (std::vector<std::string>{"Ann x", "Bob -", "Cat x", "Dan -"}));
  EXPECT_EQ(Label(*again), "2 contacts in group");
}

TEST_F(GroupMembership, UntickingARowRemovedElsewhereOnlyChangesTheTick) {
  Seed("insert into groupdet (grprecno, conrecno) values (1, 11)");
  auto form = Open();
  EXPECT_EQ(Label(*form), "1 contact in group");
  Exec("delete from groupdet");
  // Bob's tick is still on in the form, which has not noticed the delete. Unticking finds no row
  // to remove and must still bring the count from 1 to 0.
  Toggle(*form, 1);
  EXPECT_EQ(Ticks(*form), (std::vector<std::string>{"Ann -", "Bob -", "Cat -", "Dan -"}));
  EXPECT_EQ(Label(*form), "0 contacts in group");
  // The count never goes below 0; a tick of a row added elsewhere adds
  // no second row.
  Exec("insert into groupdet (grprecno, conrecno) values (1, 12)");
  // Cat is unticked in the form though her row now exists. Ticking her has to find that row rather
  // than insert another, and the count still goes up to 1.
  Toggle(*form, 2);
  EXPECT_EQ(Members(1), std::vector<std::string>{"12"});
  EXPECT_EQ(Label(*form), "1 contact in group");
}

TEST_F(GroupMembership, SelectAllAddsOnlyMissingRowsAndDeselectAllEmptiesTheGroup) {
  Seed("insert into groupdet (grprecno, conrecno) values (1, 11);"
       "insert into groupdet (grprecno, conrecno) values (1, 99);"  // a contact no longer there
       "insert into groupdet (grprecno, conrecno) values (2, 10)");
  auto form = Open();
  // Group 1 has two rows, but record 99 is no contact, so the label counts Bob alone.
  EXPECT_EQ(Label(*form), "1 contact in group");
  Click(form->cmdSelectAll);
  EXPECT_EQ(Label(*form), "4 contacts in group");
  EXPECT_EQ(Ticks(*form), (std::vector<std::string>{"Ann x", "Bob x", "Cat x", "Dan x"}));
  // The rows 11 and 99 stay where they were, and 10, 12 and 13 are added behind them: five rows
  // for four contacts counted.
  EXPECT_EQ(Members(1), (std::vector<std::string>{"11", "99", "10", "12", "13"}));
  EXPECT_FALSE(form->prgProgress->isVisible());
  EXPECT_TRUE(form->isEnabled());
  // Deselect All clears the group by its number, not by the contacts listed, so the row of 99 goes
  // as well. Group 2 must keep its row.
  Click(form->cmdDeselectAll);
  EXPECT_EQ(Label(*form), "0 contacts in group");
  EXPECT_TRUE(Members(1).empty());
  EXPECT_EQ(Members(2), std::vector<std::string>{"10"});
  // Another group picked from the drop-down shows its own ticks.
  form->cboGroup->setCurrentIndex(form->cboGroup->findText("Chess"));
  // Qt sends activated() for a user's choice only, not for setCurrentIndex(), so the test has to
  // send it itself.
  emit form->cboGroup->activated(form->cboGroup->currentIndex());
  QApplication::processEvents();
  EXPECT_EQ(Ticks(*form), (std::vector<std::string>{"Ann x", "Bob -", "Cat -", "Dan -"}));
  EXPECT_EQ(Label(*form), "1 contact in group");
}

TEST_F(GroupMembership, PopUpMenuSearchesAssignsAndUnassigns) {
  Seed("insert into groupdet (grprecno, conrecno) values (2, 10)");
  auto form = Open();
  auto onRow = [&](int row) { form->grdContacts->setCurrentIndex(form->grdContacts->model()->index(row, 0)); };
  onRow(1);
  form->mnuSearch->trigger();
  onRow(0);
  form->mnuSearch->trigger();
  // Bob is in no group and Ann in one, which the text words in the singular; with several groups
  // it gives their number, as further down.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Information: Contact is NOT present in any group",
                                               "Information: Contact is present in the following group:-\n\nChess"}));
  boxes_.Shown.clear();
  boxes_.Answers = {shell::TMessageButton::Yes};
  form->mnuAssign->trigger();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm: Are you sure you want to ASSIGN all groups for this contact?",
                                               "Information: Assignment process completed successfully"}));
  // The row for group 2 was there already and stays first; just 1 and 3 are added.
  EXPECT_EQ(Rows("groupdet", {"grprecno"}, "conrecno=10"), (std::vector<std::string>{"2", "1", "3"}));
  EXPECT_EQ(Ticks(*form)[0], "Ann x");
  // The label counts contacts in the group shown, Golf, so three groups for Ann still make it 1.
  EXPECT_EQ(Label(*form), "1 contact in group");
  boxes_.Shown.clear();
  form->mnuSearch->trigger();
  // The names follow the groups' numbers, not the order of the rows: Chess was joined first but is
  // listed second.
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Information: Contact is present in the following 3 groups:-\n\nGolf, Chess, Band"});
  boxes_.Shown.clear();
  boxes_.Answers = {shell::TMessageButton::No};
  form->mnuUnassign->trigger();
  EXPECT_EQ(Count("groupdet", "conrecno=10"), 3);
  // The boxes are not cleared after the refused attempt, so its question is still among them and
  // the check below looks at the last box only.
  boxes_.Answers = {shell::TMessageButton::Yes};
  form->mnuUnassign->trigger();
  EXPECT_EQ(Boxes().back(), "Information: Unassignment process completed successfully");
  EXPECT_EQ(Count("groupdet", "conrecno=10"), 0);
  EXPECT_EQ(Ticks(*form)[0], "Ann -");
  EXPECT_EQ(Label(*form), "0 contacts in group");
}

}  // namespace
}  // namespace brask::contacts
