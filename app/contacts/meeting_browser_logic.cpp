/*
 * Decides when a meeting may be added, opened or deleted, and leaves the display to the view.
 */
#include "app/contacts/meeting_browser_logic.h"

#include "app/contacts/form_rules.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "components/brdb_table.h"

namespace brask::contacts {

namespace {

struct TBusy {
  explicit TBusy(TMeetingBrowserView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }
  TMeetingBrowserView& view_;
};

}  // namespace

void TMeetingBrowserLogic::Show() {
  view_.ShowTable(module_.dtsVisit);
  view_.FocusGrid();
}

// Adding looks at the contacts, the other codes at the current meeting. The early returns open
// nothing and leave the focus where it is.
void TMeetingBrowserLogic::Open(int code) {
  if (code == kMeetingAdd) {
    components::TBRDBTable& contacts = *module_.tblContact;
    if (!contacts.Active() || contacts.IsEmpty()) return;
  } else if (CurrentRecord(*module_.tblVisit) <= 0) {
    return;
  }
  if (shell::CheckModuleAccess(code, false)) shell::ShowForm(forms_, "TfrmVisitdet", code);
  view_.FocusGrid();
}

void TMeetingBrowserLogic::DeletePressed() {
  if (CurrentRecord(*module_.tblVisit) <= 0) return;
  if (!shell::CheckModuleAccess(kMeetingDelete, false)) return;
  if (shell::AskConfirm("Are you sure you want to delete this meeting data?")) {
    // Created after the question is answered, so the hourglass covers the deletion alone and ends
    // even if Delete throws.
    TBusy busy(view_);
    module_.tblVisit->Delete();
  }
  view_.FocusGrid();
}

}  // namespace brask::contacts
