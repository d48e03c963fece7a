// The windowed program run in the test's process on a temporary data
// folder: RunWindowedProgram with its own form registry, the working
// directory in the folder, and a script that runs inside the event loop
// once the main window's first activation is done. A script that leaves
// the window open gets it closed (through the exit marker) and fails.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/form_factory.h"
#include "app/shell/main_window.h"
#include "app/shell/program_state.h"
#include "app/shell/windowed_program.h"
#include "components/brdb_query.h"
#include "platform/dataset/field.h"
#include "tests/app/shell/windows/windows_fixture.h"

namespace brask::shell::testing {

class WindowedProgramTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    style_ = QApplication::style()->name();
  }
  void TearDown() override {
    QApplication::setStyle(style_);
    if (!old_cwd_.empty()) {
      EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    }
    WindowTest::TearDown();
  }

  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << ""; }
  void Remove(const std::string& name) { std::filesystem::remove(dir_ + "/" + name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }
  // Files of the folder whose name starts with prefix.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
  }

  // Runs the program with arguments (after the program path); script runs
  // in the event loop once the first activation is done (or the program
  // ended it).
  int RunProgram(const std::vector<std::string>& arguments, std::function<void(TfrmMain&)> script) {
    ResetProgramState();
    forms_ = TFormFactory();
    TWindowedProgram program;
    program.Startup.DataDir = dir_;
    program.Startup.ProgramDir = dir_;
    program.Startup.Arguments.push_back(dir_ + "/brask");
    for (const std::string& a : arguments) program.Startup.Arguments.push_back(a);
    program.Forms = &forms_;
    program.RegisterForms = register_forms_;
    program.OnSplashText = [this](const std::string& text) { splash_texts_.push_back(text); };
    program.OnMainWindow = [this, script](TfrmMain& main) {
      // Polled, never waited for: the first activation may run its own
      // modal login, which must be able to end first.
      auto* poll = new QTimer(&main);
      poll->setInterval(10);
      QObject::connect(poll, &QTimer::timeout, &main, [this, &main, script, poll] {
        if (!main.Logic().ActivationDone() && !main.Logic().Terminated()) return;
        poll->stop();
        if (script) script(main);
        if (main.isVisible() && !main.Logic().Terminated()) {
          ADD_FAILURE() << "the script left the main window open";
          Touch("mq2017.dpr");
          main.close();
        }
      });
      poll->start();
    };
    return RunWindowedProgram(ProgramState(), program);
  }

  // Clicks menu's item by the menu bar, as a user does.
  static void ClickMenu(TfrmMain& main, const char* menuName, const char* actionName) {
    QMenu* menu = main.findChild<QMenu*>(QString::fromLatin1(menuName));
    QAction* action = main.Action(actionName);
    ASSERT_NE(menu, nullptr) << menuName;
    ASSERT_NE(action, nullptr) << actionName;
    QMenuBar* bar = main.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000)) << menuName << " did not open";
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    QApplication::processEvents();
  }

  int Count(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.Open();
    return q.Fields(0)->AsInteger();
  }

  std::string old_cwd_;
  QString style_;
  TFormFactory forms_;
  std::function<void(TFormFactory&, TProgramModules&)> register_forms_;
  std::vector<std::string> splash_texts_;
};

}  // namespace brask::shell::testing
