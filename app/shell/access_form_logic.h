// The rules of the access form (TfrmAccess, "Module Access Verification"):
// a user whose level reaches a module's gives name and password for one
// operation, or, at the start-up login, to become the current user.
//
// - On show: three name tries and three password tries; the module's level
//   and description ("Unknown" when the code is not in mnmodcod; "User
//   Login" is shown for the tag 0); both edits cleared and marked bad
//   (empty), OK disabled, the password edit disabled, the name focused.
// - Marking: an edit that becomes empty is bad, one that becomes filled
//   good; OK is enabled while none is bad.
// - Leaving the name (filled): the account is looked up exactly (case
//   counts). Found: its level, password and override flag are kept
//   (CurrentUserOverride); a level above the module's is told "Access to
//   this module not allowed" and the name keeps the focus; otherwise the
//   password is enabled and focused. Not found: a name try is used,
//   "Name is not valid. You have <n> tr(y|ies) left.", the name keeps the
//   focus while tries remain, otherwise the form closes refused.
// - Leaving the password (filled): compared trimmed, case counting, with
//   the account's; an account whose stored password is empty never
//   matches (it cannot log in). Different: a password try is used,
//   "Password is not correct. You have <n> tr(y|ies) left.", the password
//   keeps the focus while tries remain, else the form closes refused.
//   Equal: OK is focused.
// - OK checks again the name, level and password the edits hold when it
//   is pressed (a name changed after a right password is not granted):
//   then AccessGranted, and with MakeCurrentUser the account becomes the
//   current user (name, record, level) and the status bar is updated.
//   When the check fails, the form stays open and the failing edit gets
//   the focus (its leaving already told the user why).
// - Cancel or Esc: the form closes refused.
#pragma once

#include <string>

#include "app/shell/module_access.h"
#include "ui/bad_field_marks.h"

namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

struct TProgramState;

// The access form's controls as the rules see them.
class TAccessFormView {
 public:
  enum class TControl { Name, Password, Ok };
  virtual ~TAccessFormView() = default;
  virtual ui::TMarkedField& NameField() = 0;
  virtual ui::TMarkedField& PasswordField() = 0;
  virtual void SetModuleText(const std::string& text) = 0;
  virtual void ClearEdits() = 0;
  virtual void SetPasswordEnabled(bool enabled) = 0;
  virtual void SetOkEnabled(bool enabled) = 0;
  virtual void Focus(TControl control) = 0;
  // Closes the form (the verdict is in the program state).
  virtual void Close() = 0;
};

// "You have 2 tries left." / "You have 1 try left."
std::string TriesLeftText(int tries);

class TAccessFormLogic {
 public:
  // modules: mnmodcod; users: a component on mnpsmain the form may move
  // (its index and row are restored after each look-up).
  TAccessFormLogic(TAccessFormView& view, components::TBRDBTable& modules, components::TBRDBTable& users,
                   TProgramState& state);

  void Show(int tag);
  void NameLeft(const std::string& name);
  void PasswordLeft(const std::string& password);
  void OkPressed(const std::string& name, const std::string& password);
  void CancelPressed();

  int NameTries() const { return name_tries_; }
  int PasswordTries() const { return password_tries_; }

 private:
  void MarkFilled(ui::TMarkedField& field, const std::string& text);
  bool PasswordMatches(const std::string& typed) const;

  TAccessFormView& view_;
  components::TBRDBTable& modules_;
  components::TBRDBTable& users_;
  TProgramState& state_;
  ui::TBadFieldMarks marks_;
  int tag_ = 0;
  int name_tries_ = 3;
  int password_tries_ = 3;
  int module_level_ = 9;
  // The account the name found (Found false when none).
  TUserAccount account_;
};

}  // namespace brask::shell
