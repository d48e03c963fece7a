/*
 * Checks the old name and password of the supervisor's account before new ones are written to its
 * row. Show puts the row into edit or insert state, where it stays until SavePressed posts it or
 * CancelPressed or Closing discards it. In between, leaving a field marks it good or bad, opens
 * further fields and moves the focus. The count of bad marks steers the Save button, and closed_
 * silences handlers that still fire while the form closes.
 */
#include "app/shell/super_form_logic.h"

#include "app/shell/access_form_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/message_boxes.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::shell {

TSuperFormLogic::TSuperFormLogic(TSuperFormView& view, components::TBRDBTable& users) : view_(view), users_(users) {
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
}

void TSuperFormLogic::Show() {
  marks_.Clear();
  tries_ = 3;
  closed_ = false;
  marks_.MarkBad(view_.Field(C::Verify));
  users_.SetIndexName("");
  users_.Refresh();
  users_.First();
  for (C c : {C::Name, C::NewName, C::Password, C::NewPassword, C::Verify}) view_.SetEnabled(c, false);
  if (!users_.IsEmpty()) {
    has_existing_ = true;
    users_.Edit();
    existing_name_ = users_.FieldByName("name")->AsString();
    view_.SetEnabled(C::Name, true);
    marks_.MarkBad(view_.Field(C::Password));
    marks_.MarkBad(view_.Field(C::NewPassword));
    view_.SetSaveEnabled(marks_.AllGood());
    view_.Focus(C::Name);
  } else {
    has_existing_ = false;
    existing_name_.clear();
    users_.Append();
    users_.FieldByName("access")->SetAsInteger(0);
    users_.FieldByName("override")->SetAsBoolean(true);
    for (C c : {C::NewName, C::NewPassword, C::Verify}) view_.SetEnabled(c, true);
    marks_.MarkBad(view_.Field(C::NewName));
    marks_.MarkBad(view_.Field(C::NewPassword));
    view_.SetSaveEnabled(marks_.AllGood());
    view_.Focus(C::NewName);
  }
}

void TSuperFormLogic::UseTry(const std::string& what, C control) {
  // Name and password share this counter, and an accepted entry sets it back to 3. Wrong entries
  // in a row take it to 2, 1 and 0, and at 0 the form is cancelled.
  --tries_;
  ShowMessageByKind(what + " is not correct. " + TriesLeftText(tries_), "error");
  if (tries_ > 0) {
    view_.Focus(control);
  } else {
    CancelPressed();
  }
}

void TSuperFormLogic::NameLeft(const std::string& text) {
  if (closed_) return;
  if (!marks_.Mark(view_.Field(C::Name), !text.empty()) || !has_existing_) return;
  if (Trim(text) != Trim(existing_name_)) {
    // The edits opened by an earlier right name stay open, but SavePressed refuses while this is
    // false.
    name_accepted_ = false;
    UseTry("Name", C::Name);
    return;
  }
  name_accepted_ = true;
  view_.SetEnabled(C::NewName, true);
  view_.SetEnabled(C::Password, true);
  view_.Focus(C::NewName);
  tries_ = 3;
}

void TSuperFormLogic::NewNameLeft(const std::string& text) {
  if (closed_ || !marks_.Mark(view_.Field(C::NewName), !text.empty())) return;
  view_.Focus(has_existing_ ? C::Password : C::NewPassword);
}

void TSuperFormLogic::PasswordLeft(const std::string& text) {
  if (closed_) return;
  const std::string stored = Trim(users_.FieldByName("password")->AsString());
  // With nothing stored, an empty text is accepted, while "x" is compared with the empty password
  // and costs a try. With "abc" stored, an empty text is marked bad but costs none.
  const bool nothingToProtect = has_existing_ && text.empty() && stored.empty();
  marks_.Mark(view_.Field(C::Password), !text.empty() || nothingToProtect);
  if (!nothingToProtect && (text.empty() || !has_existing_)) {
    view_.Focus(C::Verify);
    tries_ = 3;
    return;
  }
  if (!nothingToProtect && Trim(text) != stored) {
    password_accepted_ = false;
    UseTry("Password", C::Password);
    return;
  }
  password_accepted_ = true;
  view_.SetEnabled(C::NewPassword, true);
  view_.SetEnabled(C::Verify, true);
  view_.Focus(C::NewPassword);
  tries_ = 3;
}

void TSuperFormLogic::NewPasswordLeft(const std::string& text, const std::string& verify) {
  if (closed_) return;
  // Comes before the empty check, so that Verify is judged again even when the new password was
  // cleared.
  if (!verify.empty()) VerifyLeft(verify, text);
  if (!marks_.Mark(view_.Field(C::NewPassword), !text.empty())) return;
  view_.Focus(C::Verify);
  tries_ = 3;
}

void TSuperFormLogic::VerifyEntered() {
  // Lifting the mark can enable Save while the user is still typing here; SavePressed therefore
  // compares the two passwords again.
  if (!closed_) marks_.MarkGood(view_.Field(C::Verify));
}

void TSuperFormLogic::VerifyLeft(const std::string& text, const std::string& newPassword) {
  if (!closed_) marks_.Mark(view_.Field(C::Verify), Trim(text) == Trim(newPassword));
}

void TSuperFormLogic::SavePressed(const std::string& newName, const std::string& newPassword,
                                  const std::string& verify) {
  if (closed_ || !marks_.AllGood()) return;
  if (has_existing_ && !(name_accepted_ && password_accepted_)) return;
  if (!marks_.Mark(view_.Field(C::NewName), !newName.empty()) ||
      !marks_.Mark(view_.Field(C::NewPassword), !newPassword.empty()) ||
      !marks_.Mark(view_.Field(C::Verify), Trim(verify) == Trim(newPassword)))
    return;
  users_.FieldByName("password")->SetAsString(verify);
  users_.FieldByName("name")->SetAsString(newName);
  PostTable(users_);
  // Set after the post, so a post that throws leaves the form open for another attempt, and before
  // Close, whose focus changes would otherwise be judged.
  closed_ = true;
  view_.Close(true);
}

void TSuperFormLogic::CancelPressed() {
  if (closed_) return;
  closed_ = true;
  users_.Cancel();
  view_.Close(false);
}

void TSuperFormLogic::Closing() {
  // After Save or Cancel the row is no longer pending; this catches a dialog closed in another
  // way.
  if (users_.State() == data::dsEdit || users_.State() == data::dsInsert) users_.Cancel();
  users_.SetIndexName("name");
}

}  // namespace brask::shell
