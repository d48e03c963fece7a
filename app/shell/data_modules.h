// The program's three data modules, made in start-up's order (TdtaTemp,
// TdtaMod, TdtaQry) and freed in the reverse order.
#pragma once

#include <memory>
#include <string>

#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/dta_temp.h"

namespace brask::shell {

struct TDataModules {
  // REQUIRES: the components are initialised (the session "Default"
  // exists). dataDirectory: the data folder of the database "MyData".
  explicit TDataModules(const std::string& dataDirectory);
  ~TDataModules();
  TDataModules(const TDataModules&) = delete;
  TDataModules& operator=(const TDataModules&) = delete;

  std::unique_ptr<TdtaTemp> Temp;
  std::unique_ptr<TdtaMod> Mod;
  std::unique_ptr<TdtaQry> Qry;
};

}  // namespace brask::shell
