// TIndexTree: one index's B-tree, its key description, range keys and a
// position in it.
//
// Shape: a one-page tree is a root leaf (type 3); otherwise a root node
// (type 0), inner nodes (1) and leaves (2). A leaf entry is (key, record
// number); a node entry is (separator = first key of the child's subtree,
// child page, subtree key count). Pages of one level are linked in key
// order across parents. The logical position (rank) of a key is the sum of
// the subtree counts left of the path plus its place in the leaf.
//
// Pages come pinned from the index file's cache and are released by TPin.
// Every fetch checks the page number against the file, and the page's
// type, key count and layout against what the descent expects; descents
// stop after kMaxTreeLevels levels and chain walks after as many pages as
// the file holds, so a damaged file raises BRDB_INDEXCORRUPT.
//
// The tree knows nothing of records, filters or locks: its owner (the
// cursor) hands it the index file and the reader through ITreeHost, says
// whether a walk stops at the range keys and which records pass
// (TTreeFilter), and takes the position over after a move. Changes run
// under the table's write lock, which the owner takes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/records_bitmap.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/table_reader.h"

namespace brdb {

class TDataFile;

// Largest key of any index, and the key buffers.
inline constexpr size_t kKeyBufferSize = kMaxKeySize;  // 4106
inline constexpr int kMaxTreeLevels = 64;
using TKey = std::array<uint8_t, kKeyBufferSize>;

// What a tree needs from its owner: the index file (asked for on every
// use, since the owner's table may replace it), the data file whose
// records the next keys name (a hint for prefetching; nullptr for none),
// the reader on whose behalf pages are fetched, the highest record number
// (bounds checks) and the table name its errors carry.
class ITreeHost {
 public:
  virtual TIndexFile& TreeIndexFile() const = 0;
  virtual const TDataFile* TreeDataFile() const = 0;
  virtual ITableReader* TreeReader() = 0;
  virtual int32_t TreeLastRecord() const = 0;
  virtual std::string TreeTableName() const = 0;

 protected:
  ~ITreeHost() = default;
};

// Key description of the selected index.
struct TKeyDescription {
  // Slot of the index (0 primary, 1..30 secondary, 31 full text,
  // kNaturalOrder, kNoIndexChosen).
  int32_t Slot = kNoIndexChosen;
  std::string Name;
  uint16_t Length = 0;
  uint8_t FieldCount = 0;
  std::array<uint16_t, kMaxIndexKeyFields> Fields{};  // table field numbers
  uint8_t Compression = 0;
  bool Descending = false;
  bool Unique = false;
  bool NoCase = false;
  std::array<TFieldDefinition, kMaxIndexKeyFields> FieldDefs{};
  std::array<uint16_t, kMaxIndexKeyFields> FieldSizes{};  // key bytes per field
  std::array<bool, kMaxIndexKeyFields> FieldDescending{};
  bool FullText = false;
  // Locale of string comparisons (0 = byte order).
  uint32_t LocaleId = 0;
};

// The records a walk may stop on: every record without a bitmap; with a
// key list (the sorted keys of the passing records of this index) steps
// jump through it.
struct TTreeFilter {
  const TRecordsBitmap* Bitmap = nullptr;
  const std::vector<std::vector<uint8_t>>* KeyList = nullptr;
};

// Unpins a page when it goes out of scope.
class TPin {
 public:
  TPin() = default;
  explicit TPin(TPage* p) : p_(p) {}
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  ~TPin();
  TPage* operator->() const { return p_; }
  TPage& operator*() const { return *p_; }
  TPage* get() const { return p_; }
  uint32_t number() const { return static_cast<uint32_t>(p_->Number); }

 private:
  TPage* p_ = nullptr;
};

// A place in a leaf found by a search: page copy, entry, rank.
struct TLeafPos {
  bool valid = false;
  TPageImage page;
  uint32_t pageNo = 0;
  int entry = 0;
  int64_t pos = 0;  // logical position of the entry
  const uint8_t* Key() const { return page.GetKey(entry); }
  uint32_t Record() const { return page.GetKeyPointer(entry); }
};

class TIndexTree {
 public:
  explicit TIndexTree(ITreeHost& host) : host_(host) {}
  TIndexTree(const TIndexTree&) = delete;
  TIndexTree& operator=(const TIndexTree&) = delete;

  // ===== Key description ===================================================================
  const TKeyDescription& Key() const { return key_; }
  int32_t Slot() const { return key_.Slot; }
  uint16_t KeyLength() const { return key_.Length; }
  // Takes the description of slot from its descriptor (fieldOf answers
  // the table's definition of a key field number). BRDB_INDEXCORRUPT when
  // a field is missing or the fields do not add up to the key size; the
  // description is then empty.
  void Select(int32_t slot, const TIndexDescriptor& d, uint32_t localeId,
              const std::function<const TFieldDefinition*(uint16_t)>& fieldOf);
  // An empty description for natural order, or none chosen yet.
  void SelectNone(int32_t slot);
  // -1, 0, 1 over at most length bytes of two keys, field by field:
  // descending fields reversed, string fields compared under the locale.
  int CompareKeys(const uint8_t* a, const uint8_t* b, int length) const;
  // First entry whose key is not below (is above) key (1..count+1).
  int LowerBound(const TPageImage& p, const uint8_t* key, int length) const;
  int UpperBound(const TPageImage& p, const uint8_t* key, int length) const;

  // ===== Range keys ===========================================================================
  // Full keys of the range bounds; whether a walk stops at them is the
  // caller's choice (bounded).
  const TKey& RangeStart() const { return rangeStart_; }
  const TKey& RangeEnd() const { return rangeEnd_; }
  void SetRangeStart(const uint8_t* key) { SetRangeStart(key, key_.Length); }
  void SetRangeEnd(const uint8_t* key) { SetRangeEnd(key, key_.Length); }
  // n bytes of a bound, the rest zero.
  void SetRangeStart(const uint8_t* key, size_t n);
  void SetRangeEnd(const uint8_t* key, size_t n);
  void ClearRangeKeys();
  bool KeyInRange(const uint8_t* key) const;

  // ===== Position =============================================================================
  // PathPages[l]/PathEntries[l] hold the page and entry chosen at level l
  // (1 = root) by the last descent; Page is a copy of the current leaf.
  struct TPosition {
    TPageImage Page;
    uint32_t PageNo = 0;
    int32_t Entry = 0;
    int64_t Rank = 0;
    TKey CurrentKey{};
    int PathLevel = 1;
    std::array<uint32_t, kMaxTreeLevels + 1> PathPages{};
    std::array<int32_t, kMaxTreeLevels + 1> PathEntries{};
  };
  const TPosition& Position() const { return pos_; }
  void RestorePosition(const TPosition& p) { pos_ = p; }
  void ClearPosition();
  // On an entry of a leaf copy.
  bool HasPosition() const { return pos_.PageNo != 0; }
  bool OnEntry() const { return pos_.PageNo != 0 && pos_.Entry >= 1 && pos_.Entry <= pos_.Page.GetKeyCount(); }
  uint32_t PageNo() const { return pos_.PageNo; }
  int32_t Entry() const { return pos_.Entry; }
  const TPageImage& Leaf() const { return pos_.Page; }
  int64_t Rank() const { return pos_.Rank; }
  // The key of the position (KeyLength bytes, zero behind them).
  const TKey& CurrentKey() const { return pos_.CurrentKey; }
  // Sets the key without a place in the tree (a position taken over from
  // elsewhere); n bytes, the rest zero.
  void SetCurrentKey(const uint8_t* key, size_t n);
  // The key at the current entry of the leaf copy (the position's key
  // when there is no entry).
  const uint8_t* EntryKey() const { return OnEntry() ? pos_.Page.GetKey(pos_.Entry) : pos_.CurrentKey.data(); }
  // Record number of the current entry (0 without one).
  uint32_t EntryRecord() const { return OnEntry() ? pos_.Page.GetKeyPointer(pos_.Entry) : 0; }
  // Keys stepped over since the tree was made.
  uint64_t StepCount() const { return stepCount_; }

  // ===== Searches and moves ===================================================================
  enum class TFind { LowerBound, UpperLast, First, Last, Position };
  // Finds (without moving) the first key not below key over length bytes
  // (LowerBound), the last not above it (UpperLast), the first or last key,
  // or the key of rank n (Position); invalid when there is none. Retries a
  // descent the cache asks to repeat (BRDB_INDEXCORRUPT after 3).
  TLeafPos Find(TFind mode, const uint8_t* key = nullptr, int length = 0, int64_t n = 0);
  // Moves onto a found place; p's page copy is taken over.
  void MoveTo(TLeafPos& p);
  // Simple seeks over the whole index: first / last key, the first key
  // equal over length bytes; false (position unchanged) when none.
  bool SeekFirst();
  bool SeekLast();
  bool SeekEqual(const uint8_t* key, int length);
  // Moves onto the first key not below key when it is not above last
  // (both full length); false, position unchanged, otherwise.
  bool SeekLowerBoundUpTo(const uint8_t* key, const uint8_t* last);
  // One key forward or back; false (no move) at the end of the index.
  bool Step(bool forward);
  // Steps until a key that passes filter, stopping at the range keys when
  // bounded; restores the position and answers false when there is none.
  bool StepChecked(bool forward, bool bounded, const TTreeFilter& filter);
  // Steps forward until a key that passes filter and is not above last
  // (compared over the key length); restores the position and answers
  // false when there is none. The bound is the caller's, not the range's.
  bool StepCheckedUpTo(const uint8_t* last, const TTreeFilter& filter);
  // Positions on the first (last) key of filter's key list: 1 done, -1 the
  // list is absent or does not match the index (the caller goes the long
  // way).
  int SeekKeyListEnd(bool first, const TTreeFilter& filter);

  // ===== Counts ================================================================================
  uint32_t Root() const;
  // Keys of the index (the root's count).
  int64_t TotalKeys();
  // Keys in [s, e] (full key comparison).
  int64_t CountInInterval(const uint8_t* s, const uint8_t* e);
  // The key is in the index.
  bool Contains(const uint8_t* key);

  // ===== Changes (under the table write lock) =================================================
  // Adds key with its record number (uniqueness is the caller's check).
  void Insert(const uint8_t* key, uint32_t recordNo);
  // Removes key; BRDB_INDEXCORRUPT when it is not in the index.
  void Delete(const uint8_t* key);

  // ===== Pages and checks ======================================================================
  // Pinned page access: BRDB_INDEXCORRUPT for a number outside the file,
  // false when the cache asks for a retry. Give every page back with
  // ReleasePage (or a TPin).
  bool GetPage(uint32_t number, TPage*& page);
  static void ReleasePage(TPage* page);
  // A page checked for the level it is met at (1 = root, 0 = a sibling
  // leaf, else node or leaf); allowRetry: a retry request is thrown as
  // TRetryDescent (else BRDB_INDEXCORRUPT).
  TPage* Fetch(uint32_t number, int level, bool allowRetry);
  size_t Payload() const;
  // Whole-tree check: separators equal the first key of their child,
  // counts add up, links are consistent, record numbers in 1..last
  // record, keys ascending. False at the first fault (why tells which).
  bool Verify(std::string* why);
  // From entry, consecutive entries whose record numbers rise (fall) by
  // one, at most max.
  static int CountAdjacentRecords(const TPageImage& page, int max, bool forward, int entry);
  [[noreturn]] void RaiseCorrupt() const;
  [[noreturn]] void RaiseError(int code) const;

  struct TRetryDescent {};

 private:
  TLeafPos Descend(TFind mode, const uint8_t* key, int length, int64_t n, bool allowRetry);
  // The same into r, whose buffers are reused.
  void DescendInto(TLeafPos& r, TFind mode, const uint8_t* key, int length, int64_t n, bool allowRetry);
  template <class F>
  auto WithRetry(F f);
  int StepThroughKeyList(bool forward, const TTreeFilter& filter);
  // bound: the last (first) key a forward (backward) walk may stop on,
  // nullptr for none.
  bool WalkChecked(bool forward, const uint8_t* bound, const TTreeFilter& filter);
  void PrefetchAhead(bool forward);
  TIndexFile& File() const { return host_.TreeIndexFile(); }
  TPage* AllocatePage();
  void FreePage(uint32_t number);
  void SetRoot(uint32_t page);
  void Recompress(TPageImage& p) const;
  void UpdateParentSeparator(int level, const uint8_t* key);
  template <class OnLeaf>
  int DescendForChange(uint32_t number, const uint8_t* key, OnLeaf onLeaf);
  void CountOnPath(int leafLevel, bool insert);
  void Split(int level);
  void RemovePage(int level);
  void Unlink(uint32_t number);
  void RemoveNodeEntry(int level, int e);
  void CollapseRoot();
  void Rebalance(int level);
  struct TVerify;
  bool VerifyPage(TVerify& v, uint32_t number, int level, const uint8_t* parentKey, int64_t expected);

  ITreeHost& host_;
  TKeyDescription key_;
  TKey rangeStart_{};
  TKey rangeEnd_{};
  TPosition pos_;
  uint64_t stepCount_ = 0;
  // The selected key compares as its bytes (no descending field, no
  // string compared under a locale, not full text).
  bool plainKey_ = false;
  // The landing place of SeekLowerBoundUpTo, kept for its buffers.
  TLeafPos seek_;
};

}  // namespace brdb
