// An Env that keeps its files and directories in memory: for fuzz targets
// that write, damage and reopen real table files many times a second, and
// for anything else that wants files without a disk.
//
// Files, directories, share modes and byte-range locks behave as the Env
// contract says, within the one process (there is no other process to see
// them). Letter case is ignored in names for ASCII letters. Nothing is
// ever read-only. Identities and clocks are the system's. A file never
// grows beyond MaxFileSize (ENOSPC, as a full disk), so that a damaged
// header asking for a huge file cannot exhaust memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace brask::os {

class MemoryEnv : public Env {
 public:
  static constexpr int64_t kDefaultMaxFileSize = int64_t{256} << 20;

  // The root "/" and the temporary directory "/tmp" exist from the start;
  // the current directory is the root.
  explicit MemoryEnv(int64_t maxFileSize = kDefaultMaxFileSize);
  ~MemoryEnv() override;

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

  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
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

  // Test helpers: a whole file's bytes (false when there is none), and a
  // whole file written at once (its directory must exist).
  bool ReadWholeFile(const std::string& name, std::vector<uint8_t>* bytes);
  bool WriteWholeFile(const std::string& name, const std::vector<uint8_t>& bytes);

 private:
  struct Range {
    FileHandle Handle;
    int64_t Offset;
    int64_t Length;
  };
  struct File {
    std::string Name;  // the full path as created
    std::vector<uint8_t> Bytes;
    int64_t ModifiedSeconds = 0;
    int Opens = 0;
    bool OpenExclusive = false;
    std::vector<Range> Locks;
  };
  struct Handle {
    std::shared_ptr<File> Target;
    bool Writable = false;
  };

  // "/"-separated absolute path without a trailing delimiter ("/" for the
  // root), relative names taken from the root.
  static std::string Normalize(const std::string& name);
  static std::string Key(const std::string& path);  // ASCII lower case
  static std::string Parent(const std::string& path);
  bool DirectoryExistsLocked(const std::string& path) const;
  bool ParentExists(const std::string& path) const;
  Handle* FindHandle(FileHandle handle);
  FileHandle OpenHandleLocked(const std::shared_ptr<File>& file, bool writable, bool exclusive);
  void Touch(File& file);

  int64_t maxFileSize_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<File>> files_;  // by Key of the path
  std::map<std::string, std::string> directories_;       // Key -> path
  std::map<FileHandle, Handle> handles_;
  FileHandle nextHandle_ = 1;
  std::unique_ptr<Env> system_;  // identities and clocks
};

}  // namespace brask::os
