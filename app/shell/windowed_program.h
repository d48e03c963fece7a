// The windowed program from start-up to the end of its event loop, on a
// QApplication that the caller made (main, or a test):
// 1. the title "QUILM Brask", the hour-glass, the data modules, the splash
//    (TSplashView) and the main window (hidden);
// 2. start-up (TStartupController) with the splash as its view; a start-up
//    that fails, or that asked to end the program ("Unable to open all
//    data files"), ends here with status 1 and no event loop;
// 3. the windows registered in the form registry: the shell's, the About
//    box, what RegisterForms adds, and a stand-in for every form of the
//    main window not registered by then (it says the task is not
//    available yet); the access check installed on the table module;
// 4. the main window shown and the event loop run until it closes. The
//    status is the loop's (0 after the exit), or the main window's when
//    the login failed.
#pragma once

#include <functional>
#include <string>

#include "app/shell/startup_controller.h"

namespace brask::shell {

class TFormFactory;
class TProgramModules;
class TfrmMain;
struct TProgramState;

struct TWindowedProgram {
  TStartupOptions Startup;
  // The registry the windows go into; nullptr: ProgramForms().
  TFormFactory* Forms = nullptr;
  // The windows of the other subsystems, once the data modules exist.
  std::function<void(TFormFactory& forms, TProgramModules& modules)> RegisterForms;
  // Tests: told the main window once it is shown, and each splash text.
  std::function<void(TfrmMain& main)> OnMainWindow;
  std::function<void(const std::string& text)> OnSplashText;
};

// The text of the stand-in forms.
constexpr const char* kFormNotAvailable = "This task is not available in this version of the program.";

// REQUIRES: a QApplication and the components exist; the working
// directory is the data folder.
int RunWindowedProgram(TProgramState& state, const TWindowedProgram& program);

}  // namespace brask::shell
