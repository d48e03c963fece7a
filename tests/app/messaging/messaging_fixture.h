// A data folder as the running program has it, for the tests of the
// messaging forms: the tables made by the program's own table creation,
// the session "Default" with the table password, the three data modules
// with every table open, the program state pointing at the folder, and
// recording message boxes and file dialogs. Helpers read and write rows
// through the folder's tables and run SQL on it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/messaging/messaging_windows.h"
#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"

namespace brask::messaging::testing {

namespace fs = std::filesystem;

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetProgramState();
    char pattern[] = "/tmp/brask_messaging_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/data";
    fs::create_directory(dir_);
    shell::ProgramState().DataDir = dir_;
    shell::SetMessageBoxes(&boxes_);
    shell::SetFileDialogs(&dialogs_);
    Start();
  }
  void TearDown() override {
    Stop();
    shell::SetMessageBoxes(nullptr);
    shell::SetFileDialogs(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
    shell::ResetProgramState();
  }

  // What start-up does around the tables.
  void Start() {
    components::InitializeComponents();
    shell::CreateBaseTables(dir_);
    shell::CreateSeededTables(dir_);
    components::GetDefaultSession()->AddPassword(shell::ProgramState().Settings.TablePassword);
    modules_ = std::make_unique<shell::TDataModules>(dir_);
    shell::OpenTables(Mod(), "all", true);
  }
  void Stop() {
    shell::FreeSharedQuery();
    modules_.reset();
    components::FinalizeComponents();
  }

  shell::TdtaTemp& Temp() { return *modules_->Temp; }
  shell::TdtaMod& Mod() { return *modules_->Mod; }
  shell::TdtaQry& Qry() { return *modules_->Qry; }
  TMessagingModules Modules() { return {modules_->Temp.get(), modules_->Mod.get(), modules_->Qry.get()}; }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The bytes of every regular file of a folder by name.
  static std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
      files[e.path().filename().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "<not a file>";
    return files;
  }

  // Rows of a table as comma-joined texts of the named fields, in the
  // order of index (empty: the primary index).
  std::vector<std::string> Rows(const std::string& table, const std::vector<std::string>& fields,
                                const std::string& index = {}) {
    components::TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName(table);
    if (!index.empty()) t.SetIndexName(index);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i)
        row += (i ? "," : "") + t.FieldByName(fields[i])->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  int Count(const std::string& table) { return static_cast<int>(Rows(table, {}).size()); }
  int Exec(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // The rows of a SELECT as comma-joined texts of every column.
  std::vector<std::string> Select(const std::string& sql) {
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
  using TValues = std::vector<std::pair<std::string, data::TVariant>>;
  void AddRow(const std::string& table, const TValues& values) {
    components::TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName(table);
    t.Open();
    t.Append();
    for (const auto& [name, value] : values) t.FieldByName(name)->SetValue(value);
    t.Post();
    t.FlushBuffers();
  }

  // The boxes shown, as "<caption>: <text>".
  std::vector<std::string> BoxesShown() const {
    std::vector<std::string> out;
    for (const shell::TMessageBoxRequest& r : boxes_.Shown) out.push_back(r.Caption + ": " + r.Text);
    return out;
  }

  std::string root_;
  std::string dir_;
  std::unique_ptr<shell::TDataModules> modules_;
  shell::TRecordingMessageBoxes boxes_;
  shell::TRecordingFileDialogs dialogs_;
};

}  // namespace brask::messaging::testing
