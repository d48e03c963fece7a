// The program's entry point. The engine is being built bottom-up; until the
// application layers exist this checks that the data directory is usable
// and says so.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path data = argc > 1 ? fs::path(argv[1]) : fs::current_path(ec);
  fs::create_directories(data, ec);
  if (!fs::is_directory(data)) {
    std::fprintf(stderr, "Unable to create the data directory %s\n", data.c_str());
    return 1;
  }
  std::printf("QUILM Brask\nData directory: %s\n", data.c_str());
  std::printf("The database engine's lower layers are built; the program's windows are not built yet.\n");
  return 0;
}
