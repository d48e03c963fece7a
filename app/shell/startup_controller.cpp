/*
 * Takes the program from its command line to the point where the message loop can begin. Run
 * drives the sequence, and its helpers hand results on through members: MakePrivateDir finds the
 * marker, ReadSwitches the repair request and ReadStoredVersion the folder's version, and these
 * decide whether the tables are created and checked before they are opened. The order matters,
 * since ReadStoredVersion relies on the two steps before it. A failure while opening tables or
 * writing the version becomes a warning and a request to terminate; an exception before that
 * leaves Run.
 */
#include "app/shell/startup_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/folder_files.h"
#include "app/shell/private_directory.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "app/shell/startup_modules.h"
#include "app/shell/startup_view.h"
#include "app/shell/table_check.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"

namespace brask::shell {

namespace {

constexpr const char* kVersionFile = "version.chk";

// strncpy fills the rest of the array with zero bytes, which lets two versions be compared as
// whole arrays. "2017.3.01 " is 10 characters, so 11 zeros follow.
TVersionBytes Padded(const char* text) {
  TVersionBytes bytes{};
  std::strncpy(bytes.data(), text, bytes.size());
  return bytes;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

int YearOfToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Takes the reason from errno, so a caller that closes a file first has to put the failure's errno
// back before calling.
[[noreturn]] void FileError(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// The program's own settings files: window placement and the users' grid
// layouts.
bool IsOwnSettingsFile(const std::string& name) {
  const std::string n = AsciiLower(name);
  if (n == "ovbrask.ini" || n == "form.ini") return true;
  // The prefix and the extension take 10 characters, so at least one must stand between them:
  // "cfgcol1.ini" matches, "cfgcol.ini" does not.
  return n.size() > 10 && n.rfind("cfgcol", 0) == 0 && n.compare(n.size() - 4, 4, ".ini") == 0;
}

// Passes everything on to the view and remembers the table whose opening
// was announced last ("Opening COMPANY.DAT...").
class TOpeningTracker : public IStartupView {
 public:
  explicit TOpeningTracker(IStartupView& view) : view_(view) {}
  void ShowSplash(const std::string& version) override { view_.ShowSplash(version); }
  void CloseSplash() override { view_.CloseSplash(); }
  void SetStatusText(const std::string& text) override {
    static const std::string kPrefix = "Opening ", kSuffix = "...";
    // "Opening COMPANY.DAT..." has 22 characters; without the 8 in front and the 3 behind, the 11
    // of "COMPANY.DAT" remain. Other texts leave the remembered name as it was.
    if (text.size() > kPrefix.size() + kSuffix.size() && text.rfind(kPrefix, 0) == 0 &&
        text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
      table_ = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
    view_.SetStatusText(text);
  }
  void SetProgress(int percent) override { view_.SetProgress(percent); }
  void ShowError(const std::string& text) override { view_.ShowError(text); }
  void ShowWarning(const std::string& text) override { view_.ShowWarning(text); }
  const std::string& Table() const { return table_; }

 private:
  IStartupView& view_;
  std::string table_;
};

}  // namespace

std::string OpeningFailureText(const std::string& table, const std::exception& error) {
  std::string text = table.empty() ? error.what() : table + ": " + error.what();
  // A missing password or a file that is no table of this program is not
  // something a repair mends.
  const uint16_t code = components::EngineErrorCode(error);
  if (!table.empty() && code != components::kErrorNoTableRights && code != components::kErrorInvalidPassword &&
      code != components::kErrorNotATableFile)
    text += " - starting the program with /fr repairs the tables";
  return text;
}

const TVersionBytes& CurrentVersion() {
  static const TVersionBytes version = Padded("2017.3.01 ");
  return version;
}

std::string VersionTextOf(const TVersionBytes& bytes) {
  return std::string(bytes.data(), ::strnlen(bytes.data(), bytes.size()));
}

TStartupController::TStartupController(TProgramState& state, IStartupView& view, IStartupModules& modules)
    : state_(state), view_(view), modules_(modules) {}

void TStartupController::Run(const TStartupOptions& options) {
  dir_ = options.DataDir;
  state_.VersionText = VersionTextOf(CurrentVersion());
  state_.ProgramDir = options.ProgramDir;
  state_.DataDir = options.DataDir;
  state_.CurrentYear = YearOfToday();

  components::TBRDBSession* session = components::GetDefaultSession();
  if (!session) throw std::runtime_error("The session \"Default\" does not exist");
  session->SetActive(true);
  session->AddPassword(state_.Settings.TablePassword);

  modules_.CreateTempModule();
  ApplyEngineSettings();
  view_.ShowSplash(Trimmed(state_.VersionText));
  // Sets marker_, which ReadStoredVersion needs, so it has to run first.
  MakePrivateDir();
  ReadSwitches(options.Arguments);
  ReadStoredVersion();
  modules_.SetDataDirectory(dir_);
  if (FindFile(dir_, "company.dat").empty()) PurgeSettingsFiles();

  // With the marker present the two versions are equal, so only /fr brings on the check.
  const bool versionChanged = stored_ != CurrentVersion();
  if (force_repair_ || versionChanged) {
    CreateBaseTables(dir_);
    CreateSeededTables(dir_);
    CheckTableIntegrity(dir_, true, force_repair_, versionChanged, state_.Settings, view_);
    check_ran_ = true;
  }

  view_.SetStatusText("Creating Common Data Module ...");
  modules_.CreateTableModule();
  view_.SetStatusText("Creating Query Module ...");
  modules_.CreateQueryModule();
  view_.SetStatusText("Closing Queries ...");
  modules_.CloseModuleQueries();
  // Sent to the view itself, not through the tracker: this text fits the tracker's pattern too and
  // would be remembered as a table called "Data Files ".
  view_.SetStatusText("Opening Data Files ...");
  TOpeningTracker tracker(view_);
  bool opened = false;
  try {
    modules_.OpenAllTables(&tracker);
    opened = true;
    // Written only once every table opened, so that a start that failed
    // here checks the tables again next time.
    WriteVersionFile();
  } catch (const std::exception& e) {
    // Once opened is true the failure came from WriteVersionFile, so the last announced table must
    // not be blamed for it.
    view_.ShowWarning("Unable to open all data files\n" + OpeningFailureText(opened ? "" : tracker.Table(), e));
    // Run goes on from here and returns normally, so the caller has to ask TerminateRequested().
    terminate_ = true;
  }
  view_.SetStatusText("Opening Report Files ...");
  view_.CloseSplash();
  state_.AccessGranted = true;
  state_.MainLoopStarted = true;
}

void TStartupController::ApplyEngineSettings() {
  // The engine's settings change only while it is stopped; stopping ends
  // the session too, which starts again on its next use.
  components::TBRDBEngine* engine = components::GetEngine();
  engine->SetActive(false);
  engine->SetCreateTempTablesInDatabase(true);
  engine->SetMaxTableDataBufferCount(32768);
  engine->SetMaxTableDataBufferSize(131072);
  engine->SetMaxTableIndexBufferCount(32768);
  engine->SetMaxTableIndexBufferSize(131072);
  engine->SetMaxTableBlobBufferCount(32768);
  engine->SetMaxTableBlobBufferSize(131072);
}

void TStartupController::MakePrivateDir() {
  marker_ = !FindFile(dir_, std::vector<std::string>{"sch", "sch."}).empty();
  // The shell:: is needed because the class's own PrivateDirPath() hides the function of that
  // name.
  private_dir_ = shell::PrivateDirPath(dir_, marker_);
  std::string reason;
  // A directory that cannot be made, or that is refused, is never handed
  // to the session: its results would land where another user can read
  // or replace them.
  if (MakePrivateDirectory(private_dir_, &reason))
    components::GetDefaultSession()->SetPrivateDir(private_dir_);
  else
    view_.ShowError("Unable to create temporary directory " + private_dir_);
}

void TStartupController::ReadSwitches(const std::vector<std::string>& arguments) {
  force_repair_ = false;
  for (const std::string& argument : arguments) {
    const std::string a = AsciiLower(argument);
    if (a == "/noeb") state_.ExtendedBorders = false;
    if (a == "/notheme") state_.NoTheme = true;
    if (a == "/fr") {
      force_repair_ = true;
      // The version file goes before the repair starts. If the repair breaks off, the next start
      // finds none and, without the marker, checks the tables again even when /fr is not given.
      const std::string path = FindFile(dir_, kVersionFile);
      if (!path.empty() && ::unlink(path.c_str()) != 0) FileError("Cannot delete", path);
      break;
    }
  }
}

void TStartupController::ReadStoredVersion() {
  if (marker_) {
    stored_ = CurrentVersion();
    return;
  }
  // Stays in place when there is no file, and differs from CurrentVersion(), so the check runs.
  // The read below replaces only as many bytes as the file has: a file of just the 10 characters
  // "2017.3.01 " leaves the "k" at index 10 and still counts as another version.
  stored_ = Padded("AlwaysCheck");
  const std::string path = FindFile(dir_, kVersionFile);
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) FileError("Cannot open", path);
  const ssize_t got = ::pread(fd, stored_.data(), stored_.size() - 1, 0);
  const int readError = errno;
  ::close(fd);
  if (got < 0) {
    errno = readError;
    FileError("Cannot read", path);
  }
}

void TStartupController::PurgeSettingsFiles() {
  for (const std::string& name : ListFiles(dir_, ".ini")) {
    if (!IsOwnSettingsFile(name)) continue;
    const std::string path = dir_ + "/" + name;
    struct stat st {};
    // lstat does not follow a symbolic link, so links and directories of these names stay; a file
    // that cannot be removed stays too, without an error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

void TStartupController::WriteVersionFile() {
  std::string path = FindFile(dir_, kVersionFile);
  if (path.empty()) path = dir_ + "/" + kVersionFile;
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link. Nothing is
  // truncated, so a longer file keeps its tail, which ReadStoredVersion does not read.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) FileError("Cannot open", path);
  const TVersionBytes& bytes = CurrentVersion();
  const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), 0);
  const int writeError = errno;
  ::close(fd);
  if (put != static_cast<ssize_t>(bytes.size())) {
    // A short write, say 10 of 21 bytes, sets no errno, so EIO is given as the reason.
    errno = put < 0 ? writeError : EIO;
    FileError("Cannot write", path);
  }
}

}  // namespace brask::shell
