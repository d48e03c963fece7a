/*
 * Holds a folder's database open on the default session for as long as a TDatabaseUse lives, and
 * builds table components that are tied to a database by its session and database names.
 */
#include "app/shell/table_access.h"

#include "components/brdb_database.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "platform/dataset/database_error.h"

namespace brask::shell {

using components::TBRDBDatabase;

TDatabaseUse::TDatabaseUse(const std::string& directory) : session_(components::GetDefaultSession()) {
  if (!session_) throw data::EDatabaseError("The session \"Default\" does not exist");
  database_ = session_->OpenDatabase(directory);
}

TDatabaseUse::~TDatabaseUse() {
  // An exception leaving a destructor would end the program, so a failed close is dropped.
  try {
    session_->CloseDatabase(database_);
  } catch (...) {
  }
}

std::unique_ptr<components::TBRDBTable> MakeTable(TBRDBDatabase& database, const std::string& table) {
  auto t = std::make_unique<components::TBRDBTable>(nullptr);
  t->SetSessionName(database.SessionName());
  t->SetDatabaseName(database.DatabaseName());
  t->SetTableName(table);
  return t;
}

bool TableExists(TBRDBDatabase& database, const std::string& table) { return MakeTable(database, table)->TableExists(); }

std::unique_ptr<components::TBRDBTable> OpenTable(TBRDBDatabase& database, const std::string& table,
                                                  bool exclusive) {
  auto t = MakeTable(database, table);
  // Has to be set before Open, which acts on it; if Open throws, the unique_ptr frees the
  // component.
  t->SetExclusive(exclusive);
  t->Open();
  return t;
}

}  // namespace brask::shell
