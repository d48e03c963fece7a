/*
 * Brings companies and contacts from other programs into the local tables along three routes:
 * bookkeeping debtors, the tables of another installation, and a text file with a column mapping.
 * A route checks for its files first and reports a missing one as result.Warning. It then looks
 * companies and contacts up through TImportTables and adds what isn't there; the first two routes
 * also update what is. Writing runs inside a TImportBatch, closed by Finish before the tables are
 * flushed. New rows carry job.Source in impsrce, the same label ClearImportedRows is given to
 * remove an earlier import.
 */
#include "app/messaging/other_import.h"

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "app/messaging/csv_import.h"
#include "app/messaging/import_location.h"
#include "app/messaging/import_tables.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_temp.h"
#include "app/shell/next_number.h"
#include "app/shell/program_clock.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"
#include "platform/export/csv_reader.h"
#include "platform/export/dbf_reader.h"
#include "platform/os/locale_text.h"

namespace brask::messaging {

using components::TBRDBTable;

namespace {

// Rows handled between two Progress calls: 250 rows report at 100 and at 200.
constexpr int64_t kRefreshEvery = 100;

// Adds the "s" for every count but 1, so 0 gives "contacts" as well.
std::string Plural(int64_t count, const char* word) { return std::string(word) + (count == 1 ? "" : "s"); }

std::string Upper(const std::string& text) { return os::UpperCaseUtf8(0, text); }

// A query on the folder's database, open on sql.
std::unique_ptr<components::TBRDBQuery> OpenQuery(const std::string& sql) {
  auto query = std::make_unique<components::TBRDBQuery>(nullptr);
  query->SetSessionName(shell::kSessionName);
  query->SetDatabaseName(shell::kDatabaseName);
  query->SQL().SetText(sql);
  query->Open();
  return query;
}

std::unique_ptr<TBRDBTable> OpenLocalTable(const std::string& name, const char* index) {
  auto table = std::make_unique<TBRDBTable>(nullptr);
  table->SetSessionName(shell::kSessionName);
  table->SetDatabaseName(shell::kDatabaseName);
  table->SetTableName(name);
  // A null index leaves the table's default order. FindKey searches the index chosen here, so
  // callers pass the one on the field they look up: name for the master tables, conrecno for
  // confest.
  if (index) table->SetIndexName(index);
  table->Open();
  return table;
}

// The path of a file of the location for SQL, between double quotes; the
// name is the one found in the folder (any case). Throws when missing.
std::string QuotedSourceTable(const std::string& location, const std::string& name) {
  const std::string found = FindFileInFolder(location, name);
  if (found.empty()) throw std::runtime_error("File " + location + "/" + Upper(name) + " not found");
  const std::string path = location + "/" + found;
  // The path is pasted into the statement as a table name, where a character that doesn't fit
  // between the quotes would break the SQL, so it is checked before use.
  if (!IsQuotablePath(path)) throw std::runtime_error(kLocationNotValidMessage);
  return "\"" + path + "\"";
}

// The first of the files missing from the location, as the warning.
std::string MissingFile(const std::string& location, const std::vector<std::string>& names) {
  // The order of names decides which missing file is reported. An empty result means all were
  // found, and callers test just that.
  for (const std::string& name : names)
    if (FindFileInFolder(location, name).empty()) return "File " + location + "/" + Upper(name) + " not found";
  return {};
}

void SetText(TBRDBTable& t, const char* field, const std::string& value) { t.FieldByName(field)->SetAsString(value); }

// A field of a query row as text ("" for null or a missing field).
std::string Text(components::TBRDBQuery& q, const char* field) {
  data::TField* f = q.FindField(field);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

// --- Bookkeeping debtors -------------------------------------------------------------------------

struct TDebtor {
  // Both readers fill this by position, so a field added or moved here has to be changed in both
  // push_back lists too.
  std::string Code, Name, Add1, Add2, Add3, Tel1, Tel2, Fax, Email, Website, ContactPerson;
};

std::vector<TDebtor> ReadWindowsDebtors(const std::string& location) {
  // Selecting * instead of naming columns lets a source table without one of them still open; Text
  // then gives "" for it.
  auto q = OpenQuery("select * from " + QuotedSourceTable(location, "traxel.dat") + " ");
  std::vector<TDebtor> debtors;
  for (q->First(); !q->Eof(); q->Next())
    debtors.push_back({Text(*q, "kzdcode"), Text(*q, "kzdname"), Text(*q, "kzdadd1"), Text(*q, "kzdadd2"),
                       Text(*q, "kzdadd3"), Text(*q, "kzdtel1"), Text(*q, "kzdtel2"), Text(*q, "kzdfax"),
                       Text(*q, "kzdemail"), Text(*q, "kzdwebsite"), Text(*q, "kzdcp")});
  return debtors;
}

std::vector<TDebtor> ReadDosDebtors(const std::string& location) {
  const std::string found = FindFileInFolder(location, "MORVIN.DAT");
  if (found.empty()) throw std::runtime_error("File " + location + "/MORVIN.DAT not found");
  exchange::DbfReader reader(location + "/" + found);
  // A column the file lacks gets a negative index, which text below turns into an empty string.
  const auto column = [&](const char* name) { return reader.FieldIndex(name); };
  const int code = column("kzdcode"), name = column("kzdname"), add1 = column("kzdadd1"), add2 = column("kzdadd2"),
            add3 = column("kzdadd3"), tel1 = column("kzdtel1"), tel2 = column("kzdtel2"), fax = column("kzdfax"),
            email = column("kzdemail"), person = column("kzdcp"), debtor = column("debtor");
  std::vector<exchange::Value> row;
  std::vector<TDebtor> debtors;
  // Refers to row itself, so it reads whatever the latest reader.Next put there. Text is returned
  // as it is; other kinds, such as a number in a phone column, are formatted with a default field
  // description.
  const auto text = [&](int index) {
    if (index < 0 || row[static_cast<size_t>(index)].IsNull()) return std::string();
    const exchange::Value& v = row[static_cast<size_t>(index)];
    if (v.Kind == exchange::ValueKind::Text) return v.Text;
    std::string out;
    exchange::Field f;
    exchange::AppendValueText(out, v, f);
    return out;
  };
  while (reader.Next(row)) {
    if (debtor < 0) break;  // without the flag no row is a debtor
    const exchange::Value& flag = row[static_cast<size_t>(debtor)];
    // Skips a flag that isn't a Boolean as well as one that is false.
    if (flag.Kind != exchange::ValueKind::Boolean || !flag.Bool) continue;
    debtors.push_back({text(code), text(name), text(add1), text(add2), text(add3), text(tel1), text(tel2), text(fax),
                       text(email), std::string(), text(person)});
  }
  return debtors;
}

}  // namespace

const std::vector<TSoftware>& SoftwareList() {
  // Pairs the text the user chooses with the file that marks a folder as that program's. The texts
  // and the substrings in KeyFileForSoftware have to be kept in step.
  static const std::vector<TSoftware> list = {
      {"QUILM Vantrel (Windows)", "TRAXEL.DAT"},
      {"QUILM Tessaly (DOS)", "MORVIN.DAT"},
      {"QUILM Brask (previously known as QUILM Contacts)", "CONTACT.DAT"},
      {"Other Sources", "OTHERS.DAT"},
  };
  return list;
}

std::string KeyFileForSoftware(const std::string& text) {
  // Case-sensitive search for a part of the text. "QUILM Brask (previously known as QUILM
  // Contacts)" contains neither of the first two strings, matches "QUILM Contacts" and gives
  // CONTACT.DAT. Unknown text falls through to OTHERS.DAT.
  if (text.find("QUILM Vantrel") != std::string::npos) return "TRAXEL.DAT";
  if (text.find("QUILM Tessaly (DOS)") != std::string::npos) return "MORVIN.DAT";
  if (text.find("QUILM Contacts") != std::string::npos) return "CONTACT.DAT";
  return "OTHERS.DAT";
}

// Compares the whole text without regard to case, unlike the partial match above.
bool IsOtherSources(const std::string& text) { return os::LowerCaseUtf8(0, text) == "other sources"; }

TOtherImportResult ImportBookkeeping(const TOtherImportJob& job, bool dos) {
  TOtherImportResult result;
  // The names are checked in this order and the first one missing is reported. The debtors
  // themselves are read from the third file alone.
  if (std::string missing = MissingFile(job.Location, {"confest.dat", "festival.dat", dos ? "morvin.dat" : "traxel.dat"});
      !missing.empty()) {
    result.Warning = missing;
    return result;
  }
  job.Status("Extracting...");
  // All debtors are in memory before anything is removed, so an unreadable or empty source leaves
  // the previous import in place.
  const std::vector<TDebtor> debtors = dos ? ReadDosDebtors(job.Location) : ReadWindowsDebtors(job.Location);
  if (debtors.empty()) {
    result.Warning = "No data available in source table";
    return result;
  }
  if (job.ClearPrevious) {
    job.Status("Removing...");
    ClearImportedRows(job.Source);
  }
  job.Status("Importing...");
  TImportTables tables(*job.Mod->tblNextnum);
  const data::TDateTime today = shell::Today();
  int64_t done = 0;
  const int64_t total = static_cast<int64_t>(debtors.size());
  TImportBatch batch;
  for (const TDebtor& d : debtors) {
    batch.Row();
    // Used for adding and for updating, so both write the same fields. On an update an empty
    // source value overwrites the stored one.
    const auto fillCompany = [&](TBRDBTable& t) {
      SetText(t, "code", d.Code);
      SetText(t, "name", d.Name);
      SetText(t, "add1", d.Add1);
      SetText(t, "add2", d.Add2);
      SetText(t, "add3", d.Add3);
      SetText(t, "tel1", d.Tel1);
      SetText(t, "tel2", d.Tel2);
      SetText(t, "fax", d.Fax);
      SetText(t, "email", d.Email);
      SetText(t, "website", d.Website);
      SetText(t, "contact", d.ContactPerson);
      SetText(t, "impsrce", job.Source);
      t.FieldByName("selected")->SetAsBoolean(false);
    };
    // A debtor without a code cannot be told from the companies without
    // one, so it is never matched.
    int company = d.Code.empty() ? -1 : tables.FindCompanyByCode(d.Code);
    // A result below 0 means not found. UpdateCompany takes no record number and relies on the row
    // the lookup has just found, so nothing may move the company table in between.
    if (company < 0)
      company = tables.AddCompany(fillCompany);
    else
      tables.UpdateCompany(fillCompany);
    if (!d.ContactPerson.empty()) {
      const auto fillContact = [&](TBRDBTable& t) {
        t.FieldByName("firstcontact")->SetAsDateTime(today);
        SetText(t, "name", d.ContactPerson);
        SetText(t, "email", d.Email);
        SetText(t, "impsrce", job.Source);
        t.FieldByName("selected")->SetAsBoolean(false);
      };
      // A company that already has a contact gets its first one overwritten, name included, rather
      // than a second one. A changed contact person in the bookkeeping therefore replaces the old
      // one on the next import.
      if (tables.FirstContact(company) < 0)
        tables.AddContact(company, fillContact);
      else
        tables.UpdateContact(fillContact);
    }
    // Counts first and tests afterwards, so the first report comes after row 100, not at row 0.
    if (++done % kRefreshEvery == 0) job.Progress(done, total);
  }
  batch.Finish();
  tables.Flush();
  // total is the number of debtors read, with or without a contact person.
  result.Information = std::to_string(total) + Plural(total, " contact") + " added/updated";
  return result;
}

// Copies another installation's companies, contacts and special occasions. Source record numbers
// serve to join the source's own tables; local rows are found by name, because the same number can
// belong to a different row here.
TOtherImportResult ImportInstallation(const TOtherImportJob& job) {
  TOtherImportResult result;
  const std::string& loc = job.Location;
  if (std::string missing = MissingFile(loc, {"confest.dat", "festival.dat", "company.dat", "contact.dat", "business.dat",
                                              "town.dat", "area.dat", "source.dat", "salute.dat"});
      !missing.empty()) {
    result.Warning = missing;
    return result;
  }
  job.Status("Extracting...");
  const auto table = [&](const char* name) { return QuotedSourceTable(loc, name); };
  // Left joins keep companies without contacts (one row, contact columns null) and repeat a
  // company once per contact. Columns that exist in both tables, such as name, email, remarks and
  // selected, get aliases so they can be told apart. business is joined five times, once for each
  // of a company's five business links.
  auto rows = OpenQuery(
      "select a.code, a.name as coname, a.add1, a.add2, a.add3, a.tel1, a.tel2, a.fax, a.email as coemail, "
      "a.remarks as coremarks, a.website, a.contact as cocontact, a.postcode, c.name as businame1, "
      "d.name as businame2, e.name as businame3, f.name as businame4, g.name as businame5, h.name as townname, "
      "i.name as areaname, b.record as conrecno, b.name as conname, b.salutation, b.shortname, b.designate, "
      "b.hphone, b.email as cnemail, b.remarks as cnremarks, b.bdate, b.selected as cnselected, b.firstcontact, "
      "b.recurcontact, b.sex, b.processed, b.source, b.dphone, b.dfax, b.allowdup, b.procsms, b.procemail, "
      "b.procexp, b.proclabel, j.name as sourcename, k.name as salutename from " +
      table("company.dat") + " a left join " + table("contact.dat") + " b on (a.record=b.corecno) left join " +
      table("business.dat") + " c on (a.busirecno=c.record) left join " + table("business.dat") +
      " d on (a.busirecno2=d.record) left join " + table("business.dat") + " e on (a.busirecno3=e.record) left join " +
      table("business.dat") + " f on (a.busirecno4=f.record) left join " + table("business.dat") +
      " g on (a.busirecno5=g.record) left join " + table("town.dat") + " h on (a.townrecno=h.record) left join " +
      table("area.dat") + " i on (a.arearecno=i.record) left join " + table("source.dat") +
      " j on (b.sourcerecno=j.record) left join " + table("salute.dat") + " k on (b.saluterecno=k.record) ");
  // Tested before the removal below, so an empty source doesn't cost the user the earlier import.
  if (rows->IsEmpty()) {
    result.Warning = "No data available in source table";
    return result;
  }
  int cleared = 0;
  if (job.ClearPrevious) {
    job.Status("Removing...");
    cleared = ClearImportedRows(job.Source);
  }

  // Master data: the names missing here are added; then every name's
  // record number here.
  std::map<std::string, std::map<std::string, int>> numbers;
  // Each string serves as local table name, as source file name with ".dat" added, and as key in
  // numbers.
  for (const char* master : {"business", "town", "area", "source", "salute", "festival"}) {
    auto local = OpenLocalTable(master, "name");
    // These two tables assign record themselves; the other four take their next number from
    // tblNextnum under the table's own name.
    const bool autoInc = std::string(master) == "source" || std::string(master) == "salute";
    const int nameSize = local->FieldByName("name")->Size();
    auto remote = OpenQuery("select name from " + table((std::string(master) + ".dat").c_str()) + " ");
    for (remote->First(); !remote->Eof(); remote->Next()) {
      // Cut to the local field's width before the lookup. Compared at full length, a longer name
      // would not match its stored, shortened form and would be added again.
      const std::string name = CutToField(Text(*remote, "name"), nameSize);
      // Names added earlier in this loop are in the table too, so a name that occurs twice in the
      // source is added once.
      if (name.empty() || local->FindKey({data::TVariant(name)})) continue;
      local->Append();
      if (!autoInc) local->FieldByName("record")->SetAsInteger(shell::NextNumber(*job.Mod->tblNextnum, master));
      SetText(*local, "name", name);
      local->Post();
    }
    local->FlushBuffers();
    std::map<std::string, int>& byName = numbers[master];
    // Reads the whole local table, old rows and new ones. emplace doesn't overwrite, so of two
    // rows with the same name the first in name order supplies the number.
    for (local->First(); !local->Eof(); local->Next())
      byName.emplace(local->FieldByName("name")->AsString(), local->FieldByName("record")->AsInteger());
  }
  // No number for an empty name or one that isn't in the map; setLink turns that into a null link.
  const auto numberOf = [&](const char* master, const std::string& name) -> std::optional<int> {
    const auto& byName = numbers[master];
    const auto it = byName.find(name);
    if (name.empty() || it == byName.end()) return std::nullopt;
    return it->second;
  };
  const auto setLink = [](TBRDBTable& t, const char* field, std::optional<int> record) {
    // Writes null when there is no record, so an update also clears a link the source doesn't
    // have.
    if (record)
      t.FieldByName(field)->SetAsInteger(*record);
    else
      t.FieldByName(field)->SetValue(data::TVariant());
  };

  // Every special occasion of the source contacts, by contact.
  std::map<int, std::vector<std::string>> occasions;
  {
    // Grouped by the source's contact number, which the main loop looks up through the query's
    // conrecno column. A contact with two occasions gets one entry holding two names.
    auto q = OpenQuery("select a.conrecno, b.name as festname from " + table("confest.dat") + " a left join " +
                       table("festival.dat") + " b on (a.festrecno=b.record) ");
    for (q->First(); !q->Eof(); q->Next())
      occasions[q->FieldByName("conrecno")->AsInteger()].push_back(Text(*q, "festname"));
  }
  // Opened on the conrecno index so that the occasions of one contact stand next to each other,
  // which the scan further down depends on.
  auto confest = OpenLocalTable("confest", "conrecno");
  TRecordNumbers confestNumbers(*job.Mod->tblNextnum, "confest", 64);

  job.Status("Importing...");
  TImportTables tables(*job.Mod->tblNextnum);
  int64_t done = 0;
  // A count below zero is passed on as 0.
  const int64_t total = rows->RecordCount() > 0 ? rows->RecordCount() : 0;
  TImportBatch batch;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    batch.Row();
    components::TBRDBQuery& r = *rows;
    const std::string coname = Text(r, "coname");
    const auto fillCompany = [&](TBRDBTable& t) {
      SetText(t, "code", Text(r, "code"));
      SetText(t, "name", coname);
      for (const char* f : {"add1", "add2", "add3", "tel1", "tel2", "fax", "website", "postcode"}) SetText(t, f, Text(r, f));
      SetText(t, "email", Text(r, "coemail"));
      SetText(t, "remarks", Text(r, "coremarks"));
      SetText(t, "contact", Text(r, "cocontact"));
      t.FieldByName("selected")->SetAsBoolean(false);
      SetText(t, "impsrce", job.Source);
      const char* const links[] = {"busirecno", "busirecno2", "busirecno3", "busirecno4", "busirecno5"};
      // links is counted from 0 and the query's aliases from 1: i = 0 fills busirecno from
      // businame1, i = 4 fills busirecno5 from businame5.
      for (int i = 0; i < 5; ++i)
        setLink(t, links[i], numberOf("business", Text(r, ("businame" + std::to_string(i + 1)).c_str())));
      setLink(t, "townrecno", numberOf("town", Text(r, "townname")));
      setLink(t, "arearecno", numberOf("area", Text(r, "areaname")));
    };
    // Runs for every joined row, so a company with three contacts is looked up three times and
    // filled again with the same values.
    int company = tables.FindCompanyByName(coname);
    if (company < 0)
      company = tables.AddCompany(fillCompany);
    else
      tables.UpdateCompany(fillCompany);
    const std::string conname = Text(r, "conname");
    // An empty name is what the left join gives for a company without contacts; the company is
    // still imported.
    if (!conname.empty()) {
      const auto fillContact = [&](TBRDBTable& t) {
        SetText(t, "name", conname);
        for (const char* f : {"salutation", "shortname", "designate", "hphone", "sex", "source", "dphone", "dfax"})
          SetText(t, f, Text(r, f));
        SetText(t, "email", Text(r, "cnemail"));
        SetText(t, "remarks", Text(r, "cnremarks"));
        // Pairs of local field and query column. Dates and flags are copied as variants, so a null
        // stays null instead of passing through text. selected differs because the query returns
        // it as cnselected.
        for (const auto& [to, from] : std::vector<std::pair<const char*, const char*>>{
                 {"bdate", "bdate"}, {"firstcontact", "firstcontact"}, {"selected", "cnselected"},
                 {"recurcontact", "recurcontact"}, {"processed", "processed"}, {"allowdup", "allowdup"},
                 {"procsms", "procsms"}, {"procemail", "procemail"}, {"procexp", "procexp"}, {"proclabel", "proclabel"}})
          t.FieldByName(to)->SetValue(r.FieldByName(from)->Value());
        SetText(t, "impsrce", job.Source);
        setLink(t, "sourcerecno", numberOf("source", Text(r, "sourcename")));
        setLink(t, "saluterecno", numberOf("salute", Text(r, "salutename")));
      };
      int contact;
      // Finding a contact makes it current in tables.Contact(), from which its number is read and
      // on which UpdateContact then works. The local number is needed for the occasions below.
      if (tables.FindContact(company, conname)) {
        contact = tables.Contact().FieldByName("record")->AsInteger();
        tables.UpdateContact(fillContact);
      } else {
        contact = tables.AddContact(company, fillContact);
      }
      // The contact's special occasions it does not have yet.
      const auto found = occasions.find(r.FieldByName("conrecno")->AsInteger());
      if (found != occasions.end()) {
        std::set<int> have;
        // FindKey goes to the contact's first row, and the loop ends at the first row of another
        // contact. have then holds the festivals already linked.
        if (confest->FindKey({data::TVariant(contact)}))
          for (; !confest->Eof() && confest->FieldByName("conrecno")->AsInteger() == contact; confest->Next())
            have.insert(confest->FieldByName("festrecno")->AsInteger());
        for (const std::string& festname : found->second) {
          const std::optional<int> festival = numberOf("festival", festname);
          // insert reports false for a number already in the set, which covers stored links and
          // repeats in the source alike. With 3 stored and 3, 5, 5 in the source, one row is
          // added, for 5.
          if (!festival || !have.insert(*festival).second) continue;
          confest->Append();
          confest->FieldByName("record")->SetAsInteger(confestNumbers.Next());
          confest->FieldByName("conrecno")->SetAsInteger(contact);
          confest->FieldByName("festrecno")->SetAsInteger(*festival);
          confest->Post();
        }
      }
    }
    if (++done % kRefreshEvery == 0) job.Progress(done, total);
  }
  batch.Finish();
  tables.Flush();
  // confest is opened here and not through tables, so it needs its own flush.
  confest->FlushBuffers();
  // done counts joined rows, so a company without contacts counts as one. cleared stays 0 when no
  // removal was asked for.
  result.Information = std::to_string(cleared) + Plural(cleared, " previous contact") + " cleared\n" +
                       std::to_string(done) + Plural(done, " contact") + " added/updated";
  return result;
}

// Works in two stages: the text file is copied into the staging table oimpsrce using the mapping,
// then the staged rows are merged into companies and contacts. Existing companies and contacts are
// left as they are; new ones are added.
TOtherImportResult ImportOtherSources(const TOtherImportJob& job) {
  TOtherImportResult result;
  job.Status("Extracting...");
  // Emptied at the start because the rows stay in the table after a run; otherwise the previous
  // file would be merged again.
  RunStatement("delete from oimpsrce ");
  const std::string found = FindFileInFolder(job.Location, "IMPORT.TXT");
  if (found.empty()) {
    result.Warning = "Import file IMPORT.TXT not found";
    return result;
  }
  const std::string path = job.Location + "/" + found;
  job.Status("Importing...");
  // A job without the AskMapping callback is treated like an answer without a mapping: the import
  // ends with neither a warning nor an information text.
  const std::optional<TTextMapping> mapping = job.AskMapping ? job.AskMapping(path) : std::optional<TTextMapping>();
  if (!mapping) return result;
  // The coname index also sets the order of the merge, so rows of the same company follow one
  // another.
  auto staging = OpenLocalTable("oimpsrce", "coname");
  {
    exchange::CsvOptions options;
    options.Separator = mapping->Separator;
    exchange::CsvReader reader(path, options);
    std::vector<std::string> fields;
    bool header = mapping->HeaderRow;
    // Mapping columns count from 1. With three fields in a line, column 3 reads fields[2]; column
    // 4, or 0 for an unmapped column, gives an empty string. Lines shorter than the others are
    // therefore accepted.
    const auto value = [&](int column) {
      return column >= 1 && static_cast<size_t>(column) <= fields.size() ? fields[static_cast<size_t>(column - 1)]
                                                                        : std::string();
    };
    int64_t read = 0;
    while (reader.Next(fields)) {
      // Cleared after the first line, so one line at most is skipped.
      if (header) {
        header = false;
        continue;
      }
      staging->Append();
      SetText(*staging, "coname", CutToField(value(mapping->Company), staging->FieldByName("coname")->Size()));
      SetText(*staging, "conname", CutToField(value(mapping->Contact), staging->FieldByName("conname")->Size()));
      SetText(*staging, "conemail", CutToField(value(mapping->Email), staging->FieldByName("conemail")->Size()));
      SetText(*staging, "hphone", CutToField(value(mapping->Handphone), staging->FieldByName("hphone")->Size()));
      staging->Post();
      // Progress is given in bytes, since the number of lines isn't known until the file has been
      // read; the calls still come every 100 rows.
      if (++read % kRefreshEvery == 0)
        job.Progress(static_cast<int64_t>(reader.BytesRead()), static_cast<int64_t>(reader.TotalBytes()));
    }
    staging->FlushBuffers();
  }
  int64_t added = 0;
  if (!staging->IsEmpty()) {
    job.Status("Merging...");
    TNamedRows salutes("salute");
    TNamedRows sources("source");
    // Both numbers are the same for all new contacts, so they are fetched once, ahead of the loop.
    const int none = salutes.Record("<none>");
    const int sourceRecord = sources.Record(job.Source);
    TImportTables tables(*job.Mod->tblNextnum);
    const data::TDateTime today = shell::Today();
    TImportBatch batch;
    for (staging->First(); !staging->Eof(); staging->Next()) {
      batch.Row();
      const std::string email = staging->FieldByName("conemail")->AsString();
      std::string companyName = staging->FieldByName("coname")->AsString();
      // Rows without a company are gathered under one shared company name, so their contacts still
      // have a company to belong to.
      if (companyName.empty()) companyName = kOtherSourcesCompany;
      int company = tables.FindCompanyByName(companyName);
      if (company < 0)
        company = tables.AddCompany([&](TBRDBTable& t) {
          SetText(t, "name", companyName);
          SetText(t, "impsrce", job.Source);
        });
      // A row without an e-mail address adds its company if that is new, but no contact.
      if (email.empty()) continue;
      std::string name = staging->FieldByName("conname")->AsString();
      // The address stands in for a missing name, so later lookups can find the contact by it.
      if (name.empty()) name = email;
      // An existing contact is neither changed nor counted, so importing the same file again adds
      // nothing for it.
      if (tables.FindContact(company, name)) continue;
      tables.AddContact(company, [&](TBRDBTable& t) {
        t.FieldByName("firstcontact")->SetAsDateTime(today);
        SetText(t, "name", name);
        // When name is an address, the part before the @ is taken. For a plain name find returns
        // npos, and substr then gives the whole name.
        SetText(t, "shortname", name.substr(0, name.find('@')));
        SetText(t, "email", email);
        SetText(t, "impsrce", job.Source);
        t.FieldByName("selected")->SetAsBoolean(false);
        SetText(t, "sex", "M");
        t.FieldByName("saluterecno")->SetAsInteger(none);
        t.FieldByName("sourcerecno")->SetAsInteger(sourceRecord);
      });
      ++added;
    }
    batch.Finish();
    tables.Flush();
  }
  staging->Close();
  // added counts new contacts; companies added along the way aren't included.
  result.Information = std::to_string(added) + Plural(added, " record") + " imported";
  return result;
}

}  // namespace brask::messaging
