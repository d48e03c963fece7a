/*
 * Fills the main window's grid and keeps its rows, columns and cursor in step with the data.
 * Prepare must come first: it fixes the scratch table's name and the script that RunScript runs
 * through the data module's query. Load makes the first run and sets up the columns from the
 * user's layout file or, failing that, from the user's rows in the column table. The row commands
 * open a form on the current record and run the script again when the form has left a saved record
 * number in the shared program state.
 */
#include "app/shell/main_grid_logic.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/folder_files.h"
#include "app/shell/form_factory.h"
#include "app/shell/ini_file.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/scope_guards.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/dataset/string_list.h"
#include "platform/dataset/variant.h"

namespace brask::shell {

namespace {

// Pairs BeginWait with EndWait, also when the work in between throws.
class TViewWait {
 public:
  explicit TViewWait(TMainGridView& view) : view_(view) { view_.BeginWait(); }
  ~TViewWait() { view_.EndWait(); }

 private:
  TMainGridView& view_;
};

}  // namespace

// Two statements: the first copies the joined data into the scratch table, the second reads that
// copy, which is why DeleteContact can take a row out of the grid without a re-run. The outer
// joins keep companies without contacts and records without a matching area, town, source or
// business type. cRecord joins both record numbers into one text, by which Refresh finds its row
// again.
std::string GridScript(const std::string& scratchName) {
  const std::string quoted = "\"" + scratchName + "\"";
  return "select a.name as coname, a.record as corecno, a.tel1, a.tel2, a.fax, a.add1, a.add2, a.add3, a.email as "
         "coemail, a.website, a.contact as cocontact, a.postcode, b.salutation, b.designate, b.bdate, b.sex, "
         "b.dphone, b.dfax, b.name as conname, b.record as conrecno,b.hphone, b.email, c.name as source, "
         "b.firstcontact, d.name as area, e.name as town, f.name as businesstype1, g.name as businesstype2, h.name "
         "as businesstype3, i.name as businesstype4, j.name as businesstype5, "
         "'a'+cast(a.record as char(10))+'b'+cast(b.record as char(10)) as cRecord"
         "  into " +
         quoted +
         " "
         " from company a left outer join contact b on (a.record=b.corecno) "
         " left outer join source c on (b.sourcerecno=c.record) "
         " left outer join area d on (a.arearecno=d.record) "
         " left outer join town e on (a.townrecno=e.record) "
         " left outer join business f on (a.busirecno=f.record) "
         " left outer join business g on (a.busirecno2=g.record) "
         " left outer join business h on (a.busirecno3=h.record) "
         " left outer join business i on (a.busirecno4=i.record) "
         " left outer join business j on (a.busirecno5=j.record) "
         " order by conname; "
         "\r\n"
         " select * from " +
         quoted + "; ";
}

const std::vector<std::string>& GridResultFields() {
  // Must match the column names in the select list of GridScript. A column added only there is
  // refused by IsGridField and cannot be shown.
  static const std::vector<std::string> fields = {
      "coname",        "corecno",       "tel1",          "tel2",          "fax",           "add1",
      "add2",          "add3",          "coemail",       "website",       "cocontact",     "postcode",
      "salutation",    "designate",     "bdate",         "sex",           "dphone",        "dfax",
      "conname",       "conrecno",      "hphone",        "email",         "source",        "firstcontact",
      "area",          "town",          "businesstype1", "businesstype2", "businesstype3", "businesstype4",
      "businesstype5", "cRecord"};
  return fields;
}

// Decides what may become a column's field; upper and lower case count as equal, and an empty name
// is refused.
bool IsGridField(const std::string& name) {
  const std::string lower = AsciiLower(name);
  for (const std::string& f : GridResultFields())
    if (AsciiLower(f) == lower) return true;
  return false;
}

// Whatever is neither "L" nor "C", an empty text included, is aligned right.
char HeaderAlignment(const std::string& fldalign) {
  if (fldalign == "L") return 'L';
  if (fldalign == "C") return 'C';
  return 'R';
}

// Spaces are dropped, and separators and control characters become "_", so the name cannot lead
// into another folder: "Ann Lee/2" gives "cfgcolAnnLee_2.ini".
std::string GridLayoutFileName(const std::string& userName) {
  std::string name;
  for (const char c : userName) {
    if (c == ' ') continue;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters, which would spoil names in UTF-8.
    const bool unsafe = c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    name += unsafe ? '_' : c;
  }
  return "cfgcol" + name + ".ini";
}

void StoreGridLayout(TIniFile& ini, const std::string& view, const std::vector<TGridColumn>& columns) {
  // Removes the keys of an earlier layout, which could have had more columns than this one.
  ini.EraseSection(view);
  for (size_t i = 0; i < columns.size(); ++i) {
    const TGridColumn& c = columns[i];
    const std::string key = "Column" + std::to_string(i) + ".";
    ini.WriteString(view, key + "Field", IsGridField(c.FieldName) ? c.FieldName : std::string());
    // A caption that cannot be a settings value is left to usercol.
    std::string caption = c.Caption;
    // A line break inside a caption would cut the value in two in a file made of lines: "Tel\n1"
    // is stored as "Tel 1".
    for (char& ch : caption)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    ini.WriteString(view, key + "Caption", caption);
    ini.WriteInteger(view, key + "Width", c.Width);
    ini.WriteBool(view, key + "Visible", c.Visible);
    ini.WriteInteger(view, key + "Position", c.Position);
  }
}

bool RestoreGridLayout(const TIniFile& ini, const std::string& view, std::vector<TGridColumn>& columns) {
  // The columns are still untouched here, so the caller can build them from the table instead.
  if (!ini.SectionExists(view)) return false;
  std::vector<int> positions;
  for (size_t i = 0; i < columns.size(); ++i) {
    TGridColumn& c = columns[i];
    const std::string key = "Column" + std::to_string(i) + ".";
    const std::string field = ini.ReadString(view, key + "Field", c.FieldName);
    // The file can be edited by hand, so its field names are checked again. An unknown one leaves
    // the column without a field, and such a column is hidden below.
    c.FieldName = IsGridField(field) ? field : std::string();
    c.Caption = ini.ReadString(view, key + "Caption", c.Caption);
    c.Width = std::clamp(ini.ReadInteger(view, key + "Width", c.Width), 0, 5000);
    c.Visible = ini.ReadBool(view, key + "Visible", c.Visible) && !c.FieldName.empty();
    // Only collected here; whether the positions hold together can be told once they are all read.
    positions.push_back(ini.ReadInteger(view, key + "Position", c.Position));
  }
  // Positions are taken only as a whole ordering of the columns.
  std::vector<int> sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  bool ordering = true;
  // Sorted, the positions must read 0, 1, 2 and so on. 2, 0, 1 passes; 0, 0, 2 fails at the second
  // place, and the columns then keep the positions they had.
  for (size_t i = 0; i < sorted.size(); ++i) ordering = ordering && sorted[i] == static_cast<int>(i);
  if (ordering)
    for (size_t i = 0; i < columns.size(); ++i) columns[i].Position = positions[i];
  return true;
}

// --- The grid ----------------------------------------------------------------------------------------

TMainGridLogic::TMainGridLogic(TProgramState& state, const TFormFactory& forms, TMainGridView& view,
                               std::string dataDir)
    : state_(state), forms_(forms), view_(view), dir_(std::move(dataDir)), columns_(kGridColumnCount) {
  for (int i = 0; i < kGridColumnCount; ++i) columns_[static_cast<size_t>(i)].Position = i;
}

TMainGridLogic::~TMainGridLogic() = default;

// Fails with a clear error when the data module is not set, where QueryActive simply answers
// false.
components::TBRDBQuery& TMainGridLogic::Query() const {
  if (mod_ == nullptr || mod_->qryContacts == nullptr) throw std::logic_error("The grid has no data module");
  return *mod_->qryContacts;
}

bool TMainGridLogic::QueryActive() const { return mod_ != nullptr && mod_->qryContacts->Active(); }

void TMainGridLogic::Prepare() {
  // Later calls keep the first name, since the script and the clean-up in RunScript both depend on
  // it.
  if (!scratch_.empty()) return;
  scratch_ = MakeScratchTableName(dir_);
  script_ = GridScript(scratch_);
}

void TMainGridLogic::RunScript() {
  components::TBRDBQuery& q = Query();
  // The open query reads from the scratch table, so it is closed before that table is dropped.
  q.Close();
  if (q.SQL().Text() != script_) q.SQL().SetText(script_);
  // Counted before the query opens, so a run that fails is also followed by a drop at the next
  // one.
  ++script_runs_;
  // SELECT INTO makes its target anew and refuses one that exists: the
  // last run's copy goes first.
  if (script_runs_ > 1) {
    // A query of its own, because the grid's query has to keep the script. "if exists" covers a
    // last run that failed and left no table.
    components::TBRDBQuery drop(nullptr);
    drop.SetSessionName("Default");
    drop.SetDatabaseName("MyData");
    drop.SQL().SetText("drop table if exists \"" + scratch_ + "\"");
    drop.ExecSQL();
  }
  try {
    q.Open();
  } catch (...) {
    // No half-made copy stays behind; the name stays reserved (".tmp")
    // for the next run.
    for (const char* ext : {".dat", ".idx", ".blb", ".jnl"}) {
      // The part before the first dot is common to the files of one table: "x1.dat" gives "x1", to
      // which each ending is added.
      const std::string base = scratch_.substr(0, scratch_.find('.'));
      const std::string path = FindFile(dir_, base + ext);
      if (!path.empty()) ::remove(path.c_str());
    }
    throw;
  }
}

void TMainGridLogic::ShowCount() {
  // A closed query and a negative record count are both shown as 0.
  const int count = QueryActive() ? std::max(0, Query().RecordCount()) : 0;
  view_.SetCountText(CountPanelText(count));
}

void TMainGridLogic::Load() {
  view_.BeginLoad();
  // Set up right after BeginLoad, so the view leaves its loading state even when the script or the
  // columns fail.
  TFinally shown([this] { view_.EndLoad(); });
  RunScript();
  SetColumnsAtStart();
  // Raised only after the columns are set: until then RebuildColumnsFor must not read widths back
  // from a view that has not received any.
  loaded_ = true;
  view_.FocusFirstCell();
  ShowCount();
}

void TMainGridLogic::ReRun() {
  RunScript();
  ShowCount();
}

void TMainGridLogic::ResetScript() {
  components::TBRDBQuery& q = Query();
  q.Close();
  // Sets the text even when it is unchanged, which RunScript by itself would skip.
  q.SQL().SetText(script_);
  RunScript();
  ShowCount();
}

void TMainGridLogic::Refresh(bool withMessage) {
  // Read before the run, because closing the query loses the current row.
  const std::string key = CurrentText("cRecord");
  {
    // The inner block ends the wait state before the message box appears.
    TViewWait wait(view_);
    RunScript();
    if (!key.empty()) Locate("cRecord", key);
    ShowCount();
  }
  if (withMessage) ShowMessageByKind("Data refreshed successfully", "info");
}

void TMainGridLogic::FocusGrid() { view_.FocusGrid(); }

// Answers 0 for a closed query, an empty grid and an unknown field alike, so callers treat 0 as
// "no record".
int TMainGridLogic::CurrentInt(const char* field) const {
  if (!QueryActive() || Query().IsEmpty()) return 0;
  data::TField* f = Query().FindField(field);
  return f != nullptr ? f->AsInteger() : 0;
}

std::string TMainGridLogic::CurrentText(const char* field) const {
  if (!QueryActive() || Query().IsEmpty()) return {};
  data::TField* f = Query().FindField(field);
  return f != nullptr ? f->AsString() : std::string();
}

// Does nothing on a closed query, and the caller does not learn whether the row was found.
void TMainGridLogic::Locate(const char* field, const std::string& text) {
  if (QueryActive()) Query().Locate(field, data::TVariant(text), {});
}

void TMainGridLogic::Locate(const char* field, int value) {
  if (QueryActive()) Query().Locate(field, data::TVariant(value), {});
}

// --- Columns -----------------------------------------------------------------------------------------

void TMainGridLogic::SetColumnsAtStart() {
  components::TBRDBTable& usercol = *mod_->tblUsercol;
  if (!usercol.Active()) OpenTables(*mod_, "usercol", true);
  // Closes the table even if it was open on entry. RebuildColumnsFor, when called from here, finds
  // it open and leaves the closing to this guard.
  TFinally closed([this] { OpenTables(*mod_, "usercol", false); });
  // Kept in the shared state because RebuildColumns later takes the user's number from there.
  state_.CurrentUserRecord = GetUserIntField(*mod_, state_.CurrentUserName, "record");
  const int user = state_.CurrentUserRecord;
  const std::string path = FindFile(dir_, GridLayoutFileName(state_.CurrentUserName));
  if (path.empty() || !RestoreGridLayout(TIniFile(path), kGridLayoutView, columns_)) {
    RebuildColumnsFor(user);
    return;
  }
  // Captions and alignments follow the user's rows whatever the file says.
  std::map<std::string, std::pair<std::string, std::string>> rows;
  usercol.Refresh();
  if (usercol.FindKey({data::TVariant(user)})) {
    // FindKey stops at the user's first row, and the loop ends at the first row of another user.
    // This relies on an order that keeps one user's rows together.
    for (; !usercol.Eof() && usercol.FieldByName("userrecno")->AsInteger() == user; usercol.Next())
      rows.emplace(AsciiLower(usercol.FieldByName("fldname")->AsString()),
                   std::make_pair(usercol.FieldByName("fldtitle")->AsString(),
                                  usercol.FieldByName("fldalign")->AsString()));
  }
  for (TGridColumn& c : columns_) {
    const auto it = rows.find(AsciiLower(c.FieldName));
    // A column without a row in the table keeps the caption from the file and its present
    // alignment.
    if (c.FieldName.empty() || it == rows.end()) continue;
    c.Caption = it->second.first;
    c.Align = HeaderAlignment(it->second.second);
  }
  view_.ColumnsChanged();
}

void TMainGridLogic::RebuildColumns() { RebuildColumnsFor(state_.CurrentUserRecord); }

void TMainGridLogic::RebuildColumnsFor(int user) {
  components::TBRDBTable& usercol = *mod_->tblUsercol;
  const bool opened = !usercol.Active();
  if (opened) OpenTables(*mod_, "usercol", true);
  TFinally closed([&] {
    if (opened) OpenTables(*mod_, "usercol", false);
  });
  usercol.Refresh();
  // A user without rows gets the default ones, and the search is repeated to stand on the first of
  // them. If there is still none, the columns stay as they are.
  if (!usercol.FindKey({data::TVariant(user)})) {
    AddDefaultUserColumns(usercol, user);
    usercol.Refresh();
    if (!usercol.FindKey({data::TVariant(user)})) return;
  }
  // Fetches the widths the user has dragged in the view, so that the rebuild does not lose them.
  if (loaded_) view_.ReadColumnLayout(columns_);
  std::map<std::string, int> widths;
  for (TGridColumn& c : columns_) {
    // Widths are kept by field rather than by slot: a town column 120 wide in slot 3 is still 120
    // wide when its row now puts it in slot 0.
    if (!c.FieldName.empty()) widths[AsciiLower(c.FieldName)] = c.Width;
    // All slots are emptied first, so those beyond the user's rows stay hidden.
    c.Visible = false;
    c.Caption.clear();
    c.FieldName.clear();
    c.Align = 'L';
  }
  size_t k = 0;
  // Rows beyond the number of slots are left out. k moves on only for an accepted row, so a
  // skipped one leaves no gap.
  for (; !usercol.Eof() && usercol.FieldByName("userrecno")->AsInteger() == user && k < columns_.size();
       usercol.Next()) {
    const std::string field = usercol.FieldByName("fldname")->AsString();
    // A name the grid's data lack stays out (it is never put into SQL).
    if (!IsGridField(field)) continue;
    TGridColumn& c = columns_[k];
    c.FieldName = field;
    c.Caption = usercol.FieldByName("fldtitle")->AsString();
    c.Align = HeaderAlignment(usercol.FieldByName("fldalign")->AsString());
    const auto w = widths.find(AsciiLower(field));
    // A field that was not shown before takes the width its slot already has.
    if (w != widths.end()) c.Width = w->second;
    c.Visible = true;
    ++k;
  }
  // The rows' order is the order shown.
  for (size_t i = 0; i < columns_.size(); ++i) columns_[i].Position = static_cast<int>(i);
  view_.ColumnsChanged();
}

void TMainGridLogic::StoreLayout() {
  // Before Load has finished, the columns are not yet the user's, and storing them would overwrite
  // the layout in the file.
  if (!loaded_) return;
  view_.ReadColumnLayout(columns_);
  TIniFile ini(dir_ + "/" + GridLayoutFileName(state_.CurrentUserName));
  StoreGridLayout(ini, kGridLayoutView, columns_);
  ini.UpdateFile();
}

// --- Row commands ------------------------------------------------------------------------------------

void TMainGridLogic::AfterCompanyForm() {
  if (state_.LastCompanyRecord < 1) return;
  const int saved = state_.LastCompanyRecord;
  // Reset before the run, so the same save is not handled twice.
  state_.LastCompanyRecord = -1;
  RunScript();
  Locate("corecno", saved);
  ShowCount();
}

void TMainGridLogic::ShowCompany(int tag) {
  const int company = CurrentInt("corecno");
  // The tag picks the right: 2 checks 100102 and 3 checks 100103. AddCompany's 100101 follows the
  // same pattern with tag 1.
  if (company <= 0 || !CheckModuleAccess(100100 + tag, false)) return;
  components::TBRDBTable& table = *mod_->tblCompany;
  table.Refresh();
  // Guards are undone in reverse order. Declared first, this one runs last, after CalledFromMain
  // is lowered and the guard on the company table is gone.
  TFinally after([this] { AfterCompanyForm(); });
  TKeepTableSetup keep(table, false);
  if (!table.FindKey({data::TVariant(company)})) return;
  state_.LastCompanyRecord = -1;
  state_.CalledFromMain = true;
  TFinally called([this] { state_.CalledFromMain = false; });
  ShowForm(forms_, "TfrmCodet", tag);
}

void TMainGridLogic::AddCompany() {
  if (!CheckModuleAccess(100101, false)) return;
  state_.LastCompanyRecord = -1;
  TFinally after([this] {
    if (state_.LastCompanyRecord > 0) AfterCompanyForm();
  });
  ShowForm(forms_, "TfrmCodet", 1);
}

void TMainGridLogic::AddContact() {
  if (!CheckModuleAccess(200101, false)) return;
  const int company = CurrentInt("corecno");
  components::TBRDBTable& table = *mod_->tblCompany;
  table.Refresh();
  state_.LastContactRecord = -1;
  TFinally after([this] {
    if (state_.LastContactRecord <= 0) return;
    const int saved = state_.LastContactRecord;
    state_.LastContactRecord = -1;
    RunScript();
    Locate("conrecno", saved);
    ShowCount();
  });
  TKeepTableSetup keep(table, false);
  // Puts the company table on the company of the grid's current row before the form opens.
  table.FindKey({data::TVariant(company)});
  ShowForm(forms_, "TfrmCondet", 1);
}

void TMainGridLogic::ShowContact(int tag) {
  const int contact = CurrentInt("conrecno");
  // Taken before the form opens, to find the same row after the re-run.
  const std::string key = CurrentText("cRecord");
  // Covers an empty grid as well as a company row without a contact.
  if (contact <= 0) {
    ShowMessageByKind(kNoContactMessage, "info");
    return;
  }
  if (!CheckModuleAccess(200100 + tag, false)) return;
  components::TBRDBTable& table = *mod_->tblContact;
  table.Refresh();
  {
    // The block undoes this guard and CalledFromMain before the script runs again.
    TKeepTableSetup keep(table, true);
    state_.LastContactRecord = -1;
    if (!table.FindKey({data::TVariant(contact)})) return;
    state_.CalledFromMain = true;
    TFinally called([this] { state_.CalledFromMain = false; });
    ShowForm(forms_, "TfrmCondet", tag);
  }
  // Only a change that was saved needs a re-run; after a display the grid stays as it is.
  if (tag != 2 || state_.LastContactRecord <= 0) return;
  // Read before the run, which closes the query, and set again after Locate, so the row appears
  // where the user last saw it.
  const int top = view_.TopRow();
  RunScript();
  Locate("cRecord", key);
  view_.SetTopRow(top);
  ShowCount();
  state_.LastContactRecord = -1;
}

void TMainGridLogic::DeleteOccasions(int contact) {
  components::TBRDBQuery q(nullptr);
  q.SetSessionName("Default");
  q.SetDatabaseName("MyData");
  q.SQL().SetText("delete from confest where conrecno=:nConrecno");
  q.ParamByName("nConrecno")->SetAsInteger(contact);
  q.ExecSQL();
}

void TMainGridLogic::DeleteContact(bool fromPanel) {
  // From the panel two rights are needed, 200104 here and 200110 below; other callers need only
  // the second.
  if (fromPanel && !CheckModuleAccess(200104, false)) return;
  const int contact = CurrentInt("conrecno");
  if (contact < 1) {
    ShowMessageByKind("No contact data to delete", "warning");
    return;
  }
  if (!CheckModuleAccess(200110, false)) return;
  if (!AskConfirm("Are you sure you want to delete this contact?")) return;
  components::TBRDBQuery& q = Query();
  // Remembered to place the cursor once the row is gone.
  const int row = q.RecNo();
  TViewWait wait(view_);
  components::TBRDBTable& table = *mod_->tblContact;
  // A table that was already open is left open for whoever uses it.
  const bool opened = !table.Active();
  if (opened) OpenTables(*mod_, "contact", true);
  {
    TFinally closed([&] {
      if (opened) OpenTables(*mod_, "contact", false);
    });
    table.Refresh();
    TKeepTableSetup keep(table, true);
    // If the contact is already gone from the table, nothing is deleted there, but its row still
    // leaves the grid.
    if (table.FindKey({data::TVariant(contact)})) {
      table.Delete();
      // Its special occasions would point at nothing.
      DeleteOccasions(contact);
    }
  }
  // Only the grid's copy of the row goes: no re-run.
  q.Delete();
  const int count = q.RecordCount();
  // The row that moved up becomes current, or the last one if the end was deleted: after deleting
  // row 5 of 5, min(5, 4) gives 4. With no rows left there is nothing to go to.
  if (count > 0) q.SetRecNo(std::min(row, count));
  ShowCount();
}

}  // namespace brask::shell
