// The company details form on a real data folder: the add loop and its
// caption, the field rules as a table, towns, areas and business types
// added from their drop-downs, change and display modes.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/contacts/company_form.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/lookup_combo_box.h"
#include "ui/navigator_bar.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Runs TfrmCodet in its three modes, chosen by the tag: 1 adds, 2 changes and 3 displays. Tests
// type into the controls, leave them so that the field rules run, and then save or cancel. Results
// are read from the hints and the Save button, from the stored rows, and from ProgramState, where
// the form leaves the last record and the changed flag. Change and display work on the row where
// tblCompany stands, so that cursor has to be placed before the form opens.
class CompanyForm : public ContactsTest {
 protected:
  // The tag is set before the window is shown, so that the form comes up already in its mode, with
  // the matching caption and focus.
  std::unique_ptr<TfrmCodet> Open(int tag) {
    auto form = std::make_unique<TfrmCodet>(Mod(), shell::ProgramState(), OnTheFlyCompany());
    form->SetTag(tag);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
};

TEST_F(CompanyForm, AddLoopCountsThreeCompaniesWithNumbersFromNextnum) {
  auto form = Open(1);
  EXPECT_EQ(form->windowTitle().toStdString(), "Adding Company Data (Count: 1)");
  EXPECT_EQ(testing::FocusName(), "edtName");
  EXPECT_EQ(form->edtName->selectedText().toStdString(), "New Company");
  for (const char* name : {"Alpha Trading", "Beta Works", "Gamma Sdn Bhd"}) {
    // No clearing is needed: the suggested name is selected, so the first key typed replaces it.
    testing::RunKeys(name);
    Click(form->cmdOK);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->edtName->selectedText().toStdString(), "New Company");
  }
  // The caption counts the company being entered, not those saved: after three saves it stands at
  // 4. The spacing around the colon also differs from the opening caption.
  EXPECT_EQ(form->windowTitle().toStdString(), "Adding Company Data (Count : 4)");
  form->cmdCancel->click();
  // Town 1 is the one the drop-down stands on when the form opens. The area is 0 because this test
  // has no area of that name, and the business type is 0 because it was never visited.
  EXPECT_EQ(Rows("company", {"record", "name", "townrecno", "arearecno", "busirecno"}),
            (std::vector<std::string>{"1,Alpha Trading,1,0,0", "2,Beta Works,1,0,0", "3,Gamma Sdn Bhd,1,0,0"}));
  // The fourth row was begun but cancelled, and it used up no number.
  EXPECT_EQ(Rows("nextnum", {"lastno"}, "tablename='company'"), std::vector<std::string>{"3"});
  EXPECT_EQ(shell::ProgramState().LastCompanyRecord, 3);
  EXPECT_TRUE(shell::ProgramState().GridChanged);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CompanyForm, FieldRulesMarkTheFieldAndGateSave) {
  Seed("insert into company (record, name, code) values (7, 'Acme', 'C1')");
  auto form = Open(1);
  struct Case {
    const char* control;
    const char* text;
    const char* message;  // "" : good
  };
  // The rows run in order on one open form, and the last row for each field leaves it valid. Save
  // therefore depends only on the field being tested. Names and codes are compared with case, so
  // "acme" passes beside "Acme" and "c1" beside "C1", while a name of blanks counts as empty.
  const Case cases[] = {
      {"edtName", "", "Name cannot be blank"},
      {"edtName", "   ", "Name cannot be blank"},
      {"edtName", "Acme", "Duplicate name found"},
      {"edtName", "acme", ""},
      {"edtName", "Acme Two", ""},
      {"edtEmail", "sales", "E-mail address does not contain valid characters"},
      {"edtEmail", "sales+x@acme.com", "E-mail address does not contain valid characters"},
      {"edtEmail", "sales@acme.com", ""},
      {"edtEmail", "", ""},
      {"edtPostcode", "12a45", "Postcode can only contain digits"},
      {"edtPostcode", "1234", "There must be 5 digits for the postcode"},
      {"edtPostcode", "", ""},
      {"edtPostcode", "50450", ""},
      {"edtCode", "C1", "Duplicate code not allowed"},
      {"edtCode", "c1", ""},
      {"edtCode", "", ""},
  };
  for (const Case& c : cases) {
    QWidget* field = form->findChild<QWidget*>(c.control);
    TypeInto(field, c.text);
    EXPECT_EQ(Hint(field), c.message) << c.control << " '" << c.text << "'";
    EXPECT_EQ(Bad(field), *c.message != 0) << c.control << " '" << c.text << "'";
    EXPECT_EQ(form->cmdOK->isEnabled(), *c.message == 0) << c.control << " '" << c.text << "'";
  }
  // The path: a letter in the postcode keeps Save disabled.
  TypeInto(form->edtPostcode, "12a45");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  EXPECT_EQ(Hint(form->edtPostcode), "Postcode can only contain digits");
  // A mouse click on a disabled button does nothing, so the count stays at the one seeded company.
  Click(form->cmdOK);
  EXPECT_EQ(Count("company"), 1);
}

TEST_F(CompanyForm, SaveJudgesTheEditItLeaves) {
  Seed("insert into company (record, name) values (7, 'Acme')");
  auto form = Open(1);
  // Typed and saved at once, before the name's rule ran on leaving it.
  form->edtName->selectAll();
  testing::RunKeys("Acme");
  // click() is used instead of the mouse because it does not move the focus. The name field has
  // not been left, so the save itself has to run the rule.
  form->cmdOK->click();
  QApplication::processEvents();
  EXPECT_EQ(Hint(form->edtName), "Duplicate name found");
  EXPECT_EQ(Count("company"), 1);
}

TEST_F(CompanyForm, TownsAreasAndBusinessTypesAddedFromTheirDropDowns) {
  Seed("insert into area (record, name) values (4, 'KUALA LUMPUR')");
  auto form = Open(1);
  // Opening took the town the list stands on and the area of its name.
  EXPECT_EQ(form->cboTown->currentText().toStdString(), "KUALA LUMPUR");
  EXPECT_EQ(form->cboArea->currentText().toStdString(), "KUALA LUMPUR");
  boxes_.Answers = {shell::TMessageButton::Yes};
  // The text is turned to upper case before it is looked up and added. One Yes adds IPOH both as a
  // town and as an area, with no second question for the area.
  TypeInto(form->cboTown, "ipoh");
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm: Town not found. Do you wish to add?"});
  EXPECT_EQ(boxes_.Shown.back().Default, shell::TMessageButton::No);
  EXPECT_EQ(form->cboTown->currentText().toStdString(), "IPOH");
  EXPECT_EQ(form->cboArea->currentText().toStdString(), "IPOH");
  // A refused area keeps the text and the focus.
  boxes_.Answers = {shell::TMessageButton::No};
  TypeInto(form->cboArea, "north");
  EXPECT_EQ(testing::FocusName(), "cboArea");
  EXPECT_EQ(form->cboArea->currentText().toStdString(), "NORTH");
  boxes_.Answers = {shell::TMessageButton::Yes};
  // Leaving the field again repeats the question for the text that was kept, and this time the Yes
  // adds NORTH.
  testing::RunKeys("{tab}");
  form->pgcCompany->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_EQ(testing::FocusName(), "cboBusiness1");
  boxes_.Answers = {shell::TMessageButton::Yes};
  // Index 2 is the third business type, stored in busirecno3. Unlike towns and areas, the text
  // keeps its case.
  TypeInto(form->cboBusiness[2], "Retail");
  form->edtName->setFocus();
  testing::RunKeys("{selectall}Ipoh Traders");
  Click(form->cmdOK);
  form->cmdCancel->click();
  // The first business type was left empty (null, as a drop-down left
  // empty writes).
  EXPECT_EQ(Rows("town", {"record", "name"}),
            (std::vector<std::string>{"1,KUALA LUMPUR", "2,PETALING JAYA", "3,IPOH"}));
  EXPECT_EQ(Rows("area", {"record", "name"}), (std::vector<std::string>{"4,KUALA LUMPUR", "5,IPOH", "6,NORTH"}));
  EXPECT_EQ(Rows("business", {"record", "name"}), std::vector<std::string>{"1,Retail"});
  // Town 3 is IPOH. Area 6 is NORTH, chosen after IPOH had been filled in as area 5. The empty
  // field is the first business type, and the final 1 is Retail.
  EXPECT_EQ(Rows("company", {"name", "townrecno", "arearecno", "busirecno", "busirecno3"}),
            std::vector<std::string>{"Ipoh Traders,3,6,,1"});
}

TEST_F(CompanyForm, ChangeClosesAfterSaveAndDisplayIsReadOnly) {
  Seed("insert into company (record, name, postcode) values (7, 'Acme', '50450');"
       "insert into company (record, name) values (8, 'Bravo')");
  // Puts the cursor on record 7, the row that Open(2) then edits.
  Mod().tblCompany->First();
  {
    auto form = Open(2);
    EXPECT_EQ(form->windowTitle().toStdString(), "Changing Company Data");
    // Its own name is no duplicate.
    TypeInto(form->edtName, "Acme");
    EXPECT_TRUE(form->cmdOK->isEnabled());
    TypeInto(form->edtName, "Acme Holdings");
    Click(form->cmdOK);
    EXPECT_FALSE(form->isVisible());
  }
  EXPECT_EQ(Rows("company", {"record", "name"}), (std::vector<std::string>{"7,Acme Holdings", "8,Bravo"}));
  EXPECT_EQ(shell::ProgramState().LastCompanyRecord, 7);
  auto form = Open(3);
  EXPECT_EQ(form->windowTitle().toStdString(), "Displaying Company Data");
  EXPECT_FALSE(form->cmdOK->isVisible());
  EXPECT_EQ(form->cmdCancel->text().toStdString(), "Close");
  EXPECT_EQ(testing::FocusName(), "cmdCancel");
  EXPECT_TRUE(form->navCompany->isVisible());
  EXPECT_TRUE(form->edtName->isReadOnly());
  EXPECT_TRUE(form->cboTown->lineEdit()->isReadOnly());
  testing::Screenshot(form.get(), "company_form_display.png");
  form->cmdCancel->click();
  // Set before the form is opened, since the navigator is expected to be hidden from the start
  // when the form is called from the main window.
  shell::ProgramState().CalledFromMain = true;
  auto fromMain = Open(3);
  EXPECT_FALSE(fromMain->navCompany->isVisible());
}

TEST_F(CompanyForm, CancelDiscardsTheNewRow) {
  auto form = Open(1);
  testing::RunKeys("Never Saved");
  testing::Screenshot(form.get(), "company_form.png");
  testing::RunKeys("{esc}");
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(Count("company"), 0);
  // A table left in insert state would still hold the abandoned row, and RefreshTables skips
  // tables that are not browsing.
  EXPECT_EQ(Mod().tblCompany->State(), data::dsBrowse);
}

}  // namespace
}  // namespace brask::contacts
