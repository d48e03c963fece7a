// The import of a comma-separated file written by a mail program's
// contact export: the file's columns are the checked items of the column
// list, in list order; its first row holds their titles and is skipped.
//
// The rows are read whole first (values cut to the staging sizes: the
// street 200 bytes, every other value 50), so a malformed file stops the
// import before anything changes. Then, optionally, the rows of the
// earlier import with this source tag are removed (ClearImportedRows),
// and each row with a first name is merged:
// - full name: first, middle (when given) and last name, joined by
//   blanks; company: the company column, or the full name;
// - title: the title column, or "Mr.", looked up by name in salute and
//   added there when missing; the source tag likewise in source;
// - a company of that name is added only when none exists: its street is
//   cut into lines (CR LF, CR or LF), control characters removed, the
//   first line add1, the second add2, the rest joined by blanks add3;
//   tel1, fax, email, contact (the full name), postcode, impsrce;
// - a contact of the full name is added to the company only when it has
//   none: designate, hphone, email, firstcontact (today), sex "M",
//   impsrce and source (the tag), salutation and its record, the source's
//   record. Existing companies and contacts are not changed, so a second
//   import of the same file adds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brask::shell {
class TdtaMod;
}

namespace brask::messaging {

// The column list's items in their default order.
const std::vector<std::string>& CsvColumnNames();

struct TCsvImportCounts {
  int64_t Rows = 0;       // data rows read from the file
  int64_t Companies = 0;  // companies added
  int64_t Contacts = 0;   // contacts added
};

struct TCsvImportSteps {
  // A new status text ("Importing...", "Removing...", "Merging...").
  std::function<void(const std::string&)> Status;
  // Progress of the current step: done out of total.
  std::function<void(int64_t done, int64_t total)> Progress;
};

// columns: the checked items in list order. REQUIRES: the data modules'
// tables are open (nextnum in particular).
TCsvImportCounts ImportCsvFile(const std::string& path, const std::vector<std::string>& columns,
                               const std::string& source, bool clearPrevious, shell::TdtaMod& mod,
                               const TCsvImportSteps& steps = {});

// "N records imported. X companies and Y contacts added." with the
// singular forms for 1.
std::string CsvImportSummary(const TCsvImportCounts& counts);

// The street cut into the three address lines.
struct TAddressLines {
  std::string Add1, Add2, Add3;
};
TAddressLines SplitAddress(const std::string& street);

// Record numbers of salute and source rows found by name, added when
// missing (their record is an auto-increment field).
class TNamedRows {
 public:
  // table: "salute" or "source".
  explicit TNamedRows(const std::string& table);
  ~TNamedRows();
  TNamedRows(const TNamedRows&) = delete;
  TNamedRows& operator=(const TNamedRows&) = delete;
  int Record(const std::string& name);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace brask::messaging
