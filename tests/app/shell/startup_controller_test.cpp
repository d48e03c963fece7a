// Start-up on real data folders: the order of its steps, "version.chk",
// the switches, the marker file, the private directory, the settings
// files it clears and a failing table opening.
#include "app/shell/startup_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/dta_mod.h"
#include "app/shell/folder_modules.h"
#include "app/shell/program_modules.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "app/shell/startup_modules.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "tests/app/shell/startup_fixture.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderTest;
using testing::TRecordingView;

// The real modules, each call recorded; opening can be made to fail.
class TRecordingModules : public IStartupModules {
 public:
  explicit TRecordingModules(std::vector<std::string>& log) : log_(log), real_(ProgramState()) {}
  void CreateTempModule() override { log_.push_back("module temp"); }
  void SetDataDirectory(const std::string& directory) override {
    log_.push_back("module directory");
    real_.SetDataDirectory(directory);
  }
  void CreateTableModule() override { log_.push_back("module tables"); }
  void CreateQueryModule() override { log_.push_back("module queries"); }
  void CloseModuleQueries() override { log_.push_back("module close queries"); }
  void OpenAllTables(IStartupView* view) override {
    log_.push_back("module open tables");
    if (FailOpening) throw std::runtime_error("cannot open");
    real_.OpenAllTables(view);
  }
  void CloseAllTables() override { real_.CloseAllTables(); }

  bool FailOpening = false;
  std::vector<std::string>& log_;
  TFolderModules real_;
};

const std::string kVersionBytes("2017.3.01 \0\0\0\0\0\0\0\0\0\0\0", 21);

class StartupTest : public DataFolderTest {
 protected:
  // One start of the program on the folder; the view's lines and the
  // module calls go to one log, in the order they happened.
  TStartupController& Start(std::vector<std::string> arguments = {"brask"}, bool failOpening = false) {
    view_ = std::make_unique<TRecordingView>();
    modules_ = std::make_unique<TRecordingModules>(view_->Lines);
    modules_->FailOpening = failOpening;
    startup_ = std::make_unique<TStartupController>(ProgramState(), *view_, *modules_);
    startup_->Run({dir_, "/opt/brask", std::move(arguments)});
    return *startup_;
  }
  // A folder as a first start leaves it.
  void Prepare() {
    Start();
    modules_->CloseAllTables();
    ResetProgramState();
  }

  void TearDown() override {
    startup_.reset();
    modules_.reset();
    DataFolderTest::TearDown();
  }

  std::unique_ptr<TRecordingView> view_;
  std::unique_ptr<TRecordingModules> modules_;
  std::unique_ptr<TStartupController> startup_;
};

TEST_F(StartupTest, FirstStartCreatesChecksAndOpensEveryTableThenRecordsTheVersion) {
  TStartupController& s = Start();
  EXPECT_TRUE(s.CheckRan());
  EXPECT_FALSE(s.TerminateRequested());
  EXPECT_EQ(VersionTextOf(s.StoredVersion()), "AlwaysCheck");
  EXPECT_EQ(ReadFile("version.chk"), kVersionBytes);
  EXPECT_EQ(ProgramState().VersionText, "2017.3.01 ");
  EXPECT_EQ(ProgramState().DataDir, dir_);
  EXPECT_EQ(ProgramState().ProgramDir, "/opt/brask");
  EXPECT_GE(ProgramState().CurrentYear, 2024);
  EXPECT_TRUE(ProgramState().AccessGranted);
  EXPECT_TRUE(ProgramState().MainLoopStarted);

  // The steps in their order (the per-table lines left out).
  std::vector<std::string> steps;
  for (const std::string& l : view_->Lines)
    if (l.find(" for ") == std::string::npos && l.find(".DAT...") == std::string::npos) steps.push_back(l);
  const std::vector<std::string> expected = {
      "module temp",
      "splash 2017.3.01",
      "module directory",
      "status Checking Table Integrity ....",
      "status Creating Common Data Module ...",
      "module tables",
      "status Creating Query Module ...",
      "module queries",
      "status Closing Queries ...",
      "module close queries",
      "status Opening Data Files ...",
      "module open tables",
      "status Opening Report Files ...",
      "close",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(view_->CountStartingWith("status Checking Table Integrity for "), 28);
  EXPECT_EQ(view_->CountStartingWith("status Checking Table Structure"), 11);
  EXPECT_TRUE(view_->Has("status Opening PREFER.DAT..."));

  // Every program table exists, the default rows are in, and every table
  // the program works with is open.
  for (const TProgramTableDef& t : ProgramTables(ProgramState().Settings))
    EXPECT_TRUE(fs::exists(Path(t.Name + ".dat"))) << t.Name;
  ASSERT_EQ(modules_->real_.Tables().size(), TFolderModules::OpenedTableNames().size());
  for (const auto& t : modules_->real_.Tables()) {
    EXPECT_TRUE(t->Active()) << t->TableName();
    const std::string& name = t->TableName();
    if (name == "prefer") EXPECT_EQ(t->RecordCount(), 1);
    if (name == "mnpsmain" || name == "town") EXPECT_EQ(t->RecordCount(), 2) << name;
    if (name == "mnmodcod") EXPECT_EQ(t->RecordCount(), 85);
    if (name == "smsgate") EXPECT_EQ(t->RecordCount(), 3);
  }
}

TEST_F(StartupTest, SecondStartOnlyOpensTheTables) {
  Prepare();
  // A table removed behind the program's back is not made again: nothing
  // is created or checked.
  for (const char* ext : {".dat", ".idx", ".blb"}) fs::remove(Path(std::string("visit") + ext));
  TStartupController& s = Start();
  EXPECT_FALSE(s.CheckRan());
  EXPECT_EQ(view_->CountStartingWith("status Checking"), 0);
  EXPECT_FALSE(fs::exists(Path("visit.dat")));
  // Hence the opening fails, and the version is not recorded. The warning
  // names the table and the engine's error, and what repairs it.
  EXPECT_TRUE(s.TerminateRequested());
  EXPECT_TRUE(view_->Has("warning Unable to open all data files\nVISIT.DAT: BRDB Engine Error # 11010 Table or "
                         "backup file 'visit' does not exist - starting the program with /fr repairs the tables"));
}

// A table file that is no table of this program is not something a start
// with /fr mends: the warning gives the engine's reason alone.
TEST_F(StartupTest, AFileThatIsNoValidTableIsNamedWithoutTheRepairHint) {
  Prepare();
  std::string bytes = ReadFile("company.dat");
  ASSERT_GT(bytes.size(), 8u);
  bytes[8] = 7;
  WriteFile("company.dat", bytes);
  EXPECT_TRUE(Start().TerminateRequested());
  EXPECT_TRUE(view_->Has("warning Unable to open all data files\nCOMPANY.DAT: BRDB Engine Error # 12036 The "
                         "table or backup file 'company' is not valid"));
}

// Start-up opens every program table but mdaccess, which has no table
// component and is read by SQL only.
TEST_F(StartupTest, EveryTableButMdaccessHasAComponentToOpen) {
  const auto& opened = TFolderModules::OpenedTableNames();
  EXPECT_EQ(opened.size() + 1, ProgramTables(ProgramState().Settings).size());
  for (const std::string& name : opened) EXPECT_NE(name, "mdaccess");
}

// What the stored version is made of, and whether it starts the check.
TEST_F(StartupTest, StoredVersionDecidesTheCheck) {
  Prepare();
  struct Case {
    const char* name;
    std::string bytes;  // of version.chk; empty: no file
    bool check;
    std::string stored;  // what the folder's version reads as
  };
  const Case cases[] = {
      {"version.chk", kVersionBytes, false, "2017.3.01 "},
      // Only 20 bytes are read: the 21st is the zero "AlwaysCheck" leaves.
      {"version.chk", kVersionBytes.substr(0, 20), false, "2017.3.01 "},
      {"version.chk", kVersionBytes + "trailing bytes", false, "2017.3.01 "},
      {"VERSION.CHK", kVersionBytes, false, "2017.3.01 "},
      // Five bytes lie over the start of "AlwaysCheck".
      {"version.chk", "2017.", true, "2017.sCheck"},
      {"version.chk", std::string("2016.1.01 \0", 11), true, "2016.1.01 "},
      {"version.chk", "", true, "AlwaysCheck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.stored);
    fs::remove(Path("version.chk"));
    fs::remove(Path("VERSION.CHK"));
    if (!c.bytes.empty()) WriteFile(c.name, c.bytes);
    TStartupController& s = Start();
    EXPECT_EQ(s.CheckRan(), c.check);
    EXPECT_EQ(VersionTextOf(s.StoredVersion()), c.stored);
    EXPECT_FALSE(s.TerminateRequested());
    // Written back over the first 21 bytes of the file found, whatever its
    // case; a longer file keeps its tail.
    const std::string written = ReadFile(c.bytes.empty() ? "version.chk" : c.name);
    EXPECT_EQ(written.substr(0, 21), kVersionBytes);
    EXPECT_EQ(written.size(), std::max<size_t>(21, c.bytes.size()));
    modules_->CloseAllTables();
  }
}

TEST_F(StartupTest, SwitchesAreReadUpToFullRepair) {
  Prepare();
  struct Case {
    std::vector<std::string> arguments;
    bool extendedBorders, noTheme, forceRepair;
  };
  const Case cases[] = {
      {{"brask"}, true, false, false},
      {{"brask", "/noeb"}, false, false, false},
      {{"brask", "/NoTheme", "/NOEB"}, false, true, false},
      // A switch must be the whole argument.
      {{"brask", "/notheme2", "noeb"}, true, false, false},
      // "/fr" ends the scan.
      {{"brask", "/fr", "/notheme"}, true, false, true},
      {{"brask", "/NOTHEME", "/Fr"}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ResetProgramState();
    TStartupController& s = Start(c.arguments);
    EXPECT_EQ(ProgramState().ExtendedBorders, c.extendedBorders);
    EXPECT_EQ(ProgramState().NoTheme, c.noTheme);
    EXPECT_EQ(s.ForceRepair(), c.forceRepair);
    EXPECT_EQ(s.CheckRan(), c.forceRepair);
    if (c.forceRepair) {
      // The version file went first (the stored version is "AlwaysCheck")
      // and every table was repaired, the gauge following each repair.
      EXPECT_EQ(VersionTextOf(s.StoredVersion()), "AlwaysCheck");
      EXPECT_EQ(view_->CountStartingWith("status Repairing Table "), 28);
      EXPECT_TRUE(view_->Has("status Repairing Table COMPANY.DAT ... (3/28)"));
      EXPECT_FALSE(view_->Percentages.empty());
      EXPECT_EQ(view_->CountStartingWith("error"), 0);
    }
    EXPECT_EQ(ReadFile("version.chk"), kVersionBytes);
    modules_->CloseAllTables();
  }
}

TEST_F(StartupTest, MarkerFileTakesTheProgramsVersionAndKeepsTheTemporaryDirectoryInTheFolder) {
  Prepare();
  for (const char* marker : {"sch", "sch.", "SCH"}) {
    SCOPED_TRACE(marker);
    fs::remove(Path("version.chk"));
    WriteFile(marker, "");
    TStartupController& s = Start();
    EXPECT_TRUE(s.MarkerPresent());
    EXPECT_FALSE(s.CheckRan());
    EXPECT_EQ(s.PrivateDirPath(), dir_ + "/tempdir");
    struct stat st {};
    ASSERT_EQ(::lstat(Path("tempdir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(components::GetDefaultSession()->PrivateDir(), dir_ + "/tempdir");
    // Still written once the tables are open.
    EXPECT_EQ(ReadFile("version.chk"), kVersionBytes);
    modules_->CloseAllTables();
    fs::remove(Path(marker));
  }
  // A directory named like the marker is no marker.
  fs::create_directory(Path("sch"));
  fs::remove(Path("version.chk"));
  EXPECT_FALSE(Start().MarkerPresent());
  EXPECT_TRUE(startup_->CheckRan());
}

TEST_F(StartupTest, PrivateDirectoryIsThisUsersAlone) {
  Prepare();
  const std::string path = root_ + "/tmp/brask-tempdir-" + std::to_string(::geteuid());
  // Made with mode 0700 whatever the umask.
  const mode_t old = ::umask(0);
  Start();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(components::GetDefaultSession()->PrivateDir(), path);
  EXPECT_EQ(view_->CountStartingWith("error"), 0);
  modules_->CloseAllTables();

  // Whatever stands there and is not a private directory of this user is
  // refused, never used: start-up says so and goes on.
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directory(elsewhere);
  struct Plant {
    const char* what;
    std::function<void()> make;
  };
  const Plant plants[] = {
      {"symbolic link to a directory", [&] { fs::create_directory_symlink(elsewhere, path); }},
      {"directory open to others",
       [&] {
         fs::create_directory(path);
         ::chmod(path.c_str(), 0777);
       }},
      {"plain file", [&] { std::ofstream(path) << "x"; }},
      {"directory of another user",
       [&] {
         fs::create_directory(path);
         ::chmod(path.c_str(), 0700);
         // Only root can give a directory away; others test the rest.
         if (::chown(path.c_str(), 65534, 65534) != 0) fs::remove_all(path);
       }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove_all(path);
    p.make();
    if (!fs::exists(fs::symlink_status(path))) continue;
    ResetProgramState();
    components::GetDefaultSession()->SetPrivateDir("");
    TStartupController& s = Start();
    EXPECT_TRUE(view_->Has("error Unable to create temporary directory " + path));
    EXPECT_EQ(components::GetDefaultSession()->PrivateDir(), "");
    EXPECT_FALSE(s.TerminateRequested());
    modules_->CloseAllTables();
  }
}

TEST_F(StartupTest, WithoutCompanyTableOnlyTheProgramsOwnSettingsFilesGo) {
  for (const char* f : {"ovbrask.ini", "FORM.INI", "cfgcold.ini", "cfgcolSalesDesk.ini", "other.ini",
                        "desktop.ini", "notes.txt", "cfgcol.txt"})
    WriteFile(f, "x");
  fs::create_directory(Path("cfgcolx.ini"));
  fs::create_symlink(Path("notes.txt"), Path("Ovbrask.INI"));
  Start();
  for (const char* gone : {"ovbrask.ini", "FORM.INI", "cfgcold.ini", "cfgcolSalesDesk.ini"})
    EXPECT_FALSE(fs::exists(Path(gone))) << gone;
  for (const char* kept : {"other.ini", "desktop.ini", "notes.txt", "cfgcol.txt", "cfgcolx.ini", "Ovbrask.INI"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(Path(kept)))) << kept;
  modules_->CloseAllTables();

  // With the company table the files stay.
  WriteFile("ovbrask.ini", "x");
  Start();
  EXPECT_TRUE(fs::exists(Path("ovbrask.ini")));
}

TEST_F(StartupTest, TablesThatDoNotOpenLeaveTheVersionUnrecordedAndEndTheProgram) {
  TStartupController& s = Start({"brask"}, /*failOpening=*/true);
  EXPECT_TRUE(s.TerminateRequested());
  EXPECT_FALSE(fs::exists(Path("version.chk")));
  // The rest of start-up still runs.
  const std::vector<std::string> tail(view_->Lines.end() - 4, view_->Lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"module open tables", "warning Unable to open all data files\ncannot open",
                                            "status Opening Report Files ...", "close"}));
  // So the next start checks again.
  EXPECT_TRUE(Start().CheckRan());
  EXPECT_EQ(ReadFile("version.chk"), kVersionBytes);
}

TEST_F(StartupTest, AVersionFileThatCannotBeWrittenIsTheOpeningWarning) {
  Prepare();
  fs::remove(Path("version.chk"));
  fs::create_symlink(root_ + "/nowhere", Path("version.chk"));
  TStartupController& s = Start();
  EXPECT_TRUE(s.TerminateRequested());
  // Every table opened: the second line is the file's error alone.
  EXPECT_EQ(view_->CountStartingWith("warning Unable to open all data files\nCannot open " + Path("version.chk") +
                                     ": "),
            1);
  EXPECT_FALSE(fs::exists(root_ + "/nowhere"));
}

}  // namespace
}  // namespace brask::shell

namespace brask::shell {
namespace {

class ProgramModulesStartupTest : public testing::DataFolderTest {};

// Start-up with the program's own data modules: every table opened through
// OpenTables with its working index.
TEST_F(ProgramModulesStartupTest, FirstStartOpensEveryTableOfTheTableModule) {
  TRecordingView view;
  {
    TProgramModules modules;
    TStartupController startup(ProgramState(), view, modules);
    startup.Run({dir_, "/opt/brask", {"brask"}});
    EXPECT_FALSE(startup.TerminateRequested());
    ASSERT_NE(modules.Mod(), nullptr);
    for (const std::string& name : TFolderModules::OpenedTableNames())
      EXPECT_TRUE(modules.Mod()->TableComponent(name)->Active()) << name;
    EXPECT_TRUE(view.Has("status Opening PREFER.DAT..."));
  }
}

}  // namespace
}  // namespace brask::shell
