// The main window's commands as data: every menu item, tool-bar button and
// side-panel item (TCommandEntry: its name, caption, hint, tag and the
// handler family it belongs to), what each one opens (ResolveCommand: the
// module code checked, the form opened by name and its tag, what happens
// afterwards), and TMainCommands, which runs them: the right checked
// through CheckModuleAccess (a refusal ends the command silently), the
// form created from the registry, tagged, shown modally and freed (also
// when it raises, which then propagates), and the afterwards step. The
// grid's own commands (add, change, display and delete of companies and
// contacts, refresh, columns) go to TMainGridActions, which checks their
// rights itself where a row decides whether there is anything to do.
#pragma once

#include <string>
#include <vector>

namespace brask::shell {

class TFormFactory;
struct TProgramState;

enum class TEntryKind { Menu, Button, Panel };

enum class TCommandFamily {
  Contacts,       // companies and contacts browser
  QuickEntry,     // the contact form in quick-entry mode
  Meetings,
  ImportList,     // e-mail address lists (no right checked)
  Duplicates,
  Search,
  Send,           // SMS, e-mail and mailing labels by name or tag
  Fax,            // nothing
  MasterData,     // business types, occasions, areas, towns, sources, salutations, groups
  EmailMessages,
  Preferences,
  Import,         // contact imports by name
  Refresh,
  Columns,
  SmsGateways,
  Backup,         // backup and restore by name
  Exit,
  Reports,        // by name
  Supervisor,
  Users,
  ModuleLevels,
  HelpContents,
  About,
  CompanyAdd,
  CompanyChange,
  CompanyDisplay,
  ContactAdd,
  ContactChange,
  ContactDisplay,
  ContactDelete,
};

struct TCommandEntry {
  const char* Name;     // mnu..., spd..., or the side panel's opt...
  TEntryKind Kind;
  TCommandFamily Family;
  const char* Caption;  // "&" marks the accelerator
  const char* Hint;     // buttons only
  int Tag;              // buttons: the tag the family's handler reads
  bool Visible;
  const char* Menu;     // menu items: the menu ("&File", ...); panel items: the section
  const char* Shortcut; // "F1" or empty
};

// Every entry: the menu items in menu order, then the 17 buttons in
// tool-bar order, then the side panel's items by section.
const std::vector<TCommandEntry>& MainCommandEntries();
const TCommandEntry* FindCommandEntry(const std::string& name);

// What happens after the form has closed.
enum class TAfterCommand {
  None,
  ReRunIfGridChanged,     // GridChanged: cleared, the grid re-run, the count shown
  RefreshIfDuplicates,    // DuplicatesChanged: refreshed with the message, cleared
  SetCaption,             // the caption rebuilt with CompanyName
  RefreshQuietly,         // refreshed without message, also when the form raised
  RebuildIfColumnsChanged,
  ResetGridScript,        // the grid query closed, given the script again and opened
};

struct TCommandAction {
  int ModuleCode = -1;    // -1: no right to check
  std::string FormName;   // empty: no form
  int FormTag = 0;
  TAfterCommand After = TAfterCommand::None;
};

// The form families' choices by the entry's name (menu items) or tag
// (buttons), with their fall-backs.
int MasterDataCode(const TCommandEntry& entry);
int SendCode(const TCommandEntry& entry);
int ReportCode(const TCommandEntry& entry);
int BackupCode(const TCommandEntry& entry);
int ImportCode(const TCommandEntry& entry);
// The action of a form-opening entry; the grid's, refresh, exit and help
// entries answer no form (TMainCommands handles them itself).
TCommandAction ResolveCommand(const TCommandEntry& entry);
// Every form the main window opens by name (the commands' and the grid's
// "TfrmCodet" and "TfrmCondet"), sorted, each once.
std::vector<std::string> MainWindowFormNames();

// The grid as the commands see it (the main grid implements it).
class TMainGridActions {
 public:
  virtual ~TMainGridActions() = default;
  virtual void ReRun() = 0;           // the script run again, the count shown
  virtual void Refresh(bool withMessage) = 0;
  virtual void RebuildColumns() = 0;  // from the user's column rows
  virtual void ResetScript() = 0;     // closed, the script set again, opened
  virtual void AddCompany() = 0;
  virtual void ShowCompany(int tag) = 0;  // 2 change, 3 display
  virtual void AddContact() = 0;
  virtual void ShowContact(int tag) = 0;  // 2 change, 3 display
  virtual void DeleteContact(bool fromPanel) = 0;
  virtual void FocusGrid() = 0;
};

// What the commands ask of the window itself.
class TMainCommandWindow {
 public:
  virtual ~TMainCommandWindow() = default;
  virtual void CloseWindow() = 0;
  virtual void ShowHelpContents() = 0;
};

class TMainCommands {
 public:
  TMainCommands(TProgramState& state, const TFormFactory& forms, TMainGridActions& grid, TMainCommandWindow& window)
      : state_(state), forms_(forms), grid_(grid), window_(window) {}

  // Runs entry (see above).
  void Run(const TCommandEntry& entry);
  // By name; an unknown name throws std::invalid_argument.
  void Run(const std::string& name);

 private:
  void RunForm(const TCommandEntry& entry);

  TProgramState& state_;
  const TFormFactory& forms_;
  TMainGridActions& grid_;
  TMainCommandWindow& window_;
};

}  // namespace brask::shell
