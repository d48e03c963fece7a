/*
 * Drives the editing of user accounts as a small state machine: at rest, adding or changing. The
 * view passes in what the user does and is told what to show, enable and focus; a handler that
 * doesn't fit the current state returns without effect. The row is edited in users_, while lookup_
 * is scanned for the lowest record and for names in use. Leaving a field marks it good or bad in
 * marks_, and those marks decide whether Save is open. Saving and cancelling both end in Rest,
 * which clears the edits and works the filter out again.
 */
#include "app/shell/users_form_logic.h"

#include <climits>

#include "app/shell/access_form_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/message_boxes.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::shell {

namespace {

const char kRestStatus[] = "Press Ins to add, Enter/DblClick to change or Del to delete";

bool Editing(const components::TBRDBTable& t) { return t.State() == data::dsEdit || t.State() == data::dsInsert; }

// Runs f on every row of table (read afresh), then puts it back on its row.
template <class F>
void ForEachRow(components::TBRDBTable& table, F f) {
  table.Refresh();
  // Taken after Refresh, so the bookmark belongs to the rows as just read. It may be empty, which
  // is why both ways out test it before going back.
  const data::TBookmark here = table.GetBookmark();
  table.DisableControls();
  try {
    for (table.First(); !table.Eof(); table.Next()) f();
  } catch (...) {
    // The same restoring as on the normal way out: without it an exception from f would leave the
    // table on another row with its controls still disabled.
    if (!here.empty() && table.BookmarkValid(here)) table.GotoBookmark(here);
    table.EnableControls();
    throw;
  }
  if (!here.empty() && table.BookmarkValid(here)) table.GotoBookmark(here);
  table.EnableControls();
}

}  // namespace

TUsersFormLogic::TUsersFormLogic(TUsersFormView& view, components::TBRDBTable& users,
                                 components::TBRDBTable& lookup)
    : view_(view), users_(users), lookup_(lookup) {
  // A mark that changes the count updates Save by itself; a change of state_ alone doesn't, so the
  // methods that change it call UpdateSave.
  marks_.OnCountChanged = [this](int) { UpdateSave(); };
}

void TUsersFormLogic::UpdateSave() { view_.SetEnabled(C::Save, state_ != TState::Rest && marks_.AllGood()); }

void TUsersFormLogic::ApplyFilter() {
  int lowest = INT_MAX;
  // The scan runs on lookup_ because users_ may still carry the previous filter, which would hide
  // the very record looked for. With records 1, 4 and 7 the lowest is 1 and the filter becomes
  // "record>1"; with no rows it is "record>0".
  ForEachRow(lookup_, [&] { lowest = std::min(lowest, lookup_.FieldByName("record")->AsInteger()); });
  supervisor_ = lowest == INT_MAX ? 0 : lowest;
  users_.SetFilterText("record>" + std::to_string(supervisor_));
  users_.SetFiltered(true);
}

// Returns 0 when there is no stored row to act on: table closed, table empty, or a row still being
// inserted. Callers take 0 or less as "nothing to change or delete".
int TUsersFormLogic::CurrentRecord() {
  if (!users_.Active() || users_.IsEmpty() || users_.State() == data::dsInsert) return 0;
  return users_.FieldByName("record")->AsInteger();
}

bool TUsersFormLogic::NameTaken(const std::string& name) {
  const std::string wanted = Trim(name);
  bool taken = false;
  ForEachRow(lookup_, [&] {
    // ForEachRow can't be stopped early, so once a match is found the remaining rows are passed
    // over here.
    if (taken || Trim(lookup_.FieldByName("name")->AsString()) != wanted) return;
    // While changing record 4, "Anna" in record 4 itself is no clash, but "Anna" in record 7 is.
    // While adding, a match in any row counts.
    taken = state_ == TState::Adding || lookup_.FieldByName("record")->AsInteger() != editing_record_;
  });
  return taken;
}

void TUsersFormLogic::Show() {
  tries_ = 3;
  Rest();
  users_.First();
  RowChanged();
}

void TUsersFormLogic::Rest() {
  // Set before the rest because RowChanged, called at the end, does nothing in another state. Save
  // and Abort post or cancel the edit before they come here, so the filter is applied with no edit
  // pending.
  state_ = TState::Rest;
  existing_name_.clear();
  editing_record_ = 0;
  password_accepted_ = false;
  view_.ClearEdits();
  marks_.Clear();
  view_.SetPasswordGreyed(false);
  for (C c : {C::NewName, C::Password, C::NewPassword, C::Verify, C::Access, C::Override, C::Abort})
    view_.SetEnabled(c, false);
  UpdateSave();
  view_.SetEscapeTarget(C::Close);
  view_.SetEnabled(C::Grid, true);
  view_.SetStatusText(kRestStatus);
  ApplyFilter();
  view_.Focus(C::Grid);
  RowChanged();
}

void TUsersFormLogic::RowChanged() {
  if (state_ != TState::Rest) return;
  view_.ShowExistingName(users_.Active() && !users_.IsEmpty() ? users_.FieldByName("name")->AsString() : "");
}

void TUsersFormLogic::InsPressed() {
  if (state_ != TState::Rest) return;
  users_.Append();
  users_.FieldByName("name")->SetAsString("<New>");
  users_.FieldByName("access")->SetAsInteger(9);
  users_.FieldByName("override")->SetAsBoolean(false);
  users_.FieldByName("password")->SetAsString("");
  state_ = TState::Adding;
  existing_name_.clear();
  editing_record_ = 0;
  tries_ = 3;
  view_.SetEnabled(C::Grid, false);
  view_.SetEnabled(C::NewName, true);
  view_.SetNewName("<New>");
  for (C c : {C::NewPassword, C::Verify, C::Access, C::Override, C::Abort}) view_.SetEnabled(c, true);
  view_.SetEnabled(C::Password, false);
  view_.SetPasswordGreyed(true);
  // No text has been typed yet, so these two marks are set by hand; they keep Save closed until
  // both passwords have been judged good.
  marks_.MarkBad(view_.Field(C::NewPassword), "A new user needs a password");
  marks_.MarkBad(view_.Field(C::Verify), "A new user needs a password");
  UpdateSave();
  view_.SetEscapeTarget(C::Abort);
  view_.Focus(C::NewName);
}

void TUsersFormLogic::ChangePressed() {
  if (state_ != TState::Rest || CurrentRecord() <= 0) return;
  view_.SetStatusText("ESCAPE=Cancel");
  users_.Edit();
  state_ = TState::Changing;
  editing_record_ = users_.FieldByName("record")->AsInteger();
  existing_name_ = users_.FieldByName("name")->AsString();
  view_.SetEnabled(C::Grid, false);
  view_.SetEnabled(C::NewName, true);
  view_.SetNewName(existing_name_);
  view_.SetEnabled(C::Abort, true);
  // Nothing has been marked here, so the change of state is what opens Save and it has to be asked
  // for.
  UpdateSave();
  view_.SetEscapeTarget(C::Abort);
  tries_ = 3;
  view_.Focus(C::NewName);
}

void TUsersFormLogic::DelPressed() {
  if (state_ != TState::Rest) return;
  const int record = CurrentRecord();
  // The filter already hides the supervisor's row; this test keeps it from being deleted even if
  // the grid should stand on it.
  if (record <= 0 || record == supervisor_) return;
  if (!AskConfirm("Are you sure you want to delete this user?")) return;
  users_.Delete();
  RowChanged();
}

void TUsersFormLogic::NewNameLeft(const std::string& text) {
  if (state_ == TState::Rest) return;
  // An empty name ends here, without a message and without moving the focus.
  if (!marks_.Mark(view_.Field(C::NewName), !text.empty())) return;
  if (NameTaken(text)) {
    marks_.MarkBad(view_.Field(C::NewName), "User name already entered");
    ShowMessageByKind("User name already entered", "error");
    view_.Focus(C::NewName);
    return;
  }
  if (state_ == TState::Changing) {
    view_.SetEnabled(C::Password, true);
    view_.Focus(C::Password);
  } else {
    view_.Focus(C::NewPassword);
  }
}

void TUsersFormLogic::PasswordLeft(const std::string& text) {
  if (state_ == TState::Rest) return;
  const std::string stored = Trim(users_.FieldByName("password")->AsString());
  // An account stored without a password has nothing to compare with, so an empty entry passes
  // straight to the accepted part below.
  const bool nothingToProtect = state_ == TState::Changing && text.empty() && stored.empty();
  marks_.Mark(view_.Field(C::Password), !text.empty() || nothingToProtect);
  if (!nothingToProtect && (text.empty() || state_ == TState::Adding)) {
    view_.Focus(C::Verify);
    tries_ = 3;
    return;
  }
  if (!nothingToProtect && Trim(text) != stored) {
    password_accepted_ = false;
    // Starting from 3, wrong entries in a row leave 2, 1 and 0; at 0 the edit is cancelled and the
    // form goes back to rest.
    --tries_;
    ShowMessageByKind("Password is not correct. " + TriesLeftText(tries_), "error");
    if (tries_ > 0) {
      view_.Focus(C::Password);
    } else {
      AbortPressed();
    }
    return;
  }
  // SavePressed looks at this flag before it lets a rename through; Rest clears it for the next
  // account.
  password_accepted_ = true;
  for (C c : {C::NewPassword, C::Verify, C::Access, C::Override}) view_.SetEnabled(c, true);
  view_.Focus(C::NewPassword);
  tries_ = 3;
}

void TUsersFormLogic::NewPasswordLeft(const std::string& text, const std::string& verify) {
  if (state_ == TState::Rest) return;
  // A verify text typed earlier was judged against the old new password, so it is compared again.
  // An empty one keeps the mark it has.
  if (!verify.empty()) VerifyLeft(verify, text);
  marks_.Mark(view_.Field(C::NewPassword), !text.empty(), "The password cannot be blank");
}

void TUsersFormLogic::VerifyLeft(const std::string& text, const std::string& newPassword) {
  if (state_ == TState::Rest) return;
  // Two empty texts count as equal here; SavePressed has its own test for a new account without a
  // password.
  marks_.Mark(view_.Field(C::Verify), Trim(text) == Trim(newPassword), "The passwords differ");
}

void TUsersFormLogic::SavePressed(const std::string& newName, const std::string& newPassword,
                                  const std::string& verify, int level) {
  // The checks below run from the cheap ones to NameTaken, which reads the whole table. Each
  // failure puts the focus on the field to correct and leaves the row in edit state, so the user
  // can go on.
  if (state_ == TState::Rest || !marks_.AllGood()) return;
  if (Trim(verify) != Trim(newPassword)) {
    marks_.MarkBad(view_.Field(C::Verify), "The passwords differ");
    view_.Focus(C::Verify);
    return;
  }
  if (newName.empty()) {
    marks_.MarkBad(view_.Field(C::NewName));
    view_.Focus(C::NewName);
    return;
  }
  if (state_ == TState::Changing && !password_accepted_ && Trim(newName) != Trim(existing_name_)) {
    // A rename is a change of the account: its password first.
    view_.SetEnabled(C::Password, true);
    marks_.MarkBad(view_.Field(C::Password), "Enter the user's existing password");
    view_.Focus(C::Password);
    return;
  }
  if (state_ == TState::Adding && Trim(verify).empty()) {
    marks_.MarkBad(view_.Field(C::Verify), "A new user needs a password");
    view_.Focus(C::NewPassword);
    return;
  }
  if (NameTaken(newName)) {
    marks_.MarkBad(view_.Field(C::NewName), "User name already entered");
    ShowMessageByKind("User name already entered", "error");
    view_.Focus(C::NewName);
    return;
  }
  users_.FieldByName("name")->SetAsString(newName);
  // An empty verify text leaves the stored password as it was.
  if (!verify.empty()) users_.FieldByName("password")->SetAsString(verify);
  users_.FieldByName("access")->SetAsInteger(level);
  // Posted before Rest, whose scan of lookup_ then takes the saved row into account when it looks
  // for the lowest record.
  PostTable(users_);
  Rest();
}

void TUsersFormLogic::AbortPressed() {
  if (state_ == TState::Rest) return;
  if (Editing(users_)) users_.Cancel();
  Rest();
}

void TUsersFormLogic::ClosePressed() {
  if (Editing(users_)) users_.Cancel();
  lookup_.Refresh();
  view_.Close();
}

void TUsersFormLogic::Closing() {
  if (Editing(users_)) users_.Cancel();
  // With the state at rest, field events that arrive while the window goes away are ignored by
  // their handlers.
  state_ = TState::Rest;
  if (users_.Active()) {
    // users_ belongs to the caller, so the form's filter is taken off before it is left.
    users_.SetFiltered(false);
    users_.SetFilterText("");
  }
}

}  // namespace brask::shell
