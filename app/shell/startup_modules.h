// IStartupModules: what start-up asks of the program's data modules. The
// start-up sequence drives them in its fixed order; keeping them behind
// this interface lets the sequence be tested with a recording fake.
#pragma once

#include <string>

namespace brask::shell {

class IStartupView;

class IStartupModules {
 public:
  virtual ~IStartupModules() = default;
  // The module of temporary components with the database "MyData".
  virtual void CreateTempModule() = 0;
  // "MyData" closed and pointed at the data folder.
  virtual void SetDataDirectory(const std::string& directory) = 0;
  virtual void CreateTableModule() = 0;
  virtual void CreateQueryModule() = 0;
  // Closes the query module's queries that opened with it.
  virtual void CloseModuleQueries() = 0;
  // Opens every table with its working index and missing rows (writing
  // "Opening <NAME>.DAT..." to view while the splash exists); a failure
  // propagates.
  virtual void OpenAllTables(IStartupView* view) = 0;
  // Closes them again (shutdown).
  virtual void CloseAllTables() = 0;
};

}  // namespace brask::shell
