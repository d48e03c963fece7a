// The statements and the filter of the advanced search, as pure functions
// of the criteria (no widgets, no engine), so that their exact text is
// tested on its own.
//
// A search runs three stages: statement 1 copies the company and contact
// pairs that pass the master-data criteria (business type, special
// occasion, area, source) and the purpose flag into the result scratch
// table; statement 2 reads that copy back, limited by the company-name
// range and sex; the filter applies the text, date, birthday and age
// criteria to that result. Typed texts reach SQL only as parameters
// (statement 2) or as string literals with their quotes doubled (the
// filter); master-data criteria are record numbers in parameters.
//
// Decisions beyond the old program's texts:
// - A typed "%" or "_" is matched literally: a "From Beginning" condition
//   whose text holds one gets an escape character ("!", itself escaped)
//   after its pattern; "Within Fields" uses occurs, which has no
//   wildcards.
// - A birthday range whose end lies before its start wraps the year end
//   (1 December to 31 January: December and January birthdays).
// - Statement 1 puts one pair of parentheses around two or more criteria
//   so that the purpose flag restricts every row.
// - Ages are N x 365 days (leap days not counted), a known approximation.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brask::contacts {

enum class TSearchPurpose { Export, Email, Sms, Label };

// "email", "sms", "label"; anything else (also empty) is Export.
TSearchPurpose PurposeFromText(const std::string& text);
// The contact flag of the purpose: "procemail", "procsms", "proclabel",
// "procexp".
const char* PurposeFlag(TSearchPurpose purpose);

struct TYmd {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  bool operator==(const TYmd&) const = default;
};

// A master-data criterion: the combo's text and the record number of the
// row it names (0 when none).
struct TLookupChoice {
  std::string Text;
  int Record = 0;
  bool Chosen() const { return !Text.empty() && Record > 0; }
  bool operator==(const TLookupChoice&) const = default;
};

// The criteria of the "Search  " page, with the design defaults.
struct TSearchCriteria {
  std::string Company, Contact, Telephone, Fax, Hphone;
  std::string Sex = "All";  // "All", "Male", "Female"
  std::optional<TYmd> ConDate1, ConDate2, BDate1, BDate2;
  int Age1 = 0;
  int Age2 = 150;
  std::string Postcode;
  std::string Remarks;  // words separated by commas
  TLookupChoice Business, Festival, Source, Area;
  std::string StartCo, EndCo;
  bool UseOr = true;
  bool IncContact = true;
  bool SelectData = true;
  bool ClearPrev = true;
  bool Reverse = false;
  bool FromBeginning = true;  // search method index 1; Within Fields is 0
  bool operator==(const TSearchCriteria&) const = default;
};

// A parameter of a statement: a whole number or a text.
struct TSqlParam {
  std::string Name;
  bool IsInteger = true;
  int Integer = 0;
  std::string Text;
  bool operator==(const TSqlParam&) const = default;
};

// A statement as the lines its query's text is made of, and its
// parameters.
struct TSqlStatement {
  std::vector<std::string> Lines;
  std::vector<TSqlParam> Params;
};

// At most 30 words split at every comma, untrimmed, empty ones kept (they
// add no condition).
std::vector<std::string> RemarksWords(const std::string& remarks);

// The text between single quotes with every quote doubled.
std::string SqlString(const std::string& text);
// A scratch table's name in double quotes.
std::string QuotedName(const std::string& scratch);

// Statement 1: the pairs into the result scratch table.
TSqlStatement FirstStatement(const TSearchCriteria& c, TSearchPurpose purpose, const std::string& scratch);
// Statement 2: the copy read back (cCo1/cCo2: a text of at most 5
// characters gets "##%" / "zz%" appended).
TSqlStatement SecondStatement(const TSearchCriteria& c, const std::string& scratch);
// The filter of the result; empty when nothing is to be filtered.
std::string SearchFilter(const TSearchCriteria& c, const TYmd& today);

// The selection stage's statements.
std::vector<std::string> ClearSelectionScript();
std::string SelectCompanyStatement();  // :nCorecno
std::string SelectContactStatement();  // :nConrecno
std::string ReverseCopyStatement(const std::string& table, const std::string& reverseScratch);
std::vector<std::string> ReverseCompaniesScript(const std::string& reverseScratch);
std::vector<std::string> ReverseContactsScript(TSearchPurpose purpose, const std::string& reverseScratch);
// The result after a reverse: the selected pairs.
std::string SelectedPairsStatement();

// "No E-mail Addresses: 1, No Handphones: 2. Total Contacts: 3."
std::string NoEmailText(int noEmail, int noHphone, int total);

// The 26 texts a search group keeps, in their order (sgroup fields in
// SearchCriteriaFields()): dates as "dd/mm/yyyy" or empty, options "True"
// or "False", the method "0"/"1", ages as whole numbers.
std::vector<std::string> CriteriaTexts(const TSearchCriteria& c);
std::string DateText(const std::optional<TYmd>& date);

}  // namespace brask::contacts
