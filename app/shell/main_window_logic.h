// The rules of the main window (TfrmMain) without any widget: its first
// activation and its exit, and the texts of its status panels.
//
// First activation (once, after the table module exists):
// 1. unless the marker "sch" lies in the data folder, the login:
//    CheckModuleAccess(999990, make current); refused or cancelled, the
//    program ends with a non-zero status (TMainFormView::Terminate) and
//    nothing else runs;
// 2. skins: on unless "/notheme" (NoTheme); "/noeb" (ExtendedBorders) is
//    handed on and changes nothing here;
// 3. the grid's scratch name and script are made, the activation is done;
// 4. CompanyName := coname of the preferences row;
// 5. caption (SetMainCaption) and status bar (UpdateStatusBar);
// 6.-7. the grid loaded with its columns, focused and counted.
//
// Exit (CloseQuery): without the marker "mq2017.dpr" (ExitMarkerFile) the
// question "Are you sure you want to exit?" (No the default) decides; No
// changes nothing. Yes: the grid layout is stored, the hour-glass and
// "Closing files ... Please wait" shown, the session "Default" made
// inactive, every table of the table module and every query of both data
// modules closed, each in its own guard (failures are ignored), and the
// grid's scratch table files deleted once its query is closed, whatever
// failed before.
#pragma once

#include <string>

#include "app/shell/main_commands.h"
#include "app/shell/module_access.h"

namespace brask::shell {

class TdtaMod;
class TdtaQry;
struct TProgramState;

// The window as its rules see it.
class TMainFormView : public TMainWindowView {
 public:
  // Fusion style on (active) or the plain one; extended borders are kept
  // for whoever draws them.
  virtual void ApplySkins(bool active, bool extendedBorders) = 0;
  // The hour-glass, nested.
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;
  // The program ends with status (the event loop is told to stop).
  virtual void Terminate(int status) = 0;
  // The side panel's width (OutbarWidth).
  virtual void SetSidePanelWidth(int width) = 0;
};

// The grid as the window's rules see it (the main grid implements it).
class TMainGrid : public TMainGridActions {
 public:
  // The scratch table's name and the script (once).
  virtual void Prepare() = 0;
  // First activation's load: script run, columns set, first row focused,
  // count shown, grid shown and focused.
  virtual void Load() = 0;
  // Writes the layout file of the current user.
  virtual void StoreLayout() = 0;
  // Whether the grid's query is open.
  virtual bool QueryActive() const = 0;
  // The scratch table's name ("" before Prepare).
  virtual std::string ScratchName() const = 0;
};

// Status panel 1 ("Count: " + n), the date-and-time panel (the program's
// fixed "dd/mm/yyyy hh:mm", whatever the system's settings) and the
// overwrite panel.
std::string CountPanelText(int count);
std::string DateTimePanelText(double now);
std::string InsertPanelText(bool overwrite);

class TMainWindowLogic {
 public:
  TMainWindowLogic(TProgramState& state, TMainFormView& view, TMainGrid& grid, std::string dataDir = ".")
      : state_(state), view_(view), grid_(grid), dir_(std::move(dataDir)) {}

  // The data modules once start-up made them (nullptr before).
  void SetModules(TdtaMod* mod, TdtaQry* qry) {
    mod_ = mod;
    qry_ = qry;
  }

  // See above. Runs once and only when the table module exists.
  void FirstActivation();
  bool ActivationDone() const { return activation_done_; }
  bool Terminated() const { return terminated_; }

  // See above: true when the window may close.
  bool CloseQuery();

 private:
  void CloseFiles();

  TProgramState& state_;
  TMainFormView& view_;
  TMainGrid& grid_;
  std::string dir_;
  TdtaMod* mod_ = nullptr;
  TdtaQry* qry_ = nullptr;
  bool activation_done_ = false;
  bool activation_running_ = false;
  bool terminated_ = false;
};

}  // namespace brask::shell
