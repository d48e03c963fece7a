/*
 * Runs the program from start-up through the event loop to its exit status. Start-up fills the
 * data modules first; the window registrations and the access check depend on them, and only then
 * is the main window shown. The order in which the locals are declared matters, because they are
 * torn down in reverse on each way out.
 */
#include "app/shell/windowed_program.h"

#include <QApplication>
#include <QCursor>
#include <exception>
#include <memory>

#include "app/shell/about_form.h"
#include "app/shell/common_routines.h"
#include "app/shell/form_factory.h"
#include "app/shell/main_commands.h"
#include "app/shell/main_window.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_modules.h"
#include "app/shell/program_state.h"
#include "app/shell/shell_windows.h"

namespace brask::shell {

namespace {

// The hour-glass from the start of start-up until the main window shows.
class TStartupCursor {
 public:
  TStartupCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~TStartupCursor() { Restore(); }
  // Qt stacks override cursors, so on_ makes sure that only this object's own cursor is removed,
  // and only once, though both the caller and the destructor come here.
  void Restore() {
    if (on_) QApplication::restoreOverrideCursor();
    on_ = false;
  }

 private:
  bool on_ = true;
};

void RegisterStandIns(TFormFactory& forms) {
  for (const std::string& name : MainWindowFormNames()) {
    // Names registered earlier keep their real windows, so this has to run after the other
    // registrations.
    if (forms.Contains(name)) continue;
    RegisterPlaceholder(forms, name, nullptr, [](int) { ShowMessageByKind(kFormNotAvailable, "info"); });
  }
}

}  // namespace

int RunWindowedProgram(TProgramState& state, const TWindowedProgram& program) {
  TFormFactory& forms = program.Forms != nullptr ? *program.Forms : ProgramForms();
  QApplication::setApplicationName(QStringLiteral("QUILM Brask"));
  TStartupCursor cursor;
  // The main window reads them when it is made; start-up sets them again.
  state.ProgramDir = program.Startup.ProgramDir;
  state.DataDir = program.Startup.DataDir;
  state.VersionText = VersionTextOf(CurrentVersion());

  TProgramModules modules;
  TSplashView splash(state);
  splash.OnStatusText = program.OnSplashText;
  auto main = std::make_unique<TfrmMain>(state, forms);
  // Declared before uninstall but filled after start-up: it is then still alive when uninstall
  // takes the check off.
  std::unique_ptr<TModuleAccess> access;
  struct TUninstall {
    std::unique_ptr<TfrmMain>& main;
    // Runs before access, splash and modules are destroyed: the check is removed first, then the
    // main window and the shared query go while the data modules still exist.
    ~TUninstall() {
      SetAccessCheck(nullptr);
      main.reset();
      FreeSharedQuery();
    }
  } uninstall{main};

  TStartupController startup(state, splash, modules);
  try {
    startup.Run(program.Startup);
  } catch (const std::exception& e) {
    // The splash and the hour-glass are removed first so that neither stays up during the error
    // box.
    splash.CloseSplash();
    cursor.Restore();
    ShowMessageByKind(e.what(), "error");
    return 1;
  }
  // Start-up can also ask to end without throwing; the modules aren't used after that.
  if (startup.TerminateRequested()) return 1;

  RegisterShellForms(forms, state, *modules.Mod(), *modules.Qry());
  if (program.RegisterForms) program.RegisterForms(forms, modules);
  RegisterStandIns(forms);
  access = std::make_unique<TModuleAccess>(*modules.Mod(), state, forms);
  SetAccessCheck(access.get());
  main->SetModules(modules.Mod(), modules.Qry());

  cursor.Restore();
  main->show();
  if (program.OnMainWindow) program.OnMainWindow(*main);
  int status = QApplication::exec();
  // A nonzero status from the main window replaces the loop's own.
  if (main->ExitStatus() != 0) status = main->ExitStatus();
  return status;
}

}  // namespace brask::shell
