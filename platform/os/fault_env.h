// An Env for tests that forwards every call to another Env and can make
// chosen operations fail, so that the engine's fault paths (access denied,
// disk full, short write, read error) are tested even when tests run as
// root.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace brask::os {

// The operations a fault can be put on.
enum class EnvOp {
  OpenFile,
  CreateFile,
  CloseFile,
  ReadFile,
  WriteFile,
  GetFileSize,
  SetFileSize,
  FlushFile,
  LockRegion,
  UnlockRegion,
  DeleteFile,
  RenameFile,
  CreateDirectory,
  RemoveDirectory,
  ListFiles,
  SyncDirectory,
  CreateTemporaryFile,
  kCount
};

class FaultInjectionEnv : public Env {
 public:
  // REQUIRES: target outlives this object.
  explicit FaultInjectionEnv(Env* target) : target_(target) {}

  // After `skip` further calls of op have gone through, the next `times`
  // calls fail with errno `error` (times < 0: every call until cleared).
  // A failing call does nothing, except CloseFile, which still closes the
  // handle underneath (as close() releases a descriptor even when it
  // reports an error) and then reports the failure.
  void FailNext(EnvOp op, int error, int times = 1, int skip = 0);
  void FailAlways(EnvOp op, int error) { FailNext(op, error, -1, 0); }
  // Writes transfer at most maxBytes of each call (from now on, for the
  // next `times` writes, or all when times < 0) and report the short count
  // with last error `error`, as a full disk does.
  void ShortWrites(int64_t maxBytes, int error = ENOSPC, int times = -1);
  // Drops every planned fault and short write (the counts stay).
  void ClearFaults();

  // Calls of op made through this Env so far, failed ones included.
  int CallCount(EnvOp op) const;
  void ResetCounts();

  FileHandle OpenFile(const std::string& name, const OpenFlags& flags) override;
  FileHandle CreateFile(const std::string& name, const OpenFlags& flags) override;
  bool CloseFile(FileHandle handle) override;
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
  bool SyncDirectory(const std::string& name) override;
  FileHandle CreateTemporaryFile(const std::string& directory) override;
  bool FileExists(const std::string& name) override { return target_->FileExists(name); }
  bool DirectoryExists(const std::string& name) override { return target_->DirectoryExists(name); }
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  int GetReadOnlyState(const std::string& name) override { return target_->GetReadOnlyState(name); }
  int64_t GetModificationTime(const std::string& name) override {
    return target_->GetModificationTime(name);
  }
  bool ListFiles(const std::string& directory, const std::string& mask,
                 std::vector<std::string>* names) override;
  std::string ResolveName(const std::string& name) override { return target_->ResolveName(name); }

  std::string CurrentDirectory() override { return target_->CurrentDirectory(); }
  std::string TempDirectory() override { return target_->TempDirectory(); }
  std::string ComputerName() override { return target_->ComputerName(); }
  uint32_t ProcessID() override { return target_->ProcessID(); }
  uint32_t ThreadID() override { return target_->ThreadID(); }
  uint32_t TickCount() override { return target_->TickCount(); }
  int64_t UTCNowMilliseconds() override { return target_->UTCNowMilliseconds(); }
  void SleepMilliseconds(uint32_t milliseconds) override { target_->SleepMilliseconds(milliseconds); }
  std::string NewGUIDString() override { return target_->NewGUIDString(); }

 private:
  struct Plan {
    int Skip = 0;
    int Times = 0;  // < 0: always
    int Error = 0;
  };
  // Counts the call and tells whether it is to fail (then the last error
  // is set already).
  bool Inject(EnvOp op);

  Env* target_;
  mutable std::mutex mutex_;
  std::array<Plan, static_cast<size_t>(EnvOp::kCount)> plans_{};
  std::array<int, static_cast<size_t>(EnvOp::kCount)> counts_{};
  int64_t shortWriteMax_ = -1;  // < 0: no short writes
  int shortWriteTimes_ = 0;
  int shortWriteError_ = 0;
};

}  // namespace brask::os
