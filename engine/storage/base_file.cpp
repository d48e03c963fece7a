/*
 * Implements files shared by several openers, each with its own position, in three layers: a base
 * that tracks size, positions and locked ranges, a file of the operating system, and a file kept
 * in memory chunks that can spill to a temporary disk file. Creating or opening returns an opener
 * id, which reads, writes, seeks and the close need. Derived methods hold accessLock_ while they
 * call the base ones, so that lock must stay recursive; the base's range list has a lock of its
 * own. A write of zero bytes sets the end of the file at the opener's position.
 */
#include "engine/storage/base_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"

namespace brdb {
namespace {

using brask::os::Env;
using brask::os::FileHandle;
using brask::os::kInvalidHandle;

// These three are counts of list entries, not bytes.
constexpr size_t kInitialLockCapacity = 8192;
constexpr size_t kLockCapacityGrowth = 1024;
constexpr size_t kInitialOpenerCapacity = 64;

// The negated engine code of the thread's last OS error.
int32_t LastOSErrorCode() { return -static_cast<int32_t>(LastOSErrorToErrorCode()); }

}  // namespace

// ---------------------------------------------------------------------------
// TBaseFile

TBaseFile::TBaseFile(Env* env, std::string name) : env_(env), name_(std::move(name)) {
  openers_.reserve(kInitialOpenerCapacity);
}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return size_;
}

int32_t TBaseFile::AddOpener() {
  // Ids only count upwards, so the id of a closed opener does not match a later one. The callers
  // hold accessLock_.
  ++lastOpenerId_;
  openers_.push_back({lastOpenerId_, 0});
  return lastOpenerId_;
}

int32_t TBaseFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The size drops to zero for openers that already exist too; their positions stay where they
  // were.
  size_ = 0;
  return AddOpener();
}

int32_t TBaseFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return AddOpener();
}

void TBaseFile::CloseFile(int32_t openerId) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int i = FindOpener(openerId);
  // An unknown id is ignored, so closing twice does no harm to the other openers.
  if (i >= 0) openers_.erase(openers_.begin() + i);
}

int32_t TBaseFile::Rename(const std::string& newName) {
  name_ = newName;
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

int TBaseFile::FindOpener(int32_t openerId) const {
  for (size_t i = 0; i < openers_.size(); ++i)
    if (openers_[i].Id == openerId) return static_cast<int>(i);
  return -1;
}

// The pointer leads into the openers_ vector and is valid only until an opener is added or
// removed, so it is used while accessLock_ is held.
TBaseFile::TOpener* TBaseFile::FindOpenerEntry(int32_t openerId) {
  int i = FindOpener(openerId);
  return i < 0 ? nullptr : &openers_[i];
}

int64_t TBaseFile::Position(int32_t openerId) const {
  int i = FindOpener(openerId);
  return i < 0 ? -1 : openers_[i].Position;
}

// Moves no bytes: it works out how many can be read and advances the position, and
// TMemoryFile::Read copies the data afterwards. With size 100 and position 90, a request for 20
// gives 10 and leaves the position at 100.
int64_t TBaseFile::Read(int32_t openerId, void*, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr || count <= 0) return 0;
  if (o->Position < 0 || o->Position >= size_) return 0;
  int64_t n = std::min(count, size_ - o->Position);
  o->Position += n;
  return n;
}

// Does the bookkeeping alone, as Read does; the buffer is not looked at.
int64_t TBaseFile::Write(int32_t openerId, const void*, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr) return 0;
  if (count < 0 || o->Position < 0) {
    errno = EINVAL;
    Env::SetLastError(EINVAL);
    return -1;
  }
  if (count == 0) {
    // The new end may lie before or after the old one, so this both cuts and extends.
    size_ = o->Position;
    return 0;
  }
  // Overwriting inside the file leaves the size alone; a write that starts beyond the end takes
  // the gap into the size.
  if (o->Position + count > size_) size_ = o->Position + count;
  o->Position += count;
  return count;
}

bool TBaseFile::Flush() { return true; }

int64_t TBaseFile::Seek(int32_t openerId, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr) return 0;
  // Origins are 0 for the start, 1 for the current position and 2 for the end. The result is not
  // limited to the file: Read and Write deal with negative positions, and a position past the end
  // is allowed.
  switch (origin) {
    case 0: o->Position = offset; break;
    case 1: o->Position += offset; break;
    case 2: o->Position = size_ + offset; break;
    default: break;
  }
  return o->Position;
}

bool TBaseFile::FindLockedRange(int64_t offset, int* index) const {
  // A binary search, which needs lockedRanges_ sorted by Start. When nothing matches, index is
  // still the place where a range starting at offset belongs.
  auto it = std::lower_bound(lockedRanges_.begin(), lockedRanges_.end(), offset,
                             [](const TLockedRange& r, int64_t o) { return r.Start < o; });
  *index = static_cast<int>(it - lockedRanges_.begin());
  return it != lockedRanges_.end() && it->Start == offset;
}

// Takes the range or refuses at once, without waiting. The list stays sorted and free of overlaps,
// which the searches here depend on.
bool TBaseFile::LockRange(int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) return false;
  std::lock_guard<std::mutex> guard(lockListLock_);
  // End is the last byte inside the range: offset 100 with length 10 ends at 109.
  int64_t end = offset + length - 1;
  int index = 0;
  if (FindLockedRange(offset, &index)) return false;
  // With sorted ranges that do not overlap, looking at the two neighbours is enough: the one
  // before must end below offset, the one after must start beyond end.
  if (index > 0 && lockedRanges_[index - 1].End >= offset) return false;
  if (index < static_cast<int>(lockedRanges_.size()) && lockedRanges_[index].Start <= end) return false;
  // Storage for the list is set aside at the first lock, so a file without locks does not pay for
  // it.
  if (lockedRanges_.capacity() == 0) lockedRanges_.reserve(kInitialLockCapacity);
  if (lockedRanges_.size() == lockedRanges_.capacity())
    lockedRanges_.reserve(lockedRanges_.capacity() + kLockCapacityGrowth);
  lockedRanges_.insert(lockedRanges_.begin() + index, {offset, end, length});
  return true;
}

// The start alone identifies a range; the length passed in is ignored.
bool TBaseFile::UnlockRange(int64_t offset, int64_t) {
  std::lock_guard<std::mutex> guard(lockListLock_);
  int index = 0;
  if (!FindLockedRange(offset, &index)) return false;
  lockedRanges_.erase(lockedRanges_.begin() + index);
  return true;
}

// Replaces the smaller ranges inside an area by one range over the whole area. It all happens
// under one hold of the lock, so no other request can slip in between, and a refusal leaves the
// list unchanged.
bool TBaseFile::AbsorbRange(int64_t offset, int64_t length, int64_t heldInside) {
  if (length <= 0 || offset < 0) return false;
  std::lock_guard<std::mutex> guard(lockListLock_);
  const int64_t end = offset + length - 1;
  int index = 0;
  // Only the index matters here; a range that starts exactly at offset is counted by the loop
  // below.
  FindLockedRange(offset, &index);
  if (index > 0 && lockedRanges_[index - 1].End >= offset) return false;
  int last = index;
  while (last < static_cast<int>(lockedRanges_.size()) && lockedRanges_[last].Start <= end) {
    // A range reaching beyond the area cannot be swallowed whole, so the request is refused.
    if (lockedRanges_[last].End > end) return false;
    ++last;
  }
  // The caller states how many ranges it holds inside. If it says 3 and 4 are found, one belongs
  // to someone else and must not be swallowed.
  if (last - index != heldInside) return false;
  lockedRanges_.erase(lockedRanges_.begin() + index, lockedRanges_.begin() + last);
  lockedRanges_.insert(lockedRanges_.begin() + index, {offset, end, length});
  return true;
}

// The reverse of AbsorbRange: one range gives way to single-byte ranges at the offsets in keep. An
// empty keep just removes the range.
bool TBaseFile::ShrinkRange(int64_t offset, int64_t length, const std::vector<int64_t>& keep) {
  if (length <= 0 || offset < 0) return false;
  std::lock_guard<std::mutex> guard(lockListLock_);
  int index = 0;
  if (!FindLockedRange(offset, &index) || lockedRanges_[index].Length != length) return false;
  // Starting one below offset lets the first byte itself be kept. The list must rise strictly and
  // stay inside: for offset 10 and length 5, 10 and 12 pass, while 12 twice or 15 is refused. The
  // check comes before the erase, so a refusal changes nothing.
  int64_t previous = offset - 1;
  for (int64_t byte : keep) {
    if (byte <= previous || byte >= offset + length) return false;
    previous = byte;
  }
  lockedRanges_.erase(lockedRanges_.begin() + index);
  std::vector<TLockedRange> kept;
  kept.reserve(keep.size());
  for (int64_t byte : keep) kept.push_back({byte, byte, 1});
  // The kept bytes lie within the removed range, so inserting them at its index keeps the list
  // sorted.
  lockedRanges_.insert(lockedRanges_.begin() + index, kept.begin(), kept.end());
  return true;
}

// ---------------------------------------------------------------------------
// TPhysicalFile

TPhysicalFile::~TPhysicalFile() { CloseHandle(); }

// Pointers handed out by StartView are invalid after this. Clearing the refusal mark lets the next
// handle be asked again.
void TPhysicalFile::DropView() {
  const uint8_t* view = view_.exchange(nullptr, std::memory_order_acq_rel);
  const int64_t length = viewLength_.exchange(0, std::memory_order_relaxed);
  if (view != nullptr) env_->UnmapFileStart(view, length);
  viewRefused_ = false;
}

void TPhysicalFile::DropContentMap() {
  if (content_ != nullptr) env_->UnmapFileContent(content_, contentRoom_);
  content_ = nullptr;
  contentRoom_ = 0;
  contentKnown_ = 0;
  contentRefused_ = false;
}

// Copies from a mapping of the file, without an opener and without moving a position. False means
// that nothing was copied and that the caller has to use an ordinary read.
bool TPhysicalFile::ReadMapped(int64_t offset, void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (contentRefused_ || handle_ == brask::os::kInvalidHandle || offset < 0 || count <= 0 ||
      count > INT64_MAX - offset)
    return false;
  const int64_t end = offset + count;
  // contentKnown_ is the size the file was last seen to have; a read that ends below it needs no
  // system call.
  if (end > contentKnown_) {
    // The thread's last error is put back on the failing paths, so that a failed attempt at
    // mapping does not hide an earlier error.
    const int saved = brask::os::Env::LastError();
    const int64_t size = env_->GetFileSize(handle_);
    if (size < end) {
      // Past the end (or no size): the read call reports it as it should.
      brask::os::Env::SetLastError(saved);
      return false;
    }
    if (size > contentRoom_) {
      // Room for the file to double (at least 1 MiB more), so that a
      // growing table is mapped again only now and then.
      const int64_t room = size + std::max<int64_t>(size, int64_t{1} << 20);
      const void* view = env_->MapFileContent(handle_, room);
      if (view == nullptr) {
        brask::os::Env::SetLastError(saved);
        // DropContentMap clears contentRefused_, so the mark has to be set after it. From then on
        // reads are refused at once, until the mapping is dropped again.
        DropContentMap();
        contentRefused_ = true;
        return false;
      }
      // The old mapping goes only after the new one exists; accessLock_ keeps other ReadMapped
      // calls from copying out of it meanwhile.
      if (content_ != nullptr) env_->UnmapFileContent(content_, contentRoom_);
      content_ = static_cast<const uint8_t*>(view);
      contentRoom_ = room;
    }
    contentKnown_ = size;
  }
  std::memcpy(buffer, content_ + offset, static_cast<size_t>(count));
  return true;
}

void TPhysicalFile::CloseHandle() {
  // Both mappings are released before the handle they were made from. Calling this with the handle
  // already closed is harmless, so the destructor can rely on it.
  DropContentMap();
  DropView();
  if (handle_ != brask::os::kInvalidHandle) env_->CloseFile(handle_);
  handle_ = brask::os::kInvalidHandle;
}

// The first successful request fixes the length of the view. Later requests of that length or less
// share it, and longer ones get null.
const uint8_t* TPhysicalFile::StartView(int64_t length) {
  // A view made stays until the handle closes: no lock to hand it out.
  if (const uint8_t* view = view_.load(std::memory_order_acquire); view != nullptr)
    return length <= viewLength_.load(std::memory_order_relaxed) ? view : nullptr;
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // Another thread may have made the view between the first look and taking the lock, so it is
  // checked again.
  if (const uint8_t* view = view_.load(std::memory_order_relaxed); view != nullptr)
    return length <= viewLength_.load(std::memory_order_relaxed) ? view : nullptr;
  if (viewRefused_ || handle_ == brask::os::kInvalidHandle || length <= 0) return nullptr;
  // Asked once per handle: a refusal (no mapping in this Env, a file too
  // short) is not worth a system call on every later request.
  const int saved = brask::os::Env::LastError();
  const auto* view = static_cast<const uint8_t*>(env_->MapFileStart(handle_, length));
  brask::os::Env::SetLastError(saved);
  if (view == nullptr) {
    viewRefused_ = true;
    return nullptr;
  }
  // The length first: a reader that sees the view sees its length.
  viewLength_.store(length, std::memory_order_relaxed);
  view_.store(view, std::memory_order_release);
  return view;
}

int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (handle_ == brask::os::kInvalidHandle) {
    Env::SetLastError(EBADF);
    return -1;
  }
  return env_->GetFileSize(handle_);
}

int32_t TPhysicalFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  brask::os::OpenFlags flags;
  flags.Exclusive = true;
  flags.Temporary = Temporary;
  flags.Hidden = Hidden;
  // The file is created before the old handle is closed, so a failure leaves the object with the
  // handle it had.
  brask::os::FileHandle h = env_->CreateFile(name_, flags);
  if (h == brask::os::kInvalidHandle) return LastOSErrorCode();
  CloseHandle();
  handle_ = h;
  handleReadOnly_ = false;
  ReadOnly = false;
  ForcedReadOnly = false;
  return TBaseFile::CreateFile();
}

int32_t TPhysicalFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The first opener gets a handle from the system; later ones share it and its read-only state.
  if (openers_.empty() || handle_ == brask::os::kInvalidHandle) {
    ForcedReadOnly = false;
    int state = env_->GetReadOnlyState(name_);
    // States other than 0 and 1 are failures to find out, reported with the system's error.
    if (state != 0 && state != 1) return LastOSErrorCode();
    // A read-only file overrides what the caller asked for, and ForcedReadOnly records that.
    if (state == 1) {
      ReadOnly = true;
      ForcedReadOnly = true;
    }
    brask::os::OpenFlags flags;
    flags.ReadOnly = ReadOnly;
    flags.Exclusive = Exclusive;
    flags.Temporary = Temporary;
    flags.Hidden = Hidden;
    brask::os::FileHandle h = env_->OpenFile(name_, flags);
    if (h == brask::os::kInvalidHandle) {
      // A refused read-write open is tried once more as read-only. If that works, ReadOnly tells
      // the caller what it got; if not, the second attempt's error is returned.
      if (ReadOnly) return LastOSErrorCode();
      flags.ReadOnly = true;
      h = env_->OpenFile(name_, flags);
      if (h == brask::os::kInvalidHandle) return LastOSErrorCode();
      ReadOnly = true;
    }
    DropView();
    handle_ = h;
    handleReadOnly_ = ReadOnly;
  }
  return TBaseFile::OpenFile();
}

void TPhysicalFile::CloseFile(int32_t openerId) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TBaseFile::CloseFile(openerId);
  // The handle is shared, so it is closed only when the last opener leaves.
  if (openers_.empty() && handle_ != brask::os::kInvalidHandle) CloseHandle();
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  // name_ changes only once the file has really been renamed, so the two stay in step.
  if (!env_->RenameFile(name_, newName)) return LastOSErrorCode();
  return TBaseFile::Rename(newName);
}

int32_t TPhysicalFile::Delete() {
  if (!env_->DeleteFile(name_)) return LastOSErrorCode();
  return 0;
}

int64_t TPhysicalFile::Read(int32_t openerId, void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr || count <= 0) return 0;
  if (o->Position < 0) {
    Env::SetLastError(EINVAL);
    return -1;
  }
  // The position is passed with the call, so openers sharing one handle do not disturb each other.
  // A short read advances by the bytes actually read.
  int64_t n = env_->ReadFile(handle_, buffer, count, o->Position);
  if (n > 0) o->Position += n;
  return n;
}

int64_t TPhysicalFile::Write(int32_t openerId, const void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr) return 0;
  if (count < 0 || o->Position < 0) {
    Env::SetLastError(EINVAL);
    return -1;
  }
  if (count == 0) {
    // Bytes past the new end must not be read through the mapping.
    contentKnown_ = std::min(contentKnown_, o->Position);
    // The cut or extension is done by the system; size_ is not kept up to date in this class, and
    // GetSize asks the handle instead.
    return env_->SetFileSize(handle_, o->Position) ? 0 : -1;
  }
  int64_t n = env_->WriteFile(handle_, buffer, count, o->Position);
  if (n > 0) o->Position += n;
  return n;
}

bool TPhysicalFile::Flush() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return env_->FlushFile(handle_);
}

int64_t TPhysicalFile::Seek(int32_t openerId, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr) return 0;
  // Origins other than 1 and 2 count from the start. Seeking from the end asks the system for the
  // size, because others may have changed the file.
  int64_t base = 0;
  if (origin == 1) {
    base = o->Position;
  } else if (origin == 2) {
    base = env_->GetFileSize(handle_);
    if (base < 0) return -1;
  }
  o->Position = base + offset;
  return o->Position;
}

// Goes to the system's region locks rather than the base's list, so neither lockListLock_ nor
// accessLock_ is taken here.
bool TPhysicalFile::LockRange(int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) return false;
  return env_->LockRegion(handle_, offset, length);
}

bool TPhysicalFile::AbsorbRange(int64_t offset, int64_t length, int64_t heldInside) {
  if (length <= 0 || offset < 0) return false;
  return env_->AbsorbRegion(handle_, offset, length, heldInside);
}

bool TPhysicalFile::ShrinkRange(int64_t offset, int64_t length, const std::vector<int64_t>& keep) {
  if (length <= 0 || offset < 0) return false;
  return env_->ShrinkRegion(handle_, offset, length, keep);
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) return false;
  return env_->UnlockRegion(handle_, offset, length);
}

// ---------------------------------------------------------------------------
// TMemoryFile

TMemoryFile::~TMemoryFile() {
  // The spill file and the chunks go first; Charge(0) then gives their share back to the budget,
  // which other files may be using.
  DropSpill();
  chunks_.clear();
  Charge(0);
}

int32_t TMemoryFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  DropSpill();
  chunks_.clear();
  Charge(0);
  return TBaseFile::CreateFile();
}

void TMemoryFile::SetSpillBudget(std::shared_ptr<TSpillBudget> budget) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The old budget is relieved before it is replaced; the chunks already held are then charged to
  // the new one.
  Charge(0);
  budget_ = std::move(budget);
  Charge(static_cast<int64_t>(chunks_.size()));
}

// Takes the file's new total, not the difference: going from 2 chunks to 5 adds three chunks to
// Held. Without a budget charged_ stays 0, so that a budget set later is charged in full.
void TMemoryFile::Charge(int64_t chunks) {
  if (budget_ != nullptr && chunks != charged_) budget_->Held += (chunks - charged_) * kChunkSize;
  charged_ = budget_ != nullptr ? chunks : 0;
}

// Frees everything at size 0 and otherwise only adds chunks. A file cut to a smaller size keeps
// its chunks, so Write has to zero the bytes beyond the new end.
void TMemoryFile::SetCapacity(int64_t size) {
  if (size <= 0) {
    chunks_.clear();
    Charge(0);
    return;
  }
  // Rounds up: one byte more than two chunks needs three.
  size_t wanted = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
  while (chunks_.size() < wanted) {
    chunks_.push_back(std::make_unique<uint8_t[]>(kChunkSize));  // zero-filled
  }
  Charge(static_cast<int64_t>(chunks_.size()));
}

void TMemoryFile::ZeroRange(int64_t from, int64_t to) {
  // The range excludes its end and is limited to the chunks that exist.
  to = std::min(to, Capacity());
  while (from < to) {
    int64_t inChunk = std::min(to - from, kChunkSize - from % kChunkSize);
    std::memset(chunks_[static_cast<size_t>(from / kChunkSize)].get() + from % kChunkSize, 0,
                static_cast<size_t>(inChunk));
    from += inChunk;
  }
}

// Moves the contents to a temporary file. The chunks are dropped only after everything is written,
// so a failure leaves the file in memory as it was. The caller has checked that there is a budget.
bool TMemoryFile::SpillOut() {
  const FileHandle handle = env_->CreateTemporaryFile(budget_->Directory);
  if (handle == kInvalidHandle) return false;
  for (int64_t at = 0; at < size_;) {
    const int64_t n = std::min(kChunkSize - at % kChunkSize, size_ - at);
    const auto* from = chunks_[static_cast<size_t>(at / kChunkSize)].get() + at % kChunkSize;
    if (env_->WriteFile(handle, from, n, at) != n) {
      // Saved because closing the handle may change the last error. A short write can leave no
      // error at all; that is reported as a full disk.
      const int error = Env::LastError();
      env_->CloseFile(handle);
      Env::SetLastError(error != 0 ? error : ENOSPC);
      return false;
    }
    at += n;
  }
  spillHandle_ = handle;
  chunks_.clear();
  chunks_.shrink_to_fit();
  Charge(0);
  ++budget_->Spills;
  return true;
}

// Brings a spilled file back to memory, or returns false and leaves it on disk. Asking for half
// the limit leaves room to grow before the next spill: with a limit of 100 chunks, a file of 10
// returns if at most 40 are held already.
bool TMemoryFile::SpillIn() {
  const int64_t chunks = (size_ + kChunkSize - 1) / kChunkSize;
  // A file cut back to its headers always returns; a larger one when it
  // leaves room in the budget.
  if (chunks > 1 && (budget_ == nullptr || budget_->Held + chunks * kChunkSize > budget_->Limit / 2)) return false;
  // The chunks are filled on the side, so a failed read leaves the spill file in use with its
  // contents whole.
  std::vector<std::unique_ptr<uint8_t[]>> in;
  for (int64_t c = 0; c < chunks; ++c) {
    in.push_back(std::make_unique<uint8_t[]>(kChunkSize));
    const int64_t at = c * kChunkSize;
    const int64_t n = std::min(kChunkSize, size_ - at);
    if (env_->ReadFile(spillHandle_, in.back().get(), n, at) != n) return false;
  }
  DropSpill();
  chunks_ = std::move(in);
  Charge(static_cast<int64_t>(chunks_.size()));
  return true;
}

void TMemoryFile::DropSpill() {
  if (spillHandle_ == kInvalidHandle) return;
  env_->CloseFile(spillHandle_);  // nameless: the file goes with its handle
  spillHandle_ = kInvalidHandle;
}

int64_t TMemoryFile::Read(int32_t openerId, void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int64_t n = TBaseFile::Read(openerId, buffer, count);
  if (n <= 0) return n;
  // The base call has already limited the count and moved the position, so the start of the read
  // is found by stepping back n bytes.
  int64_t pos = openers_[FindOpener(openerId)].Position - n;
  auto* out = static_cast<uint8_t*>(buffer);
  if (Spilled()) {
    const int64_t got = env_->ReadFile(spillHandle_, out, n, pos);
    if (got < 0) return -1;
    // Bytes the disk file does not hold yet (past a cut) read as zeros.
    if (got < n) std::memset(out + got, 0, static_cast<size_t>(n - got));
    return n;
  }
  int64_t done = 0;
  while (done < n) {
    int64_t at = pos + done;
    // One copy stops at the chunk's border, so a read crossing it takes two steps.
    int64_t inChunk = std::min(n - done, kChunkSize - at % kChunkSize);
    std::memcpy(out + done, chunks_[static_cast<size_t>(at / kChunkSize)].get() + at % kChunkSize,
                static_cast<size_t>(inChunk));
    done += inChunk;
  }
  return n;
}

int64_t TMemoryFile::Write(int32_t openerId, const void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TOpener* o = FindOpenerEntry(openerId);
  if (o == nullptr) return 0;
  if (count < 0 || o->Position < 0) {
    Env::SetLastError(EINVAL);
    return -1;
  }
  // Written as a subtraction because position plus count could overflow.
  if (o->Position > kMaxSize || count > kMaxSize - o->Position) {
    Env::SetLastError(ENOSPC);
    return -1;
  }
  if (Spilled()) {
    if (count == 0) {
      // The disk file is resized first; size_ follows only if that worked.
      if (!env_->SetFileSize(spillHandle_, o->Position)) return -1;
      TBaseFile::Write(openerId, buffer, 0);
      SpillIn();  // a file cut back to a few chunks returns to memory
      return 0;
    }
    const int64_t at = o->Position;
    const int64_t n = env_->WriteFile(spillHandle_, buffer, count, at);
    if (n <= 0) return n < 0 ? -1 : 0;
    // The base Write is not called on this path, so size and position are brought up to date here,
    // by the bytes actually written.
    if (at + n > size_) size_ = at + n;
    o->Position = at + n;
    return n;
  }
  // A limit of 0 or less turns spilling off. Only new chunks count as growth, so overwriting
  // inside existing ones does not cause a spill.
  if (count > 0 && budget_ != nullptr && budget_->Limit > 0) {
    const int64_t end = o->Position + count;
    const int64_t growth = std::max<int64_t>(0, (end + kChunkSize - 1) / kChunkSize - static_cast<int64_t>(chunks_.size()));
    if (growth > 0 && budget_->Held + growth * kChunkSize > budget_->Limit) {
      if (!SpillOut()) return -1;
      // The file is spilled now, so the second call takes the disk path above and does not come
      // back here.
      return Write(openerId, buffer, count);
    }
  }
  int64_t oldSize = size_;
  int64_t n = TBaseFile::Write(openerId, buffer, count);
  if (count == 0) {
    // Bytes past the size are kept zero, so that a file cut and grown
    // again reads zeros in the gap, as a disk file does.
    if (size_ < oldSize) ZeroRange(size_, oldSize);
    SetCapacity(size_);
    return 0;
  }
  if (n <= 0) return n;
  // The base call has set size and position before the memory exists, so the missing chunks must
  // be added before the copy below. New chunks are zeroed, so a gap left by a seek past the end
  // reads as zeros.
  if (o->Position > oldSize) SetCapacity(o->Position);
  int64_t pos = o->Position - n;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    int64_t at = pos + done;
    int64_t inChunk = std::min(n - done, kChunkSize - at % kChunkSize);
    std::memcpy(chunks_[static_cast<size_t>(at / kChunkSize)].get() + at % kChunkSize, in + done,
                static_cast<size_t>(inChunk));
    done += inChunk;
  }
  return n;
}

}  // namespace brdb
