// A data folder of its own for each start-up test, the components
// started, the private directory's base inside the folder, and a
// recording splash screen.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/program_state.h"
#include "app/shell/startup_view.h"
#include "components/components_unit.h"

namespace brask::shell::testing {

// What the splash screen was told, one line per call: "status <text>",
// "error <text>", "warning <text>", "splash <version>", "close";
// percentages are kept apart.
class TRecordingView : public IStartupView {
 public:
  void ShowSplash(const std::string& version) override { Lines.push_back("splash " + version); }
  void CloseSplash() override { Lines.push_back("close"); }
  void SetStatusText(const std::string& text) override { Lines.push_back("status " + text); }
  void SetProgress(int percent) override { Percentages.push_back(percent); }
  void ShowError(const std::string& text) override { Lines.push_back("error " + text); }
  void ShowWarning(const std::string& text) override { Lines.push_back("warning " + text); }

  bool Has(const std::string& line) const {
    for (const std::string& l : Lines)
      if (l == line) return true;
    return false;
  }
  int CountStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : Lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  std::vector<std::string> Lines;
  std::vector<int> Percentages;
};

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    char pattern[] = "/tmp/brask_startup_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/data";
    std::filesystem::create_directory(dir_);
    std::filesystem::create_directory(root_ + "/tmp");
    ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    components::InitializeComponents();
  }
  void TearDown() override {
    components::FinalizeComponents();
    std::filesystem::remove_all(root_);
    ResetProgramState();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string root_;
  std::string dir_;
};

}  // namespace brask::shell::testing
