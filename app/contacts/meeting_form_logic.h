// The rules of the meeting detail form (TfrmVisitdet): one row of visit
// added (tag 300010), changed (300015) or displayed (300020, and any
// other tag).
//
// - Opening: add appends a meeting scheduled today for the contact on
//   which tblContactref stands; change edits the current row; display
//   disables the data, shows the navigator, hides Save and makes Cancel
//   "Close". The contact and company boxes show the names of the row's
//   contact; the referral controls follow the stored type without
//   changing a field. Caption: "Adding Data For Meetings (Count: 1)",
//   "Changing Data For Meetings", "Displaying Data For Meetings".
// - The date left empty becomes today again.
// - The contact box: F2 opens the pick list with its text (the contact
//   picked becomes the meeting's; the box shows its name). Leaving it:
//   an empty text changes nothing; a name exactly one contact carries
//   (case counts) is taken; otherwise the pick list opens, and closing it
//   without a choice marks the box bad: "Contact name is not valid".
// - Referral type (0 "None", 1 "Receipt", 2 "Provision"), while adding
//   or changing: Receipt and Provision enable name, count and amount and
//   label the name "Re&ferrer:" or "Re&ferree:"; the user's change of
//   type sets the count 1; None disables them and clears name, count (0)
//   and amount (0). Left empty the type becomes Receipt, the count 1.
//   An amount below 0 is bad: "Amount cannot be negative".
// - Save (enabled while nothing is bad): posted; change closes; add
//   starts the next meeting, "Adding Data For Meetings (Count: 2)". A
//   failed post says nothing: the row stays in edit, the date focused.
// - Closing cancels what was not posted and closes the pick-list query.
#pragma once

#include <string>

#include "app/contacts/form_rules.h"
#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

// The pick list's tag when it serves the meeting form.
inline constexpr int kMeetingPickTag = 1010;

inline constexpr char kBadContact[] = "Contact name is not valid";
inline constexpr char kNegativeAmount[] = "Amount cannot be negative";

// "Re&ferrer:" for Receipt (1), "Re&ferree:" for Provision (2) and the
// rest.
std::string ReferrerLabel(int type);

class TMeetingFormView {
 public:
  enum class TControl { Contact, Amount };
  virtual ~TMeetingFormView() = default;
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  virtual void SetContactText(const std::string& text) = 0;
  virtual void SetCompanyText(const std::string& text) = 0;
  // The referral type shown (without it counting as the user's change).
  virtual void ShowReferralType(int type) = 0;
  // Name, count and amount with their labels enabled or not; label: the
  // name's label.
  virtual void SetReferral(bool enabled, const std::string& label) = 0;
  virtual void ShowDisplayMode() = 0;
  // The contact's and place's texts selected, the date focused.
  virtual void StartEntry() = 0;
  virtual void FocusDate() = 0;
  virtual void Close() = 0;
};

class TMeetingFormLogic {
 public:
  TMeetingFormLogic(TMeetingFormView& view, shell::TdtaMod& module, shell::TProgramState& state,
                    const shell::TFormFactory& forms)
      : view_(view), module_(module), state_(state), forms_(forms) {
    marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
  }

  void Show(int tag);
  TFormMode Mode() const { return mode_; }
  int Count() const { return caption_.Count(); }
  int BadCount() const { return marks_.Count(); }

  void DateLeft();
  void ContactF2(const std::string& text);
  bool ContactLeft(const std::string& text);
  // The user chose type in the list (0, 1, 2).
  void RefertypeChanged(int type);
  // The list left; type -1 when it shows none.
  void RefertypeLeft(int type);
  // The count box left; empty when it holds no number.
  void RefercountLeft(bool empty);
  bool AmountLeft(const std::string& text);
  // Another row reached through the navigator (display mode).
  void RowChanged();
  void SavePressed(const std::string& amountText);
  void Closing();

 private:
  void StartNewRow();
  void ShowNames();
  void ShowCompany();
  void ApplyReferral(int type, bool userChange);
  // The name and record of a pick list answer; record 0 when none.
  bool Pick(const std::string& text, std::string& name, int& record);
  bool ContactExists(int record);
  void SetContact(int record);

  TMeetingFormView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  const shell::TFormFactory& forms_;
  ui::TBadFieldMarks marks_;
  TFormMode mode_ = TFormMode::Display;
  ui::TAddLoopCaption caption_{"", false};
};

}  // namespace brask::contacts
