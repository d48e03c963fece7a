// The installation settings file: where it is, what it may hold, and that
// its errors never show a value.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/shell/installation_settings.h"
#include "app/shell/program_state.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;

// Checks how settings are read from a "key = value" file, where that file is looked for, and how
// loaded settings reach the shared program state. Each test gets a fresh directory, and path_
// names a file that does not exist until Write makes it, so a test that loads before writing meets
// the missing-file case. Environment variables are swapped through TEnv, which puts the old values
// back at the end of its scope. The last test works on the process-wide state, so it resets that
// state at both ends.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/brask_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/installation.conf";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Each call replaces the whole file. The temporary stream closes at the end of the statement, so
  // a Load on the next line sees all the text.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_, path_;
};

// Sets an environment variable for one scope.
class TEnv {
 public:
  TEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because the pointer from getenv may go stale when setenv changes the
    // variable.
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~TEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
  const TInstallationSettings s = TInstallationSettings::Load(path_);
  EXPECT_EQ(s.TablePassword.size(), 11u);
  EXPECT_EQ(s.TablePassword, TInstallationSettings().TablePassword);  // the same everywhere
  EXPECT_TRUE(s.DesignerPassword.empty());
  EXPECT_TRUE(s.FirstUserPassword.empty());
  EXPECT_TRUE(s.SecondUserName.empty());
  EXPECT_TRUE(s.Gateway3Host.empty());
}

TEST_F(SettingsTest, ReadsKeysValuesAndSkipsComments) {
  // The first key has blanks on both sides and its line ends in " \r\n", yet the value expected is
  // exactly "Secret-9999".
  Write("# installation\n\n table_password = Secret-9999 \r\ndesigner_password=des\nsecond_user_name = super\n"
        "gateway3_host = sms.example.net\n");
  const TInstallationSettings s = TInstallationSettings::Load(path_);
  EXPECT_EQ(s.TablePassword, "Secret-9999");
  EXPECT_EQ(s.DesignerPassword, "des");
  EXPECT_EQ(s.SecondUserName, "super");
  EXPECT_EQ(s.Gateway3Host, "sms.example.net");
  EXPECT_TRUE(s.FirstUserPassword.empty());
}

TEST_F(SettingsTest, BadFilesFailWithoutShowingValues) {
  struct Case {
    const char* text;
    const char* message;  // expected part of the error
  };
  const Case cases[] = {
      {"table_password TopSecret1\n", "line 1: expected \"key = value\""},
      {"\ncolour = TopSecret1\n", "line 2: unknown key \"colour\""},
      {"designer_password = TopSecret1\ndesigner_password = TopSecret1\n", "line 2: \"designer_password\" given twice"},
      {"table_password =\n", "\"table_password\" is empty"},
      {"first_user_password = TopSecret12\n", "\"first_user_password\" is longer than 10 bytes"},
      {"gateway1_password = TopSecret1TopSecret1\n", "\"gateway1_password\" is longer than 15 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Write(k.text);
    try {
      TInstallationSettings::Load(path_);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(k.message), std::string::npos) << message;
      EXPECT_NE(message.find(path_), std::string::npos) << message;
      // Every value in the table contains this text, so a message quoting one would be caught.
      EXPECT_EQ(message.find("TopSecret"), std::string::npos) << message;
    }
  }
}

TEST_F(SettingsTest, FileLocationFollowsTheEnvironment) {
  {
    TEnv a("BRASK_SETTINGS", "/x/my.conf");
    EXPECT_EQ(TInstallationSettings::DefaultPath(), "/x/my.conf");
  }
  TEnv a("BRASK_SETTINGS", nullptr);
  {
    TEnv b("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(TInstallationSettings::DefaultPath(), "/cfg/brask/installation.conf");
  }
  TEnv b("XDG_CONFIG_HOME", "relative");  // not absolute: ignored
  TEnv c("HOME", "/home/u");
  EXPECT_EQ(TInstallationSettings::DefaultPath(), "/home/u/.config/brask/installation.conf");
}

TEST_F(SettingsTest, ProgramStateStartsWithItsDefaultsAndLoadsSettings) {
  ResetProgramState();
  // A reference to the shared object, so the later loads and the reset show through s without
  // fetching it again.
  TProgramState& s = ProgramState();
  EXPECT_EQ(s.CurrentUserName, "d");
  EXPECT_EQ(s.CurrentUserLevel, 9);
  EXPECT_EQ(s.CompanyName, "The Sample Company");
  EXPECT_EQ(s.OutbarWidth, 142);
  EXPECT_EQ(s.TableSelector, "NA");
  EXPECT_EQ(s.LastContactRecord, -1);
  EXPECT_EQ(s.ExitMarkerFile, "mq2017.dpr");
  EXPECT_TRUE(s.ExtendedBorders);
  Write("designer_password = des\n");
  LoadSettings(path_);
  EXPECT_EQ(s.Settings.DesignerPassword, "des");
  // A bad file leaves the state as it was.
  Write("oops\n");
  EXPECT_THROW(LoadSettings(path_), std::runtime_error);
  EXPECT_EQ(s.Settings.DesignerPassword, "des");
  ResetProgramState();
  EXPECT_TRUE(s.Settings.DesignerPassword.empty());
}

}  // namespace
}  // namespace brask::shell
