#include "platform/os/env.h"

#include <atomic>

#include "platform/os/posix_env.h"

namespace brask::os {
namespace {
thread_local int tLastError = 0;
std::atomic<Env*> gInstalled{nullptr};

Env* PosixDefault() {
  // Never destroyed: files may still be closed from static destructors.
  static Env* env = new PosixEnv();
  return env;
}
}  // namespace

Env* Env::Default() {
  Env* env = gInstalled.load(std::memory_order_acquire);
  return env != nullptr ? env : PosixDefault();
}

void Env::SetDefault(Env* env) { gInstalled.store(env, std::memory_order_release); }

int Env::LastError() { return tLastError; }
void Env::SetLastError(int error) { tLastError = error; }
}  // namespace brask::os
