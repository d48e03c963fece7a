/*
 * Sorts rows by an external merge, or keeps just the first few when the limit is small. Add stores
 * each row in the arena as key, sequence and row bytes; when the budget is exceeded, SpillRun
 * writes the arena out as one sorted run. Finish turns the runs and the rows still in memory into
 * sources, and Next repeatedly takes the earliest entry among them through a heap. With a small
 * limit nothing is spilled: Trim cuts the arena back instead. All rows must be added before
 * Finish, which the first Next calls if needed.
 */
#include "engine/sql/exec/sort_rows.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/storage/base_file.h"

namespace brdb::exec {
namespace {

// A run written to disk is at least a quarter of the budget, within these
// bounds, so that a session whose results already fill the budget does not
// write a run per row.
constexpr int64_t kMinRunBytes = 64 << 10, kMaxMinRunBytes = 1 << 20;

uint64_t SequenceOf(const uint8_t* entry, size_t keySize) {
  uint64_t s = 0;
  // The key can have any length, so the sequence may be unaligned and is copied out.
  std::memcpy(&s, entry + keySize, sizeof s);
  return s;
}

}  // namespace

// The key length is read once, so the cursor's current index must stay the same while this order
// is in use.
TCursorOrder::TCursorOrder(const TDataCursor& cursor) : cursor_(cursor), length_(cursor.GetKeyLength()) {}

// The cursor writes exactly its key length, zero-filled first.
void TCursorOrder::BuildKey(const uint8_t* row, uint8_t* key) const { cursor_.BuildKey(row, key); }

int TCursorOrder::Compare(const uint8_t* a, const uint8_t* b) const {
  return cursor_.CompareKeys(a, b, static_cast<int>(length_));
}

// Current is the source's next entry, in the arena or in Entry, and is null once the source is
// exhausted.
struct TSortRows::TSource {
  // A run in memory (the sorted entries) or on disk.
  bool Memory = false;
  size_t Position = 0;
  std::optional<TSpillFile::TReader> Reader;
  std::vector<uint8_t> Entry;
  const uint8_t* Current = nullptr;
};

TSortRows::TSortRows(const IRowOrder& order, size_t rowSize, std::shared_ptr<TSpillBudget> budget, int64_t limit,
                     brask::os::Env* env)
    : order_(order),
      rowSize_(rowSize),
      keySize_(order.KeyLength()),
      entrySize_(order.KeyLength() + sizeof(uint64_t) + rowSize),
      limit_(limit),
      share_(std::move(budget)),
      env_(env) {
  // A budget of 1 MiB gives a minimum run of 256 KiB; one of 128 KiB would give 32 KiB and is
  // raised to 64 KiB.
  minRun_ = std::clamp(share_.HalfLimit() / 2, kMinRunBytes, kMaxMinRunBytes);
  // A limit whose rows fit well inside the budget (or take little memory
  // anyway) is kept in memory and trimmed as rows come; a larger one is
  // sorted as a whole and cut when read.
  smallLimit_ = limit_ >= 0 && (!share_.Limited() || limit_ * static_cast<int64_t>(entrySize_) * 2 <=
                                                        std::max(share_.HalfLimit(), minRun_));
}

TSortRows::~TSortRows() = default;

bool TSortRows::EntryBefore(const uint8_t* a, const uint8_t* b) const {
  const int r = order_.Compare(a, b);
  if (r != 0) return r < 0;
  // The sequence settles ties, so std::sort, which is not stable, still keeps equal rows in order
  // of arrival, and so does the merge across runs.
  return SequenceOf(a, keySize_) < SequenceOf(b, keySize_);
}

void TSortRows::Add(const uint8_t* row) { Add(row, nextSequence_); }

void TSortRows::Add(const uint8_t* row, uint64_t sequence) {
  // Stays above every sequence seen, so a row added without one after sequence 7 gets at least 8.
  nextSequence_ = std::max(nextSequence_, sequence + 1);
  ++added_;
  if (smallLimit_ && limit_ == 0) return;
  const size_t at = count_ * entrySize_;
  // After a Trim the arena keeps its size, and the freed slots are refilled without growing it.
  if (arena_.size() < at + entrySize_) {
    const size_t before = arena_.capacity();
    arena_.resize(at + entrySize_);
    share_.Charge(static_cast<int64_t>(arena_.capacity() - before));
  }
  uint8_t* entry = arena_.data() + at;
  order_.BuildKey(row, entry);
  std::memcpy(entry + keySize_, &sequence, sizeof sequence);
  // count_ has not moved yet, so the next row simply overwrites this slot.
  if (!threshold_.empty() && !EntryBefore(entry, threshold_.data())) return;  // cannot be among the first
  std::memcpy(entry + keySize_ + sizeof sequence, row, rowSize_);
  ++count_;
  if (smallLimit_) {
    // Waiting for a surplus spreads the cost of sorting: a limit of 10 trims at 1024 entries, a
    // limit of 1000 at 2000.
    if (static_cast<int64_t>(count_) >= std::max<int64_t>(2 * limit_, 1024)) Trim();
    return;
  }
  // Over looks at the whole session, Charged at this sort alone.
  if (share_.Over() && share_.Charged() >= minRun_) SpillRun();
}

void TSortRows::SortMemory() {
  sorted_.resize(count_);
  // Entry numbers are sorted rather than the entries, which stay in place.
  for (size_t i = 0; i < count_; ++i) sorted_[i] = static_cast<uint32_t>(i);
  std::sort(sorted_.begin(), sorted_.end(),
            [this](uint32_t a, uint32_t b) { return EntryBefore(EntryAt(a), EntryAt(b)); });
}

void TSortRows::Trim() {
  // Keeps the first limit_ entries, in order, at the start of the arena.
  SortMemory();
  const size_t keep = std::min<size_t>(count_, static_cast<size_t>(limit_));
  // The kept entries go through a separate buffer because writing them straight to the front could
  // overwrite one still to be copied.
  std::vector<uint8_t> kept(keep * entrySize_);
  for (size_t i = 0; i < keep; ++i) std::memcpy(kept.data() + i * entrySize_, EntryAt(sorted_[i]), entrySize_);
  if (!kept.empty()) std::memcpy(arena_.data(), kept.data(), kept.size());
  count_ = keep;
  sorted_.resize(keep);
  for (size_t i = 0; i < keep; ++i) sorted_[i] = static_cast<uint32_t>(i);
  // With fewer than limit_ entries held, any new row could still belong to the result, so no
  // threshold is set.
  if (static_cast<int64_t>(keep) == limit_ && keep > 0)
    threshold_.assign(EntryAt(keep - 1), EntryAt(keep - 1) + keySize_ + sizeof(uint64_t));
}

void TSortRows::SpillRun() {
  if (count_ == 0) return;
  SortMemory();
  if (!file_) file_ = std::make_unique<TSpillFile>(env_, share_.Directory());
  TRun run;
  run.From = file_->Size();
  for (uint32_t i : sorted_) file_->Append(EntryAt(i), entrySize_);
  // The run must be in the file, not in the write buffer, before a reader can fetch it.
  file_->Flush();
  run.To = file_->Size();
  runs_.push_back(run);
  count_ = 0;
  sorted_.clear();
  sorted_.shrink_to_fit();
  arena_.clear();
  // The arena shrinks before its charge is returned, so the next Add charges the regrowth from the
  // start.
  arena_.shrink_to_fit();
  share_.Release();
}

void TSortRows::Finish() {
  if (finished_) return;
  finished_ = true;
  if (smallLimit_) Trim();
  else SortMemory();
  if (count_ > 0) {
    auto s = std::make_unique<TSource>();
    s->Memory = true;
    sources_.push_back(std::move(s));
  }
  for (const TRun& run : runs_) {
    auto s = std::make_unique<TSource>();
    s->Reader.emplace(*file_, run.From, run.To);
    sources_.push_back(std::move(s));
  }
  auto advance = [this](TSource& s) {
    if (s.Memory) {
      s.Current = s.Position < count_ ? EntryAt(sorted_[s.Position++]) : nullptr;
      return;
    }
    s.Current = s.Reader->Next(s.Entry) ? s.Entry.data() : nullptr;
  };
  for (auto& s : sources_) {
    advance(*s);
    if (s->Current) heap_.push_back(static_cast<size_t>(&s - sources_.data()));
  }
  // The standard heap puts the greatest element in front; the reversed comparison puts the
  // earliest entry there.
  auto later = [this](size_t a, size_t b) { return EntryBefore(sources_[b]->Current, sources_[a]->Current); };
  std::make_heap(heap_.begin(), heap_.end(), later);
}

bool TSortRows::Next(std::vector<uint8_t>& row, uint64_t* sequence) {
  if (!finished_) Finish();
  if (heap_.empty() || (limit_ >= 0 && emitted_ >= limit_)) return false;
  auto later = [this](size_t a, size_t b) { return EntryBefore(sources_[b]->Current, sources_[a]->Current); };
  std::pop_heap(heap_.begin(), heap_.end(), later);
  TSource& s = *sources_[heap_.back()];
  const uint8_t* entry = s.Current;
  // The row is copied out before the source advances, since a disk source reuses Entry for its
  // next record.
  row.assign(entry + keySize_ + sizeof(uint64_t), entry + entrySize_);
  if (sequence) *sequence = SequenceOf(entry, keySize_);
  ++emitted_;
  // Current may change only now, while pop_heap has this source at the back outside the heap; the
  // heap's order depends on the Current of the sources in it.
  if (s.Memory) s.Current = s.Position < count_ ? EntryAt(sorted_[s.Position++]) : nullptr;
  else s.Current = s.Reader->Next(s.Entry) ? s.Entry.data() : nullptr;
  if (s.Current) std::push_heap(heap_.begin(), heap_.end(), later);
  else heap_.pop_back();
  return true;
}

}  // namespace brdb::exec
