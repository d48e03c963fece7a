// TTempDatabase: an active engine with one session and one database in a
// fresh temporary directory, which goes away with the object. Cursors
// made through it belong to that database and must be freed first.
#pragma once

#include <memory>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"

namespace brask::testing {

class TTempDatabase {
 public:
  TTempDatabase();
  TTempDatabase(const TTempDatabase&) = delete;
  TTempDatabase& operator=(const TTempDatabase&) = delete;

  brdb::TDataEngine& Engine() { return engine_; }
  brdb::TDataSession& Session() { return *session_; }
  brdb::TDataDirectory& Database() { return *db_; }
  // The database directory, with its trailing "/".
  const std::string& Path() const { return dir_.path(); }
  const brask::os::testing::TestDir& Dir() const { return dir_; }

  // A closed cursor on table (its open options: Exclusive as given).
  std::unique_ptr<brdb::TDataCursor> NewCursor(const std::string& table, bool exclusive = false);
  // The same, opened.
  std::unique_ptr<brdb::TDataCursor> Open(const std::string& table, bool exclusive = false);
  // Creates table from create arguments, or from a table description
  // (support/table_description.h).
  void CreateTable(const std::string& table, const brdb::TCreateTableArgs& args);
  void CreateTable(const std::string& table, const std::string& description);

 private:
  brask::os::testing::TestDir dir_;
  brdb::TDataEngine engine_;
  brdb::TDataSession* session_ = nullptr;
  brdb::TDataDirectory* db_ = nullptr;
};

}  // namespace brask::testing
