/*
 * Keeps a set of record numbers either as 32-bit words or, when every record belongs, as the full_
 * mark alone. Code that sets bits has Reserve supply zeroed words and then widens the span [lo_,
 * hi_), and counting, searching and combining rely on that span to visit few words. While full_ is
 * set the words may be stale, so code that needs real ones calls Materialize, which clears the old
 * span and fills the words in use.
 */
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

int64_t CountWordsPlain(const uint32_t* words, int64_t n) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += std::popcount(words[i]);
  return count;
}

// The processor's population count where it has one (x86-64 has it from
// SSE4.2 on; the portable form is a dozen instructions a word).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) int64_t CountWordsHardware(const uint32_t* words, int64_t n) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += __builtin_popcount(words[i]);
  return count;
}

int64_t CountWords(const uint32_t* words, int64_t n) {
  // Asked once and kept, because the hardware form would stop with an illegal instruction on a
  // processor that lacks it.
  static const bool hardware = __builtin_cpu_supports("popcnt");
  return hardware ? CountWordsHardware(words, n) : CountWordsPlain(words, n);
}

__attribute__((target("popcnt"))) int PopCountHardware(uint32_t word) { return __builtin_popcount(word); }

int PopCount(uint32_t word) {
  static const bool hardware = __builtin_cpu_supports("popcnt");
  return hardware ? PopCountHardware(word) : std::popcount(word);
}
#else
int64_t CountWords(const uint32_t* words, int64_t n) { return CountWordsPlain(words, n); }
int PopCount(uint32_t word) { return std::popcount(word); }
#endif

}  // namespace

const uint32_t* TRecordsBitmap::Bits() const {
  // Callers may read WordCount words, so the mark is turned into words and the buffer padded with
  // zeros first. The casts change how the set is stored, not its members. The pointer lasts only
  // until the buffer next grows.
  if (full_) const_cast<TRecordsBitmap*>(this)->Materialize();
  const_cast<TRecordsBitmap*>(this)->Reserve(WordCount());
  return bits_.data();
}

void TRecordsBitmap::Reserve(int64_t words) {
  if (static_cast<int64_t>(bits_.size()) < words) bits_.resize(static_cast<size_t>(words), 0);
}

void TRecordsBitmap::ClearSpan() {
  if (lo_ < hi_) std::fill(bits_.begin() + lo_, bits_.begin() + hi_, 0u);
  lo_ = hi_ = 0;
}

void TRecordsBitmap::Materialize() {
  if (!full_) return;
  full_ = false;
  // The words may still hold bits from before SetAll, even beyond the current word count after a
  // shrink, so they are cleared before the fill below.
  ClearSpan();
  const int64_t words = WordCount();
  if (words == 0) return;
  Reserve(words);
  std::fill(bits_.begin(), bits_.begin() + words, kAllOnes);
  lo_ = 0;
  hi_ = words;
  MaskLastWord();
}

void TRecordsBitmap::SetSize(int32_t n) {
  n = std::max(n, 0);
  if (n == size_) return;
  if (full_) {
    if (n < size_) {
      // A full set cut shorter is still full, so only the size changes.
      size_ = n;
      return;
    }
    Materialize();  // the new records join clear
  }
  const int32_t oldSize = size_;
  size_ = n;
  if (n < oldSize) {
    const int64_t words = WordCount();
    if (hi_ > words) {
      // Words past the new count are cleared now, since a later growth would otherwise bring their
      // old bits back as members. Going from 100 to 40 records leaves 2 words, so words 2 and 3
      // are cleared and the mask then keeps the low 8 bits of word 1.
      std::fill(bits_.begin() + std::max(lo_, words), bits_.begin() + hi_, 0u);
      hi_ = std::max(words, lo_);
      if (lo_ >= hi_) lo_ = hi_ = 0;
    }
    MaskLastWord();
  }
}

void TRecordsBitmap::Grow(int32_t n, bool members) {
  if (n <= size_) return;
  if (full_ && members) {
    size_ = n;
    return;
  }
  const int32_t old = size_;
  SetSize(n);
  if (!members || full_) return;
  const int64_t first = old;  // bit index of record old + 1
  const int64_t end = n;      // one past the last bit index
  Reserve((end + 31) / 32);
  // Sets the new bits word by word. Growing from 30 to 70 covers bits 30 and 31 of word 0, the
  // whole of word 1 and the low 6 bits of word 2.
  for (int64_t bit = first; bit < end;) {
    const int64_t w = bit / 32;
    const int from = static_cast<int>(bit % 32);
    const int to = static_cast<int>(std::min<int64_t>(end - w * 32, 32));
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for a mask that reaches
    // the word's end.
    const uint32_t mask = (to == 32 ? kAllOnes : (uint32_t{1} << to) - 1) & (kAllOnes << from);
    bits_[static_cast<size_t>(w)] |= mask;
    Widen(w);
    bit = (w + 1) * 32;
  }
}

bool TRecordsBitmap::GetBit(int32_t r) const {
  if (r < 1 || r > size_) return false;
  if (full_) return true;
  const uint32_t bit = static_cast<uint32_t>(r - 1);
  return (Word(bit / 32) >> (bit % 32)) & 1u;
}

void TRecordsBitmap::SetBit(int32_t r) {
  if (r < 1 || r > size_ || full_) return;
  const uint32_t bit = static_cast<uint32_t>(r - 1);
  const int64_t w = bit / 32;
  Reserve(w + 1);
  bits_[static_cast<size_t>(w)] |= uint32_t{1} << (bit % 32);
  Widen(w);
}

void TRecordsBitmap::ClearBit(int32_t r) {
  if (r < 1 || r > size_) return;
  Materialize();
  const uint32_t bit = static_cast<uint32_t>(r - 1);
  const int64_t w = bit / 32;
  // A word beyond the buffer is already clear. The span is not narrowed afterwards: it may cover
  // clear words, but no set bit may lie outside it.
  if (w >= static_cast<int64_t>(bits_.size())) return;
  bits_[static_cast<size_t>(w)] &= ~(uint32_t{1} << (bit % 32));
}

int32_t TRecordsBitmap::CountSet() const {
  if (full_) return size_;
  if (lo_ >= hi_) return 0;
  return static_cast<int32_t>(CountWords(bits_.data() + lo_, hi_ - lo_));  // at most Size
}

bool TRecordsBitmap::FindNext(int32_t& r, int32_t count) const {
  // Bit index of the first candidate (record start + 1).
  const int64_t start = std::max(r, 0);
  if (count < 1 || start >= size_) return false;
  if (full_) {
    if (start + count > size_) return false;
    r = static_cast<int32_t>(start + count);
    return true;
  }
  int64_t w = start / 32;
  uint32_t word;
  if (w < lo_) {
    w = lo_;
    word = Word(w);
  } else {
    // Drops the records up to r from the first word: with r = 5 the mask keeps bit 5 and up, so
    // the search begins at record 6.
    word = Word(w) & (kAllOnes << (start % 32));
  }
  int64_t remaining = count;
  for (;;) {
    if (word != 0) {
      if (remaining == 1) {
        r = static_cast<int32_t>(w * 32 + std::countr_zero(word) + 1);
        return true;
      }
      // The count lets a word be passed over whole. With 40 members still wanted, a word of all
      // ones takes off 32, and a second one then gives index 7 for the remaining 8.
      const int found = word == kAllOnes ? 32 : PopCount(word);
      if (found >= remaining) {
        const int index = word == kAllOnes ? static_cast<int>(remaining - 1)
                                           : NthLowestBit(word, static_cast<int>(remaining));
        r = static_cast<int32_t>(w * 32 + index + 1);
        return true;
      }
      remaining -= found;
    }
    if (++w >= hi_) return false;
    word = bits_[static_cast<size_t>(w)];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& r, int32_t count) const {
  if (count < 1 || r <= 1) return false;
  // Candidates are bit indexes 0..limit-1 (records 1..limit).
  const int64_t limit = std::min<int64_t>(r, static_cast<int64_t>(size_) + 1) - 1;
  if (limit <= 0) return false;
  if (full_) {
    if (limit < count) return false;
    r = static_cast<int32_t>(limit - count + 1);
    return true;
  }
  int64_t w = (limit - 1) / 32;
  uint32_t word;
  if (w >= hi_) {
    if (hi_ <= lo_) return false;
    // Words from hi_ up are clear, so the search drops to the last word of the span, taken whole
    // because all its records lie below the limit.
    w = hi_ - 1;
    word = bits_[static_cast<size_t>(w)];
  } else {
    const int highBit = static_cast<int>((limit - 1) % 32);
    // Keeps the records before r: r = 38 gives limit 37, word 1 and highBit 4, so the mask is
    // 0x1F, which is records 33 to 37.
    const uint32_t mask = highBit == 31 ? kAllOnes : (uint32_t{1} << (highBit + 1)) - 1;
    word = Word(w) & mask;
  }
  int64_t remaining = count;
  for (;;) {
    if (word != 0) {
      const int found = word == kAllOnes ? 32 : PopCount(word);
      if (found >= remaining) {
        const int index = word == kAllOnes ? static_cast<int>(32 - remaining)
                                           : NthHighestBit(word, static_cast<int>(remaining));
        r = static_cast<int32_t>(w * 32 + index + 1);
        return true;
      }
      remaining -= found;
    }
    if (w-- <= lo_) return false;
    word = bits_[static_cast<size_t>(w)];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  if (this == &other) return;
  if (other.full_) {
    // Every record of other's size: only records above it go.
    if (other.size_ >= size_) return;
    Materialize();
    const int32_t keep = size_;
    SetSize(other.size_);
    SetSize(keep);
    return;
  }
  if (full_) {
    // The members are other's, within this size.
    const int32_t size = size_;
    Assign(other);
    SetSize(size);
    return;
  }
  const int64_t words = WordCount();
  const int64_t otherHi = std::min(other.hi_, words);
  const int64_t lo = std::max(lo_, other.lo_);
  const int64_t hi = std::min(hi_, otherHi);
  if (lo >= hi) {
    ClearSpan();
    return;
  }
  // Only the overlap of the two spans can keep members. Spans [2, 9) and [5, 12) leave [5, 9), so
  // words 2 to 4 are cleared here and only words 5 to 8 are combined.
  std::fill(bits_.begin() + lo_, bits_.begin() + lo, 0u);
  std::fill(bits_.begin() + hi, bits_.begin() + hi_, 0u);
  for (int64_t i = lo; i < hi; ++i) bits_[static_cast<size_t>(i)] &= other.bits_[static_cast<size_t>(i)];
  lo_ = lo;
  hi_ = hi;
  MaskLastWord();
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  if (this == &other || full_) return;
  if (other.full_) {
    if (other.size_ >= size_) {
      SetAll();
      return;
    }
    // A smaller full set is built as real words in a temporary, because the union below works on
    // words. The temporary is no longer full, so the nested call cannot come back here.
    TRecordsBitmap prefix;
    prefix.SetSize(other.size_);
    prefix.SetAll();
    prefix.Materialize();
    OrWith(prefix);
    return;
  }
  const int64_t words = WordCount();
  const int64_t lo = other.lo_;
  const int64_t hi = std::min(other.hi_, words);
  if (lo >= hi) return;
  Reserve(hi);
  for (int64_t i = lo; i < hi; ++i) bits_[static_cast<size_t>(i)] |= other.bits_[static_cast<size_t>(i)];
  if (lo_ >= hi_) {
    lo_ = lo;
    hi_ = hi;
  } else {
    lo_ = std::min(lo_, lo);
    hi_ = std::max(hi_, hi);
  }
  MaskLastWord();
}

void TRecordsBitmap::Invert() {
  if (full_) {
    full_ = false;
    ClearSpan();
    return;
  }
  const int64_t words = WordCount();
  if (words == 0) return;
  // Every word in use is needed, since clear words outside the span turn to ones. An empty set
  // thus comes back with all its words filled but without the full mark.
  Reserve(words);
  for (int64_t i = 0; i < words; ++i) bits_[static_cast<size_t>(i)] = ~bits_[static_cast<size_t>(i)];
  lo_ = 0;
  hi_ = words;
  MaskLastWord();
}

void TRecordsBitmap::ClearAll() {
  full_ = false;
  ClearSpan();
}

void TRecordsBitmap::SetAll() {
  // The words may keep what they held: the span still bounds them, and
  // they are cleared when the mark goes.
  full_ = size_ > 0;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (this == &other) return;
  full_ = false;
  ClearSpan();
  size_ = other.size_;
  if (other.full_) {
    full_ = size_ > 0;
    return;
  }
  const int64_t lo = other.lo_;
  const int64_t hi = std::min(other.hi_, WordCount());
  if (lo >= hi) return;
  Reserve(hi);
  std::copy(other.bits_.begin() + lo, other.bits_.begin() + hi, bits_.begin() + lo);
  lo_ = lo;
  hi_ = hi;
  MaskLastWord();
}

void TRecordsBitmap::MaskLastWord() {
  if (full_) return;
  const int32_t lastBits = LastWordBits();
  if (lastBits == 0) return;
  const int64_t last = WordCount() - 1;
  if (last >= static_cast<int64_t>(bits_.size())) return;
  bits_[static_cast<size_t>(last)] &= (uint32_t{1} << lastBits) - 1;
}

}  // namespace brdb
