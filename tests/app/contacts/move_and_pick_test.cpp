// Moving a contact to another company and the contact pick list.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/contacts/move_contact_form.h"
#include "app/contacts/pick_list_form.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/data_grid.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Exercises two dialogs on seeded contacts: one moves the current contact to another company, the
// other picks a contact from a list. The move is allowed only with a known company and the word
// YES, and is checked against the stored rows. The pick list takes its starting text from
// ProgramState().PickResult and leaves its answer there as name, bracket and record number, so
// that text must be set before the form opens.
class MoveContact : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // The contact is also a member of a group, so that the move can be shown to leave the
    // membership alone.
    Seed("insert into company (record, name) values (1, 'Acme');"
         "insert into company (record, name) values (2, 'Bravo');"
         "insert into contact (record, corecno, name, email, sex) values (10, 1, 'Ann', 'ann@acme.com', 'F');"
         "insert into groupdet (grprecno, conrecno) values (1, 10)");
    EXPECT_TRUE(Mod().tblCompany->Locate("record", data::TVariant(1), 0));
  }
  // Shows the form and runs pending events, so that the focus has settled before a test asks for
  // it.
  std::unique_ptr<TfrmChgco> Open() {
    auto form = std::make_unique<TfrmChgco>(Mod());
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
};

TEST_F(MoveContact, ChangeNeedsAChosenCompanyAndYes) {
  auto form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "Change Company Name For Contact");
  EXPECT_EQ(form->edtContact->text().toStdString(), "Ann");
  EXPECT_EQ(form->edtCompany->text().toStdString(), "Acme");
  EXPECT_EQ(testing::FocusName(), "cboNewCompany");
  EXPECT_TRUE(Bad(form->cboNewCompany));
  EXPECT_EQ(Hint(form->cboNewCompany), "New company name cannot be blank");
  struct Case {
    const char* company;  // typed into the drop-down
    const char* typed;    // typed into the confirmation
    const char* shown;
    bool enabled;
  };
  // All cases run on one form, each replacing the texts of the one before, so OK must turn off
  // again as well as on: "ye" follows an accepted "yes". Letters are raised to capitals while
  // typing, which is why "YeS" counts, and only the whole word will do.
  const Case cases[] = {
      {"", "yes", "YES", false},       {"Bravo", "yes", "YES", true}, {"Bravo", "ye", "YE", false},
      {"Bravo", "YeS", "YES", true},   {"Bravo", "no", "NO", false},  {"", "YES", "YES", false},
  };
  for (const Case& c : cases) {
    TypeInto(form->cboNewCompany, c.company);
    TypeInto(form->edtConfirm, c.typed);
    EXPECT_EQ(form->edtConfirm->text().toStdString(), c.shown) << c.company << "/" << c.typed;
    EXPECT_EQ(form->cmdOK->isEnabled(), c.enabled) << c.company << "/" << c.typed;
  }
  // A name the list lacks is refused: the focus stays.
  TypeInto(form->cboNewCompany, "Charlie");
  EXPECT_EQ(testing::FocusName(), "cboNewCompany");
  EXPECT_TRUE(Bad(form->cboNewCompany));
}

TEST_F(MoveContact, YesTypedMovesTheContactAndNothingElse) {
  auto form = Open();
  TypeInto(form->cboNewCompany, "Bravo");
  TypeInto(form->edtConfirm, "yes");
  testing::Screenshot(form.get(), "move_contact.png");
  Click(form->cmdOK);
  EXPECT_FALSE(form->isVisible());
  // Only corecno differs from the seeded row: 1 has become 2.
  EXPECT_EQ(Rows("contact", {"record", "corecno", "name", "email", "sex"}),
            std::vector<std::string>{"10,2,Ann,ann@acme.com,F"});
  EXPECT_EQ(Rows("groupdet", {"grprecno", "conrecno"}), std::vector<std::string>{"1,10"});
}

TEST_F(MoveContact, ACompanyGoneMeanwhileIsReported) {
  auto form = Open();
  TypeInto(form->cboNewCompany, "Bravo");
  TypeInto(form->edtConfirm, "yes");
  // The company is deleted after it was chosen and confirmed, so the form's own checks have passed
  // and only the search made by OK can notice.
  Exec("delete from company where record=2");
  Click(form->cmdOK);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Warning: Unable to locate record for company name chosen"});
  // The refusal also wipes the confirmation, so YES has to be typed again before another try.
  EXPECT_EQ(form->edtConfirm->text().toStdString(), "");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  EXPECT_EQ(testing::FocusName(), "cboNewCompany");
  EXPECT_EQ(Rows("contact", {"corecno"}), std::vector<std::string>{"1"});
}

class PickList : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Name order and record order differ on purpose: Sales Office has the highest record, 125, but
    // stands second by name.
    Seed("insert into company (record, name) values (1, 'Acme');"
         "insert into contact (record, corecno, name) values (10, 1, 'Ann');"
         "insert into contact (record, corecno, name) values (125, 1, 'Sales Office');"
         "insert into contact (record, corecno, name) values (11, 1, 'Zoe')");
  }
  std::unique_ptr<TfrmHelpform> Open() {
    auto form = std::make_unique<TfrmHelpform>(Mod(), shell::ProgramState());
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  std::string CurrentContact() { return Mod().qryHelpcontact->FieldByName("contact")->AsString(); }
};

TEST_F(PickList, StartsOnThePickedContactAndAnswersNameAndRecord) {
  shell::ProgramState().PickResult = "Sales Office";
  auto form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "Help Display for Contacts");
  EXPECT_EQ(testing::FocusName(), "hlpTables");
  EXPECT_EQ(CurrentContact(), "Sales Office");
  // Row 1, counted from 0, is the second one: the list is sorted by name. By record number it
  // would be row 2.
  EXPECT_EQ(form->hlpTables->currentIndex().row(), 1);
  testing::Screenshot(form.get(), "pick_list.png");
  Click(form->cmdOK);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(shell::ProgramState().PickResult, "Sales Office[125");
}

TEST_F(PickList, CloseKeepsTheTextAndEnterPicksTheRowShown) {
  struct Case {
    const char* before;
    const char* keys;
    const char* after;
  };
  // Enter stores the current row as name and record, so "Zoe" becomes "Zoe[11". Escape and Close
  // leave PickResult exactly as it was, even when its text matches no contact.
  const Case cases[] = {
      {"Sales Office[125", "{esc}", "Sales Office[125"},  // no exact name: the first row, kept on Close
      {"Zoe", "{enter}", "Zoe[11"},
      {"", "{enter}", "Ann[10"},
      {"nobody", "{click:cmdCancel}", "nobody"},
  };
  for (const Case& c : cases) {
    // Set on every pass, because the pass before left its own result in the shared state.
    shell::ProgramState().PickResult = c.before;
    auto form = Open();
    testing::RunKeys(c.keys);
    EXPECT_FALSE(form->isVisible()) << c.before;
    EXPECT_EQ(shell::ProgramState().PickResult, c.after) << c.before;
  }
}

}  // namespace
}  // namespace brask::contacts
