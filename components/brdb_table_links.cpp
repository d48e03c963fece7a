// Master-detail link of TBRDBTable.
#include "components/brdb_table.h"

namespace brask::components {

void TBRDBTable::SwitchIndexOfOpenTable(const std::string&) {}
void TBRDBTable::ApplyMasterRange() { ResolveIndexName(); }
void TBRDBTable::MasterChanged() {}
void TBRDBTable::MasterDisabled() {}
void TBRDBTable::DoOnNewRecord() { TBRDBDBDataSet::DoOnNewRecord(); }
void TBRDBTable::GetDetailLinkFields(std::vector<data::TField*>& m, std::vector<data::TField*>& d) {
  m.clear();
  d.clear();
}

}  // namespace brask::components
