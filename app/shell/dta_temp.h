// TdtaTemp: the data module holding the database component "MyData" on
// the session "Default" through which every table and query of the
// program reaches the data folder, and a table component without a fixed
// table that the table check points at each table in turn.
#pragma once

#include <string>

#include "platform/dataset/component.h"

namespace brask::data {
class TDataSource;
}
namespace brask::components {
class TBRDBDatabase;
class TBRDBTable;
}  // namespace brask::components

namespace brask::shell {

inline constexpr char kSessionName[] = "Default";
inline constexpr char kDatabaseName[] = "MyData";

class TdtaTemp : public data::TComponent {
 public:
  explicit TdtaTemp(data::TComponent* owner = nullptr);
  ~TdtaTemp() override;
  std::string ClassName() const override { return "TdtaTemp"; }

  // Closes the database and points it at directory (the data folder).
  void SetDataDirectory(const std::string& directory);
  const std::string& DataDirectory() const;

  components::TBRDBDatabase* dbaData;
  components::TBRDBTable* tblTemp;
  data::TDataSource* dtsTemp;
};

}  // namespace brask::shell
