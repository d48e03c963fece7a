// TTreeOps: the B-tree of a cursor's current index.
//
// Shape: a one-page tree is a root leaf (type 3); otherwise a root node
// (type 0), inner nodes (1) and leaves (2). A leaf entry is (key, record
// number); a node entry is (separator = first key of the child's subtree,
// child page, subtree key count). Pages of one level are linked in key
// order across parents. The logical position of a key is its rank, the
// sum of the subtree counts left of the path plus its place in the leaf.
//
// Pages come pinned from the index file's cache and are released by
// TPin. Every fetch checks the page number against the file, and the
// page's type, key count and layout against what the descent expects;
// descents stop after kMaxTreeLevels levels and chain walks after as many
// pages as the file holds, so a damaged file raises 8965.
//
// Only the cursor's own sources include this header: the descents, steps,
// insertion and deletion here write the cursor's private position.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/key_encoding.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

// Thrown inside a positioning operation when the cache asks for a retry;
// the operation starts again from the root.
struct TRetryDescent {};
inline constexpr int kDescentAttempts = 3;

// Unpins a page when it goes out of scope.
class TPin {
 public:
  TPin() = default;
  explicit TPin(TPage* p) : p_(p) {}
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  ~TPin() { TDataCursor::ReleaseIndexPage(p_); }
  TPage* operator->() const { return p_; }
  TPage& operator*() const { return *p_; }
  TPage* get() const { return p_; }
  uint32_t number() const { return static_cast<uint32_t>(p_->Number); }

 private:
  TPage* p_ = nullptr;
};

// A position in a leaf found by a descent: page copy, entry, rank.
struct TLeafPos {
  bool valid = false;
  TPageImage page;
  uint32_t pageNo = 0;
  int entry = 0;
  int64_t pos = 0;  // logical position of the entry
};

// The tree algorithms over the cursor's current index and position state
// (a friend of TDataCursor). The cursor's B-tree operations
// (data_cursor_btree.cpp) wrap them; each call works on one cursor.
class TTreeOps {
 public:
  explicit TTreeOps(TDataCursor& c) : c_(c) {}

  int Cmp(const uint8_t* a, const uint8_t* b, int length) const { return c_.CompareKeys(a, b, length); }

  // First entry whose key is not below key (1..count+1).
  int LowerBound(const TPageImage& p, const uint8_t* key, int length) const {
    int lo = 1, hi = p.GetKeyCount() + 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (Cmp(p.GetKey(mid), key, length) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // First entry whose key is above key (1..count+1).
  int UpperBound(const TPageImage& p, const uint8_t* key, int length) const {
    int lo = 1, hi = p.GetKeyCount() + 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (Cmp(p.GetKey(mid), key, length) <= 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // A page of the current index, checked for the level it is met at
  // (level 1 = root, 0 = a sibling leaf).
  TPage* Fetch(uint32_t number, int level, bool allowRetry) {
    TPage* page = nullptr;
    if (!c_.GetIndexPage(number, page)) {
      if (allowRetry) throw TRetryDescent{};
      c_.RaiseIndexCorrupt();
    }
    const uint8_t t = page->GetPageType();
    const bool typeOk = level == 1 ? (t == kPageRootNode || t == kPageRootLeaf)
                        : level == 0 ? t == kPageLeaf
                                     : (t == kPageInnerNode || t == kPageLeaf);
    if (!typeOk || page->GetKeyCount() == 0 || page->Layout().KeySize != c_.KeyLength) {
      TDataCursor::ReleaseIndexPage(page);
      c_.RaiseIndexCorrupt();
    }
    return page;
  }

  uint32_t Root() const { return c_.IndexFile().GetRootPage(static_cast<size_t>(c_.CurrentIndex)); }
  size_t Payload() const { return c_.IndexFile().PayloadSize(); }

  // --- Descents ---------------------------------------------------------------------------
  enum class TMode { LowerBound, UpperLast, First, Last, Position };

  // Descends to the leaf holding the wanted key and answers its position;
  // invalid when there is none. The path is recorded in the cursor.
  TLeafPos Descend(TMode mode, const uint8_t* key, int length, int64_t n, bool allowRetry) {
    TLeafPos r;
    uint32_t number = Root();
    if (number == 0) return r;
    int64_t base = 1;
    for (int level = 1;; ++level) {
      if (level > kMaxTreeLevels) c_.RaiseIndexCorrupt();
      TPin page(Fetch(number, level, allowRetry));
      c_.PathPages[level] = number;
      const int count = page->GetKeyCount();
      if (page->IsNode()) {
        int e = 1;
        switch (mode) {
          case TMode::LowerBound: e = std::max(1, LowerBound(*page, key, length) - 1); break;
          case TMode::UpperLast: e = std::max(1, UpperBound(*page, key, length) - 1); break;
          case TMode::First: e = 1; break;
          case TMode::Last: e = count; break;
          case TMode::Position: {
            int64_t before = 0;
            e = count;
            for (int i = 1; i <= count; ++i) {
              const int64_t s = page->GetSubtreeKeyCount(i);
              if (n - base - before < s || i == count) { e = i; break; }
              before += s;
            }
            break;
          }
        }
        base += static_cast<int64_t>(page->SumSubtreeCountsBefore(e));
        c_.PathEntries[level] = e;
        number = page->GetKeyPointer(e);
        continue;
      }
      int e = 1;
      switch (mode) {
        case TMode::LowerBound: e = LowerBound(*page, key, length); break;
        case TMode::UpperLast: e = UpperBound(*page, key, length) - 1; break;
        case TMode::First: e = 1; break;
        case TMode::Last: e = count; break;
        case TMode::Position: e = static_cast<int>(std::clamp<int64_t>(n - base + 1, 1, count)); break;
      }
      c_.PathLevel = level;
      c_.PathEntries[level] = e;
      r.page = *page;
      r.pageNo = number;
      r.entry = e;
      r.pos = base + e - 1;
      r.valid = true;
      break;
    }
    // Past the end of the leaf: the first key of the next leaf; before its
    // start: the last key of the prior one.
    if (r.entry > r.page.GetKeyCount()) {
      const uint32_t next = r.page.GetNextPage();
      if (next == 0) return TLeafPos();
      TPin p(Fetch(next, 0, allowRetry));
      r.page = *p;
      r.pageNo = next;
      r.entry = 1;
    } else if (r.entry < 1) {
      const uint32_t prior = r.page.GetPriorPage();
      if (prior == 0) return TLeafPos();
      TPin p(Fetch(prior, 0, allowRetry));
      r.page = *p;
      r.pageNo = prior;
      r.entry = p->GetKeyCount();
    }
    return r;
  }

  template <class F>
  auto WithRetry(F f) {
    for (int attempt = 1;; ++attempt) {
      try {
        return f();
      } catch (const TRetryDescent&) {
        if (attempt >= kDescentAttempts) c_.RaiseIndexCorrupt();
      }
    }
  }

  // Hands p's page over to the cursor: p's page is empty afterwards.
  void Take(TLeafPos& p) {
    c_.CurrentPage = std::move(p.page);
    c_.CurrentPageNo = p.pageNo;
    c_.CurrentEntry = p.entry;
    c_.RecordNo = static_cast<int32_t>(p.pos);
    c_.PhysicalRecordNo = static_cast<int32_t>(c_.CurrentPage.GetKeyPointer(p.entry));
    c_.EntryIndex_ = c_.CurrentIndex;
    c_.CurrentKey.fill(0);
    std::memcpy(c_.CurrentKey.data(), c_.CurrentPage.GetKey(p.entry), c_.KeyLength);
    c_.Bof = c_.Eof = false;
  }

  // Total keys of the index (the root's count).
  int64_t TotalKeys() {
    const uint32_t root = Root();
    if (root == 0) return 0;
    return WithRetry([&] {
      TPin p(Fetch(root, 1, true));
      return static_cast<int64_t>(p->GetTotalKeyCount());
    });
  }

  // --- Stepping ------------------------------------------------------------------------------
  // One key forward or back from the cursor's position; false (no move)
  // at the end of the index.
  bool Step(bool forward) {
    if (c_.CurrentPageNo == 0 || c_.CurrentEntry < 1) return false;
    const int count = c_.CurrentPage.GetKeyCount();
    if (forward && c_.CurrentEntry < count) {
      ++c_.CurrentEntry;
    } else if (!forward && c_.CurrentEntry > 1) {
      --c_.CurrentEntry;
    } else {
      const uint32_t next = forward ? c_.CurrentPage.GetNextPage() : c_.CurrentPage.GetPriorPage();
      if (next == 0) return false;
      TPin p(Fetch(next, 0, false));
      // Keys rise strictly along the leaf chain (a non-unique key carries
      // its RecordID), so a sibling whose edge key does not lie beyond the
      // current key means a damaged chain; a cycle of siblings would
      // otherwise return the same rows forever.
      const uint8_t* edge = p->GetKey(forward ? 1 : p->GetKeyCount());
      const int order = Cmp(edge, c_.CurrentPage.GetKey(c_.CurrentEntry), c_.KeyLength);
      if (forward ? order <= 0 : order >= 0) c_.RaiseIndexCorrupt();
      c_.CurrentPage = *p;
      c_.CurrentPageNo = next;
      c_.CurrentEntry = forward ? 1 : p->GetKeyCount();
    }
    c_.RecordNo += forward ? 1 : -1;
    ++c_.KeyStepCount;
    c_.PhysicalRecordNo = static_cast<int32_t>(c_.CurrentPage.GetKeyPointer(c_.CurrentEntry));
    c_.EntryIndex_ = c_.CurrentIndex;
    PrefetchAhead(forward);
    // The bytes past KeyLength are already zero (SetCurrentIndex keeps them
    // so): only the key itself is copied on a step.
    std::memcpy(c_.CurrentKey.data(), c_.CurrentPage.GetKey(c_.CurrentEntry), c_.KeyLength);
    c_.Bof = c_.Eof = false;
    return true;
  }

  // The records of a key range lie anywhere in the data file, so each
  // one read is a cold cache lookup (table slot, buffer, data, recency
  // links, one after the other). The next keys of the leaf name the
  // records the walk reads next: their lookups are started in stages a few
  // steps ahead so that their memory latency overlaps. Hints only.
  void PrefetchAhead(bool forward) {
    const TDataFile* data = c_.DataFileIfLocal();
    if (data == nullptr) return;
    const int count = c_.CurrentPage.GetKeyCount();
    for (int stage = 0; stage < kPrefetchStages; ++stage) {
      const int distance = (kPrefetchStages - stage) * kPrefetchSpacing;
      const int entry = forward ? c_.CurrentEntry + distance : c_.CurrentEntry - distance;
      if (entry < 1 || entry > count) continue;
      data->PrefetchUnit(static_cast<int32_t>(c_.CurrentPage.GetKeyPointer(entry)), stage);
    }
  }
  static constexpr int kPrefetchStages = 4;
  // Steps between two stages of one record: a step alone is too short for
  // a memory access.
  static constexpr int kPrefetchSpacing = 2;

  bool InRange(const uint8_t* key) const {
    if (!c_.RangeActive) return true;
    return Cmp(key, c_.RangeStartKey.data(), c_.KeyLength) >= 0 &&
           Cmp(key, c_.RangeEndKey.data(), c_.KeyLength) <= 0;
  }
  bool Passes() const { return !c_.Filtered || c_.FilterBitmap.GetBit(c_.PhysicalRecordNo); }

  // Steps until a key that passes the filters (and stays in the range);
  // restores the position and answers false when there is none.
  bool StepChecked(bool forward, bool ranged, bool filtered) {
    if (filtered && c_.Filtered && !c_.RangeActive && !c_.FilterKeyList.empty() &&
        c_.FilterKeyListIndex == c_.CurrentIndex && c_.CurrentPageNo != 0) {
      const int answer = StepThroughKeyList(forward);
      if (answer >= 0) return answer != 0;
    }
    return WalkChecked(forward, ranged, filtered);
  }

  // When few records pass, the cursor holds their keys sorted: the next
  // passing key is found by a binary search and one descent, where the
  // walk would step over every key in between (the whole index for a
  // filter that lets one record through). 1: moved, 0: no passing key
  // that way (position kept), -1: the list does not match the index (a
  // key is gone or its record no longer passes), the walk decides.
  int StepThroughKeyList(bool forward) {
    const auto& list = c_.FilterKeyList;
    const int length = c_.KeyLength;
    const uint8_t* here = c_.CurrentKey.data();
    auto at = forward ? std::upper_bound(list.begin(), list.end(), here,
                                         [&](const uint8_t* k, const std::vector<uint8_t>& e) {
                                           return Cmp(k, e.data(), length) < 0;
                                         })
                      : std::lower_bound(list.begin(), list.end(), here,
                                         [&](const std::vector<uint8_t>& e, const uint8_t* k) {
                                           return Cmp(e.data(), k, length) < 0;
                                         });
    if (forward ? at == list.end() : at == list.begin()) return 0;
    const std::vector<uint8_t>& target = forward ? *at : *std::prev(at);
    if (target.size() < static_cast<size_t>(length)) return -1;
    TLeafPos p = WithRetry([&] { return Descend(TMode::LowerBound, target.data(), length, 0, true); });
    if (!p.valid || Cmp(p.page.GetKey(p.entry), target.data(), length) != 0) return -1;
    if (!c_.FilterBitmap.GetBit(static_cast<int32_t>(p.page.GetKeyPointer(p.entry)))) return -1;
    Take(p);
    return 1;
  }

  bool WalkChecked(bool forward, bool ranged, bool filtered) {
    const uint32_t startPageNo = c_.CurrentPageNo;
    const int32_t startEntry = c_.CurrentEntry, startRecordNo = c_.RecordNo, startPhys = c_.PhysicalRecordNo;
    // Steps change only the first KeyLength bytes of the current key.
    TKey startKey;
    std::memcpy(startKey.data(), c_.CurrentKey.data(), c_.KeyLength);
    const bool startBof = c_.Bof, startEof = c_.Eof;
    std::unique_ptr<TPageImage> startPage;  // copied when the walk first leaves the leaf
    const int64_t limit = static_cast<int64_t>(c_.GetLastRecordNumber()) + c_.GetIndexPageCount() + 2;
    for (int64_t steps = 0; steps <= limit; ++steps) {
      const bool crossing = forward ? c_.CurrentEntry >= c_.CurrentPage.GetKeyCount() : c_.CurrentEntry <= 1;
      if (crossing && !startPage) startPage = std::make_unique<TPageImage>(c_.CurrentPage);
      bool ok = Step(forward);
      if (ok && ranged && c_.RangeActive) {
        const uint8_t* k = c_.CurrentKey.data();
        ok = forward ? Cmp(k, c_.RangeEndKey.data(), c_.KeyLength) <= 0
                     : Cmp(k, c_.RangeStartKey.data(), c_.KeyLength) >= 0;
      }
      if (!ok) {
        if (startPage) c_.CurrentPage = *startPage;
        c_.CurrentPageNo = startPageNo;
        c_.CurrentEntry = startEntry;
        c_.RecordNo = startRecordNo;
        c_.PhysicalRecordNo = startPhys;
        std::memcpy(c_.CurrentKey.data(), startKey.data(), c_.KeyLength);
        c_.Bof = startBof;
        c_.Eof = startEof;
        return false;
      }
      if (!filtered || Passes()) return true;
    }
    c_.RaiseIndexCorrupt();
  }

  // --- Changes ---------------------------------------------------------------------------------
  TPage* FetchForChange(uint32_t number, int level) { return Fetch(number, level, false); }

  // Recomputes the compression counts of every entry of a leaf.
  void Recompress(TPageImage& p) {
    if (!p.IsCompressedLeaf()) {
      p.RecalcEncodedSize();
      return;
    }
    const uint8_t cmode = p.Layout().Compression;
    for (int i = 1; i <= p.GetKeyCount(); ++i) {
      uint8_t d = 0;
      if ((cmode == kCompressDuplicateByte || cmode == kCompressFull) && i > 1)
        d = static_cast<uint8_t>(CommonPrefixLength(p.GetKey(i - 1), p.GetKey(i), c_.KeyLength));
      const uint8_t t = (cmode == kCompressTrailingByte || cmode == kCompressFull) ? p.TrailingZerosOf(i, d) : 0;
      p.SetPrefixLength(i, d);
      p.SetTrailingCount(i, t);
    }
    p.RecalcEncodedSize();
  }

  // Copies entry i of src into dst after position at (0 = in front).
  static void CopyEntry(const TPageImage& src, int i, TPageImage& dst, int at) {
    int pos = at;
    dst.InsertEntry(src.GetKey(i), pos);
    dst.SetKeyPointer(pos, src.GetKeyPointer(i));
    if (dst.IsNode()) dst.SetSubtreeKeyCount(pos, src.GetSubtreeKeyCount(i));
  }
  static void RemoveEntry(TPageImage& p, int i) {
    int pos = i;
    p.DeleteEntry(pos);
  }

  // The parent entries along the path take key while the changed entry
  // is the first of its page.
  void UpdateParentSeparator(int level, const uint8_t* key) {
    for (int l = level; l > 1 && c_.PathEntries[l] == 1; --l) {
      TPin parent(FetchForChange(c_.PathPages[l - 1], l - 1));
      const int e = c_.PathEntries[l - 1];
      if (e < 1 || e > parent->GetKeyCount()) c_.RaiseIndexCorrupt();
      parent->SetKey(key, e);
    }
  }

  // The descent of a key change: from page number (the root) to the leaf
  // where key belongs, each page fetched for change, the page and entry
  // taken at each level recorded in the cursor's path. onLeaf(leaf,
  // level) sees the leaf while it is pinned. Answers the leaf's level.
  template <class OnLeaf>
  int DescendForChange(uint32_t number, const uint8_t* key, OnLeaf onLeaf) {
    c_.PathPages.fill(0);
    c_.PathEntries.fill(0);
    for (int level = 1;; ++level) {
      if (level > kMaxTreeLevels) c_.RaiseIndexCorrupt();
      TPin page(FetchForChange(number, level));
      c_.PathPages[level] = number;
      if (page->IsLeaf()) {
        onLeaf(*page, level);
        c_.PathLevel = level;
        return level;
      }
      const int e = std::max(1, UpperBound(*page, key, c_.KeyLength) - 1);
      c_.PathEntries[level] = e;
      number = page->GetKeyPointer(e);
    }
  }

  // Every inner page on the recorded path counts one key more (insert) or
  // one fewer below the entry taken.
  void CountOnPath(int leafLevel, bool insert) {
    for (int l = 1; l < leafLevel; ++l) {
      TPin node(FetchForChange(c_.PathPages[l], l));
      if (insert) node->IncSubtreeKeyCount(c_.PathEntries[l]);
      else node->DecSubtreeKeyCount(c_.PathEntries[l]);
    }
  }

  void Insert(const uint8_t* key, uint32_t recordNo) {
    const size_t slot = static_cast<size_t>(c_.CurrentIndex);
    uint32_t number = Root();
    if (number == 0) {
      TPin page(c_.AllocateIndexPage());
      page->SetPageType(kPageRootLeaf);
      int pos = 0;
      page->InsertEntry(key, pos);
      page->SetKeyPointer(pos, recordNo);
      page->UpdateCompressionCounts(pos, true);
      c_.IndexFile().SetRootPage(slot, page.number());
      c_.PathLevel = 1;
      c_.PathPages[1] = page.number();
      c_.PathEntries[1] = 1;
      return;
    }
    const int level = DescendForChange(number, key, [](TPage&, int) {});
    CountOnPath(level, true);
    TPin leaf(FetchForChange(c_.PathPages[level], level));
    int pos = UpperBound(*leaf, key, c_.KeyLength) - 1;
    leaf->InsertEntry(key, pos);
    leaf->SetKeyPointer(pos, recordNo);
    leaf->UpdateCompressionCounts(pos, true);
    c_.PathEntries[level] = pos;
    if (pos == 1) UpdateParentSeparator(level, key);
    if (leaf->IsOverflowing(Payload())) Split(level);
  }

  // Splits the page at level of the path and links the new right half
  // into the parent (splitting it in turn) or under a new root.
  void Split(int level) {
    TPin page(FetchForChange(c_.PathPages[level], level));
    TPin right(c_.AllocateIndexPage());
    const bool node = page->IsNode();
    right->SetPageType(node ? kPageInnerNode : kPageLeaf);
    page->SetPageType(node ? kPageInnerNode : kPageLeaf);
    const int n = page->GetKeyCount();
    const int keep = n - n / 2;
    for (int i = keep + 1; i <= n; ++i) CopyEntry(*page, i, *right, right->GetKeyCount());
    for (int i = n; i > keep; --i) RemoveEntry(*page, i);
    const uint32_t oldNext = page->GetNextPage();
    right->SetNextPage(oldNext);
    if (oldNext != 0) {
      TPin after(FetchForChange(oldNext, node ? 2 : 0));
      after->SetPriorPage(right.number());
    }
    page->SetNextPage(right.number());
    right->SetPriorPage(page.number());
    Recompress(*page);
    Recompress(*right);
    if (page->IsCompressedLeaf()) {
      while (page->IsOverflowing(Payload()) && page->GetKeyCount() > 1) {
        CopyEntry(*page, page->GetKeyCount(), *right, 0);
        RemoveEntry(*page, page->GetKeyCount());
        Recompress(*page);
        Recompress(*right);
      }
      while (right->IsOverflowing(Payload()) && right->GetKeyCount() > 1) {
        CopyEntry(*right, 1, *page, page->GetKeyCount());
        RemoveEntry(*right, 1);
        Recompress(*page);
        Recompress(*right);
      }
    }
    if (page->IsOverflowing(Payload()) || right->IsOverflowing(Payload())) c_.RaiseIndexCorrupt();

    if (level == 1) {
      if (c_.PathLevel >= kMaxTreeLevels) RaiseEngineError(BRDB_TABLEFULL, c_.GetDisplayName());
      TPin root(c_.AllocateIndexPage());
      root->SetPageType(kPageRootNode);
      int pos = 0;
      root->InsertEntry(page->GetKey(1), pos);
      root->SetKeyPointer(pos, page.number());
      root->SetSubtreeKeyCount(pos, static_cast<uint32_t>(page->GetTotalKeyCount()));
      root->InsertEntry(right->GetKey(1), pos);
      root->SetKeyPointer(pos, right.number());
      root->SetSubtreeKeyCount(pos, static_cast<uint32_t>(right->GetTotalKeyCount()));
      c_.IndexFile().SetRootPage(static_cast<size_t>(c_.CurrentIndex), root.number());
      return;
    }
    bool overflow = false;
    {
      TPin parent(FetchForChange(c_.PathPages[level - 1], level - 1));
      int e = c_.PathEntries[level - 1];
      if (e < 1 || e > parent->GetKeyCount() || parent->GetKeyPointer(e) != page.number()) c_.RaiseIndexCorrupt();
      parent->SetSubtreeKeyCount(e, static_cast<uint32_t>(page->GetTotalKeyCount()));
      parent->InsertEntry(right->GetKey(1), e);
      parent->SetKeyPointer(e, right.number());
      parent->SetSubtreeKeyCount(e, static_cast<uint32_t>(right->GetTotalKeyCount()));
      overflow = parent->IsOverflowing(Payload());
    }
    if (overflow) Split(level - 1);
  }

  void Delete(const uint8_t* key) {
    uint32_t number = Root();
    if (number == 0) c_.RaiseIndexCorrupt();
    // The key must be there before any count on the path changes.
    const int level = DescendForChange(number, key, [&](TPage& leaf, int at) {
      const int e = LowerBound(leaf, key, c_.KeyLength);
      if (e > leaf.GetKeyCount() || Cmp(leaf.GetKey(e), key, c_.KeyLength) != 0) c_.RaiseIndexCorrupt();
      c_.PathEntries[at] = e;
    });
    CountOnPath(level, false);
    bool empty = false;
    {
      TPin leaf(FetchForChange(c_.PathPages[level], level));
      const int e = c_.PathEntries[level];
      leaf->UpdateCompressionCounts(e, false);
      RemoveEntry(*leaf, e);
      empty = leaf->GetKeyCount() == 0;
      if (!empty && e == 1) {
        std::vector<uint8_t> first(leaf->GetKey(1), leaf->GetKey(1) + c_.KeyLength);
        UpdateParentSeparator(level, first.data());
      }
    }
    if (empty) RemovePage(level);
  }

  // Frees the (empty) page at level, unlinking it from its siblings and
  // removing its entry from the parent.
  void RemovePage(int level) {
    const uint32_t number = c_.PathPages[level];
    if (level == 1) {
      c_.FreeIndexPage(number);
      c_.IndexFile().SetRootPage(static_cast<size_t>(c_.CurrentIndex), 0);
      return;
    }
    Unlink(number);
    c_.FreeIndexPage(number);
    RemoveNodeEntry(level - 1, c_.PathEntries[level - 1]);
  }

  void Unlink(uint32_t number) {
    TPage* raw = nullptr;
    if (!c_.GetIndexPage(number, raw)) c_.RaiseIndexCorrupt();
    TPin page(raw);
    const uint32_t prior = page->GetPriorPage();
    const uint32_t next = page->GetNextPage();
    if (next != 0) {
      TPage* n = nullptr;
      if (!c_.GetIndexPage(next, n)) c_.RaiseIndexCorrupt();
      TPin p(n);
      if (p->GetPriorPage() != number) c_.RaiseIndexCorrupt();
      p->SetPriorPage(prior);
    }
    if (prior != 0) {
      TPage* n = nullptr;
      if (!c_.GetIndexPage(prior, n)) c_.RaiseIndexCorrupt();
      TPin p(n);
      if (p->GetNextPage() != number) c_.RaiseIndexCorrupt();
      p->SetNextPage(next);
    }
    page->SetPriorPage(0);
    page->SetNextPage(0);
  }

  void RemoveNodeEntry(int level, int e) {
    bool empty = false;
    int count = 0;
    int maxKeys = 0;
    {
      TPin page(FetchForChange(c_.PathPages[level], level));
      if (e < 1 || e > page->GetKeyCount()) c_.RaiseIndexCorrupt();
      RemoveEntry(*page, e);
      count = page->GetKeyCount();
      maxKeys = page->GetMaxKeys(Payload());
      empty = count == 0;
      if (!empty && e == 1) {
        c_.PathEntries[level] = 1;
        std::vector<uint8_t> first(page->GetKey(1), page->GetKey(1) + c_.KeyLength);
        UpdateParentSeparator(level, first.data());
      }
    }
    if (empty) {
      // A node is emptied only when its last child went.
      if (level == 1) {
        c_.FreeIndexPage(c_.PathPages[1]);
        c_.IndexFile().SetRootPage(static_cast<size_t>(c_.CurrentIndex), 0);
      } else {
        RemovePage(level);
      }
      return;
    }
    if (level == 1) {
      CollapseRoot();
    } else if (count < maxKeys / 2) {
      Rebalance(level);
    }
  }

  // A root node with a single entry gives way to its child.
  void CollapseRoot() {
    for (int guard = 0; guard < kMaxTreeLevels; ++guard) {
      const uint32_t rootNo = Root();
      uint32_t child = 0;
      {
        TPin root(FetchForChange(rootNo, 1));
        if (!root->IsNode() || root->GetKeyCount() != 1) return;
        child = root->GetKeyPointer(1);
      }
      {
        TPin c(FetchForChange(child, 2));
        c->SetPageType(c->IsLeaf() ? kPageRootLeaf : kPageRootNode);
        c->SetPriorPage(0);
        c->SetNextPage(0);
      }
      c_.IndexFile().SetRootPage(static_cast<size_t>(c_.CurrentIndex), child);
      c_.FreeIndexPage(rootNo);
    }
  }

  // Merges an under-full node with a sibling under the same parent, or
  // shares the entries of both evenly.
  void Rebalance(int level) {
    int idx = c_.PathEntries[level - 1];
    uint32_t parentNo = c_.PathPages[level - 1];
    uint32_t siblingNo = 0;
    bool withPrior = false;
    {
      TPin parent(FetchForChange(parentNo, level - 1));
      if (idx < 1 || idx > parent->GetKeyCount() || parent->GetKeyPointer(idx) != c_.PathPages[level])
        c_.RaiseIndexCorrupt();
      if (parent->GetKeyCount() < 2) return;  // no sibling under this parent
      withPrior = idx > 1;
      siblingNo = parent->GetKeyPointer(withPrior ? idx - 1 : idx + 1);
    }
    const uint32_t nodeNo = c_.PathPages[level];
    bool merged = false;
    {
      TPin node(FetchForChange(nodeNo, level));
      TPin sib(FetchForChange(siblingNo, level));
      if (!node->IsNode() || !sib->IsNode()) c_.RaiseIndexCorrupt();
      if (withPrior ? (sib->GetNextPage() != nodeNo || node->GetPriorPage() != siblingNo)
                    : (sib->GetPriorPage() != nodeNo || node->GetNextPage() != siblingNo))
        c_.RaiseIndexCorrupt();
      const int maxKeys = node->GetMaxKeys(Payload());
      const int total = node->GetKeyCount() + sib->GetKeyCount();
      TPin parent(FetchForChange(parentNo, level - 1));
      if (total < maxKeys) {
        if (withPrior) {
          for (int i = 1; i <= node->GetKeyCount(); ++i) CopyEntry(*node, i, *sib, sib->GetKeyCount());
          parent->SetSubtreeKeyCount(idx - 1, static_cast<uint32_t>(sib->GetTotalKeyCount()));
        } else {
          for (int i = node->GetKeyCount(); i >= 1; --i) CopyEntry(*node, i, *sib, 0);
          parent->SetKey(sib->GetKey(1), idx + 1);
          parent->SetSubtreeKeyCount(idx + 1, static_cast<uint32_t>(sib->GetTotalKeyCount()));
        }
        merged = true;
      } else if (withPrior) {
        const int target = (total + 1) / 2;  // the prior page's share
        while (sib->GetKeyCount() > target) {
          CopyEntry(*sib, sib->GetKeyCount(), *node, 0);
          RemoveEntry(*sib, sib->GetKeyCount());
        }
        while (sib->GetKeyCount() < target) {
          CopyEntry(*node, 1, *sib, sib->GetKeyCount());
          RemoveEntry(*node, 1);
        }
        parent->SetKey(node->GetKey(1), idx);
        parent->SetSubtreeKeyCount(idx - 1, static_cast<uint32_t>(sib->GetTotalKeyCount()));
        parent->SetSubtreeKeyCount(idx, static_cast<uint32_t>(node->GetTotalKeyCount()));
      } else {
        const int target = total / 2;  // the node's share
        while (node->GetKeyCount() < target) {
          CopyEntry(*sib, 1, *node, node->GetKeyCount());
          RemoveEntry(*sib, 1);
        }
        while (node->GetKeyCount() > target) {
          CopyEntry(*node, node->GetKeyCount(), *sib, 0);
          RemoveEntry(*node, node->GetKeyCount());
        }
        parent->SetKey(sib->GetKey(1), idx + 1);
        parent->SetSubtreeKeyCount(idx, static_cast<uint32_t>(node->GetTotalKeyCount()));
        parent->SetSubtreeKeyCount(idx + 1, static_cast<uint32_t>(sib->GetTotalKeyCount()));
      }
    }
    if (merged) {
      Unlink(nodeNo);
      c_.FreeIndexPage(nodeNo);
      RemoveNodeEntry(level - 1, idx);
    }
  }

  // --- Verification ------------------------------------------------------------------------------
  struct TVerify {
    std::set<uint32_t> seen;
    std::vector<std::vector<uint32_t>> levels;  // pages per level, in key order
    std::vector<uint8_t> lastKey;
    bool haveLast = false;
    bool checkRecords = true;
    std::string why;
  };

  bool VerifyPage(TVerify& v, uint32_t number, int level, const uint8_t* parentKey, int64_t expected) {
    if (level > kMaxTreeLevels) return Fail(v, "too deep");
    if (number == 0 || number > static_cast<uint32_t>(c_.GetIndexPageCount())) return Fail(v, "page out of range");
    if (!v.seen.insert(number).second) return Fail(v, "page met twice");
    TPage* raw = nullptr;
    if (!c_.GetIndexPage(number, raw)) return Fail(v, "retry");
    TPin page(raw);
    const uint8_t t = page->GetPageType();
    const bool typeOk = level == 1 ? (t == kPageRootNode || t == kPageRootLeaf) : (t == kPageInnerNode || t == kPageLeaf);
    if (!typeOk) return Fail(v, "wrong page type");
    if (page->GetKeyCount() == 0) return Fail(v, "empty page");
    if (page->Layout().KeySize != c_.KeyLength) return Fail(v, "wrong layout");
    if (static_cast<int>(v.levels.size()) < level) v.levels.resize(static_cast<size_t>(level));
    v.levels[static_cast<size_t>(level - 1)].push_back(number);
    if (parentKey != nullptr && std::memcmp(parentKey, page->GetKey(1), c_.KeyLength) != 0)
      return Fail(v, "separator differs from the child's first key");
    const int count = page->GetKeyCount();
    if (page->IsLeaf()) {
      for (int i = 1; i <= count; ++i) {
        const uint8_t* k = page->GetKey(i);
        if (v.haveLast && Cmp(v.lastKey.data(), k, c_.KeyLength) >= 0) return Fail(v, "keys out of order");
        v.lastKey.assign(k, k + c_.KeyLength);
        v.haveLast = true;
        const uint32_t r = page->GetKeyPointer(i);
        if (v.checkRecords && (r == 0 || r > static_cast<uint32_t>(c_.GetLastRecordNumber())))
          return Fail(v, "record number out of range");
      }
      if (page->IsOverflowing(Payload())) return Fail(v, "page overflows");
      return expected < 0 || expected == count ? true : Fail(v, "leaf count differs");
    }
    int64_t sum = 0;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<std::pair<uint32_t, int64_t>> children;
    for (int i = 1; i <= count; ++i) {
      keys.emplace_back(page->GetKey(i), page->GetKey(i) + c_.KeyLength);
      // Full-text nodes carry no subtree counts: nothing to check there.
      children.emplace_back(page->GetKeyPointer(i), c_.IsTextIndex ? int64_t{-1} : int64_t{page->GetSubtreeKeyCount(i)});
      sum += page->GetSubtreeKeyCount(i);
    }
    if (expected >= 0 && sum != expected) return Fail(v, "subtree counts differ");
    if (page->IsOverflowing(Payload())) return Fail(v, "page overflows");
    for (size_t i = 0; i < children.size(); ++i) {
      if (!VerifyPage(v, children[i].first, level + 1, keys[i].data(), children[i].second)) return false;
    }
    return true;
  }

  bool Fail(TVerify& v, const char* why) {
    v.why = why;
    return false;
  }

 private:
  TDataCursor& c_;
};

}  // namespace brdb
