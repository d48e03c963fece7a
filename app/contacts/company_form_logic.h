// The rules of the company details form (TfrmCodet): one row of company
// added, changed or displayed, as the tag says (1, 2, 3).
//
// - Opening: add appends a row named "New Company" (or the company the
//   contact form's quick entry asked for, OnTheFlyCompany), business type
//   0, the town the town list stands on and the area of that town's name
//   (0 when there is none), judges the name at once and selects it;
//   change edits the current row; display makes everything read-only,
//   shows "Close" and, unless the main grid opened it, the navigator.
// - Fields judged when left (bad: yellow, the message as hint, Save
//   disabled): the name ("Name cannot be blank", "Duplicate name found":
//   another company with exactly this name, case counting), the e-mail
//   ("E-mail address does not contain valid characters"), the postcode
//   (empty, or five digits: "Postcode can only contain digits", "There
//   must be 5 digits for the postcode") and the code ("Duplicate code not
//   allowed"). Save judges the texts again, as a click on Save may come
//   before the rule of the edit it leaves has run.
// - Town left empty: the town the list stands on; then an empty area
//   takes the area named as the town, when there is one. Area left
//   empty: the area the list stands on.
// - Towns, areas and business types typed into their drop-downs are
//   offered for adding; a new town also adds an area of its name when
//   there is none and makes it the company's area.
// - Save: add takes the next company number ("Unable to obtain next
//   record number" when there is none), posts, sets LastCompanyRecord and
//   GridChanged; change mode, an on-the-fly company and quick entry close
//   the form, add mode starts the next company: "Adding Company Data
//   (Count : 2)". A failing post shows nothing: the row stays in edit on
//   the Details tab with the name focused.
// - Closing discards what was not posted.
#pragma once

#include <string>

#include "app/contacts/form_rules.h"
#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

struct TOnTheFlyCompany;

class TCompanyFormView {
 public:
  enum class TControl { Name, Email, Postcode, Code, Town, Area, Business1, Cancel };
  virtual ~TCompanyFormView() = default;
  // Name, Email, Postcode and Code.
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  // 0: "Details  ", 1: "Others  ".
  virtual void ShowTab(int tab) = 0;
  virtual void Focus(TControl control) = 0;
  // The name's text selected and focused.
  virtual void SelectName() = 0;
  // Everything read-only, Save hidden, Cancel reads "Close" and is
  // focused; the navigator shown when showNavigator.
  virtual void ShowDisplayMode(bool showNavigator) = 0;
  virtual void Close() = 0;
};

// What the edits hold when Save is pressed.
struct TCompanyTexts {
  std::string Name, Email, Postcode, Code;
};

class TCompanyFormLogic {
 public:
  TCompanyFormLogic(TCompanyFormView& view, shell::TdtaMod& module, shell::TProgramState& state,
                    TOnTheFlyCompany& onTheFly);

  // First show, with the form's tag.
  void Show(int tag);
  TFormMode Mode() const { return mode_; }
  ui::TBadFieldMarks& Marks() { return marks_; }
  int Count() const { return caption_.Count(); }

  bool NameLeft(const std::string& text);
  bool EmailLeft(const std::string& text);
  bool PostcodeLeft(const std::string& text);
  bool CodeLeft(const std::string& text);
  void TownLeft(const std::string& townText, const std::string& areaText);
  void AreaLeft(const std::string& areaText);
  void TabChanged(int tab);

  // The drop-downs' offers: append the typed name (posted), raising what
  // the table raises.
  void AddBusinessType(const std::string& name);
  void AddTown(const std::string& name);
  void AddArea(const std::string& name);

  void SavePressed(const TCompanyTexts& texts);
  // The form is closing however.
  void Closing();

 private:
  using C = TCompanyFormView::TControl;
  void StartNewRow();
  void UpdateCaption();
  int OwnRecord();
  int AppendMaster(const std::string& table, const std::string& name);

  TCompanyFormView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  TOnTheFlyCompany& on_the_fly_;
  ui::TBadFieldMarks marks_;
  TFormMode mode_ = TFormMode::Display;
  ui::TAddLoopCaption caption_{"", false};
};

}  // namespace brask::contacts
