// TFolderModules: start-up's data modules in their simplest form, until
// the program's own data modules take their place: the tables of the data
// folder opened as table components on the session "Default", after the
// rows the program relies on were added.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/startup_modules.h"

namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

class TDatabaseUse;
struct TProgramState;

class TFolderModules : public IStartupModules {
 public:
  explicit TFolderModules(const TProgramState& state);
  ~TFolderModules() override;

  void CreateTempModule() override {}
  void SetDataDirectory(const std::string& directory) override;
  void CreateTableModule() override {}
  void CreateQueryModule() override {}
  void CloseModuleQueries() override {}
  void OpenAllTables(IStartupView* view) override;
  void CloseAllTables() override;

  // The open tables, in the order they were opened.
  const std::vector<std::unique_ptr<components::TBRDBTable>>& Tables() const { return tables_; }

  // The tables the program keeps open, in opening order (every program
  // table but the module catalogue, which is only read to fill the
  // users' module levels).
  static const std::vector<std::string>& OpenedTableNames();

 private:
  const TProgramState& state_;
  std::string directory_;
  std::unique_ptr<TDatabaseUse> use_;
  std::vector<std::unique_ptr<components::TBRDBTable>> tables_;
};

}  // namespace brask::shell
