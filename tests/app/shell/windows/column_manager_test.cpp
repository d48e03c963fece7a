// The column manager on a real data folder: what it shows ticked, what
// Save writes (catalogue order, completed titles and alignments), nothing
// ticked, Cancel, and the main grid's columns after it and after a
// restart.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "app/shell/dta_qry.h"
#include "app/shell/maincols_form.h"
#include "app/shell/main_grid_widget.h"
#include "app/shell/main_window.h"
#include "tests/app/shell/windows/program_folder_fixture.h"

namespace brask::shell {
namespace {

using testing::RunKeys;
using testing::WhenModal;

// Column indexes in grdColumns. Column 0 needs no constant: it holds the table name on a group and
// the description on a row.
constexpr int kTitle = 1, kAlign = 2, kDisplay = 3;

// Tests reach the manager in two ways: Manage opens the form on its own, while StartMain plus a
// main window command also lets the window react to the saved columns.
class ColumnManager : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // ShowForm finds a form by its class name in forms_, so registration has to come before any
    // test body.
    RegisterShellForms(forms_, ProgramState(), Mod(), *modules_->Qry);
  }
  void TearDown() override {
    // The window was given raw pointers to the modules, so it has to go before the base class
    // tears down.
    main_.reset();
    ProgramFolderTest::TearDown();
  }
  // Opens the manager and runs use on it (which closes it).
  void Manage(std::function<void(TfrmMaincols&)> use) {
    // The checks in use run only if the handler is called, so without this flag a form that never
    // opened would pass unnoticed.
    bool shown = false;
    // The handler is set up before ShowForm because the form is modal and has to be driven while
    // that call is still running.
    WhenModal([&](QWidget* w) {
      shown = true;
      auto* form = dynamic_cast<TfrmMaincols*>(w);
      ASSERT_NE(form, nullptr);
      use(*form);
      // A form left open would keep the modal call waiting, so it is reported as a failure and
      // then rejected to let the test go on.
      if (form->isVisible()) {
        ADD_FAILURE() << "left open";
        form->reject();
      }
    });
    ShowForm(forms_, "TfrmMaincols");
    EXPECT_TRUE(shown);
  }
  // Goes through the groups and their rows from top to bottom and writes each ticked row as
  // group/description=title,alignment, for example "Company/Town=Town,C". Comparing the list
  // therefore checks the order of the rows as well.
  static std::vector<std::string> Ticked(TfrmMaincols& form) {
    std::vector<std::string> out;
    QTreeWidget* tree = form.grdColumns;
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
      for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c) {
        QTreeWidgetItem* item = tree->topLevelItem(g)->child(c);
        if (item->checkState(kDisplay) == Qt::Checked)
          out.push_back(tree->topLevelItem(g)->text(0).toStdString() + "/" + item->text(0).toStdString() + "=" +
                        item->text(kTitle).toStdString() + "," + item->text(kAlign).toStdString());
      }
    return out;
  }
  // The row of the catalogue showing description desc in group table.
  static QTreeWidgetItem* Row(TfrmMaincols& form, const std::string& table, const std::string& desc) {
    QTreeWidget* tree = form.grdColumns;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
      // The group has to match first, since a description can occur in both groups: "Name" is a
      // row of Company and of Contact.
      if (tree->topLevelItem(g)->text(0).toStdString() != table) continue;
      for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c)
        if (tree->topLevelItem(g)->child(c)->text(0).toStdString() == desc) return tree->topLevelItem(g)->child(c);
    }
    // A fatal gtest assertion needs a void function, so a missing row is recorded as a failure and
    // null is returned.
    ADD_FAILURE() << "no row " << table << "/" << desc;
    return nullptr;
  }
  // Types text into a cell as a user does (F2, the text, Enter).
  static void TypeInto(TfrmMaincols& form, QTreeWidgetItem* item, int column, const std::string& text) {
    // F2 goes to the focused widget and edits its current cell, so both are set before the key is
    // sent.
    form.grdColumns->setFocus();
    form.grdColumns->setCurrentItem(item, column);
    testing::Key(Qt::Key_F2);
    RunKeys("{selectall}" + text + "{enter}");
  }
  // Clears the ticks on the items directly. Titles and alignments stay, so a row ticked again
  // keeps its old title, as "Contact" does in the first test.
  static void Untick(TfrmMaincols& form) {
    QTreeWidget* tree = form.grdColumns;
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
      for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c)
        tree->topLevelItem(g)->child(c)->setCheckState(kDisplay, Qt::Unchecked);
  }
  // Reads the table itself, not the form, as one comma-joined string per row, such as
  // "town,Town,L".
  std::vector<std::string> UserColumns(int user) {
    return Rows("usercol", {"fldname", "fldtitle", "fldalign"}, "userrecno=" + std::to_string(user));
  }
  std::vector<std::string> GridHeaders() {
    std::vector<std::string> titles;
    QHeaderView* h = main_->Grid().horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
      // v is the position on screen and c the model column. Going by position gives the titles
      // from left to right even where sections have been moved.
      const int c = h->logicalIndex(v);
      if (!h->isSectionHidden(c))
        titles.push_back(main_->Grid().model()->headerData(c, Qt::Horizontal).toString().toStdString());
    }
    return titles;
  }
  void StartMain() {
    main_ = std::make_unique<TfrmMain>(ProgramState(), forms_);
    main_->SetModules(&Mod(), modules_->Qry.get());
    testing::ShowActive(main_.get());
    // Activation finishes some time after the window is shown, and the headers are read only after
    // that; the wait gives up after ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main_->Logic().ActivationDone(); }, 10000));
  }

  // Null until StartMain, so tests that use Manage alone run without a main window.
  std::unique_ptr<TfrmMain> main_;
};

TEST_F(ColumnManager, ShowsTheUsersColumnsAndSavesTheTickedRowsInCatalogueOrder) {
  Manage([&](TfrmMaincols& form) {
    EXPECT_EQ(form.windowTitle().toStdString(), "Select Columns For Main Window Display");
    EXPECT_EQ(form.lblAlign->text().toStdString(), "Valid letters for title alignment are L, C or R");
    EXPECT_EQ(form.cmdOK->text().toStdString(), "Sa&ve");
    QTreeWidget* tree = form.grdColumns;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "Company");
    EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "Contact");
    // The user "d" had no rows: the defaults were made and are ticked.
    EXPECT_EQ(Ticked(form), (std::vector<std::string>{
                                "Company/Name=Company,L", "Company/Telephone 1=Telephone 1,L",
                                "Company/Telephone 2=Telephone 2,L", "Company/Facsimile=Fax,L", "Contact/Name=Contact,L",
                                "Contact/Handphone=H/Phone,L", "Contact/E-mail address=Contact E-Mail Address,L"}));
    testing::Screenshot(&form, "column_manager.png");
    Untick(form);
    // Ticked from the last group up: the saved order is the catalogue's.
    Row(form, "Contact", "Name")->setCheckState(kDisplay, Qt::Checked);
    QTreeWidgetItem* town = Row(form, "Company", "Town");
    town->setCheckState(kDisplay, Qt::Checked);
    TypeInto(form, town, kTitle, "");    // empty: the description
    TypeInto(form, town, kAlign, "x");   // not L, C or R: "L"
    EXPECT_EQ(town->text(kTitle).toStdString(), "Town");
    EXPECT_EQ(town->text(kAlign).toStdString(), "L");
    QTreeWidgetItem* name = Row(form, "Company", "Name");
    name->setCheckState(kDisplay, Qt::Checked);
    TypeInto(form, name, kTitle, "Firm");
    // A lower-case letter is accepted and turned into a capital, unlike the "x" above, which falls
    // back to L.
    TypeInto(form, name, kAlign, "c");
    EXPECT_EQ(name->text(kAlign).toStdString(), "C");
    QTest::mouseClick(form.cmdOK, Qt::LeftButton);
  });
  // The rows were ticked as Contact/Name, Company/Town, Company/Name. The saved order is neither
  // that nor the tree's, which would put Town before the contact's name.
  EXPECT_EQ(UserColumns(1), (std::vector<std::string>{"coname,Firm,C", "conname,Contact,L", "town,Town,L"}));
  // The flag stays set here because no main window is open to rebuild its columns; the next test
  // sees it cleared.
  EXPECT_TRUE(ProgramState().ColumnsChanged);
  EXPECT_TRUE(BoxesShown().empty());
  EXPECT_FALSE(Mod().tblUsercol->Active());
  EXPECT_FALSE(modules_->Qry->qryMaincols->Active());
  // The catalogue itself is untouched.
  EXPECT_EQ(Rows("maincol", {"fldtitle", "fldalign"}, "fldname='town'"), (std::vector<std::string>{"Town,L"}));
}

TEST_F(ColumnManager, NothingTickedWarnsAndTheGridShowsTheDefaultsAndCancelKeepsAll) {
  // With rows of their own the user gets no defaults, so only these two count. "gone" stands for a
  // field the catalogue does not have.
  Exec("insert into usercol (userrecno, fldname, fldtitle, fldalign) values (1, 'town', 'Town', 'C')");
  Exec("insert into usercol (userrecno, fldname, fldtitle, fldalign) values (1, 'gone', 'Gone', 'L')");
  Manage([&](TfrmMaincols& form) {
    EXPECT_EQ(Ticked(form), (std::vector<std::string>{"Company/Town=Town,C"}));  // "gone" is not shown
    Untick(form);
    RunKeys("{esc}");
  });
  // Esc drops the unticking, and the row the form could not show is still in the table.
  EXPECT_EQ(UserColumns(1), (std::vector<std::string>{"town,Town,C", "gone,Gone,L"}));
  EXPECT_FALSE(ProgramState().ColumnsChanged);

  std::ofstream(dir_ + "/sch") << "";
  StartMain();
  EXPECT_EQ(GridHeaders(), (std::vector<std::string>{"Town"}));  // the unknown row left out
  // The handler waits for the modal form, so it is set up before the command that opens it.
  WhenModal([&](QWidget* w) {
    auto& form = dynamic_cast<TfrmMaincols&>(*w);
    Untick(form);
    QTest::mouseClick(form.cmdOK, Qt::LeftButton);
  });
  main_->Commands().Run("optColumns");
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Warning: No columns were selected. The default columns will be used"}));
  EXPECT_FALSE(ProgramState().ColumnsChanged);  // the window rebuilt its columns
  // The grid puts the contact's columns straight after the company's name, whereas the tree lists
  // all of Company first.
  EXPECT_EQ(GridHeaders(), (std::vector<std::string>{"Company", "Contact", "H/Phone", "Telephone 1", "Telephone 2",
                                                     "Fax", "Contact E-Mail Address"}));
  // The defaults are also written to the table: seven rows now stand in place of the two inserted
  // above.
  EXPECT_EQ(UserColumns(1).size(), 7u);
}

TEST_F(ColumnManager, TheGridShowsTheSavedColumnsAndARestartKeepsThem) {
  std::ofstream(dir_ + "/sch") << "";
  std::ofstream(dir_ + "/mq2017.dpr") << "";
  // Town number 1 is what the last check sees as a name, so the Town column has to look the number
  // up.
  Exec("insert into company (record, name, townrecno) values (1, 'Acme', 1)");
  StartMain();
  WhenModal([&](QWidget* w) {
    auto& form = dynamic_cast<TfrmMaincols&>(*w);
    Untick(form);
    QTreeWidgetItem* name = Row(form, "Company", "Name");
    name->setCheckState(kDisplay, Qt::Checked);
    TypeInto(form, name, kTitle, "Company");
    Row(form, "Company", "Town")->setCheckState(kDisplay, Qt::Checked);
    QTest::mouseClick(form.cmdOK, Qt::LeftButton);
  });
  // The previous test ran optColumns; this command opens the same form.
  main_->Commands().Run("mnuColumns");
  EXPECT_EQ(GridHeaders(), (std::vector<std::string>{"Company", "Town"}));
  main_->close();
  main_.reset();

  // Stands in for a program start within the same process: the session is activated and given the
  // table password before the tables are opened, and then a new window is built.
  components::GetDefaultSession()->SetActive(true);
  components::GetDefaultSession()->AddPassword(ProgramState().Settings.TablePassword);
  OpenTables(Mod(), "all", true);
  StartMain();
  EXPECT_EQ(GridHeaders(), (std::vector<std::string>{"Company", "Town"}));
  // Row 0 is Acme, and model column 1 is Town, the second of the two saved columns.
  EXPECT_EQ(main_->Grid().model()->index(0, 1).data().toString().toStdString(), "KUALA LUMPUR");
}

}  // namespace
}  // namespace brask::shell
