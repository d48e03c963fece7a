/*
 * Holds the SQL texts as constants and turns each into a query with its own data source when the
 * module is constructed. The constructor then gives types to the parameters; dates, record numbers
 * and the reference type still need values before their queries are opened. The module owns what
 * it creates, and closing walks that list of owned components instead of naming the queries.
 * Column aliases become the field names of a result, so renaming one breaks whatever reads the
 * field by that name.
 */
#include "app/shell/dta_qry.h"

#include "app/shell/dta_temp.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::shell {

namespace {

// One row per selected contact of a selected company. The outer joins keep a row whose business,
// town, area or source link finds nothing, with nulls in those columns. A company without contacts
// gives no row all the same, because d.selected is then null and the where clause rejects it.
constexpr char kListSql[] =
    "select a.name as coname, a.add1 as coadd1, a.add2 as coadd2, a.add3 as coadd3, a.tel1 as "
    "cotel1, a.tel2 as cotel2, a.fax as cofax, a.email as coemail, a.remarks as coremarks, "
    "a.website as cowebsite, a.contact as cocontact, a.postcode as copostcode, c.name as cotown, "
    "b.name as businame, d.name as cnname, d.salutation as cnsalute, d.shortname as cnshtname, "
    "d.designate as cndesignat, d.hphone as cnhphone, d.email as cnemail, d.remarks as cnremarks, "
    "d.bdate as cnbdate, d.sex, d.record as cnrecord, e.name as areaname, d.dphone as cndphone, "
    "d.dfax as cndfax, f.name as cnsource from company a left outer join business b on "
    "(a.busirecno=b.record) left outer join town c on (a.townrecno=c.record) left outer join "
    "contact d on (a.record=d.corecno) left outer join area e on (a.arearecno=e.record) left outer "
    "join source f on (d.sourcerecno=f.record) where a.selected and d.selected";
// Picks its rows by the same test as kListSql but has no area, sex or record columns. The alias e
// stands for source here and for area there, and the column is called source instead of cnsource,
// so parts of the two texts can't be swapped.
constexpr char kExportSql[] =
    "select a.name as coname, a.add1 as coadd1, a.add2 as coadd2, a.add3 as coadd3, a.tel1 as "
    "cotel1, a.tel2 as cotel2, a.fax as cofax, a.email as coemail, a.remarks as coremarks, "
    "a.website as cowebsite, a.contact as cocontact, a.postcode as copostcode, c.name as cotown, "
    "b.name as businame, d.name as cnname, d.salutation as cnsalute, d.shortname as cnshtname, "
    "d.designate as cndesignat, d.hphone as cnhphone, d.email as cnemail, d.remarks as cnremarks, "
    "d.bdate as cnbdate, d.dphone as cndphone, d.dfax as cndfax, e.name as source from company a "
    "left outer join business b on (a.busirecno=b.record) left outer join town c on "
    "(a.townrecno=c.record) left outer join contact d on (a.record=d.corecno) left outer join "
    "source e on (d.sourcerecno=e.record) where a.selected and d.selected";
// Both between tests include their end values, so one day is asked for by giving dDate1 and dDate2
// the same date. The inner joins drop a visit whose contact or company record is gone. nCount is a
// constant 0 in each row.
constexpr char kConvisitSql[] =
    "select a.date, a.place, a.refercount, a.refervalue, a.refertype, a.commtype, b.name as "
    "conname, b.hphone, b.email, 0 as nCount, c.name as coname, c.tel1, c.tel2 from visit a join "
    "contact b on (a.conrecno=b.record) join company c on (b.corecno=c.record) where (date between "
    ":dDate1 and :dDate2) and (a.commtype between :cCommtype1 and :cCommtype2) order by a.commtype, "
    "a.date, b.name";
// The nested if turns refertype 1 into Receipt, 2 into Provision and any other value into None. As
// nRefertype selects a single type, all rows of one result carry the same refername.
constexpr char kRefprovSql[] =
    "select a.date, a.place, a.refercount, a.refervalue, a.refertype, a.commtype, b.name as "
    "conname, if(a.refertype=1 then 'Receipt' else if(a.refertype=2 then 'Provision' else 'None')) "
    "as refername, c.name as coname from visit a join contact b on (a.conrecno=b.record) join "
    "company c on (b.corecno=c.record) where (date between :dDate1 and :dDate2) and "
    "(a.refertype=:nRefertype) order by a.refertype, a.date, b.name";
// reminddate is the same fixed date in each row; the cast makes the column a date and not a
// string. Since the joins are inner, a contact is listed only if its company exists and that
// company's town is found.
constexpr char kCreminderSql[] =
    "select a.name as conname, a.salutation, a.shortname, a.designate, a.hphone, a.email, a.bdate, "
    "b.name as coname, b.add1, b.add2, b.add3, b.postcode, a.firstcontact, cast('2005-01-01' as "
    "date) as reminddate, c.name as town from contact a join company b on (a.corecno=b.record)  "
    "join town c on (b.townrecno=c.record) where a.recurcontact order by b.name, a.name";
constexpr char kBdaySql[] =
    "select a.name as conname, a.salutation, a.shortname, a.designate, a.hphone, a.email, a.bdate, "
    "b.name as coname, b.add1, b.add2, b.add3, b.postcode, cast('2005-01-01' as date) as "
    "reminddate, c.name as town from contact a join company b on (a.corecno=b.record)  join town c "
    "on (b.townrecno=c.record) where a.bdate is not null order by b.name, a.name";
// The left join keeps an occasion whose festival record is missing, as a row with a null name.
constexpr char kFestivalSql[] =
    "select b.name from confest a left join festival b on (a.festrecno=b.record) where "
    "a.conrecno=:nConrecno";
constexpr char kSmsgateSql[] =
    "select * from smserror where smsgaterecno=:nSmsgaterecno order by errorcode";
constexpr char kSendsmsSql[] =
    "select record, smssubject, smsmess from sms where smsdate is null";
// selected is tested on the contact, so a company without contacts drops out despite the left
// join. good is a constant that starts as False in each row.
constexpr char kSelectsmsSql[] =
    "select b.record, b.name as conname, b.hphone, b.email as conemail,  b.processed, b.salutation, "
    "b.shortname, False as good, a.name as compname, a.email as compemail from company a left join  "
    "contact b on (a.record=b.corecno) where b.selected order by a.name, b.name";
constexpr char kMaincolsSql[] =
    "select tablename, flddesc, fldtitle, fldname, fldalign, False as selected  from maincol";
// The contact's and the company's names each appear under two aliases (cnname and conname, coname
// and compname), so readers using either name are served.
constexpr char kMaillblSql[] =
    "select b.record, b.name as cnname, b.name as conname, b.hphone,  b.email as cnemail, "
    "b.processed, b.salutation as cnsalute, b.shortname,  a.add1 as coadd1,  a.add2 as coadd2, "
    "a.add3 as coadd3, a.name as coname,  a.name as compname, a.email as coemail from company a "
    "left join  contact b on (a.record=b.corecno) where b.selected order by a.name, b.name";
constexpr char kGroupdetSql[] =
    "select b.record, b.name as conname, a.name as coname, False as selected  from contact b left  "
    "join company a on (b.corecno=a.record) order by b.name";
// The rows of kGroupdetSql plus a second constant flag, grp. A contact without a company stays in
// the list with a null coname.
constexpr char kFselectSql[] =
    "select b.record, b.name as conname, a.name as coname, False as selected, False as grp  from "
    "contact b left  join company a on (b.corecno=a.record) order by b.name";
// Starts from spamchek, so an entry whose contact no longer exists is still listed, with null
// contact and company columns.
constexpr char kSpamchekSql[] =
    "select b.record, b.name as conname, b.hphone, b.email, a.name as coname,  c.email1, c.email2, "
    "c.reason, c.conrecno from spamchek c left join contact b on (c.conrecno=b.record) left  join "
    "company a on (b.corecno=a.record) order by b.name";

}  // namespace

// Parameters are set up only after the AddQuery calls, because ParamByName needs the query object
// and the SQL text that names the parameter.
TdtaQry::TdtaQry(data::TComponent* owner) : data::TComponent(owner) {
  SetName("dtaQry");
  AddQuery(qryList, dtsList, "List", kListSql);
  AddQuery(qryExport, dtsExport, "Export", kExportSql);
  AddQuery(qryConvisit, dtsConvisit, "Convisit", kConvisitSql);
  AddQuery(qryRefprov, dtsRefprov, "Refprov", kRefprovSql);
  AddQuery(qryCreminder, dtsCreminder, "Creminder", kCreminderSql);
  AddQuery(qryBday, dtsBday, "Bday", kBdaySql);
  AddQuery(qryFestival, dtsFestival, "Festival", kFestivalSql);
  AddQuery(qrySmsgate, dtsSmsgate, "Smsgate", kSmsgateSql);
  AddQuery(qrySendsms, dtsSendsms, "Sendsms", kSendsmsSql);
  AddQuery(qrySelectsms, dtsSelectsms, "Selectsms", kSelectsmsSql);
  AddQuery(qryMaincols, dtsMaincols, "Maincols", kMaincolsSql);
  AddQuery(qryMaillbl, dtsMaillbl, "Maillbl", kMaillblSql);
  AddQuery(qryGroupdet, dtsGroupdet, "Groupdet", kGroupdetSql);
  AddQuery(qryFselect, dtsFselect, "Fselect", kFselectSql);
  AddQuery(qrySpamchek, dtsSpamchek, "Spamchek", kSpamchekSql);

  using data::ftDate;
  using data::ftInteger;
  using data::ftString;
  for (components::TBRDBQuery* q : {qryConvisit, qryRefprov}) {
    q->ParamByName("dDate1")->SetDataType(ftDate);
    q->ParamByName("dDate2")->SetDataType(ftDate);
  }
  // Default bounds for callers that don't narrow the type: in ASCII order "##" sorts before digits
  // and letters and "zz" near their end, so a code such as "A1" falls between them.
  qryConvisit->ParamByName("cCommtype1")->SetAsString("##");
  qryConvisit->ParamByName("cCommtype2")->SetAsString("zz");
  qryRefprov->ParamByName("nRefertype")->SetDataType(ftInteger);
  qryFestival->ParamByName("nConrecno")->SetDataType(ftInteger);
  qrySmsgate->ParamByName("nSmsgaterecno")->SetDataType(ftInteger);
  qryMaincols->BeforePost = [](data::TDataSet* d) { MaincolsBeforePost(*d); };
}

// Destroying comes first so that CloseQueries sees the state and swallows errors; an exception
// leaving a destructor would end the program.
TdtaQry::~TdtaQry() {
  Destroying();
  CloseQueries();
}

// Data sources are owned by the module too; the cast yields null for them and they are passed
// over.
void TdtaQry::CloseQueries() {
  for (int i = 0; i < ComponentCount(); ++i) {
    if (auto* q = dynamic_cast<components::TBRDBQuery*>(Components(i))) {
      try {
        q->Close();
      } catch (...) {
        // Outside destruction the first failure goes to the caller, and the queries after it in
        // the list are not closed by this call.
        if (!IsDestroying()) throw;
      }
    }
  }
}

// Fills the caller's member pointers through the references; suffix "List" gives the names qryList
// and dtsList. Passing this as owner is what lets CloseQueries find the query.
void TdtaQry::AddQuery(components::TBRDBQuery*& query, data::TDataSource*& source, const std::string& suffix,
                       const char* sql) {
  query = new components::TBRDBQuery(this);
  query->SetName("qry" + suffix);
  query->SetSessionName(kSessionName);
  query->SetDatabaseName(kDatabaseName);
  query->SetAutoDisplayLabels(false);
  query->SetCopyOnAppend(false);
  query->SQL().SetText(sql);
  source = new data::TDataSource(this);
  source->SetName("dts" + suffix);
  source->SetDataSet(query);
}

void MaincolsBeforePost(data::TDataSet& columns) {
  data::TField* title = columns.FieldByName("fldtitle");
  if (title->AsString().empty()) title->SetAsString(columns.FieldByName("flddesc")->AsString());
  data::TField* align = columns.FieldByName("fldalign");
  const std::string a = align->AsString();
  // find also matches an empty string, at position 0, so emptiness needs its own test. The
  // comparison is case-sensitive: "c" is not found and becomes "L", while "C" stays.
  if (a.empty() || std::string("LCR").find(a) == std::string::npos) align->SetAsString("L");
}

}  // namespace brask::shell
