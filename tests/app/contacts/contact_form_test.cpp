// The contact details form on a real data folder: the field rules as a
// table, duplicate names with and without "AD" and across companies, the
// salutation "<none>", the occasions rewritten on Save, the gender
// fix-up, display mode and a failing Save.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "app/contacts/contact_form.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/lookup_combo_box.h"
#include "ui/navigator_bar.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Runs TfrmCondet against two companies with one contact each, Ann (10) at Acme and Bob (11) at
// Bravo. OnCompany has to come before Open, because the company under the cursor decides where a
// new contact goes and which names count as duplicates. Tests then type, click or move occasions
// between the two lists, save or cancel, and read the contact and confest tables back. The tag
// gives the mode: 1 adds, 2 changes and 3 displays.
class ContactForm : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    Seed("insert into company (record, name) values (1, 'Acme');"
         "insert into company (record, name) values (2, 'Bravo');"
         "insert into contact (record, corecno, name, sex, salutation, saluterecno) values (10, 1, 'Ann', 'F', "
         "'Ms.', 2);"
         "insert into contact (record, corecno, name, sex) values (11, 2, 'Bob', 'M')");
  }
  // Looks the company up by record number, and tblCompany stays on it for the forms opened
  // afterwards.
  void OnCompany(int record) { ASSERT_TRUE(Mod().tblCompany->Locate("record", data::TVariant(record), 0)); }
  std::unique_ptr<TfrmCondet> Open(int tag) {
    auto form = std::make_unique<TfrmCondet>(Mod(), shell::ProgramState(), OnTheFlyCompany(), forms_);
    form->SetTag(tag);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // Returns the texts in the order shown, so comparing them also checks the sorting of the list.
  static std::vector<std::string> Items(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // Emits the list's signal directly instead of aiming the mouse at an item, which might be
  // scrolled out of view. The text must match exactly one entry, otherwise the helper stops before
  // using the first match.
  void DoubleClick(QListWidget* list, const char* text) {
    const auto found = list->findItems(QString::fromLatin1(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    emit list->itemDoubleClicked(found.first());
    QApplication::processEvents();
  }
};

TEST_F(ContactForm, FieldRulesMarkTheFieldAndGateSave) {
  OnCompany(1);
  auto form = Open(1);
  EXPECT_EQ(form->windowTitle().toStdString(), "Adding Contact Data (Count: 1)");
  EXPECT_EQ(testing::FocusName(), "edtName");
  EXPECT_EQ(form->edtName->selectedText().toStdString(), "New Contact");
  struct Case {
    const char* control;
    const char* text;
    const char* message;
  };
  // As each field's last row is valid, a disabled Save can only come from the field under test.
  // The duplicate rule looks at the current company and compares with case: "Ann" is refused at
  // Acme, while "ann" and Bravo's "Bob" pass. An address with a display name is accepted, but one
  // without a dot in its domain is not.
  const Case cases[] = {
      {"edtName", "", "Name cannot be blank"},
      {"edtName", "Ann", "Duplicate contact name found for company"},
      {"edtName", "ann", ""},
      {"edtName", "Bob", ""},  // Bob works for another company
      {"edtEmail", "ann@acme", "E-mail address does not contain valid characters"},
      {"edtEmail", "Ann <ann@acme.com>", ""},
      {"cboSalute", "", "Field cannot be blank"},
      {"cboSalute", "Mrs.", ""},
  };
  for (const Case& c : cases) {
    QWidget* field = form->findChild<QWidget*>(c.control);
    TypeInto(field, c.text);
    EXPECT_EQ(Hint(field), c.message) << c.control << " '" << c.text << "'";
    EXPECT_EQ(form->cmdOK->isEnabled(), *c.message == 0) << c.control << " '" << c.text << "'";
  }
}

TEST_F(ContactForm, DuplicateNameWithAndWithoutAdAndAcrossCompanies) {
  OnCompany(1);
  auto form = Open(1);
  TypeInto(form->edtName, "Ann");
  EXPECT_EQ(Hint(form->edtName), "Duplicate contact name found for company");
  // Ticking the box judges the name again at once, without a visit to the name field. The three
  // clicks go on, off and on, so the contact is saved with duplicates allowed.
  Click(form->chkAllowdup);
  EXPECT_TRUE(form->chkAllowdup->isChecked());
  EXPECT_EQ(Hint(form->edtName), "");
  EXPECT_TRUE(form->cmdOK->isEnabled());
  Click(form->chkAllowdup);
  EXPECT_EQ(Hint(form->edtName), "Duplicate contact name found for company");
  Click(form->chkAllowdup);
  Click(form->cmdOK);
  EXPECT_EQ(form->windowTitle().toStdString(), "Adding Contact Data (Count : 2)");
  form->cmdCancel->click();
  // Only the new Ann carries the mark. The Ann already there keeps False, although she now shares
  // her name.
  EXPECT_EQ(Rows("contact", {"record", "corecno", "name", "allowdup"}, "corecno=1"),
            (std::vector<std::string>{"10,1,Ann,False", "12,1,Ann,True"}));
  // The same name in another company is no duplicate.
  OnCompany(2);
  auto other = Open(1);
  TypeInto(other->edtName, "Ann");
  EXPECT_EQ(Hint(other->edtName), "");
  Click(other->cmdOK);
  other->cmdCancel->click();
  // The order is by record: Bob is 11 and the new Ann is 13, as 12 went to the second Ann at Acme.
  EXPECT_EQ(Rows("contact", {"name"}, "corecno=2"), (std::vector<std::string>{"Bob", "Ann"}));
  EXPECT_TRUE(shell::ProgramState().DuplicatesChanged);
  EXPECT_EQ(shell::ProgramState().LastContactRecord, 13);
}

TEST_F(ContactForm, SalutationNoneIsStoredEmptyAndSourceTextCopied) {
  Seed("insert into source (name) values ('Trade fair')");
  OnCompany(1);
  auto form = Open(1);
  // A new contact starts with the salutation the list stands on.
  EXPECT_EQ(form->cboSalute->currentText().toStdString(), "Mr.");
  TypeInto(form->edtName, "Carl");
  TypeInto(form->cboSalute, "Dr.");
  TypeInto(form->cboSource, "Trade fair");
  Click(form->cmdOK);
  // After a save the form stays open on a fresh row, so Dora can be typed straight away.
  TypeInto(form->edtName, "Dora");
  TypeInto(form->cboSalute, "<none>");
  boxes_.Answers = {shell::TMessageButton::Yes};
  TypeInto(form->cboSource, "Web");
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm: Source not found. Do you wish to add?"});
  Click(form->cmdOK);
  form->cmdCancel->click();
  EXPECT_EQ(Rows("contact", {"name", "salutation", "saluterecno", "source", "sex"}, "record>11"),
            (std::vector<std::string>{"Carl,Dr.,8,Trade fair,M", "Dora,,19,Web,M"}));
}

TEST_F(ContactForm, OccasionsAreRewrittenToExactlyTheSelectedOnes) {
  Seed("insert into confest (record, conrecno, festrecno) values (1, 10, 5);"
       "insert into confest (record, conrecno, festrecno) values (2, 10, 6);"
       "insert into confest (record, conrecno, festrecno) values (3, 10, 7);"
       "insert into confest (record, conrecno, festrecno) values (4, 11, 8)");
  OnCompany(1);
  auto form = Open(2);
  EXPECT_EQ(form->windowTitle().toStdString(), "Changing Contact Data");
  EXPECT_EQ(Items(form->lstSelected),
            (std::vector<std::string>{"Chinese New Year", "Deepavali", "Hari Raya Puasa"}));
  // The two lists share 18 occasions: 3 selected leave 15 available. Two moved out and one moved
  // in give 2 and 16 further down.
  EXPECT_EQ(form->lstAvailable->count(), 15);
  DoubleClick(form->lstSelected, "Deepavali");
  DoubleClick(form->lstSelected, "Hari Raya Puasa");
  DoubleClick(form->lstAvailable, "Easter");
  EXPECT_EQ(Items(form->lstSelected), (std::vector<std::string>{"Chinese New Year", "Easter"}));
  EXPECT_EQ(form->lstAvailable->count(), 16);
  Click(form->cmdOK);
  EXPECT_FALSE(form->isVisible());
  // Occasion 6 is Chinese New Year, which was kept, and 36 is Easter. The rows for 5 and 7 are
  // gone.
  EXPECT_EQ(Rows("confest", {"conrecno", "festrecno"}, "conrecno=10"),
            (std::vector<std::string>{"10,6", "10,36"}));
  // Bob's row keeps its own record number 4, so the rewrite is limited to the contact being saved.
  EXPECT_EQ(Rows("confest", {"record", "festrecno"}, "conrecno=11"), std::vector<std::string>{"4,8"});
}

TEST_F(ContactForm, GenderFixUpFillsOnlyEmptyGenders) {
  // Both kinds of empty are covered: 20 and 21 are set to null, while 22 holds an empty string.
  // Contact 23 has a gender that does not fit the salutation, to show that a filled value is left
  // alone.
  Seed("insert into contact (record, corecno, name, salutation) values (20, 1, 'Cik Siti', 'Cik');"
       "insert into contact (record, corecno, name, salutation) values (21, 1, 'Mr Tan', 'Mr.');"
       "insert into contact (record, corecno, name, salutation, sex) values (22, 1, 'Mrs Lee', 'Mrs.', '');"
       "update contact set sex=null where record in (20, 21);"
       "insert into contact (record, corecno, name, salutation, sex) values (23, 1, 'Madam Ong', 'Madam', 'M')");
  ASSERT_EQ(Rows("contact", {"sex"}, "record=20"), std::vector<std::string>{""});
  OnCompany(1);
  ASSERT_TRUE(Mod().tblContact->Locate("record", data::TVariant(20), 0));
  auto form = Open(2);
  EXPECT_EQ(form->edtName->text().toStdString(), "Cik Siti");
  EXPECT_EQ(form->cboSex->currentText().toStdString(), "Female");
  // The form is cancelled on purpose: the genders are filled in when it opens and must survive
  // without a save.
  form->cmdCancel->click();
  // The fix-up reaches beyond the contact shown. Cik and Mrs. give F and Mr. gives M, while 23
  // stays M despite "Madam".
  EXPECT_EQ(Rows("contact", {"record", "sex"}, "corecno=1"),
            (std::vector<std::string>{"10,F", "20,F", "21,M", "22,F", "23,M"}));
}

TEST_F(ContactForm, DisplayModeIsReadOnlyAndFollowsTheNavigator) {
  Seed("insert into contact (record, corecno, name, sex) values (12, 1, 'Cat', 'F');"
       "insert into confest (record, conrecno, festrecno) values (1, 12, 8)");
  OnCompany(1);
  auto form = Open(3);
  EXPECT_EQ(form->windowTitle().toStdString(), "Displaying Contact Data");
  EXPECT_FALSE(form->cmdOK->isVisible());
  EXPECT_EQ(form->cmdCancel->text().toStdString(), "Close");
  EXPECT_FALSE(form->lstAvailable->isVisible());
  EXPECT_EQ(form->lblSelected->text().toStdString(), "Selected");
  EXPECT_EQ(form->cboCompany->currentText().toStdString(), "Acme");
  EXPECT_TRUE(form->edtName->isReadOnly());
  EXPECT_TRUE(form->navContact->isVisible());
  EXPECT_EQ(form->edtName->text().toStdString(), "Ann");
  EXPECT_TRUE(Items(form->lstSelected).empty());
  // Moving to the next contact has to reload the occasions as well as the fields: Ann has none and
  // Cat has one.
  Click(form->navContact->Button(ui::TNavigateButton::nbNext));
  EXPECT_EQ(form->edtName->text().toStdString(), "Cat");
  EXPECT_EQ(Items(form->lstSelected), std::vector<std::string>{"Christmas"});
  testing::Screenshot(form.get(), "contact_form_display.png");
}

TEST_F(ContactForm, AFailingSaveSaysWhyAndKeepsTheRow) {
  // A next number already taken: the post is refused.
  Exec("delete from nextnum where tablename='contact'; insert into nextnum (tablename, lastno) values ('contact', 10)");
  OnCompany(1);
  auto form = Open(1);
  TypeInto(form->edtName, "Dan");
  testing::Screenshot(form.get(), "contact_form.png");
  Click(form->cmdOK);
  // An ASSERT, because the lines below index the first box and would read past the end if none had
  // been shown.
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_EQ(boxes_.Shown[0].Caption, "Warning");
  // Only the start of the message is compared, as the rest is the reason for the refusal.
  EXPECT_EQ(boxes_.Shown[0].Text.rfind("Unable to save data - ", 0), 0u) << boxes_.Shown[0].Text;
  EXPECT_EQ(testing::FocusName(), "edtName");
  EXPECT_EQ(form->edtName->text().toStdString(), "Dan");
  // The refused attempt used up 11, so the same row goes in as 12 on the second try without
  // anything being retyped.
  Click(form->cmdOK);
  form->cmdCancel->click();
  EXPECT_EQ(Rows("contact", {"record", "name"}, "corecno=1"), (std::vector<std::string>{"10,Ann", "12,Dan"}));
}

}  // namespace
}  // namespace brask::contacts
