// A whole program data folder for the tests of window rules (no display):
// the tables created with their default rows by the program's own code,
// the data modules with every table open, the working directory in the
// folder, recording message boxes and file dialogs, errors that reach the
// platform's hook recorded, and a field look that records marks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/field.h"
#include "ui/bad_field_marks.h"

namespace brask::shell::testing {

// A field's look as the marks leave it.
struct TRecordedField : ui::TMarkedField {
  void ShowBad(bool b) override { Bad = b; }
  void SetHint(const std::string& h) override { Hint = h; }
  bool Bad = false;
  std::string Hint;
};

class ShellFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    char pattern[] = "/tmp/brask_folder_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    components::InitializeComponents();
    ProgramState().DataDir = dir_;
    CreateBaseTables(dir_);
    CreateSeededTables(dir_);
    components::GetDefaultSession()->AddPassword(ProgramState().Settings.TablePassword);
    modules_ = std::make_unique<TDataModules>(dir_);
    OpenTables(Mod(), "all", true);
    SetMessageBoxes(&boxes_);
    SetFileDialogs(&dialogs_);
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
    SetFileDialogs(nullptr);
    SetMessageBoxes(nullptr);
    FreeSharedQuery();
    if (modules_) OpenTables(Mod(), "all", false);
    modules_.reset();
    components::FinalizeComponents();
    if (!old_cwd_.empty()) {
      EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    }
    std::filesystem::remove_all(dir_);
    ResetProgramState();
  }

  TdtaMod& Mod() { return *modules_->Mod; }
  TdtaQry& Qry() { return *modules_->Qry; }

  int Exec(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // The rows of a query as "a,b,c" texts of its fields.
  std::vector<std::string> Rows(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) row += (i ? "," : "") + q.Fields(i)->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  // The boxes shown, as "<caption>: <text>".
  std::vector<std::string> BoxesShown() const {
    std::vector<std::string> out;
    for (const TMessageBoxRequest& r : boxes_.Shown) out.push_back(r.Caption + ": " + r.Text);
    return out;
  }

  std::string dir_;
  std::string old_cwd_;
  std::unique_ptr<TDataModules> modules_;
  TRecordingMessageBoxes boxes_;
  TRecordingFileDialogs dialogs_;
  data::UnhandledExceptionHook old_hook_;
  std::vector<std::string> errors_;
};

}  // namespace brask::shell::testing
