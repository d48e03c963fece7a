/*
 * Holds the state behind the export dialog and carries out the export. FirstShow loads the
 * catalogue; the setters then change list, name and format, and ExportEnabled decides whether
 * Export may start. Export settles the path and the overwrite question and calls Run, which copies
 * the selected contacts to a scratch table, reads the checked columns from it and passes the rows
 * to the file writer. SetStatus and Changed report progress to the form. Close later writes
 * changed check marks back to the catalogue table.
 */
#include "app/messaging/export_form_logic.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "app/messaging/dataset_row_source.h"
#include "app/messaging/import_tables.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/export/export_writer.h"
#include "platform/os/locale_text.h"

namespace brask::messaging {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRefreshEvery = 500;

std::string Lower(const std::string& text) { return os::LowerCaseUtf8(0, text); }

exchange::ExportFormat WriterFormat(TExportFormat format) {
  switch (format) {
    case TExportFormat::Tab:
      return exchange::ExportFormat::Tab;
    case TExportFormat::Comma:
      return exchange::ExportFormat::Comma;
    case TExportFormat::Sdf:
      return exchange::ExportFormat::Sdf;
    case TExportFormat::Dbf:
      return exchange::ExportFormat::Dbf;
    // Mdb would also end here, but ExportEnabled refuses it before Run is reached.
    default:
      return exchange::ExportFormat::Xls;
  }
}

// A scratch table's name without its ".dat", as the table copy takes it.
std::string TableBase(const std::string& scratch) {
  // "x1.dat" gives "x1"; a name that is nothing but ".dat" is left whole.
  return scratch.size() > 4 && scratch.ends_with(".dat") ? scratch.substr(0, scratch.size() - 4) : scratch;
}

// The query's text while it is lent to the export, put back afterwards.
class TLentQuery {
 public:
  explicit TLentQuery(components::TBRDBQuery& query) : query_(query), text_(query.SQL().Text()) {}
  // The progress callback captures the form's logic, so it is taken off along with the lent text.
  // Exceptions stop here because one leaving a destructor would end the program.
  ~TLentQuery() {
    try {
      query_.Close();
      query_.OnQueryProgress = nullptr;
      if (query_.SQL().Text() != text_) query_.SQL().SetText(text_);
    } catch (...) {
    }
  }
  void Run(const std::string& sql) {
    query_.Close();
    query_.SQL().SetText(sql);
    query_.Open();
  }

 private:
  components::TBRDBQuery& query_;
  std::string text_;
};

}  // namespace

std::string DefaultExportFileName(TExportFormat format) {
  switch (format) {
    case TExportFormat::Tab:
      return "ADEXPORT.TAB";
    case TExportFormat::Comma:
      return "ADEXPORT.TXT";
    case TExportFormat::Sdf:
      return "ADEXPORT.SDF";
    case TExportFormat::Dbf:
      return "ADEXPORT.DBF";
    case TExportFormat::Xls:
      return "ADEXPORT.XLS";
    case TExportFormat::Mdb:
      return "ADEXPORT.MDB";
  }
  return "ADEXPORT.TAB";
}

void TExportFormLogic::FirstShow() {
  attempted_ = false;
  listChanged_ = false;
  catalogue_.clear();
  items_.clear();
  components::TBRDBTable& fieldexp = *mod_.tblFieldexp;
  for (fieldexp.First(); !fieldexp.Eof(); fieldexp.Next()) {
    TCatalogueRow row;
    row.Name = fieldexp.FieldByName("fieldname")->AsString();
    row.Description = fieldexp.FieldByName("fielddesc")->AsString();
    row.Type = fieldexp.FieldByName("fieldtype")->AsString();
    row.Width = fieldexp.FieldByName("fieldwidth")->AsInteger();
    // Both lists start in the same order, but MoveItem reorders only items_, so later lookups go
    // by description and not by index.
    items_.push_back({row.Description, fieldexp.FieldByName("toexport")->AsBoolean()});
    catalogue_.push_back(std::move(row));
  }
  format_ = TExportFormat::Tab;
  fileName_ = DefaultExportFileName(format_);
}

void TExportFormLogic::SetChecked(size_t index, bool checked) {
  if (index >= items_.size()) return;
  items_[index].Checked = checked;
  listChanged_ = true;
}

void TExportFormLogic::CheckAll(bool checked) {
  for (TExportItem& item : items_) item.Checked = checked;
  listChanged_ = true;
}

// to is the position after the move: with A B C D, moving 1 to 3 leaves A C D after the erase and
// gives A C D B. The first check also ensures a non-empty list, so size() - 1 cannot wrap.
// listChanged_ stays untouched because Close stores check marks only.
void TExportFormLogic::MoveItem(size_t from, size_t to) {
  if (from >= items_.size()) return;
  to = std::min(to, items_.size() - 1);
  TExportItem item = items_[from];
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(from));
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(to), item);
}

bool TExportFormLogic::ListGood() const {
  return std::any_of(items_.begin(), items_.end(), [](const TExportItem& i) { return i.Checked; });
}

void TExportFormLogic::SetFormat(TExportFormat format) {
  format_ = format;
  fileName_ = DefaultExportFileName(format);
  if (format == TExportFormat::Mdb) shell::ShowMessageByKind(kMdbRefusedMessage, "warning");
}

void TExportFormLogic::Changed() {
  if (OnChanged) OnChanged();
}

void TExportFormLogic::SetStatus(const std::string& status) {
  status_ = status;
  Changed();
}

TExportFocus TExportFormLogic::Export() {
  // running_ is part of this test, so a second call during a run ends here. It also rules out an
  // empty fileName_ for the path below.
  if (!ExportEnabled()) return TExportFocus::Unchanged;
  attempted_ = true;
  // An absolute name is used as it stands; "ADEXPORT.TAB" lands in the data folder.
  const std::string path = fileName_[0] == '/' ? fileName_ : state_.DataDir + "/" + fileName_;
  std::error_code ec;
  bool ran = false;
  if (!fs::exists(path, ec) ||
      shell::AskConfirm("File " + fileName_ + " exists. Do you wish to overwrite this file?")) {
    running_ = true;
    if (OnBusy) OnBusy(true);
    std::string failure;
    try {
      ran = Run(path);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Reset before the result is shown, so that the form is enabled and the hour-glass gone when
    // the user reads the message.
    running_ = false;
    progress_ = 0;
    if (OnBusy) OnBusy(false);
    Changed();
    if (!failure.empty()) {
      shell::ShowMessageByKind(failure, "error");
      SetStatus("Ready");
      return TExportFocus::Unchanged;
    }
  }
  TExportFocus focus;
  // ran is false after a refused overwrite and after an empty selection; both lead back to the
  // file name.
  if (ran) {
    SetStatus("Completed");
    shell::ShowMessageByKind("Data exported successfully", "info");
    focus = TExportFocus::FieldList;
  } else {
    SetStatus("Error");
    shell::ShowMessageByKind("Unable to export data", "warning");
    focus = TExportFocus::FileName;
  }
  SetStatus("Ready");
  return focus;
}

bool TExportFormLogic::Run(const std::string& path) {
  // The fields in list order, by the catalogue's names.
  std::vector<exchange::Field> fields;
  for (const TExportItem& item : items_) {
    if (!item.Checked) continue;
    const std::string wanted = Lower(item.Description);
    for (const TCatalogueRow& row : catalogue_) {
      if (Lower(row.Description) != wanted) continue;
      // Names go into the SQL text unquoted, so one that is not a plain identifier is dropped. The
      // first catalogue row with the description decides.
      if (shell::IsPlainIdentifier(row.Name)) fields.push_back({row.Name, CatalogueFieldType(row.Type), row.Width});
      break;
    }
  }
  // Possible even when ListGood held, if every checked name was dropped above.
  if (fields.empty()) throw std::runtime_error("At least one field must be selected for export");
  const auto has = [&](const char* name) {
    return std::any_of(fields.begin(), fields.end(), [&](const exchange::Field& f) { return f.Name == name; });
  };

  const std::string& folder = state_.DataDir;
  std::vector<std::string> scratch;
  // Declared before the two TLentQuery objects and therefore destroyed after them: the queries are
  // closed before the scratch files are deleted. It refers to the vector, so names added later are
  // covered.
  struct TCleanUp {
    std::vector<std::string>& Names;
    const std::string& Folder;
    ~TCleanUp() {
      for (const std::string& n : Names) {
        try {
          shell::DeleteTableFiles(n, Folder);
        } catch (...) {
        }
      }
    }
  } cleanUp{scratch, folder};
  scratch.push_back(shell::MakeScratchTableName(folder));
  for (const std::string& s : scratch)
    if (!shell::IsPlainFileName(s)) throw std::runtime_error("Unusable scratch table name " + s);

  components::TBRDBQuery& list = *qry_.qryList;
  components::TBRDBQuery& result = *qry_.qryExport;
  TLentQuery listUse(list);
  TLentQuery resultUse(result);
  const auto progress = [this](data::TObject*, uint16_t percent, bool&) {
    progressMax_ = 100;
    progress_ = percent;
    Changed();
  };

  // The update must come before the list query opens, because that query returns contacts of
  // selected companies only and would miss the others. A null flag counts as not selected.
  SetStatus("Pre-processing data ...");
  // Only the companies not selected yet are changed.
  RunStatement(
      "update company set selected=True where (selected is null or not selected) and record in "
      "(select corecno from contact where selected) ");

  SetStatus("Extracting data ...");
  list.Close();
  list.OnQueryProgress = progress;
  list.Open();
  // The target file has not been touched at this point.
  if (list.IsEmpty()) {
    list.Close();
    shell::ShowMessageByKind("No data available within criteria selected", "info");
    return false;
  }
  SetStatus("Saving Data ...");
  list.SaveToTable(folder, TableBase(scratch[0]));
  list.Close();

  SetStatus("Extracting Data ...");
  std::string select = "select";
  // The order of fields sets the columns: cotel1 and cndphone give "select cotel1, cndphone".
  for (size_t i = 0; i < fields.size(); ++i) select += (i ? ", " : " ") + fields[i].Name;
  result.OnQueryProgress = progress;
  resultUse.Run(select + " from \"" + scratch[0] + "\" ");
  SetStatus("Exporting Data ...");
  // The scale changes from percent to rows here; the floor of 1 keeps the maximum above zero.
  progressMax_ = std::max(1, result.RecordCount());
  progress_ = 0;
  Changed();
  TDataSetRowSource rows(result, fields, format_ == TExportFormat::Dbf);
  // A contact's direct line in place of the company's, where it has one,
  // when both are exported.
  const auto column = [&](const char* name) {
    return static_cast<size_t>(std::find_if(fields.begin(), fields.end(),
                                            [&](const exchange::Field& f) { return f.Name == name; }) -
                               fields.begin());
  };
  // has() must hold before column() is used, as a missing name would give an index past the end.
  // With the fields cotel1, cofax, cndphone the call is Substitute(0, 2).
  if (directPhone_ && has("cotel1") && has("cndphone")) rows.Substitute(column("cotel1"), column("cndphone"));
  if (directFax_ && has("cofax") && has("cndfax")) rows.Substitute(column("cofax"), column("cndfax"));
  exchange::ExportOptions options;
  // rowsWritten_ is set only when the writer returns, so a failed export leaves the earlier count.
  rowsWritten_ = exchange::ExportToFile(WriterFormat(format_), path, rows, options, [this](int64_t written) {
    progress_ = written;
    if (written % kRefreshEvery == 0) Changed();
  });
  return true;
}

void TExportFormLogic::Close() {
  if (!attempted_ || !listChanged_) return;
  SetStatus("Updating...");
  components::TBRDBTable& fieldexp = *mod_.tblFieldexp;
  progressMax_ = static_cast<int64_t>(items_.size());
  progress_ = 0;
  for (const TExportItem& item : items_) {
    const std::string wanted = Lower(item.Description);
    for (fieldexp.First(); !fieldexp.Eof(); fieldexp.Next()) {
      if (Lower(fieldexp.FieldByName("fielddesc")->AsString()) != wanted) continue;
      // Rows whose flag already agrees are not posted, so unchecking a field and checking it again
      // costs no write.
      if (fieldexp.FieldByName("toexport")->AsBoolean() != item.Checked) {
        fieldexp.Edit();
        fieldexp.FieldByName("toexport")->SetAsBoolean(item.Checked);
        shell::PostTable(fieldexp);
      }
      break;
    }
    ++progress_;
    Changed();
  }
  progress_ = 0;
}

}  // namespace brask::messaging
