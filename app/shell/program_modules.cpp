/*
 * Holds the data modules of start-up and opens or closes the tables through the table module.
 * SetDataDirectory needs the temp module and CloseModuleQueries the query module to have been made
 * first; OpenAllTables throws without the table module.
 */
#include "app/shell/program_modules.h"

#include <stdexcept>

#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/dta_temp.h"
#include "app/shell/open_tables.h"
#include "app/shell/startup_view.h"

namespace brask::shell {

TProgramModules::TProgramModules() = default;

TProgramModules::~TProgramModules() {
  try {
    // A destructor must not throw: a failed close is dropped and the modules are still freed.
    CloseAllTables();
  } catch (...) {
  }
  qry_.reset();
  mod_.reset();
  temp_.reset();
}

void TProgramModules::CreateTempModule() { temp_ = std::make_unique<TdtaTemp>(); }

void TProgramModules::SetDataDirectory(const std::string& directory) { temp_->SetDataDirectory(directory); }

void TProgramModules::CreateTableModule() { mod_ = std::make_unique<TdtaMod>(); }

void TProgramModules::CreateQueryModule() { qry_ = std::make_unique<TdtaQry>(); }

void TProgramModules::CloseModuleQueries() { qry_->CloseQueries(); }

void TProgramModules::OpenAllTables(IStartupView* view) {
  if (!mod_) throw std::logic_error("The table module does not exist");
  // The callback holds the bare view pointer, so both ways out of this method clear it.
  if (view)
    mod_->OnOpeningTable = [view](const std::string& text) { view->SetStatusText(text); };
  else
    mod_->OnOpeningTable = nullptr;
  try {
    OpenTables(*mod_, "all", true);
  } catch (...) {
    // Only the splash shows the texts, and it goes after start-up.
    mod_->OnOpeningTable = nullptr;
    throw;
  }
  mod_->OnOpeningTable = nullptr;
}

void TProgramModules::CloseAllTables() {
  if (mod_) OpenTables(*mod_, "all", false);
}

}  // namespace brask::shell
