// Module rights and the current user's data as the main window shows
// them: CheckModuleAccess (may a task open for the current user, or does a
// user with enough rights give name and password for it, or is it the
// start-up login), and the small routines that read or show the current
// user's data (GetUserIntField, UpdateStatusBar, SetMainCaption,
// AddDefaultUserColumns).
//
// CheckModuleAccess(code, makeCurrent):
// 1. AccessGranted := true.
// 2. mnmodcod is refreshed and the code looked up as its first five digits
//    (modcode) and the rest (modcodesub), through the index "modcode",
//    the table's own index restored afterwards.
// 3. Code 0 always asks. A code the table lacks shows the warning "Module
//    <code> not in module access file" and is allowed. A module whose level
//    is below the current user's asks.
// 4. Allowed: true at once, nothing else changes.
// 5. MakeCurrentUser := makeCurrent; for the start-up login (999990) before
//    the message loop runs, the main window is hidden.
// 6. The access form ("TfrmAccess" from the form registry) is shown with
//    the code as its tag and freed, also when it fails.
// 7. The main window comes back (also when the form failed).
// 8. Granted: OutbarWidth := the user's "outbarwidth" (0 counts as 142).
// The form's verdict is AccessGranted.
//
// Callers reach the check through CheckModuleAccess(code, makeCurrent),
// which asks the installed TAccessCheck (the program installs a
// TModuleAccess; tests of other windows a TRecordingAccessCheck). Nothing
// installed refuses every task: a right is never granted by default.
#pragma once

#include <string>
#include <vector>

namespace brask::data {
class TDataSet;
}
namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

class TdtaMod;
class TFormFactory;
struct TProgramState;

// The main window as the shell's routines see it. The main window
// implements it and installs itself; tests record.
class TMainWindowView {
 public:
  virtual ~TMainWindowView() = default;
  // Panel 0 of the status bar.
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // false hides the window; true shows it again and brings it to the front.
  virtual void SetShown(bool shown) = 0;
};

// Records "status <text>", "caption <text>", "hide" and "show".
class TRecordingMainWindow : public TMainWindowView {
 public:
  void SetStatusText(const std::string& text) override { Lines.push_back("status " + text); }
  void SetCaption(const std::string& caption) override { Lines.push_back("caption " + caption); }
  void SetShown(bool shown) override { Lines.push_back(shown ? "show" : "hide"); }
  std::vector<std::string> Lines;
};

// nullptr (the start): the routines below only compute their texts.
void SetMainWindowView(TMainWindowView* view);
TMainWindowView* InstalledMainWindow();

// "Ready - Directory: " + the current directory in capitals + ", User: " +
// CurrentUserName.
std::string StatusBarText(const TProgramState& state);
// Writes StatusBarText into the main window's status bar.
void UpdateStatusBar();
// "QUILM Brask Professional " + the trimmed version + " - " + text.
std::string MainCaption(const TProgramState& state, const std::string& text);
void SetMainCaption(const std::string& text);

// Appends and posts the seven default grid columns of a user to usercol
// (userrecno, fldname, fldtitle, fldalign "L").
void AddDefaultUserColumns(data::TDataSet& usercol, int userRecord);

// An account of mnpsmain as the rights see it.
struct TUserAccount {
  bool Found = false;
  int Record = 0;
  std::string Name;
  std::string Password;  // secret: never shown or logged
  int Level = 9;
  bool Override = false;
  int OutbarWidth = 0;
};
// The account named exactly name (case and blanks count), read afresh
// (the table is refreshed); the table's index and row are restored.
TUserAccount FindUserAccount(components::TBRDBTable& users, const std::string& name);

// A module of mnmodcod.
struct TModuleEntry {
  bool Found = false;
  int Level = 9;
  std::string Description;  // leading and trailing blanks trimmed
};
// The module of code (refreshed first; see above); the table's index and
// row are restored.
TModuleEntry FindModule(components::TBRDBTable& mnmodcod, int code);

// An integer field of the user named userName in mnpsmain; 0 when the
// name is empty or not found. Opens mnpsmain through OpenTables when it
// is closed, and closes it again afterwards.
int GetUserIntField(TdtaMod& module, const std::string& userName, const std::string& fieldName);

class TAccessCheck {
 public:
  virtual ~TAccessCheck() = default;
  virtual bool CheckModuleAccess(int code, bool makeCurrent) = 0;
};

// The program's check, on the table module, the program state and a form
// registry holding "TfrmAccess".
class TModuleAccess : public TAccessCheck {
 public:
  TModuleAccess(TdtaMod& module, TProgramState& state, const TFormFactory& forms)
      : module_(module), state_(state), forms_(forms) {}
  bool CheckModuleAccess(int code, bool makeCurrent) override;

 private:
  TdtaMod& module_;
  TProgramState& state_;
  const TFormFactory& forms_;
};

// Records "<code> <makeCurrent 0/1>" and answers from a queue (then
// Default).
class TRecordingAccessCheck : public TAccessCheck {
 public:
  bool CheckModuleAccess(int code, bool makeCurrent) override;
  std::vector<std::string> Asked;
  std::vector<bool> Answers;
  bool Default = true;
};

// The installed check; nullptr refuses every task.
void SetAccessCheck(TAccessCheck* check);
TAccessCheck* InstalledAccessCheck();
bool CheckModuleAccess(int code, bool makeCurrent);

// The start-up login's module code.
constexpr int kLoginModule = 999990;

}  // namespace brask::shell
