// Where the import from other software reads: the source location typed
// by the user, checked before anything uses it, and the files found in it
// without regard to letter case ("traxel.dat" for "TRAXEL.DAT"; nothing
// on disk is renamed or upper-cased).
//
// A location that goes into SQL text as a path (the tables of another
// installation, the Windows bookkeeping program's debtor table) is first
// made canonical (std::filesystem::weakly_canonical) and must then be an
// existing directory other than the data folder, holding no double quote
// and no control character; the file names put after it come from the
// fixed key-file list only.
#pragma once

#include <string>
#include <vector>

namespace brask::messaging {

inline constexpr const char* kDirectoryBlankMessage = "Directory cannot be blank";
inline constexpr const char* kSameAsTargetMessage = "Source location cannot be the same as the target directory";
inline constexpr const char* kLocationNotValidMessage = "Location is not valid";

struct TLocationCheck {
  // Empty when the location passed; else the warning to show.
  std::string Message;
  // The canonical location (when it passed).
  std::string Canonical;
};

// The checks of a table source: blank, not valid (quote, control
// character, not a directory), the same as dataDir, then keyFile missing
// ("Import file <keyFile> not found").
TLocationCheck CheckTableLocation(const std::string& location, const std::string& dataDir, const std::string& keyFile);

// The file name as it is in directory (found without regard to case), or
// "" when there is none.
std::string FindFileInFolder(const std::string& directory, const std::string& name);

// Whether text can stand between double quotes in an SQL text as a path:
// no double quote, no control character.
bool IsQuotablePath(const std::string& text);

}  // namespace brask::messaging
