// Steps that must run on every way out of a scope, for the forms' rules:
// TFinally runs any step; TKeepTableSetup puts back a table's working
// index and master link. A failing step is reported through the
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

}  // namespace brask::shell
