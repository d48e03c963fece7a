/*
 * Lets a user pick, retitle and align the columns of the main grid. Show fills rows_ from the
 * catalogue query and replays the user's stored rows onto it through EditRow, which the setters
 * use as well. The query's records therefore hold the working state, and rows_ is a copy for the
 * view. Save reads the query, not rows_, when it replaces the user's rows in usercol. Positions in
 * rows_ must match record numbers in the query, so the query's order may not change after Show.
 */
#include "app/shell/maincols_form_logic.h"

#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"

namespace brask::shell {

// Reads whichever record the query stands on, so the caller positions it first.
TMaincolRow TMaincolsFormLogic::ReadRow() const {
  components::TBRDBQuery& q = *qry_.qryMaincols;
  TMaincolRow r;
  r.Table = q.FieldByName("tablename")->AsString();
  r.Description = q.FieldByName("flddesc")->AsString();
  r.Title = q.FieldByName("fldtitle")->AsString();
  r.Field = q.FieldByName("fldname")->AsString();
  r.Align = q.FieldByName("fldalign")->AsString();
  r.Selected = q.FieldByName("selected")->AsBoolean();
  return r;
}

// Applies change to one catalogue record and posts it at once. A row outside rows_ or a closed
// query is ignored without a message.
template <class F>
void TMaincolsFormLogic::EditRow(int row, F change) {
  components::TBRDBQuery& q = *qry_.qryMaincols;
  if (row < 0 || row >= static_cast<int>(rows_.size()) || !q.Active()) return;
  // Record numbers start at 1 and rows_ at 0: row 4 is record 5.
  q.SetRecNo(row + 1);
  q.Edit();
  try {
    change(q);
    q.Post();
  } catch (...) {
    // After a failed change or Post the edit is dropped and the row read and shown again, so the
    // view does not keep the refused value; the caller still gets the exception.
    q.Cancel();
    rows_[static_cast<size_t>(row)] = ReadRow();
    view_.ShowRow(row);
    throw;
  }
  // Read back from the record rather than taken from the arguments, because posting can complete
  // or alter the values.
  rows_[static_cast<size_t>(row)] = ReadRow();
  view_.ShowRow(row);
}

void TMaincolsFormLogic::Show() {
  if (shown_) return;
  // Set before the work, so a first show that throws is not repeated by a later one.
  shown_ = true;
  OpenTables(mod_, "usercol", true);
  components::TBRDBTable& usercol = *mod_.tblUsercol;
  if (state_.CurrentUserRecord < 1)
    state_.CurrentUserRecord = GetUserIntField(mod_, state_.CurrentUserName, "record");
  const int user = state_.CurrentUserRecord;
  usercol.Refresh();
  if (user > 0 && !usercol.FindKey({data::TVariant(user)})) AddDefaultUserColumns(usercol, user);

  components::TBRDBQuery& q = *qry_.qryMaincols;
  q.Close();
  q.Open();
  rows_.clear();
  for (q.First(); !q.Eof(); q.Next()) rows_.push_back(ReadRow());
  usercol.Refresh();
  if (usercol.FindKey({data::TVariant(user)})) {
    // The walk ends at the first row of another user, so it needs an index that keeps one user's
    // rows together.
    for (; !usercol.Eof() && usercol.FieldByName("userrecno")->AsInteger() == user; usercol.Next()) {
      const std::string field = AsciiLower(usercol.FieldByName("fldname")->AsString());
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (AsciiLower(rows_[i].Field) != field) continue;
        const std::string title = usercol.FieldByName("fldtitle")->AsString();
        const std::string align = usercol.FieldByName("fldalign")->AsString();
        EditRow(static_cast<int>(i), [&](components::TBRDBQuery& row) {
          row.FieldByName("fldtitle")->SetAsString(title);
          row.FieldByName("fldalign")->SetAsString(align);
          row.FieldByName("selected")->SetAsBoolean(true);
        });
        // Only the first catalogue row with this field is ticked. If the user has two rows for one
        // field, the later one's title and alignment win.
        break;
      }
    }
  }
  q.First();
  view_.ShowRows();
}

void TMaincolsFormLogic::SetTitle(int row, const std::string& title) {
  EditRow(row, [&](components::TBRDBQuery& q) { q.FieldByName("fldtitle")->SetAsString(title); });
}

void TMaincolsFormLogic::SetAlign(int row, const std::string& align) {
  EditRow(row, [&](components::TBRDBQuery& q) { q.FieldByName("fldalign")->SetAsString(AsciiUpper(align)); });
}

void TMaincolsFormLogic::SetSelected(int row, bool selected) {
  EditRow(row, [&](components::TBRDBQuery& q) { q.FieldByName("selected")->SetAsBoolean(selected); });
}

void TMaincolsFormLogic::Save() {
  components::TBRDBTable& usercol = *mod_.tblUsercol;
  components::TBRDBQuery& q = *qry_.qryMaincols;
  const int user = state_.CurrentUserRecord;
  int appended = 0;
  view_.BeginWait();
  try {
    {
      components::TBRDBQuery remove(nullptr);
      remove.SetSessionName("Default");
      remove.SetDatabaseName("MyData");
      remove.SQL().SetText("delete from usercol where userrecno=:nUserrecno ");
      remove.ParamByName("nUserrecno")->SetAsInteger(user);
      remove.ExecSQL();
    }
    // The delete ran through a separate query, so usercol is refreshed before rows are appended to
    // it.
    usercol.Refresh();
    // The loop moves the query's current record; controls stay off meanwhile and come back on both
    // the normal and the failing path.
    q.DisableControls();
    try {
      for (q.First(); !q.Eof(); q.Next()) {
        if (!q.FieldByName("selected")->AsBoolean()) continue;
        usercol.Append();
        usercol.FieldByName("userrecno")->SetAsInteger(user);
        usercol.FieldByName("fldname")->SetAsString(q.FieldByName("fldname")->AsString());
        usercol.FieldByName("fldtitle")->SetAsString(q.FieldByName("fldtitle")->AsString());
        usercol.FieldByName("fldalign")->SetAsString(q.FieldByName("fldalign")->AsString());
        PostTable(usercol);
        ++appended;
      }
    } catch (...) {
      q.EnableControls();
      throw;
    }
    q.EnableControls();
  } catch (...) {
    view_.EndWait();
    throw;
  }
  view_.EndWait();
  // Reached only when every row was posted; after a failure the flag stays as it was and the form
  // stays open.
  state_.ColumnsChanged = true;
  if (appended == 0) ShowMessageByKind("No columns were selected. The default columns will be used", "warning");
  view_.Close(true);
}

void TMaincolsFormLogic::Cancel() { view_.Close(false); }

void TMaincolsFormLogic::Closing() {
  if (closed_) return;
  closed_ = true;
  try {
    OpenTables(mod_, "usercol", false);
  } catch (...) {
    // The catalogue is closed even when closing usercol throws.
    qry_.qryMaincols->Close();
    throw;
  }
  qry_.qryMaincols->Close();
}

}  // namespace brask::shell
