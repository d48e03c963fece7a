/*
 * Fills the program's tables with the rows it expects to find. AppendSeedRows writes the complete
 * starting rows of one table and does not look for rows already there, while AddOpenTimeRows opens
 * the database and runs the Add and Copy routines, which first check and then add what is missing,
 * so they can run again and again. Both ways draw on the constant arrays below and write through
 * AppendRow, which flushes each row. HasValue and IsEmpty move the table's current row, so no
 * routine here may count on its position after a check.
 */
#include "app/shell/default_rows.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/shell/installation_settings.h"
#include "app/shell/next_number.h"
#include "app/shell/program_state.h"
#include "app/shell/table_access.h"
#include "components/brdb_dataset.h"
#include "components/brdb_session.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"

namespace brask::shell {

using data::TDataSet;
using data::TVariant;

namespace {

using TRow = std::vector<std::pair<const char*, TVariant>>;

// Appends one row; fields not named keep their defaults (or null).
void AppendRow(TDataSet& t, const TRow& row) {
  // The flush after each row means that rows written before a failure remain in the table: a run
  // that stops halfway leaves a part of the rows, not none.
  t.Append();
  try {
    for (const auto& [name, value] : row) t.FieldByName(name)->SetValue(value);
    t.Post();
  } catch (...) {
    // Takes the table out of its insert state, so that the half-filled row is not posted by
    // whatever uses the table next; the caller still gets the exception.
    t.Cancel();
    throw;
  }
  // FlushBuffers belongs to TBRDBDataSet and not to TDataSet, so a dataset of another kind is
  // posted without a flush.
  if (auto* d = dynamic_cast<components::TBRDBDataSet*>(&t)) d->FlushBuffers();
}

// Exact, case-sensitive search over every row.
bool HasValue(TDataSet& t, const char* field, const std::string& value) {
  // Stops on the matching row, or at the end when there is none. A null field is passed over, so
  // searching for "" does not match it.
  for (t.First(); !t.Eof(); t.Next())
    if (!t.FieldByName(field)->IsNull() && t.FieldByName(field)->AsString() == value) return true;
  return false;
}

bool IsEmpty(TDataSet& t) {
  // Leaves the table on its first row when there is one.
  t.First();
  return t.Eof();
}

// An empty text is stored as null, so that a later IsNull test, as in AddPreferenceRow, sees the
// field as not yet filled.
TVariant Text(const std::string& s) { return s.empty() ? TVariant::Null() : TVariant(s); }

// --- Seed rows -------------------------------------------------------------------------------------

struct TNumbered {
  // Written to the table as it stands, gaps included; the numbers are not worked out from the
  // position in the array.
  int Record;
  const char* Name;
};

const TNumbered kFestivals[] = {
    {5, "Hari Raya Puasa"}, {6, "Chinese New Year"}, {7, "Deepavali"},         {8, "Christmas"},
    {9, "New Year's Day"},  {12, "Wesak Day"},       {13, "Family Day"},       {14, "Gawai Festival"},
    {15, "Valentine's Day"}, {29, "Independence Day"}, {30, "Thaipusam"},      {31, "Territory Day"},
    {32, "Labour Day"},     {33, "Mooncake Festival"}, {35, "Hari Raya Haji"}, {36, "Easter"},
    {37, "Halloween"},      {40, "Boxing Day"}};

const TNumbered kSalutations[] = {{1, "Mr."},   {2, "Ms."},    {3, "Mrs."},   {4, "Madam"}, {5, "Encik"},
                                  {6, "Cik"},   {7, "Puan"},   {8, "Dr."},    {9, "Ir."},   {10, "Sir"},
                                  {11, "Dato"}, {12, "Datin"}, {13, "Ar."},   {14, "The"},  {19, "<none>"}};

struct TExportField {
  const char* Name;
  const char* Description;
  const char* Type;
  // The "S" rows give a width from 10 to 50; the "I" and "D" rows have 0.
  int Width;
  bool ToExport;
};

// Used twice: AppendSeedRows writes all rows into a new table, and AddMissingExportFields takes
// from here the rows named in kOpenTimeExportFields. A name added to that list has no effect
// unless it has a row here.
const TExportField kExportFields[] = {
    {"coname", "Company Name", "S", 50, false},
    {"coadd1", "Company Address 1", "S", 50, false},
    {"coadd2", "Company Address 2", "S", 50, false},
    {"coadd3", "Company Address 3", "S", 50, false},
    {"cotel1", "Company Telephone 1", "S", 15, false},
    {"cotel2", "Company Telephone 2", "S", 15, false},
    {"cofax", "Company Facsimile", "S", 15, false},
    {"coemail", "Company E-Mail Address", "S", 50, false},
    {"cowebsite", "Company Web Site", "S", 50, false},
    {"cocontact", "Company Main Contact", "S", 50, false},
    {"copostcode", "Company Postcode", "I", 0, false},
    {"cotown", "Company Town", "S", 20, false},
    {"businame", "Business Type", "S", 40, false},
    {"cnname", "Contact Name", "S", 50, false},
    {"cnsalute", "Contact Salutation", "S", 10, false},
    {"cnshtname", "Contact Short Name", "S", 20, false},
    {"cndesignat", "Contact Designation", "S", 50, false},
    {"cnhphone", "Contact Handphone", "S", 15, false},
    {"cnemail", "Contact E-Mail Address", "S", 50, true},
    {"cnbdate", "Contact Birthdate", "D", 0, false},
    {"cndphone", "Contact Direct Phone", "S", 15, false},
    {"cndfax", "Contact Direct Fax", "S", 15, false},
    {"cnsource", "Contact Source", "S", 50, false},
};

// Export fields that come back when missing, in this order.
const char* const kOpenTimeExportFields[] = {"cndphone", "cndfax", "cnsource"};

struct TGridColumn {
  // Also the key by which kOpenTimeGridColumns picks its rows, so a changed number must be changed
  // in that list too.
  int Record;
  const char* Table;
  // AddMissingGridColumns recognises a column by this text alone. "Name" and "E-mail address"
  // stand here for both Company and Contact, so such a column would count as present when only the
  // other one is; the columns in kOpenTimeGridColumns have texts that occur once.
  const char* Description;
  const char* Field;
  const char* Title;
};

const TGridColumn kGridColumns[] = {
    {1, "Company", "Name", "coname", "Name"},
    {2, "Company", "Address 1", "add1", "Address 1"},
    {3, "Company", "Address 2", "add2", "Address 2"},
    {4, "Company", "Address 3", "add3", "Address 3"},
    {5, "Company", "Telephone 1", "tel1", "Telephone 1"},
    {6, "Company", "Telephone 2", "tel2", "Telephone 2"},
    {7, "Company", "Facsimile", "fax", "Facsimile"},
    {8, "Company", "E-mail address", "coemail", "E-mail Address"},
    {9, "Company", "Web site", "website", "Web Site"},
    {10, "Company", "Contact person", "cocontact", "Contact Person"},
    {11, "Company", "Postcode", "postcode", "Postcode"},
    {12, "Contact", "Name", "conname", "Name"},
    {13, "Contact", "Salutation", "salutation", "Salutation"},
    {14, "Contact", "Designation", "designate", "Designation"},
    {15, "Contact", "Birthdate", "bdate", "Birthdate"},
    {16, "Contact", "Sex", "sex", "Sex"},
    {17, "Contact", "Direct phone number", "dphone", "Direct Phone Number"},
    {18, "Contact", "Direct fax number", "dfax", "Direct Fax Number"},
    {19, "Contact", "Handphone", "hphone", "Handphone"},
    {20, "Contact", "E-mail address", "email", "E-mail Address"},
    {21, "Contact", "Source", "source", "Source"},
    {27, "Company", "Town", "town", "Town"},
    {28, "Company", "Area", "area", "Area"},
    {29, "Company", "Business type 1", "businesstype1", "Business Type 1"},
    {30, "Company", "Business type 2", "businesstype2", "Business Type 2"},
    {31, "Company", "Business type 3", "businesstype3", "Business Type 3"},
    {32, "Company", "Business type 4", "businesstype4", "Business Type 4"},
    {33, "Company", "Business type 5", "businesstype5", "Business Type 5"},
    {34, "Contact", "First contacted", "firstcontact", "First Contacted"},
};

// Grid columns that come back when missing (by flddesc), in this order.
const int kOpenTimeGridColumns[] = {21, 27, 28, 29, 30, 31, 32, 33, 34};

struct TModule {
  int Record;
  // Six characters, which AppendSeedRows splits into the first five (modcode) and the last one
  // (modcodesub). A shorter code would make the split read past its end.
  const char* Code;
  // The leading blanks are stored with the text; they set the single operations in under the
  // heading of their group.
  const char* Description;
  const char* Type;
};

const TModule kModules[] = {
    {1, "100100", "Maintain contact data", "all"},
    {2, "100101", "   Add company data", "all"},
    {3, "100102", "   Change company data", "all"},
    {4, "100103", "   Display company data", "all"},
    {5, "100104", "   Delete company data", "all"},
    {6, "200101", "   Add contact data", "all"},
    {7, "200102", "   Change contact data", "all"},
    {8, "200103", "   Display contact data", "all"},
    {9, "200104", "   Delete contact data", "all"},
    {10, "200105", "   Search contact data", "all"},
    {11, "300005", "Manage data for meetings", "contacts"},
    {12, "300010", "   Add data for meetings", "contacts"},
    {13, "300015", "   Change data for meetings", "contacts"},
    {14, "300020", "   Display data for meetings", "contacts"},
    {15, "300025", "   Delete data for meetings", "contacts"},
    {16, "400100", "Maintain business type data", "all"},
    {17, "400101", "   Add business type data", "all"},
    {18, "400102", "   Change business type data", "all"},
    {19, "400103", "   Delete business type data", "all"},
    {20, "500100", "Maintain special occasion data", "all"},
    {21, "500101", "   Add special occasion data", "all"},
    {22, "500102", "   Change special occasion data", "all"},
    {23, "500103", "   Delete special occasion data", "all"},
    {24, "500200", "Maintain area data", "all"},
    {25, "500201", "   Add area data", "all"},
    {26, "500202", "   Change area data", "all"},
    {27, "500203", "   Delete area data", "all"},
    {28, "500300", "Maintain town data", "all"},
    {29, "500301", "   Add town data", "all"},
    {30, "500302", "   Change town data", "all"},
    {31, "500303", "   Delete town data", "all"},
    {32, "300100", "Change preferences", "all"},
    {33, "600000", "Print meeting analysis report", "contacts"},
    {34, "600005", "Print referral provision analysis report", "contacts"},
    {35, "600010", "Print referral receipt analysis report", "contacts"},
    {36, "600015", "Print contact reminder report", "contacts"},
    {37, "600020", "Print birthday list", "contacts"},
    {38, "700005", "Load search group", "all"},
    {39, "700010", "Save search group", "all"},
    {40, "700015", "Change search group", "all"},
    {41, "700020", "Delete search group", "all"},
    {42, "800000", "Maintain e-mail message", "all"},
    {43, "800005", "   Add from e-mail message", "all"},
    {44, "800010", "   Add e-mail message", "all"},
    {45, "800015", "   Change e-mail message", "all"},
    {46, "800020", "   Display e-mail message", "all"},
    {48, "800025", "   Delete e-mail message", "all"},
    {50, "900000", "Maintain SMS message", "contacts"},
    {51, "900005", "   Add from SMS message", "contacts"},
    {52, "900010", "   Add SMS message", "contacts"},
    {53, "900015", "   Change SMS message", "contacts"},
    {54, "900020", "   Display SMS message", "contacts"},
    {56, "900025", "   Delete SMS message", "contacts"},
    {58, "300300", "Change supervisor's name and password", "all"},
    {59, "300400", "Maintain users' names and passwords", "all"},
    {60, "300500", "Maintain module access levels", "all"},
    {61, "999990", "Access program", "all"},
    {62, "800030", "   Send e-mail message", "all"},
    {63, "900030", "   Send SMS message", "contacts"},
    {64, "900300", "Backup data files", "all"},
    {65, "900400", "Restore data files", "all"},
    {66, "200200", "Quick entry of contacts", "all"},
    {67, "200300", "Search/Export contacts data", "contacts"},
    {68, "200305", "Export/List selected contacts", "contacts"},
    {71, "100110", "   Delete company in main window", "all"},
    {72, "200110", "   Delete contact in main window", "all"},
    {73, "300105", "Change main window columns", "all"},
    {74, "500400", "Maintain source data", "all"},
    {75, "500405", "   Add source data", "all"},
    {76, "500410", "   Change source data", "all"},
    {77, "500415", "   Delete source data", "all"},
    {78, "500500", "Maintain salutation data", "all"},
    {79, "500505", "   Add salutation data", "all"},
    {80, "500510", "   Change salutation data", "all"},
    {81, "500515", "   Delete salutation data", "all"},
    {82, "300115", "Import contacts from Outlook (Express)", "contacts"},
    {83, "500600", "Maintain group data", "all"},
    {84, "500605", "   Add group data", "all"},
    {85, "500610", "   Change group data", "all"},
    {86, "500615", "   Delete group data", "all"},
    {87, "500620", "   Manage contacts for groups", "all"},
    {88, "200115", "   Change company name", "all"},
    {89, "200400", "Perform duplicate checks", "contacts"},
    {93, "300120", "Import contacts from other software", "contacts"},
    {94, "600025", "Print mailing labels", "contacts"},
};

struct TGatewayError {
  int Record;
  // The record number that AppendGateways gives the gateway. It is needed beside the code, because
  // "400" occurs for gateway 1 and for gateway 2 with different meanings.
  int Gateway;
  // Kept as text, since some codes are letters, such as "DBERR".
  const char* Code;
  const char* Description;
};

const TGatewayError kGatewayErrors[] = {
    {115, 2, "200", "Message sent to queue successfully"},
    {116, 2, "400", "Missing parameter or invalid field type"},
    {117, 2, "401", "Invalid user name and/or password"},
    {118, 2, "402", "Insufficient credit"},
    {119, 2, "CCRF", "Check credit function failed"},
    {120, 2, "DBERR", "Insert log failed"},
    {121, 2, "MQLF", "Get message link failed"},
    {122, 2, "UPDF", "Update credit function failed"},
    {129, 1, "300", "Success"},
    {130, 1, "400", "Undefined error"},
    {131, 1, "410", "Missing parameter or field"},
    {132, 1, "420", "Invalid username and/or password"},
    {133, 1, "430", "Invalid access (User does not have stop accessibility to that service)"},
    {134, 1, "500", "Insufficient credit balance"},
};

// AddInfoblastGateway searches for exactly this code, and both places that add the row write it,
// so changing it would add a second row to tables that hold the old one.
constexpr char kInfoblastCode[] = "INFOBLAST";
constexpr char kInfoblastName[] = "Infoblast - Telekom Gateway";

// User names, passwords and hosts come from the settings, and an empty one is stored as null. The
// words in square brackets are stored as they are; nothing is put in their place here. The record
// numbers 1 and 2 are the ones kGatewayErrors refers to.
void AppendGateways(TDataSet& t, const TInstallationSettings& s) {
  AppendRow(t, {{"record", 1},
                {"code", "ZNAPS"},
                {"name", "Z-Naps Mobile Sdn Bhd"},
                {"smsuserid", Text(s.Gateway1UserId)},
                {"smsuserpass", Text(s.Gateway1Password)},
                {"costpersms", 0.15},
                {"smsserver", Text(s.Gateway1Host)},
                {"smsgetcredit", "/appserv/smsc_credit.php?username=[smsuserid]&password=[smsuserpass]"},
                {"smswalias",
                 "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]&phoneno=[hphone]"
                 "&service=0&sendname=[sendname]"},
                {"smswoalias",
                 "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]&phoneno=[hphone]"
                 "&service=0"}});
  // One text serves both with and without an alias, as it has no place for a sender name; the
  // first gateway's two texts differ in just that parameter.
  const char* lvl1 = "/smsblast.asp?user=[smsuserid]&pass=[smsuserpass]&type=0&to=[hphone]&text=[text]";
  AppendRow(t, {{"record", 2},
                {"code", "LVL1"},
                {"name", "Level One Communications Sdn Bhd"},
                {"smsuserid", Text(s.Gateway2UserId)},
                {"smsuserpass", Text(s.Gateway2Password)},
                {"costpersms", 0.18},
                {"smsserver", Text(s.Gateway2Host)},
                {"smswalias", lvl1},
                {"smswoalias", lvl1}});
  AppendRow(t, {{"record", 3}, {"code", kInfoblastCode}, {"name", kInfoblastName}, {"costpersms", 0.12}});
}

}  // namespace

// Meant for a table that has just been made: it does not check for existing rows, so a second call
// would try to append the same rows again. The settings are used for "smsgate" alone.
void AppendSeedRows(components::TBRDBDatabase& database, const std::string& table,
                    const TInstallationSettings& settings) {
  static const char* const kSeeded[] = {"festival", "fieldexp", "maincol", "mdaccess", "salute", "smserror", "smsgate"};
  // A table without seed rows is left before it is opened, so a caller may pass any table name. A
  // table added to the list also needs a branch below.
  if (std::find(std::begin(kSeeded), std::end(kSeeded), table) == std::end(kSeeded)) return;
  auto t = OpenTable(database, table);
  if (table == "festival") {
    for (const TNumbered& r : kFestivals) AppendRow(*t, {{"record", r.Record}, {"name", r.Name}});
  } else if (table == "salute") {
    for (const TNumbered& r : kSalutations) AppendRow(*t, {{"record", r.Record}, {"name", r.Name}});
  } else if (table == "fieldexp") {
    for (const TExportField& r : kExportFields)
      AppendRow(*t, {{"fieldname", r.Name},
                     {"fielddesc", r.Description},
                     {"fieldtype", r.Type},
                     {"fieldwidth", r.Width},
                     {"toexport", r.ToExport}});
  } else if (table == "maincol") {
    for (const TGridColumn& r : kGridColumns)
      AppendRow(*t, {{"record", r.Record},
                     {"tablename", r.Table},
                     {"flddesc", r.Description},
                     {"fldname", r.Field},
                     {"fldtitle", r.Title},
                     {"fldalign", "L"}});
  } else if (table == "mdaccess") {
    // "100101" is stored as modcode "10010" and modcodesub "1". Each module starts with the access
    // level 9.
    for (const TModule& r : kModules)
      AppendRow(*t, {{"record", r.Record},
                     {"modcode", std::string(r.Code, 5)},
                     {"modcodesub", std::string(r.Code + 5, 1)},
                     {"moddesc", r.Description},
                     {"modaccess", 9},
                     {"modtype", r.Type}});
  } else if (table == "smserror") {
    for (const TGatewayError& r : kGatewayErrors)
      AppendRow(*t, {{"record", r.Record},
                     {"smsgaterecno", r.Gateway},
                     {"errorcode", r.Code},
                     {"errordesc", r.Description}});
  } else if (table == "smsgate") {
    AppendGateways(*t, settings);
  }
  t->Close();
}

// Works in two steps: an empty table gets its one row, then the import and e-mail fields of the
// first row are filled where they are missing. The new row does not name those fields, so the
// second step serves new and older tables alike.
void AddPreferenceRow(TDataSet& prefer, const TProgramState& state) {
  if (IsEmpty(prefer))
    AppendRow(prefer, {{"coname", Text(state.CompanyName)},
                       {"conumber", "123456-X"},
                       {"coadd1", "1 Sample Street"},
                       {"coadd2", "Sample Park"},
                       {"coadd3", "12345 Sample Town"},
                       {"cotel1", "03-1234 5678"},
                       {"cotel2", "03-1234 5679"},
                       {"cofax", "03-1234 5670"},
                       {"cocontact", "The Manager"},
                       {"coemail", "info@example.com"},
                       {"cowebsite", "www.example.com"}});
  // Puts the table on the row to be filled, whether it was just appended or was there before.
  prefer.First();
  const char* const kImportColumns[] = {"Title(X)",        "First Name(X)", "Middle Name(X)",    "Last Name(X)",
                                        "Mobile(X)",       "E-mail Address(X)", "Job Title(X)",  "Company(X)",
                                        "Street(X)",       "Zip Code(X)",   "Business Phone(X)", "Business Fax(X)"};
  std::string columns;
  // Puts a line break between the names but none after the last one, unlike the two lists below,
  // which end with a break.
  for (const char* c : kImportColumns) columns += (columns.empty() ? "" : "\r\n") + std::string(c);
  const std::string spam = "info\r\nwebmaster\r\nsupport\r\nsales\r\n";
  const std::string domains = "gmail.com\r\nhotmail.com\r\nyahoo.com\r\nlive.com\r\n";
  struct TFill {
    const char* Field;
    std::string Value;
    bool WhenNullOnly;  // else also when the text is empty
  };
  // The flag decides what happens to a text that was emptied: the three import fields stay empty,
  // since only null counts as missing, while "prefixspam" and "skipdomain" get their defaults back
  // at the next run.
  const TFill fills[] = {{"outimplist", columns, true},
                         {"impsrce", "OUTLOOK", true},
                         {"outimpfile", "OUTIMP.CSV", true},
                         {"prefixspam", spam, false},
                         {"skipdomain", domains, false}};
  for (const TFill& f : fills) {
    data::TField* field = prefer.FieldByName(f.Field);
    if (!(field->IsNull() || (!f.WhenNullOnly && field->AsString().empty()))) continue;
    // Each field is edited, posted and flushed by itself, so fields filled before a failure keep
    // their values, and a row with nothing missing is not written at all.
    prefer.Edit();
    field->SetAsString(f.Value);
    prefer.Post();
    if (auto* d = dynamic_cast<components::TBRDBDataSet*>(&prefer)) d->FlushBuffers();
  }
}

// Adds both accounts only when the table has no row at all; with a single account left, nothing is
// added or changed. Both get level 0, and the access form refuses a level above the module's, so 0
// is not refused for a module of level 0 or higher.
void AddDefaultUsers(TDataSet& mnpsmain, const TInstallationSettings& settings) {
  if (!IsEmpty(mnpsmain)) return;
  AppendRow(mnpsmain, {{"name", "d"}, {"password", Text(settings.FirstUserPassword)}, {"access", 0}, {"override", true}});
  // An empty password in the settings is stored as null; PasswordAllowsLogin accepts no account
  // whose stored password is empty.
  AppendRow(mnpsmain, {{"name", Text(settings.SecondUserName)},
                       {"password", Text(settings.SecondUserPassword)},
                       {"access", 0},
                       {"override", true}});
}

void AddDefaultTowns(TDataSet& town, const std::function<int()>& nextNumber) {
  // Returning before nextNumber is called keeps the counter from using up numbers when the table
  // already has towns.
  if (!IsEmpty(town)) return;
  for (const char* name : {"KUALA LUMPUR", "PETALING JAYA"}) AppendRow(town, {{"record", nextNumber()}, {"name", name}});
}

// Looks at three fields only: one of these that was deleted comes back, while any other deleted
// field stays away. Rows that are present are not changed, even when their width or description
// differs from the array.
void AddMissingExportFields(TDataSet& fieldexp) {
  for (const char* name : kOpenTimeExportFields) {
    if (HasValue(fieldexp, "fieldname", name)) continue;
    for (const TExportField& r : kExportFields)
      if (std::string(r.Name) == name)
        AppendRow(fieldexp, {{"fieldname", r.Name},
                             {"fielddesc", r.Description},
                             {"fieldtype", r.Type},
                             {"fieldwidth", r.Width},
                             {"toexport", r.ToExport}});
  }
}

void AddMissingGridColumns(TDataSet& maincol) {
  for (int record : kOpenTimeGridColumns) {
    for (const TGridColumn& r : kGridColumns) {
      // The record number is compared first, so the table is searched only once for each number in
      // the list and not for every row of the array.
      if (r.Record != record || HasValue(maincol, "flddesc", r.Description)) continue;
      // Unlike the seed rows, these are added without a record number, which is left to the
      // field's default.
      AppendRow(maincol, {{"tablename", r.Table},
                          {"flddesc", r.Description},
                          {"fldname", r.Field},
                          {"fldtitle", r.Title},
                          {"fldalign", "L"}});
    }
  }
}

// Adds the third gateway to tables made without it, and leaves an existing row with that code as
// it is. The row gets no price, while the seed row has 0.12.
void AddInfoblastGateway(TDataSet& smsgate) {
  if (HasValue(smsgate, "code", kInfoblastCode)) return;
  int highest = 0;
  // Takes the number after the highest one in use: with records 1 and 2 the new row gets 3, in an
  // empty table 1. Rows without a number are passed over.
  for (smsgate.First(); !smsgate.Eof(); smsgate.Next())
    if (!smsgate.FieldByName("record")->IsNull()) highest = std::max(highest, smsgate.FieldByName("record")->AsInteger());
  AppendRow(smsgate, {{"record", highest + 1}, {"code", kInfoblastCode}, {"name", kInfoblastName}});
}

// Copies to mnmodcod the modules that mdaccess has and mnmodcod lacks, compared by the two code
// parts joined together ("10010" and "1" as "100101"). Only the code parts and the description are
// taken over; the access level and type of mdaccess are not. Modules that exist in mnmodcod alone
// are kept.
void CopyMissingModules(TDataSet& mdaccess, TDataSet& mnmodcod) {
  std::vector<std::string> present;
  for (mnmodcod.First(); !mnmodcod.Eof(); mnmodcod.Next())
    present.push_back(mnmodcod.FieldByName("modcode")->AsString() + mnmodcod.FieldByName("modcodesub")->AsString());
  // The rows are collected first and appended after both tables have been read, so that no append
  // moves a table while it is being gone through.
  std::vector<TRow> missing;
  for (mdaccess.First(); !mdaccess.Eof(); mdaccess.Next()) {
    const std::string code = mdaccess.FieldByName("modcode")->AsString();
    const std::string sub = mdaccess.FieldByName("modcodesub")->AsString();
    if (std::find(present.begin(), present.end(), code + sub) != present.end()) continue;
    // Noting the code at once makes a module that stands twice in mdaccess go into the list once.
    present.push_back(code + sub);
    missing.push_back({{"modcode", Text(code)},
                       {"modcodesub", Text(sub)},
                       {"moddesc", Text(mdaccess.FieldByName("moddesc")->AsString())}});
  }
  for (const TRow& row : missing) AppendRow(mnmodcod, row);
}

// Each table is opened for its own step and let go when the statement or block ends, so few tables
// are open at a time. An exception in one step ends the run; the steps before it keep their rows,
// and since every step checks first, the next run goes on with what is still missing.
void AddOpenTimeRows(const std::string& directory, const TProgramState& state) {
  TDatabaseUse use(directory);
  // The table password must be known to the session before the first OpenTable, or tables
  // protected with it could not be opened.
  use.Session().AddPassword(state.Settings.TablePassword);
  components::TBRDBDatabase& db = use.Database();
  AddPreferenceRow(*OpenTable(db, "prefer"), state);
  {
    // mdaccess gets a name and a block because it has to stay open while CopyMissingModules reads
    // it.
    auto mdaccess = OpenTable(db, "mdaccess");
    CopyMissingModules(*mdaccess, *OpenTable(db, "mnmodcod"));
  }
  AddDefaultUsers(*OpenTable(db, "mnpsmain"), state.Settings);
  {
    // nextnum is declared before the call because the function passed to AddDefaultTowns refers to
    // it and uses it for each town.
    auto nextnum = OpenTable(db, "nextnum");
    AddDefaultTowns(*OpenTable(db, "town"), [&] { return NextNumber(*nextnum, "town"); });
  }
  AddMissingExportFields(*OpenTable(db, "fieldexp"));
  AddInfoblastGateway(*OpenTable(db, "smsgate"));
  AddMissingGridColumns(*OpenTable(db, "maincol"));
}

bool PasswordAllowsLogin(const std::string& stored, const std::string& typed) {
  // Without the first test an account with no password would be matched by an empty entry. The
  // texts are compared as given, so case and blanks count and any trimming is up to the caller.
  return !stored.empty() && stored == typed;
}

}  // namespace brask::shell
