// The program's entry point. Until the windows exist it runs start-up on
// the working directory as the data folder (creating, checking and
// upgrading the tables as needed and opening every one), prints the
// progress texts the splash screen will show, and says whether the folder
// is ready.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/dta_mod.h"
#include "app/shell/folder_modules.h"
#include "app/shell/program_modules.h"
#include "app/shell/program_state.h"
#include "app/shell/startup_controller.h"
#include "app/shell/startup_view.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"

namespace {

using namespace brask::shell;

class TConsoleView : public IStartupView {
 public:
  void ShowSplash(const std::string& version) override { std::printf("QUILM Brask %s\n", version.c_str()); }
  void CloseSplash() override {}
  void SetStatusText(const std::string& text) override {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  void SetProgress(int) override {}
  void ShowError(const std::string& text) override { std::fprintf(stderr, "Error: %s\n", text.c_str()); }
  void ShowWarning(const std::string& text) override { std::fprintf(stderr, "Warning: %s\n", text.c_str()); }
};

std::string ProgramDirectory(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  TStartupOptions options;
  options.DataDir = std::filesystem::current_path(ec).string();
  if (ec) {
    std::fprintf(stderr, "Cannot read the working directory: %s\n", ec.message().c_str());
    return 1;
  }
  options.ProgramDir = ProgramDirectory(argv[0]);
  options.Arguments.assign(argv, argv + argc);

  int status = 0;
  brask::components::InitializeComponents();
  try {
    LoadSettings();
    TConsoleView view;
    TProgramModules modules;
    TStartupController startup(ProgramState(), view, modules);
    startup.Run(options);
    if (startup.TerminateRequested()) {
      status = 1;
    } else {
      size_t open = 0;
      for (const std::string& name : TFolderModules::OpenedTableNames()) {
        auto* table = modules.Mod() != nullptr ? modules.Mod()->TableComponent(name) : nullptr;
        if (table != nullptr && table->Active()) ++open;
      }
      std::printf("%s\n", FolderReadyText(options.DataDir, open, startup.CheckRan()).c_str());
      std::printf("The program's windows are not built yet.\n");
    }
    modules.CloseAllTables();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  brask::components::FinalizeComponents();
  return status;
}
