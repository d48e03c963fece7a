// The engine's only door to the operating system: files, byte-range locks,
// share modes, directories, identities and clocks.
//
// Everything the engine does to the system goes through an Env, so that
// tests can put a FaultInjectionEnv (fault_env.h) in front of the real
// POSIX one and make any call fail, even when they run as root.
//
// Contract common to every method:
// - Methods never throw. Failure is reported by the return value (-1,
//   false, kInvalidHandle) and the failing call's errno is kept as the
//   calling thread's last OS error (LastError()); success leaves it alone.
// - Names accept both "/" and "\" as delimiters. A name whose last
//   component does not exist with its exact case is looked up
//   case-insensitively in its directory; new files are created with their
//   last component in lower case.
// - Byte-range locks follow the Windows semantics the lock protocol rests
//   on: a lock never waits; a lock that overlaps a range held through any
//   handle of this process or another process fails; an unlock must name
//   exactly a range held through the same handle; closing one handle drops
//   only the locks taken through it.
// - Share modes: an exclusive open fails while the file is open elsewhere
//   (in this or another process) and a shared open fails while it is open
//   exclusively; deleting or renaming a file that is open fails. All of
//   these report EACCES ("access denied").
// - errno values the callers can rely on: EACCES for every share-mode or
//   lock conflict and for writing through a read-only handle; ENOENT for a
//   missing file; EEXIST when a rename target exists; ENOLCK for an unlock
//   that names no held range; EINVAL for a negative offset or count, or a
//   lock range that is empty or ends beyond 2^63 - 1.
// - A file whose permission bits allow nobody to write is "read-only": a
//   read/write open, a create over it and a delete fail with EACCES, as
//   they would for a read-only file on the system the engine came from, and
//   whether or not the process runs as root.
// - Critical sections are std::mutex; events are SignalEvent
//   (signal_event.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brask::os {

using FileHandle = int;
inline constexpr FileHandle kInvalidHandle = -1;

struct OpenFlags {
  bool ReadOnly = false;   // read access only (otherwise read and write)
  bool Exclusive = false;  // no other opener may hold the file
  bool Temporary = false;  // a hint only on this system
  bool Hidden = false;     // a hint only on this system
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The process-wide environment: the POSIX one unless a test installed
  // another with SetDefault. REQUIRES: SetDefault is called only while no
  // engine object exists.
  static Env* Default();
  static void SetDefault(Env* env);  // nullptr restores the POSIX one

  // --- Files --------------------------------------------------------------
  // Opens an existing file; never creates one.
  virtual FileHandle OpenFile(const std::string& name, const OpenFlags& flags) = 0;
  // Creates the file, or empties an existing one, and opens it read/write
  // and exclusive. The share check is made before anything is truncated:
  // a file open elsewhere is left as it is and the call fails (EACCES).
  virtual FileHandle CreateFile(const std::string& name, const OpenFlags& flags) = 0;
  virtual bool CloseFile(FileHandle handle) = 0;
  // A new file in directory that nobody else can reach, read/write: made
  // exclusively (never an existing file) and nameless, so that it is gone
  // when its handle closes, however the process ends. kInvalidHandle, with
  // the last error set, when that cannot be done.
  virtual FileHandle CreateTemporaryFile(const std::string& directory) = 0;
  // Reads up to count bytes at offset. Returns the bytes read (0 at end of
  // file), -1 on failure.
  virtual int64_t ReadFile(FileHandle handle, void* buffer, int64_t count, int64_t offset) = 0;
  // Writes count bytes at offset. Returns the bytes written (less than
  // count only on a short write, e.g. a full disk), -1 on failure.
  virtual int64_t WriteFile(FileHandle handle, const void* buffer, int64_t count, int64_t offset) = 0;
  // The file's size, -1 on failure.
  virtual int64_t GetFileSize(FileHandle handle) = 0;
  // Sets the file's size (shorter or longer).
  virtual bool SetFileSize(FileHandle handle, int64_t size) = 0;
  // Forces written data to the disk (fdatasync).
  virtual bool FlushFile(FileHandle handle) = 0;
  // Locks [offset, offset + length) through handle without waiting.
  // Fails (EACCES) when the range overlaps a range locked through any
  // handle, this one included, of this or another process. Ranges may lie
  // beyond the end of the file. REQUIRES: length > 0, offset >= 0.
  virtual bool LockRegion(FileHandle handle, int64_t offset, int64_t length) = 0;
  // Unlocks a range locked through handle; offset and length must be those
  // of the lock (ENOLCK otherwise).
  virtual bool UnlockRegion(FileHandle handle, int64_t offset, int64_t length) = 0;
  // Locks [offset, offset + length) through handle, taking in the ranges
  // this handle holds inside it: they become part of the one new range, and
  // a single UnlockRegion of it releases them all. Fails (EACCES) unless
  // exactly heldInside ranges of this handle lie inside it and no other
  // range (another handle's, another process's, or one crossing its edges)
  // overlaps it. heldInside lets a caller that shares the handle with
  // others make sure every absorbed range is its own.
  virtual bool AbsorbRegion(FileHandle handle, int64_t offset, int64_t length, int64_t heldInside) = 0;
  // Unlocks the range [offset, offset + length) locked through handle
  // except the single bytes keep (ascending, inside it), which stay locked
  // as ranges of one byte each; a kept byte is never free in between, so
  // no other handle or process can take it meanwhile. offset and length
  // must be those of the lock (ENOLCK otherwise).
  virtual bool ShrinkRegion(FileHandle handle, int64_t offset, int64_t length,
                            const std::vector<int64_t>& keep) = 0;

  // A read-only view of the file's first length bytes, shared with every
  // writer of the file: what any process writes there shows in the view at
  // once, without a read call. nullptr when this Env or the system gives no
  // such view; callers then read the bytes instead. REQUIRES: the file
  // stays at least one byte long while the view is read; the view is
  // released with UnmapFileStart before the handle is closed.
  virtual const void* MapFileStart(FileHandle /*handle*/, int64_t /*length*/) { return nullptr; }
  virtual void UnmapFileStart(const void* /*view*/, int64_t /*length*/) {}
  // A read-only view of the file's first length bytes, shared with every
  // writer as MapFileStart's, where length may exceed the file's size (the
  // view then reaches bytes the file gains later). Reading a byte of the
  // view that lies past the file's current end faults: callers read only
  // below a size they know the file has, and never while the file may be
  // shortened. nullptr when this Env or the system gives no such view.
  // Released with UnmapFileContent.
  virtual const void* MapFileContent(FileHandle /*handle*/, int64_t /*length*/) { return nullptr; }
  virtual void UnmapFileContent(const void* /*view*/, int64_t /*length*/) {}

  // --- Names and directories -----------------------------------------------
  // Deletes a file; fails (EACCES) while it is open anywhere.
  virtual bool DeleteFile(const std::string& name) = 0;
  // Renames (or moves, within one file system) a file. Fails with EACCES
  // while the file is open anywhere, and with EEXIST when newName exists in
  // any letter case: an existing file is never replaced. The new last
  // component is written in lower case.
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  // Forces the directory's entries (names created, renamed or deleted in
  // it) to the disk, so that a power loss cannot bring back the names a
  // rename replaced. name is the directory, or any path whose directory
  // part names it ("" and a bare file name mean the current directory).
  // An Env without directories on a disk has nothing to flush and
  // answers true.
  virtual bool SyncDirectory(const std::string& /*name*/) { return true; }
  virtual bool FileExists(const std::string& name) = 0;        // a regular file
  virtual bool DirectoryExists(const std::string& name) = 0;
  // Creates one directory (its parent must exist), keeping the case given.
  virtual bool CreateDirectory(const std::string& name) = 0;
  virtual bool RemoveDirectory(const std::string& name) = 0;
  // 1 read-only, 0 writable, 255 when the file cannot be examined; then
  // the last error is ENOENT whatever the reason, so that the caller
  // reports a missing file.
  virtual int GetReadOnlyState(const std::string& name) = 0;
  // Last modification time as seconds since 1970 (UTC); -1 on failure or
  // when the name is a directory.
  virtual int64_t GetModificationTime(const std::string& name) = 0;
  // The bare names (no directory part) of the regular files in directory
  // whose names match mask ("*" and "?" wildcards, case-insensitive), in
  // the order the system lists them. Returns false when the directory
  // cannot be read.
  virtual bool ListFiles(const std::string& directory, const std::string& mask,
                         std::vector<std::string>* names) = 0;
  // The name as it is on disk: "\" turned into "/", and every existing
  // component matched case-insensitively when no exact match exists.
  virtual std::string ResolveName(const std::string& name) = 0;

  // --- Identities and clocks ------------------------------------------------
  virtual std::string CurrentDirectory() = 0;
  virtual std::string TempDirectory() = 0;   // with a trailing "/"
  virtual std::string ComputerName() = 0;    // at most 15 bytes
  virtual uint32_t ProcessID() = 0;
  virtual uint32_t ThreadID() = 0;
  virtual uint32_t TickCount() = 0;          // monotonic milliseconds, wrapping
  virtual int64_t UTCNowMilliseconds() = 0;  // milliseconds since 1970 (UTC)
  virtual void SleepMilliseconds(uint32_t milliseconds) = 0;
  virtual std::string NewGUIDString() = 0;   // "{8-4-4-4-12}" upper-case hex

  // The errno of this thread's last failed call.
  static int LastError();
  static void SetLastError(int error);
};

}  // namespace brask::os
