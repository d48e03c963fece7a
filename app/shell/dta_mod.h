// TdtaMod: the data module of the program's tables and of the few queries
// the main window and the contact forms bind to. Every component works on
// the session "Default" and the database "MyData" (TdtaTemp) and starts
// closed; OpenTables opens the tables and gives them their working index.
//
// Most tables have two components: the first is positioned by a form, the
// second (name ending in "ref") serves look-ups and lists. The contacts
// follow the current company (tblContact is the detail of dtsCompany
// through the index "corecno").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"

namespace brask::data {
class TDataSet;
class TVariant;
class TDataSource;
}  // namespace brask::data
namespace brask::components {
class TBRDBQuery;
class TBRDBTable;
}  // namespace brask::components

namespace brask::shell {

class TdtaMod : public data::TComponent {
 public:
  explicit TdtaMod(data::TComponent* owner = nullptr);
  ~TdtaMod() override;
  std::string ClassName() const override { return "TdtaMod"; }

  // The table component called "tbl" + name (any case), or nullptr.
  components::TBRDBTable* TableComponent(const std::string& name) const;

  // Told "Opening PREFER.DAT..." and the like while OpenTables opens or
  // closes each table (the splash screen shows it); empty: nothing shown.
  std::function<void(const std::string&)> OnOpeningTable;

  components::TBRDBTable* tblPrefer = nullptr;
  data::TDataSource* dtsPrefer = nullptr;
  components::TBRDBTable* tblCompany = nullptr;
  data::TDataSource* dtsCompany = nullptr;
  components::TBRDBTable* tblCompanyref = nullptr;
  data::TDataSource* dtsCompanyref = nullptr;
  components::TBRDBTable* tblContact = nullptr;
  data::TDataSource* dtsContact = nullptr;
  components::TBRDBTable* tblContactref = nullptr;
  data::TDataSource* dtsContactref = nullptr;
  components::TBRDBTable* tblBusiness = nullptr;
  data::TDataSource* dtsBusiness = nullptr;
  components::TBRDBTable* tblBusinessref = nullptr;
  data::TDataSource* dtsBusinessref = nullptr;
  components::TBRDBTable* tblFestival = nullptr;
  data::TDataSource* dtsFestival = nullptr;
  components::TBRDBTable* tblFestivalref = nullptr;
  data::TDataSource* dtsFestivalref = nullptr;
  components::TBRDBTable* tblNextnum = nullptr;
  data::TDataSource* dtsNextnum = nullptr;
  components::TBRDBTable* tblMnpsmain = nullptr;
  data::TDataSource* dtsMnpsmain = nullptr;
  components::TBRDBTable* tblMnpsmainref = nullptr;
  data::TDataSource* dtsMnpsmainref = nullptr;
  components::TBRDBTable* tblMnmodcod = nullptr;
  data::TDataSource* dtsMnmodcod = nullptr;
  components::TBRDBTable* tblConfest = nullptr;
  data::TDataSource* dtsConfest = nullptr;
  components::TBRDBTable* tblConfestref = nullptr;
  data::TDataSource* dtsConfestref = nullptr;
  components::TBRDBTable* tblTown = nullptr;
  data::TDataSource* dtsTown = nullptr;
  components::TBRDBTable* tblTownref = nullptr;
  data::TDataSource* dtsTownref = nullptr;
  components::TBRDBTable* tblFieldexp = nullptr;
  data::TDataSource* dtsFieldexp = nullptr;
  components::TBRDBTable* tblVisit = nullptr;
  data::TDataSource* dtsVisit = nullptr;
  components::TBRDBTable* tblArea = nullptr;
  data::TDataSource* dtsArea = nullptr;
  components::TBRDBTable* tblArearef = nullptr;
  data::TDataSource* dtsArearef = nullptr;
  components::TBRDBTable* tblSgroup = nullptr;
  data::TDataSource* dtsSgroup = nullptr;
  components::TBRDBTable* tblSgroupref = nullptr;
  data::TDataSource* dtsSgroupref = nullptr;
  components::TBRDBTable* tblEmail = nullptr;
  data::TDataSource* dtsEmail = nullptr;
  components::TBRDBTable* tblEmailref = nullptr;
  data::TDataSource* dtsEmailref = nullptr;
  components::TBRDBTable* tblSms = nullptr;
  data::TDataSource* dtsSms = nullptr;
  components::TBRDBTable* tblSmsref = nullptr;
  data::TDataSource* dtsSmsref = nullptr;
  components::TBRDBTable* tblSmsgate = nullptr;
  data::TDataSource* dtsSmsgate = nullptr;
  components::TBRDBTable* tblSmsgateref = nullptr;
  data::TDataSource* dtsSmsgateref = nullptr;
  components::TBRDBTable* tblSmserror = nullptr;
  data::TDataSource* dtsSmserror = nullptr;
  components::TBRDBTable* tblSmserrorref = nullptr;
  data::TDataSource* dtsSmserrorref = nullptr;
  components::TBRDBTable* tblMaincol = nullptr;
  data::TDataSource* dtsMaincol = nullptr;
  components::TBRDBTable* tblUsercol = nullptr;
  data::TDataSource* dtsUsercol = nullptr;
  components::TBRDBTable* tblSource = nullptr;
  data::TDataSource* dtsSource = nullptr;
  components::TBRDBTable* tblSourceref = nullptr;
  data::TDataSource* dtsSourceref = nullptr;
  components::TBRDBTable* tblSalute = nullptr;
  data::TDataSource* dtsSalute = nullptr;
  components::TBRDBTable* tblSaluteref = nullptr;
  data::TDataSource* dtsSaluteref = nullptr;
  components::TBRDBTable* tblImport = nullptr;
  data::TDataSource* dtsImport = nullptr;
  components::TBRDBTable* tblGroup = nullptr;
  data::TDataSource* dtsGroup = nullptr;
  components::TBRDBTable* tblGroupref = nullptr;
  data::TDataSource* dtsGroupref = nullptr;
  components::TBRDBTable* tblGroupdet = nullptr;
  data::TDataSource* dtsGroupdet = nullptr;
  components::TBRDBTable* tblGroupdetref = nullptr;
  data::TDataSource* dtsGroupdetref = nullptr;
  components::TBRDBTable* tblSpamchek = nullptr;
  data::TDataSource* dtsSpamchek = nullptr;
  components::TBRDBTable* tblOimpsrce = nullptr;
  data::TDataSource* dtsOimpsrce = nullptr;
  components::TBRDBQuery* qryTemp = nullptr;  // no fixed text: its users set it
  components::TBRDBQuery* qryFestivalsele = nullptr;
  components::TBRDBQuery* qryAdvsrch = nullptr;
  components::TBRDBQuery* qryHelpcontact = nullptr;
  components::TBRDBQuery* qryContacts = nullptr;
  data::TDataSource* dtsQryTemp = nullptr;
  data::TDataSource* dtsFestivalsele = nullptr;
  data::TDataSource* dtsAdvsrch = nullptr;
  data::TDataSource* dtsHelpcontact = nullptr;
  data::TDataSource* dtsContacts = nullptr;

 private:
  void AddTable(components::TBRDBTable*& table, data::TDataSource*& source, const std::string& suffix,
                const std::string& tableName);
  void AddQuery(components::TBRDBQuery*& query, data::TDataSource*& source, const std::string& suffix,
                const std::string& sourceSuffix, const char* sql);
  void VisitCalcFields(data::TDataSet* visit);
};

// Whether a master record is still used: a business type (first link
// only), area or town by a company, a special occasion by a contact's
// occasions, a contact by a meeting or a group membership; false for any
// other table name. The tables looked in keep their index and row.
bool IsKeyInUse(TdtaMod& module, const std::vector<data::TVariant>& keyValues, const std::string& tableName);

}  // namespace brask::shell
