// The rules of "Change Company Name For Contact" (TfrmChgco): the current
// contact of the companies and contacts browser moves to another company
// once the user has chosen one and typed "YES".
//
// - The new company is bad while no listed company is chosen (hint "New
//   company name cannot be blank"); a typed name the list lacks is
//   refused. It is judged once on opening, so "C&hange" starts disabled.
// - "C&hange" is enabled exactly while the confirmation reads "YES" and
//   nothing is bad.
// - Change: the company of exactly the chosen name is looked up afresh;
//   none: "Unable to locate record for company name chosen", the
//   confirmation emptied and the drop-down focused; else the contact's
//   corecno becomes its record (nothing else of the contact changes) and
//   the form closes.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
}

namespace brask::contacts {

class TMoveContactView {
 public:
  virtual ~TMoveContactView() = default;
  virtual ui::TMarkedField& CompanyField() = 0;
  virtual void SetChangeEnabled(bool enabled) = 0;
  virtual void FocusCompany() = 0;
  virtual void ClearConfirmation() = 0;
  virtual void Close() = 0;
};

class TMoveContactLogic {
 public:
  TMoveContactLogic(TMoveContactView& view, shell::TdtaMod& module);

  // The names the drop-down lists, in the look-up table's order.
  std::vector<std::string> CompanyNames();
  void Show();
  // The drop-down was left with text; answers whether it is taken (a
  // refused text keeps the focus).
  bool CompanyLeft(const std::string& text);
  void ConfirmationChanged(const std::string& text);
  void ChangePressed(const std::string& company);
  bool ChangeEnabled() const { return change_enabled_; }

 private:
  void UpdateChange();

  TMoveContactView& view_;
  shell::TdtaMod& module_;
  ui::TBadFieldMarks marks_;
  std::unordered_set<std::string> names_;
  std::string confirmation_;
  bool change_enabled_ = false;
};

}  // namespace brask::contacts
