/*
 * Finds files by reading the whole directory and comparing names, since a direct open would miss a
 * name stored in another case. Both look-ups share the sorted entry list and the plain file test.
 */
#include "app/shell/folder_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/os/name_text.h"

namespace brask::shell {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a file passes, while a folder or a dangling link fails.
bool IsPlainFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry names of directory, sorted; none when it cannot be read.
std::vector<std::string> EntryNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) {
  return os::SameText(a, b);
}

// A match differing in case is only remembered while the search goes on for an exact one. Without
// an exact match the first in sorted order wins, whatever the order of names: "COMPANY.DAT" comes
// before "Company.dat".
std::string FindFile(const std::string& directory, const std::vector<std::string>& names) {
  std::string found;
  for (const std::string& entry : EntryNames(directory)) {
    for (const std::string& name : names) {
      if (!SameFileName(entry, name)) continue;
      const fs::path path = fs::path(directory) / entry;
      if (!IsPlainFile(path)) continue;
      if (entry == name) return path.string();
      if (found.empty()) found = path.string();
    }
  }
  return found;
}

std::vector<std::string> ListFiles(const std::string& directory, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& entry : EntryNames(directory)) {
    // The length test must come first, or the unsigned subtraction would wrap for short names.
    if (entry.size() < suffix.size() || !SameFileName(entry.substr(entry.size() - suffix.size()), suffix)) continue;
    if (IsPlainFile(fs::path(directory) / entry)) out.push_back(entry);
  }
  return out;
}

}  // namespace brask::shell
