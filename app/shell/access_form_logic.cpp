/*
 * Decides whether a user may enter a module. Show must run first: it loads the module's level and
 * resets the tries. NameLeft and PasswordLeft guide the user from name to password to OK and count
 * failures, but only OkPressed grants access, after checking both entries again. The outcome goes
 * into the shared program state, which has to be written before the view is closed.
 */
#include "app/shell/access_form_logic.h"

#include "app/shell/common_routines.h"
#include "app/shell/default_rows.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"

namespace brask::shell {

std::string TriesLeftText(int tries) {
  // Gives "1 try left", but "2 tries left" and "0 tries left".
  return "You have " + std::to_string(tries) + " tr" + (tries == 1 ? "y" : "ies") + " left.";
}

TAccessFormLogic::TAccessFormLogic(TAccessFormView& view, components::TBRDBTable& modules,
                                   components::TBRDBTable& users, TProgramState& state)
    : view_(view), modules_(modules), users_(users), state_(state) {
  // OK is enabled only while no field is marked bad; each change in the count of bad fields
  // updates it.
  marks_.OnCountChanged = [this](int count) { view_.SetOkEnabled(count == 0); };
}

void TAccessFormLogic::Show(int tag) {
  tag_ = tag;
  name_tries_ = 3;
  password_tries_ = 3;
  // This level stays when the module is not found, so accounts up to level 9 then pass the level
  // check.
  module_level_ = 9;
  account_ = {};
  std::string description = "Unknown";
  const TModuleEntry module = FindModule(modules_, tag);
  if (module.Found) {
    module_level_ = module.Level;
    description = module.Description;
  }
  view_.SetModuleText(tag == 0 ? "User Login" : description);
  view_.ClearEdits();
  // Both fields are empty at this point and start out bad, which keeps OK disabled until each has
  // been filled.
  marks_.MarkBad(view_.NameField());
  marks_.MarkBad(view_.PasswordField());
  view_.SetOkEnabled(marks_.AllGood());
  view_.SetPasswordEnabled(false);
  view_.Focus(TAccessFormView::TControl::Name);
}

void TAccessFormLogic::MarkFilled(ui::TMarkedField& field, const std::string& text) {
  marks_.Mark(field, !text.empty());
}

bool TAccessFormLogic::PasswordMatches(const std::string& typed) const {
  return account_.Found && PasswordAllowsLogin(Trim(account_.Password), Trim(typed));
}

void TAccessFormLogic::NameLeft(const std::string& name) {
  MarkFilled(view_.NameField(), name);
  // Leaving the name empty marks the field but costs no try and shows no message.
  if (name.empty()) return;
  account_ = FindUserAccount(users_, name);
  if (account_.Found) {
    state_.CurrentUserOverride = account_.Override;
    // An account may enter up to the module's own level: for a module of level 3, account level 3
    // passes and 4 is refused. A refusal uses up no try.
    if (module_level_ < account_.Level) {
      ShowMessageByKind("Access to this module not allowed", "information");
      view_.Focus(TAccessFormView::TControl::Name);
      return;
    }
    // The edit must be enabled before it gets the focus, as Qt does not give focus to a disabled
    // widget.
    view_.SetPasswordEnabled(true);
    view_.Focus(TAccessFormView::TControl::Password);
    return;
  }
  view_.SetPasswordEnabled(false);
  --name_tries_;
  ShowMessageByKind("Name is not valid. " + TriesLeftText(name_tries_), "warning");
  if (name_tries_ > 0) {
    view_.Focus(TAccessFormView::TControl::Name);
  } else {
    view_.Close();
  }
}

void TAccessFormLogic::PasswordLeft(const std::string& password) {
  MarkFilled(view_.PasswordField(), password);
  if (password.empty()) return;
  if (!PasswordMatches(password)) {
    // Passwords have their own count, so wrong names do not reduce it. The third wrong password
    // closes the window.
    --password_tries_;
    ShowMessageByKind("Password is not correct. " + TriesLeftText(password_tries_), "warning");
    if (password_tries_ > 0) {
      view_.Focus(TAccessFormView::TControl::Password);
    } else {
      view_.Close();
    }
    return;
  }
  view_.Focus(TAccessFormView::TControl::Ok);
}

void TAccessFormLogic::OkPressed(const std::string& name, const std::string& password) {
  // What the edits hold now, read afresh.
  const TUserAccount account = FindUserAccount(users_, name);
  if (!account.Found || module_level_ < account.Level) {
    view_.Focus(TAccessFormView::TControl::Name);
    return;
  }
  // PasswordMatches compares against account_, so the fresh account has to be stored before the
  // call.
  account_ = account;
  if (!PasswordMatches(password)) {
    view_.Focus(TAccessFormView::TControl::Password);
    return;
  }
  state_.AccessGranted = true;
  state_.CurrentUserOverride = account.Override;
  // Without MakeCurrentUser the login only opens the module, and the current user's name, record
  // and level stay as they were.
  if (state_.MakeCurrentUser) {
    state_.CurrentUserName = name;
    state_.CurrentUserRecord = account.Record;
    state_.CurrentUserLevel = account.Level;
    UpdateStatusBar();
  }
  view_.Close();
}

void TAccessFormLogic::CancelPressed() { view_.Close(); }

}  // namespace brask::shell
