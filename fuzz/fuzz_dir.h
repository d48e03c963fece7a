// A scratch directory for fuzz targets that work on real table files.
//
// It is made in memory (/dev/shm) where the system has it, so that the
// writes and flushes of every input cost no disk time and the slow targets
// run many inputs a second; elsewhere under /tmp. It is removed when the
// process exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzdir {

inline std::vector<std::string>& Made() {
  static std::vector<std::string>* made = new std::vector<std::string>;
  return *made;
}

inline void RemoveMade() {
  std::error_code ec;
  for (const std::string& d : Made()) std::filesystem::remove_all(d, ec);
}

inline std::string MakeFuzzDirectory(const std::string& name) {
  for (const char* root : {"/dev/shm/", "/tmp/"}) {
    std::string tmpl = root + name + "_XXXXXX";
    if (const char* made = mkdtemp(tmpl.data())) {
      if (Made().empty()) std::atexit(RemoveMade);
      Made().push_back(made);
      return made;
    }
  }
  std::abort();
}

}  // namespace fuzzdir
