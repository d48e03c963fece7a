// The rules of the export form (TfrmExport, "Export Selected Data"): the
// selected contacts, with their company data, written to a file in one of
// the formats of the export writers (platform/export).
//
// - The field list is the export catalogue (fieldexp) in table order:
//   each item its fielddesc, checked by toexport; the items may be
//   reordered and checked freely; with none checked the list is bad ("At
//   least one field must be selected for export"). An empty file name is
//   bad ("File name cannot be blank"). Export is enabled while nothing is
//   bad and the format can be written.
// - Formats, in the order of the radio group, with their default file
//   names (in the data folder): tab "ADEXPORT.TAB", comma "ADEXPORT.TXT",
//   fixed width "ADEXPORT.SDF", dBASE "ADEXPORT.DBF", Excel "ADEXPORT.XLS",
//   Access "ADEXPORT.MDB". The Access format is not written: choosing it
//   shows "MDB export is not available in this version. Please choose
//   another format." and keeps Export disabled.
// - Export: an existing file is replaced only after "File X exists. Do you
//   wish to overwrite this file?" is answered Yes. Every company with a
//   selected contact becomes selected; the contact list query (qryList:
//   selected contacts of selected companies) is saved into a scratch
//   table, from which the checked fields are read in list order (the
//   names come from the catalogue, matched by description without regard
//   to case, and only names that are plain identifiers reach SQL). With
//   "Use Direct Phone For Office Phone If Available" (or Fax) and both
//   cotel1 and cndphone (cofax and cndfax) exported, a contact's direct
//   number replaces the company's where it has one. No rows: "No data
//   available within criteria selected". The writers quote, separate and
//   type the values (text_writers.h, dbf_writer.h, xls_writer.h); in the
//   dBASE file the catalogue's integer fields hold the integer of their
//   text (a postcode loses its leading zeros).
// - Afterwards "Data exported successfully", or, when nothing was
//   written (overwrite refused, no data), "Unable to export data". A
//   failure shows its message; the scratch tables go in every case.
// - Closing stores each item's check mark into toexport when an export
//   was attempted and the list was changed; the order is not stored.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brask::shell {
struct TProgramState;
class TdtaMod;
class TdtaQry;
}  // namespace brask::shell

namespace brask::messaging {

enum class TExportFormat { Tab, Comma, Sdf, Dbf, Xls, Mdb };

inline constexpr const char* kMdbRefusedMessage =
    "MDB export is not available in this version. Please choose another format.";

// The format's default file name ("ADEXPORT.TAB", ...).
std::string DefaultExportFileName(TExportFormat format);

struct TExportItem {
  std::string Description;  // fielddesc
  bool Checked = false;
};

enum class TExportFocus { Unchanged, FieldList, FileName };

class TExportFormLogic {
 public:
  TExportFormLogic(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry)
      : state_(state), mod_(mod), qry_(qry) {}

  // The first show: the catalogue, the tab format and its file name.
  void FirstShow();

  const std::vector<TExportItem>& Items() const { return items_; }
  void SetChecked(size_t index, bool checked);
  // "Select All" (true) and "Deselect All" (false).
  void CheckAll(bool checked);
  // Drag and drop: the item at from goes to position to (the last place
  // when to is past the end).
  void MoveItem(size_t from, size_t to);
  bool ListGood() const;

  TExportFormat Format() const { return format_; }
  // A choice in the radio group: the format's file name; the Access
  // format shows its refusal.
  void SetFormat(TExportFormat format);
  bool FormatWritable() const { return format_ != TExportFormat::Mdb; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name) { fileName_ = name; }
  bool FileNameGood() const { return !fileName_.empty(); }

  bool UseDirectPhone() const { return directPhone_; }
  void SetUseDirectPhone(bool on) { directPhone_ = on; }
  bool UseDirectFax() const { return directFax_; }
  void SetUseDirectFax(bool on) { directFax_ = on; }

  bool ExportEnabled() const { return !running_ && ListGood() && FileNameGood() && FormatWritable(); }
  // "Exp&ort": the whole export (see above). Answers where the focus goes.
  TExportFocus Export();
  // Closing: the check marks into fieldexp (see above).
  void Close();

  bool Running() const { return running_; }
  const std::string& Status() const { return status_; }
  int64_t ProgressMax() const { return progressMax_; }
  int64_t Progress() const { return progress_; }
  // The number of rows the last export wrote.
  int64_t RowsWritten() const { return rowsWritten_; }

  // After every visible change during a run.
  std::function<void()> OnChanged;
  // The hour-glass.
  std::function<void(bool busy)> OnBusy;

 private:
  struct TCatalogueRow {
    std::string Name, Description, Type;
    int Width = 0;
  };
  void Changed();
  void SetStatus(const std::string& status);
  // Runs the export; false when nothing was written.
  bool Run(const std::string& path);

  shell::TProgramState& state_;
  shell::TdtaMod& mod_;
  shell::TdtaQry& qry_;
  std::vector<TCatalogueRow> catalogue_;
  std::vector<TExportItem> items_;
  TExportFormat format_ = TExportFormat::Tab;
  std::string fileName_;
  bool directPhone_ = true;
  bool directFax_ = true;
  bool attempted_ = false;
  bool listChanged_ = false;
  bool running_ = false;
  std::string status_ = "Ready";
  int64_t progressMax_ = 100;
  int64_t progress_ = 0;
  int64_t rowsWritten_ = 0;
};

}  // namespace brask::messaging
