// A second process for the locking and share-mode tests: reads one command
// per line on stdin, runs it through the operating-system layer and answers
// one line on stdout, "ok" (with a handle number after "open"/"create") or
// "fail <errno>".
//
//   open <path> shared|exclusive|readonly   -> ok <handle>
//   create <path>                            -> ok <handle>
//   lock <handle> <offset> <length>
//   unlock <handle> <offset> <length>
//   close <handle>
//   delete <path>
//   rename <old> <new>
//   quit
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/os/env.h"

namespace {

bool ParseInt(const std::string& text, int64_t* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

void Answer(bool ok, int64_t handle = -1) {
  if (ok && handle >= 0)
    std::printf("ok %lld\n", static_cast<long long>(handle));
  else if (ok)
    std::printf("ok\n");
  else
    std::printf("fail %d\n", brask::os::Env::LastError());
  std::fflush(stdout);
}

}  // namespace

int main() {
  brask::os::Env* env = brask::os::Env::Default();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    int64_t h = 0, off = 0, len = 0;
    if (cmd == "quit") {
      Answer(true);
      return 0;
    } else if (cmd == "open") {
      brask::os::OpenFlags flags;
      flags.Exclusive = b == "exclusive";
      flags.ReadOnly = b == "readonly";
      brask::os::FileHandle fh = env->OpenFile(a, flags);
      Answer(fh != brask::os::kInvalidHandle, fh);
    } else if (cmd == "create") {
      brask::os::FileHandle fh = env->CreateFile(a, {});
      Answer(fh != brask::os::kInvalidHandle, fh);
    } else if ((cmd == "lock" || cmd == "unlock") && ParseInt(a, &h) && ParseInt(b, &off) &&
               ParseInt(c, &len)) {
      int fh = static_cast<int>(h);
      Answer(cmd == "lock" ? env->LockRegion(fh, off, len) : env->UnlockRegion(fh, off, len));
    } else if (cmd == "close" && ParseInt(a, &h)) {
      Answer(env->CloseFile(static_cast<int>(h)));
    } else if (cmd == "delete") {
      Answer(env->DeleteFile(a));
    } else if (cmd == "rename") {
      Answer(env->RenameFile(a, b));
    } else {
      brask::os::Env::SetLastError(22);  // EINVAL: a command this worker does not know
      Answer(false);
    }
  }
  return 0;
}
