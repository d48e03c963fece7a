/*
 * Decides whether a task may open for the current user, and reads the account and module data that
 * decision needs. CheckModuleAccess looks the module up with FindModule, compares levels and, if
 * they do not suffice, shows the access form, whose verdict comes back in the shared program
 * state. Table lookups go through WithIndex, so other users of the same tables find their index
 * and row unchanged. The main window and the access check are installed pointers, both null at the
 * start.
 */
#include "app/shell/module_access.h"

#include <filesystem>
#include <system_error>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/os/locale_text.h"

namespace brask::shell {

namespace {

// Both pointers are borrowed; whoever installs an object keeps it alive and takes it out before
// destroying it.
TMainWindowView* g_main_window = nullptr;
TAccessCheck* g_access_check = nullptr;

// English (United States): capitals as the user's language writes them.
constexpr uint32_t kCaptionLocale = 0x0409;

// Runs look on table with index set, then puts the table's own index
// and row back, also when look fails.
template <class F>
void WithIndex(components::TBRDBTable& table, const std::string& index, F look) {
  const std::string oldIndex = table.IndexName();
  const data::TBookmark oldRow = table.GetBookmark();
  // The old index goes back before the bookmark, which was taken while that index was set. An
  // empty bookmark, or one no longer valid, is skipped and the row stays where the index change
  // leaves it.
  auto restore = [&] {
    table.SetIndexName(oldIndex);
    if (!oldRow.empty() && table.BookmarkValid(oldRow)) table.GotoBookmark(oldRow);
  };
  try {
    table.SetIndexName(index);
    look();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Puts the main window back when the access form is done, however.
class TMainWindowHidden {
 public:
  // Remembers whether it really hid the window, so without an installed window, or with hide
  // false, the destructor shows nothing.
  explicit TMainWindowHidden(bool hide) : hidden_(hide && g_main_window != nullptr) {
    if (hidden_) g_main_window->SetShown(false);
  }
  ~TMainWindowHidden() {
    // The pointer is tested again because the window may have been uninstalled while the form was
    // open.
    if (hidden_ && g_main_window != nullptr) g_main_window->SetShown(true);
  }
  TMainWindowHidden(const TMainWindowHidden&) = delete;
  TMainWindowHidden& operator=(const TMainWindowHidden&) = delete;

 private:
  bool hidden_;
};

}  // namespace

void SetMainWindowView(TMainWindowView* view) { g_main_window = view; }
TMainWindowView* InstalledMainWindow() { return g_main_window; }

std::string StatusBarText(const TProgramState& state) {
  // With an error code, a current directory that cannot be read gives an empty text instead of an
  // exception.
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  return "Ready - Directory: " + os::UpperCaseUtf8(kCaptionLocale, dir) + ", User: " + state.CurrentUserName;
}

void UpdateStatusBar() {
  const std::string text = StatusBarText(ProgramState());
  if (g_main_window) g_main_window->SetStatusText(text);
}

std::string MainCaption(const TProgramState& state, const std::string& text) {
  return "QUILM Brask Professional " + Trim(state.VersionText) + " - " + text;
}

void SetMainCaption(const std::string& text) {
  const std::string caption = MainCaption(ProgramState(), text);
  if (g_main_window) g_main_window->SetCaption(caption);
}

// Does not look for existing rows, so a second call would add a second set; the caller checks
// first that the user has none. Each column is posted before the next is appended.
void AddDefaultUserColumns(data::TDataSet& usercol, int userRecord) {
  static const char* const kColumns[][2] = {
      {"coname", "Company"},     {"conname", "Contact"},     {"hphone", "H/Phone"},
      {"tel1", "Telephone 1"},   {"tel2", "Telephone 2"},    {"fax", "Fax"},
      {"email", "Contact E-Mail Address"},
  };
  for (const auto& column : kColumns) {
    usercol.Append();
    usercol.FieldByName("userrecno")->SetAsInteger(userRecord);
    usercol.FieldByName("fldname")->SetAsString(column[0]);
    usercol.FieldByName("fldtitle")->SetAsString(column[1]);
    usercol.FieldByName("fldalign")->SetAsString("L");
    usercol.Post();
  }
}

namespace {

// Runs read on the row of the account named exactly name, if any, read
// afresh; the table's index and row are restored.
template <class F>
void ReadUserRow(components::TBRDBTable& users, const std::string& name, F read) {
  if (name.empty()) return;
  // Refreshed before WithIndex takes its bookmark, so the remembered row belongs to the fresh
  // data.
  users.Refresh();
  WithIndex(users, "name", [&] {
    if (!users.FindKey({data::TVariant(name)})) return;
    // The key search may treat trailing blanks as the engine's keys do;
    // the name must be the one typed.
    if (users.FieldByName("name")->AsString() != name) return;
    read();
  });
}

}  // namespace

// When no account matches, the result keeps its defaults: Found false and Level 9.
TUserAccount FindUserAccount(components::TBRDBTable& users, const std::string& name) {
  TUserAccount account;
  ReadUserRow(users, name, [&] {
    account.Found = true;
    account.Record = users.FieldByName("record")->AsInteger();
    account.Name = name;
    account.Password = users.FieldByName("password")->AsString();
    account.Level = users.FieldByName("access")->AsInteger();
    account.Override = users.FieldByName("override")->AsBoolean();
    account.OutbarWidth = users.FieldByName("outbarwidth")->AsInteger();
  });
  return account;
}

TModuleEntry FindModule(components::TBRDBTable& mnmodcod, int code) {
  TModuleEntry entry;
  const std::string text = std::to_string(code);
  // Code 999990 splits into "99999" and "0"; a code of five digits or fewer has an empty second
  // part.
  const std::string module = text.substr(0, 5);
  const std::string sub = text.size() > 5 ? Trim(text.substr(5)) : std::string();
  mnmodcod.Refresh();
  WithIndex(mnmodcod, "modcode", [&] {
    if (!mnmodcod.FindKey({data::TVariant(module), data::TVariant(sub)})) return;
    // The found row is compared again without surrounding blanks, so a near match of the key
    // search does not count as the module.
    if (Trim(mnmodcod.FieldByName("modcode")->AsString()) != module ||
        Trim(mnmodcod.FieldByName("modcodesub")->AsString()) != sub)
      return;
    entry.Found = true;
    entry.Level = mnmodcod.FieldByName("modaccess")->AsInteger();
    entry.Description = Trim(mnmodcod.FieldByName("moddesc")->AsString());
  });
  return entry;
}

// A result of 0 can mean a missing user, a missing table object or a stored 0; callers cannot tell
// these apart.
int GetUserIntField(TdtaMod& module, const std::string& userName, const std::string& fieldName) {
  if (userName.empty() || module.tblMnpsmainref == nullptr) return 0;
  // Remembered so that a table the caller had open stays open, while one opened here is closed
  // again on both paths.
  const bool wasOpen = module.tblMnpsmainref->Active();
  if (!wasOpen) OpenTables(module, "mnpsmain", true);
  int value = 0;
  try {
    components::TBRDBTable& users = *module.tblMnpsmainref;
    ReadUserRow(users, userName, [&] { value = users.FieldByName(fieldName)->AsInteger(); });
  } catch (...) {
    if (!wasOpen) OpenTables(module, "mnpsmain", false);
    throw;
  }
  if (!wasOpen) OpenTables(module, "mnpsmain", false);
  return value;
}

// Leaves its verdict in AccessGranted as well as in the result. Opens mnmodcod if needed and
// leaves it open.
bool TModuleAccess::CheckModuleAccess(int code, bool makeCurrent) {
  state_.AccessGranted = true;
  components::TBRDBTable& modules = *module_.tblMnmodcod;
  if (!modules.Active()) OpenTables(module_, "mnmodcod", true);
  if (code == 0) {
    state_.AccessGranted = false;
  } else {
    const TModuleEntry entry = FindModule(modules, code);
    if (!entry.Found) {
      ShowMessageByKind("Module " + std::to_string(code) + " not in module access file", "warning");
    } else if (entry.Level < state_.CurrentUserLevel) {
      state_.AccessGranted = false;
    }
  }
  if (state_.AccessGranted) return true;

  state_.MakeCurrentUser = makeCurrent;
  {
    TMainWindowHidden hidden(code == kLoginModule && !state_.MainLoopStarted);
    ShowForm(forms_, "TfrmAccess", code);
  }
  if (state_.AccessGranted) {
    // Read after the form has closed, for whoever CurrentUserName names by then.
    const int width = GetUserIntField(module_, state_.CurrentUserName, "outbarwidth");
    state_.OutbarWidth = width != 0 ? width : 142;
  }
  return state_.AccessGranted;
}

bool TRecordingAccessCheck::CheckModuleAccess(int code, bool makeCurrent) {
  // Code 999990 with makeCurrent true is recorded as "999990 1".
  Asked.push_back(std::to_string(code) + " " + (makeCurrent ? "1" : "0"));
  if (Answers.empty()) return Default;
  const bool answer = Answers.front();
  Answers.erase(Answers.begin());
  return answer;
}

void SetAccessCheck(TAccessCheck* check) { g_access_check = check; }
TAccessCheck* InstalledAccessCheck() { return g_access_check; }

bool CheckModuleAccess(int code, bool makeCurrent) {
  return g_access_check != nullptr && g_access_check->CheckModuleAccess(code, makeCurrent);
}

}  // namespace brask::shell
