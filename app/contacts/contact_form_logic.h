// The rules of the contact details form (TfrmCondet): one row of contact
// added, changed or displayed (tag 1, 2, 3) with its special occasions;
// in quick entry (TableSelector "quickcontact") the company is chosen by
// name and one not yet known can be added through the company form.
//
// - Opening: when the contact the table stands on has no gender, every
//   contact without one gets "F" when its salutation is one of "Mrs.",
//   "Ms.", "Madam", "Cik", "Puan", "Datin" and "M" otherwise (genders
//   already set are never rewritten); quick entry cuts the contacts' link
//   to the current company; add appends "New Contact" of the default
//   company (the company the company table stands on), first contacted
//   today, with the salutation the salutation list stands on (in quick
//   entry its number at once); display makes everything read-only.
// - Rules when a field is left (bad: yellow, message as hint, Save
//   disabled): the name ("Name cannot be blank"; "Duplicate contact name
//   found for company" unless "AD" is ticked, and a click on "AD" judges
//   it again), the e-mail ("E-mail address does not contain valid
//   characters"), the salutation ("Field cannot be blank"; its text is
//   copied into salutation, "<none>" as an empty text; the source's text
//   into source likewise) and, in quick entry, the company ("Company
//   cannot be blank"; a name not in the list is offered for adding with
//   "Company not found. Do you wish to add?", Yes the default; refused or
//   not added it stays bad: "Company name is not valid or has not been
//   added").
// - Special occasions: two lists; a double click moves a name across; on
//   Save the contact's confest rows become exactly the selected ones (at
//   most 100).
// - Save: outside quick entry add takes the next contact number ("Unable
//   to obtain next record number"); posted; DuplicatesChanged,
//   LastContactRecord and GridChanged set; occasions rewritten; change
//   closes, add starts the next contact ("... Contact Data (Count : 2)").
//   A failure shows "Unable to save data - " and the error's text.
// - Closing discards what was not posted; a new contact that got stored
//   while a company was added on the fly and was never saved is deleted
//   again with its occasions; the contacts follow the current company
//   again unless the main grid opened the form.
#pragma once

#include <string>
#include <vector>

#include "app/contacts/form_rules.h"
#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

struct TOnTheFlyCompany;

class TContactFormView {
 public:
  enum class TControl { Name, Email, Salutation, Company, Cancel };
  virtual ~TContactFormView() = default;
  // Name, Email, Salutation and Company.
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void SelectName() = 0;
  // The company becomes "&Company:", editable with its button and a tab
  // stop; the help topic 1005.
  virtual void ShowQuickEntry() = 0;
  // Everything read-only, the selected list labelled "Selected", the
  // available list hidden, Save hidden, Cancel reads "Close" and is
  // focused; the navigator shown when showNavigator.
  virtual void ShowDisplayMode(bool showNavigator) = 0;
  virtual void ShowOccasions(const std::vector<std::string>& selected,
                             const std::vector<std::string>& available) = 0;
  virtual void Close() = 0;
};

// What the controls hold when Save is pressed. Salutation and Source are
// the texts of the rows chosen in their drop-downs.
struct TContactTexts {
  std::string Name, Email, Salutation, Source;
  bool AllowDup = false;
};

class TContactFormLogic {
 public:
  static constexpr int kMaxOccasions = 100;

  TContactFormLogic(TContactFormView& view, shell::TdtaMod& module, shell::TProgramState& state,
                    TOnTheFlyCompany& onTheFly, const shell::TFormFactory& forms);

  void Show(int tag);
  TFormMode Mode() const { return mode_; }
  bool QuickEntry() const { return quick_; }
  ui::TBadFieldMarks& Marks() { return marks_; }
  const std::vector<std::string>& Selected() const { return selected_; }
  const std::vector<std::string>& Available() const { return available_; }

  bool NameLeft(const std::string& text, bool allowDup);
  bool EmailLeft(const std::string& text);
  // chosenText: the text of the salutation row chosen ("" when none).
  bool SalutationLeft(const std::string& chosenText);
  void SourceLeft(const std::string& chosenText);
  // Quick entry: the company's drop-down was left with text, the text of
  // the row it chose being chosenText ("" when none).
  bool CompanyLeft(const std::string& text, const std::string& chosenText);
  // Quick entry: text is not in the company list. Answers whether it is
  // now (the company was added through the company form).
  bool CompanyNotInList(const std::string& text);
  // The drop-downs' offers for salutations and sources.
  void AddSalutation(const std::string& name);
  void AddSource(const std::string& name);

  // A double click on a name of either list moves it to the other.
  void SelectOccasion(int index);
  void UnselectOccasion(int index);
  // The navigator moved to another contact (display mode).
  void RecordMoved();

  void SavePressed(const TContactTexts& texts);
  void Closing();

 private:
  using C = TContactFormView::TControl;
  void GenderFixUp();
  void NewRow();
  void LoadOccasions();
  void WriteOccasions(int contact, const std::vector<std::string>& names);
  void UpdateCaption();
  int RowRecord();
  int NameRuleCompany();
  void CopyChosenTexts(const std::string& salutation, const std::string& source);
  void FocusFirst();
  void DeleteContact(int record);
  int TakeNumber(const std::string& table);

  TContactFormView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  TOnTheFlyCompany& on_the_fly_;
  const shell::TFormFactory& forms_;
  ui::TBadFieldMarks marks_;
  TFormMode mode_ = TFormMode::Display;
  bool quick_ = false;
  bool in_detour_ = false;
  int default_company_ = 0;
  // A new contact stored while a company was added on the fly and not
  // saved since (0: none).
  int stored_during_detour_ = 0;
  ui::TAddLoopCaption caption_{"", false};
  std::vector<std::string> selected_, available_;
};

}  // namespace brask::contacts
