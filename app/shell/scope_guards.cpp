/*
 * Does the work of the scope guards: putting a table's index and master link back, or deleting a
 * scratch table's files.
 */
#include "app/shell/scope_guards.h"

#include <exception>
#include <stdexcept>

#include "app/shell/common_routines.h"

#include "components/brdb_table.h"
#include "platform/dataset/application_hooks.h"

namespace brask::shell {

void ReportCleanupFailure() {
  // The failure just caught no longer counts here, so a number above 0 means another exception is
  // still unwinding the stack.
  if (std::uncaught_exceptions() == 0) data::HandleException(nullptr);
}

TKeepTableSetup::TKeepTableSetup(components::TBRDBTable& table, bool cutMaster)
    : table_(table), index_(table.IndexName()), master_(table.MasterSource()), cut_(cutMaster) {
  if (cut_ && master_ != nullptr) table_.SetMasterSource(nullptr);
  table_.SetIndexName("");
}

TKeepTableSetup::~TKeepTableSetup() {
  try {
    if (cut_ && master_ != nullptr) table_.SetMasterSource(master_);
    table_.SetIndexName(index_);
  } catch (...) {
    ReportCleanupFailure();
  }
}

TScratchTable::TScratchTable(const std::string& folder) : folder_(folder), name_(MakeScratchTableName(folder)) {
  // A throw here keeps the destructor from running, so nothing is deleted under a refused name.
  if (!IsPlainFileName(name_)) throw std::runtime_error("Unusable scratch table name " + name_);
}

TScratchTable::~TScratchTable() {
  try {
    DeleteTableFiles(name_, folder_);
  } catch (...) {
  }
}

}  // namespace brask::shell
