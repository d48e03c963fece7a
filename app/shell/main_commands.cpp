/*
 * Keeps the main window's commands in one table and runs them. Run finds an entry by name, deals
 * with the grid, window and idle families itself and passes the rest to RunForm. RunForm asks
 * ResolveCommand what to open, checks the right, shows the form and then carries out the follow-up
 * step. Forms report back through change flags in the shared program state, which RunForm reads
 * once the form has closed. A new form command therefore needs both a table entry and a case in
 * ResolveCommand.
 */
#include "app/shell/main_commands.h"

#include <cstring>
#include <set>
#include <stdexcept>

#include "app/shell/form_factory.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"

namespace brask::shell {

namespace {

using K = TEntryKind;
using F = TCommandFamily;

constexpr const char* kFile = "&File";
constexpr const char* kReports = "&Reports";
constexpr const char* kSecurity = "&Security";
constexpr const char* kHelp = "&Help";
constexpr const char* kCompanies = "Manage Companies";
constexpr const char* kContacts = "Manage Contacts";
constexpr const char* kMisc = "Miscellaneous";

// The tag is fixed at 0, so the code functions below can tell menu entries of one family apart by
// name only.
TCommandEntry Menu(const char* name, F family, const char* caption, const char* menu, bool visible = true,
                   const char* shortcut = "") {
  return {name, K::Menu, family, caption, "", 0, visible, menu, shortcut};
}
// A tag left at 0 matches no choice in Choose, so such a button gets its family's fall-back
// wherever a code is chosen.
TCommandEntry Button(const char* name, F family, const char* caption, const char* hint, int tag = 0) {
  return {name, K::Button, family, caption, hint, tag, true, "", ""};
}
// The section heading is stored in the field that holds the menu of a menu item.
TCommandEntry Panel(const char* name, F family, const char* caption, const char* section) {
  return {name, K::Panel, family, caption, "", 0, true, section, ""};
}

// The names are plain C strings, so == would compare addresses instead of text.
bool Named(const TCommandEntry& entry, const char* name) { return std::strcmp(entry.Name, name) == 0; }

// A family chooses by the menu item's name or the button's tag; anything
// else gets the fall-back.
struct TChoice {
  // nullptr in a choice meant for buttons only.
  const char* Name;
  // 0 in a choice meant for menu items only.
  int Tag;
  int Code;
};
// Takes the first choice that fits, looking at the name for menu items and at the tag for buttons.
// In SendCode the "spdLabel" button with tag 3 passes over the choice with tag 1 and gets 600025,
// while "spdEmail" with tag 2 fits neither and gets the fall-back 800030. A panel entry fits no
// choice.
int Choose(const TCommandEntry& entry, std::initializer_list<TChoice> choices, int fallback) {
  for (const TChoice& c : choices) {
    if (entry.Kind == K::Menu && c.Name != nullptr && Named(entry, c.Name)) return c.Code;
    if (entry.Kind == K::Button && c.Tag != 0 && entry.Tag == c.Tag) return c.Code;
  }
  return fallback;
}

}  // namespace

const std::vector<TCommandEntry>& MainCommandEntries() {
  // Built at the first call and constant from then on, so references and pointers to its entries
  // stay valid while the program runs.
  static const std::vector<TCommandEntry> entries = {
      Menu("mnuContact", F::Contacts, "Manage Contact Data By Company", kFile),
      Menu("mnuQuickcontact", F::QuickEntry, "&Quick Entry By Contact", kFile),
      Menu("mnuContactcomm", F::Meetings, "Manage Data For Meetings", kFile),
      Menu("mnu11k", F::ImportList, "Import 11K", kFile, false),
      Menu("mnuDupchek", F::Duplicates, "Perform Duplicate Chec&ks", kFile),
      Menu("mnuAdvsrch", F::Search, "&Search/Export Contacts", kFile),
      Menu("mnuSendsms", F::Send, "Send SMS", kFile),
      Menu("mnuSendemail", F::Send, "Send E-Mail", kFile),
      Menu("mnuFax", F::Fax, "Send &Fax", kFile, false),
      Menu("mnuBusiness", F::MasterData, "Manage &Business Type Data", kFile),
      Menu("mnuSpecial", F::MasterData, "Manage Special &Occasion Data", kFile),
      Menu("mnuArea", F::MasterData, "Manage Ar&ea Data", kFile),
      Menu("mnuTown", F::MasterData, "Manage &Town Data", kFile),
      Menu("mnuSource", F::MasterData, "Manage So&urce Data", kFile),
      Menu("mnuSalute", F::MasterData, "Manage Salutations Data", kFile),
      Menu("mnuEmail", F::EmailMessages, "Manage &E-Mail Messages", kFile),
      Menu("mnuGroup", F::MasterData, "Manage &Group Data", kFile),
      Menu("mnuPrefer", F::Preferences, "Change &Preferences", kFile),
      Menu("mnuImport", F::Import, "&Import Contacts From Outlook (Express)", kFile),
      Menu("mnuImpother", F::Import, "Import Contacts From Other Software", kFile),
      Menu("mnuRefresh", F::Refresh, "&Refresh Data", kFile),
      Menu("mnuColumns", F::Columns, "Manage Columns", kFile),
      Menu("mnuSmsgate", F::SmsGateways, "Manage SMS &Gateway Data", kFile, false),
      Menu("mnuBackup", F::Backup, "&Backup Data Files", kFile),
      Menu("mnuRestore", F::Backup, "&Restore Data Files", kFile),
      Menu("mnuExit", F::Exit, "E&xit Program", kFile),
      Menu("mnuConanalysis", F::Reports, "Print Meetin&g Analysis Report", kReports),
      Menu("mnuRefprov", F::Reports, "Print Referral &Provision Analysis Report", kReports),
      Menu("mnuRefrct", F::Reports, "Print Referral &Receipt Analysis Report", kReports),
      Menu("mnuCreminder", F::Reports, "Print Contact Re&minder Report", kReports),
      Menu("mnuBday", F::Reports, "Print &Birthday List", kReports),
      Menu("mnuMaillbl", F::Send, "Print &Mailing Labels", kReports),
      Menu("mnuSuper", F::Supervisor, "Change &Supervisor's Name And Password", kSecurity),
      Menu("mnuUser", F::Users, "Manage &Users' Names And Passwords", kSecurity),
      Menu("mnuModule", F::ModuleLevels, "Manage &Module Access Levels", kSecurity),
      Menu("mnuHelp", F::HelpContents, "Display Help &Contents", kHelp, true, "F1"),
      Menu("mnuAbout", F::About, "&About This Program", kHelp),
      Button("spdCompany", F::Contacts, "Company", "Manage contacts by company"),
      Button("spdQuick", F::QuickEntry, "Quick", "Quick entry of contacts"),
      Button("spdMeeting", F::Meetings, "Meeting", "Manage contact communications data"),
      Button("spdAdvsrch", F::Search, "Search", "Search/Export data"),
      Button("spdBusiness", F::MasterData, "Business", "Manage business data", 1),
      Button("spdOccasion", F::MasterData, "Occasion", "Manage special occasion data", 2),
      Button("spdArea", F::MasterData, "Area", "Manage area data", 3),
      Button("spdTown", F::MasterData, "Town", "Manage town data", 4),
      Button("spdSms", F::Send, "SMS", "Send SMS", 1),
      Button("spdEmail", F::Send, "E-Mail", "Send e-mail", 2),
      Button("spdPrefer", F::Preferences, "Preferences", "Change preferences"),
      Button("spdExit", F::Exit, "Exit", "Exit program"),
      Button("spdSource", F::MasterData, "Source", "Manage source data", 5),
      Button("spdSalute", F::MasterData, "Salutation", "Manage salutation data", 6),
      Button("spdLabel", F::Send, "Labels", "Print mailing labels", 3),
      Button("spdGroup", F::MasterData, "Group", "Manage group data", 7),
      Button("spdDupchek", F::Duplicates, "Duplicates", "Perform duplicate checks"),
      Panel("optCompanyAdd", F::CompanyAdd, "Add", kCompanies),
      Panel("optCompanyChange", F::CompanyChange, "Change", kCompanies),
      Panel("optCompanyDisplay", F::CompanyDisplay, "Display", kCompanies),
      Panel("optContactAdd", F::ContactAdd, "Add", kContacts),
      Panel("optContactChange", F::ContactChange, "Change", kContacts),
      Panel("optContactDisplay", F::ContactDisplay, "Display", kContacts),
      Panel("optContactDelete", F::ContactDelete, "Delete", kContacts),
      Panel("optRefresh", F::Refresh, "Refresh Data", kMisc),
      Panel("optColumns", F::Columns, "Manage Columns", kMisc),
  };
  return entries;
}

// Compares the exact text, case included, and answers nullptr for an unknown name. The pointer
// leads into the static table, so the caller must not free it.
const TCommandEntry* FindCommandEntry(const std::string& name) {
  for (const TCommandEntry& e : MainCommandEntries())
    if (name == e.Name) return &e;
  return nullptr;
}

// Menu items and buttons need separate lists because their fall-backs differ. Both routes to the
// same data must end in the same code: "mnuArea" and the button with tag 3 both give 500200.
int MasterDataCode(const TCommandEntry& entry) {
  // "mnuSpecial" is not listed and gets its code through the fall-back 500100, the same code as
  // the button with tag 2.
  if (entry.Kind == K::Menu)
    return Choose(entry,
                  {{"mnuBusiness", 0, 400100},
                   {"mnuArea", 0, 500200},
                   {"mnuTown", 0, 500300},
                   {"mnuSource", 0, 500400},
                   {"mnuSalute", 0, 500500},
                   {"mnuGroup", 0, 500600}},
                  500100);
  // The table's buttons of this family use the tags 1 to 7, which are all listed, so the fall-back
  // is left for other tags.
  return Choose(entry,
                {{nullptr, 1, 400100},
                 {nullptr, 2, 500100},
                 {nullptr, 3, 500200},
                 {nullptr, 4, 500300},
                 {nullptr, 5, 500400},
                 {nullptr, 6, 500500},
                 {nullptr, 7, 500600}},
                500400);
}

// Both e-mail entries rely on the fall-back 800030: "mnuSendemail" has no choice of its own and
// "spdEmail" has tag 2. A new entry of this family without a choice here would act as an e-mail
// command.
int SendCode(const TCommandEntry& entry) {
  return Choose(entry, {{"mnuSendsms", 1, 900030}, {"mnuMaillbl", 3, 600025}}, 800030);
}

// "mnuConanalysis" is the report that takes the fall-back 600000.
int ReportCode(const TCommandEntry& entry) {
  return Choose(entry,
                {{"mnuRefprov", 0, 600005}, {"mnuRefrct", 0, 600010}, {"mnuCreminder", 0, 600015}, {"mnuBday", 0, 600020}},
                600000);
}

// "mnuBackup" takes the fall-back 900300.
int BackupCode(const TCommandEntry& entry) { return Choose(entry, {{"mnuRestore", 0, 900400}}, 900300); }

// "mnuImpother" takes the fall-back 300120.
int ImportCode(const TCommandEntry& entry) { return Choose(entry, {{"mnuImport", 0, 300115}}, 300120); }

TCommandAction ResolveCommand(const TCommandEntry& entry) {
  using A = TAfterCommand;
  // Without a default branch, a compiler that warns about unhandled enumerators points here when a
  // family is added.
  switch (entry.Family) {
    case F::Contacts:
      return {100100, "TfrmConbrow", 0, A::ReRunIfGridChanged};
    case F::QuickEntry:
      return {200200, "TfrmCondet", 1, A::ReRunIfGridChanged};
    case F::Meetings:
      return {300005, "TfrmVisitbrow", 0, A::None};
    case F::ImportList:
      return {-1, "Tfrm11K", 0, A::None};
    case F::Duplicates:
      return {200400, "TfrmSpamchek", 0, A::RefreshIfDuplicates};
    case F::Search:
      return {200300, "TfrmAdvsrch", 0, A::None};
    case F::Send: {
      const int code = SendCode(entry);
      // The code serves both as the right to check and as the form's tag, so one form can tell
      // which of the commands opened it. The other families with several codes do the same.
      return {code, "TfrmSendsms", code, A::None};
    }
    case F::MasterData: {
      const int code = MasterDataCode(entry);
      return {code, "TfrmBusibrow", code, A::None};
    }
    case F::EmailMessages:
      return {800000, "TfrmEmailbrow", 800000, A::None};
    case F::Preferences:
      return {300100, "TfrmPrefer", 0, A::SetCaption};
    case F::Import: {
      const int code = ImportCode(entry);
      return {code, "TfrmImport", code, A::RefreshQuietly};
    }
    case F::Columns:
      return {300105, "TfrmMaincols", 0, A::RebuildIfColumnsChanged};
    case F::SmsGateways:
      return {900100, "TfrmSmsgateb", 0, A::None};
    case F::Backup: {
      const int code = BackupCode(entry);
      return {code, "TfrmBackup", code, A::ResetGridScript};
    }
    case F::Reports: {
      const int code = ReportCode(entry);
      return {code, "TfrmReports", code, A::None};
    }
    case F::Supervisor:
      return {300300, "TfrmSuper", 0, A::None};
    case F::Users:
      return {300400, "TfrmUsers", 0, A::None};
    case F::ModuleLevels:
      return {300500, "TfrmModule", 0, A::None};
    case F::About:
      return {-1, "TfrmAbout", 1, A::None};
    case F::Fax:
    case F::Refresh:
    case F::Exit:
    case F::HelpContents:
    case F::CompanyAdd:
    case F::CompanyChange:
    case F::CompanyDisplay:
    case F::ContactAdd:
    case F::ContactChange:
    case F::ContactDisplay:
    case F::ContactDelete:
      // These families leave the switch for the default action, whose empty form name makes
      // RunForm return at once.
      break;
  }
  return {};
}

// The set both sorts the names and drops repeats, such as "TfrmCondet", which the quick-entry
// command adds a second time. The two starting names are forms that the grid opens without going
// through ResolveCommand.
std::vector<std::string> MainWindowFormNames() {
  std::set<std::string> names = {"TfrmCodet", "TfrmCondet"};
  for (const TCommandEntry& e : MainCommandEntries()) {
    const TCommandAction a = ResolveCommand(e);
    if (!a.FormName.empty()) names.insert(a.FormName);
  }
  return {names.begin(), names.end()};
}

void TMainCommands::Run(const std::string& name) {
  const TCommandEntry* entry = FindCommandEntry(name);
  if (entry == nullptr) throw std::invalid_argument("No command named " + name);
  Run(*entry);
}

// Every family that opens no form must be handled in this switch; one that falls to the default
// reaches RunForm, which then does nothing.
void TMainCommands::Run(const TCommandEntry& entry) {
  // After a side-panel item the grid has the keyboard again, whatever the
  // item did.
  struct TRefocus {
    TMainGridActions* grid;
    // Runs at every return below and also when a command throws. FocusGrid must keep its
    // exceptions to itself, because a destructor is noexcept by default and one that got out would
    // end the program.
    ~TRefocus() {
      if (grid) grid->FocusGrid();
    }
  } refocus{entry.Kind == K::Panel ? &grid_ : nullptr};

  switch (entry.Family) {
    case F::Fax:
      return;
    case F::Exit:
      window_.CloseWindow();
      return;
    case F::HelpContents:
      window_.ShowHelpContents();
      return;
    case F::Refresh:
      grid_.Refresh(true);
      return;
    case F::CompanyAdd:
      grid_.AddCompany();
      return;
    case F::CompanyChange:
      grid_.ShowCompany(2);
      return;
    case F::CompanyDisplay:
      grid_.ShowCompany(3);
      return;
    case F::ContactAdd:
      grid_.AddContact();
      return;
    case F::ContactChange:
      grid_.ShowContact(2);
      return;
    case F::ContactDisplay:
      grid_.ShowContact(3);
      return;
    case F::ContactDelete:
      // true makes the grid check the right 200104 before it looks at the row.
      grid_.DeleteContact(true);
      return;
    default:
      RunForm(entry);
  }
}

void TMainCommands::RunForm(const TCommandEntry& entry) {
  const TCommandAction action = ResolveCommand(entry);
  if (action.FormName.empty()) return;
  // A refusal returns before any state is touched, so neither the selector nor a flag changes and
  // no follow-up step runs.
  if (action.ModuleCode >= 0 && !CheckModuleAccess(action.ModuleCode, false)) return;

  if (entry.Family == F::QuickEntry) state_.TableSelector = "quickcontact";
  // Lowered first so that only what this run of the form reports counts afterwards. GridChanged is
  // not lowered here: a change noted earlier still leads to a re-run.
  if (action.After == TAfterCommand::RefreshIfDuplicates) state_.DuplicatesChanged = false;
  if (action.After == TAfterCommand::RebuildIfColumnsChanged) state_.ColumnsChanged = false;

  {
    // What must follow the form even when it raised.
    struct TFinally {
      TMainCommands& self;
      const TCommandEntry& entry;
      TAfterCommand after;
      // Leaves the selector at "N/A" whether the form closed normally or threw.
      ~TFinally() {
        if (entry.Family == F::QuickEntry) self.state_.TableSelector = "N/A";
        // Above 0 while the exception from ShowForm unwinds the stack. After a normal close the
        // switch further down does the refresh, so it must not happen here too.
        if (after == TAfterCommand::RefreshQuietly && std::uncaught_exceptions() > 0) {
          // An exception leaving a destructor during unwinding would end the program. Swallowing
          // it lets the form's own exception travel on to the caller.
          try {
            self.grid_.Refresh(false);
          } catch (...) {
          }
        }
      }
    } finally{*this, entry, action.After};
    // The block ends right after this call, so the selector is back to "N/A" before the follow-up
    // step runs. When the form throws, the switch is not reached.
    ShowForm(forms_, action.FormName, action.FormTag);
  }

  switch (action.After) {
    case TAfterCommand::None:
      break;
    case TAfterCommand::ReRunIfGridChanged:
      if (state_.GridChanged) {
        // Lowered before the re-run, so a re-run that throws is not asked for again by the next
        // command. The other two flags are lowered after their step.
        state_.GridChanged = false;
        grid_.ReRun();
      }
      break;
    case TAfterCommand::RefreshIfDuplicates:
      if (state_.DuplicatesChanged) {
        grid_.Refresh(true);
        state_.DuplicatesChanged = false;
      }
      break;
    case TAfterCommand::SetCaption:
      // Done after each normal close of the form, with no flag to ask whether anything changed.
      SetMainCaption(state_.CompanyName);
      break;
    case TAfterCommand::RefreshQuietly:
      // The counterpart for a form that threw is in the destructor of TFinally.
      grid_.Refresh(false);
      break;
    case TAfterCommand::RebuildIfColumnsChanged:
      if (state_.ColumnsChanged) {
        grid_.RebuildColumns();
        state_.ColumnsChanged = false;
      }
      break;
    case TAfterCommand::ResetGridScript:
      grid_.ResetScript();
      break;
  }
}

}  // namespace brask::shell
