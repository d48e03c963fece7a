// TfrmMain: the program's main window. The menus "&File", "&Reports",
// "&Security" and "&Help" and the tool bar's 17 buttons of the command
// table (main_commands.h), the side panel tabOptions ("Options") with its
// sections "Manage Companies", "Manage Contacts" and "Miscellaneous", the
// company and contact grid grdGrid, and the status bar staBar with its
// panels: the status text ("Ready"), the count ("Count: 0", bold, maroon,
// 100 pixels), "Caps", "Num", the overwrite panel ("Ins"/"Ovr", the form
// kit's flag) and the date and time. Minimum size 966 x 600, centred,
// its placement kept in "./ovbrask.ini" under [frmMain] (FormSize1).
//
// Its rules are TMainWindowLogic (first activation, exit) and
// TMainCommands; it installs itself as the shell's main window view
// (SetMainWindowView) while it exists.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/main_commands.h"
#include "app/shell/main_window_logic.h"

class QAction;
class QDockWidget;
class QLabel;
class QTimer;
class QToolBar;
class QToolButton;

namespace brask::shell {

class TdtaMod;
class TdtaQry;
class TFormFactory;
class TFormSize;
class TMainGridWidget;
struct TProgramState;

class TfrmMain : public QMainWindow, private TMainFormView, private TMainCommandWindow {
 public:
  TfrmMain(TProgramState& state, const TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Start-up's data modules; the first activation waits for them.
  void SetModules(TdtaMod* mod, TdtaQry* qry);

  // The entry's action, button or panel item by its name (nullptr when
  // none).
  QAction* Action(const std::string& name) const;
  QToolButton* Button(const std::string& name) const;
  QToolButton* PanelItem(const std::string& name) const;
  // Status panel texts: 0 status, 1 count, 2 Caps, 3 Num, 4 Ins, 5 date.
  QLabel* Panel(int index) const;
  QToolBar* ToolBar() const { return tool_bar_; }
  QDockWidget* SidePanel() const { return tabOptions; }
  // The side panel's section titles, in order.
  const std::vector<QLabel*>& SideSections() const { return side_sections_; }
  TMainGridWidget& Grid() const { return *grid_; }
  TMainWindowLogic& Logic() { return logic_; }
  TMainCommands& Commands() { return commands_; }
  TFormSize* FormSize1;
  // The exit status asked for by the first activation (0 unless the login
  // failed).
  int ExitStatus() const { return exit_status_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // TMainWindowView and TMainFormView.
  void SetStatusText(const std::string& text) override;
  void SetCaption(const std::string& caption) override;
  void SetShown(bool shown) override;
  void ApplySkins(bool active, bool extendedBorders) override;
  void BeginWait() override;
  void EndWait() override;
  void Terminate(int status) override;
  void SetSidePanelWidth(int width) override;
  // TMainCommandWindow.
  void CloseWindow() override;
  void ShowHelpContents() override;

  void BuildMenus();
  void BuildToolBar();
  void BuildSidePanel();
  void BuildStatusBar();
  void RunCommand(const TCommandEntry& entry);
  void RunFirstActivation();
  void UpdateClock();
  void ShowLockKeys();

  TProgramState& state_;
  TMainGridWidget* grid_;
  TMainWindowLogic logic_;
  TMainCommands commands_;
  QToolBar* tool_bar_ = nullptr;
  QDockWidget* tabOptions = nullptr;
  std::vector<QLabel*> side_sections_;
  QLabel* panels_[6] = {};
  QTimer* clock_ = nullptr;
  std::map<std::string, QAction*> actions_;
  std::map<std::string, QToolButton*> buttons_;
  std::map<std::string, QToolButton*> panel_items_;
  bool first_show_ = true;
  bool caps_ = false;
  bool num_ = false;
  int exit_status_ = 0;
  bool closing_ = false;
};

}  // namespace brask::shell
