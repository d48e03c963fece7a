// TKillingEnv: a file layer that kills its own process (SIGKILL) at a
// chosen file change, for crash tests. The command-line drivers install it
// as the default Env; a test then checks what the files look like after
// the kill.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os/fault_env.h"

namespace brask::testing {

class TKillingEnv : public brask::os::FaultInjectionEnv {
 public:
  // Which calls count as a file change.
  enum class TCounted {
    // Writes and size changes only.
    DataWrites,
    // Also creating, flushing, renaming and deleting files; renames and
    // deletes are also counted as switches (KillAtSwitch).
    AllChanges,
  };

  // REQUIRES: target outlives this object.
  explicit TKillingEnv(brask::os::Env* target, TCounted counted = TCounted::AllChanges)
      : FaultInjectionEnv(target), counted_(counted) {}

  // Kills at the n-th change counted since construction (0: never).
  void KillAtChange(int64_t n) { killAt_ = n; }
  // Kills at the n-th change from now on (0: never).
  void KillAfter(int64_t n) { killAt_ = n == 0 ? 0 : changes_ + n; }
  // Kills at the n-th switch (rename or delete) since construction (0: never).
  void KillAtSwitch(int64_t n) { killAtSwitch_ = n; }

  int64_t Changes() const { return changes_; }
  int64_t Switches() const { return switches_; }

  brask::os::FileHandle CreateFile(const std::string& name, const brask::os::OpenFlags& flags) override;
  int64_t WriteFile(brask::os::FileHandle h, const void* buffer, int64_t count, int64_t offset) override;
  bool SetFileSize(brask::os::FileHandle h, int64_t size) override;
  bool FlushFile(brask::os::FileHandle h) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& from, const std::string& to) override;

 private:
  void Change(bool dataWrite);
  void Switch();

  const TCounted counted_;
  std::atomic<int64_t> killAt_{0};
  std::atomic<int64_t> killAtSwitch_{0};
  std::atomic<int64_t> changes_{0};
  std::atomic<int64_t> switches_{0};
};

}  // namespace brask::testing
