/*
 * Creates the modules one after another, giving TdtaTemp the data folder before TdtaMod and
 * TdtaQry are constructed.
 */
#include "app/shell/data_modules.h"

namespace brask::shell {

TDataModules::TDataModules(const std::string& dataDirectory) {
  Temp = std::make_unique<TdtaTemp>();
  Temp->SetDataDirectory(dataDirectory);
  Mod = std::make_unique<TdtaMod>();
  Qry = std::make_unique<TdtaQry>();
}

TDataModules::~TDataModules() {
  Qry.reset();
  Mod.reset();
  Temp.reset();
}

}  // namespace brask::shell
