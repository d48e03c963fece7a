// TDataFolderLock: proof that no copy of the program has the tables of a
// data folder open, held while a restore replaces them.
//
// Every copy of the program opens the engine's lock file of the folder
// ("brdb.lck") and each table file it uses in shared mode; an exclusive
// open of a file fails while it is open anywhere, in this process or
// another (platform/os share modes). The lock opens the lock file and
// every table file of the folder (*.dat, *.idx, *.blb) exclusively and
// keeps them open until it goes, so that no copy can open a table in the
// meantime. This process's own tables and database must be closed first.
//
// Files made later (a restored table new to the folder) are not covered;
// the restore puts files in place within moments of taking the lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brask::messaging {

inline constexpr const char* kDataFilesInUseMessage = "Data files are in use by another user";

class TDataFolderLock {
 public:
  ~TDataFolderLock();
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;

  // The lock of directory, or nullptr when a file of it is open
  // elsewhere (its name then goes to busyFile when given). lockFileName:
  // the engine's lock file name. Throws std::runtime_error when the folder
  // cannot be read.
  static std::unique_ptr<TDataFolderLock> TryAcquire(const std::string& directory,
                                                     const std::string& lockFileName = "brdb.lck",
                                                     std::string* busyFile = nullptr);

  // The files held, as bare names (for tests).
  const std::vector<std::string>& Files() const { return names_; }

 private:
  TDataFolderLock() = default;

  std::vector<int> handles_;
  std::vector<std::string> names_;
};

}  // namespace brask::messaging
