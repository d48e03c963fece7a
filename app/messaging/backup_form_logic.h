// The rules of the backup and restore form (TfrmBackup): the archive name,
// the restore's "YES" confirmation, and the run that closes the program's
// tables, writes or reads the archive and opens the tables again.
//
// - The form works for the tag 900300 (backup, "Backup Data Files") or
//   900400 (restore, "Restore Data Files").
// - Archive name: prefer.backfilename, or the data folder + "/BRASKDAT.ZIP"
//   when that is empty or its folder no longer exists. A name is valid
//   when it is not empty and holds none of < > [ ] | and the double quote;
//   ".ZIP" is appended to a valid name that does not contain ".zip" in any
//   case. A name without a folder lies in the data folder (the program's
//   current directory). Names keep their letters as typed.
// - Restore: the name must name an existing file ("File not found");
//   "&Start" is enabled only while the confirmation reads exactly "YES".
// - Backup: an existing archive is replaced only after "File X exists.
//   Overwrite?" (caption "Confirmation", No the default) is answered Yes.
// - The run: every table and query of the data modules is closed and the
//   database "MyData" let go; a restore then takes the data folder's lock
//   (TDataFolderLock: "Data files are in use by another user" when another
//   copy has a table open) and restores through a private folder, so a
//   refused or failed restore leaves the old files. The files matching
//   *.dat, *.idx, *.rtm, *.blb and *.ini go flat into the archive, or come
//   back from it (platform/zip refuses any other entry). Afterwards the
//   tables are opened again, also after a failure.
// - Status memo: "Backup Started At <date time>", "Processing <file> ..."
//   per file, "N Files Processed.", "Backup Completed At <date time>" and
//   the box "Backup of N data files completed" (Restore alike). A run that
//   fails reports no completion: its lines end with "N Files Processed."
//   and "Backup Failed At <date time>", the panel reads "Backup Failed"
//   and the failure's message shows in an error box.
// - Closing stores the name in prefer.backfilename; a name longer than the
//   field is stored without the data folder's path when it lies there,
//   else not at all, so that a cut name never proposes another file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brask::shell {
struct TProgramState;
class TdtaMod;
class TdtaQry;
class TdtaTemp;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr int kBackupTag = 900300;
inline constexpr int kRestoreTag = 900400;

// Not empty and free of < > [ ] | and the double quote.
bool IsValidArchiveName(const std::string& name);
// name + ".ZIP" unless name contains ".zip" in any letter case.
std::string CompleteArchiveName(const std::string& name);
// The browse dialog's choice with its extension replaced by ".ZIP" (a name
// without one gets ".ZIP" appended).
std::string ZipExtension(const std::string& chosen);
// name as a path: itself when absolute, else inside dataDir.
std::string ArchivePath(const std::string& dataDir, const std::string& name);
// The name the form proposes: stored when its folder exists, else
// dataDir + "/BRASKDAT.ZIP".
std::string DefaultArchiveName(const std::string& dataDir, const std::string& stored);

// Which control should have the focus after a step.
enum class TBackupFocus { Unchanged, FileName, Cancel };

// The program's data modules the form works with.
struct TBackupModules {
  shell::TdtaTemp& Temp;
  shell::TdtaMod& Mod;
  shell::TdtaQry& Qry;
};

// Closes every table and query of the data modules, the shared query and
// the database "MyData" (so that no file of the folder stays open in this
// process); OpenAllTables undoes it for the tables.
void CloseDataModules(const TBackupModules& modules);
void OpenAllTables(const TBackupModules& modules);

class TBackupFormLogic {
 public:
  // tag: kBackupTag or kRestoreTag (anything else is a backup).
  TBackupFormLogic(shell::TProgramState& state, TBackupModules modules, int tag = kBackupTag);
  // The tag the opener gave (before the first show).
  void SetTag(int tag);

  bool IsRestore() const { return restore_; }
  const std::string& Caption() const { return caption_; }
  const std::string& NameLabel() const;
  const std::string& Explanation() const;
  int HelpContext() const { return restore_ ? 1035 : 1030; }

  // The first show: the proposed name.
  void FirstShow();
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name) { fileName_ = name; }
  // Leaving the name edit: a valid name is completed with ".ZIP"; false
  // (after the warning "File name is not valid" or, for a restore, "File
  // not found") sends the focus back to the edit.
  bool LeaveFileName();
  // The browse dialog answered chosen.
  void AfterBrowse(const std::string& chosen);
  // The request the browse button makes (filter "ZIP files (*.ZIP *.zip)").
  std::string BrowseFilter() const { return "ZIP files (*.ZIP *.zip)"; }

  const std::string& Confirmation() const { return confirmation_; }
  void SetConfirmation(const std::string& text) { confirmation_ = text; }
  bool StartEnabled() const { return running_ ? false : (!restore_ || confirmation_ == "YES"); }

  // "&Start": the whole run (see above). Answers where the focus goes.
  TBackupFocus Start();
  // Closing the form: the name into prefer.backfilename.
  void Close();

  // What the form shows.
  bool Running() const { return running_; }
  const std::vector<std::string>& StatusLines() const { return status_; }
  const std::string& Panel() const { return panel_; }
  int Progress() const { return progress_; }
  bool WarningVisible() const { return running_; }
  std::string WarningText() const;

  // Called after every visible change during a run, so that the window
  // shows it and handles pending events.
  std::function<void()> OnChanged;
  // The hour-glass: true while the run works, false before its closing
  // box shows.
  std::function<void(bool busy)> OnBusy;

 private:
  void Changed();
  void AddLine(const std::string& line);
  size_t Run(const std::string& archive);

  shell::TProgramState& state_;
  TBackupModules modules_;
  bool restore_;
  std::string caption_;
  std::string fileName_;
  std::string confirmation_;
  bool running_ = false;
  std::vector<std::string> status_;
  std::string panel_;
  int progress_ = 0;
};

}  // namespace brask::messaging
