/*
 * Opens the program's tables in a fixed order on one database connection and closes them together.
 * The folder must be set before opening, and changing it closes whatever is open.
 */
#include "app/shell/folder_modules.h"

#include <cctype>

#include "app/shell/default_rows.h"
#include "app/shell/program_state.h"
#include "app/shell/startup_view.h"
#include "app/shell/table_access.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"

namespace brask::shell {

TFolderModules::TFolderModules(const TProgramState& state) : state_(state) {}

TFolderModules::~TFolderModules() { CloseAllTables(); }

const std::vector<std::string>& TFolderModules::OpenedTableNames() {
  static const std::vector<std::string> names = {
      "prefer", "nextnum", "mnmodcod", "mnpsmain", "company", "contact",  "confest", "business", "area",
      "festival", "town",  "fieldexp", "visit",    "sgroup",  "email",    "sms",     "smsgate",  "smserror",
      "maincol", "usercol", "source",  "salute",   "import",  "group",    "groupdet", "spamchek", "oimpsrce"};
  return names;
}

void TFolderModules::SetDataDirectory(const std::string& directory) {
  CloseAllTables();
  directory_ = directory;
}

// Expects nothing to be open, as tables are appended to tables_ and use_ is replaced. The rows are
// added before this object opens its tables, and the password is given to the session before the
// first table needs it.
void TFolderModules::OpenAllTables(IStartupView* view) {
  AddOpenTimeRows(directory_, state_);
  use_ = std::make_unique<TDatabaseUse>(directory_);
  use_->Session().AddPassword(state_.Settings.TablePassword);
  for (const std::string& name : OpenedTableNames()) {
    if (view) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      view->SetStatusText("Opening " + upper + ".DAT...");
    }
    tables_.push_back(OpenTable(use_->Database(), name));
  }
}

void TFolderModules::CloseAllTables() {
  // The tables go first because they were opened on the database that use_ holds.
  tables_.clear();
  use_.reset();
}

}  // namespace brask::shell
