// The real Env on Linux (POSIX calls plus a few Linux ones).
//
// How the Windows file semantics the engine relies on are built here:
// - Every handle is its own open file description (one open() per
//   OpenFile/CreateFile), so locks and share modes taken through one handle
//   conflict with every other handle, in this process or another.
// - Share modes: flock() on the handle's description, shared for shared
//   opens and exclusive for exclusive opens and creates; DeleteFile and
//   RenameFile open the file briefly and need an exclusive flock. A
//   conflict reports EACCES. (flock is independent of the byte-range locks
//   below on local file systems; on NFS it is emulated with byte-range
//   locks and would collide with them: databases live on local disks.)
// - Byte-range locks: open-file-description locks (F_OFD_SETLK, never
//   waiting, l_pid = 0, never l_len = 0, which would mean "to the end"),
//   plus a table of the ranges held by this process per file (device +
//   inode). The table makes a second lock on an overlapping range fail even
//   through the same handle (the system would merge it), and lets an unlock
//   be checked against a held range. Closing a handle drops its own locks
//   only, because each lock belongs to its own description.
//   A handle whose file could only be opened for reading takes read locks
//   (the system refuses write locks through it); such locks still exclude
//   writers' locks in other processes and every lock in this process.
// - Names: "\" and "/" both separate components; a component without an
//   exact match is looked up case-insensitively (Unicode simple case
//   folding) in its directory; new files get a lower-case last component.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/env.h"

namespace brask::os {

class PosixEnv : public Env {
 public:
  PosixEnv() = default;
  ~PosixEnv() override;  // closes handles still open

  FileHandle OpenFile(const std::string& name, const OpenFlags& flags) override;
  FileHandle CreateFile(const std::string& name, const OpenFlags& flags) override;
  bool CloseFile(FileHandle handle) override;
  FileHandle CreateTemporaryFile(const std::string& directory) override;
  int64_t ReadFile(FileHandle handle, void* buffer, int64_t count, int64_t offset) override;
  int64_t WriteFile(FileHandle handle, const void* buffer, int64_t count, int64_t offset) override;
  int64_t GetFileSize(FileHandle handle) override;
  bool SetFileSize(FileHandle handle, int64_t size) override;
  bool FlushFile(FileHandle handle) override;
  bool LockRegion(FileHandle handle, int64_t offset, int64_t length) override;
  bool UnlockRegion(FileHandle handle, int64_t offset, int64_t length) override;
  bool AbsorbRegion(FileHandle handle, int64_t offset, int64_t length, int64_t heldInside) override;
  bool ShrinkRegion(FileHandle handle, int64_t offset, int64_t length, const std::vector<int64_t>& keep) override;
  const void* MapFileStart(FileHandle handle, int64_t length) override;
  void UnmapFileStart(const void* view, int64_t length) override;
  const void* MapFileContent(FileHandle handle, int64_t length) override;
  void UnmapFileContent(const void* view, int64_t length) override;

  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool SyncDirectory(const std::string& name) override;
  bool FileExists(const std::string& name) override;
  bool DirectoryExists(const std::string& name) override;
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  int GetReadOnlyState(const std::string& name) override;
  int64_t GetModificationTime(const std::string& name) override;
  bool ListFiles(const std::string& directory, const std::string& mask,
                 std::vector<std::string>* names) override;
  std::string ResolveName(const std::string& name) override;

  std::string CurrentDirectory() override;
  std::string TempDirectory() override;
  std::string ComputerName() override;
  uint32_t ProcessID() override;
  uint32_t ThreadID() override;
  uint32_t TickCount() override;
  int64_t UTCNowMilliseconds() override;
  void SleepMilliseconds(uint32_t milliseconds) override;
  std::string NewGUIDString() override;

 private:
  struct FileKey {
    dev_t Device;
    ino_t Inode;
    bool operator<(const FileKey& o) const {
      return Device != o.Device ? Device < o.Device : Inode < o.Inode;
    }
  };
  struct Range {
    FileHandle Handle;
    int64_t Offset;
    int64_t Length;
  };
  struct HandleInfo {
    FileKey Key;
    bool Writable;    // the caller may write through it
    bool CanWriteLock;  // the descriptor was opened for writing
  };

  // Opens the resolved path with share mode `exclusive` and registers the
  // handle. create: O_CREAT and truncation after the share check.
  FileHandle OpenHandle(const std::string& path, bool writable, bool exclusive, bool create);
  bool FindHandle(FileHandle handle, HandleInfo* info);
  using RangeMap = std::map<int64_t, Range>;
  // The region [offset, offset + length) held through handle exactly: its
  // file's map and its entry. EBADF or ENOLCK (false) otherwise.
  // REQUIRES: mutex_ held.
  bool FindHeldRange(FileHandle handle, int64_t offset, int64_t length,
                     std::map<FileKey, RangeMap>::iterator& locks, RangeMap::iterator& range);
  // Opens path briefly with an exclusive share mode, runs action(fd) and
  // closes it; EACCES when the file is in use.
  template <typename Action>
  bool WithExclusiveUse(const std::string& path, Action action);

  std::mutex mutex_;  // guards handles_ and locks_
  std::unordered_map<FileHandle, HandleInfo> handles_;
  // The regions this process holds per file, by offset. They never overlap
  // (a second lock on a held byte is refused), so a lock or unlock looks at
  // its neighbours only: a transaction holding thousands of record locks
  // pays a map step per lock, not a walk of all of them.
  std::map<FileKey, RangeMap> locks_;
};

// Helpers of the name rules, shared with the tests.
// "\" turned into "/".
std::string NormalizeSeparators(const std::string& name);
// Unicode simple case folding of UTF-8 text (invalid bytes kept as they are).
std::string FoldCase(const std::string& text);
// Unicode simple lower-casing of UTF-8 text (invalid bytes kept).
std::string LowerCaseName(const std::string& text);
// "*" and "?" wildcards (a "?" is one UTF-8 character), case-insensitive;
// linear in time per pattern star, never exponential.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace brask::os
