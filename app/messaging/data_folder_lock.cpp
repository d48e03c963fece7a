#include "app/messaging/data_folder_lock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/os/env.h"

namespace brask::messaging {

TDataFolderLock::~TDataFolderLock() {
  os::Env* env = os::Env::Default();
  for (int handle : handles_) env->CloseFile(handle);
}

std::unique_ptr<TDataFolderLock> TDataFolderLock::TryAcquire(const std::string& directory,
                                                             const std::string& lockFileName,
                                                             std::string* busyFile) {
  os::Env* env = os::Env::Default();
  std::vector<std::string> names;
  for (const char* mask : {"*.dat", "*.idx", "*.blb"}) {
    std::vector<std::string> found;
    if (!env->ListFiles(directory, mask, &found))
      throw std::runtime_error("Cannot read folder " + directory + ": " + std::strerror(os::Env::LastError()));
    names.insert(names.end(), found.begin(), found.end());
  }
  // The lock file first: a copy that has only the database open holds it.
  const std::string lockPath = env->ResolveName(directory + "/" + lockFileName);
  std::unique_ptr<TDataFolderLock> lock(new TDataFolderLock());
  auto hold = [&](const std::string& path, const std::string& name) {
    os::OpenFlags flags;
    flags.Exclusive = true;
    flags.ReadOnly = true;  // a read-only table file is no conflict
    const os::FileHandle handle = env->OpenFile(path, flags);
    if (handle != os::kInvalidHandle) {
      lock->handles_.push_back(handle);
      lock->names_.push_back(name);
      return true;
    }
    // A file gone in the meantime is no table anyone holds: only a share
    // conflict refuses.
    if (os::Env::LastError() != EACCES || !env->FileExists(path)) return true;
    if (busyFile) *busyFile = name;
    return false;
  };
  if (env->FileExists(lockPath) && !hold(lockPath, lockFileName)) return nullptr;
  for (const std::string& name : names)
    if (!hold(directory + "/" + name, name)) return nullptr;
  return lock;
}

}  // namespace brask::messaging
