// TRecordsBitmap: a set of record numbers 1..Size held as a bitmap, the
// result form of filters and filtered navigation. Record r is bit
// (r - 1) mod 32 of word (r - 1) div 32, bit 0 the least significant.
//
// Invariant: every bit above Size is clear (also in the words of the buffer
// beyond WordCount), so counts and searches work on whole words.
//
// The costs follow the members, not Size: words are allocated only when a
// bit in them is set (words past the buffer read as clear), every word
// outside a tracked span [lo, hi) is clear, and the set of all records
// (SetAll, or an Assign of it) is a mark rather than words. So a bitmap
// of a few records of a large table is made, combined, counted and walked
// in time of its span, which keeps a point lookup from costing what the
// table's size does. Counting uses the processor's population count.
// Not locked: used on the thread of the session that owns it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brdb {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;

  int32_t Size() const { return size_; }
  // Bytes allocated for the words; the buffer never shrinks.
  int64_t Capacity() const { return static_cast<int64_t>(bits_.size()) * 4; }
  // Every record 1..Size is a member, held as a mark (no words).
  bool IsFull() const { return full_; }
  // Size rounded up to a multiple of 32.
  int64_t BitCapacity() const { return WordCount() * 32; }
  // Size mod 32 (0 when the last word is full).
  int32_t LastWordBits() const { return size_ % 32; }
  int64_t WordCount() const { return (static_cast<int64_t>(size_) + 31) / 32; }
  // The words (WordCount of them are in use); made real first.
  const uint32_t* Bits() const;

  // Sets the number of records. Bits 1..min(old, n) are kept, bits above n
  // are cleared, new words start clear; the buffer grows when needed and
  // never shrinks. A negative n counts as 0.
  void SetSize(int32_t n);
  // Raises the number of records to n (nothing when it is not larger);
  // the new records join the set when members is set.
  void Grow(int32_t n, bool members);

  // Membership of record r. Outside 1..Size GetBit is false and SetBit and
  // ClearBit do nothing.
  bool GetBit(int32_t r) const;
  void SetBit(int32_t r);
  void ClearBit(int32_t r);

  // Number of records in the set.
  int32_t CountSet() const;

  // Moves r forward to the count-th member after r (r = 0 starts before
  // record 1). False, r unchanged, when fewer than count members follow r,
  // when r is Size or more, or when count is below 1.
  bool FindNext(int32_t& r, int32_t count = 1) const;

  // Moves r back to the count-th member before r (r = Size + 1, or more,
  // starts after the last record). False, r unchanged, when r is 1 or less,
  // when fewer than count members precede r, or when count is below 1.
  bool FindPrior(int32_t& r, int32_t count = 1) const;

  // Intersect or unite with other, which normally has the same Size; should
  // it differ, other's records above its Size count as absent and records
  // above this bitmap's Size are ignored.
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);

  // Complements every record within 1..Size.
  void Invert();
  void ClearAll();
  // Adds every record 1..Size.
  void SetAll();

  // SetSize(other.Size()), then copies other's records.
  void Assign(const TRecordsBitmap& other);

 private:
  // Clears the bits of the last word that lie above Size.
  void MaskLastWord();
  uint32_t Word(int64_t w) const { return w < static_cast<int64_t>(bits_.size()) ? bits_[static_cast<size_t>(w)] : 0u; }
  void Reserve(int64_t words);
  // Clears the words of the span (also those a full mark left behind).
  void ClearSpan();
  // Turns the full mark into words.
  void Materialize();
  void Widen(int64_t w) {
    if (lo_ >= hi_) {
      lo_ = w;
      hi_ = w + 1;
    } else {
      lo_ = std::min(lo_, w);
      hi_ = std::max(hi_, w + 1);
    }
  }

  std::vector<uint32_t> bits_;
  int32_t size_ = 0;
  // Words outside [lo_, hi_) are clear; the span lies inside bits_.
  int64_t lo_ = 0;
  int64_t hi_ = 0;
  // Every record 1..size_ is a member; the words are not kept up (the
  // span still bounds what they hold).
  bool full_ = false;
};

}  // namespace brdb
