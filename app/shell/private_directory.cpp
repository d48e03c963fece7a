#include "app/shell/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brask::shell {

std::string PrivateDirPath(const std::string& dataDir, bool markerPresent) {
  if (markerPresent) return dataDir + "/tempdir";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/brask-tempdir-" + std::to_string(::geteuid());
}

bool MakePrivateDirectory(const std::string& path, std::string* reason) {
  auto fail = [&](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  const bool created = ::mkdir(path.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return fail(std::strerror(errno));
  // Opened without following a link, then judged by what was opened, so
  // nothing can be swapped in between the check and the use.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail("it is a symbolic link");
    if (errno == ENOTDIR) return fail("it is not a directory");
    return fail(std::strerror(errno));
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  std::string why = ok ? "" : std::strerror(errno);
  if (ok && st.st_uid != ::geteuid()) ok = false, why = "it belongs to another user";
  // A directory just made may lack owner bits under a strict umask.
  if (ok && created && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    ok = false, why = std::strerror(errno);
  else if (ok && !created && (st.st_mode & 077) != 0)
    ok = false, why = "other users may use it";
  ::close(fd);
  return ok ? true : fail(why);
}

}  // namespace brask::shell
