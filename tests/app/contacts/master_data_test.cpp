// The master-data browse and detail forms over every row of the masters'
// table, the add loop, in-use refusals, the group cascade, renaming a
// source or salutation, and search groups.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/contacts/master_browse_form.h"
#include "app/contacts/master_detail_form.h"
#include "app/contacts/master_tables.h"
#include "app/shell/module_access.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/data_grid.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

class MasterData : public ContactsTest {
 protected:
  std::unique_ptr<TfrmBusibrow> Browse(int tag, const shell::TFormFactory& forms) {
    auto form = std::make_unique<TfrmBusibrow>(Mod(), shell::ProgramState(), forms);
    form->SetTag(tag);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // The selector names the table and has to be set before the form is made. Tag 1 adds a row; tag
  // 2 changes the one the table stands on, so call On() first for that.
  std::unique_ptr<TfrmBusidet> Detail(const std::string& selector, int tag) {
    shell::ProgramState().TableSelector = selector;
    auto form = std::make_unique<TfrmBusidet>(Mod(), shell::ProgramState());
    form->SetTag(tag);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // Takes the bare table name, "group" included; the SQL helpers need that one in quotes. A failed
  // ASSERT ends this helper, not the test that called it.
  void On(const std::string& table, int record) {
    ASSERT_TRUE(Mod().TableComponent(table)->Locate("record", data::TVariant(record), 0));
  }
};

TEST_F(MasterData, EveryMasterTableByItsTagAndSelector) {
  struct Case {
    int tag;
    const char* table;
    const char* caption;
    const char* codes;  // asked for add, change, delete
    const char* firstName;  // the detail form's first row as shown
    const char* typed;
    const char* stored;
    int record;  // of the row saved
  };
  // Business types, areas and towns number from nextnum (towns follow
  // the two default ones, occasions the highest default, 40); sources,
  // salutations and groups are numbered by the engine (salutations after
  // 21, the table's last value).
  const Case cases[] = {
      {400100, "business", "Manage Business Type Data", "400101 0,400102 0,400103 0", "New Business Type",
       "Retail", "Retail", 1},
      {500100, "festival", "Manage Special Occasion Data", "500101 0,500102 0,500103 0", "New Special Occasion",
       "Diwali", "Diwali", 41},
      {500200, "area", "Manage Area Data", "500201 0,500202 0,500203 0", "NEW AREA", "north", "NORTH", 1},
      {500300, "town", "Manage Town Data", "500301 0,500302 0,500303 0", "NEW TOWN", "ipoh", "IPOH", 3},
      {500400, "source", "Manage Source Data", "500405 0,500410 0,500415 0", "New Source", "Web", "Web", 1},
      {500500, "salute", "Manage Salutation Data", "500505 0,500510 0,500515 0", "New", "Prof.", "Prof.", 22},
      {500600, "group", "Manage Group Data", "500605 0,500610 0,500615 0", "New Group", "Golf", "Golf", 1},
      {123, "business", "Manage Business Type Data", "400101 0,400102 0,400103 0", "New Business Type", "Hotel",
       "Hotel", 2},
  };
  // The browse forms below get this placeholder in place of the detail form. It notes the selector
  // while it is open, because the browse form sets it back to "N/A" afterwards.
  shell::TFormFactory forms;
  std::vector<std::string> log;
  std::string selectorSeen;
  shell::RegisterPlaceholder(forms, "TfrmBusidet", &log,
                             [&](int) { selectorSeen = shell::ProgramState().TableSelector; });
  shell::TRecordingAccessCheck access;
  // The cases share one database, so their order matters. The last has a tag that belongs to no
  // table and falls back to business types; its row gets number 2 because Retail took 1 in the
  // first case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // group is a reserved word in SQL and has to be quoted in statements, while the selector and
    // On() take it bare.
    const std::string sqlTable = c.table == std::string("group") ? "\"group\"" : c.table;
    // The detail form: its first row, the capitals, the number.
    {
      auto detail = Detail(c.table, 1);
      EXPECT_EQ(detail->windowTitle().toStdString(),
                "Adding " + MasterBySelector(c.table).DetailWord + " Data (Count: 1)");
      EXPECT_EQ(detail->edtName->text().toStdString(), c.firstName);
      // The suggested name is selected, so the keys typed next replace it instead of adding to it.
      EXPECT_EQ(detail->edtName->selectedText().toStdString(), c.firstName);
      testing::RunKeys(c.typed);
      // Saving in add mode keeps the form open for the next row: the caption's count goes from 1
      // to 2. Cancel is what ends the loop.
      Click(detail->cmdOK);
      EXPECT_EQ(detail->windowTitle().toStdString(),
                "Adding " + MasterBySelector(c.table).DetailWord + " Data (Count: 2)");
      detail->cmdCancel->click();
    }
    EXPECT_EQ(Rows(sqlTable, {"record", "name"}, "name='" + std::string(c.stored) + "'"),
              std::vector<std::string>{std::to_string(c.record) + "," + c.stored});
    RefreshTables();
    // The browse form on that row: caption, and each code asked with the
    // selector set for the detail form.
    shell::SetAccessCheck(&access);
    access.Asked.clear();
    // One yes each for add, change and delete, so that a refused code cannot hide the step behind
    // it.
    access.Answers = {true, true, true};
    log.clear();
    boxes_.Shown.clear();
    // No keeps the row, and the question alone shows that the delete got past the access check.
    boxes_.Answers = {shell::TMessageButton::No};
    auto browse = Browse(c.tag, forms);
    EXPECT_EQ(browse->windowTitle().toStdString(), c.caption);
    EXPECT_EQ(browse->cmdAssign->isVisible(), std::string(c.table) == "group");
    Click(browse->cmdAdd);
    EXPECT_EQ(selectorSeen, c.table);
    EXPECT_EQ(shell::ProgramState().TableSelector, "N/A");
    // Change and Delete act on the row the table stands on, so it is put on the one just saved.
    On(c.table, c.record);
    Click(browse->cmdChange);
    Click(browse->cmdDelete);
    std::string asked;
    for (const std::string& a : access.Asked) asked += (asked.empty() ? "" : ",") + a;
    EXPECT_EQ(asked, c.codes);
    // Delete opens no form, so two entries for three clicks.
    EXPECT_EQ(log, (std::vector<std::string>{"TfrmBusidet tag 1", "TfrmBusidet tag 2"}));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm: Are you sure you want to delete this " +
                                                MasterBySelector(c.table).MessageWord + "'s data?"});
    // The recording check is a local of this test, so the fixture's own is put back before the
    // next case and before the test ends.
    shell::SetAccessCheck(access_.get());
  }
}

TEST_F(MasterData, ThreeTownsInARowFromTheBrowser) {
  auto browse = Browse(500300, forms_);
  std::string caption;
  // Set up before Add is clicked, because that click does not return until the modal detail form
  // closes. The Cancel at the end of the callback is what closes it.
  shell::testing::WhenModal([&](QWidget* modal) {
    for (const char* name : {"ipoh", "Klang", "seremban"}) {
      testing::RunKeys(name);
      QTest::mouseClick(modal->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
      QApplication::processEvents();
    }
    caption = modal->windowTitle().toStdString();
    testing::Screenshot(modal, "master_detail.png");
    QTest::mouseClick(modal->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
  });
  Click(browse->cmdAdd);
  // Three saves take the count from 1 to 4, the number of the row that would come next.
  EXPECT_EQ(caption, "Adding Town Data (Count: 4)");
  EXPECT_EQ(Rows("town", {"name"}),
            (std::vector<std::string>{"KUALA LUMPUR", "PETALING JAYA", "IPOH", "KLANG", "SEREMBAN"}));
  Activate(browse.get());
  testing::Screenshot(browse.get(), "master_browse.png");
  // The two default towns and the three new ones.
  EXPECT_EQ(browse->grdGrid->model()->rowCount(), 5);
}

TEST_F(MasterData, NameRulesOfTheDetailForm) {
  Seed("insert into business (record, name) values (1, 'Retail')");
  auto detail = Detail("business", 1);
  struct Case {
    const char* text;
    const char* message;
  };
  // The comparison is exact: with Retail stored, another case or a trailing space makes a
  // different name, and both are accepted.
  for (const Case& c : {Case{"", "Name cannot be blank"}, Case{"Retail", "Duplicate name found"},
                        Case{"retail", ""}, Case{"Retail ", ""}}) {
    TypeInto(detail->edtName, c.text);
    EXPECT_EQ(Hint(detail->edtName), c.message) << c.text;
    // The message is empty when its first character is 0, so Save has to be enabled in exactly the
    // cases without a hint.
    EXPECT_EQ(detail->cmdOK->isEnabled(), *c.message == 0) << c.text;
  }
  // Typing while Save is disabled judges at once.
  TypeInto(detail->edtName, "");
  detail->edtName->setFocus();
  testing::RunKeys("Hotel");
  EXPECT_TRUE(detail->cmdOK->isEnabled());
  // Its own name is no duplicate when changing.
  detail->cmdCancel->click();
  On("business", 1);
  auto change = Detail("business", 2);
  EXPECT_EQ(change->windowTitle().toStdString(), "Changing Business Type Data");
  // The same text was refused as a duplicate while adding; here the row found is the one being
  // changed.
  TypeInto(change->edtName, "Retail");
  EXPECT_EQ(Hint(change->edtName), "");
}

TEST_F(MasterData, InUseRowsAreRefusedAndGroupsTakeTheirMemberships) {
  // Acme uses town 1 and has business type 5 as its second type. Ann uses source 1 and salutation
  // 3, while nobody uses salutation 4. Golf has two members and Chess one.
  Seed("insert into company (record, name, townrecno, busirecno2) values (1, 'Acme', 1, 5);"
       "insert into business (record, name) values (5, 'Retail');"
       "insert into source (name) values ('Web');"
       "insert into contact (record, corecno, name, sourcerecno, saluterecno) values (10, 1, 'Ann', 1, 3);"
       "insert into \"group\" (name) values ('Golf');"
       "insert into \"group\" (name) values ('Chess');"
       "insert into groupdet (grprecno, conrecno) values (1, 10);"
       "insert into groupdet (grprecno, conrecno) values (1, 11);"
       "insert into groupdet (grprecno, conrecno) values (2, 10)");
  struct Case {
    int tag;
    const char* table;
    int record;
    const char* box;
    bool deleted;
  };
  const Case cases[] = {
      {500300, "town", 1, "Warning: Cannot delete town data because it is in use", false},
      {500400, "source", 1, "Warning: Cannot delete source data because it is in use", false},
      {500500, "salute", 3, "Warning: Cannot delete salutation data because it is in use", false},
      // Only the first business type counts.
      {400100, "business", 5, "Confirm: Are you sure you want to delete this business type's data?", true},
      {500500, "salute", 4, "Confirm: Are you sure you want to delete this salutation's data?", true},
      {500600, "group", 1, "Confirm: Are you sure you want to delete this group's data?", true},
  };
  for (const Case& c : cases) {
    boxes_.Shown.clear();
    // The Yes is there for the deletes that ask. A row in use gets its warning and no question, so
    // a single box is expected either way.
    boxes_.Answers = {shell::TMessageButton::Yes};
    auto browse = Browse(c.tag, forms_);
    On(c.table, c.record);
    testing::RunKeys("{del}");
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.table << " " << c.record;
    const std::string table = c.table == std::string("group") ? "\"group\"" : c.table;
    EXPECT_EQ(Count(table, "record=" + std::to_string(c.record)), c.deleted ? 0 : 1) << c.table;
  }
  // Deleting Golf takes its two memberships along; the one in Chess stays although it is for the
  // same contact.
  EXPECT_EQ(Rows("groupdet", {"grprecno", "conrecno"}), std::vector<std::string>{"2,10"});
}

TEST_F(MasterData, RenamingASalutationRewritesItsContactsOnlyWhenTheNameChanged) {
  // Ann's text is wrong on purpose: salutation 3 is "Mrs.", so a rewrite of her row would show at
  // once.
  Seed("insert into contact (record, name, saluterecno, salutation) values (10, 'Ann', 3, 'stale');"
       "insert into contact (record, name, saluterecno, salutation) values (11, 'Bob', 1, 'Mr.')");
  On("salute", 3);
  auto same = Detail("salute", 2);
  EXPECT_EQ(same->edtName->text().toStdString(), "Mrs.");
  // Saved with the name as it was, so "stale" has to survive. A change, unlike an add, closes the
  // form on saving.
  Click(same->cmdOK);
  EXPECT_FALSE(same->isVisible());
  EXPECT_EQ(Rows("contact", {"salutation"}), (std::vector<std::string>{"stale", "Mr."}));
  On("salute", 3);
  auto renamed = Detail("salute", 2);
  // A difference in case alone counts as a new name. Bob has salutation 1 and keeps his "Mr.".
  TypeInto(renamed->edtName, "mrs.");
  Click(renamed->cmdOK);
  EXPECT_EQ(Rows("contact", {"salutation"}), (std::vector<std::string>{"mrs.", "Mr."}));
  EXPECT_EQ(Rows("salute", {"name"}, "record=3"), std::vector<std::string>{"mrs."});
  // A source: the text field "source" follows "sourcerecno".
  Seed("insert into source (name) values ('Web');"
       "update contact set sourcerecno=1, source='Web' where record=11");
  On("source", 1);
  auto source = Detail("source", 2);
  TypeInto(source->edtName, "Website");
  Click(source->cmdOK);
  // Ann has no source number, so her text stays empty; Bob's follows the new name.
  EXPECT_EQ(Rows("contact", {"source"}), (std::vector<std::string>{"", "Website"}));
}

TEST_F(MasterData, SearchGroupsStoreTheCriteriaConverted) {
  shell::TProgramState& state = shell::ProgramState();
  // Each criterion has a fixed place: 0 is the company, 6 the first contact date, 7 the second and
  // 8 the first birth date. All are text here and become dates, numbers and booleans when saved.
  const char* criteria[26] = {"Acme", "Ann", "03", "04", "012", "Female", "01/02/2020", "", "5/6/1990", "",
                              "remark", "Retail", "Easter", "A", "M", "NORTH", "True", "False", "True", "false",
                              "1", "18", "65", "50450", "Web", "True"};
  for (int i = 0; i < 26; ++i) state.SearchCriteria[static_cast<size_t>(i)] = criteria[i];
  auto add = Detail("sgroup", 1);
  EXPECT_EQ(add->windowTitle().toStdString(), "Adding Search Group Data (Count: 1)");
  EXPECT_EQ(add->edtName->text().toStdString(), "Search Group");
  testing::RunKeys("Golfers");
  Click(add->cmdOK);
  // A search group is added one at a time: this Save closes the form, where the other tables go on
  // to the next row.
  EXPECT_FALSE(add->isVisible());
  const std::vector<std::string> fields = {"record", "name", "company", "sex", "condate1", "condate2", "bdate1",
                                           "useor", "inccontact", "extractdata", "clearprev", "reverse",
                                           "srchmethod", "age1", "age2", "postcode"};
  // The date typed as 5/6/1990 comes back as 05/06/1990, which shows it was stored as a date, and
  // the empty second contact date stays empty.
  EXPECT_EQ(Rows("sgroup", fields),
            std::vector<std::string>{"1,Golfers,Acme,Female,01/02/2020,,05/06/1990,True,False,True,False,True,1,18,"
                                     "65,50450"});
  // Changing: No keeps the criteria and renames; Yes replaces them (an
  // empty date keeps the stored one).
  state.SearchCriteria[0] = "Bravo";
  state.SearchCriteria[6] = "";
  On("sgroup", 1);
  // The answer decides about the criteria alone. The new name is saved after No as well, while the
  // company stays Acme and not Bravo.
  boxes_.Answers = {shell::TMessageButton::No};
  auto keep = Detail("sgroup", 2);
  TypeInto(keep->edtName, "Golf Club");
  Click(keep->cmdOK);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm: Replace existing search criteria as well as search group name?"});
  EXPECT_EQ(Rows("sgroup", {"name", "company", "condate1"}), std::vector<std::string>{"Golf Club,Acme,01/02/2020"});
  On("sgroup", 1);
  boxes_.Answers = {shell::TMessageButton::Yes};
  auto replace = Detail("sgroup", 2);
  // The name was not touched this time. After Yes the company becomes Bravo, but place 6 is empty
  // now and the stored 01/02/2020 remains.
  Click(replace->cmdOK);
  EXPECT_EQ(Rows("sgroup", {"name", "company", "condate1"}), std::vector<std::string>{"Golf Club,Bravo,01/02/2020"});
  // A criterion that is no date makes the Save fail without a word.
  state.SearchCriteria[7] = "31/02/2020";
  boxes_.Shown.clear();
  // February has no 31st, so place 7 cannot be turned into a date. The form stays open with the
  // focus back on the name, and the count at the end shows that no part of the row was left
  // behind.
  auto bad = Detail("sgroup", 1);
  testing::RunKeys("Broken");
  Click(bad->cmdOK);
  EXPECT_TRUE(bad->isVisible());
  EXPECT_TRUE(boxes_.Shown.empty());
  EXPECT_EQ(testing::FocusName(), "edtName");
  bad->cmdCancel->click();
  EXPECT_EQ(Count("sgroup"), 1);
}

}  // namespace
}  // namespace brask::contacts
