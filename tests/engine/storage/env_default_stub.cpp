// Temporary: the process-wide Env until the POSIX one is in the tree. The
// tests here always hand their registries an Env explicitly.
#include "platform/os/env.h"

namespace brask::os {
Env* Env::Default() { return nullptr; }
void Env::SetDefault(Env*) {}
}  // namespace brask::os
