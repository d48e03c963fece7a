/*
 * Holds the settings of the import form, checks them, runs the chosen import and saves them again,
 * without touching a widget. FirstShow loads the preferences row, the setters change the values,
 * Start runs RunCsv or RunOther, and Close writes the row back. The flag other_ picks the
 * operation and must be set before FirstShow. Progress and status reach the window through
 * OnChanged, which is called from inside the import, so running_ guards against a second Start.
 */
#include "app/messaging/import_form_logic.h"

#include <algorithm>
#include <exception>

#include "app/messaging/csv_import.h"
#include "app/messaging/import_location.h"
#include "app/messaging/import_tables.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/os/env.h"
#include "platform/os/locale_text.h"

namespace brask::messaging {

namespace {

// ParseColumnList tests and cuts exactly three characters, so a mark of another length needs a
// change there too.
constexpr const char* kCheckedMark = "(X)";

std::string Upper(const std::string& text) { return os::UpperCaseUtf8(0, text); }

}  // namespace

// Splits at CR, LF or the pair, and skips empty lines. For example "A(X)\r\nB" gives A checked and
// B unchecked.
std::vector<TImportColumn> ParseColumnList(const std::string& text) {
  std::vector<TImportColumn> columns;
  size_t start = 0;
  // The loop also runs with start equal to the size, where the line is empty and nothing is added;
  // start then passes the size and the loop ends. An empty text therefore gives an empty list.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty()) {
      const bool checked = line.size() >= 3 && line.compare(line.size() - 3, 3, kCheckedMark) == 0;
      if (checked) line.resize(line.size() - 3);
      columns.push_back({line, checked});
    }
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return columns;
}

std::string FormatColumnList(const std::vector<TImportColumn>& columns) {
  std::string text;
  for (const TImportColumn& c : columns) text += (text.empty() ? "" : "\r\n") + c.Name + (c.Checked ? kCheckedMark : "");
  return text;
}

TImportFormLogic::TImportFormLogic(shell::TProgramState& state, shell::TdtaMod& mod, int tag)
    : state_(state), mod_(mod) {
  SetTag(tag);
}

std::string TImportFormLogic::Caption() const {
  return other_ ? "Import Contacts From Other Software" : "Import Contacts From Outlook (Express)";
}

std::string TImportFormLogic::Explanation() const {
  if (other_)
    return "This module imports contacts from supported software that stores its data in database tables or flat "
           "files. Before importing, it is advisable that a complete backup be made so that any interruptions during "
           "the import will not damage exisitng data. If existing data is present and you have not chosen to clear "
           "it first, all existing fields will be overwritten.";
  return "This module imports contacts from Outlook or Outlook Express via a DOS CSV file. After performing the "
         "export from either of these two programs, choose the columns that have been exported and in which order. "
         "Then, choose the file, specify if the previous imported data are to be cleared first and type YES to "
         "confirm the import process and click Start.";
}

// Each setting has a fallback, so the form also opens when the preferences table is closed or has
// no row.
void TImportFormLogic::FirstShow() {
  components::TBRDBTable& prefer = *mod_.tblPrefer;
  const auto stored = [&](const char* field) {
    return prefer.Active() && !prefer.IsEmpty() ? prefer.FieldByName(field)->AsString() : std::string();
  };
  if (prefer.Active()) prefer.First();
  // Both operations keep the other's settings as they were.
  columns_ = ParseColumnList(stored("outimplist"));
  // With no stored list, the CSV columns are offered in their standard order, all checked.
  if (columns_.empty())
    for (const std::string& name : CsvColumnNames()) columns_.push_back({name, true});
  fileName_ = stored("outimpfile");
  SetSource(stored("impsrce"));
  int index = 0;
  if (prefer.Active() && !prefer.IsEmpty() && !prefer.FieldByName("impsoftware")->IsNull())
    index = prefer.FieldByName("impsoftware")->AsInteger();
  // Close stores -1 for a software text that is not in the list; that, a null and an index past
  // the end all select the first entry.
  if (index < 0 || index >= static_cast<int>(SoftwareList().size())) index = 0;
  // Must come before SetSoftware, which may set clear_ to true.
  clear_ = false;
  SetSoftware(SoftwareList()[static_cast<size_t>(index)].Item);
  location_ = stored("implocation");
  // The data folder is a starting point for browsing: for a table source the location check
  // refuses it as the same as the target.
  if (location_.empty()) location_ = state_.DataDir;
  confirmation_.clear();
  mod_.tblCompany->Refresh();
  mod_.tblContact->Refresh();
}

void TImportFormLogic::SetColumnChecked(size_t index, bool checked) {
  if (index < columns_.size()) columns_[index].Checked = checked;
}

// The target index counts places after the item has been taken out: with A B C D, moving 0 to 2
// gives B C A D. It is limited to the last index, which after the erase is the end of the
// shortened vector and still a valid place to insert.
void TImportFormLogic::MoveColumn(size_t from, size_t to) {
  if (from >= columns_.size()) return;
  to = std::min(to, columns_.size() - 1);
  // A copy is needed, since the erase overwrites or ends the element.
  const TImportColumn column = columns_[from];
  columns_.erase(columns_.begin() + static_cast<ptrdiff_t>(from));
  columns_.insert(columns_.begin() + static_cast<ptrdiff_t>(to), column);
}

// A name starting with a slash is taken as a full path, any other as relative to the data folder.
// The blank test comes first because the first character is read next.
std::string TImportFormLogic::FilePath() const {
  if (fileName_.empty()) return {};
  os::Env* env = os::Env::Default();
  const std::string path = env->ResolveName(fileName_[0] == '/' ? fileName_ : state_.DataDir + "/" + fileName_);
  return env->FileExists(path) ? path : std::string();
}

std::string TImportFormLogic::CheckFileName() const {
  if (fileName_.empty()) return "File name cannot be blank";
  if (FilePath().empty()) return "File not found";
  return {};
}

// A blank text falls back to the first entry. The key file "OTHERS.DAT" ticks the clear setting;
// other key files leave it as it was.
void TImportFormLogic::SetSoftware(const std::string& text) {
  software_ = text.empty() ? std::string(SoftwareList().front().Item) : text;
  keyFile_ = KeyFileForSoftware(software_);
  if (keyFile_ == "OTHERS.DAT") clear_ = true;
}

// The other sources need no more than a location that is not blank, while the table sources also
// go through the folder and key file checks.
std::string TImportFormLogic::CheckLocation() const {
  if (!other_) return {};
  if (location_.empty()) return kDirectoryBlankMessage;
  if (IsOtherSources(software_)) return {};
  return CheckTableLocation(location_, state_.DataDir, keyFile_).Message;
}

// The tag goes into impsrce (10 bytes) and is matched there again.
void TImportFormLogic::SetSource(const std::string& source) { source_ = CutToField(Upper(source), 10); }
// With the capitals made here, "yes" passes the exact comparison with "YES".
void TImportFormLogic::SetConfirmation(const std::string& text) { confirmation_ = Upper(text); }

bool TImportFormLogic::ChecksPass() const {
  if (!CheckSource().empty()) return false;
  return other_ ? CheckLocation().empty() : CheckFileName().empty();
}

void TImportFormLogic::Changed() {
  if (OnChanged) OnChanged();
}

void TImportFormLogic::SetStatus(const std::string& status) {
  status_ = status;
  Changed();
}

// Works in a fixed order: confirmation, checks, backup question, import, reset, message. The
// return before the question names the box that failed; after it, the focus goes to the list or
// the software box, whatever the outcome.
TImportFocus TImportFormLogic::Start() {
  if (running_ || confirmation_ != "YES") return TImportFocus::Unchanged;
  // The checks once more: nothing below runs on a location or file that
  // did not pass them.
  if (std::string m = CheckSource(); !m.empty()) {
    shell::ShowMessageByKind(m, "warning");
    return TImportFocus::Source;
  }
  if (std::string m = other_ ? CheckLocation() : CheckFileName(); !m.empty()) {
    shell::ShowMessageByKind(m, "warning");
    return other_ ? TImportFocus::Location : TImportFocus::FileName;
  }
  const TImportFocus back = other_ ? TImportFocus::Software : TImportFocus::Columns;
  if (!shell::AskConfirm("Have you perform a backup of the data files?")) return back;
  // Set before the import sends its first status, so that the window disables itself on that
  // update and a nested Start returns at once.
  running_ = true;
  if (OnBusy) OnBusy(true);
  std::string failure;
  try {
    if (other_)
      RunOther();
    else
      RunCsv();
  } catch (const std::exception& e) {
    // The text is kept and shown at the end, after the form has been reset, so the box does not
    // appear over a form still marked as running.
    failure = e.what();
  }
  running_ = false;
  confirmation_.clear();
  progress_ = 0;
  progressMax_ = 100;
  // A failed refresh is swallowed so that the reset below still completes and the import's own
  // failure is still shown.
  try {
    mod_.tblCompany->Refresh();
    mod_.tblContact->Refresh();
  } catch (...) {
  }
  // Set after a failure too, because rows merged before it stay in the tables.
  state_.GridChanged = true;
  if (OnBusy) OnBusy(false);
  SetStatus("Ready");
  if (!failure.empty()) shell::ShowMessageByKind(failure, "error");
  return back;
}

// Passes the checked names in list order, which is how the user states the order of the columns in
// the file.
void TImportFormLogic::RunCsv() {
  SetStatus("Preparing...");
  std::vector<std::string> columns;
  for (const TImportColumn& c : columns_)
    if (c.Checked) columns.push_back(c.Name);
  TCsvImportSteps steps;
  steps.Status = [this](const std::string& s) { SetStatus(s); };
  steps.Progress = [this](int64_t done, int64_t total) {
    progress_ = done;
    // A total of 0 becomes 1, so the progress maximum is never 0.
    progressMax_ = std::max<int64_t>(1, total);
    Changed();
  };
  const TCsvImportCounts counts = ImportCsvFile(FilePath(), columns, source_, clear_, mod_, steps);
  SetStatus("Completed");
  shell::ShowMessageByKind(CsvImportSummary(counts), "info");
}

void TImportFormLogic::RunOther() {
  TOtherImportJob job;
  job.Mod = &mod_;
  job.Source = source_;
  // The setting can be ticked while the clear box is disabled; the job then gets false.
  job.ClearPrevious = clear_ && ClearEnabled();
  job.AskMapping = AskMapping;
  job.Status = [this](const std::string& s) { SetStatus(s); };
  job.Progress = [this](int64_t done, int64_t total) {
    progress_ = done;
    progressMax_ = std::max<int64_t>(1, total);
    Changed();
  };
  TOtherImportResult result;
  if (IsOtherSources(software_)) {
    job.Location = location_;
    result = ImportOtherSources(job);
  } else if (keyFile_ == "OTHERS.DAT") {
    return;  // no source of that name: nothing to import
  } else {
    // Checked again because the folder may have changed while the question was open. The import
    // gets the canonical path from this check, not the typed text.
    const TLocationCheck check = CheckTableLocation(location_, state_.DataDir, keyFile_);
    if (!check.Message.empty()) {
      shell::ShowMessageByKind(check.Message, "warning");
      return;
    }
    job.Location = check.Canonical;
    if (keyFile_ == "CONTACT.DAT")
      result = ImportInstallation(job);
    else
      result = ImportBookkeeping(job, keyFile_ == "MORVIN.DAT");
  }
  // A warning takes the place of the summary; when both are empty no box is shown.
  if (!result.Warning.empty()) {
    shell::ShowMessageByKind(result.Warning, "warning");
  } else if (!result.Information.empty()) {
    SetStatus("Completed");
    shell::ShowMessageByKind(result.Information, "info");
  }
}

// Writes to the first row, the one FirstShow reads. The row must be in edit mode before a field is
// set, and PostTable comes last to save them together.
void TImportFormLogic::Close() {
  components::TBRDBTable& prefer = *mod_.tblPrefer;
  if (!prefer.Active() || prefer.IsEmpty()) return;
  SetStatus("Closing...");
  prefer.First();
  prefer.Edit();
  const auto store = [&](const char* field, const std::string& value) {
    data::TField* f = prefer.FieldByName(field);
    // A text longer than the field would come back cut: it is not kept.
    f->SetAsString(f->Size() > 0 && static_cast<int>(value.size()) > f->Size() ? std::string() : value);
  };
  store("outimpfile", fileName_);
  store("impsrce", source_);
  // The software and location are written by their own operation alone, so closing the CSV form
  // leaves them as stored.
  if (other_) {
    int index = -1;
    for (size_t i = 0; i < SoftwareList().size(); ++i)
      if (software_ == SoftwareList()[i].Item) index = static_cast<int>(i);
    prefer.FieldByName("impsoftware")->SetAsInteger(index);
    store("implocation", location_);
  }
  prefer.FieldByName("outimplist")->SetAsString(FormatColumnList(columns_));
  shell::PostTable(prefer);
  SetStatus("Ready");
}

}  // namespace brask::messaging
