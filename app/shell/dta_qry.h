// TdtaQry: the data module of the queries behind the reports, the export,
// the messaging forms, the selection forms, group membership, the
// duplicate check and the column manager. Each query works on the session
// "Default" and the database "MyData", starts closed and has a data
// source named "dts" + its name without "qry".
#pragma once

#include <string>

#include "platform/dataset/component.h"

namespace brask::data {
class TDataSet;
class TDataSource;
}  // namespace brask::data
namespace brask::components {
class TBRDBQuery;
}

namespace brask::shell {

class TdtaQry : public data::TComponent {
 public:
  explicit TdtaQry(data::TComponent* owner = nullptr);
  ~TdtaQry() override;
  std::string ClassName() const override { return "TdtaQry"; }

  // Closes every query of the module.
  void CloseQueries();

  components::TBRDBQuery* qryList = nullptr;
  data::TDataSource* dtsList = nullptr;
  components::TBRDBQuery* qryExport = nullptr;
  data::TDataSource* dtsExport = nullptr;
  components::TBRDBQuery* qryConvisit = nullptr;
  data::TDataSource* dtsConvisit = nullptr;
  components::TBRDBQuery* qryRefprov = nullptr;
  data::TDataSource* dtsRefprov = nullptr;
  components::TBRDBQuery* qryCreminder = nullptr;
  data::TDataSource* dtsCreminder = nullptr;
  components::TBRDBQuery* qryBday = nullptr;
  data::TDataSource* dtsBday = nullptr;
  components::TBRDBQuery* qryFestival = nullptr;
  data::TDataSource* dtsFestival = nullptr;
  components::TBRDBQuery* qrySmsgate = nullptr;
  data::TDataSource* dtsSmsgate = nullptr;
  components::TBRDBQuery* qrySendsms = nullptr;
  data::TDataSource* dtsSendsms = nullptr;
  components::TBRDBQuery* qrySelectsms = nullptr;
  data::TDataSource* dtsSelectsms = nullptr;
  components::TBRDBQuery* qryMaincols = nullptr;
  data::TDataSource* dtsMaincols = nullptr;
  components::TBRDBQuery* qryMaillbl = nullptr;
  data::TDataSource* dtsMaillbl = nullptr;
  components::TBRDBQuery* qryGroupdet = nullptr;
  data::TDataSource* dtsGroupdet = nullptr;
  components::TBRDBQuery* qryFselect = nullptr;
  data::TDataSource* dtsFselect = nullptr;
  components::TBRDBQuery* qrySpamchek = nullptr;
  data::TDataSource* dtsSpamchek = nullptr;

 private:
  void AddQuery(components::TBRDBQuery*& query, data::TDataSource*& source, const std::string& suffix,
                const char* sql);
};

// A grid column row about to be posted: an empty title takes the
// description, an alignment that is empty or not found inside "LCR"
// becomes "L" (so "CR" stays).
void MaincolsBeforePost(data::TDataSet& columns);

}  // namespace brask::shell
