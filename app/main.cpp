// The program's entry point: the Qt application, the program's services
// (Qt message boxes and file dialogs, help, overwrite typing), the
// installation settings, then the windowed program on the working
// directory as the data folder (start-up with its splash, the main window
// and the event loop; app/shell/windowed_program.h).
#include <QApplication>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/contacts/contact_windows.h"
#include "app/messaging/messaging_windows.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_modules.h"
#include "app/shell/program_state.h"
#include "app/shell/form_factory.h"
#include "app/shell/qt_program_services.h"
#include "app/shell/windowed_program.h"
#include "components/components_unit.h"

namespace {

std::string ProgramDirectory(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brask::shell;
  QApplication app(argc, argv);
  TWindowedProgram program;
  std::error_code ec;
  program.Startup.DataDir = std::filesystem::current_path(ec).string();
  program.Startup.ProgramDir = ProgramDirectory(argv[0]);
  // The switches, after Qt took its own options out.
  for (const QString& argument : QCoreApplication::arguments())
    program.Startup.Arguments.push_back(argument.toLocal8Bit().toStdString());

  // The windows of the other subsystems, under the names the main window
  // opens them by.
  program.RegisterForms = [](TFormFactory& forms, TProgramModules& modules) {
    brask::contacts::RegisterContactForms(forms, ProgramState(), *modules.Mod(), *modules.Qry());
    brask::messaging::RegisterMessagingForms(forms, ProgramState(), [&modules] {
      return brask::messaging::TMessagingModules{modules.Temp(), modules.Mod(), modules.Qry()};
    });
  };

  int status = 0;
  brask::components::InitializeComponents();
  {
    TQtProgramServices services;
    if (ec) {
      ShowMessageByKind("Cannot read the working directory: " + ec.message(), "error");
      status = 1;
    } else {
      try {
        LoadSettings();
        status = RunWindowedProgram(ProgramState(), program);
      } catch (const std::exception& e) {
        ShowMessageByKind(e.what(), "error");
        status = 1;
      }
    }
  }
  brask::components::FinalizeComponents();
  return status;
}
