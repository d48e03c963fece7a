// The rules of the master-data detail form (TfrmBusidet): one row of the
// master table TableSelector names (master_tables.h) added (tag 1) or
// changed (any other tag); saved search groups too.
//
// - Opening: add appends a row with the table's new-row name and selects
//   it; change edits the current row. Names of areas and towns are typed
//   (and stored) in capitals.
// - The name: entering it marks it good; leaving it, and every change of
//   its text while Save is disabled, judges it: "Name cannot be blank",
//   "Duplicate name found" (another row with exactly this name, through
//   the look-up twin's index "name").
// - Save: business types, special occasions, areas, towns and search
//   groups take the next record number when added ("Unable to obtain next
//   record number"); a search group takes the 26 search criteria (asked
//   first on change: "Replace existing search criteria as well as search
//   group name?", No saving the name only): texts cut to their fields,
//   dates only when given, "True" as true, whole numbers; posted; a
//   renamed source or salutation rewrites every contact using it
//   ("Updating data in contact...", then "Done"), an unchanged name runs
//   no update; the twin refreshed; change mode and search groups close,
//   add mode starts the next row: "Adding Town Data (Count: 2)". A
//   failure says nothing: the name keeps the focus, the row its edit.
// - Closing discards what was not posted.
#pragma once

#include <array>
#include <string>

#include "app/contacts/master_tables.h"
#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

class TMasterDetailView {
 public:
  virtual ~TMasterDetailView() = default;
  virtual ui::TMarkedField& NameField() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetHelpContext(int context) = 0;
  // The name's edit types capitals.
  virtual void SetUpperCase(bool upper) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  virtual bool SaveEnabled() const = 0;
  // The name's text selected and focused (or only focused).
  virtual void SelectName() = 0;
  virtual void FocusName() = 0;
  // The message label: shown with text, or hidden when text is empty.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetBusy(bool busy) = 0;
  virtual void Close() = 0;
};

// The sgroup fields the 26 search criteria go to, in their order.
const std::array<const char*, 26>& SearchCriteriaFields();
// "dd/mm/yyyy" (one or two digits for day and month) as a date; throws
// std::invalid_argument for anything else.
double ParseCriteriaDate(const std::string& text);

class TMasterDetailLogic {
 public:
  TMasterDetailLogic(TMasterDetailView& view, shell::TdtaMod& module, shell::TProgramState& state)
      : view_(view), module_(module), state_(state) {
    marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
  }

  void Show(int tag);
  const TMasterTable& Master() const { return *master_; }
  bool Adding() const { return adding_; }
  void NameEntered();
  bool NameLeft(const std::string& text);
  void NameEdited(const std::string& text);
  void SavePressed(const std::string& text);
  void Closing();

 private:
  void StartNewRow();
  void WriteCriteria();
  void RenameInContacts(const std::string& name, int record);

  TMasterDetailView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  ui::TBadFieldMarks marks_;
  const TMasterTable* master_ = &MasterTables().front();
  bool adding_ = false;
  std::string remembered_name_;
  ui::TAddLoopCaption caption_{"", false};
};

}  // namespace brask::contacts
