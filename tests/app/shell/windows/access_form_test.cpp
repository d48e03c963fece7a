// Module rights and the login: CheckModuleAccess's steps with a stand-in
// access form, then the real access form driven with keys through the
// check, on a data folder made by the program's own table code; and the
// main window's routines for the current user.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "app/shell/access_form.h"
#include "app/shell/program_state.h"
#include "tests/app/shell/windows/program_folder_fixture.h"

namespace brask::shell {
namespace {

using testing::RunKeys;

// CheckModuleAccess is tested from two sides: here with a placeholder form that only sets the
// program state, and in AccessFormWindow with the real form driven by keys. Each test first puts a
// module's level into mnmodcod, then runs the check and compares its result with the program
// state, the boxes shown and the calls the main window received. The program state is global and
// the fixture's recordings grow, so tests that loop over cases reset both before each one. The
// last tests cover the form's module texts and the routines for the main window.
class AccessFormCheck : public testing::ProgramFolderTest {};

TEST_F(AccessFormCheck, StepsAsATable) {
  struct Case {
    const char* name;
    int code;
    bool makeCurrent;
    int moduleLevel;  // -1: left at 9
    bool loopStarted;
    bool formGrants;
    bool expected;
    std::vector<std::string> log;     // forms shown
    std::vector<std::string> boxes;   // boxes shown
    std::vector<std::string> window;  // main window calls
  };
  // Level 9 passes without a form, and so does a code the table lacks, after a warning. Code 0
  // asks although all modules are at 9. In the last two rows the window is hidden and shown again
  // only where the main loop has not started.
  const Case cases[] = {
      {"every level 9", 300300, false, -1, true, false, true, {}, {}, {}},
      {"missing code", 123456, false, -1, true, false, true, {}, {"Warning: Module 123456 not in module access file"}, {}},
      {"code 0 always asks", 0, false, -1, true, true, true, {"TfrmAccess tag 0"}, {}, {}},
      {"refused", 300300, false, 0, true, false, false, {"TfrmAccess tag 300300"}, {}, {}},
      {"granted", 300300, false, 0, true, true, true, {"TfrmAccess tag 300300"}, {}, {}},
      {"login hides the window", 999990, true, 0, false, true, true, {"TfrmAccess tag 999990"}, {}, {"hide", "show"}},
      {"login after the loop started", 999990, true, 0, true, false, false, {"TfrmAccess tag 999990"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    TProgramState& state = ProgramState();
    state.MainLoopStarted = c.loopStarted;
    // 77 is neither a stored width nor the default of 142, so an untouched value can be told from
    // one that was loaded.
    state.OutbarWidth = 77;
    // Puts every module back to 9, so that a level set for an earlier row does not carry over.
    Exec("update mnmodcod set modaccess=9");
    if (c.moduleLevel >= 0) SetLevel(c.code, c.moduleLevel);
    std::vector<std::string> log;
    bool makeCurrentSeen = false;
    // The callback runs while CheckModuleAccess has the form open, the moment at which
    // MakeCurrentUser must already be set. It holds references to this row's locals, so each row
    // has to register its own.
    RegisterPlaceholder(forms_, "TfrmAccess", &log, [&](int) {
      makeCurrentSeen = state.MakeCurrentUser;
      state.AccessGranted = c.formGrants;
      // The name is set even when the form refuses, so the refused rows also show that a name
      // alone does not load that user's width.
      state.CurrentUserName = "clerk";
    });
    boxes_.Shown.clear();
    main_window_.Lines.clear();
    EXPECT_EQ(CheckModuleAccess(c.code, c.makeCurrent), c.expected);
    // The state must agree with the return value even in rows where no form ran to set it.
    EXPECT_EQ(state.AccessGranted, c.expected);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(BoxesShown(), c.boxes);
    EXPECT_EQ(main_window_.Lines, c.window);
    // Without a form makeCurrentSeen was never assigned, and its false would say nothing.
    if (!log.empty()) {
      EXPECT_EQ(makeCurrentSeen, c.makeCurrent);
    }
    // OutbarWidth follows a granting form only; clerk's is the column's 142.
    EXPECT_EQ(state.OutbarWidth, !log.empty() && c.expected ? 142 : 77);
  }
}

TEST_F(AccessFormCheck, OutbarWidthAfterAGrantAndTheWindowBackAfterAFailure) {
  ProgramState().MainLoopStarted = false;
  SetLevel(999990, 0);
  Exec("update mnpsmain set outbarwidth=0 where name='d'");
  Exec("update mnpsmain set outbarwidth=200 where name='clerk'");
  std::vector<std::string> log;
  std::string who = "d";
  // The callback refers to who, so assigning it later changes the user the registered form
  // reports, without registering again.
  RegisterPlaceholder(forms_, "TfrmAccess", &log, [&](int) {
    ProgramState().AccessGranted = true;
    ProgramState().CurrentUserName = who;
  });
  EXPECT_TRUE(CheckModuleAccess(999990, true));
  EXPECT_EQ(ProgramState().OutbarWidth, 142);  // 0 counts as 142
  who = "clerk";
  EXPECT_TRUE(CheckModuleAccess(999990, true));
  EXPECT_EQ(ProgramState().OutbarWidth, 200);
  // A form that fails still gives the window back.
  main_window_.Lines.clear();
  // The failure comes from the factory, after the window was hidden and before any form exists.
  forms_.Register("TfrmAccess", []() -> std::unique_ptr<TModalForm> { throw std::runtime_error("no window"); });
  EXPECT_THROW(CheckModuleAccess(999990, true), std::runtime_error);
  EXPECT_EQ(main_window_.Lines, (std::vector<std::string>{"hide", "show"}));
  // Nothing installed refuses.
  SetAccessCheck(nullptr);
  EXPECT_FALSE(CheckModuleAccess(100100, false));
}

class AccessFormWindow : public testing::ProgramFolderTest {
 protected:
  // Runs CheckModuleAccess(code) with keys typed into the access form once
  // it shows; records the module text the form showed.
  bool Check(int code, bool makeCurrent, const std::string& keys) {
    module_text_.clear();
    // This must be set up before CheckModuleAccess, which does not return while the form is open.
    // The keys are captured by value because the callback runs later.
    testing::WhenModal([this, keys](QWidget* form) {
      module_text_ = form->findChild<QLabel*>(QStringLiteral("staModule"))->text().toStdString();
      EXPECT_EQ(form->windowTitle(), QStringLiteral("Module Access Verification"));
      // The key strings start with a name and no focus step, so they rely on the name edit having
      // the focus.
      EXPECT_EQ(testing::FocusName(), "edtName");
      RunKeys(keys);
      // The keys may already have closed the form. If not, its state is recorded and Esc closes
      // it, since otherwise the check would never return. state_text_ is therefore filled only
      // when the form stayed open.
      if (form->isVisible()) {
        state_text_ = ui::FormStateText(form);
        if (screenshot_) testing::Screenshot(form, "access_form.png");
        RunKeys("{esc}");
      }
    });
    return CheckModuleAccess(code, makeCurrent);
  }
  std::string module_text_, state_text_;
  bool screenshot_ = false;
};

TEST_F(AccessFormWindow, LoginAfterTwoWrongNames) {
  SetLevel(999990, 0);
  ProgramState().MainLoopStarted = false;
  // Each tab out of the name edit checks the name. After an unknown one the next can be typed
  // straight over it, so boss and chief use up two tries and clerk is still accepted. The last tab
  // moves from the password to OK, which Enter presses.
  EXPECT_TRUE(Check(999990, true, "boss{tab}chief{tab}clerk{tab}cl3rk{tab}{enter}"));
  EXPECT_EQ(module_text_, "Access program");
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Warning: Name is not valid. You have 2 tries left.",
                                                    "Warning: Name is not valid. You have 1 try left."}));
  const TProgramState& s = ProgramState();
  EXPECT_EQ(s.CurrentUserName, "clerk");
  EXPECT_EQ(s.CurrentUserRecord, 2);
  EXPECT_EQ(s.CurrentUserLevel, 0);
  // The status bar is updated for the new user while the window is still hidden.
  EXPECT_EQ(main_window_.Lines, (std::vector<std::string>{"hide", "status " + StatusFor("clerk"), "show"}));
}

TEST_F(AccessFormWindow, ScenariosAsText) {
  // Level 9 lies above the 5 given to module 300400 below, so sales is a known user who is still
  // not allowed in.
  Exec("insert into mnpsmain (name, password, access, override) values ('sales', 's4les', 9, false)");
  Exec("insert into mnpsmain (name, password, access, override) values ('nopass', '', 0, false)");
  struct Case {
    const char* name;
    int code;
    int level;
    const char* keys;
    bool granted;
    std::vector<std::string> boxes;
  };
  // Names and passwords have separate counts of three tries: one mistake of each kind in the
  // second row leaves 2 both times. A user refused for the level keeps the name in the edit, hence
  // the {selectall} before clerk is typed. In the last row, tabbing out of an empty name shows no
  // box and costs no try.
  const Case cases[] = {
      {"a supervisor's module, a user of level 0", 300300, 0, "d{tab}sup3r{tab}{enter}", true, {}},
      {"names and passwords count their case", 300300, 0, "D{tab}d{tab}SUP3R{tab}{esc}", false,
       {"Warning: Name is not valid. You have 2 tries left.",
        "Warning: Password is not correct. You have 2 tries left."}},
      {"a user above the module's level", 300400, 5, "sales{tab}{selectall}clerk{tab}cl3rk{tab}{enter}", true,
       {"Information: Access to this module not allowed"}},
      {"three wrong passwords", 300400, 5, "clerk{tab}a{tab}b{tab}c{tab}", false,
       {"Warning: Password is not correct. You have 2 tries left.",
        "Warning: Password is not correct. You have 1 try left.",
        "Warning: Password is not correct. You have 0 tries left."}},
      {"three wrong names", 300400, 5, "a{tab}b{tab}c{tab}", false,
       {"Warning: Name is not valid. You have 2 tries left.", "Warning: Name is not valid. You have 1 try left.",
        "Warning: Name is not valid. You have 0 tries left."}},
      {"an account without a password, not even with a blank", 300400, 5, "nopass{tab} {tab}{esc}", false,
       {"Warning: Password is not correct. You have 2 tries left."}},
      {"Esc", 300400, 5, "clerk{esc}", false, {}},
      {"the password waits for a name", 300400, 5, "{tab}{tab}{esc}", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    ProgramState().MainLoopStarted = true;
    Exec("update mnmodcod set modaccess=9");
    SetLevel(c.code, c.level);
    boxes_.Shown.clear();
    EXPECT_EQ(Check(c.code, false, c.keys), c.granted);
    EXPECT_EQ(BoxesShown(), c.boxes);
    // Not the login: the current user stays the default.
    EXPECT_EQ(ProgramState().CurrentUserName, "d");
    EXPECT_EQ(ProgramState().CurrentUserLevel, 9);
  }
  // Holds the text from the last row's form, which was opened for module 300400.
  EXPECT_EQ(module_text_, "Maintain users' names and passwords");
}

TEST_F(AccessFormWindow, OkChecksWhatTheEditsHoldWhenPressed) {
  SetLevel(300300, 0);
  ProgramState().MainLoopStarted = true;
  screenshot_ = true;
  // The right password for d, then the name turned into clerk's without
  // leaving the edit: OK grants nothing and the form stays.
  EXPECT_FALSE(Check(300300, false, "d{tab}sup3r{tab}{focus:edtName}{selectall}clerk{click:cmdOK}"));
  EXPECT_NE(state_text_.find("edtPassword <secret>"), std::string::npos) << state_text_;
  // The state text must not contain the typed password, only the mark in its place.
  EXPECT_EQ(state_text_.find("sup3r"), std::string::npos);
}

TEST_F(AccessFormWindow, ModuleTexts) {
  // The tag 0 is the login of "User Login"; a code the table lacks shows
  // "Unknown" (only a direct opening gets there: the check lets such codes
  // through).
  for (auto [tag, text] : {std::pair{0, "User Login"}, std::pair{555555, "Unknown"}}) {
    testing::WhenModal([this](QWidget* form) {
      module_text_ = form->findChild<QLabel*>(QStringLiteral("staModule"))->text().toStdString();
      // The password edit and OK are disabled until a name has been accepted.
      EXPECT_FALSE(form->findChild<QLineEdit*>(QStringLiteral("edtPassword"))->isEnabled());
      EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("cmdOK"))->isEnabled());
      RunKeys("{esc}");
    });
    // Opens the form without CheckModuleAccess, which would let 555555 pass without showing it.
    ShowForm(forms_, "TfrmAccess", tag);
    EXPECT_EQ(module_text_, text);
  }
}

TEST_F(AccessFormWindow, RoutinesForTheMainWindow) {
  ProgramState().CompanyName = "Acme Sdn Bhd";
  SetMainCaption(ProgramState().CompanyName);
  UpdateStatusBar();
  EXPECT_EQ(main_window_.Lines, (std::vector<std::string>{
                                    "caption QUILM Brask Professional 2017.3.01 - Acme Sdn Bhd",
                                    "status " + StatusFor("d")}));
  EXPECT_EQ(GetUserIntField(Mod(), "clerk", "access"), 0);
  // An unknown user gives 0, the same as clerk's real level above, so callers cannot tell the two
  // apart by the result.
  EXPECT_EQ(GetUserIntField(Mod(), "nobody", "access"), 0);
  EXPECT_EQ(GetUserIntField(Mod(), "", "outbarwidth"), 0);
  // With mnpsmain switched off first, the routine has to open the table it reads by itself, and
  // must leave it closed afterwards.
  OpenTables(Mod(), "mnpsmain", false);
  EXPECT_EQ(GetUserIntField(Mod(), "d", "outbarwidth"), 142);
  EXPECT_FALSE(Mod().tblMnpsmainref->Active());  // closed again
  OpenTables(Mod(), "mnpsmain", true);

  AddDefaultUserColumns(*Mod().tblUsercol, 7);
  // The seven default columns are expected in this order, each under the user number passed in.
  EXPECT_EQ(Rows("usercol", {"userrecno", "fldname", "fldtitle", "fldalign"}, "userrecno=7"),
            (std::vector<std::string>{"7,coname,Company,L", "7,conname,Contact,L", "7,hphone,H/Phone,L",
                                      "7,tel1,Telephone 1,L", "7,tel2,Telephone 2,L", "7,fax,Fax,L",
                                      "7,email,Contact E-Mail Address,L"}));
}

}  // namespace
}  // namespace brask::shell
