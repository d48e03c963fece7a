// The main window's command table: for every entry the module code it
// checks, the form it opens with its tag, and what follows, with stand-in
// forms, a recording access check and a recording grid and window.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/form_factory.h"
#include "app/shell/main_commands.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"

namespace brask::shell {
namespace {

class TRecordingGrid : public TMainGridActions {
 public:
  void ReRun() override { Calls.push_back("rerun"); }
  // Two texts, so that the quiet refresh after an import cannot pass for the one with a message.
  void Refresh(bool withMessage) override { Calls.push_back(withMessage ? "refresh message" : "refresh quiet"); }
  void RebuildColumns() override { Calls.push_back("rebuild"); }
  void ResetScript() override { Calls.push_back("reset script"); }
  void AddCompany() override { Calls.push_back("add company"); }
  void ShowCompany(int tag) override { Calls.push_back("company " + std::to_string(tag)); }
  void AddContact() override { Calls.push_back("add contact"); }
  void ShowContact(int tag) override { Calls.push_back("contact " + std::to_string(tag)); }
  void DeleteContact(bool fromPanel) override { Calls.push_back(fromPanel ? "delete contact panel" : "delete contact"); }
  void FocusGrid() override { Calls.push_back("focus"); }
  std::vector<std::string> Calls;
};

// Only notes that closing or help was asked for, so the exit entries can run in the middle of the
// table without ending anything.
class TRecordingWindow : public TMainCommandWindow {
 public:
  void CloseWindow() override { Calls.push_back("close"); }
  void ShowHelpContents() override { Calls.push_back("help contents"); }
  std::vector<std::string> Calls;
};

// The separator goes in front of each line once there is some text: {"add company", "focus"} gives
// "add company; focus", and an empty list gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    state_.VersionText = "2017.3.01 ";
    // The placeholders are given the address of opened_, so the vector may be cleared between
    // commands but must live as long as the forms can be opened.
    for (const std::string& name : MainWindowFormNames()) RegisterPlaceholder(forms_, name, &opened_);
    SetAccessCheck(&access_);
    SetMainWindowView(&main_window_);
  }
  void TearDown() override {
    // The access check and the window view are reached through global pointers to members of this
    // fixture. They are taken back here, before those members are destroyed.
    SetMainWindowView(nullptr);
    SetAccessCheck(nullptr);
    ResetProgramState();
  }
  // "<codes asked> | <forms opened> | <grid calls> | <window calls>".
  std::string Run(const std::string& name) {
    // All four logs are emptied first, so the result describes this command alone. If the command
    // throws, nothing is returned and a test must read the logs itself.
    access_.Asked.clear();
    opened_.clear();
    grid_.Calls.clear();
    window_.Calls.clear();
    commands_.Run(name);
    // An empty log still keeps its place between the bars: a command that does nothing gives " |
    // |  | ".
    return Joined(access_.Asked) + " | " + Joined(opened_) + " | " + Joined(grid_.Calls) + " | " +
           Joined(window_.Calls);
  }

  TProgramState& state_ = ProgramState();
  TFormFactory forms_;
  std::vector<std::string> opened_;
  TRecordingAccessCheck access_;
  TRecordingMainWindow main_window_;
  TRecordingGrid grid_;
  TRecordingWindow window_;
  // Built from the members above and therefore declared last, since members are constructed in the
  // order of their declaration.
  TMainCommands commands_{state_, forms_, grid_, window_};
};

TEST_F(CommandTable, EveryEntryChecksItsCodeOpensItsFormAndFollowsUp) {
  struct TCase {
    const char* Entry;
    const char* Expected;
  };
  // Entries that share a form are told apart by the tag, which then equals the code checked:
  // mnuSendsms and mnuSendemail both open TfrmSendsms, with 900030 and 800030. These placeholders
  // set no flags, so the grid calls listed here are the ones made regardless of flags. The opt
  // entries finish by giving the focus back to the grid.
  const TCase cases[] = {
      {"mnuContact", "100100 0 | TfrmConbrow tag 0 |  | "},
      {"spdCompany", "100100 0 | TfrmConbrow tag 0 |  | "},
      {"mnuQuickcontact", "200200 0 | TfrmCondet tag 1 |  | "},
      {"spdQuick", "200200 0 | TfrmCondet tag 1 |  | "},
      {"mnuContactcomm", "300005 0 | TfrmVisitbrow tag 0 |  | "},
      {"spdMeeting", "300005 0 | TfrmVisitbrow tag 0 |  | "},
      {"mnu11k", " | Tfrm11K tag 0 |  | "},
      {"mnuDupchek", "200400 0 | TfrmSpamchek tag 0 |  | "},
      {"spdDupchek", "200400 0 | TfrmSpamchek tag 0 |  | "},
      {"mnuAdvsrch", "200300 0 | TfrmAdvsrch tag 0 |  | "},
      {"spdAdvsrch", "200300 0 | TfrmAdvsrch tag 0 |  | "},
      {"mnuSendsms", "900030 0 | TfrmSendsms tag 900030 |  | "},
      {"mnuSendemail", "800030 0 | TfrmSendsms tag 800030 |  | "},
      {"mnuMaillbl", "600025 0 | TfrmSendsms tag 600025 |  | "},
      {"spdSms", "900030 0 | TfrmSendsms tag 900030 |  | "},
      {"spdEmail", "800030 0 | TfrmSendsms tag 800030 |  | "},
      {"spdLabel", "600025 0 | TfrmSendsms tag 600025 |  | "},
      {"mnuFax", " |  |  | "},
      {"mnuBusiness", "400100 0 | TfrmBusibrow tag 400100 |  | "},
      {"mnuSpecial", "500100 0 | TfrmBusibrow tag 500100 |  | "},
      {"mnuArea", "500200 0 | TfrmBusibrow tag 500200 |  | "},
      {"mnuTown", "500300 0 | TfrmBusibrow tag 500300 |  | "},
      {"mnuSource", "500400 0 | TfrmBusibrow tag 500400 |  | "},
      {"mnuSalute", "500500 0 | TfrmBusibrow tag 500500 |  | "},
      {"mnuGroup", "500600 0 | TfrmBusibrow tag 500600 |  | "},
      {"spdBusiness", "400100 0 | TfrmBusibrow tag 400100 |  | "},
      {"spdOccasion", "500100 0 | TfrmBusibrow tag 500100 |  | "},
      {"spdArea", "500200 0 | TfrmBusibrow tag 500200 |  | "},
      {"spdTown", "500300 0 | TfrmBusibrow tag 500300 |  | "},
      {"spdSource", "500400 0 | TfrmBusibrow tag 500400 |  | "},
      {"spdSalute", "500500 0 | TfrmBusibrow tag 500500 |  | "},
      {"spdGroup", "500600 0 | TfrmBusibrow tag 500600 |  | "},
      {"mnuEmail", "800000 0 | TfrmEmailbrow tag 800000 |  | "},
      {"mnuPrefer", "300100 0 | TfrmPrefer tag 0 |  | "},
      {"spdPrefer", "300100 0 | TfrmPrefer tag 0 |  | "},
      {"mnuImport", "300115 0 | TfrmImport tag 300115 | refresh quiet | "},
      {"mnuImpother", "300120 0 | TfrmImport tag 300120 | refresh quiet | "},
      {"mnuRefresh", " |  | refresh message | "},
      {"mnuColumns", "300105 0 | TfrmMaincols tag 0 |  | "},
      {"mnuSmsgate", "900100 0 | TfrmSmsgateb tag 0 |  | "},
      {"mnuBackup", "900300 0 | TfrmBackup tag 900300 | reset script | "},
      {"mnuRestore", "900400 0 | TfrmBackup tag 900400 | reset script | "},
      {"mnuExit", " |  |  | close"},
      {"spdExit", " |  |  | close"},
      {"mnuConanalysis", "600000 0 | TfrmReports tag 600000 |  | "},
      {"mnuRefprov", "600005 0 | TfrmReports tag 600005 |  | "},
      {"mnuRefrct", "600010 0 | TfrmReports tag 600010 |  | "},
      {"mnuCreminder", "600015 0 | TfrmReports tag 600015 |  | "},
      {"mnuBday", "600020 0 | TfrmReports tag 600020 |  | "},
      {"mnuSuper", "300300 0 | TfrmSuper tag 0 |  | "},
      {"mnuUser", "300400 0 | TfrmUsers tag 0 |  | "},
      {"mnuModule", "300500 0 | TfrmModule tag 0 |  | "},
      {"mnuHelp", " |  |  | help contents"},
      {"mnuAbout", " | TfrmAbout tag 1 |  | "},
      {"optCompanyAdd", " |  | add company; focus | "},
      {"optCompanyChange", " |  | company 2; focus | "},
      {"optCompanyDisplay", " |  | company 3; focus | "},
      {"optContactAdd", " |  | add contact; focus | "},
      {"optContactChange", " |  | contact 2; focus | "},
      {"optContactDisplay", " |  | contact 3; focus | "},
      {"optContactDelete", " |  | delete contact panel; focus | "},
      {"optRefresh", " |  | refresh message; focus | "},
      {"optColumns", "300105 0 | TfrmMaincols tag 0 | focus | "},
  };
  // Collects the names tried, so that a new table entry without a case fails below. The other
  // direction needs no check of its own, as Run throws for a name the table does not have.
  std::set<std::string> covered;
  for (const TCase& c : cases) {
    EXPECT_EQ(Run(c.Entry), c.Expected) << c.Entry;
    covered.insert(c.Entry);
  }
  // Every entry of the table has its case.
  for (const TCommandEntry& e : MainCommandEntries()) EXPECT_EQ(covered.count(e.Name), 1u) << e.Name;
  // "Change &Preferences" rebuilds the caption with the company name.
  state_.CompanyName = "Acme Trading";
  EXPECT_EQ(Run("mnuPrefer"), "300100 0 | TfrmPrefer tag 0 |  | ");
  // Run does not clear the main window's lines, so only the last one is compared. The caption has
  // a single blank before the dash, although the version text set in SetUp ends in a blank itself.
  EXPECT_EQ(main_window_.Lines.back(), "caption QUILM Brask Professional 2017.3.01 - Acme Trading");
  EXPECT_THROW(commands_.Run("mnuNothing"), std::invalid_argument);
}

// Hands made-up entries straight to the functions that choose a code, without running a command,
// to pin down the code used when neither name nor tag is known.
TEST_F(CommandTable, FamiliesFallBackForUnlistedNamesAndTags) {
  struct TCase {
    TCommandEntry Entry;
    // A plain function pointer lets one table drive all five code functions.
    int (*Code)(const TCommandEntry&);
    int Expected;
  };
  auto menu = [](const char* name, TCommandFamily f) {
    return TCommandEntry{name, TEntryKind::Menu, f, "", "", 0, true, "&File", ""};
  };
  auto button = [](int tag, TCommandFamily f) {
    return TCommandEntry{"spdOther", TEntryKind::Button, f, "", "", tag, true, "", ""};
  };
  // The fallback can depend on the kind of entry as well as the family: in MasterData an unknown
  // menu name gives 500100, while buttons with tag 0 or 9 give 500400. In Send both kinds end at
  // 800030.
  const TCase cases[] = {
      {menu("mnuOther", TCommandFamily::MasterData), MasterDataCode, 500100},
      {button(5, TCommandFamily::MasterData), MasterDataCode, 500400},
      {button(9, TCommandFamily::MasterData), MasterDataCode, 500400},
      {button(0, TCommandFamily::MasterData), MasterDataCode, 500400},
      {menu("mnuOther", TCommandFamily::Send), SendCode, 800030},
      {button(2, TCommandFamily::Send), SendCode, 800030},
      {button(7, TCommandFamily::Send), SendCode, 800030},
      {menu("mnuOther", TCommandFamily::Reports), ReportCode, 600000},
      {menu("mnuOther", TCommandFamily::Backup), BackupCode, 900300},
      {menu("mnuOther", TCommandFamily::Import), ImportCode, 300120},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Code(c.Entry), c.Expected) << c.Entry.Name << " tag " << c.Entry.Tag;
}

TEST_F(CommandTable, FlagsSetByTheFormDecideWhatFollows) {
  std::vector<std::string> seen;
  // Each form reports the flag its opener cleared, then sets it.
  RegisterPlaceholder(forms_, "TfrmConbrow", &opened_, [&](int) { state_.GridChanged = true; });
  // The callback runs while the form counts as open, after the opener has prepared the state and
  // before it looks at the flags. Registering a name again replaces the placeholder from SetUp.
  RegisterPlaceholder(forms_, "TfrmCondet", &opened_, [&](int) {
    seen.push_back("selector " + state_.TableSelector);
    state_.GridChanged = true;
  });
  RegisterPlaceholder(forms_, "TfrmSpamchek", &opened_, [&](int) {
    seen.push_back(std::string("duplicates ") + (state_.DuplicatesChanged ? "1" : "0"));
    state_.DuplicatesChanged = true;
  });
  RegisterPlaceholder(forms_, "TfrmMaincols", &opened_, [&](int) {
    seen.push_back(std::string("columns ") + (state_.ColumnsChanged ? "1" : "0"));
    state_.ColumnsChanged = true;
  });
  EXPECT_EQ(Run("spdCompany"), "100100 0 | TfrmConbrow tag 0 | rerun | ");
  // The flag is used up by the rerun, so a following command does not rerun the grid for an old
  // change.
  EXPECT_FALSE(state_.GridChanged);
  EXPECT_EQ(Run("spdQuick"), "200200 0 | TfrmCondet tag 1 | rerun | ");
  // A reset state holds "NA", not "N/A", so this value can only have been set by the command after
  // the form closed.
  EXPECT_EQ(state_.TableSelector, "N/A");
  // Raised beforehand to show that the opener clears it. The flag goes from 1 to 0 before the form
  // opens, the form sees 0 and sets 1, the grid is refreshed, and the flag ends at 0.
  state_.DuplicatesChanged = true;
  EXPECT_EQ(Run("mnuDupchek"), "200400 0 | TfrmSpamchek tag 0 | refresh message | ");
  EXPECT_FALSE(state_.DuplicatesChanged);
  state_.ColumnsChanged = true;
  EXPECT_EQ(Run("optColumns"), "300105 0 | TfrmMaincols tag 0 | rebuild; focus | ");
  EXPECT_FALSE(state_.ColumnsChanged);
  // TfrmConbrow adds nothing to the list, so the three entries stand in the order of the three
  // later commands.
  EXPECT_EQ(Joined(seen), "selector quickcontact; duplicates 0; columns 0");
}

TEST_F(CommandTable, RefusedRightOpensNothingAndARaisingImportStillRefreshes) {
  // From here on every code asked for is refused.
  access_.Default = false;
  // Raised so that a refused command which cleared the flag, or acted on it, would show.
  state_.GridChanged = true;
  EXPECT_EQ(Run("mnuImport"), "300115 0 |  |  | ");
  // A refused right stops the form and the rebuild but not the focus, which goes back to the grid
  // either way.
  EXPECT_EQ(Run("optColumns"), "300105 0 |  | focus | ");
  EXPECT_EQ(Run("mnuContact"), "100100 0 |  |  | ");
  EXPECT_TRUE(state_.GridChanged);  // untouched: nothing ran

  access_.Default = true;
  // Access is granted again, so these forms do open and fail from inside.
  RegisterPlaceholder(forms_, "TfrmImport", &opened_, [](int) { throw std::runtime_error("import failed"); });
  RegisterPlaceholder(forms_, "TfrmCondet", &opened_, [](int) { throw std::runtime_error("contact failed"); });
  // The calls below go to commands_ directly, because the fixture's Run could not return its line
  // after a throw. That also skips its clearing, so the grid log is emptied by hand.
  grid_.Calls.clear();
  EXPECT_THROW(commands_.Run("mnuImpother"), std::runtime_error);
  // The error still reaches the caller, but the refresh is done on the way out.
  EXPECT_EQ(Joined(grid_.Calls), "refresh quiet");
  EXPECT_THROW(commands_.Run("mnuQuickcontact"), std::runtime_error);
  // The selector is put back even when the form throws; otherwise it would stay at "quickcontact"
  // for whatever runs next.
  EXPECT_EQ(state_.TableSelector, "N/A");
}

}  // namespace
}  // namespace brask::shell
