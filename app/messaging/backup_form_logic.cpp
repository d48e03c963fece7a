/*
 * Carries out a backup or restore as one blocking call and keeps the state a window shows about
 * it. Start checks the name, sets the running state and calls Run, which closes the data modules
 * before it touches the archive; Start then reopens the tables whether Run returned or threw.
 * Status lines, panel and percentage are changed first and announced through Changed afterwards,
 * so a listener sees them together. FirstShow and Close read and write the preference table and do
 * nothing with it while it is closed.
 */
#include "app/messaging/backup_form_logic.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/messaging/data_folder_lock.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/dta_temp.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"
#include "platform/zip/data_archive.h"

namespace brask::messaging {

namespace fs = std::filesystem;

namespace {

const std::string kBackupLabel = "&Backup File Name:";
const std::string kRestoreLabel = "&Restore File Name:";
const std::string kBackupText =
    "This module backs up your data files to the destination file of your choice. To ensure \n"
    "that data is current, it is recommended that daily backups be carried out on alternate \n"
    "sets of removable media like CD-RW, DVD-RW, USB drives or hard disks.";
const std::string kRestoreText =
    "This module restores your data from the source file of your choice. Do not use this module unless you are "
    "sure that you really want to replace your existing data files. You may perform the restore process if your "
    "files are damaged, for example.";

// Changes only the ASCII letters, independent of the locale, so the bytes of UTF-8 names pass
// through untouched.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// The error_code form makes a missing or unreadable path answer false instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string NowText() { return data::DateTimeToText(shell::Now()); }

}  // namespace

bool IsValidArchiveName(const std::string& name) {
  return !name.empty() && name.find_first_of("<>[]|\"") == std::string::npos;
}

// ".zip" counts wherever it stands: "Daily.Zip" is kept, while "daily" becomes "daily.ZIP" and
// "daily.bak" becomes "daily.bak.ZIP".
std::string CompleteArchiveName(const std::string& name) {
  return Lower(name).find(".zip") == std::string::npos ? name + ".ZIP" : name;
}

std::string ZipExtension(const std::string& chosen) {
  const size_t slash = chosen.find_last_of('/');
  const size_t dot = chosen.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/mnt/v1.2/daily" becomes
  // "/mnt/v1.2/daily.ZIP", while "/mnt/daily.bak" becomes "/mnt/daily.ZIP".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return chosen + ".ZIP";
  return chosen.substr(0, dot) + ".ZIP";
}

// An empty name would give the folder itself, so the callers here rule that out first.
std::string ArchivePath(const std::string& dataDir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dataDir + "/" + name;
}

std::string DefaultArchiveName(const std::string& dataDir, const std::string& stored) {
  const std::string fallback = dataDir + "/BRASKDAT.ZIP";
  if (stored.empty()) return fallback;
  const fs::path folder = fs::path(ArchivePath(dataDir, stored)).parent_path();
  std::error_code ec;
  // Only the folder has to exist, not the archive. The stored name is returned as it was, so one
  // without a folder stays relative.
  return fs::is_directory(folder, ec) ? stored : fallback;
}

void CloseDataModules(const TBackupModules& modules) {
  shell::OpenTables(modules.Mod, "all", false);
  for (components::TBRDBQuery* q : {modules.Mod.qryTemp, modules.Mod.qryFestivalsele, modules.Mod.qryAdvsrch,
                                    modules.Mod.qryHelpcontact, modules.Mod.qryContacts})
    q->Close();
  modules.Qry.CloseQueries();
  shell::FreeSharedQuery();
  // Whatever else is open on the folder goes with the database, and with
  // it the engine's hold on the lock file and the table files; so do the
  // connections the session keeps to the folder under its path (made by
  // the table check and other work on the folder by name).
  modules.Temp.dbaData->Close();
  components::TBRDBSession* session = components::GetDefaultSession();
  // Compares the paths as text without trailing slashes, so "/data/" matches "/data"; the root "/"
  // keeps its only one.
  const auto sameFolder = [](std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return a == b;
  };
  const std::string folder = modules.Temp.DataDirectory();
  // Counting down keeps the remaining indexes valid should a close shorten the list; without a
  // session the loop starts at -1 and does nothing.
  for (int i = session ? session->DatabaseCount() - 1 : -1; i >= 0; --i) {
    components::TBRDBDatabase* database = session->Databases(i);
    if (database->Connected() &&
        (sameFolder(database->Directory(), folder) || sameFolder(database->DatabaseName(), folder)))
      database->Close();
  }
}

void OpenAllTables(const TBackupModules& modules) { shell::OpenTables(modules.Mod, "all", true); }

TBackupFormLogic::TBackupFormLogic(shell::TProgramState& state, TBackupModules modules, int tag)
    : state_(state), modules_(modules) {
  SetTag(tag);
}

void TBackupFormLogic::SetTag(int tag) {
  restore_ = tag == kRestoreTag;
  caption_ = restore_ ? "Restore Data Files" : "Backup Data Files";
}

const std::string& TBackupFormLogic::NameLabel() const { return restore_ ? kRestoreLabel : kBackupLabel; }
const std::string& TBackupFormLogic::Explanation() const { return restore_ ? kRestoreText : kBackupText; }

std::string TBackupFormLogic::WarningText() const {
  return std::string("* WARNING * Do not interrupt the ") + (restore_ ? "restore" : "backup") + " process!";
}

void TBackupFormLogic::FirstShow() {
  std::string stored;
  components::TBRDBTable* prefer = modules_.Mod.tblPrefer;
  // With the table closed or empty, stored stays empty and the default name is proposed.
  if (prefer->Active() && !prefer->IsEmpty()) stored = prefer->FieldByName("backfilename")->AsString();
  fileName_ = DefaultArchiveName(state_.DataDir, stored);
}

bool TBackupFormLogic::LeaveFileName() {
  if (!IsValidArchiveName(fileName_)) {
    shell::ShowMessageByKind("File name is not valid", "warning");
    return false;
  }
  // The name is completed before the file is looked for, so "daily" typed for a restore searches
  // for "daily.ZIP"; the completed name stays even when that file is not found.
  fileName_ = CompleteArchiveName(fileName_);
  if (restore_ && !IsFile(ArchivePath(state_.DataDir, fileName_))) {
    shell::ShowMessageByKind("File not found", "warning");
    return false;
  }
  return true;
}

void TBackupFormLogic::AfterBrowse(const std::string& chosen) {
  if (!chosen.empty()) fileName_ = ZipExtension(chosen);
}

void TBackupFormLogic::Changed() {
  // Calling an empty std::function throws, so a logic object without a listener needs this test.
  if (OnChanged) OnChanged();
}

void TBackupFormLogic::AddLine(const std::string& line) {
  status_.push_back(line);
  Changed();
}

TBackupFocus TBackupFormLogic::Start() {
  // Events are handled during a run, so a second Start can arrive then; StartEnabled is false
  // while running_ is set and turns it away.
  if (!StartEnabled()) return TBackupFocus::Unchanged;
  if (!IsValidArchiveName(fileName_)) {
    shell::ShowMessageByKind("File name is not valid", "warning");
    return TBackupFocus::FileName;
  }
  fileName_ = CompleteArchiveName(fileName_);
  const std::string archive = ArchivePath(state_.DataDir, fileName_);
  if (!restore_ && IsFile(archive)) {
    shell::TMessageBoxRequest ask;
    ask.Text = "File " + fileName_ + " exists. Overwrite?";
    ask.Caption = "Confirmation";
    ask.Icon = shell::TMessageIcon::Question;
    ask.YesNo = true;
    ask.Default = shell::TMessageButton::No;
    shell::TMessageBoxes* boxes = shell::InstalledMessageBoxes();
    // With no message boxes installed the answer is the default, No, and the existing archive
    // stays.
    const shell::TMessageButton answer = boxes ? boxes->Show(ask) : ask.Default;
    if (answer != shell::TMessageButton::Yes) return TBackupFocus::FileName;
  }

  const std::string what = restore_ ? "Restore" : "Backup";
  status_.clear();
  // Pushed directly rather than through AddLine, so that the first Changed shows the line together
  // with the running state, panel and zero progress.
  status_.push_back(what + " Started At " + NowText());
  running_ = true;
  panel_ = restore_ ? "Restoring Data Files" : "Backing Up Data Files";
  progress_ = 0;
  if (OnBusy) OnBusy(true);
  Changed();

  // Stays 0 when Run throws, so such a run ends with "0 Files Processed.".
  size_t processed = 0;
  std::string failure;
  try {
    processed = Run(archive);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown failure";
  }
  // The tables come back whatever happened.
  try {
    OpenAllTables(modules_);
  } catch (const std::exception& e) {
    // The first failure is the one reported. An error in reopening after a good run still marks it
    // as failed, but the count of processed files remains.
    if (failure.empty()) failure = e.what();
  }
  status_.push_back(std::to_string(processed) + " Files Processed.");
  if (failure.empty()) {
    panel_ = what + " Completed";
    status_.push_back(what + " Completed At " + NowText());
  } else {
    panel_ = what + " Failed";
    status_.push_back(what + " Failed At " + NowText());
  }
  // Cleared before the last Changed, so that the window enables its controls and hides the warning
  // before the closing box waits for an answer.
  running_ = false;
  progress_ = 0;
  if (OnBusy) OnBusy(false);
  Changed();
  if (failure.empty())
    shell::ShowMessageByKind(what + " of " + std::to_string(processed) + " data files completed", "info");
  else
    shell::ShowMessageByKind(failure, "error");
  return TBackupFocus::Cancel;
}

size_t TBackupFormLogic::Run(const std::string& archive) {
  const std::string& folder = state_.DataDir;
  zip::ArchiveProgress progress;
  progress.FileStarted = [&](const std::string& name, size_t, size_t) {
    progress_ = 0;
    AddLine("Processing " + folder + "/" + name + " ...");
  };
  progress.FilePercent = [&](int percent) {
    // Repeated percentages are dropped, because each Changed makes the window refresh and handle
    // events.
    if (percent == progress_) return;
    progress_ = percent;
    Changed();
  };
  // Has to come first: the engine's own hold on the lock file must be gone before the restore
  // below tries to take that lock.
  CloseDataModules(modules_);
  if (!restore_) {
    // The old archive is replaced only once the new one is complete.
    if (IsFile(archive)) AddLine("Deleting Backup File ...");
    return zip::BackupDataFiles(archive, folder, zip::ListDataFiles(folder), progress);
  }
  // Nothing is written before the whole archive is known to belong to a
  // data folder, and no other copy of the program may hold a table.
  zip::CheckDataArchive(archive);
  components::TBRDBEngine* engine = components::GetEngine();
  // A missing engine and an empty name both lead to the usual "brdb.lck".
  const std::string lockFile = engine ? engine->LockFileName() : std::string("brdb.lck");
  // The lock lives until this method returns, so it covers the whole restore and is released
  // before Start reopens the tables.
  std::unique_ptr<TDataFolderLock> lock = TDataFolderLock::TryAcquire(folder, lockFile.empty() ? "brdb.lck" : lockFile);
  // The exception ends in Start, which shows its text as the failure; no data file has been
  // written yet.
  if (!lock) throw std::runtime_error(kDataFilesInUseMessage);
  return zip::RestoreDataFiles(archive, folder, progress);
}

void TBackupFormLogic::Close() {
  components::TBRDBTable* prefer = modules_.Mod.tblPrefer;
  if (!prefer->Active() || prefer->IsEmpty()) return;
  data::TField* field = prefer->FieldByName("backfilename");
  // A name longer than the field would come back cut, naming another
  // file: a name in the data folder is kept without its folder, any
  // other long name is not kept (the default is proposed next time).
  std::string stored = fileName_;
  // With the folder "/srv/brask" and a field of 15 characters, "/srv/brask/daily.ZIP" (20) is
  // stored as "daily.ZIP" (9), which ArchivePath later resolves to the same file. The second size
  // test also catches names still too long without the folder.
  const std::string inFolder = state_.DataDir + "/";
  if (static_cast<int>(stored.size()) > field->Size() && stored.rfind(inFolder, 0) == 0)
    stored = stored.substr(inFolder.size());
  if (static_cast<int>(stored.size()) > field->Size()) stored.clear();
  // The value goes into the first row, and Edit must come before the field is set.
  prefer->First();
  prefer->Edit();
  field->SetAsString(stored);
  shell::PostTable(*prefer);
}

}  // namespace brask::messaging
