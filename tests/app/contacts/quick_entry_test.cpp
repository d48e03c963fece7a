// Quick entry: the company chosen by name, a company not yet known added
// through the company form on the way, and what closing without Save
// leaves behind.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "app/contacts/company_form.h"
#include "app/contacts/contact_form.h"
#include "app/shell/common_routines.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/lookup_combo_box.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Tests entering a contact together with its company, including the detour in which an unknown
// company is added from within the entry form. Typing an unknown name and leaving the box asks a
// question; Yes opens the company form modally, and the two forms share OnTheFlyCompany() while it
// is open. The tests then save or cancel and check which contact and company rows remain. Answers
// and modal handlers must be in place before the name is typed, since the whole detour runs inside
// that call.
class QuickEntry : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // The highest records are company 2 and contact 11, so the tests can expect a new company to
    // be 3 and a new contact 12.
    Seed("insert into company (record, name) values (1, 'Acme');"
         "insert into company (record, name) values (2, 'Bravo');"
         "insert into contact (record, corecno, name, sex) values (10, 1, 'Ann', 'F');"
         "insert into contact (record, corecno, name, sex) values (11, 2, 'Bob', 'M')");
    // Set before any form is opened: together with the tag it makes the contact form come up as
    // quick entry.
    shell::ProgramState().TableSelector = "quickcontact";
  }
  // The registry is a parameter so that a test can put its own company form in place of the real
  // one.
  std::unique_ptr<TfrmCondet> Open(const shell::TFormFactory& forms) {
    auto form = std::make_unique<TfrmCondet>(Mod(), shell::ProgramState(), OnTheFlyCompany(), forms);
    form->SetTag(1);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // The company form, when it opens, is saved as it comes (its name is
  // the one typed into quick entry).
  void SaveCompanyFormWhenItOpens(std::string* nameShown) {
    // The string behind nameShown is written later, when the form opens, so it must outlive that
    // moment. A failed ASSERT leaves only this handler, not the test.
    shell::testing::WhenModal([nameShown](QWidget* modal) {
      auto* codet = dynamic_cast<TfrmCodet*>(modal);
      ASSERT_NE(codet, nullptr);
      *nameShown = codet->edtName->text().toStdString();
      QTest::mouseClick(codet->cmdOK, Qt::LeftButton);
    });
  }
};

TEST_F(QuickEntry, NewCompanyAddedOnTheWayBecomesTheContactsCompany) {
  auto form = Open(forms_);
  EXPECT_EQ(form->windowTitle().toStdString(), "Quick Entry Of Contact Data (Count: 1)");
  EXPECT_EQ(testing::FocusName(), "cboCompany");
  boxes_.Answers = {shell::TMessageButton::Yes};
  std::string nameShown;
  SaveCompanyFormWhenItOpens(&nameShown);
  TypeInto(form->cboCompany, "Newco Sdn Bhd");
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm: Company not found. Do you wish to add?"});
  // Yes is the default button, so Enter alone would go on to add the company.
  EXPECT_EQ(boxes_.Shown[0].Default, shell::TMessageButton::Yes);
  EXPECT_EQ(nameShown, "Newco Sdn Bhd");
  // The flag shared with the company form must be down again once the detour is over.
  EXPECT_FALSE(OnTheFlyCompany().Adding);
  EXPECT_EQ(form->cboCompany->currentText().toStdString(), "Newco Sdn Bhd");
  EXPECT_FALSE(Bad(form->cboCompany));
  TypeInto(form->edtName, "Zed");
  Click(form->cmdOK);
  EXPECT_EQ(form->windowTitle().toStdString(), "Quick Entry Of Contact Data (Count : 2)");
  // The next contact starts with the company just used.
  EXPECT_EQ(form->cboCompany->currentText().toStdString(), "Newco Sdn Bhd");
  EXPECT_EQ(testing::FocusName(), "cboCompany");
  form->cmdCancel->click();
  EXPECT_EQ(Rows("company", {"record", "name"}, "record=3"), std::vector<std::string>{"3,Newco Sdn Bhd"});
  // Zed points to company 3, the one added on the way. The second entry, started by Save and then
  // cancelled, leaves no row.
  EXPECT_EQ(Rows("contact", {"record", "corecno", "name"}, "name='Zed'"), std::vector<std::string>{"12,3,Zed"});
  // The contacts follow the current company again.
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
}

TEST_F(QuickEntry, ClosedWithoutSaveAfterTheDetourLeavesNoContactButKeepsTheCompany) {
  auto form = Open(forms_);
  boxes_.Answers = {shell::TMessageButton::Yes};
  std::string nameShown;
  SaveCompanyFormWhenItOpens(&nameShown);
  TypeInto(form->cboCompany, "Newco");
  TypeInto(form->edtName, "Zed");
  form->cmdCancel->click();
  // The company was saved by its own form, so cancelling the contact does not take it back.
  EXPECT_EQ(Rows("company", {"name"}, "record=3"), std::vector<std::string>{"Newco"});
  EXPECT_EQ(Rows("contact", {"record"}), (std::vector<std::string>{"10", "11"}));
}

TEST_F(QuickEntry, AContactStoredDuringTheDetourGoesAgainWithItsOccasions) {
  // A company form that stores the contact row meanwhile (and an occasion
  // of it), as any other window sharing the tables might.
  shell::TFormFactory forms;
  std::vector<std::string> log;
  // Adds the company as the real form would, but also posts the half-entered contact as record 12
  // and gives it an occasion.
  shell::RegisterPlaceholder(forms, "TfrmCodet", &log, [this](int) {
    Exec("insert into company (record, name) values (3, 'Newco')");
    shell::PostTable(*Mod().tblContact);
    Exec("insert into confest (record, conrecno, festrecno) values (50, 12, 5)");
  });
  auto form = Open(forms);
  boxes_.Answers = {shell::TMessageButton::Yes};
  TypeInto(form->cboCompany, "Newco");
  EXPECT_EQ(log, std::vector<std::string>{"TfrmCodet tag 1"});
  EXPECT_FALSE(Bad(form->cboCompany));
  ASSERT_EQ(Count("contact", "record=12"), 1);
  // The row is already stored and is now being edited, so cancelling the edit alone would leave it
  // in the table. Cancel has to delete contact 12 and its occasion too, while company 3 stays.
  EXPECT_EQ(Mod().tblContact->State(), data::dsEdit);
  form->cmdCancel->click();
  EXPECT_EQ(Count("contact", "record=12"), 0);
  EXPECT_EQ(Count("confest", "conrecno=12"), 0);
  EXPECT_EQ(Count("company", "record=3"), 1);
}

TEST_F(QuickEntry, ARefusedCompanyStaysBadUntilAKnownOneIsChosen) {
  auto form = Open(forms_);
  boxes_.Answers = {shell::TMessageButton::No};
  TypeInto(form->cboCompany, "Nowhere Ltd");
  EXPECT_TRUE(Bad(form->cboCompany));
  EXPECT_EQ(Hint(form->cboCompany), "Company name is not valid or has not been added");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  EXPECT_EQ(testing::FocusName(), "cboCompany");
  // The focus never left the box, so the refused text is selected first and the new keys replace
  // it.
  form->cboCompany->lineEdit()->selectAll();
  testing::RunKeys("Bravo");
  Tab();
  EXPECT_FALSE(Bad(form->cboCompany));
  EXPECT_TRUE(form->cmdOK->isEnabled());
  TypeInto(form->edtName, "Bob");
  // Bravo already has a Bob, record 11. The check goes by the company just chosen, not by Acme,
  // where no Bob exists.
  EXPECT_EQ(Hint(form->edtName), "Duplicate contact name found for company");
  TypeInto(form->edtName, "Bea");
  testing::Screenshot(form.get(), "quick_entry.png");
  Click(form->cmdOK);
  form->cmdCancel->click();
  EXPECT_EQ(Rows("contact", {"corecno", "name"}, "record=12"), std::vector<std::string>{"2,Bea"});
  EXPECT_EQ(Count("company"), 2);
}

}  // namespace
}  // namespace brask::contacts
