// The rules of the users form (TfrmUsers, "Manage Users' Names and
// Passwords"): every account but the supervisor's, which is the account
// with the lowest record (the table is filtered to the records above it,
// worked out again whenever the form comes to rest, so a supervisor made
// later is neither listed nor reachable).
//
// States: at rest (the grid) -> adding (Ins) or changing (Enter or a
// double click on a row) -> at rest after Save, "&Cancel" (or Esc while
// the new name is open) or a third wrong existing password.
// - At rest: every edit, the level and "&Cancel" closed, the override box
//   read-only, Save closed, Esc closes the form, the grid open with the
//   focus, status "Press Ins to add, Enter/DblClick to change or Del to
//   delete"; the current row's name shows as the existing name.
// - Ins: a new row "<New>", level 9, override off, no password; the new
//   name (showing "<New>"), new and verify passwords, level and override
//   open; the existing password greyed; the new and verify passwords are
//   bad, so a new account is never saved without a password.
// - Enter / double click on a row: status "ESCAPE=Cancel"; the row into
//   edit state; the new name open with the row's name, remembered as the
//   existing name; the tries start again.
// - New name left: bad when empty; a name another account has (both
//   trimmed, case counting; the row being changed excepted) is refused
//   with "User name already entered"; else on to the existing password
//   (changing; now open) or the new password (adding).
// - Existing password left: bad when empty; empty (or adding): on to
//   Verify; else it must equal the stored password (both trimmed) or a try
//   is used ("Password is not correct. You have <n> tr(y|ies) left.", an
//   error box; after the third the edit ends as "&Cancel" does); right:
//   the new and verify passwords, the level (the row's) and override open.
//   An account without a password takes an empty existing password as
//   right.
// - New password left: bad when empty (a verify text typed before is
//   judged again); Verify left: bad unless it equals the new password.
// - Save (while nothing is bad; the names and passwords judged again, as
//   a click on Save may come before the edit it leaves is judged): a
//   change of name needs the existing password accepted first (the focus
//   goes there, marked bad); name :=
//   the new name, password := Verify when not empty (else unchanged),
//   level := the spin box; posted and flushed; back to rest.
// - Del on a row: "Are you sure you want to delete this user?" (Confirm,
//   No the default); Yes deletes it.
// - Close: a pending edit is dropped, the look-up component refreshed,
//   the filter removed.
#pragma once

#include <string>

#include "ui/bad_field_marks.h"

namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

class TUsersFormView {
 public:
  enum class TControl { Grid, NewName, Password, NewPassword, Verify, Access, Override, Abort, Save, Close };
  virtual ~TUsersFormView() = default;
  // NewName, Password, NewPassword and Verify.
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual void SetNewName(const std::string& text) = 0;
  virtual void ShowExistingName(const std::string& text) = 0;
  // Every edit emptied.
  virtual void ClearEdits() = 0;
  // Override: false makes the box read-only (and skipped by Tab).
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  // The existing password greyed (adding) or in the window colour.
  virtual void SetPasswordGreyed(bool greyed) = 0;
  // Where Esc goes: Close (at rest) or Abort.
  virtual void SetEscapeTarget(TControl control) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void Close() = 0;
};

class TUsersFormLogic {
 public:
  enum class TState { Rest, Adding, Changing };

  // users: the component the grid shows and the form edits (tblMnpsmain);
  // lookup: a second component on mnpsmain for look-ups (tblMnpsmainref).
  TUsersFormLogic(TUsersFormView& view, components::TBRDBTable& users, components::TBRDBTable& lookup);

  void Show();
  // The grid's row moved.
  void RowChanged();
  void InsPressed();
  void ChangePressed();
  void DelPressed();
  void NewNameLeft(const std::string& text);
  void PasswordLeft(const std::string& text);
  void NewPasswordLeft(const std::string& text, const std::string& verify);
  void VerifyLeft(const std::string& text, const std::string& newPassword);
  void SavePressed(const std::string& newName, const std::string& newPassword, const std::string& verify, int level);
  void AbortPressed();
  void ClosePressed();
  // The form is closing however.
  void Closing();

  TState State() const { return state_; }
  int Tries() const { return tries_; }
  // The record the filter hides (0: none).
  int SupervisorRecord() const { return supervisor_; }

 private:
  using C = TUsersFormView::TControl;
  void Rest();
  void ApplyFilter();
  void UpdateSave();
  bool NameTaken(const std::string& name);
  int CurrentRecord();

  TUsersFormView& view_;
  components::TBRDBTable& users_;
  components::TBRDBTable& lookup_;
  ui::TBadFieldMarks marks_;
  TState state_ = TState::Rest;
  int tries_ = 3;
  int supervisor_ = 0;
  int editing_record_ = 0;
  std::string existing_name_;
  bool password_accepted_ = false;
};

}  // namespace brask::shell
