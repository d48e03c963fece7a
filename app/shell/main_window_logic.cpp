/*
 * Drives the main window's start and exit through the view and grid interfaces. SetModules must
 * come before FirstActivation, which returns at once while the table module is null and so can be
 * tried again later. CloseQuery settles the user's answer before anything is touched, then stores
 * the layout and calls CloseFiles, which swallows failures so that the exit still goes through.
 */
#include "app/shell/main_window_logic.h"

#include <cstdio>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/folder_files.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"

namespace brask::shell {

namespace {

// Walks the module's components, picks those of type T by dynamic_cast and closes the ones the
// predicate accepts; the try sits inside the loop so that one failure does not stop the rest. A
// null module is a no-op.
template <class T>
void CloseEach(data::TComponent* module, bool (*wanted)(T*)) {
  if (module == nullptr) return;
  for (int i = 0; i < module->ComponentCount(); ++i) {
    auto* c = dynamic_cast<T*>(module->Components(i));
    if (c == nullptr || !wanted(c)) continue;
    try {
      c->Close();
    } catch (...) {
      // A table that will not close is left to the end of the program.
    }
  }
}

bool HasTableName(components::TBRDBTable* t) { return !t->TableName().empty(); }
bool AnyQuery(components::TBRDBQuery*) { return true; }

// Pairs BeginWait with EndWait on every way out of the scope, exceptions included, so the
// hour-glass cannot stay on.
class TWaitScope {
 public:
  explicit TWaitScope(TMainFormView& view) : view_(view) { view_.BeginWait(); }
  ~TWaitScope() { view_.EndWait(); }

 private:
  TMainFormView& view_;
};

}  // namespace

std::string CountPanelText(int count) { return "Count: " + std::to_string(count); }

std::string DateTimePanelText(double now) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  data::DecodeTime(now, hour, minute, second, msec);
  // "hh:mm" needs five characters and the terminator; seconds are dropped, not rounded, so
  // 09:05:59 shows as "09:05".
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", hour, minute);
  return data::DateToText(now) + " " + time;
}

std::string InsertPanelText(bool overwrite) { return overwrite ? "Ovr" : "Ins"; }

void TMainWindowLogic::FirstActivation() {
  if (activation_done_ || activation_running_ || terminated_ || mod_ == nullptr) return;
  activation_running_ = true;
  struct TRunning {
    // Clears the flag on each exit. If something throws before activation_done_ is set, a later
    // call may start over; a nested call during the run returns at once.
    bool& flag;
    ~TRunning() { flag = false; }
  } running{activation_running_};

  if (FindFile(dir_, std::vector<std::string>{"sch", "sch."}).empty() && !CheckModuleAccess(kLoginModule, true)) {
    terminated_ = true;
    view_.Terminate(2);
    return;
  }
  view_.ApplySkins(!state_.NoTheme, state_.ExtendedBorders);
  view_.SetSidePanelWidth(state_.OutbarWidth);
  grid_.Prepare();
  // Set after Prepare, which must run only once, and before Load, so a failing load does not bring
  // the whole activation round again.
  activation_done_ = true;
  if (mod_->tblPrefer != nullptr && mod_->tblPrefer->Active()) {
    mod_->tblPrefer->First();
    if (!mod_->tblPrefer->Eof()) state_.CompanyName = mod_->tblPrefer->FieldByName("coname")->AsString();
  }
  SetMainCaption(state_.CompanyName);
  UpdateStatusBar();
  grid_.Load();
}

bool TMainWindowLogic::CloseQuery() {
  if (FindFile(dir_, state_.ExitMarkerFile).empty() && !AskConfirm("Are you sure you want to exit?"))
    return false;
  try {
    grid_.StoreLayout();
  } catch (...) {
    // The layout is a convenience: a file that cannot be written never
    // keeps the program open.
  }
  TWaitScope wait(view_);
  view_.SetStatusText("Closing files ... Please wait");
  CloseFiles();
  return true;
}

void TMainWindowLogic::CloseFiles() {
  // Declared first so that its destructor runs last, after both query loops; the files stay if the
  // grid's query is still open. The catch is needed because an exception leaving a destructor ends
  // the program.
  struct TScratch {
    TMainGrid& grid;
    const std::string& dir;
    ~TScratch() {
      // Whatever failed before, the scratch table goes once nothing reads it.
      const std::string name = grid.ScratchName();
      if (name.empty() || grid.QueryActive()) return;
      try {
        DeleteTableFiles(name, dir);
      } catch (...) {
      }
    }
  } scratch{grid_, dir_};
  try {
    if (components::TBRDBSession* session = components::GetDefaultSession()) session->SetActive(false);
  } catch (...) {
  }
  CloseEach<components::TBRDBTable>(mod_, HasTableName);
  CloseEach<components::TBRDBQuery>(mod_, AnyQuery);
  CloseEach<components::TBRDBQuery>(qry_, AnyQuery);
}

}  // namespace brask::shell
