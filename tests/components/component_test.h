// What every component test shares: the components' globals set up and
// torn down around each test, a fresh folder for its tables, and the text
// of an error a call raises.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "components/components_unit.h"

namespace brask::components::testing {

// The message of the exception f throws, or "(no error)".
inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class TComponentTest : public ::testing::Test {
 protected:
  // A fixture that adds its own steps calls these first (SetUp) and last
  // (TearDown), after freeing the components it made.
  void SetUp() override {
    InitializeComponents();
    std::string pattern = (std::filesystem::temp_directory_path() / "brask_components_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    FinalizeComponents();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The test's folder, without a trailing "/".
  std::string dir_;
};

}  // namespace brask::components::testing
