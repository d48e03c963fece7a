// The shell's few table operations on one data folder: holding the
// folder's database open on the session "Default", and table components
// on it for the existence test, creation and the default rows.
#pragma once

#include <memory>
#include <string>

#include "components/brdb_table.h"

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

bool TableExists(components::TBRDBDatabase& database, const std::string& table);
// A table component on database's directory for table, closed.
std::unique_ptr<components::TBRDBTable> MakeTable(components::TBRDBDatabase& database, const std::string& table);
// The table opened (shared unless exclusive).
std::unique_ptr<components::TBRDBTable> OpenTable(components::TBRDBDatabase& database, const std::string& table,
                                                  bool exclusive = false);

}  // namespace brask::shell
