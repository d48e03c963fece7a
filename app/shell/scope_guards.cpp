#include "app/shell/scope_guards.h"

#include <exception>

#include "components/brdb_table.h"
#include "platform/dataset/application_hooks.h"

namespace brask::shell {

void ReportCleanupFailure() {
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

}  // namespace brask::shell
