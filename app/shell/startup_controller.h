// TStartupController: the program's start-up without windows. In order:
// version and directories, the session and the engine's settings, the
// splash, the private directory, the command-line switches, the stored
// version ("version.chk", or the marker file "sch" that takes the
// program's version as the folder's), the create/check/upgrade run when
// the folder's version differs or a full repair was asked for, the data
// modules, every table opened, and "version.chk" written. Progress texts
// and errors go to an IStartupView (the splash window), the data modules
// are reached through IStartupModules.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace brask::shell {

class IStartupModules;
class IStartupView;
struct TProgramState;

// The version of this program, as the folder records it: its text padded
// with zero bytes to 21 bytes.
using TVersionBytes = std::array<char, 21>;
const TVersionBytes& CurrentVersion();
// The text up to the first zero byte ("2017.3.01 ").
std::string VersionTextOf(const TVersionBytes& bytes);

// The line under "Unable to open all data files": the table that did not
// open (empty when the tables opened and writing the version file failed)
// with the error, and that a start with "/fr" repairs the tables when a
// repair can help.
std::string OpeningFailureText(const std::string& table, const std::exception& error);

struct TStartupOptions {
  std::string DataDir;     // the data folder (the working directory)
  std::string ProgramDir;  // the program file's folder, no trailing "/"
  // The command line from the program path on; the switches "/noeb",
  // "/notheme" and "/fr" compare without regard to case, and "/fr" ends
  // the scan.
  std::vector<std::string> Arguments;
};

class TStartupController {
 public:
  TStartupController(TProgramState& state, IStartupView& view, IStartupModules& modules);
  TStartupController(const TStartupController&) = delete;
  TStartupController& operator=(const TStartupController&) = delete;

  // Runs start-up up to the message loop. Tables that cannot be opened,
  // or a "version.chk" that cannot be written, are the warning "Unable to
  // open all data files" and TerminateRequested(); other failures before
  // the tables are opened propagate (the private directory's only show
  // an error box).
  // REQUIRES: the components are initialised.
  void Run(const TStartupOptions& options);

  bool ForceRepair() const { return force_repair_; }
  bool MarkerPresent() const { return marker_; }
  // The tables were created, checked and upgraded in this run.
  bool CheckRan() const { return check_ran_; }
  bool TerminateRequested() const { return terminate_; }
  const TVersionBytes& StoredVersion() const { return stored_; }
  const std::string& PrivateDirPath() const { return private_dir_; }

 private:
  void ApplyEngineSettings();
  void MakePrivateDir();
  void ReadSwitches(const std::vector<std::string>& arguments);
  void ReadStoredVersion();
  void PurgeSettingsFiles();
  void WriteVersionFile();

  TProgramState& state_;
  IStartupView& view_;
  IStartupModules& modules_;
  std::string dir_;
  bool marker_ = false;
  bool force_repair_ = false;
  bool check_ran_ = false;
  bool terminate_ = false;
  TVersionBytes stored_{};
  std::string private_dir_;
};

}  // namespace brask::shell
