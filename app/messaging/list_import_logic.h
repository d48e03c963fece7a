// The rules of the e-mail address list import (Tfrm11K, "Import 11K Email
// Addresses"): a plain text file "11k.txt" (found in any letter case) of
// one address per line becomes contacts of generated companies.
//
// - The source directory starts as the data folder; leaving it empty puts
//   the data folder back. The box is marked bad while the directory holds
//   no "11k.txt"; "&Start" then warns "File 11K.TXT does not exist in the
//   directory specified".
// - A run first removes the previous run: the contacts tagged with the
//   source "11K" (with their special occasions and group memberships) and
//   the companies tagged "11K" left without contacts. Companies merely
//   named "11K ..." by hand are not touched.
// - Every line (CR LF or LF) is lowered; a valid address (IsValidEmail)
//   that fits the contact's e-mail field is kept, any other line goes to
//   "11kerror.txt" beside the input (replaced on each run, lines ending
//   CR LF). The distinct addresses, in ascending order, become contacts
//   (name and e-mail the address) of companies "11K 001", "11K 002", ...,
//   200 to a company, all tagged "11K".
// - The closing box reads "Import process completed. N records added."
//   ("1 record added." for one).
#pragma once

#include <functional>
#include <string>

namespace brask::shell {
struct TProgramState;
class TdtaMod;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr const char* kListImportTag = "11K";
inline constexpr int kContactsPerListCompany = 200;

class TListImportLogic {
 public:
  TListImportLogic(shell::TProgramState& state, shell::TdtaMod& mod) : state_(state), mod_(mod) {}

  // The first show: the data folder.
  void FirstShow();
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& directory) { directory_ = directory; }
  // Leaving the box: an empty box takes the data folder; answers whether
  // the directory holds 11k.txt (the box is good).
  bool LeaveDirectory();
  // The input file's path as it is on disk, or "" when there is none.
  std::string InputPath() const;

  // "&Start": the warning, or the whole run. Answers the contacts added
  // (-1 when nothing ran).
  int Start();

  bool Running() const { return running_; }
  const std::string& StatusText() const { return status_; }
  int ProgressMax() const { return progressMax_; }
  int Progress() const { return progress_; }

  // After every visible change during a run (the window repaints and
  // handles pending events).
  std::function<void()> OnChanged;
  // The hour-glass.
  std::function<void(bool busy)> OnBusy;

 private:
  void Changed();
  int Run(const std::string& input);

  shell::TProgramState& state_;
  shell::TdtaMod& mod_;
  std::string directory_;
  bool running_ = false;
  std::string status_ = "Ready";
  int progressMax_ = 100;
  int progress_ = 0;
};

}  // namespace brask::messaging
