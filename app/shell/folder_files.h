// File look-ups in a data folder. The program names its files in any
// case ("COMPANY.DAT", "version.chk") while the folder may hold them in
// another, so every look-up compares names without regard to (ASCII)
// case.
#pragma once

#include <string>
#include <vector>

namespace brask::shell {

// Equal without regard to ASCII case.
bool SameFileName(const std::string& a, const std::string& b);
// The path of a plain file (or a link to one) of directory whose name
// equals one of names without regard to case, or empty. An exact match
// wins over one that differs in case.
std::string FindFile(const std::string& directory, const std::vector<std::string>& names);
inline std::string FindFile(const std::string& directory, const std::string& name) {
  return FindFile(directory, std::vector<std::string>{name});
}
// The names (not paths) of the plain files of directory whose name ends
// in suffix without regard to case, sorted. An unreadable directory gives
// none.
std::vector<std::string> ListFiles(const std::string& directory, const std::string& suffix);

}  // namespace brask::shell
