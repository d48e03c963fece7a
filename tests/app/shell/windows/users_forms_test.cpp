// The supervisor and users forms driven with keys on a data folder made by
// the program's own table code: the supervisor made on an empty table,
// changes with their tries, the users' add / change / delete states,
// duplicate names, the hidden supervisor, and the mends (no new account
// without a password, a rename only with the existing password).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/shell/super_form.h"
#include "app/shell/users_form.h"
#include "tests/app/shell/windows/program_folder_fixture.h"
#include "ui/data_grid.h"

namespace brask::shell {
namespace {

using testing::RunKeys;

// Runs a key script against the supervisor form in one call, so a test reads as keys in, then
// window state, boxes and mnpsmain rows out. The form leads through its fields in order: the
// present name, the new name, the existing password, the new password and Verify, and a wrong name
// or password costs a try. UsersForm below does the same job for the form that lists the other
// accounts, with separate steps for opening it and choosing a row.
class SupervisorForm : public testing::ProgramFolderTest {
 protected:
  // Opens the form, types keys, and answers whether it is still open.
  bool Run(const std::string& keys) {
    form_ = std::make_unique<TfrmSuper>(Mod());
    testing::ShowActive(form_.get());
    QApplication::processEvents();
    RunKeys(keys);
    // The form closes itself on a good Save, on Esc and after the third wrong try, so visibility
    // alone tells whether the script ended it.
    return form_->isVisible();
  }
  std::unique_ptr<TfrmSuper> form_;
};

TEST_F(SupervisorForm, ChangesTheFirstAccountAfterItsNameAndPassword) {
  // "d" and "sup3r" are the first account as the fixture made it. The script renames it to chief
  // with password n3w, and record 2 must come through untouched.
  EXPECT_FALSE(Run("d{tab}chief{tab}sup3r{tab}n3w{tab}n3w{tab}{click:cmdOK}"));
  EXPECT_EQ(form_->result(), QDialog::Accepted);
  EXPECT_EQ(Rows("mnpsmain", {"record", "name", "password", "access"}),
            (std::vector<std::string>{"1,chief,n3w,0", "2,clerk,cl3rk,0"}));
  EXPECT_EQ(Mod().tblMnpsmain->IndexName(), "name");
  EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(SupervisorForm, StatesAsText) {
  struct Case {
    const char* name;
    const char* keys;
    bool open;
    std::vector<std::string> boxes;
    const char* state;  // lines of FormStateText that must be there
  };
  // Tries count down from three: the first miss leaves 2, the second 1 (worded "try"), and the
  // third leaves 0 and closes the form. Cases that end closed have an empty state, as there is no
  // window left to describe.
  const Case cases[] = {
      {"at the start", "", true, {}, "edtName '' focus\nedtNewname '' disabled\nedtPassword <secret> disabled bad\n"},
      {"a wrong name uses a try", "x{tab}", true, {"Error: Name is not correct. You have 2 tries left."},
       "edtName 'x' focus\n"},
      {"names are trimmed", " d {tab}", true, {}, "edtNewname '' focus\n"},
      {"three wrong names close it", "x{tab}y{tab}z{tab}", false,
       {"Error: Name is not correct. You have 2 tries left.", "Error: Name is not correct. You have 1 try left.",
        "Error: Name is not correct. You have 0 tries left."},
       ""},
      {"a wrong password", "d{tab}boss{tab}nope{tab}", true,
       {"Error: Password is not correct. You have 2 tries left."}, "edtPassword <secret> focus\n"},
      {"Save waits while Verify differs", "d{tab}boss{tab}sup3r{tab}abc{tab}abd{tab}", true, {},
       "edtVerifypass <secret> bad\ncmdOK 'Sa&ve' disabled\n"},
      {"Save judges Verify again", "d{tab}boss{tab}sup3r{tab}abc{tab}abc{tab}{focus:edtNewpass}{selectall}abd{click:cmdOK}",
       true, {}, "edtVerifypass <secret> bad focus\ncmdOK 'Sa&ve' disabled\n"},
      {"Esc", "d{esc}", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded boxes pile up over the whole test, so each case starts from an empty list.
    boxes_.Shown.clear();
    EXPECT_EQ(Run(c.keys), c.open);
    EXPECT_EQ(BoxesShown(), c.boxes);
    if (c.open) {
      const std::string state = ui::FormStateText(form_.get());
      size_t from = 0;
      std::string expected = c.state;
      // Walks the expected text line by line. Each line must end in a newline: without one, find
      // gives npos, nl + 1 wraps round to 0 and the loop never ends.
      while (from < expected.size()) {
        const size_t nl = expected.find('\n', from);
        const std::string line = expected.substr(from, nl - from);
        // The added newline pins the end of the line, so "edtNewname '' focus" does not match a
        // line that goes on with " bad".
        EXPECT_NE(state.find(line + "\n"), std::string::npos) << line << "\n--- in ---\n" << state;
        from = nl + 1;
      }
      RunKeys("{esc}");
    }
    form_.reset();
    // No case gets as far as a successful Save, so the accounts must be unchanged each time; that
    // also lets the cases share one table without resetting it.
    EXPECT_EQ(Rows("mnpsmain", {"name", "password"}), (std::vector<std::string>{"d,sup3r", "clerk,cl3rk"}));
  }
}

TEST_F(SupervisorForm, AnEmptyTableGetsItsSupervisor) {
  Exec("delete from mnpsmain");
  // The rows were deleted through a separate query, so the table component that is already open is
  // refreshed before the form looks at it.
  Mod().tblMnpsmain->Refresh();
  // Name and password are needed; the new supervisor has level 0 and
  // override on.
  EXPECT_TRUE(Run("{tab}"));
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  // With no account to identify, the boxes for the present name and existing password are off, and
  // entry begins at the new name.
  EXPECT_FALSE(form_->edtName->isEnabled());
  EXPECT_FALSE(form_->edtPassword->isEnabled());
  RunKeys("{focus:edtNewname}boss{tab}b0ss{tab}b0ss{tab}");
  testing::Screenshot(form_.get(), "supervisor_form.png");
  RunKeys("{click:cmdOK}");
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(Rows("mnpsmain", {"name", "password", "access", "override"}),
            std::vector<std::string>{"boss,b0ss,0,True"});
}

TEST_F(SupervisorForm, AnAccountWithoutAPasswordGetsOne) {
  Exec("update mnpsmain set password='' where name='d'");
  // The second {tab} in a row passes the existing password box with nothing typed, which is right
  // for an account that has none. s3t then goes into the new password and Verify.
  EXPECT_FALSE(Run("d{tab}d{tab}{tab}s3t{tab}s3t{tab}{click:cmdOK}"));
  EXPECT_EQ(Rows("mnpsmain", {"name", "password"}, "record=1"), std::vector<std::string>{"d,s3t"});
}

// GridRows tells what the user sees and Rows what the table holds; the tests compare both, since a
// hidden account is in the second and not in the first. Open() must come before GridRows and
// Select.
class UsersForm : public testing::ProgramFolderTest {
 protected:
  void Open() {
    form_ = std::make_unique<TfrmUsers>(Mod());
    testing::ShowActive(form_.get());
    QApplication::processEvents();
  }
  // The grid's rows as shown ("name,level").
  std::vector<std::string> GridRows() {
    // Rows are taken in the model's present order, so comparing the list also checks the sorting.
    std::vector<std::string> rows;
    auto* model = form_->grdUsers->model();
    for (int r = 0; r < model->rowCount(); ++r)
      rows.push_back(model->index(r, 0).data().toString().toStdString() + "," +
                     model->index(r, 1).data().toString().toStdString());
    return rows;
  }
  // Puts the grid on the row of name.
  void Select(const std::string& name) {
    auto* model = form_->grdUsers->model();
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data().toString().toStdString() == name) {
        form_->grdUsers->setCurrentIndex(model->index(r, 0));
        // Lets the form follow the row change before the next keys, which act on the current row.
        QApplication::processEvents();
        return;
      }
    // Records the failure without ending the test; the grid stays on the row it had.
    ADD_FAILURE() << "no row " << name;
  }
  std::unique_ptr<TfrmUsers> form_;
};

TEST_F(UsersForm, AddsAUserWithAPasswordAndWaitsWhileVerifyDiffers) {
  Open();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Manage Users' Names and Passwords"));
  EXPECT_EQ(form_->staStatus->text(), QStringLiteral("Press Ins to add, Enter/DblClick to change or Del to delete"));
  EXPECT_EQ(GridRows(), std::vector<std::string>{"clerk,0"});  // the supervisor "d" is not listed
  EXPECT_EQ(testing::FocusName(), "grdUsers");
  RunKeys("{ins}");
  EXPECT_EQ(form_->edtNewname->text(), QStringLiteral("<New>"));
  EXPECT_EQ(testing::FocusName(), "edtNewname");
  EXPECT_EQ(form_->spnAccess->value(), 9);
  EXPECT_FALSE(form_->chkOverride->isChecked());
  EXPECT_FALSE(form_->edtPassword->isEnabled());
  EXPECT_FALSE(form_->cmdOK->isEnabled());  // no password yet
  // The name is typed without {selectall}, yet the stored row has no "<New>" in it, so that text
  // must be selected when the box gets the focus. s4lez differs from s4les by its last letter,
  // which keeps Save off.
  RunKeys("Sales Desk{tab}s4les{tab}s4lez{tab}");
  EXPECT_EQ(testing::FocusName(), "spnAccess");
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  RunKeys("{focus:edtVerifypass}{selectall}s4les{tab}");
  EXPECT_TRUE(form_->cmdOK->isEnabled());
  testing::Screenshot(form_.get(), "users_form.png");
  RunKeys("{click:cmdOK}");
  EXPECT_EQ(Rows("mnpsmain", {"name", "password", "access", "override"}, "name='Sales Desk'"),
            std::vector<std::string>{"Sales Desk,s4les,9,False"});
  // In the table's order of names ("S" before "c").
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"Sales Desk,9", "clerk,0"}));
  EXPECT_FALSE(form_->edtNewname->isEnabled());
  EXPECT_TRUE(form_->grdUsers->isEnabled());
  // A click on a column title sorts by it; choosing a row still finds its
  // account.
  auto* header = form_->grdUsers->horizontalHeader();
  // The click goes to the header's viewport, which receives a scroll area's mouse events, 5 pixels
  // inside the Access column and halfway down, away from the section's edge.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
  // By level, 0 comes before 9, the reverse of the order by name. Choosing rows now shows that a
  // row's account is not found by its place in the table's order.
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"clerk,0", "Sales Desk,9"}));
  Select("Sales Desk");
  EXPECT_EQ(form_->edtName->text(), QStringLiteral("Sales Desk"));
  Select("clerk");
  EXPECT_EQ(form_->edtName->text(), QStringLiteral("clerk"));
}

TEST_F(UsersForm, ScenariosAsText) {
  Exec("insert into mnpsmain (name, password, access, override) values ('sales', 's4les', 5, false)");
  struct Case {
    const char* name;
    const char* row;  // the grid row chosen first
    const char* keys;
    std::vector<std::string> answers;  // "yes"/"no" for the boxes
    std::vector<std::string> boxes;
    std::vector<std::string> rows;  // name,password,access after
  };
  // After Enter the new name has the focus, and the tabs lead on to the existing password, the new
  // one, Verify and the level. Names are trimmed before they are compared, so " clerk " is refused
  // as clerk's. A Save that changes nothing needs no password, but a rename without it stores
  // nothing and leaves the form in the edit until Esc.
  const Case cases[] = {
      {"a new name taken", "clerk", "{ins}clerk{tab}{esc}", {}, {"Error: User name already entered"},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"the supervisor's name taken", "clerk", "{ins}d{tab}{esc}", {}, {"Error: User name already entered"},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"renamed to another's name", "sales", "{enter}{selectall} clerk {tab}{esc}", {}, {"Error: User name already entered"},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"keeping one's own name, Enter then Save", "sales", "{enter}{tab}{click:cmdOK}", {}, {},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"a rename needs the existing password", "sales", "{enter}{selectall}seller{click:cmdOK}{esc}", {}, {},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"a rename with it", "sales", "{enter}{selectall}seller{tab}s4les{tab}n3w{tab}n3w{tab}{click:cmdOK}", {}, {},
       {"d,sup3r,0", "clerk,cl3rk,0", "seller,n3w,5"}},
      {"three wrong existing passwords end the change", "sales", "{enter}{tab}a{tab}b{tab}c{tab}", {},
       {"Error: Password is not correct. You have 2 tries left.",
        "Error: Password is not correct. You have 1 try left.", "Error: Password is not correct. You have 0 tries left."},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"a level changed after the password", "sales", "{enter}{tab}s4les{tab}n3w{tab}n3w{tab}{selectall}2{tab}{click:cmdOK}",
       {}, {}, {"d,sup3r,0", "clerk,cl3rk,0", "sales,n3w,2"}},
      {"delete answered No", "sales", "{del}", {"no"}, {"Confirm: Are you sure you want to delete this user?"},
       {"d,sup3r,0", "clerk,cl3rk,0", "sales,s4les,5"}},
      {"delete answered Yes", "sales", "{del}", {"yes"}, {"Confirm: Are you sure you want to delete this user?"},
       {"d,sup3r,0", "clerk,cl3rk,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records 1 and 2 are the fixture's accounts. Whatever the last case renamed, changed or
    // deleted above them is replaced by a fresh sales row, so the cases do not depend on their
    // order.
    Exec("delete from mnpsmain where record>2");
    Exec("insert into mnpsmain (name, password, access, override) values ('sales', 's4les', 5, false)");
    Open();
    Select(c.row);
    boxes_.Shown.clear();
    boxes_.Answers.clear();
    // The answers are queued before the keys run, because the delete question comes up and is
    // answered inside RunKeys.
    for (const std::string& a : c.answers) boxes_.Answers.push_back(a == "yes" ? TMessageButton::Yes : TMessageButton::No);
    RunKeys(c.keys);
    EXPECT_EQ(BoxesShown(), c.boxes);
    EXPECT_EQ(Rows("mnpsmain", {"name", "password", "access"}), c.rows);
    form_->close();
    form_.reset();
  }
}

TEST_F(UsersForm, EscEndsAnEditThenClosesAndTheSupervisorStaysHidden) {
  Open();
  RunKeys("{ins}");
  EXPECT_EQ(form_->staStatus->text(), QStringLiteral("Press Ins to add, Enter/DblClick to change or Del to delete"));
  // The first Esc only drops the unfinished new user: the window stays, the grid is usable again
  // and no row was added.
  RunKeys("{esc}");
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(form_->grdUsers->isEnabled());
  EXPECT_EQ(Rows("mnpsmain", {"name"}), (std::vector<std::string>{"d", "clerk"}));
  Select("clerk");
  // {dbl:} acts on the list's current row, so clerk has to be selected first.
  RunKeys("{dbl:grdUsers}");
  // The hint depends on how the edit began: after Ins the browsing text stays, while a change
  // shows this one.
  EXPECT_EQ(form_->staStatus->text(), QStringLiteral("ESCAPE=Cancel"));
  EXPECT_EQ(testing::FocusName(), "edtNewname");
  RunKeys("{esc}{esc}");
  EXPECT_FALSE(form_->isVisible());
  // The table belongs to the shared data module, so a filter left on after closing would go on
  // hiding accounts from its other users.
  EXPECT_FALSE(Mod().tblMnpsmain->Filtered());
  form_.reset();

  // A supervisor made later (the old one gone) is the lowest record: it is
  // hidden and Del cannot reach it.
  Exec("delete from mnpsmain where name='d'");
  Open();
  // With "d" gone, clerk at record 2 is the lowest record and is now the hidden one, which leaves
  // the grid empty.
  EXPECT_EQ(form_->grdUsers->model()->rowCount(), 0);
  // On an empty grid neither key has a row to act on: no question may appear, and clerk must still
  // be in the table.
  RunKeys("{del}{enter}");
  EXPECT_TRUE(BoxesShown().empty());
  EXPECT_EQ(Rows("mnpsmain", {"name"}), std::vector<std::string>{"clerk"});
}

}  // namespace
}  // namespace brask::shell
