/*
 * Checks a bitmap of record numbers 1 to Size, where record r is bit (r - 1) % 32 of word (r - 1)
 * / 32. Fixed cases cover word edges, resizing and operands of different sizes. Two broader tests
 * compare the bitmap with simple reference models: a sorted member list for searches, and a vector
 * of flags for random sequences of changes. Searches take the record number by reference and move
 * it only when they succeed, so the tests check both the result and the number left behind.
 */
#include "engine/foundation/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <random>
#include <vector>

namespace brdb {
namespace {

TRecordsBitmap Make(int32_t size, std::initializer_list<int32_t> members) {
  TRecordsBitmap bitmap;
  // The size has to come first, because SetBit ignores records outside 1..Size and a new bitmap
  // has none.
  bitmap.SetSize(size);
  for (int32_t r : members) bitmap.SetBit(r);
  return bitmap;
}

TEST(RecordsBitmapTest, SetAllInvertAndCountsKeepBitsAboveSizeClear) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.CountSet(), 0);
  int32_t r = 0;
  // With no records at all, searches in both directions must fail whatever the starting number.
  EXPECT_FALSE(bitmap.FindNext(r, 1));
  r = 5;
  EXPECT_FALSE(bitmap.FindPrior(r, 1));

  // 33 records fill one word and spill a single bit into the second.
  bitmap.SetSize(33);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.CountSet(), 33);
  EXPECT_EQ(bitmap.Bits()[1], 1u);  // only record 33 in the partial word
  bitmap.Invert();
  EXPECT_EQ(bitmap.CountSet(), 0);

  TRecordsBitmap empty40;
  empty40.SetSize(40);
  // Inverting an empty bitmap must stop at Size: 40 - 32 leaves 8 records in the second word,
  // hence 0xFF and not a full word.
  empty40.Invert();
  EXPECT_EQ(empty40.CountSet(), 40);
  EXPECT_EQ(empty40.Bits()[1], 0xFFu);
  r = 40;
  EXPECT_FALSE(empty40.FindNext(r, 1));
  empty40.ClearAll();
  EXPECT_EQ(empty40.CountSet(), 0);

  TRecordsBitmap full64;
  full64.SetSize(64);
  full64.SetAll();
  EXPECT_EQ(full64.CountSet(), 64);
  // A size that is a multiple of 32 has no partial word, so the count of leftover bits is 0, not
  // 32.
  EXPECT_EQ(full64.LastWordBits(), 0);
  EXPECT_EQ(full64.BitCapacity(), 64);
}

TEST(RecordsBitmapTest, FindNextAndPrior) {
  const TRecordsBitmap bitmap = Make(100, {1, 5, 31, 32, 33, 64, 65, 100});
  struct Case {
    bool forward;
    // The search looks for the count-th member strictly beyond from: going forward from 5 with
    // count 4 passes 31, 32 and 33 and lands on 64. The start may lie outside the range, as -3 and
    // 5000 do, and a count of 0 finds nothing.
    int32_t from, count;
    bool found;
    int32_t to;
  };
  const Case cases[] = {
      {true, 0, 1, true, 1},      {true, 1, 1, true, 5},     {true, 0, 3, true, 31},
      {true, 5, 4, true, 64},     {true, 65, 1, true, 100},  {true, 0, 8, true, 100},
      {true, 0, 9, false, 0},     {true, 100, 1, false, 100}, {true, 99, 1, true, 100},
      {true, -3, 1, true, 1},     {true, 0, 0, false, 0},
      {false, 1, 1, false, 1},    {false, 101, 1, true, 100}, {false, 5000, 2, true, 65},
      {false, 100, 1, true, 65},  {false, 33, 2, true, 31},  {false, 64, 5, true, 1},
      {false, 64, 6, false, 64},  {false, 2, 1, true, 1},    {false, 0, 1, false, 0},
  };
  for (const Case& c : cases) {
    int32_t r = c.from;
    const bool found = c.forward ? bitmap.FindNext(r, c.count) : bitmap.FindPrior(r, c.count);
    EXPECT_EQ(found, c.found) << (c.forward ? "next " : "prior ") << c.from << " " << c.count;
    // A failed search must leave r at its starting value.
    EXPECT_EQ(r, c.found ? c.to : c.from) << (c.forward ? "next " : "prior ") << c.from << " " << c.count;
  }
}

// Full words are counted in one step; the result must match a member by
// member walk anywhere inside and across them.
TEST(RecordsBitmapTest, SearchesOverFullWordsMatchABitByBitWalk) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(200);
  std::set<int32_t> members;
  // Records 33 to 128 fill words 1 to 3 exactly, while the extra members leave partly filled words
  // on both sides. That makes 96 + 5 = 101 members.
  for (int32_t r = 33; r <= 128; ++r) members.insert(r);  // three full words
  for (int32_t r : {2, 7, 150, 199, 200}) members.insert(r);
  for (int32_t r : members) bitmap.SetBit(r);
  const std::vector<int32_t> ordered(members.begin(), members.end());
  EXPECT_EQ(bitmap.CountSet(), static_cast<int32_t>(ordered.size()));

  for (int32_t from = 0; from <= 201; ++from) {
    // 32 and 33 end a search at or just past a full word's worth of members, 70 spans several
    // words, and 101 needs every member.
    for (int32_t count : {1, 2, 17, 32, 33, 70, 101}) {
      std::vector<int32_t> after, before;
      for (int32_t m : ordered) {
        if (m > from) after.push_back(m);
        // Inserting at the front keeps the nearest smaller member first, so before[count - 1] is
        // the expected result of a backward search.
        if (m < from) before.insert(before.begin(), m);
      }
      int32_t r = from;
      const bool next = bitmap.FindNext(r, count);
      const bool expectNext = from < 200 && static_cast<int32_t>(after.size()) >= count;
      ASSERT_EQ(next, expectNext) << from << " " << count;
      ASSERT_EQ(r, expectNext ? after[count - 1] : from) << from << " " << count;

      r = from;
      const bool prior = bitmap.FindPrior(r, count);
      const bool expectPrior = from > 1 && static_cast<int32_t>(before.size()) >= count;
      ASSERT_EQ(prior, expectPrior) << from << " " << count;
      ASSERT_EQ(r, expectPrior ? before[count - 1] : from) << from << " " << count;
    }
  }
}

TEST(RecordsBitmapTest, ShrinkingClearsAndTheBufferNeverShrinks) {
  TRecordsBitmap bitmap = Make(100, {10, 60, 99});
  const int64_t capacity = bitmap.Capacity();
  // Drops records 60 and 99, leaving only 10.
  bitmap.SetSize(50);
  EXPECT_TRUE(bitmap.GetBit(10));
  EXPECT_EQ(bitmap.CountSet(), 1);
  EXPECT_EQ(bitmap.Capacity(), capacity);
  // Growing back within the same buffer must not bring the dropped records back, so their bits
  // have to be cleared along the way.
  bitmap.SetSize(100);
  EXPECT_FALSE(bitmap.GetBit(60));
  EXPECT_FALSE(bitmap.GetBit(99));
  EXPECT_TRUE(bitmap.GetBit(10));
  EXPECT_EQ(bitmap.CountSet(), 1);

  bitmap.ClearBit(10);
  EXPECT_EQ(bitmap.CountSet(), 0);
  bitmap.SetBit(0);    // outside 1..Size: ignored
  bitmap.SetBit(101);
  EXPECT_FALSE(bitmap.GetBit(101));
  EXPECT_EQ(bitmap.CountSet(), 0);
}

TEST(RecordsBitmapTest, AndOrAssign) {
  TRecordsBitmap a = Make(40, {1, 2, 33, 40});
  const TRecordsBitmap b = Make(40, {2, 3, 40});
  TRecordsBitmap both;
  // Assign takes over the size as well, so the target needs no SetSize beforehand.
  both.Assign(a);
  EXPECT_EQ(both.Size(), 40);
  // {1, 2, 33, 40} and {2, 3, 40} share 2 and 40; their union below has the five members 1, 2, 3,
  // 33 and 40.
  both.AndWith(b);
  EXPECT_EQ(both.CountSet(), 2);
  EXPECT_TRUE(both.GetBit(2));
  EXPECT_TRUE(both.GetBit(40));
  a.OrWith(b);
  EXPECT_EQ(a.CountSet(), 5);

  // A differently sized operand never sets bits above this bitmap's Size.
  TRecordsBitmap small = Make(10, {1, 10});
  // Record 11 lies in the same word as the ten records of the smaller bitmap, so copying whole
  // words without a mask would let it in.
  TRecordsBitmap large = Make(64, {5, 11, 64});
  small.OrWith(large);
  EXPECT_EQ(small.CountSet(), 3);
  EXPECT_EQ(small.Bits()[0], (1u << 0) | (1u << 4) | (1u << 9));
  // Records beyond the shorter operand count as absent, so 11 and 64 go and only 5 stays.
  large.AndWith(Make(10, {5}));
  EXPECT_EQ(large.CountSet(), 1);

  TRecordsBitmap copy = Make(70, {3, 69});
  copy.Assign(Make(8, {8}));
  EXPECT_EQ(copy.Size(), 8);
  EXPECT_EQ(copy.CountSet(), 1);
  EXPECT_TRUE(copy.GetBit(8));
}

// Bitmaps that hold a few records in a large range, the whole range as a
// mark, or words made real by a change, mixed by random operations, against
// a plain list of members: every answer (members, counts, searches) must
// be the same whatever form each operand is in.
TEST(RecordsBitmapTest, RandomOperationsMatchAPlainSetInEveryForm) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(20261218);
  auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
  struct Model {
    int32_t size = 0;
    std::vector<bool> bits;
    // Flags are indexed by record number directly. Slot 0 stays unused, which is why one extra
    // element is needed.
    void Resize(int32_t n) { size = n; bits.resize(static_cast<size_t>(n) + 1, false); }
  };
  // An ASSERT in here leaves only the lambda, so the caller has to test for a fatal failure
  // itself.
  auto check = [](const TRecordsBitmap& b, const Model& m, const std::string& what) {
    ASSERT_EQ(b.Size(), m.size) << what;
    int32_t count = 0;
    for (int32_t r = 1; r <= m.size; ++r) {
      ASSERT_EQ(b.GetBit(r), static_cast<bool>(m.bits[static_cast<size_t>(r)])) << what << " record " << r;
      count += m.bits[static_cast<size_t>(r)] ? 1 : 0;
    }
    ASSERT_EQ(b.CountSet(), count) << what;
    int32_t r = 0, expected = 0;
    for (;;) {
      // Walks from member to member and compares each stop with the model's next set flag. The
      // last call must fail exactly when the model has no member left.
      const bool found = b.FindNext(r);
      int32_t next = expected + 1;
      while (next <= m.size && !m.bits[static_cast<size_t>(next)]) ++next;
      ASSERT_EQ(found, next <= m.size) << what << " after " << expected;
      if (!found) break;
      ASSERT_EQ(r, next) << what;
      expected = next;
    }
    // Starting one past the last record lets the backward search find a member at Size itself.
    r = m.size + 1;
    int32_t last = m.size;
    while (last >= 1 && !m.bits[static_cast<size_t>(last)]) --last;
    ASSERT_EQ(b.FindPrior(r), last >= 1) << what;
    if (last >= 1) ASSERT_EQ(r, last) << what;
  };
  for (int round = 0; round < 300; ++round) {
    const int32_t size = 1 + pick(3000);
    TRecordsBitmap a, b;
    Model ma, mb;
    a.SetSize(size);
    b.SetSize(size);
    ma.Resize(size);
    mb.Resize(size);
    std::string trace;
    for (int step = 0; step < 12; ++step) {
      // Even steps change a with b as the operand, odd steps the reverse, so each bitmap's
      // accumulated state also serves as input to the other.
      TRecordsBitmap& x = step % 2 == 0 ? a : b;
      Model& mx = step % 2 == 0 ? ma : mb;
      const TRecordsBitmap& y = step % 2 == 0 ? b : a;
      const Model& my = step % 2 == 0 ? mb : ma;
      const int op = pick(10);
      trace += std::to_string(op) + " ";
      switch (op) {
        case 0:
          for (int k = pick(4); k >= 0; --k) {
            const int32_t r = 1 + pick(mx.size);
            x.SetBit(r);
            mx.bits[static_cast<size_t>(r)] = true;
          }
          break;
        case 1: {
          const int32_t r = 1 + pick(mx.size);
          x.ClearBit(r);
          mx.bits[static_cast<size_t>(r)] = false;
          break;
        }
        case 2:
          x.SetAll();
          for (int32_t r = 1; r <= mx.size; ++r) mx.bits[static_cast<size_t>(r)] = true;
          break;
        case 3:
          x.ClearAll();
          for (int32_t r = 1; r <= mx.size; ++r) mx.bits[static_cast<size_t>(r)] = false;
          break;
        case 4:
          x.Invert();
          for (int32_t r = 1; r <= mx.size; ++r) mx.bits[static_cast<size_t>(r)] = !mx.bits[static_cast<size_t>(r)];
          break;
        case 5:
          x.AndWith(y);
          // Records past the operand's size read as clear: AND removes them here, while OR below
          // leaves them as they were.
          for (int32_t r = 1; r <= mx.size; ++r)
            mx.bits[static_cast<size_t>(r)] = mx.bits[static_cast<size_t>(r)] && r <= my.size && my.bits[static_cast<size_t>(r)];
          break;
        case 6:
          x.OrWith(y);
          for (int32_t r = 1; r <= mx.size; ++r)
            mx.bits[static_cast<size_t>(r)] = mx.bits[static_cast<size_t>(r)] || (r <= my.size && my.bits[static_cast<size_t>(r)]);
          break;
        case 7:
          x.Assign(y);
          mx = my;
          break;
        case 8: {
          const int32_t n = 1 + pick(3000);
          x.SetSize(n);
          // Only members up to the smaller of the two sizes survive a resize, and added records
          // start clear.
          std::vector<bool> kept(static_cast<size_t>(n) + 1, false);
          for (int32_t r = 1; r <= std::min(n, mx.size); ++r) kept[static_cast<size_t>(r)] = mx.bits[static_cast<size_t>(r)];
          mx.bits = kept;
          mx.size = n;
          break;
        }
        case 9: {
          // The new size is at least the current one and may equal it, in which case nothing
          // changes. Added records all take the value of members.
          const int32_t n = mx.size + pick(200);
          const bool members = pick(2) == 0;
          x.Grow(n, members);
          const int32_t old = mx.size;
          if (n > old) {
            mx.Resize(n);
            for (int32_t r = old + 1; r <= n; ++r) mx.bits[static_cast<size_t>(r)] = members;
          }
          break;
        }
      }
      check(x, mx, "round " + std::to_string(round) + " ops " + trace);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(RecordsBitmapTest, LargeSizesUseSixtyFourBitArithmetic) {
  TRecordsBitmap bitmap;
  // Adding 31 to round up to whole words would overflow a 32-bit int. The 67108864 words needed
  // hold 2147483648 bits, one more than int32_t can represent.
  const int32_t size = 0x7FFFFFF0;  // rounds up past the 32-bit signed range in bits
  bitmap.SetSize(size);
  EXPECT_EQ(bitmap.BitCapacity(), int64_t{0x80000000});
  bitmap.SetBit(size);
  int32_t r = 0;
  ASSERT_TRUE(bitmap.FindNext(r, 1));
  EXPECT_EQ(r, size);
  r = size;
  EXPECT_FALSE(bitmap.FindPrior(r, 1));
  r = size;
  EXPECT_FALSE(bitmap.FindNext(r, 1));
}

}  // namespace
}  // namespace brdb
