#include "platform/os/env.h"

namespace brask::os {
namespace {
thread_local int tLastError = 0;
}
int Env::LastError() { return tLastError; }
void Env::SetLastError(int error) { tLastError = error; }
}  // namespace brask::os
