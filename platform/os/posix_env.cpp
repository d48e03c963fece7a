/*
 * Carries out file, directory, locking, clock and identity requests with Linux system calls,
 * matching file names without regard to letter case. Names from callers go through ResolveName
 * first, and an opened file's handle is its descriptor, registered in handles_ under mutex_. Share
 * modes are flock locks on that descriptor. Byte ranges are kernel locks of the open file
 * description, mirrored per file in locks_, which catches overlaps that the kernel would merge or
 * allow. A range is held only when both sides have it, so the kernel is asked first and the table
 * changed after it agrees. Failures pass through Fail, which records the error code for the
 * caller.
 */
#include "platform/os/posix_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace brask::os {

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// Returning false lets callers record and return in one expression: "call == 0 || Fail(errno)" for
// a bool, "Fail(errno), -1" for other results. The argument is evaluated first, so errno is read
// before anything can change it.
bool Fail(int error) {
  Env::SetLastError(error);
  return false;
}

// Maps every code point of valid UTF-8 through map; bytes that do not form
// a valid sequence are copied as they are.
template <typename Map>
std::string MapCodePoints(const std::string& text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative value for an ill-formed sequence and has already moved i past it,
    // so start to i is exactly the text to copy.
    if (c < 0) {
      out.append(text, start, i - start);
      continue;
    }
    UChar32 m = map(c);
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, m, error);
    if (error)
      out.append(text, start, i - start);
    else
      out.append(buf, n);
  }
  return out;
}

std::vector<UChar32> CodePoints(const std::string& text) {
  std::vector<UChar32> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An invalid byte stands for itself, kept apart from real code points.
    out.push_back(c < 0 ? -0x100 - s[start] : u_foldCase(c, U_FOLD_CASE_DEFAULT));
    // U8_NEXT may have stepped over several bad bytes. Going back to the one after start gives
    // each its own element: byte 0xFF becomes -0x100 - 255 = -511, which no real code point
    // equals, and "?" matches one such byte.
    if (c < 0) i = start + 1;
  }
  return out;
}

// The directory part (up to and including the last "/") and the last
// component of a normalized path.
void SplitLast(const std::string& path, std::string* dir, std::string* last) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir->clear();
    *last = path;
  } else {
    *dir = path.substr(0, slash + 1);
    *last = path.substr(slash + 1);
  }
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of directory `dir` ("" for the current directory) whose name
// matches `component` case-insensitively; the smallest such name when
// several do, so that the choice does not depend on the listing order.
bool FindCaseInsensitive(const std::string& dir, const std::string& component, std::string* found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::string folded = FoldCase(component);
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // The flag any must be tested before *found is compared, since *found holds the caller's old
    // text until the first match. When nothing matches it is left untouched.
    if (FoldCase(entry) == folded && (!any || entry < *found)) {
      *found = entry;
      any = true;
    }
  }
  ::closedir(d);
  return any;
}

// Read-only means that owner, group and others all lack the write bit: 0444 is read-only, 0644 is
// not. Who is asking plays no part.
bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// These locks belong to the open file description, not to the process. Two handles of one process
// therefore conflict with each other, and closing one does not release what the other holds, as
// classic POSIX locks would. The call never waits, and l_pid must be 0 for this command.
int OfdLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r == -1 && errno == EINTR);
  return r;
}

int FlockNoWait(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation | LOCK_NB);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Where the system call number is unknown, ENOSYS sends RenameFile down its link() path, the same
// as on a kernel without the call.
int RenameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Whether the path still names the file open as fd: a file deleted or
// replaced between our open() and our share lock must not be used.
bool StillNamed(int fd, const std::string& path) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  // Device and inode together identify a file; an inode number alone can occur on two file
  // systems.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string NormalizeSeparators(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string FoldCase(const std::string& text) {
  return MapCodePoints(text, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

// Used for the last component of names about to be put on disk, whereas FoldCase serves only to
// compare names.
std::string LowerCaseName(const std::string& text) {
  return MapCodePoints(text, [](UChar32 c) { return u_tolower(c); });
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // "*.*" selects every name, with or without an extension.
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  std::vector<UChar32> n = CodePoints(name), m = CodePoints(mask);
  size_t i = 0, j = 0, star = SIZE_MAX, mark = 0;
  // Greedy matching with one fallback point. star is the last "*" seen and mark the name position
  // where its run ends; on a mismatch the run grows by one and matching resumes just after the
  // star. For "abcb" against "*b", the "b" at 1 matches first, "c" then finds the mask used up,
  // mark moves on to 2 and 3, and the final "b" ends both. Only the latest star needs to be
  // remembered, because an earlier one could gain nothing by taking more.
  while (i < n.size()) {
    if (j < m.size() && (m[j] == '?' || m[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < m.size() && m[j] == '*') {
      star = j++;
      mark = i;
    } else if (star != SIZE_MAX) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < m.size() && m[j] == '*') ++j;
  return j == m.size();
}

PosixEnv::~PosixEnv() {
  // Closing the descriptors also makes the kernel drop their share and range locks.
  for (auto& [fd, info] : handles_) ::close(fd);
}

std::string PosixEnv::ResolveName(const std::string& name) {
  std::string path = NormalizeSeparators(name);
  // An exact spelling wins over any case-insensitive match and costs a single lstat; directories
  // are listed only for a component that is not there as written.
  if (path.empty() || Exists(path)) return path;
  // Walk the components; keep each that exists as written, replace one that
  // does not by its case-insensitive match; stop matching at the first
  // component that matches nothing (the rest is left as written).
  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool matching = true;
  // With /data/cust.dbf on disk, "/Data/CUST.DBF" becomes "/data/" after the first component and
  // "/data/cust.dbf" after the second. out is empty or ends in "/" whenever a component is tested,
  // so joining them gives a valid path. A trailing "/" leaves pos equal to the size, which yields
  // one empty component and ends the loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string component = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (matching && !component.empty() && component != "." && component != ".." &&
        !Exists(out + component)) {
      std::string found;
      if (FindCaseInsensitive(out, component, &found))
        component = found;
      else
        matching = false;
    }
    out += component;
    if (slash == std::string::npos) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

FileHandle PosixEnv::OpenHandle(const std::string& path, bool writable, bool exclusive, bool create) {
  // A file nobody may write counts as read-only even for root.
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(EACCES), kInvalidHandle;
  if (exists && writable && IsReadOnlyMode(st.st_mode)) return Fail(EACCES), kInvalidHandle;
  if (!exists && !create) return Fail(errno), kInvalidHandle;

  // Only creation goes round again; an open without create returns on its first pass. Three lost
  // races in a row end in EACCES.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = -1;
    bool canWriteLock = true;
    if (create) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } else {
      // Read-only handles still try for write access underneath so that
      // their byte-range locks can be exclusive; writes stay refused.
      if (writable || !IsReadOnlyMode(st.st_mode)) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd == -1 && !writable && (exists && (IsReadOnlyMode(st.st_mode) || errno == EACCES ||
                                               errno == EROFS || errno == ETXTBSY))) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The kernel grants a write lock only on a descriptor open for writing, so range locks
        // through this handle have to be read locks.
        canWriteLock = false;
      }
    }
    if (fd == -1) return Fail(errno), kInvalidHandle;

    struct stat fst;
    if (::fstat(fd, &fst) != 0) {
      // close may overwrite errno, so the error is saved first; the same pattern recurs wherever a
      // descriptor is closed on failure.
      int e = errno;
      ::close(fd);
      return Fail(e), kInvalidHandle;
    }
    if (!S_ISREG(fst.st_mode)) {
      ::close(fd);
      return Fail(EACCES), kInvalidHandle;
    }
    // A shared open takes LOCK_SH and an exclusive one LOCK_EX, so an exclusive handle excludes
    // every other one opened here, also within this process. A conflict is reported as EACCES, not
    // as the kernel's EWOULDBLOCK.
    if (FlockNoWait(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      int e = errno;
      ::close(fd);
      return Fail(e == EWOULDBLOCK ? EACCES : e), kInvalidHandle;
    }
    if (!StillNamed(fd, path)) {
      // Deleted or replaced by another process while we opened it.
      ::close(fd);
      if (create) continue;
      return Fail(ENOENT), kInvalidHandle;
    }
    // Truncation waits until the exclusive lock is held and the name is confirmed. With O_TRUNC in
    // the open call, a file still in use through another handle would lose its contents before the
    // conflict showed.
    if (create && ::ftruncate(fd, 0) != 0) {
      int e = errno;
      ::close(fd);
      return Fail(e), kInvalidHandle;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is device and inode, not the path, so handles that reached the file through
    // different names share one table of ranges.
    handles_[fd] = HandleInfo{FileKey{fst.st_dev, fst.st_ino}, writable, canWriteLock};
    return fd;
  }
  return Fail(EACCES), kInvalidHandle;
}

FileHandle PosixEnv::OpenFile(const std::string& name, const OpenFlags& flags) {
  return OpenHandle(ResolveName(name), !flags.ReadOnly, flags.Exclusive, false);
}

// The open flags are ignored: the result is always writable, exclusive and empty. An existing file
// keeps its spelling; for a new one only the last component is lowered, so "/data/NEW.DBF" becomes
// "/data/new.dbf".
FileHandle PosixEnv::CreateFile(const std::string& name, const OpenFlags&) {
  std::string path = ResolveName(name);
  if (!Exists(path)) {
    std::string dir, last;
    SplitLast(path, &dir, &last);
    path = dir + LowerCaseName(last);
  }
  return OpenHandle(path, true, true, true);
}

FileHandle PosixEnv::CreateTemporaryFile(const std::string& directory) {
  std::string dir = ResolveName(directory.empty() ? TempDirectory() : directory);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A nameless file where the file system offers one; otherwise a fresh
  // name made with O_EXCL and unlinked at once.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd == -1) {
    // These three codes are how a kernel or file system without O_TMPFILE answers. Anything else,
    // such as a missing directory or a full disk, is a real failure and is reported.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(errno), kInvalidHandle;
    // mkostemp writes the chosen letters over the X's in pattern, so the unlink below removes the
    // name actually made.
    std::string pattern = dir + "/brdb_spill_XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd == -1) return Fail(errno), kInvalidHandle;
    if (::unlink(pattern.c_str()) != 0) {
      const int e = errno;
      ::close(fd);
      return Fail(e), kInvalidHandle;
    }
  }
  struct stat fst;
  if (::fstat(fd, &fst) != 0) {
    const int e = errno;
    ::close(fd);
    return Fail(e), kInvalidHandle;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // No share lock is taken here, since the file has no directory entry through which another open
  // could find it.
  handles_[fd] = HandleInfo{FileKey{fst.st_dev, fst.st_ino}, true, true};
  return fd;
}

// Hands out a copy, so that the caller can go on without the mutex while other threads add or
// close handles.
bool PosixEnv::FindHandle(FileHandle handle, HandleInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return Fail(EBADF);
  *info = it->second;
  return true;
}

bool PosixEnv::CloseFile(FileHandle handle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return Fail(EBADF);
    auto locks = locks_.find(it->second.Key);
    if (locks != locks_.end()) {
      // Only this handle's ranges go; other handles on the same file keep theirs. A file has an
      // entry in locks_ only while some range on it is held, so an emptied table is erased.
      std::erase_if(locks->second, [handle](const auto& r) { return r.second.Handle == handle; });
      if (locks->second.empty()) locks_.erase(locks);
    }
    // The entry goes before close runs, so the handle is gone even if close reports an error.
    // After EINTR Linux has already released the descriptor, which is why close is not repeated.
    handles_.erase(it);
    // Closed under the mutex, so that the number cannot be handed out again
    // and registered before this handle's entries are gone. The system
    // drops the description's locks with it.
    if (::close(handle) != 0 && errno != EINTR) return Fail(errno);
  }
  return true;
}

int64_t PosixEnv::ReadFile(FileHandle handle, void* buffer, int64_t count, int64_t offset) {
  if (count < 0 || offset < 0) return Fail(EINVAL), -1;
  int64_t done = 0;
  // pread takes its own offset and leaves the file position alone, so threads can share a handle.
  // Large requests are cut into pieces of 1 GiB, and a short piece simply continues the loop.
  while (done < count) {
    ssize_t n = ::pread(handle, static_cast<char*>(buffer) + done,
                        static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno), -1;
    }
    // End of file is not an error: 100 bytes asked for at offset 950 of a 1000-byte file return
    // 50, and a read starting past the end returns 0.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t PosixEnv::WriteFile(FileHandle handle, const void* buffer, int64_t count, int64_t offset) {
  if (count < 0 || offset < 0) return Fail(EINVAL), -1;
  HandleInfo info;
  if (!FindHandle(handle, &info)) return -1;
  // This test is what refuses the write: OpenHandle may have opened the descriptor for writing
  // beneath a read-only handle, and then the kernel would accept it.
  if (!info.Writable) return Fail(EACCES), -1;
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(handle, static_cast<const char*>(buffer) + done,
                         static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return done > 0 ? done : -1;  // a short write keeps its errno
    }
    // Without this branch a write that makes no progress would repeat forever.
    if (n == 0) {
      Fail(ENOSPC);
      return done > 0 ? done : -1;
    }
    done += n;
  }
  return done;
}

int64_t PosixEnv::GetFileSize(FileHandle handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return Fail(errno), -1;
  return st.st_size;
}

bool PosixEnv::SetFileSize(FileHandle handle, int64_t size) {
  if (size < 0) return Fail(EINVAL);
  HandleInfo info;
  if (!FindHandle(handle, &info)) return false;
  if (!info.Writable) return Fail(EACCES);
  int r;
  do {
    r = ::ftruncate(handle, size);
  } while (r == -1 && errno == EINTR);
  return r == 0 || Fail(errno);
}

// fdatasync also writes the metadata needed to read the data back, such as a changed size, but not
// the file's directory entry; SyncDirectory covers that.
bool PosixEnv::FlushFile(FileHandle handle) { return ::fdatasync(handle) == 0 || Fail(errno); }

bool PosixEnv::LockRegion(FileHandle handle, int64_t offset, int64_t length) {
  // The last comparison keeps offset + length from overflowing in the sums below.
  if (offset < 0 || length <= 0 || length > INT64_MAX - offset) return Fail(EINVAL);
  std::lock_guard<std::mutex> lock(mutex_);
  auto h = handles_.find(handle);
  if (h == handles_.end()) return Fail(EBADF);
  auto& ranges = locks_[h->second.Key];
  // The first held region starting after offset, and the one before it.
  auto next = ranges.upper_bound(offset);
  // Held ranges never overlap, so only the two neighbours matter. With [100,110) and [200,210)
  // held, offset 105 is refused because the range before it ends at 110, while offset 110 with
  // length 90 ends exactly at 200 and is free.
  bool overlaps = next != ranges.end() && next->second.Offset < offset + length;
  if (!overlaps && next != ranges.begin()) {
    const Range& r = std::prev(next)->second;
    overlaps = offset < r.Offset + r.Length;
  }
  // The table has to decide before the kernel is asked: the kernel would merge an overlapping lock
  // of the same handle and would let two handles hold read locks on the same bytes.
  if (overlaps) return Fail(EACCES);
  if (OfdLock(handle, h->second.CanWriteLock ? F_WRLCK : F_RDLCK, offset, length) != 0) {
    int e = errno;
    // The lookup by [] above may have created an empty table for this file; it must not stay
    // behind.
    if (ranges.empty()) locks_.erase(h->second.Key);
    return Fail(e == EAGAIN ? EACCES : e);
  }
  ranges.emplace_hint(next, offset, Range{handle, offset, length});
  return true;
}

// The caller must hold mutex_, and the iterators are good only while it does. Handle, offset and
// length must all match a held range, so part of a range or another handle's range gives ENOLCK.
bool PosixEnv::FindHeldRange(FileHandle handle, int64_t offset, int64_t length,
                             std::map<FileKey, RangeMap>::iterator& locks, RangeMap::iterator& range) {
  auto h = handles_.find(handle);
  if (h == handles_.end()) return Fail(EBADF);
  locks = locks_.find(h->second.Key);
  if (locks == locks_.end()) return Fail(ENOLCK);
  range = locks->second.find(offset);
  if (range == locks->second.end() || range->second.Handle != handle || range->second.Length != length)
    return Fail(ENOLCK);
  return true;
}

bool PosixEnv::UnlockRegion(FileHandle handle, int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<FileKey, RangeMap>::iterator locks;
  RangeMap::iterator it;
  if (!FindHeldRange(handle, offset, length, locks, it)) return false;
  auto& ranges = locks->second;
  // Ranges held through one handle never overlap, so this releases exactly
  // the one lock.
  if (OfdLock(handle, F_UNLCK, offset, length) != 0) return Fail(errno);
  // Forgotten only after the kernel has released it, so a failed unlock leaves the range on
  // record.
  ranges.erase(it);
  if (ranges.empty()) locks_.erase(locks);
  return true;
}

// Replaces the ranges this handle holds inside the new one by that single range, without releasing
// them in between. If it holds bytes 10 and 20, a call with offset 0, length 100 and heldInside 2
// leaves one range [0,100). Any other count inside, another handle's range, or one that crosses
// either edge gives EACCES and changes nothing.
bool PosixEnv::AbsorbRegion(FileHandle handle, int64_t offset, int64_t length, int64_t heldInside) {
  if (offset < 0 || length <= 0 || length > INT64_MAX - offset) return Fail(EINVAL);
  std::lock_guard<std::mutex> lock(mutex_);
  auto h = handles_.find(handle);
  if (h == handles_.end()) return Fail(EBADF);
  auto& ranges = locks_[h->second.Key];
  const int64_t end = offset + length;
  auto first = ranges.lower_bound(offset);
  if (first != ranges.begin()) {
    const Range& r = std::prev(first)->second;
    if (offset < r.Offset + r.Length) return Fail(EACCES);
  }
  int64_t inside = 0;
  auto last = first;
  for (; last != ranges.end() && last->second.Offset < end; ++last) {
    if (last->second.Handle != handle || last->second.Offset + last->second.Length > end) return Fail(EACCES);
    ++inside;
  }
  if (inside != heldInside) {
    // The table can be empty here only when nothing is held on the file although the caller
    // expected some ranges.
    if (ranges.empty()) locks_.erase(h->second.Key);
    return Fail(EACCES);
  }
  // The system merges the description's own locks inside the range into
  // the new one and refuses it when another description holds a byte of it.
  if (OfdLock(handle, h->second.CanWriteLock ? F_WRLCK : F_RDLCK, offset, length) != 0) {
    int e = errno;
    if (ranges.empty()) locks_.erase(h->second.Key);
    return Fail(e == EAGAIN ? EACCES : e);
  }
  ranges.erase(first, last);
  ranges.emplace(offset, Range{handle, offset, length});
  return true;
}

bool PosixEnv::ShrinkRegion(FileHandle handle, int64_t offset, int64_t length,
                            const std::vector<int64_t>& keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<FileKey, RangeMap>::iterator locks;
  RangeMap::iterator it;
  if (!FindHeldRange(handle, offset, length, locks, it)) return false;
  auto& ranges = locks->second;
  // The kept bytes must be strictly ascending and inside the range; starting one below offset
  // allows offset itself to be kept. The whole list is checked before anything is unlocked, so a
  // bad list changes nothing.
  int64_t previous = offset - 1;
  for (int64_t byte : keep)
    if (byte <= previous || byte >= offset + length) return Fail(EINVAL);
    else previous = byte;
  // The system splits the description's lock: unlocking the gaps leaves
  // each kept byte locked the whole time.
  int64_t from = offset;
  // The extra last round unlocks the tail. For offset 100, length 10 and keep {102, 105} the
  // unlocked gaps are [100,102), [103,105) and [106,110). An empty keep unlocks the whole range.
  for (size_t i = 0; i <= keep.size(); ++i) {
    const int64_t to = i < keep.size() ? keep[i] : offset + length;
    // An empty gap must be skipped: to fcntl a length of 0 means "to the end of the file", which
    // would release the kept bytes as well.
    if (to > from && OfdLock(handle, F_UNLCK, from, to - from) != 0) return Fail(errno);
    from = to + 1;
  }
  ranges.erase(it);
  // Each kept byte becomes a range of length 1, to be released by UnlockRegion or gathered again
  // by AbsorbRegion.
  for (int64_t byte : keep) ranges.emplace(byte, Range{handle, byte, 1});
  if (ranges.empty()) locks_.erase(locks);
  return true;
}

const void* PosixEnv::MapFileStart(FileHandle handle, int64_t length) {
  if (length <= 0 || length > (1 << 20)) return Fail(EINVAL), nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handles_.find(handle) == handles_.end()) return Fail(EBADF), nullptr;
  }
  // Only when the whole view lies inside the file: a view of bytes past
  // the end would fault on reading.
  struct stat st;
  if (::fstat(handle, &st) != 0) return Fail(errno), nullptr;
  if (!S_ISREG(st.st_mode) || st.st_size < length) return Fail(EINVAL), nullptr;
  // A shared mapping shows later writes to the file, and it outlives the handle; it lasts until
  // UnmapFileStart is called with the same length.
  void* view = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, handle, 0);
  if (view == MAP_FAILED) return Fail(errno), nullptr;
  return view;
}

void PosixEnv::UnmapFileStart(const void* view, int64_t length) {
  if (view != nullptr && length > 0) ::munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

// Unlike MapFileStart, this accepts a length beyond the end of the file. Touching a page wholly
// past the end raises SIGBUS until the file has grown over it, so the caller must stay within the
// current size.
const void* PosixEnv::MapFileContent(FileHandle handle, int64_t length) {
  if (length <= 0 || static_cast<uint64_t>(length) > SIZE_MAX / 2) return Fail(EINVAL), nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handles_.find(handle) == handles_.end()) return Fail(EBADF), nullptr;
  }
  struct stat st;
  if (::fstat(handle, &st) != 0) return Fail(errno), nullptr;
  if (!S_ISREG(st.st_mode)) return Fail(EINVAL), nullptr;
  void* view = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, handle, 0);
  if (view == MAP_FAILED) return Fail(errno), nullptr;
  return view;
}

void PosixEnv::UnmapFileContent(const void* view, int64_t length) {
  if (view != nullptr && length > 0) ::munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

// Runs action while holding the exclusive share lock, so deleting or renaming fails with EACCES as
// long as a handle from OpenHandle is open on the file. An open that slips in between is caught by
// StillNamed. O_NONBLOCK keeps the open from hanging on a FIFO, and a symbolic link is acted on
// without a lock because O_NOFOLLOW refuses to open it.
template <typename Action>
bool PosixEnv::WithExclusiveUse(const std::string& path, Action action) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd == -1 && errno == ELOOP) return action();  // a symbolic link itself
  if (fd == -1) return Fail(errno);
  if (FlockNoWait(fd, LOCK_EX) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(e == EWOULDBLOCK ? EACCES : e);
  }
  bool ok = action();
  // Read before close and restored after it, so that the caller sees the action's error and not
  // one left by close.
  int e = Env::LastError();
  ::close(fd);
  if (!ok) Env::SetLastError(e);
  return ok;
}

bool PosixEnv::DeleteFile(const std::string& name) {
  std::string path = ResolveName(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(errno);
  // unlink needs write permission only on the directory, so a read-only file has to be refused
  // here.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) return Fail(EACCES);
  return WithExclusiveUse(path, [&] { return ::unlink(path.c_str()) == 0 || Fail(errno); });
}

bool PosixEnv::RenameFile(const std::string& oldName, const std::string& newName) {
  std::string from = ResolveName(oldName);
  if (!Exists(from)) return Fail(ENOENT);
  std::string to = ResolveName(newName);
  // ResolveName has already looked for other spellings, so a target that differs only in letter
  // case counts as taken, and renaming a file to another case of its own name gives EEXIST.
  if (Exists(to)) return Fail(EEXIST);
  std::string dir, last;
  SplitLast(to, &dir, &last);
  to = dir + LowerCaseName(last);
  return WithExclusiveUse(from, [&] {
    if (RenameNoReplace(from.c_str(), to.c_str()) == 0) return true;
    if (errno != ENOSYS && errno != EINVAL) return Fail(errno);
    // File systems without RENAME_NOREPLACE: link() never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return Fail(errno);
    // If the old name cannot be removed, the new link is taken back so that the file does not end
    // up with two names.
    if (::unlink(from.c_str()) != 0) {
      int e = errno;
      ::unlink(to.c_str());
      return Fail(e);
    }
    return true;
  });
}

bool PosixEnv::SyncDirectory(const std::string& name) {
  std::string path = ResolveName(name);
  struct stat st;
  // A name that is not a directory stands for an entry in one: "/data/cust.dbf" syncs "/data/",
  // and a bare file name syncs the current directory.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::string dir, last;
    SplitLast(path, &dir, &last);
    path = dir.empty() ? "." : dir;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // Some file systems cannot sync a directory (EINVAL); their entries are
  // as durable as they get.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    ::close(fd);
    return Fail(error);
  }
  ::close(fd);
  return true;
}

bool PosixEnv::FileExists(const std::string& name) {
  struct stat st;
  return ::stat(ResolveName(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixEnv::DirectoryExists(const std::string& name) {
  struct stat st;
  return ::stat(ResolveName(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixEnv::CreateDirectory(const std::string& name) {
  std::string path = ResolveName(name);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The path is already resolved, so a directory whose name differs only in case is refused too. A
  // new directory keeps the spelling given, unlike a new file.
  if (Exists(path)) return Fail(EEXIST);
  return ::mkdir(path.c_str(), 0777) == 0 || Fail(errno);
}

bool PosixEnv::RemoveDirectory(const std::string& name) {
  return ::rmdir(ResolveName(name).c_str()) == 0 || Fail(errno);
}

int PosixEnv::GetReadOnlyState(const std::string& name) {
  struct stat st;
  // 255 says that there is nothing to ask about, apart from 1 for read-only and 0 for writable.
  if (::stat(ResolveName(name).c_str(), &st) != 0) return Fail(ENOENT), 255;
  return IsReadOnlyMode(st.st_mode) ? 1 : 0;
}

int64_t PosixEnv::GetModificationTime(const std::string& name) {
  struct stat st;
  if (::stat(ResolveName(name).c_str(), &st) != 0) return Fail(errno), -1;
  if (S_ISDIR(st.st_mode)) return Fail(ENOENT), -1;
  return st.st_mtim.tv_sec;
}

bool PosixEnv::ListFiles(const std::string& directory, const std::string& mask,
                         std::vector<std::string>* names) {
  names->clear();
  std::string dir = ResolveName(directory.empty() ? "." : directory);
  if (dir.back() != '/') dir += '/';
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(errno);
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    bool regular = e->d_type == DT_REG;
    // Some file systems leave the type unknown, and a link is judged by its target; only these
    // entries cost a stat call.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      regular = ::stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular && MatchesMask(e->d_name, mask)) names->push_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

std::string PosixEnv::CurrentDirectory() {
  // Given a null buffer, getcwd allocates one of the needed size with malloc, hence free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return Fail(errno), std::string();
  return cwd.get();
}

std::string PosixEnv::TempDirectory() {
  std::string dir;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    struct stat st;
    if (::stat(t, &st) == 0 && S_ISDIR(st.st_mode)) dir = t;
  }
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string PosixEnv::ComputerName() {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so the text stays terminated even if a long
  // name is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return Fail(errno), std::string();
  std::string s(name);
  return s.substr(0, 15);
}

uint32_t PosixEnv::ProcessID() { return static_cast<uint32_t>(::getpid()); }

uint32_t PosixEnv::ThreadID() { return static_cast<uint32_t>(::gettid()); }

uint32_t PosixEnv::TickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The count wraps after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the right
  // interval: from 4294967290 to 5 is 11 ms.
  return static_cast<uint32_t>(ms);
}

int64_t PosixEnv::UTCNowMilliseconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PosixEnv::SleepMilliseconds(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep puts the time left into ts, so a signal does not shorten or restart the wait.
  while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

std::string PosixEnv::NewGUIDString() {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted, so the rest is requested
  // until all 16 are there.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof b) {
    // No kernel generator: fall back to /dev/urandom.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = ::read(fd, b, sizeof b);
      ::close(fd);
      if (n == static_cast<ssize_t>(sizeof b)) got = sizeof b;
    }
    if (got < sizeof b) std::abort();  // no random source at all: never hand out a weak GUID
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 38 characters
    // with the braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  s += '}';
  return s;
}

}  // namespace brask::os
