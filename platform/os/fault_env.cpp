/*
 * Stands in front of another Env, target_, and makes chosen calls fail on request. Each forwarded
 * operation first asks Inject, which counts the call and decides from the plan for that EnvOp
 * whether it fails. A failing call sets the planned error and returns the method's failure value,
 * in most cases without reaching target_. Plans, counters and short-write settings share mutex_,
 * so they can be changed while other threads make calls.
 */
#include "platform/os/fault_env.h"

namespace brask::os {

void FaultInjectionEnv::FailNext(EnvOp op, int error, int times, int skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the previous plan for op; plans do not queue up.
  plans_[static_cast<size_t>(op)] = Plan{skip, times, error};
}

void FaultInjectionEnv::ShortWrites(int64_t maxBytes, int error, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative maximum means off inside this class, so a negative argument becomes 0, the
  // strictest limit.
  shortWriteMax_ = maxBytes < 0 ? 0 : maxBytes;
  shortWriteTimes_ = times;
  shortWriteError_ = error;
}

// Call counts are kept; ResetCounts clears those separately.
void FaultInjectionEnv::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  plans_.fill(Plan{});
  shortWriteMax_ = -1;
}

int FaultInjectionEnv::CallCount(EnvOp op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<size_t>(op)];
}

void FaultInjectionEnv::ResetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.fill(0);
}

// With skip 1 and times 2, the first call passes, the next two fail and later ones pass. A
// negative times is never counted down, so such a plan fails until it is replaced or cleared.
bool FaultInjectionEnv::Inject(EnvOp op) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t i = static_cast<size_t>(op);
  // Counted before the decision, so CallCount includes calls that were made to fail.
  ++counts_[i];
  Plan& p = plans_[i];
  if (p.Times == 0) return false;
  if (p.Skip > 0) {
    --p.Skip;
    return false;
  }
  if (p.Times > 0) --p.Times;
  // The last error belongs to the calling thread, so the failure is seen by the thread that made
  // the call.
  SetLastError(p.Error);
  return true;
}

FileHandle FaultInjectionEnv::OpenFile(const std::string& name, const OpenFlags& flags) {
  return Inject(EnvOp::OpenFile) ? kInvalidHandle : target_->OpenFile(name, flags);
}

FileHandle FaultInjectionEnv::CreateFile(const std::string& name, const OpenFlags& flags) {
  return Inject(EnvOp::CreateFile) ? kInvalidHandle : target_->CreateFile(name, flags);
}

bool FaultInjectionEnv::CloseFile(FileHandle handle) {
  // Even a failing close really closes the handle in target_, so a test leaks neither the file nor
  // its locks. The planned error is saved and put back because the real close may set its own.
  if (!Inject(EnvOp::CloseFile)) return target_->CloseFile(handle);
  int error = LastError();
  target_->CloseFile(handle);
  SetLastError(error);
  return false;
}

int64_t FaultInjectionEnv::ReadFile(FileHandle handle, void* buffer, int64_t count, int64_t offset) {
  return Inject(EnvOp::ReadFile) ? -1 : target_->ReadFile(handle, buffer, count, offset);
}

int64_t FaultInjectionEnv::WriteFile(FileHandle handle, const void* buffer, int64_t count,
                                     int64_t offset) {
  // An outright failure takes precedence and does not use up a short write.
  if (Inject(EnvOp::WriteFile)) return -1;
  int64_t limit = -1;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A write that fits within the limit passes whole and does not count against the number of
    // short writes.
    if (shortWriteMax_ >= 0 && shortWriteTimes_ != 0 && count > shortWriteMax_) {
      limit = shortWriteMax_;
      error = shortWriteError_;
      // Using up the last one switches the limit off; a negative count keeps it on.
      if (shortWriteTimes_ > 0 && --shortWriteTimes_ == 0) shortWriteMax_ = -1;
    }
  }
  // The lock is released by now, so a slow write does not hold up other threads' calls.
  if (limit < 0) return target_->WriteFile(handle, buffer, count, offset);
  // With a limit of 100, a write of 250 bytes stores the first 100, sets the error and returns
  // 100. With a limit of 0 nothing is written and the result is -1.
  int64_t n = limit == 0 ? 0 : target_->WriteFile(handle, buffer, limit, offset);
  // A real failure keeps the error that target_ set.
  if (n < 0) return n;
  SetLastError(error);
  return n == 0 ? -1 : n;
}

int64_t FaultInjectionEnv::GetFileSize(FileHandle handle) {
  return Inject(EnvOp::GetFileSize) ? -1 : target_->GetFileSize(handle);
}

bool FaultInjectionEnv::SetFileSize(FileHandle handle, int64_t size) {
  // The && stops before target_ when a fault is injected, so the file keeps its size.
  return !Inject(EnvOp::SetFileSize) && target_->SetFileSize(handle, size);
}

bool FaultInjectionEnv::FlushFile(FileHandle handle) {
  return !Inject(EnvOp::FlushFile) && target_->FlushFile(handle);
}

bool FaultInjectionEnv::LockRegion(FileHandle handle, int64_t offset, int64_t length) {
  return !Inject(EnvOp::LockRegion) && target_->LockRegion(handle, offset, length);
}

bool FaultInjectionEnv::UnlockRegion(FileHandle handle, int64_t offset, int64_t length) {
  return !Inject(EnvOp::UnlockRegion) && target_->UnlockRegion(handle, offset, length);
}

bool FaultInjectionEnv::ShrinkRegion(FileHandle handle, int64_t offset, int64_t length,
                                     const std::vector<int64_t>& keep) {
  // Shares the plan and counter of UnlockRegion, so a test that counts or skips unlocks must
  // include these calls.
  return !Inject(EnvOp::UnlockRegion) && target_->ShrinkRegion(handle, offset, length, keep);
}

bool FaultInjectionEnv::AbsorbRegion(FileHandle handle, int64_t offset, int64_t length, int64_t heldInside) {
  // Counted and failed as a LockRegion call. On an injected fault the ranges already held stay as
  // they were.
  return !Inject(EnvOp::LockRegion) && target_->AbsorbRegion(handle, offset, length, heldInside);
}

bool FaultInjectionEnv::DeleteFile(const std::string& name) {
  return !Inject(EnvOp::DeleteFile) && target_->DeleteFile(name);
}

bool FaultInjectionEnv::RenameFile(const std::string& oldName, const std::string& newName) {
  return !Inject(EnvOp::RenameFile) && target_->RenameFile(oldName, newName);
}

FileHandle FaultInjectionEnv::CreateTemporaryFile(const std::string& directory) {
  return Inject(EnvOp::CreateTemporaryFile) ? kInvalidHandle : target_->CreateTemporaryFile(directory);
}

bool FaultInjectionEnv::SyncDirectory(const std::string& name) {
  return !Inject(EnvOp::SyncDirectory) && target_->SyncDirectory(name);
}

bool FaultInjectionEnv::CreateDirectory(const std::string& name) {
  return !Inject(EnvOp::CreateDirectory) && target_->CreateDirectory(name);
}

bool FaultInjectionEnv::RemoveDirectory(const std::string& name) {
  return !Inject(EnvOp::RemoveDirectory) && target_->RemoveDirectory(name);
}

bool FaultInjectionEnv::ListFiles(const std::string& directory, const std::string& mask,
                                  std::vector<std::string>* names) {
  if (Inject(EnvOp::ListFiles)) {
    // Names from an earlier listing must not pass for a result of the failed call.
    names->clear();
    return false;
  }
  return target_->ListFiles(directory, mask, names);
}

}  // namespace brask::os
