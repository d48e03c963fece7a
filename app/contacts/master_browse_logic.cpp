/*
 * Runs the browsing, adding, changing and deleting of rows in one master table, chosen by tag.
 * Show sets master_, and the later methods take the component, access codes and wording from it,
 * so the same code serves different tables. Deletes also refresh a twin component of the table.
 * TableSelector in the program state carries the choice to the detail form.
 */
#include "app/contacts/master_browse_logic.h"

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

// Whether a contact's field holds record, found by a locate in the
// contacts' look-up twin, which keeps its row.
bool UsedByContact(components::TBRDBTable& contacts, const std::string& field, int record) {
  if (!contacts.Active()) return false;
  contacts.Refresh();
  // Locate moves the cursor, so controls stay off until the bookmark has put it back.
  contacts.DisableControls();
  const data::TBookmark here = contacts.GetBookmark();
  bool found = false;
  try {
    found = contacts.Locate(field, data::TVariant(record), 0);
  } catch (...) {
    contacts.EnableControls();
    throw;
  }
  if (!here.empty() && contacts.BookmarkValid(here)) contacts.GotoBookmark(here);
  contacts.EnableControls();
  return found;
}

struct TBusy {
  explicit TBusy(TMasterBrowseView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }
  TMasterBrowseView& view_;
};

}  // namespace

components::TBRDBTable& MasterComponent(shell::TdtaMod& module, const TMasterTable& master) {
  return *module.TableComponent(master.Table);
}

// The twin's name is the table's with "ref" added: area gives arearef.
components::TBRDBTable& MasterTwin(shell::TdtaMod& module, const TMasterTable& master) {
  return *module.TableComponent(master.Table + "ref");
}

data::TDataSource* MasterSource(shell::TdtaMod& module, const TMasterTable& master) {
  const std::string& t = master.Table;
  if (t == "festival") return module.dtsFestival;
  if (t == "area") return module.dtsArea;
  if (t == "town") return module.dtsTown;
  if (t == "source") return module.dtsSource;
  if (t == "salute") return module.dtsSalute;
  if (t == "group") return module.dtsGroup;
  if (t == "sgroup") return module.dtsSgroup;
  return module.dtsBusiness;
}

void TMasterBrowseLogic::Show(int tag) {
  // Set first, since the calls below read it. Only the address is kept, so the entry must stay in
  // place as long as this object uses it.
  master_ = &MasterByTag(tag);
  view_.SetCaption(master_->BrowseCaption);
  view_.SetHelpContext(master_->BrowseHelp);
  view_.ShowTable(MasterSource(module_, *master_));
  view_.ShowAssign(master_->Table == "group");
  components::TBRDBTable& table = MasterComponent(module_, *master_);
  if (table.Active()) table.First();
  view_.FocusGrid();
}

int TMasterBrowseLogic::Current() { return CurrentRecord(MasterComponent(module_, *master_)); }

void TMasterBrowseLogic::OpenDetail(int tag, int code) {
  // TfrmBusidet picks its table from TableSelector in its constructor, so it is set before
  // ShowForm. Both ways out put "N/A" back and return the focus, also when access is refused.
  state_.TableSelector = master_->Selector;
  try {
    if (shell::CheckModuleAccess(code, false)) shell::ShowForm(forms_, "TfrmBusidet", tag);
  } catch (...) {
    state_.TableSelector = "N/A";
    view_.FocusGrid();
    throw;
  }
  state_.TableSelector = "N/A";
  view_.FocusGrid();
}

void TMasterBrowseLogic::AddPressed() { OpenDetail(1, master_->AddCode); }

void TMasterBrowseLogic::ChangePressed() {
  if (Current() <= 0) return;
  OpenDetail(2, master_->ChangeCode);
}

bool TMasterBrowseLogic::InUse(int record) {
  const std::string& t = master_->Table;
  if (t == "source") return UsedByContact(*module_.tblContactref, "sourcerecno", record);
  if (t == "salute") return UsedByContact(*module_.tblContactref, "saluterecno", record);
  if (t == "group") return false;
  return shell::IsKeyInUse(module_, {data::TVariant(record)}, t);
}

void TMasterBrowseLogic::DeletePressed() {
  // Kept from before the delete: afterwards the row is no longer there to ask, and the groupdet
  // clean-up still needs its number.
  const int record = Current();
  if (record <= 0) return;
  if (InUse(record)) {
    shell::ShowMessageByKind("Cannot delete " + master_->MessageWord + " data because it is in use", "warning");
    view_.FocusGrid();
    return;
  }
  if (!shell::CheckModuleAccess(master_->DeleteCode, false)) return;
  if (!shell::AskConfirm("Are you sure you want to delete this " + master_->MessageWord + "'s data?")) return;
  components::TBRDBTable& twin = MasterTwin(module_, *master_);
  {
    TBusy busy(view_);
    try {
      MasterComponent(module_, *master_).Delete();
      if (master_->Table == "group") shell::RunSQL("delete from groupdet where grprecno=" + std::to_string(record));
    } catch (...) {
      // The twin is a separate component and has to read the table again to drop the deleted row.
      // That is done on failure too, since the row may already be gone when the groupdet statement
      // throws.
      if (twin.Active()) twin.Refresh();
      throw;
    }
    if (twin.Active()) twin.Refresh();
  }
  view_.FocusGrid();
}

void TMasterBrowseLogic::AssignPressed() {
  if (master_->Table != "group" || Current() <= 0) return;
  // The form gets no group passed in; TGroupMembershipLogic takes tblGroup's current row, which
  // Current has just checked.
  if (shell::CheckModuleAccess(kGroupMembershipModule, false))
    shell::ShowForm(forms_, "TfrmAssign", kGroupMembershipModule);
  view_.FocusGrid();
}

}  // namespace brask::contacts
