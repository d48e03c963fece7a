// The rules of the search form (TfrmAdvsrch, "Search/Export Data For
// Companies/Contacts") and its Groups page, without any widget.
//
// - Show: the purpose from SearchPurpose ("email", "sms", "label", else
//   export), two scratch names (result and reverse), qryAdvsrch as the
//   result, the groups on their first row. Tag 200310 (opened by the send
//   dialog): Company, Contact and Export/List hidden, "Close" reads
//   "Return", the caption ends " (Labels)", " (SMS)" or " (E-Mail)".
// - Search (search_builders.h): statement 1 into the result scratch
//   table, statement 2 read back as the result, the filter on it
//   (case-insensitive), then, with Extract Data, the selection stage:
//   Clear Previous ("Unable to reset select! Please retry the search
//   process" when it fails, and the stage goes on), the count of
//   contacts without e-mail and handphone ("No E-mail Addresses: ..."),
//   company and contact of every row selected, or with Reverse the
//   selection inverted (contacts without the purpose flag are never newly
//   selected) and the selected pairs shown. The Results page then shows.
// - Age boxes: the starting age above the ending one marks the box just
//   left ("Starting age cannot be larger than ending age" / "Ending age
//   cannot be smaller than starting age") and keeps Search disabled.
// - Reset All: the criteria empty, ending age 99, Use OR unchecked.
// - Groups: Load (700005) puts a group's criteria into the controls; Save
//   (700010) and Change (700015) hand the 26 criteria texts
//   (SearchCriteria) to the master-data form in its search-group mode;
//   Delete (700020) asks "Are you sure you want to delete this search
//   group?". Without a current group nothing happens.
// - Close: both scratch tables removed, the options stored into prefer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/contacts/search_builders.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

enum class TSearchPage { Search = 0, Groups = 1, Results = 2 };

// A master-data list: record and name.
using TLookupRows = std::vector<std::pair<int, std::string>>;

class TAdvancedSearchView {
 public:
  virtual ~TAdvancedSearchView() = default;
  // The controls as criteria (a combo's record: its row in its list).
  virtual TSearchCriteria Criteria() const = 0;
  virtual void SetCriteria(const TSearchCriteria& criteria) = 0;
  virtual void SetLookupLists(const TLookupRows& business, const TLookupRows& festival, const TLookupRows& source,
                              const TLookupRows& area) = 0;
  virtual ui::TMarkedField& Age1Field() = 0;
  virtual ui::TMarkedField& Age2Field() = 0;
  virtual void SetSearchEnabled(bool enabled) = 0;
  // Opened by the send dialog: caption suffix such as " (SMS)".
  virtual void SetReturnMode(const std::string& captionSuffix) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetNoEmailText(const std::string& text) = 0;
  virtual void ProgressStart(int maximum) = 0;
  virtual void ProgressStep(int position) = 0;
  virtual void ProgressEnd() = 0;
  virtual void ProcessEvents() = 0;
  virtual void SetBusy(bool busy) = 0;
  // The result grid's display switched off (true) and on again.
  virtual void SetResultsDisabled(bool disabled) = 0;
  virtual void ShowPage(TSearchPage page) = 0;
  virtual void FocusCompany() = 0;
  virtual void FocusGroups() = 0;
  virtual void FocusResults() = 0;
};

class TAdvancedSearchLogic {
 public:
  TAdvancedSearchLogic(TAdvancedSearchView& view, shell::TdtaMod& module, shell::TProgramState& state,
                       const shell::TFormFactory& forms);
  ~TAdvancedSearchLogic();

  // Form creation: sgroup opened.
  void Create();
  void Show(int tag);
  TSearchPurpose Purpose() const { return purpose_; }
  const std::string& ResultScratch() const { return result_; }
  const std::string& ReverseScratch() const { return reverse_; }

  void Search();
  void ResetAll();
  void AgeLeft(bool starting);
  void ViewCompany();
  void ViewContact();
  void ExportList();

  void LoadGroup();
  void SaveGroup(bool change);
  void DeleteGroup();

  void Closing();

 private:
  void RunStatement(const TSqlStatement& statement, bool open);
  void SelectionStage(const TSearchCriteria& c);
  void CountResult();
  void ExecScript(const std::vector<std::string>& lines);
  void DropTable(const std::string& name);
  int ResultInt(const char* field);
  int CurrentGroup();

  TAdvancedSearchView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  const shell::TFormFactory& forms_;
  ui::TBadFieldMarks marks_;
  TSearchPurpose purpose_ = TSearchPurpose::Export;
  std::string result_;
  std::string reverse_;
  bool shown_ = false;
  bool closed_ = false;
};

}  // namespace brask::contacts
