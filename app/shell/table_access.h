// The shell's few table operations on one data folder: holding the
// folder's database open on the session "Default", the existence test,
// creating a table from component definitions, and opening a table as a
// dataset for the default rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/brdb_dataset.h"
#include "components/brdb_defs.h"

namespace brask::components {
class TBRDBDatabase;
class TBRDBSession;
}  // namespace brask::components

namespace brask::shell {

// The database of a directory on the session "Default", opened for the
// lifetime of this object. REQUIRES: the components are initialised.
class TDatabaseUse {
 public:
  explicit TDatabaseUse(const std::string& directory);
  ~TDatabaseUse();
  TDatabaseUse(const TDatabaseUse&) = delete;
  TDatabaseUse& operator=(const TDatabaseUse&) = delete;

  components::TBRDBSession& Session() const { return *session_; }
  components::TBRDBDatabase& Database() const { return *database_; }

 private:
  components::TBRDBSession* session_;
  components::TBRDBDatabase* database_;
};

// The table settings of a creation, with the table component's defaults.
struct TTableCreateOptions {
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;  // secret: never logged or shown
  std::string Description;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  uint32_t LastAutoIncValue = 0;
  std::string TextIndexFields;  // ";"-separated
  std::vector<std::string> TextIndexStopWords;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
};

bool TableExists(components::TBRDBDatabase& database, const std::string& table);
// Creates the table (fails when it exists, with the engine's error).
void CreateTable(components::TBRDBDatabase& database, const std::string& table,
                 components::TBRDBFieldDefs& fields, components::TBRDBIndexDefs& indexes,
                 const TTableCreateOptions& options);
// The table opened as a dataset (shared unless exclusive).
std::unique_ptr<components::TBRDBDataSet> OpenTable(components::TBRDBDatabase& database, const std::string& table,
                                                    bool exclusive = false);

}  // namespace brask::shell
