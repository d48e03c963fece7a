/*
 * Opens the details form for the current gateway and deletes gateways together with their error
 * codes. Besides the operation code nothing is passed to the details form, which works on the same
 * tblSmsgate, so the table must stay on the chosen row until the form has opened.
 */
#include "app/messaging/smsgate_list_logic.h"

#include <string>

#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::messaging {

using components::TBRDBTable;

void TSmsgatebLogic::Show() { module_.tblSmsgate->First(); }

int TSmsgatebLogic::CurrentRecord() const {
  TBRDBTable& table = *module_.tblSmsgate;
  // A closed table, an empty one and a null record all give 0, which the callers take as no row.
  if (!table.Active() || table.IsEmpty()) return 0;
  data::TField* record = table.FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

void TSmsgatebLogic::OpenDetails(int code) { shell::ShowForm(forms_, "TfrmSmsgated", code); }

void TSmsgatebLogic::AddPressed() { OpenDetails(kGatewayAdd); }

void TSmsgatebLogic::ChangePressed() {
  if (CurrentRecord() > 0) OpenDetails(kGatewayChange);
}

void TSmsgatebLogic::DisplayPressed() {
  if (CurrentRecord() > 0) OpenDetails(kGatewayDisplay);
}

void TSmsgatebLogic::DeletePressed() {
  // Kept from before the delete, because the error codes must still be found by this number once
  // the row is gone.
  const int record = CurrentRecord();
  if (record <= 0) return;
  TBRDBTable& prefer = *module_.tblPrefer;
  // Rereads the preferences so that a recent choice of gateway counts; an empty table or a null
  // reference blocks nothing.
  prefer.Refresh();
  prefer.First();
  data::TField* inUse = prefer.FieldByName("smsgaterecno");
  if (!prefer.IsEmpty() && !inUse->IsNull() && inUse->AsInteger() == record) {
    shell::ShowMessageByKind("SMS gateway data cannot be deleted because it is referenced by the Preferences table",
                             "warning");
    return;
  }
  if (!shell::AskConfirm("Are you sure you want to delete this SMS gateway's data and all its error codes?")) return;
  module_.tblSmsgate->Delete();
  components::TBRDBQuery& scratch = *module_.qryTemp;
  scratch.Close();
  scratch.SQL().SetText("delete from smserror where smsgaterecno=" + std::to_string(record));
  scratch.ExecSQL();
  for (TBRDBTable* t : {module_.tblSmsgateref, module_.tblSmserror, module_.tblSmserrorref})
    if (t->Active()) t->Refresh();
}

}  // namespace brask::messaging
