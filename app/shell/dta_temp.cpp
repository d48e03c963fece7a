#include "app/shell/dta_temp.h"

#include "components/brdb_database.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_source.h"

namespace brask::shell {

TdtaTemp::TdtaTemp(data::TComponent* owner) : data::TComponent(owner) {
  SetName("dtaTemp");
  dbaData = new components::TBRDBDatabase(this);
  dbaData->SetName("dbaData");
  dbaData->SetSessionName(kSessionName);
  dbaData->SetDatabaseName(kDatabaseName);
  // Tables are not kept open after their last user closes them, so that
  // another copy of the program (or a backup) can take them.
  dbaData->SetKeepTablesOpen(false);
  tblTemp = new components::TBRDBTable(this);
  tblTemp->SetName("tblTemp");
  tblTemp->SetSessionName(kSessionName);
  tblTemp->SetDatabaseName(kDatabaseName);
  dtsTemp = new data::TDataSource(this);
  dtsTemp->SetName("dtsTemp");
  dtsTemp->SetDataSet(tblTemp);
}

TdtaTemp::~TdtaTemp() {
  Destroying();
  try {
    tblTemp->Close();
    dbaData->Close();
  } catch (...) {
  }
}

void TdtaTemp::SetDataDirectory(const std::string& directory) {
  dbaData->Close();
  dbaData->SetDirectory(directory);
}

const std::string& TdtaTemp::DataDirectory() const { return dbaData->Directory(); }

}  // namespace brask::shell
