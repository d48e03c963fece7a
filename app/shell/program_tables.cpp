/*
 * Describes the program's tables as data and creates those that a data directory does not have
 * yet. ProgramTables builds the list from the settings; CreateGroup walks it in order, picks the
 * tables of one group and hands each to CreateProgramTable, which turns the definition into
 * fields, indexes and creation options. Default rows are added only to a seeded table that was
 * made in the same pass, so tables already there keep their contents. A changed definition
 * therefore reaches new tables only.
 */
#include "app/shell/program_tables.h"

#include <stdexcept>

#include "app/shell/default_rows.h"
#include "app/shell/installation_settings.h"
#include "app/shell/program_state.h"
#include "app/shell/table_access.h"
#include "components/brdb_database.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"

namespace brask::shell {

using components::TIndexCompression;
using data::fcUpperCase;
using data::ixPrimary;
using data::ixUnique;

namespace {

// Field helpers: string(n), integer, autoinc, boolean, float, date,
// timestamp, memo; each with an optional default value text.
TProgramFieldDef S(const char* name, int size, const char* def = "") { return {name, data::ftString, size, def}; }
// From here on the helpers pass size 0: only string fields are given a length.
TProgramFieldDef I(const char* name, const char* def = "") { return {name, data::ftInteger, 0, def}; }
TProgramFieldDef A(const char* name) { return {name, data::ftAutoInc, 0, ""}; }
TProgramFieldDef B(const char* name, const char* def = "") { return {name, data::ftBoolean, 0, def}; }
TProgramFieldDef F(const char* name, const char* def = "") { return {name, data::ftFloat, 0, def}; }
TProgramFieldDef D(const char* name) { return {name, data::ftDate, 0, ""}; }
TProgramFieldDef T(const char* name) { return {name, data::ftDateTime, 0, ""}; }
TProgramFieldDef M(const char* name) { return {name, data::ftMemo, 0, ""}; }

// Index helpers: primary on record, primary on the row identifier, and
// secondary indexes (ascending, case-sensitive, not unique), optionally
// with trailing-byte compression.
TProgramIndexDef PrimaryOnRecord() { return {"", "record", ixPrimary | ixUnique}; }
// RecordID is not among the fields listed for the tables but the engine's row identifier, so a
// table without a unique field, such as import or fieldexp, can still have a primary index. Where
// such a table also has X("record"), that index is not unique and does not stop a record number
// from occurring twice.
TProgramIndexDef PrimaryOnRecordId() { return {"", "RecordID", ixPrimary | ixUnique}; }
// Without fields the index name doubles as the field name: X("name") indexes name. Several fields
// are parted by semicolons and sort in that order.
TProgramIndexDef X(const char* name, const char* fields = nullptr) { return {name, fields ? fields : name, 0}; }
// Same arguments as X; used for the indexes that hold the 70-character names of companies and
// contacts.
TProgramIndexDef XT(const char* name, const char* fields = nullptr) {
  return {name, fields ? fields : name, 0, TIndexCompression::icTrailingByte};
}

TProgramTableDef Table(const char* name, const char* description, TTableGroup group,
                        std::vector<TProgramFieldDef> fields, std::vector<TProgramIndexDef> indexes) {
  // Sets only what each table has. Encryption, text index, locale, version and the last number
  // given out keep their defaults unless the caller sets them on the returned definition.
  TProgramTableDef t;
  t.Name = name;
  t.Description = description;
  t.Group = group;
  t.Fields = std::move(fields);
  t.Indexes = std::move(indexes);
  return t;
}

constexpr TTableGroup kBase = TTableGroup::Base;
constexpr TTableGroup kSeeded = TTableGroup::Seeded;

// A table of a number and a name.
TProgramTableDef NamedMaster(const char* name, const char* description, TTableGroup group, bool autoInc,
                              int nameSize) {
  // The flag changes more than the field type. With it the engine numbers the rows and the row
  // identifier is the primary key, with record as a plain index; without it the code adding a row
  // must supply a record number, and the primary index refuses a duplicate.
  if (autoInc)
    return Table(name, description, group, {A("record"), S("name", nameSize)},
                 {PrimaryOnRecordId(), X("record"), X("name")});
  return Table(name, description, group, {I("record"), S("name", nameSize)}, {PrimaryOnRecord(), X("name")});
}

// Shared by mnmodcod and mdaccess, so that both keep the same columns; a change here alters the
// two tables together.
std::vector<TProgramFieldDef> ModuleFields() {
  return {A("record"), S("modcode", 10), S("modcodesub", 10), S("moddesc", 70), I("modaccess", "9"),
          S("modtype", 10, "all")};
}

// Takes and returns the definition by value, so that it can be wrapped around a Table call.
TProgramTableDef Encrypted(TProgramTableDef t) {
  t.Encrypted = true;
  return t;
}

// The engine counts on from last: with 40, as for maincol, the next row it numbers gets 41.
TProgramTableDef WithLastAutoInc(TProgramTableDef t, uint32_t last) {
  t.LastAutoIncValue = last;
  return t;
}

// No host gives an empty address instead of one that lacks its host. The path must begin with a
// slash, since nothing is put between the two.
std::string GatewayAddress(const std::string& host, const char* path) {
  return host.empty() ? std::string() : "https://" + host + path;
}

}  // namespace

// Handed to the engine when a table with a text index is created, so a word added here has no
// effect on tables that already exist.
const std::vector<std::string>& TextIndexStopWords() {
  static const std::vector<std::string> words = {"A",  "AN", "AND",  "BE",  "FOR",  "HOW",  "IN",    "IS",
                                                 "IT", "OF", "ON",   "OR",  "THAT", "THE",  "THIS",  "TO",
                                                 "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return words;
}

std::string TextIndexSpaceChars() {
  std::string s;
  // Starts at 1, which leaves out the zero byte; 32 is the space itself, so control characters and
  // spaces part words just as the punctuation below does.
  for (int c = 1; c <= 32; ++c) s.push_back(static_cast<char>(c));
  return s + "*+,-./:;<=>\\`";
}

// Shares no character with TextIndexSpaceChars. Some characters, such as "@" and the apostrophe,
// are in neither list.
std::string TextIndexIncludeChars() {
  std::string s;
  for (char c = '0'; c <= '9'; ++c) s.push_back(c);
  for (char c = 'A'; c <= 'Z'; ++c) s.push_back(c);
  s.push_back('_');
  for (char c = 'a'; c <= 'z'; ++c) s.push_back(c);
  // The counter is an int because a signed char cannot hold 128 to 254; each value is cast to a
  // byte only when it is stored. 255 is left out.
  for (int c = 128; c <= 254; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// Made afresh on each call because the defaults of smsgate depend on the settings. The order of
// the entries is the order of creation within a group, and names must be unique, since
// ProgramTable returns the first match.
std::vector<TProgramTableDef> ProgramTables(const TInstallationSettings& settings) {
  std::vector<TProgramTableDef> t;
  // --- Tables that start empty, in creation order ---
  t.push_back(NamedMaster("area", "Areas", kBase, false, 40));
  t.push_back(NamedMaster("business", "Business types", kBase, false, 40));
  {
    // Of the five business type numbers only busirecno has an index; a search on busirecno2 to
    // busirecno5 finds none to use.
    TProgramTableDef company = Table(
        "company", "Companies", kBase,
        {I("record"), S("name", 70), S("add1", 70), S("add2", 70), S("add3", 70), S("tel1", 15), S("tel2", 15),
         S("fax", 15), S("email", 50), I("busirecno"), M("remarks"), S("website", 50), S("contact", 50),
         S("postcode", 5), I("townrecno"), B("selected"), S("code", 20), I("arearecno"), I("busirecno2"),
         I("busirecno3"), I("busirecno4"), I("busirecno5"), S("impsrce", 10)},
        {PrimaryOnRecord(), XT("name"), X("busirecno"), X("townrecno"), X("selected"), X("record"), X("code"),
         X("arearecno")});
    company.TextIndexFields = {"name", "tel1", "tel2", "fax"};
    t.push_back(std::move(company));
  }
  // Links contacts to occasions by their numbers. Neither link index is unique, so the table
  // itself accepts the same pair twice.
  t.push_back(Table("confest", "Special occasions of contacts", kBase,
                    {I("record"), I("conrecno"), I("festrecno")},
                    {PrimaryOnRecord(), X("conrecno"), X("festrecno")}));
  {
    // The index corecnoname sorts by corecno and then by name, so contacts that share a corecno
    // come in name order. The four proc... flags that default to "True" are separate from
    // processed, which starts as "False".
    TProgramTableDef contact = Table(
        "contact", "Contacts", kBase,
        {I("record"),          I("corecno"),         S("name", 70),       S("salutation", 10),
         S("shortname", 20),   S("designate", 50),   S("hphone", 15),     S("email", 50),
         M("remarks"),         D("bdate"),           B("selected"),       D("firstcontact"),
         B("recurcontact", "False"), S("sex", 1, "M"), B("processed", "False"), S("source", 50),
         S("dphone", 15),      S("dfax", 15),        I("sourcerecno"),    I("saluterecno"),
         B("allowdup", "False"), S("impsrce", 10),   B("procsms", "True"), B("procemail", "True"),
         B("procexp", "True"), B("proclabel", "True")},
        {PrimaryOnRecord(), X("corecno"), XT("name"), X("bdate"), XT("corecnoname", "corecno;name"), X("selected"),
         X("record"), X("recurcontact"), X("sex"), X("processed")});
    contact.TextIndexFields = {"name"};
    t.push_back(std::move(contact));
  }
  t.push_back(Table("email", "E-mail messages", kBase,
                    {A("record"), S("emailsubject", 100, "New Subject"), M("emailmess"), M("emailfile"),
                     S("emailto", 50, "SGROUP"), M("emaillog"), T("emaildate"), B("html", "False")},
                    {PrimaryOnRecord(), X("emaildate"), X("emailsubject")}));
  // The autoInc flag stays false although the rows number themselves: setting it would also move
  // the primary key from record to the row identifier. Only the field type is exchanged below, and
  // record stays the primary key.
  t.push_back(NamedMaster("group", "Contact groups", kBase, false, 40));
  // "group" numbers its rows itself.
  t.back().Fields[0] = A("record");
  // The index grprecno goes on to conrecno, so one contact within one group can be found through
  // it; the separate conrecno index serves the other direction, from a contact to its groups.
  t.push_back(Table("groupdet", "Group membership", kBase, {A("record"), I("grprecno"), I("conrecno")},
                    {PrimaryOnRecord(), X("grprecno", "grprecno;conrecno"), X("conrecno")}));
  // Each column is a string, bday too, so a value need not be a valid date to be stored here.
  t.push_back(Table("import", "Contact import staging", kBase,
                    {S("address", 200), S("title", 50), S("fname", 50), S("mname", 50), S("lname", 50),
                     S("jobtitle", 50), S("company", 50), S("busphone", 50), S("busfax", 50), S("mobile", 50),
                     S("zipcode", 50), S("email", 50), S("bday", 50), S("gender", 50), S("extra", 50)},
                    {PrimaryOnRecordId()}));
  t.push_back(Encrypted(Table("mnmodcod", "Module access levels", kBase, ModuleFields(),
                              {PrimaryOnRecord(), X("modcode", "modcode;modcodesub")})));
  // The default of outbarwidth, 142, equals the start value of OutbarWidth in TProgramState; keep
  // the two in step.
  t.push_back(Encrypted(Table("mnpsmain", "Users", kBase,
                              {A("record"), S("name", 10), S("password", 10), I("access"), B("override"),
                               I("outbarwidth", "142")},
                              {PrimaryOnRecord(), X("name")})));
  // tablename takes 10 characters, which is enough for the table names in this list; a longer one
  // would need a wider field.
  t.push_back(Table("nextnum", "Next record numbers", kBase, {A("record"), S("tablename", 10), I("lastno")},
                    {PrimaryOnRecord()}));
  t.push_back(Table("oimpsrce", "Sources found by an import", kBase,
                    {A("record"), S("coname", 70), S("conname", 70), S("conemail", 100), S("hphone", 20)},
                    {PrimaryOnRecordId(), X("record"), X("coname")}));
  {
    // Defaults are given as text for numbers and booleans too. A new row starts with 110 and 25,
    // the standard ports of POP3 and SMTP; smsgaterecno has no default, so no gateway is chosen
    // until one is stored.
    TProgramTableDef prefer = Encrypted(Table(
        "prefer", "Preferences", kBase,
        {A("record"),           S("coname", 50),        S("conumber", 15),       S("coadd1", 50),
         S("coadd2", 50),       S("coadd3", 50),        S("cotel1", 15),         S("cotel2", 15),
         S("cofax", 15),        S("cocontact", 50),     S("coemail", 50),        S("cowebsite", 50),
         S("counsubemail", 50), B("srchuseor"),         I("srchmethod"),         S("lastbusiness", 40),
         S("lastfestival", 40), S("lastco1", 40),       S("lastco2", 40),        B("inccontact", "True"),
         B("reverse", "False"), B("selectdata", "False"), B("clearprev", "False"), S("server", 50),
         S("username", 50),     S("userpass", 50),      I("port", "110"),        I("smtpport", "25"),
         S("phoneentry", 30),   S("mainemailto", 50),   S("mainemailfrom", 50),  I("maxbcc", "50"),
         B("emailonebyone", "True"), I("smsgaterecno"), S("sysuserid", 10),      S("sysuserpass", 10),
         S("vendorid", 10),     S("backfilename", 50),  I("messwidth", "643"),   I("messheight", "449"),
         M("outimplist"),       S("outimpfile", 50, "OUTIMP.CSV"), S("impsrce", 10, "OUTLOOK"),
         I("impsoftware", "0"), S("implocation", 50),   M("prefixspam"),         M("skipdomain"),
         I("pausecount", "30"), I("pausetime", "2")},
        {PrimaryOnRecord()}));
    prefer.LocaleId = 2057;  // English (United Kingdom)
    prefer.UserMajorVersion = 0;
    prefer.UserMinorVersion = 0;
    t.push_back(std::move(prefer));
  }
  // sex is wider here than the single letter in contact because it must also hold "All". The age
  // defaults, 0 and 150, span any real age.
  t.push_back(Table("sgroup", "Saved search groups", kBase,
                    {I("record"), S("name", 50), S("company", 70), S("contact", 70), S("telephone", 15),
                     S("fax", 15), S("hphone", 15), S("sex", 10, "All"), D("condate1"), D("condate2"),
                     S("remarks", 50), S("businesstype", 40), S("soccasion", 40), S("startco", 20),
                     S("endco", 20), S("area", 40), B("useor", "False"), B("extractdata", "False"),
                     B("inccontact", "False"), B("reverse", "False"), B("clearprev", "False"),
                     I("srchmethod", "0"), D("bdate1"), D("bdate2"), I("age1", "0"), I("age2", "150"),
                     S("postcode", 5), S("source", 50)},
                    {PrimaryOnRecord(), X("name")}));
  t.push_back(Table("sms", "SMS messages", kBase,
                    {A("record"), S("smssubject", 50, "New Subject"), M("smsmess"), M("smslog"), T("smsdate")},
                    {PrimaryOnRecord(), X("smsdate"), X("smssubject")}));
  t.push_back(NamedMaster("source", "Sources of contacts", kBase, true, 50));
  t.push_back(Table("spamchek", "Duplicate check results", kBase,
                    {A("record"), I("conrecno"), S("email1", 30), S("email2", 30), S("reason", 20)},
                    {PrimaryOnRecordId(), X("record"), X("conrecno")}));
  t.push_back(NamedMaster("town", "Towns", kBase, false, 20));
  // fldname, fldtitle and fldalign have the same sizes as in maincol, so a column's values fit
  // either table uncut; widen them together.
  t.push_back(Table("usercol", "Grid columns of users", kBase,
                    {A("record"), I("userrecno"), S("fldname", 15), S("fldtitle", 30), S("fldalign", 1, "L")},
                    {PrimaryOnRecordId(), X("record"), X("userrecno")}));
  // date holds the day alone and is indexed; visitdatetime also holds the time and has no index,
  // so sorting by day goes through date.
  t.push_back(Table("visit", "Meetings", kBase,
                    {A("record"), D("date"), I("conrecno"), S("place", 50), I("refercount", "0"),
                     F("refervalue", "0"), M("remarks"), I("refertype", "0"), S("commtype", 10, "Telephone"),
                     T("visitdatetime"), S("refername", 50)},
                    {PrimaryOnRecordId(), X("record"), X("date"), X("conrecno"), X("commtype")}));

  // --- Tables that start with default rows, in creation order ---
  t.push_back(NamedMaster("festival", "Special occasions", kSeeded, false, 40));
  t.push_back(Table("fieldexp", "Exportable fields", kSeeded,
                    {S("fieldname", 20), S("fielddesc", 30), S("fieldtype", 10), I("fieldwidth"), B("toexport")},
                    {PrimaryOnRecordId()}));
  t.push_back(WithLastAutoInc(
      Table("maincol", "Main grid columns", kSeeded,
            {A("record"), S("tablename", 10), S("flddesc", 30), S("fldname", 15), S("fldtitle", 30),
             S("fldalign", 1, "L")},
            {PrimaryOnRecordId(), X("record"), X("tablename")}),
      40));
  t.push_back(WithLastAutoInc(Encrypted(Table("mdaccess", "Modules", kSeeded, ModuleFields(),
                                              {PrimaryOnRecord(), X("modcode", "modcode;modcodesub")})),
                              94));
  // The first salutation a user adds gets 22.
  t.push_back(WithLastAutoInc(NamedMaster("salute", "Salutations", kSeeded, true, 10), 21));
  // The index smsgaterecno goes on to errorcode because a code is looked up within its gateway:
  // two gateways may use the same code, and no index here forbids it.
  t.push_back(WithLastAutoInc(Table("smserror", "Gateway error codes", kSeeded,
                                    {A("record"), I("smsgaterecno"), S("errorcode", 10, "New Code"),
                                     S("errordesc", 100, "New Description")},
                                    {PrimaryOnRecord(), X("record"), X("errorcode"),
                                     X("smsgaterecno", "smsgaterecno;errorcode")}),
                              134));
  {
    TProgramFieldDef code = S("code", 10, "New Code");
    // Set by hand because S takes no character case; the field is to hold upper case only.
    code.CharCase = fcUpperCase;
    // Both addresses become column defaults and are fixed when the table is created: changing
    // Gateway3Host later does not alter an smsgate table that exists. Without a host both are
    // empty.
    const std::string login = GatewayAddress(settings.Gateway3Host, "/openapi/login.php");
    const std::string send = GatewayAddress(settings.Gateway3Host, "/openapi/sendmsg.php");
    // The last two fields are written out because S takes its default as a C string, while these
    // are std::string values.
    t.push_back(Table("smsgate", "SMS gateways", kSeeded,
                      {I("record"), code, S("name", 50, "New Name"), S("smsuserid", 15), S("smsuserpass", 15),
                       F("costpersms", "0.15"), S("smsalias", 15), S("smsserver", 50), S("smsgetcredit", 200),
                       S("smswalias", 200), S("smswoalias", 200), S("spacesep", 10, "%20"),
                       {"loginurl", data::ftString, 100, login}, {"sendsmsurl", data::ftString, 100, send}},
                      {PrimaryOnRecordId(), X("record"), X("code"), X("name")}));
  }
  return t;
}

// Builds the whole list to find one entry, so keep the result rather than calling this in a loop.
// The name must match exactly, case included; an unknown one throws.
TProgramTableDef ProgramTable(const std::string& name, const TInstallationSettings& settings) {
  for (TProgramTableDef& t : ProgramTables(settings))
    if (t.Name == name) return t;
  throw std::out_of_range("no program table " + name);
}

void FillDefinitions(const TProgramTableDef& definition, components::TBRDBFieldDefs& fields,
                     components::TBRDBIndexDefs& indexes) {
  // Cleared first so that definitions the table object already held do not mix with these.
  fields.Clear();
  indexes.Clear();
  for (const TProgramFieldDef& f : definition.Fields)
    fields.Add(f.Name, f.Type, f.Size, false, f.DefaultValue, {}, {}, {}, f.CharCase, 0);
  // The field names go to the engine as one text; each must be a field added above or RecordID.
  for (const TProgramIndexDef& x : definition.Indexes) indexes.Add(x.Name, x.Fields, x.Options, {}, x.Compression);
}

bool CreateProgramTable(components::TBRDBDatabase& database, const TProgramTableDef& definition,
                        const std::string& password) {
  auto table = MakeTable(database, definition.Name);
  // False means that the table was there and was left untouched, whatever its structure;
  // CreateGroup relies on this to add no default rows to it.
  if (table->TableExists()) return false;
  table->SetExclusive(true);
  FillDefinitions(definition, table->FieldDefs(), table->IndexDefs());
  components::TCreateTableOptions options;
  options.LocaleId = definition.LocaleId;
  options.UserMajorVersion = definition.UserMajorVersion;
  options.UserMinorVersion = definition.UserMinorVersion;
  options.Encrypted = definition.Encrypted;
  // The password goes along only for an encrypted table; for the others it is left unset.
  if (definition.Encrypted) options.Password = password;
  options.Description = definition.Description;
  options.LastAutoIncValue = definition.LastAutoIncValue;
  // Tables without text index fields skip the word and character lists as well.
  if (!definition.TextIndexFields.empty()) {
    // The separator goes before each name but the first: for company the result is
    // "name;tel1;tel2;fax".
    for (const std::string& f : definition.TextIndexFields)
      options.TextIndexFields += (options.TextIndexFields.empty() ? "" : ";") + f;
    options.TextIndexStopWords = TextIndexStopWords();
    options.TextIndexSpaceChars = TextIndexSpaceChars();
    options.TextIndexIncludeChars = TextIndexIncludeChars();
  }
  table->CreateTable(options);
  return true;
}

namespace {

void CreateGroup(const std::string& directory, TTableGroup group) {
  // Read from the shared state, so LoadSettings has to run before this for the installation's own
  // password and gateway host to be used; until then the defaults apply.
  const TInstallationSettings& settings = ProgramState().Settings;
  TDatabaseUse use(directory);
  // Given to the session before the loop, because filling an encrypted table such as mdaccess
  // needs the password as well as creating it.
  use.Session().AddPassword(settings.TablePassword);
  for (const TProgramTableDef& definition : ProgramTables(settings)) {
    if (definition.Group != group) continue;
    // The order of the two conditions matters: creation must run for either group, and the group
    // only decides about the default rows. With the operands exchanged, base tables would never be
    // created.
    if (CreateProgramTable(use.Database(), definition, settings.TablePassword) && group == TTableGroup::Seeded)
      AppendSeedRows(use.Database(), definition.Name, settings);
  }
}

}  // namespace

// May be repeated on the same directory: tables found there are skipped and only the absent ones
// are made.
void CreateBaseTables(const std::string& directory) { CreateGroup(directory, TTableGroup::Base); }

// A second run adds no default rows again, even if the user has since deleted some, because only a
// table created by that run is filled.
void CreateSeededTables(const std::string& directory) { CreateGroup(directory, TTableGroup::Seeded); }

}  // namespace brask::shell
