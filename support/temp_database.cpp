/*
 * Sets up the temporary database and hands out cursors on it. The constructor activates the engine
 * first, then makes the session and opens the database in it; both CreateTable forms end in a
 * cursor from NewCursor.
 */
#include "support/temp_database.h"

#include "support/table_description.h"

namespace brask::testing {

using namespace brdb;

TTempDatabase::TTempDatabase() {
  engine_.Activate("brdb.lck");
  session_ = engine_.CreateSession<TDataSession>();
  db_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
}

std::unique_ptr<TDataCursor> TTempDatabase::NewCursor(const std::string& table, bool exclusive) {
  auto c = std::make_unique<TDataCursor>(*db_);
  c->SetExclusive(exclusive);
  c->SetTableName(table);
  return c;
}

std::unique_ptr<TDataCursor> TTempDatabase::Open(const std::string& table, bool exclusive) {
  auto c = NewCursor(table, exclusive);
  c->OpenCursor();
  return c;
}

void TTempDatabase::CreateTable(const std::string& table, const TCreateTableArgs& args) {
  // The exclusive cursor is a temporary, freed as soon as the table is made.
  NewCursor(table, true)->CreateTable(args);
}

void TTempDatabase::CreateTable(const std::string& table, const std::string& description) {
  CreateTable(table, ParseTableDescription(description));
}

}  // namespace brask::testing
