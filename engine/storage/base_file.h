// Shared file objects: exactly one per file name in the process, however
// many sessions and cursors have the file open.
//
// A shared object keeps every opener's identity and position, the file's
// size (in-memory kind) and the byte ranges locked through it. TPhysicalFile
// is a disk file reached through the OS layer (positional reads and writes,
// so every opener has its own position); TMemoryFile is a file of the
// in-memory database, held in 64 KB chunks.
//
// Contract common to every method: nothing here throws. Failures give -1,
// false or a negated engine error code, and an OS failure leaves errno as
// the thread's last OS error (brask::os::Env::LastError()); the registries
// and the file handles above turn them into engine errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace brdb {

class TBaseFile {
 public:
  // One locked byte range; End = Start + Length - 1.
  struct TLockedRange {
    int64_t Start;
    int64_t End;
    int64_t Length;
  };

  TBaseFile(brask::os::Env* env, std::string name);
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;
  virtual ~TBaseFile();

  // The logical size in bytes; -1 on failure (disk kind).
  virtual int64_t GetSize();
  // Creates (or empties) the file and adds an opener at position 0.
  // Returns the opener id (>= 1) or a negated engine error code.
  virtual int32_t CreateFile();
  // Opens the file for one more opener at position 0. Returns the opener
  // id (>= 1) or a negated engine error code.
  virtual int32_t OpenFile();
  // Drops the opener; nothing when the id is unknown.
  virtual void CloseFile(int32_t openerId);
  // Renames / deletes the file itself; 0 or a negated engine error code.
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // Reads up to count bytes at the opener's position and advances it.
  // Returns the bytes read (0 at or past the end, or for an unknown
  // opener), -1 on failure.
  virtual int64_t Read(int32_t openerId, void* buffer, int64_t count);
  // Writes count bytes at the opener's position and advances it; count 0
  // truncates the file at the position. Returns the bytes written (fewer
  // than count on a short write), -1 on failure.
  virtual int64_t Write(int32_t openerId, const void* buffer, int64_t count);
  virtual bool Flush();
  // Moves the opener: origin 0 from the start, 1 from its position, 2 from
  // the end. Returns the new position, -1 on failure or unknown opener.
  virtual int64_t Seek(int32_t openerId, int origin, int64_t offset);
  // Byte-range locks. The base emulates them inside the process: a range
  // that starts where a held one starts or overlaps one fails; an unlock
  // removes the range starting at offset (the length is not compared).
  virtual bool LockRange(int64_t offset, int64_t length);
  virtual bool UnlockRange(int64_t offset, int64_t length);
  // Locks the range, taking in the held ranges inside it, only when
  // exactly heldInside of them lie inside and none crosses its edges (see
  // Env::AbsorbRegion).
  virtual bool AbsorbRange(int64_t offset, int64_t length, int64_t heldInside);
  // Unlocks the held range at offset but the single bytes keep, which
  // stay locked throughout (see Env::ShrinkRegion).
  virtual bool ShrinkRange(int64_t offset, int64_t length, const std::vector<int64_t>& keep);

  void LockRanges() { lockListLock_.lock(); }
  void UnlockRanges() { lockListLock_.unlock(); }
  // The re-entrant access lock, held around every transfer and by callers
  // that need several steps (size, seek, transfer) without interleaving.
  void BeginAccess() { accessLock_.lock(); }
  void EndAccess() { accessLock_.unlock(); }

  // Index of the opener, -1 when unknown (also when there are no openers).
  int FindOpener(int32_t openerId) const;
  // Binary search of the locked ranges by start: true when a range starts
  // at offset; index is where it is or would be inserted.
  bool FindLockedRange(int64_t offset, int* index) const;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  uint16_t OpenerCount() const { return static_cast<uint16_t>(openers_.size()); }
  // The opener's position, -1 when unknown.
  int64_t Position(int32_t openerId) const;
  const std::vector<TLockedRange>& LockedRanges() const { return lockedRanges_; }
  virtual bool IsMemoryFile() const { return true; }
  // A read-only view of the first length bytes that always shows the
  // file's current content (what any opener, in any process, wrote), or
  // nullptr when the file kind gives none; callers then read the bytes.
  // The view stays valid while the caller keeps its opener.
  virtual const uint8_t* StartView(int64_t /*length*/) { return nullptr; }
  // Copies count bytes at offset from a shared mapping of the file, which
  // shows what any opener in any process wrote, as a read would, without a
  // system call. Returns false (nothing copied) when the file kind or the
  // Env gives no mapping or the bytes are not all inside the file; callers
  // then read. Only for files that no other process shortens while this
  // one has them open (a table's files shrink only in exclusive use).
  virtual bool ReadMapped(int64_t /*offset*/, void* /*buffer*/, int64_t /*count*/) { return false; }

  bool Exclusive = false;
  bool ReadOnly = false;
  bool ForcedReadOnly = false;
  bool Temporary = false;
  bool Hidden = false;

 protected:
  struct TOpener {
    int32_t Id;
    int64_t Position;
  };
  // Adds an opener at position 0 and returns its id.
  int32_t AddOpener();
  TOpener* FindOpenerEntry(int32_t openerId);

  brask::os::Env* env_;
  std::recursive_mutex accessLock_;
  std::mutex lockListLock_;
  std::string name_;
  int64_t size_ = 0;
  std::vector<TLockedRange> lockedRanges_;
  std::vector<TOpener> openers_;
  int32_t lastOpenerId_ = 0;
};

// A disk file. The system handle is open while the object has openers; the
// modes of the first opener decide how it is opened.
class TPhysicalFile : public TBaseFile {
 public:
  TPhysicalFile(brask::os::Env* env, std::string name) : TBaseFile(env, std::move(name)) {}
  ~TPhysicalFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t OpenFile() override;
  void CloseFile(int32_t openerId) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int64_t Read(int32_t openerId, void* buffer, int64_t count) override;
  int64_t Write(int32_t openerId, const void* buffer, int64_t count) override;
  bool Flush() override;
  int64_t Seek(int32_t openerId, int origin, int64_t offset) override;
  bool LockRange(int64_t offset, int64_t length) override;
  bool UnlockRange(int64_t offset, int64_t length) override;
  bool AbsorbRange(int64_t offset, int64_t length, int64_t heldInside) override;
  bool ShrinkRange(int64_t offset, int64_t length, const std::vector<int64_t>& keep) override;
  bool IsMemoryFile() const override { return false; }
  // A shared mapping of the file's start, made on the first request and
  // released when the system handle closes. nullptr when the Env gives
  // none, the file is shorter than length, or length exceeds the first
  // request's.
  const uint8_t* StartView(int64_t length) override;
  // The mapping covers the file as it was last measured, with room to
  // grow; it is measured again (one system call) only when a read reaches
  // past that size, and made anew only when the file outgrew the room.
  bool ReadMapped(int64_t offset, void* buffer, int64_t count) override;

  brask::os::FileHandle Handle() const { return handle_; }
  // True when the system handle was opened for reading only.
  bool HandleReadOnly() const { return handleReadOnly_; }

 private:
  // Closes the system handle (and the view of the file's start).
  void CloseHandle();
  void DropView();
  void DropContentMap();

  // Set once under accessLock_ and kept until the handle closes, so that
  // StartView hands it out without taking the lock (it is asked before
  // every step of a shared cursor).
  std::atomic<const uint8_t*> view_{nullptr};
  // The content mapping: contentRoom_ bytes mapped, of which the first
  // contentKnown_ are known to lie inside the file.
  const uint8_t* content_ = nullptr;
  int64_t contentRoom_ = 0;
  int64_t contentKnown_ = 0;
  bool contentRefused_ = false;
  std::atomic<int64_t> viewLength_{0};
  bool viewRefused_ = false;
  brask::os::FileHandle handle_ = brask::os::kInvalidHandle;
  bool handleReadOnly_ = false;
};

// What the in-memory files of one owner (the SQL results of a session)
// may hold in memory together. A file that would take more moves its bytes
// to a temporary disk file (Env::CreateTemporaryFile: made exclusively and
// nameless, so nothing is left behind by a close, an error or a crash) and
// goes on there. Shared by the owner and its files; a file gives its
// chunks' bytes back when it shrinks, moves out or goes.
struct TSpillBudget {
  int64_t Limit = 0;        // bytes; 0 or less: never moves to disk
  std::string Directory;    // where spilled files are made; empty: the system's
  std::atomic<int64_t> Held{0};
  std::atomic<int32_t> Spills{0};  // files moved to disk so far
};

// A file of the in-memory database: byte i lives in byte i mod 65536 of
// chunk i div 65536. Chunks are zero-filled when allocated and released
// only when the file is emptied to 0 or re-created.
class TMemoryFile : public TBaseFile {
 public:
  static constexpr int64_t kChunkSize = 65536;
  // The most bytes an in-memory file holds (2^31 - 65536).
  static constexpr int64_t kMaxSize = 0x80000000LL - kChunkSize;

  TMemoryFile(brask::os::Env* env, std::string name) : TBaseFile(env, std::move(name)) {}
  ~TMemoryFile() override;

  int32_t CreateFile() override;
  int64_t Read(int32_t openerId, void* buffer, int64_t count) override;
  // Fails (-1, errno ENOSPC) when the file would grow past kMaxSize, and
  // (EINVAL) at a negative position; a spilled file also as its disk file
  // fails.
  int64_t Write(int32_t openerId, const void* buffer, int64_t count) override;

  // Grows the chunk list to hold size bytes (rounded up to whole chunks);
  // size <= 0 frees every chunk; a smaller size changes nothing.
  void SetCapacity(int64_t size);
  int64_t Capacity() const { return static_cast<int64_t>(chunks_.size()) * kChunkSize; }

  // Counts the file's memory against budget from now on (nullptr: none).
  void SetSpillBudget(std::shared_ptr<TSpillBudget> budget);
  // The bytes live in a temporary disk file.
  bool Spilled() const { return spillHandle_ != brask::os::kInvalidHandle; }

 private:
  void ZeroRange(int64_t from, int64_t to);
  // Chunks held, counted against the budget.
  void Charge(int64_t chunks);
  // Moves the bytes to a temporary disk file; false (last error set) when
  // that fails, with nothing changed.
  bool SpillOut();
  // Brings a spilled file cut back to a chunk, or small enough for half the
  // budget, back into memory; false leaves it out.
  bool SpillIn();
  void DropSpill();

  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  std::shared_ptr<TSpillBudget> budget_;
  int64_t charged_ = 0;  // chunks counted in budget_
  brask::os::FileHandle spillHandle_ = brask::os::kInvalidHandle;
};

}  // namespace brdb
