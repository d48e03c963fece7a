/*
 * Imports contacts from a CSV file in two passes: the whole file is read into memory, then its
 * rows are merged into the company and contact tables. The caller's column list decides by
 * position what each field means, and the file's own heading row is skipped. A company is looked
 * up by name and a contact by company and full name, and only those not found are added. Titles
 * and the source become rows of their own tables through TNamedRows, which hands back their record
 * numbers for the contacts.
 */
#include "app/messaging/csv_import.h"

#include <array>
#include <map>

#include "app/messaging/import_tables.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_temp.h"
#include "app/shell/program_clock.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"
#include "platform/export/csv_reader.h"

namespace brask::messaging {

namespace {

// The staging row: one value per target, in this order.
enum TTarget { kTitle, kFname, kMname, kLname, kMobile, kEmail, kJobtitle, kCompany, kAddress, kZipcode,
               // kTargets must stay last: its value, 12, is the number of targets and the length
               // of TRow.
               kBusphone, kBusfax, kTargets };

// The match is exact, including case. "Business Fax" has no entry because it is the fallback,
// which also receives any name not listed.
TTarget TargetOf(const std::string& column) {
  static const std::map<std::string, TTarget> targets = {
      {"Title", kTitle},         {"First Name", kFname}, {"Middle Name", kMname},   {"Last Name", kLname},
      {"Mobile", kMobile},       {"E-mail Address", kEmail}, {"Job Title", kJobtitle}, {"Company", kCompany},
      {"Street", kAddress},      {"Zip Code", kZipcode}, {"Business Phone", kBusphone}};
  const auto it = targets.find(column);
  return it == targets.end() ? kBusfax : it->second;
}

using TRow = std::array<std::string, kTargets>;

std::string RemoveControls(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out += c;
  return out;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Zero takes the plural, as in "0 records".
std::string Plural(int64_t count, const char* one, const char* many) { return count == 1 ? one : many; }

constexpr int64_t kRefreshEvery = 200;

}  // namespace

// The spellings must agree with the keys in TargetOf, or the column ends up as the fax number.
const std::vector<std::string>& CsvColumnNames() {
  static const std::vector<std::string> names = {"Title",          "First Name",     "Middle Name", "Last Name",
                                                 "Mobile",         "E-mail Address", "Job Title",   "Company",
                                                 "Street",         "Zip Code",       "Business Phone",
                                                 "Business Fax"};
  return names;
}

// Spreads a street over three lines, joining everything from the third on: "12 High St", "Flat 2",
// "Leeds" and "UK" give Add3 "Leeds UK". The list starts with one empty line, so lines[0] exists
// even for an empty street.
TAddressLines SplitAddress(const std::string& street) {
  std::vector<std::string> lines{""};
  for (size_t i = 0; i < street.size(); ++i) {
    const char c = street[i];
    if (c == '\r' || c == '\n') {
      // A carriage return with its line feed is one break; either of them alone is a break too.
      if (c == '\r' && i + 1 < street.size() && street[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  TAddressLines out;
  // Controls go only after the split, since they include the line breaks it depends on.
  for (std::string& line : lines) line = RemoveControls(line);
  out.Add1 = lines[0];
  if (lines.size() > 1) out.Add2 = lines[1];
  for (size_t i = 2; i < lines.size(); ++i) out.Add3 += (i > 2 ? " " : "") + lines[i];
  out.Add3 = Trim(out.Add3);
  return out;
}

struct TNamedRows::TState {
  components::TBRDBTable Table{nullptr};
  std::map<std::string, int> Known;
};

TNamedRows::TNamedRows(const std::string& table) : state_(std::make_unique<TState>()) {
  components::TBRDBTable& t = state_->Table;
  t.SetSessionName(shell::kSessionName);
  t.SetDatabaseName(shell::kDatabaseName);
  t.SetTableName(table);
  // FindKey searches the active index, so the table is opened on the one by name.
  t.SetIndexName("name");
  t.Open();
}

TNamedRows::~TNamedRows() {
  try {
    // A destructor must not let an exception out, as that would end the program, so a failed flush
    // is swallowed here.
    state_->Table.FlushBuffers();
  } catch (...) {
  }
}

int TNamedRows::Record(const std::string& name) {
  components::TBRDBTable& t = state_->Table;
  // Cut first, so that the cache, the search and the stored row share one key; a longer name would
  // not match its own shortened row.
  const std::string key = CutToField(name, t.FieldByName("name")->Size());
  if (const auto it = state_->Known.find(key); it != state_->Known.end()) return it->second;
  if (!t.FindKey({data::TVariant(key)})) {
    t.Append();
    t.FieldByName("name")->SetAsString(key);
    t.Post();
  }
  // The current row is now either the one found or the one just posted, so one read serves both.
  const int record = t.FieldByName("record")->AsInteger();
  state_->Known[key] = record;
  return record;
}

// One row with a new contact at a known company gives "1 record imported. 0 companies and 1
// contact added." Rows includes the rows skipped for lack of a first name.
std::string CsvImportSummary(const TCsvImportCounts& c) {
  return std::to_string(c.Rows) + Plural(c.Rows, " record", " records") + " imported. " +
         std::to_string(c.Companies) + Plural(c.Companies, " company", " companies") + " and " +
         std::to_string(c.Contacts) + Plural(c.Contacts, " contact", " contacts") + " added.";
}

TCsvImportCounts ImportCsvFile(const std::string& path, const std::vector<std::string>& columns,
                               const std::string& source, bool clearPrevious, shell::TdtaMod& mod,
                               const TCsvImportSteps& steps) {
  const auto status = [&](const char* text) {
    if (steps.Status) steps.Status(text);
  };
  const auto progress = [&](int64_t done, int64_t total) {
    if (steps.Progress) steps.Progress(done, total);
  };
  std::vector<TTarget> targets;
  for (const std::string& c : columns) targets.push_back(TargetOf(c));

  // The whole file first: a malformed file stops here, before any change.
  status("Importing...");
  exchange::CsvReader reader(path);
  std::vector<TRow> rows;
  std::vector<std::string> fields;
  bool header = true;
  // The first record is dropped without comparing its headings with the given columns.
  while (reader.Next(fields)) {
    if (header) {
      header = false;
      continue;
    }
    TRow& row = rows.emplace_back();
    // A short row leaves its remaining targets empty, and fields beyond the column list are
    // ignored. The address may keep 200 characters, the others 50.
    for (size_t i = 0; i < targets.size() && i < fields.size(); ++i)
      row[targets[i]] = CutToField(fields[i], targets[i] == kAddress ? 200 : 50);
    // The number of rows is not known yet, so this pass reports bytes; the merge reports rows.
    if (rows.size() % kRefreshEvery == 0)
      progress(static_cast<int64_t>(reader.BytesRead()), static_cast<int64_t>(reader.TotalBytes()));
  }
  TCsvImportCounts counts;
  counts.Rows = static_cast<int64_t>(rows.size());

  // Done after the file has been read and before the merge, so that the lookups below do not find
  // rows of the earlier import.
  if (clearPrevious) {
    status("Removing...");
    ClearImportedRows(source);
  }

  status("Merging...");
  TImportTables tables(*mod.tblNextnum);
  TNamedRows salutes("salute");
  TNamedRows sources("source");
  const int sourceRecord = sources.Record(source);
  // Read once, so all contacts of one import carry the same date even past midnight.
  const data::TDateTime today = shell::Today();
  TImportBatch batch;
  int64_t done = 0;
  for (const TRow& row : rows) {
    if (++done % kRefreshEvery == 0) progress(done, counts.Rows);
    // Without a first name a row adds nothing, though it has already counted towards the progress.
    if (row[kFname].empty()) continue;
    batch.Row();
    // "Ann", "B." and "Lee" give "Ann B. Lee"; without the middle name, "Ann Lee".
    std::string fullName = row[kFname] + " ";
    if (!row[kMname].empty()) fullName += row[kMname] + " ";
    fullName += row[kLname];
    // A person without a company gets one under their own full name, since a contact needs a
    // company record.
    const std::string companyName = row[kCompany].empty() ? fullName : row[kCompany];
    const std::string title = row[kTitle].empty() ? std::string("Mr.") : row[kTitle];
    const int saluteRecord = salutes.Record(title);
    int company = tables.FindCompanyByName(companyName);
    // A negative number means not found. An existing company keeps its address and telephone; the
    // row's values are used only for a new one.
    if (company < 0) {
      const TAddressLines address = SplitAddress(row[kAddress]);
      company = tables.AddCompany([&](components::TBRDBTable& t) {
        t.FieldByName("name")->SetAsString(companyName);
        t.FieldByName("add1")->SetAsString(address.Add1);
        t.FieldByName("add2")->SetAsString(address.Add2);
        t.FieldByName("add3")->SetAsString(address.Add3);
        t.FieldByName("tel1")->SetAsString(row[kBusphone]);
        t.FieldByName("fax")->SetAsString(row[kBusfax]);
        t.FieldByName("email")->SetAsString(row[kEmail]);
        t.FieldByName("contact")->SetAsString(fullName);
        t.FieldByName("postcode")->SetAsString(row[kZipcode]);
        t.FieldByName("impsrce")->SetAsString(source);
      });
      ++counts.Companies;
    }
    // A contact already there is left as it is and not counted.
    if (tables.FindContact(company, fullName)) continue;
    tables.AddContact(company, [&](components::TBRDBTable& t) {
      t.FieldByName("name")->SetAsString(fullName);
      t.FieldByName("designate")->SetAsString(row[kJobtitle]);
      t.FieldByName("hphone")->SetAsString(row[kMobile]);
      t.FieldByName("email")->SetAsString(row[kEmail]);
      t.FieldByName("firstcontact")->SetAsDateTime(today);
      t.FieldByName("sex")->SetAsString("M");
      t.FieldByName("impsrce")->SetAsString(source);
      t.FieldByName("source")->SetAsString(source);
      // The title is kept both as text and as the number of its salute row.
      t.FieldByName("salutation")->SetAsString(title);
      t.FieldByName("saluterecno")->SetAsInteger(saluteRecord);
      t.FieldByName("sourcerecno")->SetAsInteger(sourceRecord);
    });
    ++counts.Contacts;
  }
  batch.Finish();
  tables.Flush();
  // The loop reports only at multiples of 200: with 450 rows it stops at 400, and this call brings
  // it to 450 of 450.
  progress(counts.Rows, counts.Rows);
  return counts;
}

}  // namespace brask::messaging
