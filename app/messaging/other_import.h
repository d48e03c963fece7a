// The import of contacts from other software (the operation 300120 of
// the import form): the debtor tables of the two bookkeeping programs,
// the tables of another installation of this program, and other sources
// through a delimited text file mapped by the user.
//
// Every company and contact made or updated carries the source tag in
// impsrce; "Clear Previous Imported Data First" removes what carries the
// tag (ClearImportedRows), never an untagged row.
//
// - Windows bookkeeping ("TRAXEL.DAT"): the debtor table of the location
//   read through path-qualified SQL; each debtor's company found by its
//   code (kzdcode; a debtor without a code never matches and is added),
//   added when missing, then given the debtor's name, address, telephones,
//   fax, e-mail, web site and contact person; a contact person becomes or
//   updates the company's first contact.
// - DOS bookkeeping ("MORVIN.DAT"): the same from a dBASE table read by
//   our dBASE reader, only the rows whose debtor flag is true, without a
//   web site.
// - This program ("CONTACT.DAT"): the other installation's companies with
//   their contacts, master data (business types, towns, areas, sources,
//   salutations, special occasions: names missing here are added) and each
//   contact's special occasions; companies found by name, contacts by
//   company and name.
// - Other sources: "IMPORT.TXT" of the location, read as delimited text
//   with the columns the user maps to company, contact, e-mail and hand
//   phone (TTextMapping), staged in oimpsrce and merged in company order:
//   rows without a company go to "OTHER SOURCES", rows without an e-mail
//   address are skipped, a contact without a name takes its address, and
//   a contact is added only when its company has none of that name.
//
// The location of the table sources must have passed CheckTableLocation;
// the paths put into SQL are that canonical folder and the names found in
// it for the fixed file list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brask::shell {
class TdtaMod;
}

namespace brask::messaging {

inline constexpr const char* kOtherSourcesCompany = "OTHER SOURCES";

// The software list, each item with its key file.
struct TSoftware {
  const char* Item;
  const char* KeyFile;
};
const std::vector<TSoftware>& SoftwareList();
// The key file a software text selects: it contains "QUILM Vantrel"
// (TRAXEL.DAT), "QUILM Tessaly (DOS)" (MORVIN.DAT), "QUILM Contacts"
// (CONTACT.DAT), or anything else (OTHERS.DAT).
std::string KeyFileForSoftware(const std::string& text);
// Whether text names the other sources ("other sources" in any case).
bool IsOtherSources(const std::string& text);

// How the columns of a delimited text file map to the staging table:
// 1-based column numbers (Field1, Field2, ...), 0 for none.
struct TTextMapping {
  char Separator = ',';
  bool HeaderRow = false;
  int Company = 1;
  int Contact = 2;
  int Email = 3;
  int Handphone = 4;
};
// Asks the user how to read the file at path; nothing when cancelled.
using TAskMapping = std::function<std::optional<TTextMapping>(const std::string& path)>;

struct TOtherImportJob {
  shell::TdtaMod* Mod = nullptr;
  // The canonical location (table sources), or the location as typed
  // (other sources).
  std::string Location;
  std::string Source;
  bool ClearPrevious = false;
  std::function<void(const std::string&)> Status;
  std::function<void(int64_t done, int64_t total)> Progress;
  TAskMapping AskMapping;
};

// What a run tells the user: an information text, or a warning, or
// nothing (the user cancelled).
struct TOtherImportResult {
  std::string Information;
  std::string Warning;
};

TOtherImportResult ImportBookkeeping(const TOtherImportJob& job, bool dos);
TOtherImportResult ImportInstallation(const TOtherImportJob& job);
TOtherImportResult ImportOtherSources(const TOtherImportJob& job);

}  // namespace brask::messaging
