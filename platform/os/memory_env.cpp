/*
 * Implements Env on files held in memory, with sharing rules, region locks and a size limit per
 * file. Names are normalized and lowered to a key, which finds the file or directory in a map;
 * open files are reached through a handle table whose entries share ownership of the file. One
 * mutex guards all of this state: the public operations on it take the lock, while the private
 * helpers expect it to be held. Failures set the last error to an errno value. Clock, process data
 * and GUIDs come from a real PosixEnv.
 */
#include "platform/os/memory_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/posix_env.h"

namespace brask::os {

namespace {

// Returns false so that a bool method can fail in one statement. Methods with another result type
// use the comma operator: "return Fail(ENOENT), -1" sets the error and returns -1.
bool Fail(int error) {
  Env::SetLastError(error);
  return false;
}

// ASCII only: names that differ in the case of other letters remain different files.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool MaskMatches(const std::string& name, const std::string& mask) {
  // "*.*" matches every name here, even one without a dot.
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  size_t i = 0, j = 0, star = std::string::npos, mark = 0;
  while (i < name.size()) {
    if (j < mask.size() && (mask[j] == '?' || Lower(mask[j]) == Lower(name[i]))) {
      ++i;
      ++j;
    } else if (j < mask.size() && mask[j] == '*') {
      // Remembers the star and the place in the name where it began, and first lets the star match
      // nothing. On a later mismatch the branch below returns here and lets it take one character
      // more. For "acbb" against "a*b" the star grows from "" to "c" to "cb", and then the final
      // "b" matches.
      star = j++;
      mark = i;
    } else if (star != std::string::npos) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < mask.size() && mask[j] == '*') ++j;
  // The name is used up, so the mask matches only if nothing but stars was left of it.
  return j == mask.size();
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// The root must exist, or nothing could pass the parent check, and "/tmp" is what TempDirectory
// names. Keys are lower case; the values keep the spelling used at creation.
MemoryEnv::MemoryEnv(int64_t maxFileSize) : maxFileSize_(maxFileSize), system_(std::make_unique<PosixEnv>()) {
  directories_["/"] = "/";
  directories_["/tmp"] = "/tmp";
}

MemoryEnv::~MemoryEnv() = default;

// Gives an absolute path without a trailing slash: "a\b//./c/" becomes "/a/b/c", and an empty name
// becomes "/". Relative names thus start at the root, which agrees with CurrentDirectory. Parent,
// Key and the maps rely on this form.
std::string MemoryEnv::Normalize(const std::string& name) {
  std::string out = "/";
  for (char c : name) {
    if (c == '\\') c = '/';
    if (c == '/' && out.back() == '/') continue;
    out.push_back(c);
  }
  // "." components name the directory they stand in.
  std::string cleaned;
  // Starts behind the leading slash. For "/" alone the loop sees one empty part, adds nothing, and
  // the root is returned below.
  size_t start = 1;
  while (start <= out.size()) {
    size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    const std::string part = out.substr(start, end - start);
    if (!part.empty() && part != ".") cleaned += "/" + part;
    start = end + 1;
  }
  return cleaned.empty() ? "/" : cleaned;
}

std::string MemoryEnv::Key(const std::string& path) {
  std::string key = path;
  for (char& c : key) c = Lower(c);
  return key;
}

// "/a/b" gives "/a", and "/a" gives "/". The root is its own parent.
std::string MemoryEnv::Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool MemoryEnv::DirectoryExistsLocked(const std::string& path) const {
  return directories_.count(Key(path)) != 0;
}

bool MemoryEnv::ParentExists(const std::string& path) const { return DirectoryExistsLocked(Parent(path)); }

// REQUIRES: mutex_ is held. The pointer is for use under that same lock, and only until the entry
// is erased.
MemoryEnv::Handle* MemoryEnv::FindHandle(FileHandle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    Fail(EBADF);
    return nullptr;
  }
  return &it->second;
}

// REQUIRES: mutex_ is held and the caller has checked the sharing rules. Overwriting OpenExclusive
// is right only because an exclusive opening never coexists with another one. Handle numbers count
// up and are not reused, so a stale handle is reported as EBADF and does not reach another file.
FileHandle MemoryEnv::OpenHandleLocked(const std::shared_ptr<File>& file, bool writable, bool exclusive) {
  ++file->Opens;
  file->OpenExclusive = exclusive;
  const FileHandle h = nextHandle_++;
  handles_[h] = Handle{file, writable};
  return h;
}

void MemoryEnv::Touch(File& file) { file.ModifiedSeconds = system_->UTCNowMilliseconds() / 1000; }

FileHandle MemoryEnv::OpenFile(const std::string& name, const OpenFlags& flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(Normalize(name)));
  if (it == files_.end()) return Fail(ENOENT), kInvalidHandle;
  File& f = *it->second;
  // Exclusiveness works both ways: an exclusive request fails if the file is open at all, and a
  // shared one fails if the present opening is exclusive.
  if (f.Opens > 0 && (flags.Exclusive || f.OpenExclusive)) return Fail(EACCES), kInvalidHandle;
  return OpenHandleLocked(it->second, !flags.ReadOnly, flags.Exclusive);
}

// The flags are ignored: a created file is opened writable and exclusive.
FileHandle MemoryEnv::CreateFile(const std::string& name, const OpenFlags&) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = Normalize(name);
  if (path == "/" || !ParentExists(path)) return Fail(ENOENT), kInvalidHandle;
  const std::string key = Key(path);
  if (directories_.count(key) != 0) return Fail(EISDIR), kInvalidHandle;
  auto it = files_.find(key);
  if (it != files_.end()) {
    // Any opening, shared or not, prevents the file from being emptied under its user.
    if (it->second->Opens > 0) return Fail(EACCES), kInvalidHandle;
    it->second->Bytes.clear();
    Touch(*it->second);
    return OpenHandleLocked(it->second, true, true);
  }
  auto file = std::make_shared<File>();
  // The directory part keeps the caller's spelling and the file's own name is lowered:
  // "/Data/Foo.DB" is stored as "/Data/foo.db". ResolveName and ListFiles show this form. The root
  // is treated apart to avoid a double slash.
  file->Name = Parent(path) == "/" ? "/" + Key(LastComponent(path)) : Parent(path) + "/" + Key(LastComponent(path));
  Touch(*file);
  files_[key] = file;
  return OpenHandleLocked(file, true, true);
}

FileHandle MemoryEnv::CreateTemporaryFile(const std::string& directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!directory.empty() && !DirectoryExistsLocked(Normalize(directory))) return Fail(ENOENT), kInvalidHandle;
  // Reachable through its handle only, like an unlinked file.
  auto file = std::make_shared<File>();
  Touch(*file);
  return OpenHandleLocked(file, true, true);
}

bool MemoryEnv::CloseFile(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return false;
  File& f = *h->Target;
  // Locks are stored with the file and would outlive the handle, blocking the region for others,
  // so they are removed here.
  f.Locks.erase(std::remove_if(f.Locks.begin(), f.Locks.end(), [&](const Range& r) { return r.Handle == handle; }),
                f.Locks.end());
  if (--f.Opens == 0) f.OpenExclusive = false;
  // Must come last: for a temporary file this destroys the File that f refers to.
  handles_.erase(handle);
  return true;
}

// Returns fewer bytes than asked at the end of the file and 0 beyond it: 4 bytes at offset 8 of a
// 10-byte file give 2. Region locks are not consulted, neither here nor in WriteFile.
int64_t MemoryEnv::ReadFile(FileHandle handle, void* buffer, int64_t count, int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return -1;
  if (count < 0 || offset < 0) return Fail(EINVAL), -1;
  const std::vector<uint8_t>& bytes = h->Target->Bytes;
  if (offset >= static_cast<int64_t>(bytes.size())) return 0;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - offset);
  if (n > 0) std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(n));
  return n;
}

int64_t MemoryEnv::WriteFile(FileHandle handle, const void* buffer, int64_t count, int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return -1;
  if (count < 0 || offset < 0) return Fail(EINVAL), -1;
  if (!h->Writable) return Fail(EACCES), -1;
  if (count == 0) return 0;
  // Leaves room for at least one byte below. With a limit of 100, writing 20 bytes at 90 stores 10
  // and returns 10; the next write at 100 fails with ENOSPC.
  if (offset >= maxFileSize_) return Fail(ENOSPC), -1;
  // As a full disk: what fits is written.
  const int64_t n = std::min(count, maxFileSize_ - offset);
  std::vector<uint8_t>& bytes = h->Target->Bytes;
  // A write that starts beyond the end fills the gap with zeros.
  if (static_cast<int64_t>(bytes.size()) < offset + n) bytes.resize(static_cast<size_t>(offset + n), 0);
  std::memcpy(bytes.data() + offset, buffer, static_cast<size_t>(n));
  Touch(*h->Target);
  return n;
}

int64_t MemoryEnv::GetFileSize(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  return h == nullptr ? -1 : static_cast<int64_t>(h->Target->Bytes.size());
}

// Unlike a write, this does all or nothing: a size above the limit changes nothing. Growing adds
// zeros.
bool MemoryEnv::SetFileSize(FileHandle handle, int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return false;
  if (size < 0) return Fail(EINVAL);
  if (!h->Writable) return Fail(EACCES);
  if (size > maxFileSize_) return Fail(ENOSPC);
  h->Target->Bytes.resize(static_cast<size_t>(size), 0);
  Touch(*h->Target);
  return true;
}

// There is nothing to flush, so only the handle is checked.
bool MemoryEnv::FlushFile(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindHandle(handle) != nullptr;
}

// Does not wait: a conflict fails at once. The region need not lie within the file.
bool MemoryEnv::LockRegion(FileHandle handle, int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return false;
  // Bounding length this way keeps offset + length from overflowing, here and in later comparisons
  // with the stored range.
  if (offset < 0 || length <= 0 || length > INT64_MAX - offset) return Fail(EINVAL);
  for (const Range& r : h->Target->Locks) {
    // Ranges are half-open: with [10, 15) held, a lock at 15 is free and one at 14 conflicts. The
    // handle's own locks conflict as well, so this method never stores overlapping ranges.
    if (offset < r.Offset + r.Length && r.Offset < offset + length) return Fail(EACCES);
  }
  h->Target->Locks.push_back(Range{handle, offset, length});
  return true;
}

// Only a lock with exactly this handle, offset and length is released; part of a region cannot be.
bool MemoryEnv::UnlockRegion(FileHandle handle, int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return false;
  auto& locks = h->Target->Locks;
  auto it = std::find_if(locks.begin(), locks.end(), [&](const Range& r) {
    return r.Handle == handle && r.Offset == offset && r.Length == length;
  });
  if (it == locks.end()) return Fail(ENOLCK);
  locks.erase(it);
  return true;
}

// Replaces the handle's small locks inside a region by one lock on all of it, without a moment in
// which the region is free. With one-byte locks at 100 and 105, absorbing offset 100, length 10,
// heldInside 2 leaves the single lock [100, 110).
bool MemoryEnv::AbsorbRegion(FileHandle handle, int64_t offset, int64_t length, int64_t heldInside) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return false;
  if (offset < 0 || length <= 0 || length > INT64_MAX - offset) return Fail(EINVAL);
  auto& locks = h->Target->Locks;
  int64_t inside = 0;
  for (const Range& r : locks) {
    if (!(offset < r.Offset + r.Length && r.Offset < offset + length)) continue;
    // A lock of another handle, or one that sticks out of the region, makes the call fail before
    // anything is changed.
    if (r.Handle != handle || r.Offset < offset || r.Offset + r.Length > offset + length) return Fail(EACCES);
    ++inside;
  }
  if (inside != heldInside) return Fail(EACCES);
  // Testing the offset alone is enough, as the loop has shown that whatever overlaps the region
  // belongs to this handle and lies fully inside.
  std::erase_if(locks, [&](const Range& r) { return r.Offset >= offset && r.Offset < offset + length; });
  locks.push_back(Range{handle, offset, length});
  return true;
}

// The reverse of AbsorbRegion: gives up one large lock and keeps one-byte locks at the listed
// offsets. An empty list releases the region entirely.
bool MemoryEnv::ShrinkRegion(FileHandle handle, int64_t offset, int64_t length,
                             const std::vector<int64_t>& keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = FindHandle(handle);
  if (h == nullptr) return false;
  auto& locks = h->Target->Locks;
  auto it = std::find_if(locks.begin(), locks.end(), [&](const Range& r) {
    return r.Handle == handle && r.Offset == offset && r.Length == length;
  });
  if (it == locks.end()) return Fail(ENOLCK);
  for (int64_t byte : keep)
    if (byte < offset || byte >= offset + length) return Fail(EINVAL);
  // Erased only after every kept byte was checked, so a failed call leaves the large lock in
  // place.
  locks.erase(it);
  for (int64_t byte : keep) locks.push_back(Range{handle, byte, 1});
  return true;
}

bool MemoryEnv::DeleteFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(Normalize(name)));
  if (it == files_.end()) return Fail(ENOENT);
  // An open file cannot be deleted, and RenameFile refuses one too, so a name stays valid while
  // its file is open.
  if (it->second->Opens > 0) return Fail(EACCES);
  files_.erase(it);
  return true;
}

bool MemoryEnv::RenameFile(const std::string& oldName, const std::string& newName) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(Normalize(oldName)));
  if (it == files_.end()) return Fail(ENOENT);
  if (it->second->Opens > 0) return Fail(EACCES);
  const std::string to = Normalize(newName);
  const std::string toKey = Key(to);
  // Source and target are the same file when they differ only in case; without this test the next
  // line would report EEXIST.
  if (toKey == it->first) return true;
  if (files_.count(toKey) != 0 || directories_.count(toKey) != 0) return Fail(EEXIST);
  if (!ParentExists(to)) return Fail(ENOENT);
  // This copy keeps the file alive while its old entry is erased and the new one is made.
  std::shared_ptr<File> file = it->second;
  files_.erase(it);
  file->Name = (Parent(to) == "/" ? "" : Parent(to)) + "/" + Key(LastComponent(to));
  files_[toKey] = file;
  return true;
}

bool MemoryEnv::FileExists(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(Key(Normalize(name))) != 0;
}

bool MemoryEnv::DirectoryExists(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DirectoryExistsLocked(Normalize(name));
}

bool MemoryEnv::CreateDirectory(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = Normalize(name);
  const std::string key = Key(path);
  // Files and directories share one name space, so an existing file blocks a directory of that
  // name. Only one level is created; the parent must be there already.
  if (directories_.count(key) != 0 || files_.count(key) != 0) return Fail(EEXIST);
  if (!ParentExists(path)) return Fail(ENOENT);
  directories_[key] = path;
  return true;
}

bool MemoryEnv::RemoveDirectory(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = Normalize(name);
  const std::string key = Key(path);
  if (path == "/" || directories_.count(key) == 0) return Fail(ENOENT);
  // The slash keeps siblings apart: "/ab/x" does not count as content of "/a".
  const std::string prefix = key + "/";
  for (const auto& [k, f] : files_)
    if (k.compare(0, prefix.size(), prefix) == 0) return Fail(ENOTEMPTY);
  for (const auto& [k, d] : directories_)
    if (k.compare(0, prefix.size(), prefix) == 0) return Fail(ENOTEMPTY);
  directories_.erase(key);
  return true;
}

// No file here is read-only, so an existing one gives 0. Directories are not looked up and give
// 255 like a missing name.
int MemoryEnv::GetReadOnlyState(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (files_.count(Key(Normalize(name))) == 0) return Fail(ENOENT), 255;
  return 0;
}

int64_t MemoryEnv::GetModificationTime(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(Normalize(name)));
  if (it == files_.end()) return Fail(ENOENT), -1;
  return it->second->ModifiedSeconds;
}

// Lists the files directly in the directory, without subdirectories or temporary files. Names are
// appended; what the vector held before stays.
bool MemoryEnv::ListFiles(const std::string& directory, const std::string& mask, std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string dir = Normalize(directory);
  if (!DirectoryExistsLocked(dir)) return Fail(ENOENT);
  const std::string dirKey = Key(dir);
  for (const auto& [key, file] : files_) {
    if (Parent(key) != dirKey) continue;
    const std::string bare = LastComponent(file->Name);
    if (MaskMatches(bare, mask)) names->push_back(bare);
  }
  return true;
}

// Gives the stored spelling of a known file or directory. An unknown name is no error and comes
// back normalized.
std::string MemoryEnv::ResolveName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = Normalize(name);
  const std::string key = Key(path);
  auto it = files_.find(key);
  if (it != files_.end()) return it->second->Name;
  auto dir = directories_.find(key);
  if (dir != directories_.end()) return dir->second;
  return path;
}

std::string MemoryEnv::CurrentDirectory() { return "/"; }
std::string MemoryEnv::TempDirectory() { return "/tmp/"; }
std::string MemoryEnv::ComputerName() { return system_->ComputerName(); }
uint32_t MemoryEnv::ProcessID() { return system_->ProcessID(); }
uint32_t MemoryEnv::ThreadID() { return system_->ThreadID(); }
uint32_t MemoryEnv::TickCount() { return system_->TickCount(); }
int64_t MemoryEnv::UTCNowMilliseconds() { return system_->UTCNowMilliseconds(); }
void MemoryEnv::SleepMilliseconds(uint32_t milliseconds) { system_->SleepMilliseconds(milliseconds); }
std::string MemoryEnv::NewGUIDString() { return system_->NewGUIDString(); }

// Reads by name without opening, so it works even while the file is open exclusively. On failure
// *bytes is left as it was.
bool MemoryEnv::ReadWholeFile(const std::string& name, std::vector<uint8_t>* bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(Key(Normalize(name)));
  if (it == files_.end()) return Fail(ENOENT);
  *bytes = it->second->Bytes;
  return true;
}

// Takes no lock itself, because the three methods it calls each lock mutex_, which is not
// recursive. If the contents exceed the size limit the result is false, and the part that fitted
// stays in the file.
bool MemoryEnv::WriteWholeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  OpenFlags flags;
  const FileHandle h = CreateFile(name, flags);
  if (h == kInvalidHandle) return false;
  const int64_t n = bytes.empty() ? 0 : WriteFile(h, bytes.data(), static_cast<int64_t>(bytes.size()), 0);
  CloseFile(h);
  return n == static_cast<int64_t>(bytes.size());
}

}  // namespace brask::os
