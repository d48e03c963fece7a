/*
 * Holds the rules for editing module levels and for rebuilding mnmodcod from the master list
 * mdaccess. RefreshPressed closes the table, runs the script from RefreshScript, removes the
 * scratch table and opens the table again. It carries a failure through those steps and throws it
 * only once the window is usable.
 */
#include "app/shell/module_form_logic.h"

#include <exception>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_temp.h"
#include "app/shell/open_tables.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/database_error.h"

namespace brask::shell {

namespace {

void RunScript(const std::string& sql) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName(kSessionName);
  query.SetDatabaseName(kDatabaseName);
  query.SQL().SetText(sql);
  query.ExecSQL();
}

bool Editing(const components::TBRDBTable& t) { return t.State() == data::dsEdit || t.State() == data::dsInsert; }

}  // namespace

TModuleFormLogic::TModuleFormLogic(TModuleFormView& view, TdtaMod& module, std::string dataDir)
    : view_(view), module_(module), data_dir_(std::move(dataDir)) {}

void TModuleFormLogic::Show() {
  components::TBRDBTable& table = *module_.tblMnmodcod;
  if (!table.Active()) OpenTables(module_, "mnmodcod", true);
  table.First();
}

// The order matters: levels are saved before the table is emptied, and put back after it is
// refilled. A module at level 3 whose master level is 5 ends at 3; a module found only in the
// master list gets the master's level.
std::string TModuleFormLogic::RefreshScript(const std::string& scratch) {
  const std::string saved = "\"" + scratch + "\"";
  return "select modcode, modcodesub, modaccess into " + saved + " from mnmodcod; " +
         "empty table mnmodcod; " +
         "insert into mnmodcod (modcode, modcodesub, moddesc, modaccess, modtype) "
         "select modcode, modcodesub, moddesc, modaccess, modtype from mdaccess ; " +
         // Only the modules the saved copy has take its level; the others
         // keep the master list's.
         "update mnmodcod set mnmodcod.modaccess=b.modaccess from mnmodcod inner join " + saved +
         " b on (mnmodcod.modcode+mnmodcod.modcodesub=b.modcode+b.modcodesub); ";
}

void TModuleFormLogic::RefreshPressed() {
  components::TBRDBTable& table = *module_.tblMnmodcod;
  // A level typed into the grid is kept.
  if (Editing(table)) table.Post();
  view_.SetBusy(true);
  std::exception_ptr failure;
  std::string scratch;
  try {
    table.Close();
    scratch = MakeScratchTableName(data_dir_);
    if (!IsPlainFileName(scratch)) throw data::EDatabaseError("Unusable scratch table name " + scratch);
    RunScript(RefreshScript(scratch));
  } catch (...) {
    // Kept rather than thrown, so that the clean-up, the reopening and SetBusy(false) still run.
    failure = std::current_exception();
  }
  // Empty only when no scratch name was obtained, and then there is nothing to remove.
  if (!scratch.empty()) {
    try {
      RunScript("drop table if exists \"" + scratch + "\"");
    } catch (...) {
      // The files go below in any case.
    }
    DeleteTableFiles(scratch, data_dir_);
  }
  try {
    OpenTables(module_, "mnmodcod", true);
    table.First();
  } catch (...) {
    // The first failure is the one reported; an error in reopening does not replace it.
    if (!failure) failure = std::current_exception();
  }
  view_.SetBusy(false);
  // Comes after SetBusy(false), because a disabled grid cannot take the focus.
  view_.FocusGrid();
  if (failure) std::rethrow_exception(failure);
}

void TModuleFormLogic::ClosePressed() {
  components::TBRDBTable& table = *module_.tblMnmodcod;
  // Unlike Refresh, closing drops a level that has not been posted yet.
  if (Editing(table)) table.Cancel();
  view_.Close();
}

}  // namespace brask::shell
