#include "engine/foundation/records_bitmap.h"

#include <algorithm>
#include <bit>

namespace brdb {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Index of the n-th (1-based) lowest set bit of word. REQUIRES: n <= popcount.
int NthLowestBit(uint32_t word, int n) {
  while (--n > 0) word &= word - 1;
  return std::countr_zero(word);
}

// Index of the n-th (1-based) highest set bit of word. REQUIRES: n <= popcount.
int NthHighestBit(uint32_t word, int n) {
  int index = 31 - std::countl_zero(word);
  while (--n > 0) {
    word &= ~(uint32_t{1} << index);
    index = 31 - std::countl_zero(word);
  }
  return index;
}

}  // namespace

void TRecordsBitmap::SetSize(int32_t n) {
  n = std::max(n, 0);
  if (n == size_) return;
  const int64_t oldWords = WordCount();
  const int32_t oldSize = size_;
  size_ = n;
  const int64_t newWords = WordCount();
  if (static_cast<int64_t>(bits_.size()) < newWords) bits_.resize(static_cast<size_t>(newWords), 0);
  if (n < oldSize) {
    std::fill(bits_.begin() + newWords, bits_.begin() + oldWords, 0u);
    MaskLastWord();
  }
}

bool TRecordsBitmap::GetBit(int32_t r) const {
  if (r < 1 || r > size_) return false;
  const uint32_t bit = static_cast<uint32_t>(r - 1);
  return (bits_[bit / 32] >> (bit % 32)) & 1u;
}

void TRecordsBitmap::SetBit(int32_t r) {
  if (r < 1 || r > size_) return;
  const uint32_t bit = static_cast<uint32_t>(r - 1);
  bits_[bit / 32] |= uint32_t{1} << (bit % 32);
}

void TRecordsBitmap::ClearBit(int32_t r) {
  if (r < 1 || r > size_) return;
  const uint32_t bit = static_cast<uint32_t>(r - 1);
  bits_[bit / 32] &= ~(uint32_t{1} << (bit % 32));
}

int32_t TRecordsBitmap::CountSet() const {
  int64_t count = 0;
  const int64_t words = WordCount();
  for (int64_t i = 0; i < words; ++i) {
    const uint32_t word = bits_[static_cast<size_t>(i)];
    if (word == 0) continue;
    count += word == kAllOnes ? 32 : std::popcount(word);
  }
  return static_cast<int32_t>(count);  // at most Size, by the invariant
}

bool TRecordsBitmap::FindNext(int32_t& r, int32_t count) const {
  // Bit index of the first candidate (record start + 1).
  const int64_t start = std::max(r, 0);
  if (count < 1 || start >= size_) return false;
  int64_t w = start / 32;
  uint32_t word = bits_[static_cast<size_t>(w)] & (kAllOnes << (start % 32));
  int64_t remaining = count;
  const int64_t words = WordCount();
  for (;;) {
    const int found = word == kAllOnes ? 32 : std::popcount(word);
    if (found >= remaining) {
      const int index = word == kAllOnes ? static_cast<int>(remaining - 1)
                                         : NthLowestBit(word, static_cast<int>(remaining));
      r = static_cast<int32_t>(w * 32 + index + 1);
      return true;
    }
    remaining -= found;
    if (++w >= words) return false;
    word = bits_[static_cast<size_t>(w)];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& r, int32_t count) const {
  if (count < 1 || r <= 1) return false;
  // Candidates are bit indexes 0..limit-1 (records 1..limit).
  const int64_t limit = std::min<int64_t>(r, static_cast<int64_t>(size_) + 1) - 1;
  if (limit <= 0) return false;
  int64_t w = (limit - 1) / 32;
  const int highBit = static_cast<int>((limit - 1) % 32);
  const uint32_t mask = highBit == 31 ? kAllOnes : (uint32_t{1} << (highBit + 1)) - 1;
  uint32_t word = bits_[static_cast<size_t>(w)] & mask;
  int64_t remaining = count;
  for (;;) {
    const int found = word == kAllOnes ? 32 : std::popcount(word);
    if (found >= remaining) {
      const int index = word == kAllOnes ? static_cast<int>(32 - remaining)
                                         : NthHighestBit(word, static_cast<int>(remaining));
      r = static_cast<int32_t>(w * 32 + index + 1);
      return true;
    }
    remaining -= found;
    if (w-- == 0) return false;
    word = bits_[static_cast<size_t>(w)];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  const int64_t words = WordCount();
  const int64_t otherWords = other.WordCount();
  for (int64_t i = 0; i < words; ++i) {
    bits_[static_cast<size_t>(i)] &= i < otherWords ? other.bits_[static_cast<size_t>(i)] : 0u;
  }
  MaskLastWord();
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const int64_t words = std::min(WordCount(), other.WordCount());
  for (int64_t i = 0; i < words; ++i) bits_[static_cast<size_t>(i)] |= other.bits_[static_cast<size_t>(i)];
  MaskLastWord();
}

void TRecordsBitmap::Invert() {
  const int64_t words = WordCount();
  for (int64_t i = 0; i < words; ++i) bits_[static_cast<size_t>(i)] = ~bits_[static_cast<size_t>(i)];
  MaskLastWord();
}

void TRecordsBitmap::ClearAll() { std::fill(bits_.begin(), bits_.end(), 0u); }

void TRecordsBitmap::SetAll() {
  std::fill(bits_.begin(), bits_.begin() + WordCount(), kAllOnes);
  MaskLastWord();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (this == &other) return;
  SetSize(other.size_);
  const int64_t words = WordCount();  // equal to other's now
  std::copy(other.bits_.begin(), other.bits_.begin() + words, bits_.begin());
  MaskLastWord();
}

void TRecordsBitmap::MaskLastWord() {
  const int32_t lastBits = LastWordBits();
  if (lastBits == 0) return;
  bits_[static_cast<size_t>(WordCount() - 1)] &= (uint32_t{1} << lastBits) - 1;
}

}  // namespace brdb
