// A whole program data folder for the tests of the shell's windows: the
// tables created with their default rows by the program's own code, the
// data modules with every table open, the shell's windows in a form
// registry, the real access check installed, a recording main window, the
// working directory in the folder (the status bar shows it), and errors
// that reach the platform's hook recorded. Key scripts drive the windows
// as a user would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/form_factory.h"
#include "app/shell/module_access.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_tables.h"
#include "app/shell/shell_windows.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/field.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "ui/form_state_text.h"

namespace brask::shell::testing {

// Types script into the window that has the keyboard: plain characters
// as typed, and {tab}, {enter}, {esc}, {ins}, {del}, {home}, {end}, {bs},
// {selectall}, {focus:<name>} (gives the named control the focus, as a
// click would), {click:<name>} (a mouse click on the named control) and
// {dbl:<name>} (a double click on the current row of the named list).
inline void RunKeys(const std::string& script) {
  size_t i = 0;
  auto window = [] {
    QWidget* w = QApplication::activeModalWidget();
    return w != nullptr ? w : QApplication::activeWindow();
  };
  auto named = [&](const std::string& name) {
    QWidget* w = window() ? window()->findChild<QWidget*>(QString::fromStdString(name)) : nullptr;
    EXPECT_NE(w, nullptr) << "no control " << name;
    return w;
  };
  while (i < script.size()) {
    if (script[i] != '{') {
      QWidget* target = Focused();
      if (target == nullptr) {
        ADD_FAILURE() << "nothing has the focus at " << script.substr(i);
        return;
      }
      QTest::keyClick(target, script[i]);
      ++i;
      continue;
    }
    const size_t end = script.find('}', i);
    ASSERT_NE(end, std::string::npos) << script;
    const std::string token = script.substr(i + 1, end - i - 1);
    i = end + 1;
    const size_t colon = token.find(':');
    const std::string verb = token.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : token.substr(colon + 1);
    if (verb == "tab") {
      Key(Qt::Key_Tab);
    } else if (verb == "enter") {
      Key(Qt::Key_Return);
    } else if (verb == "esc") {
      Key(Qt::Key_Escape);
    } else if (verb == "ins") {
      Key(Qt::Key_Insert);
    } else if (verb == "del") {
      Key(Qt::Key_Delete);
    } else if (verb == "home") {
      Key(Qt::Key_Home);
    } else if (verb == "end") {
      Key(Qt::Key_End);
    } else if (verb == "bs") {
      Key(Qt::Key_Backspace);
    } else if (verb == "selectall") {
      if (auto* edit = qobject_cast<QLineEdit*>(Focused())) edit->selectAll();
    } else if (verb == "focus") {
      if (QWidget* w = named(arg)) w->setFocus(Qt::MouseFocusReason);
    } else if (verb == "click") {
      if (QWidget* w = named(arg)) QTest::mouseClick(w, Qt::LeftButton);
    } else if (verb == "dbl") {
      if (auto* view = qobject_cast<QAbstractItemView*>(named(arg))) {
        const QRect cell = view->visualRect(view->currentIndex());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
      }
    } else {
      ADD_FAILURE() << "unknown key " << token;
    }
    QApplication::processEvents();
  }
}

class ProgramFolderTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    TInstallationSettings& settings = ProgramState().Settings;
    settings.FirstUserPassword = "sup3r";
    settings.SecondUserName = "clerk";
    settings.SecondUserPassword = "cl3rk";
    ProgramState().DataDir = dir_;
    ProgramState().VersionText = "2017.3.01 ";
    CreateBaseTables(dir_);
    CreateSeededTables(dir_);
    components::GetDefaultSession()->AddPassword(settings.TablePassword);
    modules_ = std::make_unique<TDataModules>(dir_);
    OpenTables(Mod(), "all", true);
    RegisterShellForms(forms_, ProgramState(), Mod());
    access_ = std::make_unique<TModuleAccess>(Mod(), ProgramState(), forms_);
    SetAccessCheck(access_.get());
    SetMainWindowView(&main_window_);
    old_hook_ = data::SetUnhandledExceptionHook([this](data::TObject*, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        errors_.push_back(x.what());
      }
    });
  }
  void TearDown() override {
    data::SetUnhandledExceptionHook(std::move(old_hook_));
    SetMainWindowView(nullptr);
    SetAccessCheck(nullptr);
    access_.reset();
    FreeSharedQuery();
    if (modules_) OpenTables(Mod(), "all", false);
    modules_.reset();
    if (!old_cwd_.empty()) {
      EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    }
    WindowTest::TearDown();
  }

  TdtaMod& Mod() { return *modules_->Mod; }
  int Exec(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // A module's level (code split as the access check splits it).
  void SetLevel(int code, int level) {
    const std::string text = std::to_string(code);
    ASSERT_EQ(Exec("update mnmodcod set modaccess=" + std::to_string(level) + " where modcode='" +
                   text.substr(0, 5) + "' and modcodesub='" + text.substr(5) + "'"),
              1);
  }
  // The rows of a table as "a,b,c" texts of the named fields, in the
  // table's record order.
  std::vector<std::string> Rows(const std::string& table, const std::vector<std::string>& fields,
                                const std::string& where = "") {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    std::string list;
    for (const std::string& f : fields) list += (list.empty() ? "" : ", ") + f;
    q.SQL().SetText("select " + list + ", record as roworder from " + table +
                    (where.empty() ? "" : " where " + where) + " order by roworder");
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (const std::string& f : fields) row += (row.empty() ? "" : ",") + q.FieldByName(f)->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  // The current directory as the status bar shows it.
  std::string StatusFor(const std::string& user) const {
    std::string upper = dir_;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return "Ready - Directory: " + upper + ", User: " + user;
  }

  std::string old_cwd_;
  std::unique_ptr<TDataModules> modules_;
  TFormFactory forms_;
  std::unique_ptr<TModuleAccess> access_;
  TRecordingMainWindow main_window_;
  data::UnhandledExceptionHook old_hook_;
  std::vector<std::string> errors_;
};

}  // namespace brask::shell::testing
