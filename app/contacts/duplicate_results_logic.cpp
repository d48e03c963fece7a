/*
 * Lets the user work through the rows of qrySpamchek and change, display or delete the contact of
 * the current row. An action starts with Current, which gives 0 when there is no usable row, and
 * goes on only when the module check passes. The contact table is borrowed under a
 * TKeepTableSetup, spamchek is then brought into line by SQL, and Reopen runs the query again and
 * chooses the row to stand on. DuplicatesChanged in the shared program state carries the news of a
 * change between the contact form and this class.
 */
#include "app/contacts/duplicate_results_logic.h"

#include <algorithm>

#include "app/contacts/duplicate_check.h"
#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "app/shell/scope_guards.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

// Holds the view busy for one scope. The destructor ends it, so a return or an exception cannot
// leave the window busy; the view must outlive the object.
struct TBusy {
  explicit TBusy(TDuplicateResultsView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }
  TDuplicateResultsView& view_;
};

// Runs one statement with the texts bound as string parameters and conrecno as an integer. Binding
// keeps a quote inside a value, as in O'Brien, from ending the SQL literal. The statement must
// contain :nConrecno and the names listed in texts.
void RunWithParams(const std::string& sql, const std::vector<std::pair<const char*, std::string>>& texts,
                   int conrecno) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName("Default");
  query.SetDatabaseName("MyData");
  query.SQL().SetText(sql);
  for (const auto& [name, value] : texts) {
    components::TBRDBParam* param = query.ParamByName(name);
    param->SetDataType(data::ftString);
    param->SetAsString(value);
  }
  query.ParamByName("nConrecno")->SetAsInteger(conrecno);
  query.ExecSQL();
}

}  // namespace

void TDuplicateResultsLogic::Show() {
  components::TBRDBQuery& query = *queries_.qrySpamchek;
  query.Close();
  query.Open();
  view_.ShowQuery(queries_.dtsSpamchek);
  view_.FocusGrid();
}

void TDuplicateResultsLogic::Closing() { queries_.qrySpamchek->Close(); }

// Gives 0 for a closed or empty query and for a null conrecno, so callers need only one test,
// contact <= 0.
int TDuplicateResultsLogic::Current() {
  components::TBRDBQuery& query = *queries_.qrySpamchek;
  if (!query.Active() || query.IsEmpty()) return 0;
  data::TField* field = query.FieldByName("conrecno");
  return field->IsNull() ? 0 : field->AsInteger();
}

void TDuplicateResultsLogic::Reopen(int conrecno, int row) {
  components::TBRDBQuery& query = *queries_.qrySpamchek;
  query.Close();
  query.Open();
  if (query.IsEmpty()) return;
  if (conrecno > 0 && query.Locate("conrecno", data::TVariant(conrecno), 0)) return;
  // The row number is kept within the rows that are left: if the last of 5 rows was deleted, row 5
  // becomes 4. The empty test above matters here, because clamp needs an upper bound of at least
  // 1.
  query.SetRecNo(std::clamp(row, 1, query.RecordCount()));
}

void TDuplicateResultsLogic::DeletePressed() {
  const int contact = Current();
  if (contact <= 0 || !shell::CheckModuleAccess(200104, false)) return;
  if (shell::IsKeyInUse(module_, {data::TVariant(contact)}, "contact")) {
    shell::ShowMessageByKind(kContactInUse, "warning");
    view_.FocusGrid();
    return;
  }
  if (!shell::AskConfirm("Are you sure you want to delete this contact?")) return;
  // Taken before anything is deleted, as Reopen needs the old position to land near it.
  const int row = queries_.qrySpamchek->RecNo();
  {
    TBusy busy(view_);
    components::TBRDBTable& table = *module_.tblContact;
    {
      shell::TKeepTableSetup keep(table, true);
      table.Refresh();
      // The table was refreshed just before, so a contact that is already gone is not found and
      // the delete is skipped; the clean-up below still runs. The inner block ends here so that
      // the table has its own setup back before the SQL.
      if (table.FindKey({data::TVariant(contact)})) table.Delete();
    }
    const std::string record = std::to_string(contact);
    // Occasions of a deleted contact would point at nothing.
    shell::RunSQL("delete from confest where conrecno=" + record + "; delete from spamchek where conrecno=" + record);
    if (module_.tblContactref->Active()) module_.tblContactref->Refresh();
    if (module_.tblSpamchek->Active()) module_.tblSpamchek->Refresh();
    state_.DuplicatesChanged = true;
    // With 0 as the contact Reopen skips the search and goes by row number, since the deleted
    // contact has no row to find.
    Reopen(0, row);
  }
  view_.FocusGrid();
}

void TDuplicateResultsLogic::OpenContact(int tag) {
  const int contact = Current();
  if (contact <= 0 || !shell::CheckModuleAccess(tag == 2 ? 200102 : 200103, false)) return;
  // Read while the query still stands on the chosen row; the new reason is built from this text
  // after the form has closed.
  const std::string reason = queries_.qrySpamchek->FieldByName("reason")->AsString();
  bool changed = false;
  std::string email;
  {
    components::TBRDBTable& table = *module_.tblContact;
    shell::TKeepTableSetup keep(table, true);
    table.Refresh();
    if (!table.FindKey({data::TVariant(contact)})) return;
    // The flag may already be true from earlier work. It is saved and cleared for a change, so
    // that finding it true afterwards means this visit to the form set it.
    const bool before = state_.DuplicatesChanged;
    state_.CalledFromMain = true;
    if (tag == 2) state_.DuplicatesChanged = false;
    // Declared after keep and therefore run before it, also when the form throws. For tag 2 it
    // notes the outcome and, if nothing changed, puts the earlier flag back; for tag 3 the flag is
    // left alone.
    shell::TFinally after([&] {
      state_.CalledFromMain = false;
      if (tag != 2) return;
      changed = state_.DuplicatesChanged;
      if (!changed) state_.DuplicatesChanged = before;
    });
    shell::ShowForm(forms_, "TfrmCondet", tag);
    // The address must be read inside this block, while the table still has the setup the form
    // used. The record is compared because the form may have left the table on another row.
    if (tag == 2 && state_.DuplicatesChanged && table.Active() && !table.IsEmpty() &&
        table.FieldByName("record")->AsInteger() == contact)
      email = table.FieldByName("email")->AsString();
  }
  // Tested only after the block, because changed gets its value when the finaliser above runs.
  if (changed) {
    const shell::TEmailParts parts = shell::SplitEmail(email);
    RunWithParams(
        "update spamchek set email1=:cEmail1, email2=:cEmail2, reason=:cReason where conrecno=:nConrecno",
        {{"cEmail1", FitText(parts.Local, kCheckPartSize)},
         {"cEmail2", FitText(parts.Domain, kCheckPartSize)},
         {"cReason", ChangedReason(reason)}},
        contact);
    if (module_.tblSpamchek->Active()) module_.tblSpamchek->Refresh();
    // RecNo is read before Reopen closes the query. It serves as the fallback if the contact can
    // no longer be located.
    Reopen(contact, queries_.qrySpamchek->RecNo());
  }
  view_.FocusGrid();
}

}  // namespace brask::contacts
