// The rules of the supervisor form (TfrmSuper, "Change Supervisor's Name
// and Password"): the supervisor is the first account of mnpsmain in
// record order.
//
// - On show: no bad fields, three tries; "Verify" is bad; the table in
//   record order. With accounts, the first is put into edit state and its
//   name remembered; the existing name has the focus; the existing and new
//   passwords are bad; the new name and existing password wait for the
//   existing name, the new and verify passwords for the existing password.
//   Without accounts, a new one is appended with level 0 and override on,
//   the new name, new and verify passwords are open (the name and new
//   password bad: a supervisor is never saved without them) and the new
//   name has the focus.
// - Existing name left: bad when empty; else it must equal the remembered
//   name (both trimmed, case counting), or a try is used ("Name is not
//   correct. You have <n> tr(y|ies) left.", an error box) and the form
//   closes unsaved after the third; right: the new name and the existing
//   password open, the new name gets the focus, the tries start again.
// - New name left: bad when empty; else on to the existing password (or
//   the new one for a new supervisor).
// - Existing password left: bad when empty; empty (or a new supervisor):
//   on to Verify and the tries start again; else it must equal the stored
//   password (both trimmed, case counting) or a try is used ("Password is
//   not correct. ..."); right: the new and verify passwords open, the new
//   one gets the focus, the tries start again. An account without a
//   password takes an empty existing password as right: there is nothing
//   to protect, and it is the only way to give it one.
// - New password left: bad when empty, else on to Verify (a verify text
//   typed before is judged again against the new one).
// - Verify: good on entering; on leaving bad unless it equals the new
//   password (both trimmed).
// - Save (enabled while nothing is bad): only once the existing name and
//   password were accepted (or for a new supervisor), with a name and a
//   Verify equal to the new password (judged again, as a click on Save
//   may come before the edit it leaves is judged); password := Verify,
//   name := the new name, posted and flushed; the form closes.
// - Cancel (and Esc) discards the edit or the new row. Closing puts the
//   table's index back to "name".
#pragma once

#include <string>

#include "ui/bad_field_marks.h"

namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

class TSuperFormView {
 public:
  enum class TControl { Name, NewName, Password, NewPassword, Verify };
  virtual ~TSuperFormView() = default;
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  // Closes the form; saved tells whether Save closed it.
  virtual void Close(bool saved) = 0;
};

class TSuperFormLogic {
 public:
  // users: mnpsmain's component the form edits (tblMnpsmain).
  TSuperFormLogic(TSuperFormView& view, components::TBRDBTable& users);

  void Show();
  void NameLeft(const std::string& text);
  void NewNameLeft(const std::string& text);
  void PasswordLeft(const std::string& text);
  void NewPasswordLeft(const std::string& text, const std::string& verify);
  void VerifyEntered();
  void VerifyLeft(const std::string& text, const std::string& newPassword);
  void SavePressed(const std::string& newName, const std::string& newPassword, const std::string& verify);
  void CancelPressed();
  // The form is closing however (Save, Cancel, tries used up, closed).
  void Closing();

  int Tries() const { return tries_; }
  const ui::TBadFieldMarks& Marks() const { return marks_; }

 private:
  using C = TSuperFormView::TControl;
  void UseTry(const std::string& what, C control);

  TSuperFormView& view_;
  components::TBRDBTable& users_;
  ui::TBadFieldMarks marks_;
  int tries_ = 3;
  bool has_existing_ = false;
  std::string existing_name_;
  bool name_accepted_ = false;
  bool password_accepted_ = false;
  bool closed_ = false;
};

}  // namespace brask::shell
