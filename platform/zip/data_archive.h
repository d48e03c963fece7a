// ZIP archives of a data folder: the backup writes the folder's table,
// report and settings files flat into an archive; the restore puts them
// back, refusing any archive that could write anywhere else.
//
// Restore, step by step (nothing in the folder changes before step 4):
// 1. Every entry is checked: its name must be flat (no "/" or "\", not
//    "." or "..", no drive prefix such as "C:", no control character),
//    match one of the data file masks, name a plain file (no link, no
//    directory, no device), be unencrypted, use a compression libzip
//    reads, and appear once (names compared without regard to case). One
//    entry that fails refuses the whole archive (ZipErrorKind::
//    ForeignEntries, kForeignEntriesMessage, or Damaged for the last two).
// 2. A private folder is made inside the target folder with exclusive
//    creation and mode 0700 (".restore-XXXXXX").
// 3. Every entry is extracted into it; the bytes extracted must be the
//    size the archive declares and pass its CRC, and are flushed to disk.
// 4. Only then each file is moved into place (an existing file of the
//    same name in any letter case is replaced under its own name); the old
//    file is kept aside until every file is in place. When a move fails,
//    the files moved so far are put back, so a failed restore leaves the
//    old files.
// 5. The private folder is removed.
//
// What the caller does: a data folder may be restored only while no copy
// of the program has its tables open. Taking the data folder's lock (and
// closing this process's own tables) before RestoreDataFiles, and giving
// it back afterwards, is the caller's job; this layer knows nothing of the
// engine.
//
// Every function throws ZipError with a message for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brask::zip {

enum class ZipErrorKind {
  Io,              // a file or folder could not be read, written or moved
  NotAnArchive,    // missing, not a ZIP archive, or not readable as one
  ForeignEntries,  // an entry that does not belong to a data folder
  Damaged,         // an entry that does not read back as the archive says
};

class ZipError : public std::runtime_error {
 public:
  ZipError(ZipErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ZipErrorKind kind() const { return kind_; }

 private:
  ZipErrorKind kind_;
};

inline constexpr const char* kForeignEntriesMessage =
    "Archive contains files that do not belong to a data folder";

// "*.dat", "*.idx", "*.rtm", "*.blb", "*.ini".
const std::vector<std::string>& DataFileMasks();
// True when name matches one of masks ("*" and "?", without regard to
// ASCII case).
bool MatchesMasks(std::string_view name, const std::vector<std::string>& masks);
// True when name is a bare file name that cannot lead out of a folder
// (the first rule of step 1 above).
bool IsFlatName(std::string_view name);

// The regular files of directory matching masks, sorted by name. Throws
// ZipError (Io) when the folder cannot be read.
std::vector<std::string> ListDataFiles(const std::string& directory,
                                       const std::vector<std::string>& masks = DataFileMasks());

struct ArchiveProgress {
  // A file begins: its bare name, its number from 0 and the number of files.
  std::function<void(const std::string& name, size_t index, size_t count)> FileStarted;
  // How much of the current file is done, 0..100, as it grows.
  std::function<void(int percent)> FilePercent;
};

// Writes the named files of directory (bare names, as ListDataFiles
// gives) into the archive at archivePath, flat, compressed. An existing
// archive of that name is replaced only once the new one is complete, so
// a failed backup keeps it. Returns the number of files stored.
size_t BackupDataFiles(const std::string& archivePath, const std::string& directory,
                       const std::vector<std::string>& names, const ArchiveProgress& progress = {});

struct ArchiveEntry {
  std::string Name;
  uint64_t Size = 0;
};

// Step 1 alone: the entries of the archive, or the ZipError that refuses
// it. Nothing is written.
std::vector<ArchiveEntry> CheckDataArchive(const std::string& archivePath,
                                           const std::vector<std::string>& masks = DataFileMasks());

// Restores the archive into directory as described above. Returns the
// number of files restored.
size_t RestoreDataFiles(const std::string& archivePath, const std::string& directory,
                        const ArchiveProgress& progress = {},
                        const std::vector<std::string>& masks = DataFileMasks());

}  // namespace brask::zip
