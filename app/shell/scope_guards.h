// Steps that must run on every way out of a scope, for the forms' rules:
// TFinally runs any step; TKeepTableSetup puts back a table's working
// index and master link; TScratchTable deletes a scratch table's files.
// A failing step is reported through the
// platform's hook when nothing else is failing (a destructor never
// throws) and dropped when it follows another failure.
#pragma once

#include <string>
#include <utility>

namespace brask::data {
class TDataSource;
}
namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

void ReportCleanupFailure();

template <class F>
class TFinally {
 public:
  explicit TFinally(F f) : f_(std::move(f)) {}
  ~TFinally() {
    try {
      f_();
    } catch (...) {
      ReportCleanupFailure();
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F f_;
};

// The table on its primary index (and cut from its master when cutMaster)
// for the scope; its working index and master link put back afterwards.
class TKeepTableSetup {
 public:
  TKeepTableSetup(components::TBRDBTable& table, bool cutMaster);
  ~TKeepTableSetup();
  TKeepTableSetup(const TKeepTableSetup&) = delete;
  TKeepTableSetup& operator=(const TKeepTableSetup&) = delete;

 private:
  components::TBRDBTable& table_;
  std::string index_;
  data::TDataSource* master_;
  bool cut_;
};

// A scratch table in folder for the scope: a fresh name from
// MakeScratchTableName (refused with "Unusable scratch table name <name>"
// unless it is a plain file name), its files deleted on every way out. A
// failing delete is dropped: the name is never used again, so what is
// left is only litter.
class TScratchTable {
 public:
  explicit TScratchTable(const std::string& folder);
  ~TScratchTable();
  TScratchTable(const TScratchTable&) = delete;
  TScratchTable& operator=(const TScratchTable&) = delete;

  // The file name ("nc....dat"), as SQL names the table.
  const std::string& Name() const { return name_; }
  // The name without ".dat", as the components name the table.
  std::string Base() const { return name_.substr(0, name_.size() - 4); }

 private:
  std::string folder_;
  std::string name_;
};

}  // namespace brask::shell
