// The rules of the module levels form (TfrmModule, "Manage Module Access
// Levels"): the level each module requires (mnmodcod), edited in a grid,
// and Refresh, which rebuilds the table from the master list (mdaccess)
// keeping the levels already set.
//
// Refresh: a pending grid edit is posted; the form is busy (disabled,
// "Recreating module access table...Please wait" shown, the grid's display
// suspended) and the table closed; a scratch table name is reserved in the
// data folder (an exclusive "nc*.tmp" file, its ".dat" name used); one
// script of four statements saves the levels into the scratch table,
// empties mnmodcod, copies every module of mdaccess with its default
// level and puts the saved levels back by module code and sub-code; a
// module the saved copy lacks keeps the master list's level (9) rather
// than none. Whatever happens, the scratch table is dropped and its files
// deleted, the table reopened and the form made usable again; a failure
// then propagates (the program's error box). The rebuild runs without a
// transaction: a statement failing after the table was emptied leaves it
// as far as the script got.
#pragma once

#include <string>

namespace brask::shell {

class TdtaMod;

class TModuleFormView {
 public:
  virtual ~TModuleFormView() = default;
  // Busy: the form and its buttons disabled, the label shown, the grid's
  // display suspended (and the reverse).
  virtual void SetBusy(bool busy) = 0;
  virtual void FocusGrid() = 0;
  virtual void Close() = 0;
};

class TModuleFormLogic {
 public:
  // dataDir: the data folder (the scratch table goes there).
  TModuleFormLogic(TModuleFormView& view, TdtaMod& module, std::string dataDir);

  void Show();
  void RefreshPressed();
  void ClosePressed();
  // The script Refresh runs with scratch as the scratch table's name.
  static std::string RefreshScript(const std::string& scratch);

 private:
  TModuleFormView& view_;
  TdtaMod& module_;
  std::string data_dir_;
};

}  // namespace brask::shell
