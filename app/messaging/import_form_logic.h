// The rules of the import form (TfrmImport) for its two operations:
// 300115, a comma-separated file of a mail program's contact export
// ("Import Contacts From Outlook (Express)", csv_import.h), and 300120,
// other software ("Import Contacts From Other Software", other_import.h).
//
// - Both: the source tag (capitals; "Source cannot be blank"), "Clear
//   Previous Imported Data First", and "&Start", enabled only while no box
//   is bad and the confirmation reads exactly "YES". Start asks "Have you
//   perform a backup of the data files?" (No the default) before anything
//   else; afterwards the confirmation is emptied and the status reads
//   "Ready". A failure shows its message; rows merged before it stay.
// - 300115: the column list (the twelve columns, reordered and checked;
//   kept in prefer.outimplist, a checked item ending in "(X)"), the file
//   name (prefer.outimpfile; "File name cannot be blank", "File not
//   found"; found in any letter case, never changed), and the summary
//   "N records imported. X companies and Y contacts added.".
// - 300120: the software list (its text selects the key file and may
//   tick and disable the clear box) and the location (the data folder when
//   none is stored), checked as import_location.h says: for every source
//   but the other sources it is made canonical and must be an existing
//   folder other than the data folder, free of double quotes and control
//   characters, holding the key file. Start checks it again before any
//   SQL runs.
// - Closing stores the file name, the tag, the software's index, the
//   location and the column list in the preferences row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/messaging/other_import.h"

namespace brask::shell {
struct TProgramState;
class TdtaMod;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr int kCsvImportTag = 300115;
inline constexpr int kOtherImportTag = 300120;

struct TImportColumn {
  std::string Name;
  bool Checked = true;
};

// The column list as prefer.outimplist holds it (one item a line, a
// checked item followed by "(X)"), and back.
std::vector<TImportColumn> ParseColumnList(const std::string& text);
std::string FormatColumnList(const std::vector<TImportColumn>& columns);

enum class TImportFocus { Unchanged, Columns, Software, FileName, Location, Source };

class TImportFormLogic {
 public:
  TImportFormLogic(shell::TProgramState& state, shell::TdtaMod& mod, int tag = kCsvImportTag);
  // The operation code the opener gave (before the first show).
  void SetTag(int tag) { other_ = tag == kOtherImportTag; }
  bool IsOther() const { return other_; }
  std::string Caption() const;
  std::string Explanation() const;

  // The first show: the stored settings, then the checks of the file name
  // (300115) or the location (300120).
  void FirstShow();

  // --- 300115 -------------------------------------------------------------------------------------
  const std::vector<TImportColumn>& Columns() const { return columns_; }
  void SetColumnChecked(size_t index, bool checked);
  // Dragging within the list moves the item from one place to another.
  void MoveColumn(size_t from, size_t to);
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name) { fileName_ = name; }
  // "" when good, else the hint.
  std::string CheckFileName() const;
  // The file's path as it is on disk ("" when missing).
  std::string FilePath() const;

  // --- 300120 -------------------------------------------------------------------------------------
  const std::string& Software() const { return software_; }
  // A software text: the key file and the clear box follow it.
  void SetSoftware(const std::string& text);
  const std::string& KeyFile() const { return keyFile_; }
  bool ClearEnabled() const { return !other_ || !IsOtherSources(software_); }
  const std::string& Location() const { return location_; }
  void SetLocation(const std::string& location) { location_ = location; }
  // "" when good, else the warning (the location check).
  std::string CheckLocation() const;

  // --- Both ---------------------------------------------------------------------------------------
  const std::string& Source() const { return source_; }
  // Capitals.
  void SetSource(const std::string& source);
  std::string CheckSource() const { return source_.empty() ? "Source cannot be blank" : std::string(); }
  bool ClearPrevious() const { return clear_; }
  void SetClearPrevious(bool on) { clear_ = on; }
  const std::string& Confirmation() const { return confirmation_; }
  // Capitals.
  void SetConfirmation(const std::string& text);
  // Every check passes (the window's marks say the same for the boxes it
  // has checked).
  bool ChecksPass() const;
  bool StartEnabled() const { return !running_ && confirmation_ == "YES" && ChecksPass(); }

  // "&Start": the question, the import, the closing box. Answers where
  // the focus goes.
  TImportFocus Start();
  // Closing: the settings into the preferences row.
  void Close();

  bool Running() const { return running_; }
  const std::string& Status() const { return status_; }
  int64_t ProgressMax() const { return progressMax_; }
  int64_t Progress() const { return progress_; }

  // The other sources' mapping dialog.
  TAskMapping AskMapping;
  std::function<void()> OnChanged;
  std::function<void(bool busy)> OnBusy;

 private:
  void Changed();
  void SetStatus(const std::string& status);
  void RunCsv();
  void RunOther();

  shell::TProgramState& state_;
  shell::TdtaMod& mod_;
  bool other_ = false;
  std::vector<TImportColumn> columns_;
  std::string fileName_;
  std::string software_;
  std::string keyFile_ = "TRAXEL.DAT";
  std::string location_;
  std::string source_;
  bool clear_ = false;
  std::string confirmation_;
  bool running_ = false;
  std::string status_ = "Ready";
  int64_t progressMax_ = 100;
  int64_t progress_ = 0;
};

}  // namespace brask::messaging
