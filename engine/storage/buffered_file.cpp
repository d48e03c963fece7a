#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <cstring>

namespace brdb {
namespace {

// Transfer blocks up to this size stay allocated between transfers (most
// are a unit or a short run); larger ones are released at once.
constexpr size_t kKeptBlockBytes = 256 * 1024;
// The longest stretch of clean units a write-back spans to join two runs.
constexpr int64_t kMaxGapBytes = 8192;

void ReleaseIfLarge(std::vector<uint8_t>& block) {
  if (block.capacity() > kKeptBlockBytes) std::vector<uint8_t>().swap(block);
}

// Clears the read-in-progress record and releases a large read block at
// the end of a read, also when it fails.
class TReadInProgress {
 public:
  TReadInProgress(int32_t& size, int64_t& offset, std::vector<uint8_t>& block)
      : size_(size), offset_(offset), block_(block) {}
  ~TReadInProgress() {
    size_ = 0;
    offset_ = 0;
    ReleaseIfLarge(block_);
  }
  TReadInProgress(const TReadInProgress&) = delete;
  TReadInProgress& operator=(const TReadInProgress&) = delete;

 private:
  int32_t& size_;
  int64_t& offset_;
  std::vector<uint8_t>& block_;
};

}  // namespace

TBufferedFile::TBufferedFile(TFileRegistries& registries) : TEngineFile(registries) {}

TBufferedFile::~TBufferedFile() { TBufferedFile::Close(); }

void TBufferedFile::Open() {
  if (IsOpen()) return;
  TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (IsOpen()) FreeAllBuffers();
  spare_.clear();
  noteSpares_.clear();
  TEngineFile::Close();
}

int32_t TBufferedFile::GetCursorReadAhead(ITableReader*, TReadDirection) { return 1; }

void TBufferedFile::PrepareCache() {
  hits_ = misses_ = reads_ = writes_ = 0;
  capacity_ = GetMaxBuffers();
  readAheadSize_ = GetReadAheadSize();
}

void TBufferedFile::EmptyFile() {
  WriteBufferAt(GetDataStart(), nullptr, 0);
  if (ForceBufferFlush()) FlushFile();
  SetTableChanged();
}

int64_t TBufferedFile::GetLogicalSize() {
  return GetDataStart() + static_cast<int64_t>(GetBufferCount()) * GetBufferSize();
}

// --- Recency list -------------------------------------------------------------

void TBufferedFile::AddRecent(TBuffer* buffer) {
  int32_t slot = buffer->recencySlot_;
  if (slot < 0) {
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
      slotBuffers_[static_cast<size_t>(slot)] = buffer;
    } else {
      slot = static_cast<int32_t>(slotBuffers_.size());
      slotBuffers_.push_back(buffer);
      links_.emplace_back();
    }
    buffer->recencySlot_ = slot;
  }
  TRecencyLinks& l = links_[static_cast<size_t>(slot)];
  l.Prev = -1;
  l.Next = mostRecent_;
  if (mostRecent_ >= 0) links_[static_cast<size_t>(mostRecent_)].Prev = slot;
  mostRecent_ = slot;
  if (leastRecent_ < 0) leastRecent_ = slot;
  if (buffer->dirtyIndex_ < 0 && !buffer->Dirty) AddClean(slot);
}

void TBufferedFile::AddClean(int32_t slot) {
  TRecencyLinks& l = links_[static_cast<size_t>(slot)];
  if (l.InClean) return;
  l.InClean = true;
  l.CleanPrev = -1;
  l.CleanNext = cleanMostRecent_;
  if (cleanMostRecent_ >= 0) links_[static_cast<size_t>(cleanMostRecent_)].CleanPrev = slot;
  cleanMostRecent_ = slot;
  if (cleanLeastRecent_ < 0) cleanLeastRecent_ = slot;
}

void TBufferedFile::UnlinkClean(int32_t slot) {
  TRecencyLinks& l = links_[static_cast<size_t>(slot)];
  if (!l.InClean) return;
  if (l.CleanPrev >= 0) links_[static_cast<size_t>(l.CleanPrev)].CleanNext = l.CleanNext;
  else cleanMostRecent_ = l.CleanNext;
  if (l.CleanNext >= 0) links_[static_cast<size_t>(l.CleanNext)].CleanPrev = l.CleanPrev;
  else cleanLeastRecent_ = l.CleanPrev;
  l.CleanPrev = l.CleanNext = -1;
  l.InClean = false;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  const int32_t slot = buffer->recencySlot_;
  if (slot < 0) return;
  UnlinkClean(slot);
  TRecencyLinks& l = links_[static_cast<size_t>(slot)];
  if (l.Prev >= 0) links_[static_cast<size_t>(l.Prev)].Next = l.Next;
  else if (mostRecent_ == slot) mostRecent_ = l.Next;
  if (l.Next >= 0) links_[static_cast<size_t>(l.Next)].Prev = l.Prev;
  else if (leastRecent_ == slot) leastRecent_ = l.Prev;
  l.Prev = l.Next = -1;
}

void TBufferedFile::ReleaseRecencySlot(TBuffer* buffer) {
  const int32_t slot = buffer->recencySlot_;
  if (slot < 0) return;
  slotBuffers_[static_cast<size_t>(slot)] = nullptr;
  freeSlots_.push_back(slot);
  buffer->recencySlot_ = -1;
}

void TBufferedFile::MoveToRecent(TBuffer* buffer) {
  if (buffer->recencySlot_ >= 0 && mostRecent_ == buffer->recencySlot_) return;
  Unlink(buffer);
  AddRecent(buffer);
}

std::vector<int32_t> TBufferedFile::RecencyOrder() const {
  std::vector<int32_t> order;
  for (int32_t s = mostRecent_; s >= 0; s = links_[static_cast<size_t>(s)].Next)
    order.push_back(slotBuffers_[static_cast<size_t>(s)]->Number);
  return order;
}

// --- Cached buffers by number ------------------------------------------------

void TBufferedFile::InsertCached(std::unique_ptr<TBuffer> buffer) {
  TBuffer* b = buffer.get();
  if (cache_.Find(b->Number) != nullptr) {
    Unlink(b);
    ReleaseRecencySlot(b);
    RaiseBufferCorrupt();
  }
  cache_.Insert(b->Number, std::move(buffer));
  b->cached_ = true;
  if (b->Dirty) EnterDirtySet(b);
}

std::unique_ptr<TBuffer> TBufferedFile::RemoveCached(TBuffer* buffer) {
  std::unique_ptr<TBuffer> owned = cache_.Remove(buffer->Number, buffer);
  if (owned == nullptr) RaiseBufferCorrupt();
  owned->cached_ = false;
  if (owned->dirtyIndex_ >= 0) LeaveDirtySet(owned.get());
  return owned;
}

// --- Dirty set ----------------------------------------------------------------

void TBufferedFile::DirtyChanged(TBuffer* buffer) {
  if (buffer->Dirty) {
    if (buffer->dirtyIndex_ < 0) EnterDirtySet(buffer);
    // Clean until now: the file (or, after a rollback, its old bytes put
    // back) holds what the unit was.
    if (savepoint_) noted_.try_emplace(buffer->Number, nullptr);
  } else if (buffer->dirtyIndex_ >= 0) {
    LeaveDirtySet(buffer);
    // Written back (or cleared): a candidate for reuse again.
    if (buffer->recencySlot_ >= 0) AddClean(buffer->recencySlot_);
  }
}

void TBufferedFile::EnterDirtySet(TBuffer* buffer) {
  if (buffer->recencySlot_ >= 0) UnlinkClean(buffer->recencySlot_);
  if (buffer->dirtyIndex_ >= 0) return;
  dirty_.push_back(buffer);
  buffer->dirtyIndex_ = static_cast<int32_t>(dirty_.size() - 1);
}

void TBufferedFile::LeaveDirtySet(TBuffer* buffer) {
  const int32_t index = buffer->dirtyIndex_;
  if (index < 0) return;
  TBuffer* last = dirty_.back();
  dirty_[static_cast<size_t>(index)] = last;
  last->dirtyIndex_ = index;
  dirty_.pop_back();
  buffer->dirtyIndex_ = -1;
}

// --- Getting buffers ----------------------------------------------------------

std::unique_ptr<TBuffer> TBufferedFile::TakeBuffer() {
  const int32_t imageSize = GetImageSize();
  while (!spare_.empty()) {
    std::unique_ptr<TBuffer> b = std::move(spare_.back());
    spare_.pop_back();
    // The file's geometry changed since it was kept: not of use.
    if (b->Size() != imageSize || b->Capacity() != imageSize) continue;
    b->PinCount = 0;
    b->Number = 0;
    b->onDisk_ = false;
    return b;
  }
  return CreateBuffer();
}

void TBufferedFile::KeepSpare(std::unique_ptr<TBuffer> buffer) {
  if (buffer == nullptr || buffer->PinCount > 0 ||
      static_cast<int64_t>(spare_.size() + cache_.Size()) >= std::max(capacity_, 1))
    return;
  try {
    spare_.push_back(std::move(buffer));
  } catch (...) {
    // Freed instead (the vector left it untouched on failure).
  }
}

TBuffer* TBufferedFile::FindVictim() const {
  // Only pinned buffers are passed over (a handful at most).
  for (int32_t s = cleanLeastRecent_; s >= 0; s = links_[static_cast<size_t>(s)].CleanPrev) {
    TBuffer* b = slotBuffers_[static_cast<size_t>(s)];
    if (!b->Dirty && b->PinCount == 0) return b;
  }
  return nullptr;
}

TBuffer* TBufferedFile::ObtainBuffer(int32_t indexNo, int32_t number) {
  if (cache_.Find(number) != nullptr) RaiseBufferCorrupt();
  if (static_cast<int32_t>(cache_.Size()) >= capacity_) {
    TBuffer* victim = FindVictim();
    if (victim == nullptr && !InTransaction()) {
      BeforeWritingForSpace();
      if (WriteBuffers(true)) victim = FindVictim();
    }
    if (victim != nullptr) {
      std::unique_ptr<TBuffer> owned = RemoveCached(victim);
      MoveToRecent(victim);
      victim->Clear(indexNo);
      victim->SetNumber(number);
      victim->onDisk_ = false;
      InsertCached(std::move(owned));
      return victim;
    }
    capacity_ += std::max(GetCapacityGrowth(), 1);
  }
  std::unique_ptr<TBuffer> owned = TakeBuffer();
  TBuffer* buffer = owned.get();
  buffer->Clear(indexNo);
  buffer->SetNumber(number);
  AddRecent(buffer);
  InsertCached(std::move(owned));
  return buffer;
}

bool TBufferedFile::GetBuffer(ITableReader* cursor, int32_t indexNo, int32_t number,
                              bool readAhead, TReadDirection direction, TBuffer*& buffer) {
  buffer = nullptr;
  if (number <= 0) RaiseBufferCorrupt();
  int32_t unitCount = GetBufferCount();
  // In 64 bits: a damaged header may claim the largest count there is.
  if (static_cast<int64_t>(number) == static_cast<int64_t>(unitCount) + 1) {
    CheckFileCapacity();
    buffer = ObtainBuffer(indexNo, number);
    buffer->Pin();
    ++hits_;
    AddBufferNumber();
    return true;
  }
  int32_t depth = GetProbeDepth();
  int32_t probe = mostRecent_;
  for (int32_t i = 0; i < depth && probe >= 0; ++i, probe = links_[static_cast<size_t>(probe)].Next) {
    TBuffer* b = slotBuffers_[static_cast<size_t>(probe)];
    if (b->Number == number) {
      buffer = b;
      break;
    }
  }
  if (buffer == nullptr) buffer = FindCached(number);
  if (buffer != nullptr) {
    MoveToRecent(buffer);
    ++hits_;
    if (savepoint_ && buffer->Dirty) NoteDirtyUnit(buffer);
  } else {
    if (!StrictChangeDetection() && TableChangedForCursor(cursor)) return false;
    int32_t count = 1;
    if (readAhead && direction != TReadDirection::None) {
      count = GetCursorReadAhead(cursor, direction);
      // Never before unit 1, never past the units that exist, never more
      // than one read may bring in.
      count = static_cast<int32_t>(std::min<int64_t>(
          count, direction == TReadDirection::Backward ? number : static_cast<int64_t>(unitCount) - number + 1));
      count = std::min(count, std::max(readAheadSize_, 1));
      count = std::max(count, 1);
    }
    LoadBuffers(indexNo, number, buffer, direction, count);
  }
  if (buffer == nullptr || buffer->Number != number) {
    buffer = nullptr;
    RaiseBufferCorrupt();
  }
  buffer->Pin();
  return true;
}

void TBufferedFile::PrefetchUnit(int32_t number, int stage) const {
  if (stage <= 0) {
    cache_.PrefetchSlot(number);
    return;
  }
  const TBuffer* b = cache_.Find(number);
  if (b == nullptr) return;
  if (stage == 1) {
    const char* p = reinterpret_cast<const char*>(b);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    return;
  }
  const int32_t slot = b->recencySlot_;
  const bool linked = slot >= 0 && static_cast<size_t>(slot) < links_.size();
  if (stage == 2) {
    // A record is a few cache lines; larger units (pages, blocks) get
    // their first lines only.
    const char* data = reinterpret_cast<const char*>(b->Data());
    const int32_t bytes = std::min(b->Capacity(), 512);
    for (int32_t at = 0; at < bytes; at += 64) __builtin_prefetch(data + at);
    if (linked) {
      // GetBuffer's look at the most recent buffers reads this slot's
      // buffer pointer once the unit has become the most recent.
      __builtin_prefetch(&links_[static_cast<size_t>(slot)]);
      __builtin_prefetch(&slotBuffers_[static_cast<size_t>(slot)]);
    }
    return;
  }
  if (!linked) return;
  const TRecencyLinks& l = links_[static_cast<size_t>(slot)];
  if (l.Prev >= 0) __builtin_prefetch(&links_[static_cast<size_t>(l.Prev)]);
  if (l.Next >= 0) __builtin_prefetch(&links_[static_cast<size_t>(l.Next)]);
}

void TBufferedFile::LoadBuffers(int32_t indexNo, int32_t number, TBuffer*& buffer, TReadDirection direction,
                                int32_t count) {
  ++misses_;
  const int64_t unitSize = GetBufferSize();
  if (unitSize <= 0 || count <= 0) RaiseBufferCorrupt();
  const int64_t blockSize = unitSize * count;
  if (blockSize > INT32_MAX) RaiseBufferCorrupt();
  const int32_t first = direction == TReadDirection::Backward ? number - count + 1 : number;
  const int64_t offset = GetDataStart() + static_cast<int64_t>(first - 1) * unitSize;

  TReadInProgress inProgress(readSize_, readOffset_, readBlock_);
  readSize_ = static_cast<int32_t>(blockSize);
  readOffset_ = offset;
  // Only whole units read are taken, so the block needs no zeroing.
  readBlock_.resize(static_cast<size_t>(blockSize));
  bool allowShort = (Exclusive || InTransaction()) && TableChanged();
  // Through the file's mapping when it covers the units (no system call),
  // else one read.
  int64_t bytes = ReadMappedAt(offset, readBlock_.data(), blockSize)
                      ? blockSize
                      : ReadBufferAt(offset, readBlock_.data(), blockSize, allowShort);
  ++reads_;
  bytesRead_ += bytes;

  const int32_t units = static_cast<int32_t>(bytes / unitSize);
  const int32_t imageBytes = static_cast<int32_t>(std::min<int64_t>(GetImageSize(), unitSize));
  auto take = [&](int32_t unit) {
    const uint8_t* image = readBlock_.data() + static_cast<int64_t>(unit - first) * unitSize;
    TBuffer* cached = FindCached(unit);
    if (cached == nullptr) {
      TBuffer* fresh = ObtainBuffer(indexNo, unit);
      fresh->LoadImage(image, imageBytes);
      fresh->onDisk_ = true;
      buffer = fresh;
    } else {
      if (!cached->Dirty && cached->PinCount == 0) {
        cached->LoadImage(image, imageBytes);
        cached->onDisk_ = true;
      }
      if (unit == number) buffer = cached;
    }
  };
  // Unit number is handled last, so that it ends at the most recent end.
  if (direction == TReadDirection::Backward) {
    for (int32_t unit = first; unit <= number && unit < first + units; ++unit) take(unit);
  } else {
    for (int32_t unit = first + units - 1; unit >= number; --unit) take(unit);
  }
}

int32_t TBufferedFile::ReadUncachedUnits(int32_t number, int32_t count, uint8_t* out) {
  const int32_t unitCount = GetBufferCount();
  const int64_t unitSize = GetBufferSize();
  if (number <= 0 || number > unitCount || count <= 0 || unitSize <= 0) return 0;
  count = std::min(count, unitCount - number + 1);
  count = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX / unitSize));
  // The cached units in the range: the run ends before the first of them.
  // Runs are short (a few dozen units), so probing each is cheap.
  for (int32_t i = 0; i < count; ++i) {
    if (cache_.Find(number + i) != nullptr) {
      count = i;
      break;
    }
  }
  if (count <= 0) return 0;
  if (!StrictChangeDetection() && TableChangedForCursor(nullptr)) return 0;
  const int64_t offset = GetDataStart() + static_cast<int64_t>(number - 1) * unitSize;
  // Short: the file ends inside the run (only units an earlier write left
  // in the cache lie past it, and those are not asked for).
  const int64_t bytes = ReadMappedAt(offset, out, unitSize * count) ? unitSize * count
                                                                    : ReadBufferAt(offset, out, unitSize * count, true);
  ++misses_;
  ++reads_;
  bytesRead_ += bytes;
  return static_cast<int32_t>(bytes / unitSize);
}

// --- Writing back and freeing -------------------------------------------------

bool TBufferedFile::WriteBuffers(bool partial) {
  const int64_t unitSize = GetBufferSize();
  const int64_t dataStart = GetDataStart();
  if (dirty_.empty()) return false;
  // Writing a buffer takes it out of the dirty set: work on a copy, in
  // ascending unit order.
  std::vector<TBuffer*> dirty = dirty_;
  std::sort(dirty.begin(), dirty.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->Number < b->Number; });
  std::vector<TBuffer*> flush;
  flush.reserve(dirty.size());
  for (TBuffer* b : dirty) {
    if (b->PinCount > 0) {
      if (!partial) RaiseBufferCorrupt();
      continue;
    }
    int64_t offset = dataStart + static_cast<int64_t>(b->Number - 1) * unitSize;
    if (readSize_ > 0 && offset >= readOffset_ && offset < readOffset_ + readSize_) continue;
    flush.push_back(b);
  }
  if (flush.empty()) return false;
  if (savepoint_)
    for (TBuffer* b : flush) NoteDirtyUnit(b);
  // The log keeps the bytes these units overwrite before any of them is
  // written.
  if (writeLog_ != nullptr) writeLog_->BeforeUnitWrites(*this, flush);

  const int32_t imageBytes = static_cast<int32_t>(std::min<int64_t>(GetImageSize(), unitSize));
  // A short gap between two dirty units whose units are all cached, clean
  // and known to match the file is written along with them: rewriting
  // bytes the file already holds costs less than another system call.
  // The gap images are made first, so a unit that cannot be saved leaves
  // the runs as they were.
  const int64_t maxGapUnits = std::max<int64_t>(1, kMaxGapBytes / unitSize);
  std::vector<uint8_t> gapImages;
  std::vector<TBuffer*> gapUnits;  // saved in gapImages, in unit order
  auto bridgeable = [&](const TBuffer* a, const TBuffer* b) {
    const int64_t gap = static_cast<int64_t>(b->Number) - a->Number - 1;
    if (gap <= 0 || gap > maxGapUnits) return false;
    for (int32_t unit = a->Number + 1; unit < b->Number; ++unit) {
      const TBuffer* c = cache_.Find(unit);
      if (c == nullptr || c->Dirty || c->PinCount > 0 || !c->onDisk_) return false;
      const int64_t offset = dataStart + static_cast<int64_t>(unit - 1) * unitSize;
      if (readSize_ > 0 && offset >= readOffset_ && offset < readOffset_ + readSize_) return false;
    }
    const size_t mark = gapImages.size();
    const size_t units = gapUnits.size();
    try {
      for (int32_t unit = a->Number + 1; unit < b->Number; ++unit) {
        TBuffer* c = cache_.Find(unit);
        gapImages.resize(gapImages.size() + static_cast<size_t>(unitSize), 0);
        c->SaveImage(gapImages.data() + gapImages.size() - static_cast<size_t>(unitSize), imageBytes);
        gapUnits.push_back(c);
      }
    } catch (...) {
      gapImages.resize(mark);
      gapUnits.resize(units);
      return false;
    }
    return true;
  };

  struct TShrink {
    std::vector<uint8_t>& block;
    ~TShrink() { ReleaseIfLarge(block); }
  } shrink{writeBlock_};
  size_t start = 0;
  while (start < flush.size()) {
    size_t end = start + 1;
    const size_t firstGap = gapUnits.size();
    while (end < flush.size() && (flush[end]->Number == flush[end - 1]->Number + 1 ||
                                  bridgeable(flush[end - 1], flush[end])))
      ++end;
    const int32_t firstUnit = flush[start]->Number;
    const int64_t runUnits = static_cast<int64_t>(flush[end - 1]->Number) - firstUnit + 1;
    writeBlock_.assign(static_cast<size_t>(runUnits * unitSize), 0);
    for (size_t i = start; i < end; ++i)
      flush[i]->SaveImage(writeBlock_.data() + static_cast<int64_t>(flush[i]->Number - firstUnit) * unitSize,
                          imageBytes);
    for (size_t g = firstGap; g < gapUnits.size(); ++g)
      std::memcpy(writeBlock_.data() + static_cast<int64_t>(gapUnits[g]->Number - firstUnit) * unitSize,
                  gapImages.data() + static_cast<int64_t>(g) * unitSize, static_cast<size_t>(unitSize));
    try {
      writingUnits_ = true;
      WriteBufferAt(dataStart + static_cast<int64_t>(firstUnit - 1) * unitSize, writeBlock_.data(),
                    runUnits * unitSize);
      writingUnits_ = false;
    } catch (...) {
      writingUnits_ = false;
      // The run did not reach the file: its buffers stay dirty.
      for (size_t i = start; i < end; ++i) flush[i]->Dirty = true;
      throw;
    }
    for (size_t i = start; i < end; ++i) flush[i]->onDisk_ = true;
    SetTableChanged();
    ++writes_;
    start = end;
  }
  return true;
}

void TBufferedFile::BeforeWriteAt(int64_t offset, int64_t count) {
  if (writeLog_ != nullptr && !writingUnits_) writeLog_->BeforeRawWrite(*this, offset, count);
}

// --- Savepoints -----------------------------------------------------------------

void TBufferedFile::BeginSavepoint() {
  noted_.clear();
  savepoint_ = true;
}

void TBufferedFile::EndSavepoint() {
  savepoint_ = false;
  // The copies serve the next savepoint's notes: one savepoint per posted
  // row would otherwise make and zero-fill a copy of every unit it
  // touches. Keeping none is harmless, so a failed push is ignored.
  try {
    for (auto& [number, copy] : noted_)
      if (copy != nullptr && noteSpares_.size() < kKeptNoteCopies) noteSpares_.push_back(std::move(copy));
  } catch (...) {
  }
  noted_.clear();
}

void TBufferedFile::NoteDirtyUnit(TBuffer* buffer) {
  auto [it, inserted] = noted_.try_emplace(buffer->Number, nullptr);
  if (!inserted) return;
  try {
    std::unique_ptr<TBuffer> copy;
    while (copy == nullptr && !noteSpares_.empty()) {
      std::unique_ptr<TBuffer> spare = std::move(noteSpares_.back());
      noteSpares_.pop_back();
      // A copy of another geometry (the file was restructured) is dropped.
      if (spare->Size() == buffer->Size() && spare->Capacity() == buffer->Capacity()) copy = std::move(spare);
    }
    if (copy == nullptr) copy = CreateBuffer();
    copy->Assign(*buffer);
    it->second = std::move(copy);
  } catch (...) {
    noted_.erase(it);
    throw;
  }
}

void TBufferedFile::InsertRestored(std::unique_ptr<TBuffer> buffer) {
  TBuffer* b = buffer.get();
  AddRecent(b);
  InsertCached(std::move(buffer));
  if (static_cast<int32_t>(cache_.Size()) > capacity_) capacity_ = static_cast<int32_t>(cache_.Size());
}

void TBufferedFile::RollbackSavepoint(int32_t unitCount) {
  savepoint_ = false;
  std::unordered_map<int32_t, std::unique_ptr<TBuffer>> noted;
  noted.swap(noted_);
  // A unit the change touched leaves the cache (the next use reads the
  // file's bytes again). A pinned one goes too, as in FreeAllBuffers.
  auto forget = [&](TBuffer* b) {
    Unlink(b);
    ReleaseRecencySlot(b);
    KeepSpare(RemoveCached(b));
  };
  for (auto& [number, copy] : noted) {
    TBuffer* b = FindCached(number);
    if (copy == nullptr) {
      if (b != nullptr) forget(b);
      continue;
    }
    if (b == nullptr) {
      copy->SetNumber(number);
      copy->onDisk_ = false;
      const bool dirty = copy->Dirty;
      copy->Dirty = false;
      std::unique_ptr<TBuffer> restored = std::move(copy);
      TBuffer* r = restored.get();
      InsertRestored(std::move(restored));
      r->Dirty = dirty;
    } else {
      b->Assign(*copy);
      b->onDisk_ = false;
    }
  }
  // Units made new by the change.
  std::vector<TBuffer*> beyond;
  for (TBuffer* b : slotBuffers_)
    if (b != nullptr && b->Number > unitCount) beyond.push_back(b);
  for (TBuffer* b : beyond) forget(b);
}

void TBufferedFile::FreeAllBuffers() {
  mostRecent_ = leastRecent_ = -1;
  cleanMostRecent_ = cleanLeastRecent_ = -1;
  links_.clear();
  slotBuffers_.clear();
  freeSlots_.clear();
  for (TBuffer* b : dirty_) b->dirtyIndex_ = -1;
  dirty_.clear();
  const size_t kept = spare_.size();
  cache_.Clear(&spare_);
  size_t out = kept;
  for (size_t i = kept; i < spare_.size(); ++i) {
    TBuffer* b = spare_[i].get();
    b->cached_ = false;
    b->recencySlot_ = -1;
    // A buffer someone still holds pinned is freed as it always was, never
    // handed out again under another number.
    if (b->PinCount == 0) spare_[out++] = std::move(spare_[i]);
  }
  spare_.resize(out);
  // No more spares than the cache may hold.
  const size_t limit = static_cast<size_t>(std::max(capacity_, 1));
  if (spare_.size() > limit) spare_.resize(limit);
}

bool TBufferedFile::FreeOneBuffer() {
  TBuffer* victim = FindVictim();
  if (victim == nullptr && !dirty_.empty()) {
    BeforeWritingForSpace();
    if (WriteBuffers(true)) victim = FindVictim();
  }
  if (victim == nullptr) return false;
  Unlink(victim);
  ReleaseRecencySlot(victim);
  KeepSpare(RemoveCached(victim));
  return true;
}

void TBufferedFile::TrimCache() {
  const int32_t limit = GetMaxBuffers();
  while (static_cast<int32_t>(cache_.Size()) > limit && FreeOneBuffer()) {
  }
  capacity_ = std::max(static_cast<int32_t>(cache_.Size()), limit);
  // Cached and spare buffers together stay within the capacity: a cache
  // that grew in a transaction gives its memory back here.
  const size_t room = static_cast<size_t>(capacity_) - cache_.Size();
  if (spare_.size() > room) {
    spare_.resize(room);
    spare_.shrink_to_fit();
  }
}

}  // namespace brdb
