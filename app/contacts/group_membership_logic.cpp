/*
 * Keeps a list of contacts, each flagged by whether it belongs to the current group, in step with
 * the groupdet table. LoadTicks fills rows_ and count_ from two queries, and the tick methods then
 * write groupdet and adjust both. Show or GroupPicked has to run first, because single and bulk
 * ticks do nothing while group_ is not above 0. The tables and the contact query come from the
 * data modules passed in, so their cursor, controls and handlers need care here.
 */
#include "app/contacts/group_membership_logic.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/message_boxes.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

// A query of its own on the session "Default" and the database "MyData",
// its progress moving the view's bar.
class TProgressQuery {
 public:
  // The handler keeps a reference to view, so the view must outlive the query. Other window
  // events, not just the bar's repaint, can be handled while the query runs.
  TProgressQuery(TGroupMembershipView& view, const std::string& sql) : query_(nullptr) {
    query_.SetSessionName("Default");
    query_.SetDatabaseName("MyData");
    query_.SQL().SetText(sql);
    query_.OnQueryProgress = [&view](data::TObject*, uint16_t percent, bool&) {
      view.ProgressStep(percent);
      view.ProcessEvents();
    };
  }
  components::TBRDBQuery& operator*() { return query_; }
  components::TBRDBQuery* operator->() { return &query_; }
  // The integer values of the first column of the result.
  std::vector<int> Integers() {
    query_.Open();
    std::vector<int> out;
    data::TField* field = query_.Fields(0);
    for (query_.First(); !query_.Eof(); query_.Next())
      if (!field->IsNull()) out.push_back(field->AsInteger());
    query_.Close();
    return out;
  }

 private:
  components::TBRDBQuery query_;
};

// Ties the busy state to a scope, so it also ends on an early return or an exception. Callers
// close that scope before showing their result message.
struct TBusy {
  explicit TBusy(TGroupMembershipView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }
  TGroupMembershipView& view_;
};

}  // namespace

std::string MemberCountText(int count) {
  return std::to_string(count) + " contact" + (count == 1 ? "" : "s") + " in group";
}

void TGroupMembershipLogic::UpdateLabel() { view_.SetCountText(MemberCountText(count_)); }

// Takes the group from tblGroup's current row. Without one the name is blank, yet LoadTicks still
// runs, since the contact list does not depend on the group.
void TGroupMembershipLogic::Show() {
  components::TBRDBTable& groups = *module_.tblGroup;
  group_ = CurrentRecord(groups);
  view_.SetGroupText(group_ > 0 ? groups.FieldByName("name")->AsString() : std::string());
  LoadTicks();
}

std::vector<std::pair<int, std::string>> TGroupMembershipLogic::Groups() {
  std::vector<std::pair<int, std::string>> out;
  components::TBRDBTable& groups = *module_.tblGroup;
  if (!groups.Active()) return out;
  // The walk moves the cursor that also marks the current group. Controls are off meanwhile so
  // bound widgets do not follow it, and the bookmark is restored before they come back on.
  const data::TBookmark here = groups.GetBookmark();
  groups.DisableControls();
  try {
    for (groups.First(); !groups.Eof(); groups.Next())
      out.emplace_back(groups.FieldByName("record")->AsInteger(), groups.FieldByName("name")->AsString());
  } catch (...) {
    groups.EnableControls();
    throw;
  }
  if (!here.empty() && groups.BookmarkValid(here)) groups.GotoBookmark(here);
  groups.EnableControls();
  return out;
}

// Locate also makes the picked group tblGroup's current row. A record that is not found leaves
// group, name and ticks as they were.
void TGroupMembershipLogic::GroupPicked(int record) {
  components::TBRDBTable& groups = *module_.tblGroup;
  if (!groups.Locate("record", data::TVariant(record), 0)) return;
  group_ = record;
  view_.SetGroupText(groups.FieldByName("name")->AsString());
  LoadTicks();
}

// Builds the new rows in locals, so events processed during the queries still meet the old ones,
// and swaps them in between BeginReset and EndReset. A failure is held until the bar is hidden,
// the view reset and the label set, then rethrown; the rows read up to then are shown.
void TGroupMembershipLogic::LoadTicks() {
  count_ = 0;
  std::vector<TMemberRow> rows;
  std::unordered_map<int, int> rowOf;
  std::exception_ptr failure;
  view_.ProgressStart(100);
  try {
    const std::vector<int> members =
        TProgressQuery(view_, "select conrecno from groupdet where grprecno=" + std::to_string(group_)).Integers();
    components::TBRDBQuery& list = *queries_.qryGroupdet;
    list.Close();
    // The query component outlives this call, so the handler, which holds this, is taken off again
    // whether Open succeeds or throws.
    list.OnQueryProgress = [this](data::TObject*, uint16_t percent, bool&) {
      view_.ProgressStep(percent);
      view_.ProcessEvents();
    };
    try {
      list.Open();
    } catch (...) {
      list.OnQueryProgress = nullptr;
      throw;
    }
    list.OnQueryProgress = nullptr;
    list.DisableControls();
    try {
      data::TField* record = list.FieldByName("record");
      data::TField* contact = list.FieldByName("conname");
      data::TField* company = list.FieldByName("coname");
      rows.reserve(static_cast<size_t>(std::max(0, list.RecordCount())));
      for (list.First(); !list.Eof(); list.Next()) {
        TMemberRow row;
        row.Record = record->IsNull() ? 0 : record->AsInteger();
        row.Contact = contact->AsString();
        row.Company = company->AsString();
        rowOf.emplace(row.Record, static_cast<int>(rows.size()));
        rows.push_back(std::move(row));
      }
      list.First();
    } catch (...) {
      list.EnableControls();
      throw;
    }
    list.EnableControls();
    view_.ProgressStart(static_cast<int>(members.size()));
    int position = 0;
    for (int member : members) {
      const auto found = rowOf.find(member);
      // The Selected test counts a contact once even if groupdet holds the pair twice: members 7,
      // 7, 9 with both contacts listed give a count of 2. Members missing from the list are passed
      // over.
      if (found != rowOf.end() && !rows[static_cast<size_t>(found->second)].Selected) {
        rows[static_cast<size_t>(found->second)].Selected = true;
        ++count_;
      }
      view_.ProgressStep(++position);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  view_.ProgressEnd();
  view_.BeginReset();
  rows_ = std::move(rows);
  row_of_ = std::move(rowOf);
  view_.EndReset();
  UpdateLabel();
  view_.ShowRow(0, !rows_.empty());
  if (failure) std::rethrow_exception(failure);
}

// Refreshes first so that rows written past this table, such as by RunSQL, are taken into account.
// On true the table stands on the found row, which SetTicked relies on.
bool TGroupMembershipLogic::FindMembership(int group, int contact) {
  components::TBRDBTable& members = *module_.tblGroupdet;
  members.Refresh();
  if (members.IsEmpty()) return false;
  return members.FindKey({data::TVariant(group), data::TVariant(contact)});
}

void TGroupMembershipLogic::AppendMembership(int group, int contact) {
  components::TBRDBTable& members = *module_.tblGroupdet;
  members.Append();
  try {
    members.FieldByName("grprecno")->SetAsInteger(group);
    members.FieldByName("conrecno")->SetAsInteger(contact);
    members.Post();
  } catch (...) {
    // A failed Post would leave the table in the middle of an insert, so the edit is cancelled
    // before the exception goes on.
    CancelEdits(members);
    throw;
  }
}

void TGroupMembershipLogic::SetTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || group_ <= 0) return;
  TMemberRow& r = rows_[static_cast<size_t>(row)];
  if (r.Selected == ticked) return;
  // The row first: a tick that could not be written is not shown.
  const bool there = FindMembership(group_, r.Record);
  if (ticked && !there) AppendMembership(group_, r.Record);
  // Delete removes the table's current row, the one FindMembership has just found, so nothing may
  // move tblGroupdet in between.
  if (!ticked && there) module_.tblGroupdet->Delete();
  r.Selected = ticked;
  count_ = ticked ? count_ + 1 : std::max(0, count_ - 1);
  view_.RowChanged(row);
  UpdateLabel();
}

void TGroupMembershipLogic::SetAll(bool ticked) {
  if (rows_.empty() || group_ <= 0) return;
  const int here = view_.CurrentRow();
  std::exception_ptr failure;
  {
    TBusy busy(view_);
    view_.ProgressStart(static_cast<int>(rows_.size()));
    view_.BeginReset();
    try {
      const std::string group = std::to_string(group_);
      std::unordered_set<int> present;
      // One query fetches the existing members, which saves a lookup per row. insert().second is
      // true only for a record not yet in the set: with 3 and 5 present and rows 3, 4, 5, just 4
      // is appended.
      if (ticked) {
        for (int c : TProgressQuery(view_, "select conrecno from groupdet where grprecno=" + group).Integers())
          present.insert(c);
      } else {
        shell::RunSQL("delete from groupdet where grprecno=" + group);
      }
      int position = 0;
      for (TMemberRow& r : rows_) {
        r.Selected = ticked;
        if (ticked && present.insert(r.Record).second) AppendMembership(group_, r.Record);
        // The low eight bits are zero at each 256th row, so 600 rows move the bar at 256 and 512
        // only.
        if ((++position & 255) == 0) view_.ProgressStep(position);
      }
      module_.tblGroupdet->FlushBuffers();
    } catch (...) {
      failure = std::current_exception();
    }
    view_.EndReset();
    view_.ShowRow(here, false);
    view_.ProgressEnd();
  }
  // After a failure some rows may be flipped and others not, so the count is taken from the flags.
  // On success it is simply all or none.
  count_ = static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const TMemberRow& r) { return r.Selected; }));
  if (!failure) count_ = ticked ? static_cast<int>(rows_.size()) : 0;
  UpdateLabel();
  if (module_.tblGroupdet->Active()) module_.tblGroupdet->Refresh();
  if (failure) std::rethrow_exception(failure);
}

void TGroupMembershipLogic::SelectAll() { SetAll(true); }
void TGroupMembershipLogic::DeselectAll() { SetAll(false); }

void TGroupMembershipLogic::SearchGroups(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  std::vector<std::string> names;
  {
    TBusy busy(view_);
    view_.ProgressStart(100);
    try {
      // group is an SQL keyword, hence the quotes around the table name. distinct lists two groups
      // of the same name once.
      TProgressQuery query(view_, "select distinct name from \"group\" where record in (select grprecno from groupdet "
                                  "where conrecno=" + std::to_string(rows_[static_cast<size_t>(row)].Record) + ")");
      query->Open();
      for (query->First(); !query->Eof(); query->Next()) names.push_back(query->Fields(0)->AsString());
    } catch (...) {
      view_.ProgressEnd();
      throw;
    }
    view_.ProgressEnd();
  }
  if (names.empty()) {
    shell::ShowMessageByKind("Contact is NOT present in any group", "info");
    return;
  }
  std::string list;
  // One name, A, gives "the following group:-" and A; the names A and B give "the following 2
  // groups:-" and "A, B".
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  const bool several = names.size() > 1;
  shell::ShowMessageByKind("Contact is present in the following " +
                               (several ? std::to_string(names.size()) + " " : std::string()) + "group" +
                               (several ? "s" : "") + ":-" + "\n\n" + list,
                           "info");
}

void TGroupMembershipLogic::AssignAll(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (!shell::AskConfirm("Are you sure you want to ASSIGN all groups for this contact?")) return;
  TMemberRow& r = rows_[static_cast<size_t>(row)];
  {
    TBusy busy(view_);
    view_.ProgressStart(100);
    try {
      const std::vector<int> groups = TProgressQuery(view_, "select record from \"group\" ").Integers();
      view_.ProgressStart(static_cast<int>(groups.size()));
      int position = 0;
      for (int g : groups) {
        if (!FindMembership(g, r.Record)) AppendMembership(g, r.Record);
        view_.ProgressStep(++position);
      }
    } catch (...) {
      view_.ProgressEnd();
      throw;
    }
    view_.ProgressEnd();
  }
  if (!r.Selected) {
    r.Selected = true;
    ++count_;
    view_.RowChanged(row);
  }
  UpdateLabel();
  shell::ShowMessageByKind("Assignment process completed successfully", "info");
}

void TGroupMembershipLogic::UnassignAll(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (!shell::AskConfirm("Are you sure you want to UNASSIGN all groups for this contact?")) return;
  TMemberRow& r = rows_[static_cast<size_t>(row)];
  {
    TBusy busy(view_);
    // The tick and the count change only after this delete, so they stay as they were when it
    // throws.
    shell::RunSQL("delete from groupdet where conrecno=" + std::to_string(r.Record));
  }
  if (module_.tblGroupdet->Active()) module_.tblGroupdet->Refresh();
  if (r.Selected) {
    r.Selected = false;
    count_ = std::max(0, count_ - 1);
    view_.RowChanged(row);
  }
  UpdateLabel();
  shell::ShowMessageByKind("Unassignment process completed successfully", "info");
}

// LoadTicks leaves the query open; rows_ holds copies and does not need it.
void TGroupMembershipLogic::Closing() { queries_.qryGroupdet->Close(); }

}  // namespace brask::contacts
