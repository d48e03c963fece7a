/*
 * Counts file changes and switches, and raises SIGKILL before the call is passed on to the base
 * class, so the chosen change itself never reaches the files.
 */
#include "support/killing_env.h"

#include <csignal>

namespace brask::testing {

using brask::os::FileHandle;
using brask::os::OpenFlags;

void TKillingEnv::Change(bool dataWrite) {
  if (!dataWrite && counted_ == TCounted::DataWrites) return;
  // Counting starts at 1, so a limit of 0 matches nothing; the atomic increment gives each thread
  // its own number.
  const int64_t n = ++changes_;
  if (n == killAt_) raise(SIGKILL);
}

void TKillingEnv::Switch() {
  if (counted_ == TCounted::DataWrites) return;
  const int64_t n = ++switches_;
  if (n == killAtSwitch_) raise(SIGKILL);
}

FileHandle TKillingEnv::CreateFile(const std::string& name, const OpenFlags& flags) {
  Change(false);
  return FaultInjectionEnv::CreateFile(name, flags);
}

int64_t TKillingEnv::WriteFile(FileHandle h, const void* buffer, int64_t count, int64_t offset) {
  Change(true);
  return FaultInjectionEnv::WriteFile(h, buffer, count, offset);
}

bool TKillingEnv::SetFileSize(FileHandle h, int64_t size) {
  Change(true);
  return FaultInjectionEnv::SetFileSize(h, size);
}

bool TKillingEnv::FlushFile(FileHandle h) {
  Change(false);
  return FaultInjectionEnv::FlushFile(h);
}

bool TKillingEnv::DeleteFile(const std::string& name) {
  Change(false);
  // A delete or rename advances both counters, so either limit can end the process here.
  Switch();
  return FaultInjectionEnv::DeleteFile(name);
}

bool TKillingEnv::RenameFile(const std::string& from, const std::string& to) {
  Change(false);
  Switch();
  return FaultInjectionEnv::RenameFile(from, to);
}

}  // namespace brask::testing
