// The main window's company and contact grid on a real data folder: the
// script's text, the rows it shows, the row commands with their messages,
// deleting without a re-run, refreshing onto the same row, the columns
// from usercol and from the user's layout file.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <filesystem>
#include <fstream>

#include "app/shell/ini_file.h"
#include "app/shell/main_grid_logic.h"
#include "app/shell/main_grid_widget.h"
#include "app/shell/main_window.h"
#include "tests/app/shell/windows/program_folder_fixture.h"

namespace brask::shell {
namespace {

using testing::RunKeys;

// Fixture whose Fill puts rows in the tables, Start builds the window over them, and Shown,
// Headers, Count and CurrentKey read back what the user would see. Fill comes before Start in the
// tests, because the grid's rows are expected to be there once activation is done.
class MainGrid : public testing::ProgramFolderTest {
 protected:
  // The two detail forms are replaced by placeholders that only note their opening in opened_, so
  // a command that opens a form can be checked by its entry there.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    for (const char* name : {"TfrmCodet", "TfrmCondet"}) RegisterPlaceholder(forms_, name, &opened_);
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(dir_ + "/sch") << "";
  }
  // The window goes before the base tear-down, since it holds raw pointers to the modules given in
  // SetModules. Left to the member's own destructor it would outlive that step.
  void TearDown() override {
    main_.reset();
    ProgramFolderTest::TearDown();
  }
  // Three companies and four contacts: Acme with Amy and Zed, Beta with
  // Bob, Gamma with none, and Olga of a company that is gone.
  void Fill() {
    Exec("insert into company (record, name, tel1) values (1, 'Acme', '111')");
    Exec("insert into company (record, name, tel1) values (2, 'Beta', '222')");
    Exec("insert into company (record, name, tel1) values (3, 'Gamma', '333')");
    // Zed is stored before Amy, so a grid in record order would differ from one sorted by contact
    // name.
    Exec("insert into contact (record, corecno, name, hphone) values (1, 1, 'Zed', '0101')");
    Exec("insert into contact (record, corecno, name, hphone) values (2, 1, 'Amy', '0102')");
    Exec("insert into contact (record, corecno, name, hphone) values (3, 2, 'Bob', '0103')");
    // Company 9 does not exist. The script joins from company to contact, so Olga never gives a
    // row: three companies and four contacts show four rows, not five.
    Exec("insert into contact (record, corecno, name, hphone) values (4, 9, 'Olga', '0104')");
    // One occasion each for Amy (2) and Bob (3), so that deleting Amy can be seen to leave Bob's.
    Exec("insert into confest (record, conrecno, festrecno) values (1, 2, 1)");
    Exec("insert into confest (record, conrecno, festrecno) values (2, 3, 1)");
  }
  // Returns once activation has finished, or after ten seconds with a failure noted; the test then
  // still goes on.
  TfrmMain& Start() {
    // The assignment builds the new window before it destroys an old one, so a test that starts
    // twice resets main_ itself in between.
    main_ = std::make_unique<TfrmMain>(ProgramState(), forms_);
    main_->SetModules(&Mod(), modules_->Qry.get());
    main_->resize(1100, 500);
    testing::ShowActive(main_.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return main_->Logic().ActivationDone(); }, 10000));
    return *main_;
  }
  TMainGridWidget& Grid() { return main_->Grid(); }
  std::string Count() { return main_->Panel(1)->text().toStdString(); }
  // The rows as shown: the visible columns in their order, "|" between.
  std::vector<std::string> Shown() {
    // Walks the visual positions and maps each to its model column, so moved columns come out in
    // screen order. Empty cells keep their separators: Gamma with only a telephone gives
    // "Gamma|||333|||" for seven columns.
    std::vector<std::string> rows;
    QHeaderView* h = Grid().horizontalHeader();
    for (int r = 0; r < Grid().model()->rowCount(); ++r) {
      std::string row;
      for (int v = 0; v < h->count(); ++v) {
        const int c = h->logicalIndex(v);
        if (h->isSectionHidden(c)) continue;
        row += (row.empty() ? "" : "|") + Grid().model()->index(r, c).data().toString().toStdString();
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Same walk as in Shown, so titles and cells line up one to one.
  std::vector<std::string> Headers() {
    std::vector<std::string> titles;
    QHeaderView* h = Grid().horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
      const int c = h->logicalIndex(v);
      if (!h->isSectionHidden(c)) titles.push_back(Grid().model()->headerData(c, Qt::Horizontal).toString().toStdString());
    }
    return titles;
  }
  // Reads the key from the query, not from the view, so it tells where the data stands. The key
  // joins company and contact record: "a1b2" is company 1 with contact 2, and "a3b" is company 3
  // without a contact.
  std::string CurrentKey() { return Mod().qryContacts->FieldByName("cRecord")->AsString(); }
  // A failed ASSERT leaves only this helper, not the test that called it. The events are processed
  // so that the grid can follow the query to its new row.
  void GoTo(const std::string& key) {
    ASSERT_TRUE(Mod().qryContacts->Locate("cRecord", data::TVariant(key), {})) << key;
    QApplication::processEvents();
  }
  void Press(Qt::Key key) {
    Grid().setFocus();
    QTest::keyClick(&Grid(), key);
    QApplication::processEvents();
  }

  // One entry for each placeholder opened, in order, written as the form name and its tag, such as
  // "TfrmCondet tag 2".
  std::vector<std::string> opened_;
  std::unique_ptr<TfrmMain> main_;
};

TEST_F(MainGrid, ScriptIsTheTwoStatementsAsWritten) {
  // The file name must appear in both statements: the first writes the joined rows into it, the
  // second reads them back. The comparison is exact, down to the double blanks and the line break
  // between the two.
  EXPECT_EQ(GridScript("nc0a1b2c3d.dat"),
            "select a.name as coname, a.record as corecno, a.tel1, a.tel2, a.fax, a.add1, a.add2, a.add3, a.email as "
            "coemail, a.website, a.contact as cocontact, a.postcode, b.salutation, b.designate, b.bdate, b.sex, "
            "b.dphone, b.dfax, b.name as conname, b.record as conrecno,b.hphone, b.email, c.name as source, "
            "b.firstcontact, d.name as area, e.name as town, f.name as businesstype1, g.name as businesstype2, "
            "h.name as businesstype3, i.name as businesstype4, j.name as businesstype5, "
            "'a'+cast(a.record as char(10))+'b'+cast(b.record as char(10)) as cRecord"
            "  into \"nc0a1b2c3d.dat\" "
            " from company a left outer join contact b on (a.record=b.corecno) "
            " left outer join source c on (b.sourcerecno=c.record) "
            " left outer join area d on (a.arearecno=d.record) "
            " left outer join town e on (a.townrecno=e.record) "
            " left outer join business f on (a.busirecno=f.record) "
            " left outer join business g on (a.busirecno2=g.record) "
            " left outer join business h on (a.busirecno3=h.record) "
            " left outer join business i on (a.busirecno4=i.record) "
            " left outer join business j on (a.busirecno5=j.record) "
            " order by conname; \r\n select * from \"nc0a1b2c3d.dat\"; ");
}

TEST_F(MainGrid, DeleteAndTheRowWithoutContactAsTheUserMeetsThem) {
  Fill();
  TfrmMain& main = Start();
  EXPECT_EQ(Count(), "Count: 4");
  // The default columns of the user "d", made on first use.
  EXPECT_EQ(Headers(), (std::vector<std::string>{"Company", "Contact", "H/Phone", "Telephone 1", "Telephone 2", "Fax",
                                                 "Contact E-Mail Address"}));
  // Rows are sorted by contact name, with the missing name first: Gamma, then Amy, Bob and Zed.
  // Acme therefore appears twice, and not on neighbouring rows.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Gamma|||333|||", "Acme|Amy|0102|111|||", "Beta|Bob|0103|222|||",
                                               "Acme|Zed|0101|111|||"}));
  // The seven default columns were also stored for this user, one usercol row per header above.
  EXPECT_EQ(Rows("usercol", {"fldname"}, "userrecno=1").size(), 7u);
  EXPECT_EQ(CurrentKey(), "a3b");
  testing::Screenshot(&main, "main_grid.png");

  // Enter and Del on the company without contacts.
  Press(Qt::Key_Return);
  // Both keys must stop at a message here: Enter gives the information, Del the warning, and
  // neither asks for confirmation.
  Press(Qt::Key_Delete);
  EXPECT_EQ(BoxesShown(),
            (std::vector<std::string>{"Information: No contact associated with company. Please add from \"Maintain "
                                      "Contact Data By Company\" module.",
                                      "Warning: No contact data to delete"}));
  EXPECT_TRUE(opened_.empty());

  // Del on Amy: No keeps her, Yes deletes her and her occasions, and the
  // grid loses her row without running the script again.
  boxes_.Shown.clear();
  // Answers are used in order, so the first Del is refused and the second one confirmed.
  boxes_.Answers = {TMessageButton::No, TMessageButton::Yes};
  GoTo("a1b2");
  // Remembered so that the check after the deletion can prove that the row left the existing
  // result and no new one was made.
  const int runs = Grid().Logic().ScriptRuns();
  Press(Qt::Key_Delete);
  EXPECT_EQ(Count(), "Count: 4");
  Press(Qt::Key_Delete);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Confirm: Are you sure you want to delete this contact?",
                                                    "Confirm: Are you sure you want to delete this contact?"}));
  EXPECT_EQ(boxes_.Shown[0].Default, TMessageButton::No);
  EXPECT_EQ(Count(), "Count: 3");
  EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Zed", "Bob", "Olga"}));
  // Amy's occasion pointed to contact 2 and is gone; the one left belongs to Bob.
  EXPECT_EQ(Rows("confest", {"conrecno"}), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Grid().Logic().ScriptRuns(), runs);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Gamma|||333|||", "Beta|Bob|0103|222|||", "Acme|Zed|0101|111|||"}));
  EXPECT_EQ(CurrentKey(), "a2b3");  // the row that took her place
  // The message part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(MainGrid, ChangingAContactRelocatesOnItsRowAfterTheReRun) {
  Fill();
  Start();
  GoTo("a2b3");
  bool calledFromMain = false;
  // Registered again under the same name, this time with a callback that plays the part of the
  // open form. It runs inside the command, between the key press and the grid's re-run.
  RegisterPlaceholder(forms_, "TfrmCondet", &opened_, [&](int tag) {
    // The flag has to be copied here, because it is false again by the time the command returns.
    calledFromMain = ProgramState().CalledFromMain;
    EXPECT_EQ(Mod().tblContact->FieldByName("name")->AsString(), "Bob");
    // The form saves Bob, and someone adds contacts that sort before him.
    Exec("update contact set name='Bobby' where record=3");
    // Abe sorts before Amy, so Bob's old row number would now show another contact. Only a search
    // by key finds him again.
    Exec("insert into contact (record, corecno, name) values (5, 1, 'Abe')");
    // The form reports the saved record this way. The command uses it to find the row and then
    // sets it back to -1, as checked below.
    if (tag == 2) ProgramState().LastContactRecord = 3;
  });
  const int runs = Grid().Logic().ScriptRuns();
  Press(Qt::Key_Return);
  EXPECT_EQ(opened_, (std::vector<std::string>{"TfrmCondet tag 2"}));
  EXPECT_TRUE(calledFromMain);
  EXPECT_FALSE(ProgramState().CalledFromMain);
  EXPECT_EQ(ProgramState().LastContactRecord, -1);
  EXPECT_EQ(Grid().Logic().ScriptRuns(), runs + 1);
  // The key is made of record numbers, so renaming Bob to Bobby does not change it.
  EXPECT_EQ(CurrentKey(), "a2b3");
  EXPECT_EQ(Count(), "Count: 5");
  // Counted from zero: Gamma 0, Abe 1, Amy 2, Bobby 3, Zed 4.
  EXPECT_EQ(Grid().Rows().CurrentRow(), 3);  // Gamma, Abe and Amy before him now
  // The contact table is the company's detail again.
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
}

TEST_F(MainGrid, TypingFindsTheFirstRowOfTheCurrentColumnStartingWithIt) {
  Fill();
  Start();
  Grid().setFocus();
  // Lower case "be" has to match "Beta" in the company column, which is row 2 after Gamma and
  // Amy's Acme.
  QTest::keyClicks(&Grid(), "be");
  QApplication::processEvents();
  EXPECT_EQ(CurrentKey(), "a2b3");
  EXPECT_EQ(Grid().currentIndex().row(), 2);
  // Keys typed within the interval extend the same search text; without the pause the grid would
  // look for "beAC".
  QTest::qWait(QApplication::keyboardInputInterval() + 50);  // a new search
  QTest::keyClicks(&Grid(), "AC");
  QApplication::processEvents();
  // Acme stands on rows 1 and 3 and the search starts from row 2. The first match from the top
  // wins, not the next one below.
  EXPECT_EQ(CurrentKey(), "a1b2");
}

TEST_F(MainGrid, RefreshStaysOnTheSameRowWhenRowsBeforeItWereAdded) {
  Fill();
  Start();
  GoTo("a1b1");  // Zed, the last row
  // Another copy of the program adds a company and a contact that sort
  // before him.
  components::TBRDBTable other(nullptr);
  // A separate table object on the same database, so the window's own datasets take no part in the
  // change and learn of it only through the refresh.
  other.SetSessionName("Default");
  other.SetDatabaseName("MyData");
  other.SetTableName("contact");
  other.Open();
  other.Append();
  other.FieldByName("record")->SetAsInteger(6);
  other.FieldByName("corecno")->SetAsInteger(2);
  other.FieldByName("name")->SetAsString("Carl");
  other.Post();
  other.Close();
  main_->Commands().Run("mnuRefresh");
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Data refreshed successfully"}));
  EXPECT_EQ(CurrentKey(), "a1b1");
  // Carl joins Beta and sorts between Bob and Zed, which moves Zed from row 3 to row 4.
  EXPECT_EQ(Grid().Rows().CurrentRow(), 4);
  EXPECT_EQ(Count(), "Count: 5");
}

TEST_F(MainGrid, CompanyCommandsRelocateOnTheSavedCompany) {
  Fill();
  Start();
  GoTo("a2b3");
  // The tag tells the placeholder which command opened it: 3 for display, 1 for add. For display,
  // the company table must already stand on the current row's company.
  RegisterPlaceholder(forms_, "TfrmCodet", &opened_, [&](int tag) {
    if (tag == 3) {
      EXPECT_EQ(Mod().tblCompany->FieldByName("name")->AsString(), "Beta");
    }
    if (tag == 1) Exec("insert into company (record, name) values (7, 'Delta')");
    // Add reports the new company 7, while display reports -1, meaning nothing was saved to go to.
    ProgramState().LastCompanyRecord = tag == 1 ? 7 : (tag == 2 ? 2 : -1);
  });
  main_->Commands().Run("optCompanyDisplay");
  main_->Commands().Run("optCompanyAdd");
  EXPECT_EQ(opened_, (std::vector<std::string>{"TfrmCodet tag 3", "TfrmCodet tag 1"}));
  // Delta has no contact, so nothing follows the "b" of its key.
  EXPECT_EQ(CurrentKey(), "a7b");
  EXPECT_EQ(Count(), "Count: 5");
  EXPECT_EQ(ProgramState().LastCompanyRecord, -1);
  // A refused right opens nothing.
  SetLevel(100102, 0);
  // With the command's level set to 0, a user of level 9 is refused. The access form opens with
  // the command's number as its tag, and the company form stays closed.
  ProgramState().CurrentUserLevel = 9;
  opened_.clear();
  RegisterPlaceholder(forms_, "TfrmAccess", &opened_);
  main_->Commands().Run("optCompanyChange");
  EXPECT_EQ(opened_, (std::vector<std::string>{"TfrmAccess tag 100102"}));
}

TEST_F(MainGrid, ColumnsFollowUsercolAndTheUsersLayoutFile) {
  // "Sales Desk" keeps his layout in a file named without the blank.
  Exec("insert into mnpsmain (name, password, access, override) values ('Sales Desk', 'x', 9, false)");
  const int user = 3;
  Exec("insert into usercol (userrecno, fldname, fldtitle, fldalign) values (3, 'town', 'Town', 'C')");
  // The doubled quote is SQL for a single one, so the stored field name is "x' or 1=1". It is no
  // field of the grid and must not become a column.
  Exec("insert into usercol (userrecno, fldname, fldtitle, fldalign) values (3, 'x'' or 1=1', 'Bad', 'L')");
  Exec("insert into usercol (userrecno, fldname, fldtitle, fldalign) values (3, 'coname', 'Company', 'R')");
  ProgramState().CurrentUserName = "Sales Desk";
  Fill();
  Start();
  EXPECT_EQ(ProgramState().CurrentUserRecord, user);
  EXPECT_EQ(Headers(), (std::vector<std::string>{"Town", "Company"}));  // the unknown field left out
  const auto& columns = Grid().Logic().Columns();
  EXPECT_EQ(columns[0].Align, 'C');
  EXPECT_EQ(columns[1].Align, 'R');
  // The mask drops the vertical part of the alignment, which the header may add.
  EXPECT_EQ(Grid().model()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
            Qt::AlignHCenter);
  // The user moves Company first and widens it; the exit stores it.
  QHeaderView* h = Grid().horizontalHeader();
  // moveSection takes visual positions, while resizeSection below takes the model column. Company
  // is still column 1 for the second call, although it now stands first.
  h->moveSection(h->visualIndex(1), 0);
  h->resizeSection(1, 240);
  // With this file present the program closes without asking, so no answer has to be prepared.
  std::ofstream(dir_ + "/mq2017.dpr") << "";
  main_->close();
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/cfgcolSalesDesk.ini"));
  const TIniFile layout(dir_ + "/cfgcolSalesDesk.ini");
  // Entries are numbered by model column, not by place on screen: Company is Column1 with Position
  // 0.
  EXPECT_EQ(layout.ReadString("MainWindow", "Column1.Field", ""), "coname");
  EXPECT_EQ(layout.ReadInteger("MainWindow", "Column1.Width", 0), 240);
  EXPECT_EQ(layout.ReadInteger("MainWindow", "Column1.Position", -1), 0);
  main_.reset();
  std::filesystem::remove(dir_ + "/mq2017.dpr");

  // The captions change in usercol; order and width come from the file.
  // (The exit closed the session, which forgot the table password.)
  components::GetDefaultSession()->SetActive(true);
  components::GetDefaultSession()->AddPassword(ProgramState().Settings.TablePassword);
  OpenTables(Mod(), "all", true);
  Exec("update usercol set fldtitle='Firm', fldalign='L' where userrecno=3 and fldname='coname'");
  Start();
  EXPECT_EQ(Headers(), (std::vector<std::string>{"Firm", "Town"}));
  EXPECT_EQ(Grid().horizontalHeader()->sectionSize(1), 240);
  // The alignment, like the caption, comes from usercol: it was 'R' when the layout was stored.
  EXPECT_EQ(Grid().Logic().Columns()[1].Align, 'L');
}

TEST_F(MainGrid, LayoutFileNamesAndStoredLayoutsStayInTheirBounds) {
  EXPECT_EQ(GridLayoutFileName("Sales Desk"), "cfgcolSalesDesk.ini");
  EXPECT_EQ(GridLayoutFileName("d"), "cfgcold.ini");
  // Separators and control characters become "_" while dots stay, so the result is one file name
  // with no folder part.
  EXPECT_EQ(GridLayoutFileName("../a/b"), "cfgcol.._a_b.ini");
  EXPECT_EQ(GridLayoutFileName("x\\y\tz"), "cfgcolx_y_z.ini");
  std::vector<TGridColumn> columns(3);
  // Starting positions 0, 1, 2 differ from the stored 2, 2, 0 in the columns checked below, which
  // shows whether the stored ones were taken.
  for (int i = 0; i < 3; ++i) columns[static_cast<size_t>(i)].Position = i;
  TIniFile ini;
  ini.LoadFromText(
      "[MainWindow]\nColumn0.Field=coname\nColumn0.Visible=1\nColumn0.Width=99999\nColumn0.Position=2\n"
      "Column1.Field=name; drop table company\nColumn1.Visible=1\nColumn1.Position=2\n"
      "Column2.Field=TOWN\nColumn2.Visible=1\nColumn2.Position=0\n");
  ASSERT_TRUE(RestoreGridLayout(ini, "MainWindow", columns));
  EXPECT_EQ(columns[0].FieldName, "coname");
  // The stored 99999 is cut to the largest width allowed.
  EXPECT_EQ(columns[0].Width, 5000);
  EXPECT_EQ(columns[1].FieldName, "");  // not a field of the grid
  EXPECT_FALSE(columns[1].Visible);
  // Field names match without regard to case, and the spelling from the file is kept.
  EXPECT_EQ(columns[2].FieldName, "TOWN");
  // Positions 2, 2, 0 order nothing: the columns keep theirs.
  EXPECT_EQ(columns[0].Position, 0);
  EXPECT_EQ(columns[2].Position, 2);
  // A file without the section reports false, so the caller can tell that there was nothing to
  // restore.
  EXPECT_FALSE(RestoreGridLayout(TIniFile(), "MainWindow", columns));
}

}  // namespace
}  // namespace brask::shell
