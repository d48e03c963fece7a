// TProgramModules: start-up's data modules as the program has them
// (TdtaTemp with "MyData", TdtaMod and TdtaQry), made one by one in
// start-up's order and freed in the reverse order; the tables are opened
// and closed by OpenTables for "all".
#pragma once

#include <memory>
#include <string>

#include "app/shell/startup_modules.h"

namespace brask::shell {

class TdtaMod;
class TdtaQry;
class TdtaTemp;

class TProgramModules : public IStartupModules {
 public:
  TProgramModules();
  ~TProgramModules() override;

  void CreateTempModule() override;
  void SetDataDirectory(const std::string& directory) override;
  void CreateTableModule() override;
  void CreateQueryModule() override;
  void CloseModuleQueries() override;
  void OpenAllTables(IStartupView* view) override;
  void CloseAllTables() override;

  // Null until start-up made them.
  TdtaTemp* Temp() const { return temp_.get(); }
  TdtaMod* Mod() const { return mod_.get(); }
  TdtaQry* Qry() const { return qry_.get(); }

 private:
  std::unique_ptr<TdtaTemp> temp_;
  std::unique_ptr<TdtaMod> mod_;
  std::unique_ptr<TdtaQry> qry_;
};

}  // namespace brask::shell
