// A restore from any bytes taken as an archive, into a scratch data
// folder holding one old file. Either the folder afterwards holds only
// flat data files (the old one, or what the archive brought) and nothing
// was written beside it, or the restore was refused with the folder as it
// was. Only the archive layer's own error counts as a refusal.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/zip/data_archive.h"

namespace fs = std::filesystem;
using namespace brask::zip;

namespace {

// One scratch folder for the whole run, in memory when the system has a
// memory file system.
const fs::path& Scratch() {
  static const fs::path path = [] {
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/brask_fuzz_zip_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string content;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    files[fs::relative(e.path(), folder).string()] = e.is_directory() ? "<dir>" : content;
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = Scratch();
  const fs::path folder = root / "data";
  const fs::path archive = root / "in.zip";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directory(folder);
  std::ofstream(folder / "old.dat", std::ios::binary) << "old";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const auto before = Listing(root);
  try {
    RestoreDataFiles(archive.string(), folder.string());
    for (const auto& [name, content] : Listing(folder)) {
      (void)content;
      if (!IsFlatName(name) || (!MatchesMasks(name, DataFileMasks()))) std::abort();
    }
    for (const auto& e : fs::directory_iterator(root))
      if (e.path() != folder && e.path() != archive) std::abort();
  } catch (const ZipError&) {
    if (Listing(root) != before) std::abort();
  }
  return 0;
}
