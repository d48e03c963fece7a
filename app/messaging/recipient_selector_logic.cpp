/*
 * Builds a list of contact and group rows in memory, keeps the ticks and their count there, and
 * writes them to the contact table only when Process is called. FirstShow fills rows_, SetSelected
 * and SelectAll change the ticks, and Run carries them through a scratch table into the contacts'
 * selected flags. Label, count, busy flag and progress are shared state that the window reads
 * again whenever Changed fires. FirstShow must come first, since the other steps work on the rows
 * it loads.
 */
#include "app/messaging/recipient_selector_logic.h"

#include <exception>
#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "app/shell/scope_guards.h"
#include "app/shell/windowed_program.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::messaging {

namespace {

constexpr int64_t kRefreshEvery = 500;

std::string Quoted(const std::string& scratch) { return "\"" + scratch + "\""; }

// For statements without result rows. Nothing is caught here, so an exception ends Run at that
// step and reaches Process.
void RunQuery(const std::string& sql) {
  components::TBRDBQuery q(nullptr);
  q.SetSessionName("Default");
  q.SetDatabaseName("MyData");
  q.SQL().SetText(sql);
  q.ExecSQL();
}

}  // namespace

// An exception leaving a destructor would end the program, so whatever Close throws is dropped
// here.
TRecipientSelectorLogic::~TRecipientSelectorLogic() {
  try {
    Close();
  } catch (...) {
  }
}

void TRecipientSelectorLogic::Changed() {
  if (OnChanged) OnChanged();
}

void TRecipientSelectorLogic::SetLabel(const std::string& text) {
  label_ = text;
  Changed();
}

std::string TRecipientSelectorLogic::CountText() const {
  return std::to_string(count_) + " record" + (count_ == 1 ? "" : "s") + " selected";
}

void TRecipientSelectorLogic::FirstShow() {
  count_ = 0;
  rows_.clear();
  components::TBRDBQuery& q = *qry_.qryFselect;
  q.Close();
  // The handler captures this and is needed only while the query opens, so it is taken off again
  // right after Open.
  q.OnQueryProgress = [this](data::TObject*, uint16_t percent, bool&) {
    progressMax_ = 100;
    progress_ = percent;
    Changed();
  };
  q.Open();
  q.OnQueryProgress = nullptr;
  progress_ = 0;
  data::TField* record = q.FieldByName("record");
  data::TField* contact = q.FieldByName("conname");
  data::TField* company = q.FieldByName("coname");
  for (q.First(); !q.Eof(); q.Next()) rows_.push_back({record->AsInteger(), contact->AsString(), company->AsString()});
  q.First();
  // One row per group after the contacts.
  components::TBRDBTable groups(nullptr);
  groups.SetSessionName("Default");
  groups.SetDatabaseName("MyData");
  groups.SetTableName("group");
  groups.Open();
  for (groups.First(); !groups.Eof(); groups.Next())
    rows_.push_back({groups.FieldByName("record")->AsInteger(), kAllContactsInGroup,
                     groups.FieldByName("name")->AsString(), false, true});
  SetLabel(CountText());
}

// A row that already has the wanted state is left alone. Otherwise ticking the same row twice
// would count it twice and count_ would drift from the flags.
void TRecipientSelectorLogic::SetSelected(size_t row, bool selected) {
  if (row >= rows_.size() || rows_[row].Selected == selected) return;
  rows_[row].Selected = selected;
  if (selected)
    ++count_;
  else if (count_ > 0)
    --count_;
  SetLabel(CountText());
}

void TRecipientSelectorLogic::SelectAll(bool selected) {
  busy_ = true;
  // At least 1, so that an empty list still gives a usable progress range.
  progressMax_ = std::max<int64_t>(1, static_cast<int64_t>(rows_.size()));
  progress_ = 0;
  Changed();
  for (TSelectorRow& r : rows_) {
    r.Selected = selected;
    // With 1200 rows the window is told at 500 and 1000, not for each row.
    if (++progress_ % kRefreshEvery == 0) Changed();
  }
  count_ = selected ? static_cast<int>(rows_.size()) : 0;
  busy_ = false;
  progress_ = 0;
  SetLabel(CountText());
}

void TRecipientSelectorLogic::Group(size_t row) {
  if (row >= rows_.size() || rows_[row].Record <= 0) return;
  if (!shell::CheckModuleAccess(500620, false)) return;
  // The group membership window comes with the contact windows; a program
  // without them says so instead of failing.
  if (!forms_.Contains("TfrmAssign")) {
    shell::ShowMessageByKind(shell::kFormNotAvailable, "info");
    return;
  }
  shell::ShowForm(forms_, "TfrmAssign", 500620);
}

// Control: busy is set before the first label, and cleared before OnBusy(false), so a window that
// asks ProcessEnabled in that callback gets the final answer. On failure the count text returns
// and the ticks stay, so the user can try again.
bool TRecipientSelectorLogic::Process() {
  busy_ = true;
  if (OnBusy) OnBusy(true);
  SetLabel("Processing...");
  std::string failure;
  try {
    Run();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  busy_ = false;
  progress_ = 0;
  if (OnBusy) OnBusy(false);
  if (!failure.empty()) {
    SetLabel(CountText());
    shell::ShowMessageByKind(failure, "error");
    return false;
  }
  Changed();
  return true;
}

void TRecipientSelectorLogic::Run() {
  const std::string& folder = state_.DataDir;
  // Declared before the queries and tables that use it, so it outlives them, also when a step
  // throws.
  const shell::TScratchTable table(folder);
  const std::string& scratch = table.Name();
  const std::string base = table.Base();

  // The ticked rows in a table of the query's columns.
  components::TBRDBQuery& q = *qry_.qryFselect;
  if (!q.Active()) q.Open();
  // Saving the query's result gives the scratch table the right columns without spelling them out;
  // the delete below then empties it for the ticked rows.
  q.SaveToTable(folder, base);
  q.Close();
  RunQuery("delete from " + Quoted(scratch));
  {
    components::TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName(base);
    t.Open();
    progressMax_ = std::max<int64_t>(1, static_cast<int64_t>(rows_.size()));
    progress_ = 0;
    for (const TSelectorRow& r : rows_) {
      if (++progress_ % kRefreshEvery == 0) Changed();
      if (!r.Selected) continue;
      t.Append();
      t.FieldByName("record")->SetAsInteger(r.Record);
      t.FieldByName("conname")->SetAsString(r.Contact);
      t.FieldByName("coname")->SetAsString(r.Company);
      t.FieldByName("selected")->SetAsBoolean(true);
      t.FieldByName("grp")->SetAsBoolean(r.Group);
      t.Post();
    }
    // The rows must be written out and the table closed before the SQL below reads it.
    t.FlushBuffers();
    t.Close();
  }

  SetLabel("Expanding groups...");
  std::vector<int> groups;
  {
    components::TBRDBQuery g(nullptr);
    g.SetSessionName("Default");
    g.SetDatabaseName("MyData");
    g.SQL().SetText("select record from " + Quoted(scratch) + " where grp and selected ");
    g.Open();
    // The group numbers are collected first because the inserts below add rows to the same table
    // this query reads.
    for (g.First(); !g.Eof(); g.Next()) groups.push_back(g.Fields(0)->AsInteger());
  }
  {
    components::TBRDBQuery insert(nullptr);
    insert.SetSessionName("Default");
    insert.SetDatabaseName("MyData");
    // Members go in with grp False. For a ticked group 7, the groupdet rows with grprecno 7 add
    // their contact numbers as plain contact rows.
    insert.SQL().SetText("insert into " + Quoted(scratch) +
                         " (record, selected, grp) select conrecno, True, False from groupdet where "
                         "grprecno=:nGrprecno ");
    for (int group : groups) {
      insert.ParamByName("nGrprecno")->SetAsInteger(group);
      insert.ExecSQL();
    }
  }
  SetLabel("Resetting contacts...");
  RunQuery("update contact set selected=False, processed=False; ");
  SetLabel("Selecting contacts...");
  // A group row holds a group number in record, so "not grp" keeps ticked group 7 from selecting
  // contact 7. This must follow the reset, which would clear the flags again.
  RunQuery("update contact set selected=True where record in (select record from " + Quoted(scratch) +
           " where selected and not grp) ");
}

void TRecipientSelectorLogic::Close() {
  if (qry_.qryFselect) {
    qry_.qryFselect->Close();
    qry_.qryFselect->OnQueryProgress = nullptr;
  }
}

}  // namespace brask::messaging
