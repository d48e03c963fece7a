// The companies and contacts browser: each action behind its module code
// and condition, the deletions and their in-use rules, and a company
// deleted with its contacts and everything that pointed at them.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/contacts/company_browser.h"
#include "app/shell/module_access.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/data_grid.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Drives TfrmConbrow over a small seeded database and checks the outcome in the tables, in the
// message boxes shown and in the log of opened forms. A test opens the form, moves the shared
// tblCompany cursor with OnCompany, which the form's grids and buttons follow, then presses a key
// or button. Answers for message boxes and access checks are queued before the action that asks
// for them. The deletion tests use the fixture's forms, while the module code test brings its own
// factory of placeholders and its own access check.
class CompanyBrowser : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Acme: Ann has a meeting. Bravo: Bob and Bea only belong to groups
    // and have occasions. Charlie: Cid has nothing.
    Seed("insert into company (record, name) values (1, 'Acme');"
         "insert into company (record, name) values (2, 'Bravo');"
         "insert into company (record, name) values (3, 'Charlie');"
         "insert into contact (record, corecno, name) values (10, 1, 'Ann');"
         "insert into contact (record, corecno, name) values (20, 2, 'Bob');"
         "insert into contact (record, corecno, name) values (21, 2, 'Bea');"
         "insert into contact (record, corecno, name) values (30, 3, 'Cid');"
         "insert into visit (date, conrecno) values (current_date, 10);"
         "insert into \"group\" (name) values ('Golf');"
         "insert into groupdet (grprecno, conrecno) values (1, 20);"
         "insert into groupdet (grprecno, conrecno) values (1, 21);"
         "insert into groupdet (grprecno, conrecno) values (1, 10);"
         "insert into confest (record, conrecno, festrecno) values (1, 20, 5);"
         "insert into confest (record, conrecno, festrecno) values (2, 21, 6);"
         "insert into confest (record, conrecno, festrecno) values (3, 30, 7)");
  }
  // The factory is a parameter so that a test can pass either the fixture's forms or placeholders
  // that only log their opening. Events are processed before returning, so focus and grids have
  // settled when the test looks at them.
  std::unique_ptr<TfrmConbrow> Open(const shell::TFormFactory& forms) {
    auto form = std::make_unique<TfrmConbrow>(Mod(), shell::ProgramState(), forms);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // Moves the table first and the focus second, since {del} and {enter} act on the grid that has
  // the focus. The ASSERT leaves only this helper, not the test that called it.
  void OnCompany(TfrmConbrow& form, const char* name) {
    ASSERT_TRUE(Mod().tblCompany->Locate("name", data::TVariant(name), 0));
    QApplication::processEvents();
    form.grdCompany->setFocus();
    QApplication::processEvents();
  }
};

// Group membership and occasions do not block deleting a whole company, although membership does
// block deleting a single contact, as the next test shows for Bob.
TEST_F(CompanyBrowser, DeletingACompanyWhoseContactsOnlyBelongToGroupsTakesEverythingWithIt) {
  auto form = Open(forms_);
  EXPECT_EQ(form->windowTitle().toStdString(), "Manage Contact Data By Company");
  EXPECT_EQ(testing::FocusName(), "grdCompany");
  OnCompany(*form, "Bravo");
  EXPECT_EQ(form->grdContact->model()->rowCount(), 2);
  testing::Screenshot(form.get(), "company_browser.png");
  // Queued before the key is sent, because the box is answered while RunKeys is still running.
  boxes_.Answers = {shell::TMessageButton::Yes};
  testing::RunKeys("{del}");
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Confirm: Are you sure you want to delete this company's data and all its contacts?"});
  EXPECT_EQ(Rows("company", {"name"}), (std::vector<std::string>{"Acme", "Charlie"}));
  EXPECT_EQ(Rows("contact", {"record"}), (std::vector<std::string>{"10", "30"}));
  // Three memberships were seeded, for 20, 21 and 10. Those of Bob and Bea go with Bravo, and
  // Ann's stays because Acme was not touched.
  EXPECT_EQ(Rows("groupdet", {"conrecno"}), std::vector<std::string>{"10"});
  EXPECT_EQ(Rows("confest", {"conrecno"}), std::vector<std::string>{"30"});
  // No row anywhere points at a contact that is gone.
  EXPECT_EQ(Count("groupdet", "conrecno not in (select record from contact)"), 0);
  EXPECT_EQ(Count("confest", "conrecno not in (select record from contact)"), 0);
  EXPECT_TRUE(shell::ProgramState().GridChanged);
  EXPECT_EQ(testing::FocusName(), "grdCompany");
}

// Acme is held by Ann's meeting and Bob by his group. Cid has only an occasion, which blocks
// nothing, so he and then Charlie can go.
TEST_F(CompanyBrowser, InUseRulesForCompaniesAndContacts) {
  struct Case {
    const char* company;
    const char* contact;  // nullptr: the company is deleted
    const char* box;
    bool deleted;
  };
  // The order matters: the rows share one database, and Cid must be deleted while Charlie still
  // exists. Charlie is therefore deleted last, when it has no contacts left.
  const Case cases[] = {
      {"Acme", nullptr, "Warning: Company cannot be deleted because either it or its contacts are in use", false},
      {"Acme", "Ann", "Warning: Contact cannot be deleted because he or she is in-use", false},
      {"Bravo", "Bob", "Warning: Contact cannot be deleted because he or she is in-use", false},
      {"Charlie", "Cid", "Confirm: Are you sure you want to delete this contact?", true},
      {"Charlie", nullptr, "Confirm: Are you sure you want to delete this company's data and all its contacts?", true},
  };
  auto form = Open(forms_);
  for (const Case& c : cases) {
    boxes_.Shown.clear();
    // Yes is queued even where only a warning is expected, so a confirmation shown by mistake
    // would delete the row and fail the count as well as the box text.
    boxes_.Answers = {shell::TMessageButton::Yes};
    OnCompany(*form, c.company);
    if (c.contact != nullptr) {
      ASSERT_TRUE(Mod().tblContact->Locate("name", data::TVariant(c.contact), 0));
      QApplication::processEvents();
      Click(form->cmdConDelete);
      EXPECT_EQ(Count("contact", std::string("name='") + c.contact + "'"), c.deleted ? 0 : 1) << c.contact;
    } else {
      Click(form->cmdCoDelete);
      EXPECT_EQ(Count("company", std::string("name='") + c.company + "'"), c.deleted ? 0 : 1) << c.company;
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.company << " " << (c.contact ? c.contact : "");
  }
  // Cid's occasion went with him.
  EXPECT_EQ(Count("confest", "conrecno=30"), 0);
  // No answered No deletes nothing.
  boxes_.Answers = {shell::TMessageButton::No};
  OnCompany(*form, "Bravo");
  ASSERT_TRUE(Mod().tblContact->Locate("name", data::TVariant("Bea"), 0));
  // Bea's membership would bring up the in-use warning and the No would never be asked for. Her
  // occasion can stay, as it does not block a deletion.
  Exec("delete from groupdet where conrecno=21");
  Click(form->cmdConDelete);
  EXPECT_EQ(Count("contact", "record=21"), 1);
}

TEST_F(CompanyBrowser, EachActionOpensItsFormBehindItsModuleCode) {
  shell::TFormFactory forms;
  std::vector<std::string> log;
  for (const char* name : {"TfrmCodet", "TfrmCondet", "TfrmChgco"}) shell::RegisterPlaceholder(forms, name, &log);
  shell::TRecordingAccessCheck access;
  // The check is held by pointer and access is a local of this test, so the fixture's own check
  // has to be put back before the test ends.
  shell::SetAccessCheck(&access);
  struct Case {
    const char* button;
    const char* asked;
    const char* opened;  // "" : nothing
  };
  const Case cases[] = {
      {"cmdCoAdd", "100101 0", "TfrmCodet tag 1"},      {"cmdCoChange", "100102 0", "TfrmCodet tag 2"},
      {"cmdCoDisplay", "100103 0", "TfrmCodet tag 3"},  {"cmdConAdd", "200101 0", "TfrmCondet tag 1"},
      {"cmdConChange", "200102 0", "TfrmCondet tag 2"}, {"cmdConDisplay", "200103 0", "TfrmCondet tag 3"},
      {"cmdChangeCo", "200115 0", "TfrmChgco tag 0"},
  };
  auto form = Open(forms);
  OnCompany(*form, "Acme");
  for (const Case& c : cases) {
    // Each button is clicked twice. The code is asked for both times, but the form is opened only
    // when the answer is yes, so a refusal must leave the log empty.
    for (bool granted : {true, false}) {
      access.Asked.clear();
      access.Answers = {granted};
      log.clear();
      Click(form->findChild<QPushButton*>(c.button));
      EXPECT_EQ(access.Asked, std::vector<std::string>{c.asked}) << c.button;
      EXPECT_EQ(log, granted ? std::vector<std::string>{c.opened} : std::vector<std::string>{}) << c.button;
    }
  }
  // Enter and a double click change; the focus comes back to the grid.
  access.Answers.clear();
  log.clear();
  form->grdCompany->setFocus();
  testing::RunKeys("{enter}");
  form->grdContact->setFocus();
  testing::RunKeys("{enter}{dbl:grdContact}");
  EXPECT_EQ(log, (std::vector<std::string>{"TfrmCodet tag 2", "TfrmCondet tag 2", "TfrmCondet tag 2"}));
  EXPECT_EQ(testing::FocusName(), "grdContact");
  // Without companies only adding a company does anything.
  Exec("delete from contact; delete from company");
  RefreshTables();
  // A refresh alone keeps showing a current row another cursor deleted;
  // moving reads the table again.
  Mod().tblCompany->First();
  access.Asked.clear();
  log.clear();
  // Nine buttons are clicked but a single code is asked for, so the other eight must give up
  // before the access check and not merely before opening a form.
  for (const char* b : {"cmdCoAdd", "cmdCoChange", "cmdCoDisplay", "cmdCoDelete", "cmdConAdd", "cmdConChange",
                        "cmdConDisplay", "cmdConDelete", "cmdChangeCo"})
    Click(form->findChild<QPushButton*>(b));
  EXPECT_EQ(access.Asked, std::vector<std::string>{"100101 0"});
  EXPECT_EQ(log, std::vector<std::string>{"TfrmCodet tag 1"});
  testing::RunKeys("{esc}");
  EXPECT_FALSE(form->isVisible());
  shell::SetAccessCheck(access_.get());
}

}  // namespace
}  // namespace brask::contacts
