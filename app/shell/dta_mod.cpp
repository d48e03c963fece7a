/*
 * Builds the data module that holds the program's table and query components, each paired with a
 * data source, under one session and database name. The constructor creates the tables first, then
 * adds persistent fields to some of them, links contacts to companies and finally creates the
 * queries; later steps use the pointers the earlier ones set. Nothing is opened here. Components
 * can be found again by name, and the destructor closes the data sets in reverse order. A separate
 * function uses the module's tables to tell whether a record is still referred to elsewhere,
 * leaving each table's index and row as they were.
 */
#include "app/shell/dta_mod.h"

#include "app/shell/common_routines.h"
#include "app/shell/dta_temp.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/variant.h"

namespace brask::shell {

namespace {

// Festivals linked to one contact through confest. The contact's record number arrives as the
// parameter nConrecno, and a link whose festival row is gone yields no row.
constexpr char kFestivalseleSql[] =
    "select b.name from confest a, festival b where a.conrecno=:nConrecno and a.festrecno=b.record "
    "order by b.name";
// The left outer join keeps companies without contacts, with the contact columns null. A company
// with three contacts comes out three times, so corecno alone does not identify a row.
constexpr char kAdvsrchSql[] =
    "select a.name as coname, a.record as corecno, b.name as conname,  b.record as conrecno, "
    "a.tel1, a.tel2, a.fax, b.hphone, a.remarks as coremarks, b.remarks as conremarks, "
    "b.firstcontact, b.email, a.tel1+' '+a.tel2 as telephone from company a left outer join contact "
    "b on (a.record=b.corecno) order by coname";
// An inner join: a contact whose corecno matches no company is left out.
constexpr char kHelpcontactSql[] =
    "select a.record as conrecno, a.name as contact, b.name as company  from contact a join company "
    "b on (a.corecno=b.record) order by a.name";
// cRecord joins both record numbers into one text key, because a company repeats for each of its
// contacts. Company 12 with contact 5 gives a, 12, b, 5 in that order, and the letters keep the
// two numbers apart.
constexpr char kContactsSql[] =
    "select a.name as coname, a.record as corecno, a.tel1, a.tel2, a.fax, a.add1, a.add2, a.add3, "
    "a.email as coemail, a.website, a.contact as cocontact, a.postcode, b.salutation, b.designate, "
    "b.bdate, b.sex, b.dphone, b.dfax, b.name as conname, b.record as conrecno,b.hphone, b.email,  "
    "'a'+cast(a.record as char(10))+'b'+cast(b.record as char(10)) as cRecord from company a left "
    "outer join contact b on (a.record=b.corecno) order by conname";

// Persistent fields for every column of the table, in table order, so
// that forms reach them before the table opens.
void AddPersistentFields(components::TBRDBTable& table) {
  // The columns come from the program's own table definition, looked up by table name, so
  // SetTableName must have run before this.
  const TProgramTableDef definition = ProgramTable(table.TableName(), ProgramState().Settings);
  for (const TProgramFieldDef& f : definition.Fields) {
    data::TField* field = data::CreateFieldOfType(f.Type, &table, f.Name);
    field->SetFieldName(f.Name);
    // Only string fields take their size from the definition.
    if (f.Type == data::ftString) field->SetSize(f.Size);
    field->SetDataSet(&table);
  }
}

}  // namespace

// The order of creation matters: the destructor walks it backwards, so a detail table has to be
// created after its master, as tblContact is after tblCompany.
TdtaMod::TdtaMod(data::TComponent* owner) : data::TComponent(owner) {
  SetName("dtaMod");
  AddTable(tblPrefer, dtsPrefer, "Prefer", "prefer");
  AddTable(tblCompany, dtsCompany, "Company", "company");
  // A second component on the same table, with a cursor of its own: lookups through it do not move
  // the row that tblCompany stands on. The other ref pairs work alike.
  AddTable(tblCompanyref, dtsCompanyref, "Companyref", "company");
  AddTable(tblContact, dtsContact, "Contact", "contact");
  AddTable(tblContactref, dtsContactref, "Contactref", "contact");
  AddTable(tblBusiness, dtsBusiness, "Business", "business");
  AddTable(tblBusinessref, dtsBusinessref, "Businessref", "business");
  AddTable(tblFestival, dtsFestival, "Festival", "festival");
  AddTable(tblFestivalref, dtsFestivalref, "Festivalref", "festival");
  AddTable(tblNextnum, dtsNextnum, "Nextnum", "nextnum");
  AddTable(tblMnpsmain, dtsMnpsmain, "Mnpsmain", "mnpsmain");
  AddTable(tblMnpsmainref, dtsMnpsmainref, "Mnpsmainref", "mnpsmain");
  AddTable(tblMnmodcod, dtsMnmodcod, "Mnmodcod", "mnmodcod");
  AddTable(tblConfest, dtsConfest, "Confest", "confest");
  AddTable(tblConfestref, dtsConfestref, "Confestref", "confest");
  AddTable(tblTown, dtsTown, "Town", "town");
  AddTable(tblTownref, dtsTownref, "Townref", "town");
  AddTable(tblFieldexp, dtsFieldexp, "Fieldexp", "fieldexp");
  AddTable(tblVisit, dtsVisit, "Visit", "visit");
  AddTable(tblArea, dtsArea, "Area", "area");
  AddTable(tblArearef, dtsArearef, "Arearef", "area");
  AddTable(tblSgroup, dtsSgroup, "Sgroup", "sgroup");
  AddTable(tblSgroupref, dtsSgroupref, "Sgroupref", "sgroup");
  AddTable(tblEmail, dtsEmail, "Email", "email");
  AddTable(tblEmailref, dtsEmailref, "Emailref", "email");
  AddTable(tblSms, dtsSms, "Sms", "sms");
  AddTable(tblSmsref, dtsSmsref, "Smsref", "sms");
  AddTable(tblSmsgate, dtsSmsgate, "Smsgate", "smsgate");
  AddTable(tblSmsgateref, dtsSmsgateref, "Smsgateref", "smsgate");
  AddTable(tblSmserror, dtsSmserror, "Smserror", "smserror");
  AddTable(tblSmserrorref, dtsSmserrorref, "Smserrorref", "smserror");
  AddTable(tblMaincol, dtsMaincol, "Maincol", "maincol");
  AddTable(tblUsercol, dtsUsercol, "Usercol", "usercol");
  AddTable(tblSource, dtsSource, "Source", "source");
  AddTable(tblSourceref, dtsSourceref, "Sourceref", "source");
  AddTable(tblSalute, dtsSalute, "Salute", "salute");
  AddTable(tblSaluteref, dtsSaluteref, "Saluteref", "salute");
  AddTable(tblImport, dtsImport, "Import", "import");
  AddTable(tblGroup, dtsGroup, "Group", "group");
  AddTable(tblGroupref, dtsGroupref, "Groupref", "group");
  AddTable(tblGroupdet, dtsGroupdet, "Groupdet", "groupdet");
  AddTable(tblGroupdetref, dtsGroupdetref, "Groupdetref", "groupdet");
  AddTable(tblSpamchek, dtsSpamchek, "Spamchek", "spamchek");
  AddTable(tblOimpsrce, dtsOimpsrce, "Oimpsrce", "oimpsrce");
  // The list copies the pointers, so this has to follow the AddTable calls that fill them.
  for (components::TBRDBTable* t : {tblPrefer, tblVisit, tblEmail, tblSms, tblSmsgate}) AddPersistentFields(*t);
  // Conname is not a column of the visit table. It is calculated for each row by VisitCalcFields,
  // from the contact that conrecno points to.
  auto* conname = new data::TStringField(tblVisit);
  conname->SetFieldName("Conname");
  conname->SetSize(50);
  conname->SetFieldKind(data::fkCalculated);
  conname->SetDataSet(tblVisit);
  tblVisit->OnCalcFields = [this](data::TDataSet* visit) { VisitCalcFields(visit); };

  // tblContact follows the current company: its corecno index is matched against the record field
  // of tblCompany. tblContactref uses the same index but has no master, so it reaches the contacts
  // of every company.
  tblContact->SetMasterSource(dtsCompany);
  tblContact->SetMasterFields("record");
  tblContact->SetIndexName("corecno");
  tblContactref->SetIndexName("corecno");

  AddQuery(qryTemp, dtsQryTemp, "Temp", "QryTemp", nullptr);
  AddQuery(qryFestivalsele, dtsFestivalsele, "Festivalsele", "Festivalsele", kFestivalseleSql);
  // The name must match the parameter in kFestivalseleSql. Only the type is set here; the value
  // has to be supplied before the query is opened.
  qryFestivalsele->ParamByName("nConrecno")->SetDataType(data::ftInteger);
  AddQuery(qryAdvsrch, dtsAdvsrch, "Advsrch", "Advsrch", kAdvsrchSql);
  AddQuery(qryHelpcontact, dtsHelpcontact, "Helpcontact", "Helpcontact", kHelpcontactSql);
  AddQuery(qryContacts, dtsContacts, "Contacts", "Contacts", kContactsSql);
  qryContacts->SetRequestLive(true);
}

// Errors from Close are swallowed, since an exception leaving a destructor would end the program,
// and one failing table must not keep the rest open.
TdtaMod::~TdtaMod() {
  Destroying();
  // Details and queries first, so that no master closes under them.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* d = dynamic_cast<data::TDataSet*>(Components(i))) {
      try {
        d->Close();
      } catch (...) {
      }
    }
  }
}

// Takes the suffix given to AddTable, not the table name: "Companyref" finds tblCompanyref. The
// result is null when no such component exists or it is not a table.
components::TBRDBTable* TdtaMod::TableComponent(const std::string& name) const {
  return dynamic_cast<components::TBRDBTable*>(FindComponent("tbl" + name));
}

void TdtaMod::AddTable(components::TBRDBTable*& table, data::TDataSource*& source, const std::string& suffix,
                       const std::string& tableName) {
  table = new components::TBRDBTable(this);
  table->SetName("tbl" + suffix);
  table->SetSessionName(kSessionName);
  table->SetDatabaseName(kDatabaseName);
  table->SetTableName(tableName);
  table->SetAutoDisplayLabels(false);
  table->SetCopyOnAppend(false);
  source = new data::TDataSource(this);
  source->SetName("dts" + suffix);
  source->SetDataSet(table);
}

// The source has its own suffix because the two names can differ: qryTemp is paired with
// dtsQryTemp. A null sql leaves the query without text, to be filled in before use.
void TdtaMod::AddQuery(components::TBRDBQuery*& query, data::TDataSource*& source, const std::string& suffix,
                       const std::string& sourceSuffix, const char* sql) {
  query = new components::TBRDBQuery(this);
  query->SetName("qry" + suffix);
  query->SetSessionName(kSessionName);
  query->SetDatabaseName(kDatabaseName);
  query->SetAutoDisplayLabels(false);
  query->SetCopyOnAppend(false);
  if (sql) query->SQL().SetText(sql);
  source = new data::TDataSource(this);
  source->SetName("dts" + sourceSuffix);
  source->SetDataSet(query);
}

// Looks in tblContactref because tblContact shows only the current company's contacts. A visit
// without a contact gets an empty name.
void TdtaMod::VisitCalcFields(data::TDataSet* visit) {
  data::TField* conrecno = visit->FieldByName("conrecno");
  std::string name;
  if (!conrecno->IsNull()) name = LookupFieldStr(conrecno->AsInteger(), *tblContactref, "record", "name");
  visit->FieldByName("Conname")->SetAsString(name);
}

// Answers whether a row of tableName is still referred to, by searching the referring tables for
// its key. For a contact both visit and groupdet are searched, and a hit in either is enough. A
// table name not listed below has no lookups and gets false.
bool IsKeyInUse(TdtaMod& module, const std::vector<data::TVariant>& keyValues, const std::string& tableName) {
  struct TLookup {
    components::TBRDBTable* Table;
    const char* Index;
  };
  std::vector<TLookup> lookups;
  if (tableName == "business") {
    lookups = {{module.tblCompany, "busirecno"}};
  } else if (tableName == "area") {
    lookups = {{module.tblCompany, "arearecno"}};
  } else if (tableName == "town") {
    lookups = {{module.tblCompany, "townrecno"}};
  } else if (tableName == "festival") {
    lookups = {{module.tblConfest, "festrecno"}};
  } else if (tableName == "contact") {
    lookups = {{module.tblVisit, "conrecno"}, {module.tblGroupdet, "conrecno"}};
  }
  bool found = false;
  for (const TLookup& l : lookups) {
    components::TBRDBTable& t = *l.Table;
    // Rows another copy of the program added count too: the table is
    // refreshed before it is found empty.
    if (t.Active()) t.Refresh();
    if (t.IsEmpty()) continue;
    // Keeps bound controls from following the search; every path from here on must reach restore,
    // which enables them again.
    t.DisableControls();
    const std::string oldIndex = t.IndexName();
    const data::TBookmark oldRow = t.GetBookmark();
    // The index goes back before the bookmark, so the row is found again under its former order.
    // The bookmark is skipped when it is empty or its row no longer exists.
    auto restore = [&] {
      t.SetIndexName(oldIndex);
      if (!oldRow.empty() && t.BookmarkValid(oldRow)) t.GotoBookmark(oldRow);
      t.EnableControls();
    };
    try {
      t.SetIndexName(l.Index);
      found = t.FindKey(keyValues) || found;
    } catch (...) {
      // A failure while restoring is dropped so that the caller receives the original error.
      try {
        restore();
      } catch (...) {
      }
      throw;
    }
    restore();
  }
  return found;
}

}  // namespace brask::shell
