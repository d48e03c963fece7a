// Real tables for the data layer's tests: the components started, a
// temporary database directory with the tables "people" and "towns", a
// table dataset over each (opening a table through an engine cursor), and
// a recording exception hook.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_dataset.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/table_file_format.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "ui/ui_application_hooks.h"

namespace brask::ui::testing {

// A table dataset reduced to what the tests need: one table of a database
// component, optionally read-only.
class TTestTable : public components::TBRDBDataSet {
 public:
  // The database is borrowed and must outlive this dataset; the dataset gets no owner, so whoever
  // creates it must destroy it.
  TTestTable(components::TBRDBDatabase* db, std::string table)
      : TBRDBDataSet(nullptr), db_(db), table_(std::move(table)) {}
  // Closes here, while this class's overrides can still be reached by virtual calls; in the base
  // destructor they no longer could. Errors are swallowed because an exception leaving a
  // destructor would end the program.
  ~TTestTable() override {
    Destroying();
    try {
      Close();
    } catch (...) {
    }
  }
  bool read_only = false;
  // Read only when a cursor is created, so set it before opening: take the table with Table(name,
  // false), set the index, then call Open().
  std::string index_name;

 protected:
  // The unique_ptr frees the cursor if naming, opening or choosing the index throws; release()
  // hands it to the caller only once all steps succeeded. The index is selected on the opened
  // cursor, and without a name the cursor keeps the order it opened with.
  brdb::TDataCursor* CreateCursor() override {
    auto c = std::make_unique<brdb::TDataCursor>(*db_->Handle());
    c->SetTableName(table_);
    c->OpenCursor();
    if (!index_name.empty()) c->SetIndexName(index_name);
    return c.release();
  }
  // The switch can only take the right to modify away; when it is off, the base class still
  // decides.
  bool GetCanModify() override { return !read_only && TBRDBDataSet::GetCanModify(); }

 private:
  components::TBRDBDatabase* db_;
  std::string table_;
};

struct FieldSpec {
  const char* name;
  uint8_t type;
  uint8_t subType;
  uint16_t size;
};

// Creates a table of fields with the default primary index and the given
// secondary indexes (name, field numbers), checked as the engine checks a
// new table.
inline void CreateTable(brdb::TDataDirectory& db, const std::string& name, const std::vector<FieldSpec>& fields,
                        const std::vector<std::pair<std::string, std::vector<uint16_t>>>& indexes = {},
                        const std::string& password = {}) {
  brdb::TFormatTableDefinition def;
  uint16_t number = 0;
  for (const FieldSpec& s : fields) {
    brdb::TFieldDefinition f;
    // Numbers run from 1 in list order, and index keys refer to them: in "people", Name comes
    // second, so "ByName" is given as {2}.
    f.FieldNumber = ++number;
    f.Name = s.name;
    f.DataType = s.type;
    f.SubType = s.subType;
    f.Size = s.size;
    def.Fields.push_back(f);
  }
  brdb::ValidateFieldDefinitions(def.Fields, name, true, false);
  // The default descriptor takes the first place as the primary index; the secondary ones follow
  // in the order given.
  def.Indexes = {brdb::TIndexDescriptor()};
  for (const auto& [indexName, keys] : indexes) {
    brdb::TIndexDescriptor d;
    d.Name = indexName;
    for (size_t k = 0; k < keys.size(); ++k) d.KeyFields[k] = keys[k];
    def.Indexes.push_back(d);
  }
  brdb::TIndexDescriptor fullText = brdb::MakeFullTextDescriptor();
  // Needs the complete index list, and the check below needs the resulting page size, so neither
  // step can move up.
  def.IndexPageSize = brdb::CalcIndexPageSize(def.Fields, def.Indexes);
  brdb::ValidateIndexDescriptors(def.Indexes, fullText, def.Fields, def.IndexPageSize, name);
  def.Encrypted = !password.empty();
  def.Password = password;
  // Creating returns an open table, which is closed at once; datasets later open it through their
  // own cursors.
  db.CloseTable(db.CreateTable(name, name, false, def), false, false);
}

// Tests obtain datasets from Table() and sources from Source(); the fixture owns both, so the
// references stay valid until TearDown.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    components::InitializeComponents();
    // mkdtemp writes the final name into this array, so it must be writable and is copied to dir_
    // only afterwards.
    char pattern[] = "/tmp/brask_ui_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = components::GetDefaultSession()->OpenDatabase(dir_);
    // people: Id, Name (indexed by "ByName"), Born, Active, Qty, Notes, Town.
    CreateTable(*db_->Handle(), "people",
                {{"Id", brdb::kTypeInteger, 0, 0},
                 {"Name", brdb::kTypeString, 0, 20},
                 {"Born", brdb::kTypeDate, 0, 0},
                 {"Active", brdb::kTypeBoolean, 0, 0},
                 {"Qty", brdb::kTypeInteger, 0, 0},
                 {"Notes", brdb::kTypeBlob, brdb::kSubTypeMemo, 0},
                 {"Town", brdb::kTypeInteger, 0, 0}},
                {{"ByName", {2}}});
    CreateTable(*db_->Handle(), "towns", {{"record", brdb::kTypeInteger, 0, 0}, {"name", brdb::kTypeString, 0, 30}});
    // Collects the text of reported exceptions so that a test can check errors_. The hook captures
    // this fixture, so the previous one is kept and must be put back before the fixture dies.
    old_hook_ = data::SetUnhandledExceptionHook(
        [this](data::TObject*, std::exception_ptr e) { errors_.push_back(ExceptionText(e)); });
  }
  // The order matters: sources let go before the tables they point to, tables close while the
  // database component still exists, and the files go last, once the components are shut down.
  void TearDown() override {
    data::SetUnhandledExceptionHook(std::move(old_hook_));
    sources_.clear();
    tables_.clear();
    components::FinalizeComponents();
    std::filesystem::remove_all(dir_);
  }

  // Pass open = false to set read_only or index_name first. Tables are held by pointer, so earlier
  // references survive when the vector grows.
  TTestTable& Table(const std::string& name, bool open = true) {
    tables_.push_back(std::make_unique<TTestTable>(db_, name));
    if (open) tables_.back()->Open();
    return *tables_.back();
  }
  data::TDataSource& Source(data::TDataSet& ds) {
    sources_.push_back(std::make_unique<data::TDataSource>(nullptr));
    sources_.back()->SetDataSet(&ds);
    return *sources_.back();
  }
  // Takes any open, modifiable dataset with these fields, so it also serves the table component
  // itself. Fields not set here, such as Born and Town, are left as Append made them.
  static void AddPerson(data::TDataSet& t, int id, const std::string& name, int qty = 0) {
    t.Append();
    t.FieldByName("Id")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.FieldByName("Qty")->SetAsInteger(qty);
    t.Post();
  }
  static void AddTown(data::TDataSet& t, int record, const std::string& name) {
    t.Append();
    t.FieldByName("record")->SetAsInteger(record);
    t.FieldByName("name")->SetAsString(name);
    t.Post();
  }

  std::string dir_;
  components::TBRDBDatabase* db_ = nullptr;
  std::vector<std::string> errors_;
  // Sources go before their tables.
  std::vector<std::unique_ptr<TTestTable>> tables_;
  std::vector<std::unique_ptr<data::TDataSource>> sources_;
  data::UnhandledExceptionHook old_hook_;
};

}  // namespace brask::ui::testing
