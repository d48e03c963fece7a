/*
 * Runs the search behind the view: it reads the criteria, builds a scratch result table with one
 * statement, opens it with a second and narrows the rows with a filter. If asked, it then marks
 * the found companies and contacts as selected, or reverses the selection. Create opens the group
 * tables, Show must come before Search because it makes the scratch table names, and Closing drops
 * those tables and stores the last options. The result query in module_ is shared by searching,
 * counting and the row actions, while side statements use queries of their own.
 */
#include "app/contacts/advanced_search_logic.h"

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "app/shell/scope_guards.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"

namespace brask::contacts {

using shell::TFinally;

namespace {

// The form tag that tells Show the window was opened to return a selection.
constexpr int kReturnTag = 200310;
constexpr const char* kResetFailed = "Unable to reset select! Please retry the search process";

// Pairs SetBusy(true) with SetBusy(false) for one scope, so an early return or an exception cannot
// leave the wait cursor on.
class TBusy {
 public:
  explicit TBusy(TAdvancedSearchView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }

 private:
  TAdvancedSearchView& view_;
};

// A separate query for side statements, so they can run while qryAdvsrch stays open on the result.
// It has no owner; the returned pointer frees it.
std::unique_ptr<components::TBRDBQuery> WorkQuery() {
  auto q = std::make_unique<components::TBRDBQuery>(nullptr);
  q->SetSessionName("Default");
  q->SetDatabaseName("MyData");
  return q;
}

void SetLines(components::TBRDBQuery& q, const std::vector<std::string>& lines) {
  q.SQL().Clear();
  for (const std::string& line : lines) q.SQL().Add(line);
}

// Reads record and name pairs and leaves the table where it was. A null or closed table gives an
// empty list, and a null record number becomes 0.
TLookupRows ReadList(components::TBRDBTable* table) {
  TLookupRows rows;
  if (table == nullptr || !table->Active()) return rows;
  table->Refresh();
  const data::TBookmark mark = table->GetBookmark();
  table->DisableControls();
  // Set up before the loop so that an exception also restores the table. The position goes back
  // before the controls are enabled again, so bound controls do not show the last row in between.
  TFinally restore([&] {
    if (!mark.empty() && table->BookmarkValid(mark)) table->GotoBookmark(mark);
    table->EnableControls();
  });
  for (table->First(); !table->Eof(); table->Next()) {
    data::TField* record = table->FieldByName("record");
    rows.emplace_back(record->IsNull() ? 0 : record->AsInteger(), table->FieldByName("name")->AsString());
  }
  return rows;
}

std::optional<TYmd> FieldDate(data::TField* field) {
  if (field->IsNull()) return std::nullopt;
  TYmd d;
  data::DecodeDate(field->AsDateTime(), d.Year, d.Month, d.Day);
  return d;
}

// A table's working index and master link, put back on every way out.
class TKeepTableSetup {
 public:
  // FindKey searches by the table's current index, so the working index is set aside for a lookup
  // by record number. A master link would also limit the search to the rows of the current master,
  // hence cutMaster for a detail table.
  TKeepTableSetup(components::TBRDBTable& table, bool cutMaster)
      : table_(table),
        index_(table.IndexName()),
        master_(table.MasterSource()),
        fields_(table.MasterFields()),
        cut_(cutMaster) {
    if (cut_ && master_ != nullptr) {
      table_.SetMasterSource(nullptr);
      table_.SetMasterFields("");
    }
    table_.SetIndexName("");
  }
  // Works in reverse: index, then fields, then the master source, so the link becomes live only
  // when the other two fit it. Exceptions are caught because one leaving a destructor would end
  // the program.
  ~TKeepTableSetup() {
    try {
      table_.SetIndexName(index_);
      if (cut_ && master_ != nullptr) {
        table_.SetMasterFields(fields_);
        table_.SetMasterSource(master_);
      }
    } catch (...) {
      shell::ReportCleanupFailure();
    }
  }

 private:
  components::TBRDBTable& table_;
  std::string index_;
  data::TDataSource* master_;
  std::string fields_;
  bool cut_;
};

}  // namespace

TAdvancedSearchLogic::TAdvancedSearchLogic(TAdvancedSearchView& view, shell::TdtaMod& module,
                                           shell::TProgramState& state, const shell::TFormFactory& forms)
    : view_(view), module_(module), state_(state), forms_(forms) {
  // The Search button is enabled only while no field is marked as wrong.
  marks_.OnCountChanged = [this](int count) { view_.SetSearchEnabled(count == 0); };
}

TAdvancedSearchLogic::~TAdvancedSearchLogic() = default;

void TAdvancedSearchLogic::Create() { shell::OpenTables(module_, "sgroup", true); }

void TAdvancedSearchLogic::Show(int tag) {
  if (shown_) return;
  shown_ = true;
  TBusy busy(view_);
  // The names are made on the first show, so an empty name tells Closing that there is no table to
  // drop.
  result_ = shell::MakeScratchTableName(".");
  reverse_ = shell::MakeScratchTableName(".");
  marks_.Clear();
  purpose_ = PurposeFromText(state_.SearchPurpose);
  view_.SetLookupLists(ReadList(module_.tblBusinessref), ReadList(module_.tblFestivalref),
                       ReadList(module_.tblSourceref), ReadList(module_.tblArearef));
  if (module_.tblSgroup->Active()) module_.tblSgroup->First();
  if (tag == kReturnTag) {
    // A purpose other than Label or Sms falls through to "E-Mail"; for Label the title gains "
    // (Labels)".
    const char* what = purpose_ == TSearchPurpose::Label ? "Labels" : purpose_ == TSearchPurpose::Sms ? "SMS" : "E-Mail";
    view_.SetReturnMode(std::string(" (") + what + ")");
  }
  view_.ShowPage(TSearchPage::Search);
  view_.FocusCompany();
}

// --- Search ---------------------------------------------------------------------------------------

void TAdvancedSearchLogic::RunStatement(const TSqlStatement& statement, bool open) {
  components::TBRDBQuery& q = *module_.qryAdvsrch;
  q.Close();
  SetLines(q, statement.Lines);
  for (const TSqlParam& p : statement.Params) {
    if (p.IsInteger) {
      q.ParamByName(p.Name)->SetAsInteger(p.Integer);
    } else {
      q.ParamByName(p.Name)->SetAsString(p.Text);
    }
  }
  if (open) {
    q.Open();
  } else {
    q.ExecSQL();
  }
}

// "if exists" makes this harmless when the table was never made, so callers need not check.
void TAdvancedSearchLogic::DropTable(const std::string& name) {
  auto q = WorkQuery();
  q->SQL().SetText("drop table if exists " + QuotedName(name));
  q->ExecSQL();
}

// All the lines form one SQL text and go out in a single ExecSQL.
void TAdvancedSearchLogic::ExecScript(const std::vector<std::string>& lines) {
  auto q = WorkQuery();
  SetLines(*q, lines);
  q->ExecSQL();
}

void TAdvancedSearchLogic::Search() {
  // Marked fields stop the search here too, not just through the disabled button.
  if (!marks_.AllGood()) return;
  const TSearchCriteria c = view_.Criteria();
  TBusy busy(view_);
  components::TBRDBQuery& q = *module_.qryAdvsrch;
  q.Close();
  // The old filter belongs to the last search and must not act on the new rows before the new
  // filter is built.
  q.SetFiltered(false);
  q.SetFilterText("");
  // SELECT INTO makes its target anew and refuses one that exists; the
  // last result (live on that table) is closed first.
  DropTable(result_);
  // This statement fills result_ and returns no rows; the next one reads from it and stays open as
  // the grid's data.
  RunStatement(FirstStatement(c, purpose_, result_), false);
  RunStatement(SecondStatement(c, result_), true);

  view_.SetStatus("Filtering records...");
  TYmd today;
  data::DecodeDate(shell::Today(), today.Year, today.Month, today.Day);
  const std::string filter = SearchFilter(c, today);
  // The options and text are set while filtering is off, then it is switched on once. An empty
  // filter leaves it off and shows all rows.
  q.SetFiltered(false);
  q.SetFilterOptions(data::foCaseInsensitive);
  q.SetFilterText(filter);
  q.SetFiltered(!filter.empty());
  q.First();
  // Counting is part of this stage, so without SelectData the e-mail count label keeps its former
  // text.
  if (c.SelectData) SelectionStage(c);
  view_.SetStatus("");
  view_.ShowPage(TSearchPage::Results);
  view_.FocusResults();
}

// Walks the whole result and leaves the cursor at the end, so the caller has to put it back. Of
// three rows, two without an e-mail, rows ends at 3 and noEmail at 2.
void TAdvancedSearchLogic::CountResult() {
  components::TBRDBQuery& q = *module_.qryAdvsrch;
  view_.SetStatus("Counting records...");
  view_.ProgressStart(q.RecordCount());
  int rows = 0;
  int noEmail = 0;
  int noHphone = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    ++rows;
    if (q.FieldByName("email")->AsString().empty()) ++noEmail;
    if (q.FieldByName("hphone")->AsString().empty()) ++noHphone;
    view_.ProgressStep(rows);
    view_.ProcessEvents();
  }
  view_.SetNoEmailText(NoEmailText(noEmail, noHphone, rows));
}

void TAdvancedSearchLogic::SelectionStage(const TSearchCriteria& c) {
  components::TBRDBQuery& q = *module_.qryAdvsrch;
  if (c.ClearPrev) {
    view_.SetStatus("Resetting selection...");
    // A failed reset is only reported; the new rows are then added to whatever selection is left.
    try {
      ExecScript(ClearSelectionScript());
    } catch (...) {
      shell::ShowMessageByKind(kResetFailed, "warning");
    }
  }
  // Bof and Eof together mean an empty result, which has no row to bookmark.
  const data::TBookmark mark = q.Eof() && q.Bof() ? data::TBookmark{} : q.GetBookmark();
  q.DisableControls();
  view_.SetResultsDisabled(true);
  bool reversed = false;
  // Runs on every way out, exceptions included. Without a reversal the old row is found again.
  // After one, the found rows are no longer the selected ones, so the query is reopened on the
  // selected pairs and counted afresh.
  TFinally cleanUp([&] {
    if (!reversed && !mark.empty() && q.Active() && q.BookmarkValid(mark)) q.GotoBookmark(mark);
    if (reversed) {
      q.Close();
      q.SetFiltered(false);
      q.SetFilterText("");
      q.SQL().SetText(SelectedPairsStatement());
      q.Open();
      CountResult();
      q.First();
    }
    q.EnableControls();
    view_.SetResultsDisabled(false);
    for (components::TBRDBTable* t :
         {module_.tblCompany, module_.tblCompanyref, module_.tblContact, module_.tblContactref}) {
      // These tables were changed behind their backs by SQL, so they are read again, but only when
      // browsing, to leave a pending edit alone.
      if (t != nullptr && t->Active() && t->State() == data::dsBrowse) t->Refresh();
    }
    view_.ProgressEnd();
    view_.SetStatus("");
  });
  // When reversing, the count waits for the clean-up, where the final rows are known.
  if (!c.Reverse) CountResult();

  view_.SetStatus("Selecting data...");
  auto company = WorkQuery();
  auto contact = WorkQuery();
  // The text is set once and only the parameter changes for each row.
  company->SQL().SetText(SelectCompanyStatement());
  contact->SQL().SetText(SelectContactStatement());
  view_.ProgressStart(q.RecordCount());
  int position = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    view_.ProgressStep(++position);
    view_.ProcessEvents();
    company->ParamByName("nCorecno")->SetAsInteger(q.FieldByName("corecno")->AsInteger());
    contact->ParamByName("nConrecno")->SetAsInteger(q.FieldByName("conrecno")->AsInteger());
    company->ExecSQL();
    contact->ExecSQL();
  }
  if (c.Reverse) {
    view_.SetStatus("Reversing companies...");
    // One scratch table serves both reversals, so it is dropped before each copy. The loop above
    // must come first, as the reversal works on the marks it made.
    DropTable(reverse_);
    ExecScript({ReverseCopyStatement("company", reverse_)});
    ExecScript(ReverseCompaniesScript(reverse_));
    view_.SetStatus("Reversing contacts...");
    DropTable(reverse_);
    ExecScript({ReverseCopyStatement("contact", reverse_)});
    ExecScript(ReverseContactsScript(purpose_, reverse_));
    // Set only after both reversals succeed, so a failure part way keeps the search result on
    // show.
    reversed = true;
  }
}

// Starts from the defaults of TSearchCriteria and overrides two of them. The marks are cleared
// because the ages they judged are replaced.
void TAdvancedSearchLogic::ResetAll() {
  TSearchCriteria c;
  c.Age2 = 99;
  c.UseOr = false;
  marks_.Clear();
  view_.SetCriteria(c);
  view_.FocusCompany();
}

// Both ages share one rule, so the mark goes to the field just left and the other is cleared. With
// 40 to 30, leaving the start marks the start; changing the end to 45 then clears both. Equal ages
// are good.
void TAdvancedSearchLogic::AgeLeft(bool starting) {
  const TSearchCriteria c = view_.Criteria();
  const bool good = c.Age1 <= c.Age2;
  if (starting) {
    marks_.MarkGood(view_.Age2Field());
    marks_.Mark(view_.Age1Field(), good, "Starting age cannot be larger than ending age");
  } else {
    marks_.MarkGood(view_.Age1Field());
    marks_.Mark(view_.Age2Field(), good, "Ending age cannot be smaller than starting age");
  }
}

// --- Result rows ----------------------------------------------------------------------------------

int TAdvancedSearchLogic::ResultInt(const char* field) {
  components::TBRDBQuery& q = *module_.qryAdvsrch;
  // A closed or empty result, an unknown field and a null all give 0, which callers treat as "no
  // row".
  if (!q.Active() || (q.Bof() && q.Eof())) return 0;
  data::TField* f = q.FindField(field);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

void TAdvancedSearchLogic::ViewCompany() {
  const int company = ResultInt("corecno");
  if (company > 0) {
    components::TBRDBTable& table = *module_.tblCompany;
    table.Refresh();
    // Must stay in scope until ShowForm returns, as leaving it restores the index and may move the
    // table off the found row.
    TKeepTableSetup keep(table, false);
    if (table.FindKey({data::TVariant(company)})) shell::ShowForm(forms_, "TfrmCodet", 3);
  }
  view_.FocusResults();
}

void TAdvancedSearchLogic::ViewContact() {
  const int contact = ResultInt("conrecno");
  if (contact > 0) {
    components::TBRDBTable& table = *module_.tblContact;
    table.Refresh();
    // Unlike the company lookup, this one cuts the master link, since the contact may belong to
    // another company than the current one.
    TKeepTableSetup keep(table, true);
    if (table.FindKey({data::TVariant(contact)})) shell::ShowForm(forms_, "TfrmCondet", 3);
  }
  view_.FocusResults();
}

void TAdvancedSearchLogic::ExportList() {
  // Access is checked only when there is a row to export.
  if (ResultInt("corecno") > 0 && shell::CheckModuleAccess(200305, false)) shell::ShowForm(forms_, "TfrmSeledata");
  view_.FocusResults();
}

// --- Groups ---------------------------------------------------------------------------------------

int TAdvancedSearchLogic::CurrentGroup() { return CurrentRecord(*module_.tblSgroup); }

// Copies the stored group into the search page without running the search. Lookups get their text
// only; the form finds the record numbers when the criteria are next read.
void TAdvancedSearchLogic::LoadGroup() {
  if (CurrentGroup() <= 0 || !shell::CheckModuleAccess(700005, false)) return;
  components::TBRDBTable& g = *module_.tblSgroup;
  auto text = [&](const char* name) { return g.FieldByName(name)->AsString(); };
  // A null flag counts as false, and below a null number counts as 0.
  auto flag = [&](const char* name) {
    data::TField* f = g.FieldByName(name);
    return !f->IsNull() && f->AsBoolean();
  };
  auto number = [&](const char* name) {
    data::TField* f = g.FieldByName(name);
    return f->IsNull() ? 0 : f->AsInteger();
  };
  TSearchCriteria c;
  c.Company = text("company");
  c.Contact = text("contact");
  c.Telephone = text("telephone");
  c.Fax = text("fax");
  c.Hphone = text("hphone");
  c.Sex = text("sex");
  c.ConDate1 = FieldDate(g.FieldByName("condate1"));
  c.ConDate2 = FieldDate(g.FieldByName("condate2"));
  c.BDate1 = FieldDate(g.FieldByName("bdate1"));
  c.BDate2 = FieldDate(g.FieldByName("bdate2"));
  c.Remarks = text("remarks");
  c.Business.Text = text("businesstype");
  c.Festival.Text = text("soccasion");
  c.StartCo = text("startco");
  c.EndCo = text("endco");
  c.Area.Text = text("area");
  c.UseOr = flag("useor");
  c.IncContact = flag("inccontact");
  c.Reverse = flag("reverse");
  c.SelectData = flag("extractdata");
  c.ClearPrev = flag("clearprev");
  // 1 means from the beginning; anything else, null included, means within fields. Closing stores
  // the method with the same coding.
  c.FromBeginning = number("srchmethod") == 1;
  c.Age1 = number("age1");
  c.Age2 = number("age2");
  c.Postcode = text("postcode");
  c.Source.Text = text("source");
  marks_.Clear();
  view_.SetCriteria(c);
  view_.ShowPage(TSearchPage::Search);
}

// Hands the criteria to the detail form through state_, as texts in the order CriteriaTexts gives,
// so they must be in place before ShowForm.
void TAdvancedSearchLogic::SaveGroup(bool change) {
  if (change && CurrentGroup() <= 0) return;
  const int code = change ? 700015 : 700010;
  state_.TableSelector = "sgroup";
  // Declared before the access check so that a refusal also resets the selector and returns the
  // focus.
  TFinally after([this] {
    state_.TableSelector = "N/A";
    view_.FocusGroups();
  });
  if (!shell::CheckModuleAccess(code, false)) return;
  const std::vector<std::string> texts = CriteriaTexts(view_.Criteria());
  for (size_t i = 0; i < texts.size(); ++i) state_.SearchCriteria[i] = texts[i];
  shell::ShowForm(forms_, "TfrmBusidet", change ? 2 : 1);
}

void TAdvancedSearchLogic::DeleteGroup() {
  if (CurrentGroup() <= 0 || !shell::CheckModuleAccess(700020, false)) return;
  if (shell::AskConfirm("Are you sure you want to delete this search group?")) {
    TBusy busy(view_);
    // Runs after the delete, even a failed one, and before the busy state ends, since locals are
    // destroyed in reverse order.
    TFinally refresh([this] {
      if (module_.tblSgroupref->Active()) module_.tblSgroupref->Refresh();
    });
    module_.tblSgroup->Delete();
  }
  view_.FocusGroups();
}

// --- Close ----------------------------------------------------------------------------------------

void TAdvancedSearchLogic::Closing() {
  // Cleans up once. The query is closed first because it is open on the table dropped below.
  if (closed_) return;
  closed_ = true;
  components::TBRDBQuery& q = *module_.qryAdvsrch;
  q.Close();
  q.SetFiltered(false);
  q.SetFilterText("");
  // Undoes Create on every path, including the early returns below.
  TFinally closeGroups([this] { shell::OpenTables(module_, "sgroup", false); });
  if (!result_.empty()) {
    DropTable(result_);
    shell::DeleteTableFiles(result_);
  }
  if (!reverse_.empty()) {
    DropTable(reverse_);
    shell::DeleteTableFiles(reverse_);
  }
  // A form that was never shown has no user choices to store.
  if (!shown_) return;
  const TSearchCriteria c = view_.Criteria();
  components::TBRDBTable& prefer = *module_.tblPrefer;
  if (!prefer.Active()) return;
  // An edit already under way is joined, not restarted.
  if (!Editing(prefer)) prefer.Edit();
  prefer.FieldByName("srchuseor")->SetAsBoolean(c.UseOr);
  prefer.FieldByName("srchmethod")->SetAsInteger(c.FromBeginning ? 1 : 0);
  prefer.FieldByName("inccontact")->SetAsBoolean(c.IncContact);
  prefer.FieldByName("reverse")->SetAsBoolean(c.Reverse);
  prefer.FieldByName("selectdata")->SetAsBoolean(c.SelectData);
  prefer.FieldByName("clearprev")->SetAsBoolean(c.ClearPrev);
  // Cut to 40 to fit the field, as are the three texts that follow.
  prefer.FieldByName("lastbusiness")->SetAsString(FitText(c.Business.Text, 40));
  prefer.FieldByName("lastfestival")->SetAsString(FitText(c.Festival.Text, 40));
  prefer.FieldByName("lastco1")->SetAsString(FitText(c.StartCo, 40));
  prefer.FieldByName("lastco2")->SetAsString(FitText(c.EndCo, 40));
  shell::PostTable(prefer);
}

}  // namespace brask::contacts
