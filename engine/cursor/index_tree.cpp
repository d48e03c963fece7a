// The B-tree algorithms of TIndexTree: descents, steps, insertion with
// page splits, deletion with unlinking and rebalancing, counts and the
// whole-tree check.
#include "engine/cursor/index_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/key_encoding.h"
#include "engine/foundation/os_services.h"
#include "engine/storage/data_file.h"

namespace brdb {

namespace {

// Number of times WithRetry runs a descent in all: the first two failures to get a page start it
// again, the third raises the corrupt-index error.
constexpr int kDescentAttempts = 3;

// Reduces a result to -1, 0 or 1. CompareKeys negates results for descending fields, and memcmp
// promises only a sign, so the value is normalized before it is negated.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Zero bytes compare as equal without touching either pointer.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) { return n == 0 ? 0 : Sign(std::memcmp(a, b, n)); }

// Copies entry i of src into dst after position at (0 = in front).
void CopyEntry(const TPageImage& src, int i, TPageImage& dst, int at) {
  // InsertEntry takes its position by reference: it puts the entry behind pos and leaves pos on
  // the new entry, so the setters below address the right one. Compression counts are not carried
  // over; a caller that copies between leaves has to run Recompress afterwards.
  int pos = at;
  dst.InsertEntry(src.GetKey(i), pos);
  dst.SetKeyPointer(pos, src.GetKeyPointer(i));
  if (dst.IsNode()) dst.SetSubtreeKeyCount(pos, src.GetSubtreeKeyCount(i));
}

void RemoveEntry(TPageImage& p, int i) {
  int pos = i;
  p.DeleteEntry(pos);
}

// The records of a key range lie anywhere in the data file, so each one
// read is a cold cache lookup (table slot, buffer, data, recency links,
// one after the other). The next keys of the leaf name the records the
// walk reads next: their lookups are started in stages a few steps ahead
// so that their memory latency overlaps. Hints only.
constexpr int kPrefetchStages = 4;
// Steps between two stages of one record: a step alone is too short for a
// memory access.
constexpr int kPrefetchSpacing = 2;

}  // namespace

// The page is given back on every way out of the scope, including the TRetryDescent exception, so
// code holding a TPin needs no release of its own.
TPin::~TPin() { TIndexTree::ReleasePage(p_); }

// --- Key description ---------------------------------------------------------------------------------

namespace {

// Empties a key description in place (the field definitions behind the
// field count are left as they are: nothing reads them), so that
// switching indexes costs no construction of a whole description.
void ClearKey(TKeyDescription& k, int32_t slot) {
  k.Slot = slot;
  k.Name.clear();
  k.Length = 0;
  k.FieldCount = 0;
  k.Fields.fill(0);
  k.FieldSizes.fill(0);
  k.FieldDescending.fill(false);
  k.Compression = 0;
  k.Descending = k.Unique = k.NoCase = k.FullText = false;
}

}  // namespace

// With a key length of zero, CompareKeys finds any two keys equal, so nothing should be searched
// until Select has filled the description.
void TIndexTree::SelectNone(int32_t slot) {
  ClearKey(key_, slot);
  plainKey_ = false;
}

// Builds the key description from the index descriptor. Each check that fails after fields were
// copied empties the description again before raising, so no half-built key stays selected.
void TIndexTree::Select(int32_t slot, const TIndexDescriptor& d, uint32_t localeId,
                        const std::function<const TFieldDefinition*(uint16_t)>& fieldOf) {
  // KeySize is checked before it is used as an offset into the current key, and KeyFieldCount
  // before it indexes the fixed field arrays.
  if (d.IsEmpty() || d.KeySize > kMaxKeySize || d.KeyFieldCount > kMaxIndexKeyFields) RaiseCorrupt();
  TKeyDescription& k = key_;
  ClearKey(k, slot);
  // Stays false until the whole description has passed its checks; the byte comparison is switched
  // on only at the end.
  plainKey_ = false;
  k.Name = d.Name;
  k.Length = d.KeySize;
  k.FieldCount = d.KeyFieldCount;
  k.Compression = d.Compression;
  k.Descending = d.Descending != 0;
  k.Unique = d.Unique != 0;
  k.NoCase = d.CaseInsensitive != 0;
  k.FullText = d.FullText != 0;
  k.LocaleId = localeId;
  // The fields must fit the key size the descriptor states, so that key
  // building never writes outside it.
  uint32_t used = k.Unique || k.FullText ? 0 : 4;
  // Each field takes its value size plus one byte in front of it, and a non-unique key takes 4
  // bytes more. Fields of 4 and 20 bytes in a non-unique index give 4 + 5 + 21 = 30, which must
  // equal the stated key size. Full-text keys have a fixed layout and skip the loop.
  for (int i = 0; i < k.FieldCount && !k.FullText; ++i) {
    k.Fields[i] = d.KeyFields[i];
    k.FieldDescending[i] = d.DescendingFields[i] != 0;
    const TFieldDefinition* f = fieldOf(d.KeyFields[i]);
    if (f == nullptr) {
      ClearKey(k, slot);
      RaiseCorrupt();
    }
    k.FieldDefs[i] = *f;
    k.FieldSizes[i] = GetFieldKeySize(*f);
    used += k.FieldSizes[i] + 1u;
  }
  // The size must match exactly: a smaller sum is refused as well as a larger one, because
  // CompareKeys derives the field offsets from these sizes.
  if (k.FullText ? k.Length != kFullTextKeySize : used != k.Length) {
    ClearKey(k, slot);
    RaiseCorrupt();
  }
  // Past the key length the current key stays zero; steps rely on it.
  std::fill(pos_.CurrentKey.begin() + k.Length, pos_.CurrentKey.end(), uint8_t{0});
  // Without descending fields and locale-compared strings, comparing
  // field by field is comparing the bytes.
  plainKey_ = !k.FullText;
  for (int i = 0; i < k.FieldCount && plainKey_; ++i)
    if (k.FieldDescending[i] || (k.FieldDefs[i].DataType == kTypeString && k.LocaleId != 0)) plainKey_ = false;
}

// Orders two keys by their first length bytes, so a shorter length compares a prefix. Only the
// per-field descending flags reverse the result; the index-wide Descending flag is not looked at
// here. Every search, range test and order check in the tree goes through this method, so a change
// here changes which trees count as sorted.
int TIndexTree::CompareKeys(const uint8_t* a, const uint8_t* b, int length) const {
  const TKeyDescription& k = key_;
  // A length above the key length is cut to it, and a negative one compares nothing and answers
  // equal.
  if (plainKey_) return CompareBytes(a, b, static_cast<size_t>(std::clamp<int>(std::min<int>(length, k.Length), 0, k.Length)));
  // A full-text key is compared in three parts: 3 bytes, the string from offset 3 with a limit of
  // 61 (3 + 61 = 64), then up to 4 bytes from offset 64. The length argument plays no role in this
  // branch.
  if (k.FullText) {
    int r = CompareBytes(a, b, 3);
    if (r == 0) {
      r = Sign(CompareLocaleStrings(k.LocaleId, reinterpret_cast<const char*>(a + 3),
                                    reinterpret_cast<const char*>(b + 3), false, 61));
    }
    if (r == 0) r = CompareBytes(a + 64, b + 64, std::min<size_t>(4, k.Length > 64 ? k.Length - 64u : 0));
    return r;
  }
  const int limit = std::min<int>(length, k.Length);
  int p = 0;
  // p is the offset of the byte in front of field i. With field sizes 4 and 10 the fields start at
  // 0 and 5 and end at 16; a limit of 5 compares the first field alone.
  for (int i = 0; i < k.FieldCount && p < limit; ++i) {
    const int size = k.FieldSizes[i];
    const bool desc = k.FieldDescending[i];
    int r = 0;
    if (k.FieldDefs[i].DataType == kTypeString && k.LocaleId != 0) {
      // The byte in front of the value decides first; the strings are compared by locale only when
      // it is equal and the limit reaches past it.
      r = CompareBytes(a + p, b + p, 1);
      if (r == 0 && p + 1 < limit) {
        const int n = std::min(size, limit - p - 1);
        // Both values are cut at n bytes; a terminator within them ends
        // the string earlier.
        std::string sa(reinterpret_cast<const char*>(a + p + 1), strnlen(reinterpret_cast<const char*>(a + p + 1), n));
        std::string sb(reinterpret_cast<const char*>(b + p + 1), strnlen(reinterpret_cast<const char*>(b + p + 1), n));
        r = Sign(CompareLocaleStrings(k.LocaleId, sa.c_str(), sb.c_str(), false, 0));
      }
    } else {
      // The leading byte and the value are compared in one go, cut where the limit ends within the
      // field.
      r = CompareBytes(a + p, b + p, static_cast<size_t>(std::min(size + 1, limit - p)));
    }
    // The reversal covers the leading byte too, so a descending field is turned around as a whole.
    if (r != 0) return desc ? -r : r;
    p += size + 1;
  }
  // What follows the fields, such as the RecordID of a non-unique key, breaks ties in ascending
  // byte order even when the fields are descending. A limit that ends within the fields never gets
  // here.
  if (p < limit) return CompareBytes(a + p, b + p, static_cast<size_t>(limit - p));
  return 0;
}

// Answers the first entry whose key is not less than key, or the key count plus one if there is
// none. In a page with 10, 20, 20, 30, searching 20 gives 2 and searching 31 gives 5.
int TIndexTree::LowerBound(const TPageImage& p, const uint8_t* key, int length) const {
  // Entries are numbered from 1. Entries below lo are known to be less than the key and those from
  // hi on are not, so the loop ends with both on the answer.
  int lo = 1, hi = p.GetKeyCount() + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (CompareKeys(p.GetKey(mid), key, length) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Answers the first entry greater than key, so the entry before it is the last one not greater. In
// a page with 10, 20, 20, 30, searching 20 gives 4; searching 5 gives 1, which leaves 0 as the
// entry before.
int TIndexTree::UpperBound(const TPageImage& p, const uint8_t* key, int length) const {
  int lo = 1, hi = p.GetKeyCount() + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (CompareKeys(p.GetKey(mid), key, length) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// --- Range keys --------------------------------------------------------------------------------------

void TIndexTree::SetRangeStart(const uint8_t* key, size_t n) {
  // Clearing first keeps the tail of a longer earlier key from remaining behind a shorter new one.
  // Input longer than the buffer is cut.
  rangeStart_.fill(0);
  std::memcpy(rangeStart_.data(), key, std::min(n, rangeStart_.size()));
}

void TIndexTree::SetRangeEnd(const uint8_t* key, size_t n) {
  rangeEnd_.fill(0);
  std::memcpy(rangeEnd_.data(), key, std::min(n, rangeEnd_.size()));
}

void TIndexTree::ClearRangeKeys() {
  rangeStart_.fill(0);
  rangeEnd_.fill(0);
}

bool TIndexTree::KeyInRange(const uint8_t* key) const {
  // Both bounds belong to the range, and the comparison uses the full key length.
  return CompareKeys(key, rangeStart_.data(), key_.Length) >= 0 && CompareKeys(key, rangeEnd_.data(), key_.Length) <= 0;
}

// --- Position ----------------------------------------------------------------------------------------

void TIndexTree::ClearPosition() {
  pos_.Page = TPageImage();
  // Page number 0 is the mark for having no position; Step answers false on it.
  pos_.PageNo = 0;
  pos_.Entry = 0;
  pos_.Rank = 0;
  pos_.CurrentKey.fill(0);
}

// Changes only the key, not the page, entry or rank. StepThroughKeyList searches from this key,
// whereas Step moves from the page and entry.
void TIndexTree::SetCurrentKey(const uint8_t* key, size_t n) {
  pos_.CurrentKey.fill(0);
  std::memcpy(pos_.CurrentKey.data(), key, std::min(n, pos_.CurrentKey.size()));
}

// --- Pages -------------------------------------------------------------------------------------------

bool TIndexTree::GetPage(uint32_t number, TPage*& page) {
  page = nullptr;
  // Special selections such as natural order have no index slot, and the slot is used to address
  // the file, so it must be in range first.
  if (key_.Slot < 0 || key_.Slot >= static_cast<int32_t>(kIndexSlotCount)) RaiseCorrupt();
  TIndexFile& file = File();
  // Page numbers run from 1 to the buffer count; 0 means no page. A damaged pointer is caught here
  // before anything is read.
  if (number == 0 || number > static_cast<uint32_t>(file.GetBufferCount())) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  // False means the buffer could not be had this time. The caller decides whether to start over or
  // to raise the error.
  if (!file.GetBuffer(host_.TreeReader(), key_.Slot, static_cast<int32_t>(number), false, TReadDirection::None, buffer))
    return false;
  page = static_cast<TPage*>(buffer);
  return true;
}

void TIndexTree::ReleasePage(TPage* page) { TBufferedFile::ReleaseBuffer(page); }

// Gets a page and checks that it fits its place. Level 1 accepts only root types, level 0 only a
// plain leaf (used for siblings), and any other level an inner node or a leaf. The caller has to
// release the page, normally by putting it straight into a TPin.
TPage* TIndexTree::Fetch(uint32_t number, int level, bool allowRetry) {
  TPage* page = nullptr;
  if (!GetPage(number, page)) {
    // Only descents that run under WithRetry may pass allowRetry, since nothing else in this code
    // catches this exception.
    if (allowRetry) throw TRetryDescent{};
    RaiseCorrupt();
  }
  const uint8_t t = page->GetPageType();
  const bool typeOk = level == 1   ? (t == kPageRootNode || t == kPageRootLeaf)
                      : level == 0 ? t == kPageLeaf
                                   : (t == kPageInnerNode || t == kPageLeaf);
  // An empty page is refused, so callers can read entry 1 without testing for it. A page emptied
  // by a deletion therefore can't be fetched here any more; Unlink uses GetPage instead.
  if (!typeOk || page->GetKeyCount() == 0 || page->Layout().KeySize != key_.Length) {
    // No TPin owns the page yet, so it has to be released by hand before the error leaves the
    // method.
    ReleasePage(page);
    RaiseCorrupt();
  }
  return page;
}

uint32_t TIndexTree::Root() const { return File().GetRootPage(static_cast<size_t>(key_.Slot)); }
size_t TIndexTree::Payload() const { return File().PayloadSize(); }
TPage* TIndexTree::AllocatePage() { return File().AllocatePage(key_.Slot); }
void TIndexTree::FreePage(uint32_t number) { File().FreePage(number, key_.Slot); }
void TIndexTree::SetRoot(uint32_t page) { File().SetRootPage(static_cast<size_t>(key_.Slot), page); }
void TIndexTree::RaiseCorrupt() const { RaiseError(BRDB_INDEXCORRUPT); }
void TIndexTree::RaiseError(int code) const { RaiseEngineError(code, host_.TreeTableName()); }

// --- Descents ----------------------------------------------------------------------------------------

TLeafPos TIndexTree::Descend(TFind mode, const uint8_t* key, int length, int64_t n, bool allowRetry) {
  TLeafPos r;
  DescendInto(r, mode, key, length, n, allowRetry);
  return r;
}

// Walks from the root to a leaf and copies that leaf into r. The path in pos_ is overwritten on
// the way, but page, entry, rank and current key stay, so a failed search leaves the caller's
// position alone. An empty tree or a target off either end gives valid = false.
void TIndexTree::DescendInto(TLeafPos& r, TFind mode, const uint8_t* key, int length, int64_t n, bool allowRetry) {
  r.valid = false;
  uint32_t number = Root();
  if (number == 0) return;
  // Rank, counted from 1, of the first key below the current page. Each level adds the counts of
  // the children passed over: with counts 100, 80 and 90, taking the third child makes base 181.
  int64_t base = 1;
  for (int level = 1;; ++level) {
    // Limits the depth, so that child pointers forming a circle end in an error rather than an
    // endless loop.
    if (level > kMaxTreeLevels) RaiseCorrupt();
    // The pin lasts for one turn of the loop: a page is released before its child is fetched.
    TPin page(Fetch(number, level, allowRetry));
    pos_.PathPages[level] = number;
    const int count = page->GetKeyCount();
    if (page->IsNode()) {
      int e = 1;
      switch (mode) {
        // Takes the child before the first separator that is not less than the key. When a
        // separator equals the key, or a key prefix is searched, matching keys may already begin
        // at the end of the child before it. If they don't, the step to the next leaf below finds
        // them.
        case TFind::LowerBound: e = std::max(1, LowerBound(*page, key, length) - 1); break;
        // Takes the last child whose first key is not greater than the key, or the first child if
        // all separators are greater.
        case TFind::UpperLast: e = std::max(1, UpperBound(*page, key, length) - 1); break;
        case TFind::First: e = 1; break;
        case TFind::Last: e = count; break;
        case TFind::Position: {
          int64_t before = 0;
          e = count;
          for (int i = 1; i <= count; ++i) {
            const int64_t s = page->GetSubtreeKeyCount(i);
            // n - base is the number of keys to skip below this page. For n = 150, base 1 and
            // counts 100 and 80, 149 is not below 100, then 49 is below 80, so child 2 is taken
            // with base 101, and a leaf there gives entry 50. A number past the end falls to the
            // last child.
            if (n - base - before < s || i == count) {
              e = i;
              break;
            }
            before += s;
          }
          break;
        }
      }
      base += static_cast<int64_t>(page->SumSubtreeCountsBefore(e));
      pos_.PathEntries[level] = e;
      number = page->GetKeyPointer(e);
      continue;
    }
    int e = 1;
    switch (mode) {
      // Can give count + 1 here, and UpperLast can give 0; both are resolved through the sibling
      // links after the loop.
      case TFind::LowerBound: e = LowerBound(*page, key, length); break;
      case TFind::UpperLast: e = UpperBound(*page, key, length) - 1; break;
      case TFind::First: e = 1; break;
      case TFind::Last: e = count; break;
      case TFind::Position: e = static_cast<int>(std::clamp<int64_t>(n - base + 1, 1, count)); break;
    }
    pos_.PathLevel = level;
    pos_.PathEntries[level] = e;
    // The leaf is copied, so the result stays usable after the pin is gone and later changes to
    // the buffer don't alter it.
    r.page = *page;
    r.pageNo = number;
    r.entry = e;
    // Remains right when the entry moves to a sibling below: base + count is the rank of the next
    // leaf's first key, and base - 1 that of the prior leaf's last key.
    r.pos = base + e - 1;
    r.valid = true;
    break;
  }
  // Past the end of the leaf: the first key of the next leaf; before its
  // start: the last key of the prior one.
  if (r.entry > r.page.GetKeyCount()) {
    const uint32_t next = r.page.GetNextPage();
    if (next == 0) {
      r.valid = false;
      return;
    }
    // Only the result moves to the sibling. The recorded path still names the leaf where the
    // descent ended, so it must not be used to change the entry found.
    TPin p(Fetch(next, 0, allowRetry));
    r.page = *p;
    r.pageNo = next;
    r.entry = 1;
  } else if (r.entry < 1) {
    const uint32_t prior = r.page.GetPriorPage();
    if (prior == 0) {
      r.valid = false;
      return;
    }
    TPin p(Fetch(prior, 0, allowRetry));
    r.page = *p;
    r.pageNo = prior;
    r.entry = p->GetKeyCount();
  }
}

template <class F>
auto TIndexTree::WithRetry(F f) {
  // Runs f from its beginning on each attempt, so f must not keep partial results that a second
  // run would spoil. Other exceptions pass through untouched.
  for (int attempt = 1;; ++attempt) {
    try {
      return f();
    } catch (const TRetryDescent&) {
      if (attempt >= kDescentAttempts) RaiseCorrupt();
    }
  }
}

TLeafPos TIndexTree::Find(TFind mode, const uint8_t* key, int length, int64_t n) {
  return WithRetry([&] { return Descend(mode, key, length, n, true); });
}

// Takes over a valid search result as the current position. The page image is moved out of p, so
// the key is read from pos_.Page and p must not be used for its key afterwards.
void TIndexTree::MoveTo(TLeafPos& p) {
  pos_.Page = std::move(p.page);
  pos_.PageNo = p.pageNo;
  pos_.Entry = p.entry;
  pos_.Rank = p.pos;
  pos_.CurrentKey.fill(0);
  std::memcpy(pos_.CurrentKey.data(), pos_.Page.GetKey(p.entry), key_.Length);
}

bool TIndexTree::SeekFirst() {
  TLeafPos p = Find(TFind::First);
  // The position is replaced only by a valid result; with an empty tree the old one is kept.
  if (!p.valid) return false;
  MoveTo(p);
  return true;
}

bool TIndexTree::SeekLast() {
  TLeafPos p = Find(TFind::Last);
  if (!p.valid) return false;
  MoveTo(p);
  return true;
}

bool TIndexTree::SeekLowerBoundUpTo(const uint8_t* key, const uint8_t* last) {
  // The descent lands in a leaf copy kept between lookups, so that its
  // buffers are reused rather than allocated for every lookup.
  WithRetry([&] { DescendInto(seek_, TFind::LowerBound, key, key_.Length, 0, true); });
  // A first key beyond last counts as not found, and the position stays as it was.
  if (!seek_.valid || CompareKeys(seek_.Key(), last, key_.Length) > 0) return false;
  // The swap hands the old position's image to seek_, where the next lookup overwrites it. Its
  // contents have no meaning in between.
  std::swap(pos_.Page, seek_.page);
  pos_.PageNo = seek_.pageNo;
  pos_.Entry = seek_.entry;
  pos_.Rank = seek_.pos;
  std::memcpy(pos_.CurrentKey.data(), pos_.Page.GetKey(seek_.entry), key_.Length);
  return true;
}

// With a length below the key length this finds the first key that starts with the given prefix.
bool TIndexTree::SeekEqual(const uint8_t* key, int length) {
  TLeafPos p = Find(TFind::LowerBound, key, length);
  if (!p.valid || CompareKeys(p.Key(), key, length) != 0) return false;
  MoveTo(p);
  return true;
}

// --- Steps -------------------------------------------------------------------------------------------

bool TIndexTree::Step(bool forward) {
  // Moves one entry in the copied leaf and fetches a page only at its edge. When it answers false
  // nothing has changed, which lets callers stay on the last entry.
  if (pos_.PageNo == 0 || pos_.Entry < 1) return false;
  const int count = pos_.Page.GetKeyCount();
  if (forward && pos_.Entry < count) {
    ++pos_.Entry;
  } else if (!forward && pos_.Entry > 1) {
    --pos_.Entry;
  } else {
    const uint32_t next = forward ? pos_.Page.GetNextPage() : pos_.Page.GetPriorPage();
    if (next == 0) return false;
    // No retry is allowed, as a step has no descent to start over. Level 0 accepts only plain
    // leaves, because a root leaf has no siblings.
    TPin p(Fetch(next, 0, false));
    // Keys rise strictly along the leaf chain (a non-unique key carries its
    // RecordID), so a sibling whose edge key does not lie beyond the
    // current key means a damaged chain; a cycle of siblings would
    // otherwise return the same rows forever.
    const uint8_t* edge = p->GetKey(forward ? 1 : p->GetKeyCount());
    const int order = CompareKeys(edge, pos_.Page.GetKey(pos_.Entry), key_.Length);
    if (forward ? order <= 0 : order >= 0) RaiseCorrupt();
    pos_.Page = *p;
    pos_.PageNo = next;
    pos_.Entry = forward ? 1 : p->GetKeyCount();
  }
  pos_.Rank += forward ? 1 : -1;
  ++stepCount_;
  PrefetchAhead(forward);
  // The bytes past the key length are already zero (Select keeps them so):
  // only the key itself is copied on a step.
  std::memcpy(pos_.CurrentKey.data(), pos_.Page.GetKey(pos_.Entry), key_.Length);
  return true;
}

void TIndexTree::PrefetchAhead(bool forward) {
  const TDataFile* data = host_.TreeDataFile();
  if (data == nullptr) return;
  const int count = pos_.Page.GetKeyCount();
  for (int stage = 0; stage < kPrefetchStages; ++stage) {
    // Stages 0 to 3 look 8, 6, 4 and 2 entries ahead. A record is therefore met by stage 0 first
    // and by the next stage two steps later, until the walk reaches it.
    const int distance = (kPrefetchStages - stage) * kPrefetchSpacing;
    const int entry = forward ? pos_.Entry + distance : pos_.Entry - distance;
    // Only entries of the current leaf are hinted; no sibling is fetched for the sake of a hint.
    if (entry < 1 || entry > count) continue;
    data->PrefetchUnit(static_cast<int32_t>(pos_.Page.GetKeyPointer(entry)), stage);
  }
}

bool TIndexTree::StepChecked(bool forward, bool bounded, const TTreeFilter& filter) {
  // The key list knows nothing of the range, so bounded steps always walk. The list also needs an
  // existing position and at least one key.
  if (filter.Bitmap != nullptr && !bounded && filter.KeyList != nullptr && !filter.KeyList->empty() &&
      pos_.PageNo != 0) {
    const int answer = StepThroughKeyList(forward, filter);
    if (answer >= 0) return answer != 0;
  }
  // Only the bound ahead in the direction of travel is tested: the range end going forward, the
  // range start going back.
  return WalkChecked(forward, bounded ? (forward ? rangeEnd_.data() : rangeStart_.data()) : nullptr, filter);
}

bool TIndexTree::StepCheckedUpTo(const uint8_t* last, const TTreeFilter& filter) {
  return WalkChecked(true, last, filter);
}

// When few records pass, the owner holds their keys sorted: the next
// passing key is found by a binary search and one descent, where the walk
// would step over every key in between (the whole index for a filter that
// lets one record through). 1: moved, 0: no passing key that way (position
// kept), -1: the list does not match the index (a key is gone or its
// record no longer passes), the walk decides.
int TIndexTree::StepThroughKeyList(bool forward, const TTreeFilter& filter) {
  const auto& list = *filter.KeyList;
  const int length = key_.Length;
  const uint8_t* here = pos_.CurrentKey.data();
  // Forward looks for the first listed key above the current one, backward for the last one below
  // it. With 10, 20, 30 listed and the position on 20, they give 30 and 10. The current key need
  // not be in the list itself.
  auto at = forward ? std::upper_bound(list.begin(), list.end(), here,
                                       [&](const uint8_t* k, const std::vector<uint8_t>& e) {
                                         return CompareKeys(k, e.data(), length) < 0;
                                       })
                    : std::lower_bound(list.begin(), list.end(), here,
                                       [&](const std::vector<uint8_t>& e, const uint8_t* k) {
                                         return CompareKeys(e.data(), k, length) < 0;
                                       });
  if (forward ? at == list.end() : at == list.begin()) return 0;
  const std::vector<uint8_t>& target = forward ? *at : *std::prev(at);
  // A listed key shorter than the index key can't be compared in full, so the list is given up for
  // the walk.
  if (target.size() < static_cast<size_t>(length)) return -1;
  TLeafPos p = Find(TFind::LowerBound, target.data(), length);
  if (!p.valid || CompareKeys(p.Key(), target.data(), length) != 0) return -1;
  // The bitmap has the last word: a listed key whose record no longer passes must not become the
  // position.
  if (!filter.Bitmap->GetBit(static_cast<int32_t>(p.Record()))) return -1;
  MoveTo(p);
  return 1;
}

// Moves to the first or last passing key through the sorted list. Answers 1 when positioned there
// and -1 when the list is unusable or out of step with the index; in that case the position is
// unchanged and the caller has to search another way.
int TIndexTree::SeekKeyListEnd(bool first, const TTreeFilter& filter) {
  if (filter.Bitmap == nullptr || filter.KeyList == nullptr || filter.KeyList->empty()) return -1;
  const auto& list = *filter.KeyList;
  const std::vector<uint8_t>& target = first ? list.front() : list.back();
  const int length = key_.Length;
  if (target.size() < static_cast<size_t>(length)) return -1;
  // Standing there already (a read right after a seek to the start): no
  // search.
  if (OnEntry() && std::memcmp(pos_.CurrentKey.data(), target.data(), static_cast<size_t>(length)) == 0 &&
      filter.Bitmap->GetBit(static_cast<int32_t>(EntryRecord())))
    return 1;
  TLeafPos p = Find(TFind::LowerBound, target.data(), length);
  if (!p.valid || CompareKeys(p.Key(), target.data(), length) != 0) return -1;
  if (!filter.Bitmap->GetBit(static_cast<int32_t>(p.Record()))) return -1;
  MoveTo(p);
  return 1;
}

// Steps until a record passes the filter, and restores the starting position if the chain or the
// bound ends first. Without a bitmap the first step inside the bound is accepted.
bool TIndexTree::WalkChecked(bool forward, const uint8_t* bound, const TTreeFilter& filter) {
  const uint32_t startPageNo = pos_.PageNo;
  const int32_t startEntry = pos_.Entry;
  const int64_t startRank = pos_.Rank;
  // Steps change only the first key-length bytes of the current key.
  TKey startKey;
  std::memcpy(startKey.data(), pos_.CurrentKey.data(), key_.Length);
  std::unique_ptr<TPageImage> startPage;  // copied when the walk first leaves the leaf
  // Upper limit on steps: the last record number plus the page count plus 2. A walk that exceeds
  // it can't be visiting each record once, and is reported as a corrupt index rather than going
  // on.
  const int64_t limit = static_cast<int64_t>(host_.TreeLastRecord()) + File().GetBufferCount() + 2;
  for (int64_t steps = 0; steps <= limit; ++steps) {
    // Tested before the step, because Step overwrites the page image when it leaves the leaf.
    // Walks that stay within one leaf are spared the copy of a whole page.
    const bool crossing = forward ? pos_.Entry >= pos_.Page.GetKeyCount() : pos_.Entry <= 1;
    if (crossing && !startPage) startPage = std::make_unique<TPageImage>(pos_.Page);
    bool ok = Step(forward);
    if (ok && bound != nullptr) {
      const int order = CompareKeys(pos_.CurrentKey.data(), bound, key_.Length);
      ok = forward ? order <= 0 : order >= 0;
    }
    if (!ok) {
      // Without a saved copy the walk never left the leaf, so the image in pos_ is still the
      // starting one.
      if (startPage) pos_.Page = *startPage;
      pos_.PageNo = startPageNo;
      pos_.Entry = startEntry;
      pos_.Rank = startRank;
      std::memcpy(pos_.CurrentKey.data(), startKey.data(), key_.Length);
      return false;
    }
    if (filter.Bitmap == nullptr || filter.Bitmap->GetBit(static_cast<int32_t>(EntryRecord()))) return true;
  }
  RaiseCorrupt();
}

// --- Counts ------------------------------------------------------------------------------------------

int64_t TIndexTree::TotalKeys() {
  const uint32_t root = Root();
  if (root == 0) return 0;
  return WithRetry([&] {
    // The root page alone answers this, from the total it gives for its entries; no leaf has to be
    // visited unless the root is one.
    TPin p(Fetch(root, 1, true));
    return static_cast<int64_t>(p->GetTotalKeyCount());
  });
}

int64_t TIndexTree::CountInInterval(const uint8_t* s, const uint8_t* e) {
  // A start beyond the end is an empty interval, not an error.
  if (Root() == 0 || CompareKeys(s, e, key_.Length) > 0) return 0;
  TLeafPos f = Find(TFind::LowerBound, s, key_.Length);
  TLeafPos l = Find(TFind::UpperLast, e, key_.Length);
  if (!f.valid || !l.valid) return 0;
  // Subtracts the rank of the first key at or above s from that of the last key at or below e.
  // With keys 10, 20, 30, the interval 12 to 30 gives 3 - 2 + 1 = 2, while 12 to 18 gives 1 - 2 +
  // 1 = 0.
  return std::max<int64_t>(0, l.pos - f.pos + 1);
}

bool TIndexTree::Contains(const uint8_t* key) {
  // The current entry is kept, but the search overwrites the path recorded in pos_.
  TLeafPos p = Find(TFind::LowerBound, key, key_.Length);
  return p.valid && CompareKeys(p.Key(), key, key_.Length) == 0;
}

// Counts how many entries from entry on, itself included, name records that follow one another
// without a gap, up to max. Pointers 7, 8, 9, 12 read forward from the first give 3. Going
// backward the record numbers must fall by one each time. Only this page is looked at.
int TIndexTree::CountAdjacentRecords(const TPageImage& page, int max, bool forward, int entry) {
  const int count = page.GetKeyCount();
  if (entry < 1 || entry > count || max <= 0) return 0;
  int n = 1;
  uint32_t last = page.GetKeyPointer(entry);
  for (int i = forward ? entry + 1 : entry - 1; n < max && i >= 1 && i <= count; i += forward ? 1 : -1) {
    const uint32_t r = page.GetKeyPointer(i);
    if (r != (forward ? last + 1 : last - 1)) break;
    last = r;
    ++n;
  }
  return n;
}

// --- Changes -----------------------------------------------------------------------------------------

// Recomputes the compression counts of every entry of a leaf.
void TIndexTree::Recompress(TPageImage& p) const {
  // Nodes and uncompressed leaves have no per-entry counts to rebuild, just their size.
  if (!p.IsCompressedLeaf()) {
    p.RecalcEncodedSize();
    return;
  }
  const uint8_t cmode = p.Layout().Compression;
  for (int i = 1; i <= p.GetKeyCount(); ++i) {
    uint8_t d = 0;
    // The first entry has no predecessor in the page and so never shares a prefix. That is why
    // moving entries between leaves, which changes the neighbours, calls for a full recount.
    if ((cmode == kCompressDuplicateByte || cmode == kCompressFull) && i > 1)
      d = static_cast<uint8_t>(CommonPrefixLength(p.GetKey(i - 1), p.GetKey(i), key_.Length));
    // Trailing zeros are counted with the prefix d already known, so d has to be worked out first.
    const uint8_t t = (cmode == kCompressTrailingByte || cmode == kCompressFull) ? p.TrailingZerosOf(i, d) : 0;
    p.SetPrefixLength(i, d);
    p.SetTrailingCount(i, t);
  }
  p.RecalcEncodedSize();
}

// The parent entries along the path take key while the changed entry is
// the first of its page.
void TIndexTree::UpdateParentSeparator(int level, const uint8_t* key) {
  // The separator of a page is its first key. A new first key of a leaf changes the entry one
  // level up, and goes higher only if that entry is itself the first of its node. With path
  // entries 2, 1, 1 from the root down, both nodes above the leaf are updated and the loop stops
  // below the root's level.
  for (int l = level; l > 1 && pos_.PathEntries[l] == 1; --l) {
    TPin parent(Fetch(pos_.PathPages[l - 1], l - 1, false));
    const int e = pos_.PathEntries[l - 1];
    if (e < 1 || e > parent->GetKeyCount()) RaiseCorrupt();
    parent->SetKey(key, e);
  }
}

// The descent of a key change: from page number (the root) to the leaf
// where key belongs, each page fetched for change, the page and entry
// taken at each level recorded in the path. onLeaf(leaf, level) sees the
// leaf while it is pinned. Answers the leaf's level.
template <class OnLeaf>
int TIndexTree::DescendForChange(uint32_t number, const uint8_t* key, OnLeaf onLeaf) {
  // Entries left from an earlier, deeper descent would otherwise look like part of this path.
  pos_.PathPages.fill(0);
  pos_.PathEntries.fill(0);
  for (int level = 1;; ++level) {
    if (level > kMaxTreeLevels) RaiseCorrupt();
    TPin page(Fetch(number, level, false));
    pos_.PathPages[level] = number;
    if (page->IsLeaf()) {
      // Called before anything in the tree has been changed, so the callback can still refuse the
      // operation by raising an error.
      onLeaf(*page, level);
      pos_.PathLevel = level;
      return level;
    }
    // Picks the child whose range covers the key: the last separator not above it, or the first
    // child for a key below all of them. For keys that are present in full this leads directly to
    // their leaf, with no step to a sibling.
    const int e = std::max(1, UpperBound(*page, key, key_.Length) - 1);
    pos_.PathEntries[level] = e;
    number = page->GetKeyPointer(e);
  }
}

// Every inner page on the recorded path counts one key more (insert) or
// one fewer below the entry taken.
void TIndexTree::CountOnPath(int leafLevel, bool insert) {
  // The leaf itself is left out, as its count follows from its own entries. The path must come
  // unchanged from the DescendForChange just before.
  for (int l = 1; l < leafLevel; ++l) {
    TPin node(Fetch(pos_.PathPages[l], l, false));
    if (insert) node->IncSubtreeKeyCount(pos_.PathEntries[l]);
    else node->DecSubtreeKeyCount(pos_.PathEntries[l]);
  }
}

// Adds one key. Counts on the path go up first, then the leaf and the separators change, and the
// split comes last, because it copies keys and totals that must already be right.
void TIndexTree::Insert(const uint8_t* key, uint32_t recordNo) {
  if (key_.Slot == kNaturalOrder || key_.Slot == kNoIndexChosen) RaiseCorrupt();
  uint32_t number = Root();
  if (number == 0) {
    // The first key of an empty index makes a single page that is root and leaf at once.
    TPin page(AllocatePage());
    page->SetPageType(kPageRootLeaf);
    int pos = 0;
    page->InsertEntry(key, pos);
    page->SetKeyPointer(pos, recordNo);
    page->UpdateCompressionCounts(pos, true);
    SetRoot(page.number());
    pos_.PathLevel = 1;
    pos_.PathPages[1] = page.number();
    pos_.PathEntries[1] = 1;
    return;
  }
  const int level = DescendForChange(number, key, [](TPage&, int) {});
  CountOnPath(level, true);
  TPin leaf(Fetch(pos_.PathPages[level], level, false));
  // InsertEntry places the key behind pos. In a leaf with 10, 20, 30, the key 25 has upper bound
  // 3, so pos is 2 going in and 3 coming back.
  int pos = UpperBound(*leaf, key, key_.Length) - 1;
  leaf->InsertEntry(key, pos);
  leaf->SetKeyPointer(pos, recordNo);
  leaf->UpdateCompressionCounts(pos, true);
  pos_.PathEntries[level] = pos;
  // Has to happen before a split, since Split never rewrites the separator of the left page.
  if (pos == 1) UpdateParentSeparator(level, key);
  if (leaf->IsOverflowing(Payload())) Split(level);
}

// Splits the page at level of the path and links the new right half into
// the parent (splitting it in turn) or under a new root.
void TIndexTree::Split(int level) {
  // The left half keeps its page number, so the parent entry that points to it stays valid and
  // only the right half needs a new one.
  TPin page(Fetch(pos_.PathPages[level], level, false));
  TPin right(AllocatePage());
  const bool node = page->IsNode();
  right->SetPageType(node ? kPageInnerNode : kPageLeaf);
  // A root page loses its root type here, as it becomes a child of the new root made below.
  page->SetPageType(node ? kPageInnerNode : kPageLeaf);
  const int n = page->GetKeyCount();
  // The left page keeps the larger half: of 7 entries it keeps 4 and the right page takes 3.
  const int keep = n - n / 2;
  for (int i = keep + 1; i <= n; ++i) CopyEntry(*page, i, *right, right->GetKeyCount());
  // Removal starts at the end, so the numbers of the entries still to be removed don't shift.
  for (int i = n; i > keep; --i) RemoveEntry(*page, i);
  const uint32_t oldNext = page->GetNextPage();
  right->SetNextPage(oldNext);
  if (oldNext != 0) {
    // Level 2 stands for any inner level, because Fetch treats all levels above 1 alike; 0 insists
    // on a leaf.
    TPin after(Fetch(oldNext, node ? 2 : 0, false));
    after->SetPriorPage(right.number());
  }
  page->SetNextPage(right.number());
  right->SetPriorPage(page.number());
  Recompress(*page);
  Recompress(*right);
  if (page->IsCompressedLeaf()) {
    // Halving by entry count does not halve the encoded size of a compressed leaf. Entries move
    // across one at a time until the left page fits, then back until the right one does. Each move
    // changes the prefixes, so both pages are recounted every time.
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
  if (page->IsOverflowing(Payload()) || right->IsOverflowing(Payload())) RaiseCorrupt();

  if (level == 1) {
    // A new root puts every leaf one level deeper, and a tree already at the maximum could no
    // longer be descended.
    if (pos_.PathLevel >= kMaxTreeLevels) RaiseError(BRDB_TABLEFULL);
    TPin root(AllocatePage());
    root->SetPageType(kPageRootNode);
    int pos = 0;
    // pos starts at 0 and is left on the new entry, so the right half is inserted behind the left
    // one.
    root->InsertEntry(page->GetKey(1), pos);
    root->SetKeyPointer(pos, page.number());
    root->SetSubtreeKeyCount(pos, static_cast<uint32_t>(page->GetTotalKeyCount()));
    root->InsertEntry(right->GetKey(1), pos);
    root->SetKeyPointer(pos, right.number());
    root->SetSubtreeKeyCount(pos, static_cast<uint32_t>(right->GetTotalKeyCount()));
    SetRoot(root.number());
    return;
  }
  bool overflow = false;
  {
    TPin parent(Fetch(pos_.PathPages[level - 1], level - 1, false));
    int e = pos_.PathEntries[level - 1];
    // The recorded path must still lead to the page being split; otherwise the new entry would
    // land beside the wrong child.
    if (e < 1 || e > parent->GetKeyCount() || parent->GetKeyPointer(e) != page.number()) RaiseCorrupt();
    // The parent's count covered both halves until now. It is divided between the two entries, so
    // their sum and all counts further up stay the same.
    parent->SetSubtreeKeyCount(e, static_cast<uint32_t>(page->GetTotalKeyCount()));
    parent->InsertEntry(right->GetKey(1), e);
    parent->SetKeyPointer(e, right.number());
    parent->SetSubtreeKeyCount(e, static_cast<uint32_t>(right->GetTotalKeyCount()));
    overflow = parent->IsOverflowing(Payload());
  }
  // Runs after the parent's pin is released. The path entries above are still valid, since only
  // entries behind the one taken were added.
  if (overflow) Split(level - 1);
}

void TIndexTree::Delete(const uint8_t* key) {
  if (key_.Slot == kNaturalOrder || key_.Slot == kNoIndexChosen) RaiseCorrupt();
  uint32_t number = Root();
  if (number == 0) RaiseCorrupt();
  // The key must be there before any count on the path changes.
  const int level = DescendForChange(number, key, [&](TPage& leaf, int at) {
    const int e = LowerBound(leaf, key, key_.Length);
    if (e > leaf.GetKeyCount() || CompareKeys(leaf.GetKey(e), key, key_.Length) != 0) RaiseCorrupt();
    // Replaces the unset leaf entry in the path, which the removal and UpdateParentSeparator below
    // rely on.
    pos_.PathEntries[at] = e;
  });
  CountOnPath(level, false);
  bool empty = false;
  {
    TPin leaf(Fetch(pos_.PathPages[level], level, false));
    const int e = pos_.PathEntries[level];
    // Done while the entry is still in the page, the reverse of the order used when inserting.
    leaf->UpdateCompressionCounts(e, false);
    RemoveEntry(*leaf, e);
    empty = leaf->GetKeyCount() == 0;
    if (!empty && e == 1) {
      // The new first key is copied out of the page before the parents are fetched and written.
      std::vector<uint8_t> first(leaf->GetKey(1), leaf->GetKey(1) + key_.Length);
      UpdateParentSeparator(level, first.data());
    }
  }
  // A leaf is given up only when its last key goes; leaves with few keys are left as they are, and
  // only nodes are rebalanced.
  if (empty) RemovePage(level);
}

// Frees the (empty) page at level, unlinking it from its siblings and
// removing its entry from the parent.
void TIndexTree::RemovePage(int level) {
  // The path entry of the parent is needed to take the page out of it, so this works only with the
  // path of the running deletion.
  const uint32_t number = pos_.PathPages[level];
  if (level == 1) {
    FreePage(number);
    SetRoot(0);
    return;
  }
  Unlink(number);
  FreePage(number);
  RemoveNodeEntry(level - 1, pos_.PathEntries[level - 1]);
}

void TIndexTree::Unlink(uint32_t number) {
  TPage* raw = nullptr;
  // Uses GetPage rather than Fetch, because the page may be empty, which Fetch refuses.
  if (!GetPage(number, raw)) RaiseCorrupt();
  TPin page(raw);
  const uint32_t prior = page->GetPriorPage();
  const uint32_t next = page->GetNextPage();
  if (next != 0) {
    TPage* n = nullptr;
    if (!GetPage(next, n)) RaiseCorrupt();
    TPin p(n);
    // Each neighbour must point back to this page before its link is changed, so a damaged chain
    // is reported rather than joined wrongly.
    if (p->GetPriorPage() != number) RaiseCorrupt();
    p->SetPriorPage(prior);
  }
  if (prior != 0) {
    TPage* n = nullptr;
    if (!GetPage(prior, n)) RaiseCorrupt();
    TPin p(n);
    if (p->GetNextPage() != number) RaiseCorrupt();
    p->SetNextPage(next);
  }
  page->SetPriorPage(0);
  page->SetNextPage(0);
}

// Removes entry e from the node at level and repairs what follows from it: the separators above,
// an emptied node, a root with one child, or a node that is too thin. Together with RemovePage and
// Rebalance it may work its way up to the root, one level per call.
void TIndexTree::RemoveNodeEntry(int level, int e) {
  bool empty = false;
  int count = 0;
  int maxKeys = 0;
  {
    TPin page(Fetch(pos_.PathPages[level], level, false));
    if (e < 1 || e > page->GetKeyCount()) RaiseCorrupt();
    RemoveEntry(*page, e);
    count = page->GetKeyCount();
    maxKeys = page->GetMaxKeys(Payload());
    empty = count == 0;
    // The node's first key changed, so the separators above must follow. The path entry is set to
    // 1 because the caller may have passed an e that is not what the path holds.
    if (!empty && e == 1) {
      pos_.PathEntries[level] = 1;
      std::vector<uint8_t> first(page->GetKey(1), page->GetKey(1) + key_.Length);
      UpdateParentSeparator(level, first.data());
    }
  }
  if (empty) {
    // A node is emptied only when its last child went.
    if (level == 1) {
      FreePage(pos_.PathPages[1]);
      SetRoot(0);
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
void TIndexTree::CollapseRoot() {
  // Repeats because the child that becomes the root may itself be a node with a single entry. Each
  // turn removes one level, so the maximum depth is enough turns.
  for (int guard = 0; guard < kMaxTreeLevels; ++guard) {
    const uint32_t rootNo = Root();
    uint32_t child = 0;
    {
      TPin root(Fetch(rootNo, 1, false));
      if (!root->IsNode() || root->GetKeyCount() != 1) return;
      child = root->GetKeyPointer(1);
    }
    {
      TPin c(Fetch(child, 2, false));
      // Fetched as level 2 while it still has its inner type, the child then takes a root type,
      // without which the next Fetch at level 1 would refuse it.
      c->SetPageType(c->IsLeaf() ? kPageRootLeaf : kPageRootNode);
      c->SetPriorPage(0);
      c->SetNextPage(0);
    }
    // The root pointer moves to the child before the old page is freed, so it never names a free
    // page.
    SetRoot(child);
    FreePage(rootNo);
  }
}

// Merges an under-full node with a sibling under the same parent, or
// shares the entries of both evenly.
void TIndexTree::Rebalance(int level) {
  int idx = pos_.PathEntries[level - 1];
  uint32_t parentNo = pos_.PathPages[level - 1];
  uint32_t siblingNo = 0;
  bool withPrior = false;
  {
    TPin parent(Fetch(parentNo, level - 1, false));
    if (idx < 1 || idx > parent->GetKeyCount() || parent->GetKeyPointer(idx) != pos_.PathPages[level]) RaiseCorrupt();
    if (parent->GetKeyCount() < 2) return;  // no sibling under this parent
    // The prior sibling is preferred; the next one is used only when the node is the first under
    // its parent.
    withPrior = idx > 1;
    siblingNo = parent->GetKeyPointer(withPrior ? idx - 1 : idx + 1);
  }
  const uint32_t nodeNo = pos_.PathPages[level];
  bool merged = false;
  {
    TPin node(Fetch(nodeNo, level, false));
    TPin sib(Fetch(siblingNo, level, false));
    if (!node->IsNode() || !sib->IsNode()) RaiseCorrupt();
    // The two pages must be linked to each other in both directions as well as being neighbours in
    // the parent; if not, moving entries would break the key order.
    if (withPrior ? (sib->GetNextPage() != nodeNo || node->GetPriorPage() != siblingNo)
                  : (sib->GetPriorPage() != nodeNo || node->GetNextPage() != siblingNo))
      RaiseCorrupt();
    const int maxKeys = node->GetMaxKeys(Payload());
    const int total = node->GetKeyCount() + sib->GetKeyCount();
    TPin parent(Fetch(parentNo, level - 1, false));
    // With room for 10 keys, nodes of 4 and 5 are merged into one, while 4 and 6 are shared out as
    // 5 and 5. Merging always empties the node into the sibling, never the other way round.
    if (total < maxKeys) {
      if (withPrior) {
        for (int i = 1; i <= node->GetKeyCount(); ++i) CopyEntry(*node, i, *sib, sib->GetKeyCount());
        parent->SetSubtreeKeyCount(idx - 1, static_cast<uint32_t>(sib->GetTotalKeyCount()));
      } else {
        // Each entry goes in front of the sibling's entries, so copying from last to first keeps
        // them in order.
        for (int i = node->GetKeyCount(); i >= 1; --i) CopyEntry(*node, i, *sib, 0);
        // The sibling now starts with the node's first key, and its separator has to say so. When
        // entry idx is removed afterwards, the parent's first key is therefore still the same.
        parent->SetKey(sib->GetKey(1), idx + 1);
        parent->SetSubtreeKeyCount(idx + 1, static_cast<uint32_t>(sib->GetTotalKeyCount()));
      }
      merged = true;
    } else if (withPrior) {
      // An odd total leaves the extra entry on the left page: 11 entries give the prior page 6 and
      // the node 5.
      const int target = (total + 1) / 2;  // the prior page's share
      while (sib->GetKeyCount() > target) {
        CopyEntry(*sib, sib->GetKeyCount(), *node, 0);
        RemoveEntry(*sib, sib->GetKeyCount());
      }
      while (sib->GetKeyCount() < target) {
        CopyEntry(*node, 1, *sib, sib->GetKeyCount());
        RemoveEntry(*node, 1);
      }
      // The node's first key may have changed, whereas the prior page keeps its own, so one
      // separator is enough. Both counts change, but their sum does not.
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
    // The pins of the block above are released by now. The node's entries live on in the sibling,
    // whose count already includes them, so dropping the parent entry loses no keys. The parent
    // may become too thin in turn, which RemoveNodeEntry handles.
    Unlink(nodeNo);
    FreePage(nodeNo);
    RemoveNodeEntry(level - 1, idx);
  }
}

// --- Verification ------------------------------------------------------------------------------------

struct TIndexTree::TVerify {
  // Pages already visited. A second visit means that two pointers share a page or that pointers
  // form a circle.
  std::set<uint32_t> seen;
  std::vector<std::vector<uint32_t>> levels;  // pages per level, in key order
  // Last key of the leaf visited before, carried across pages so that the order is checked over
  // the whole index and not just within each leaf.
  std::vector<uint8_t> lastKey;
  bool haveLast = false;
  bool checkRecords = true;
  int32_t lastRecord = 0;
  std::string why;
  bool Fail(const char* reason) {
    why = reason;
    return false;
  }
};

// Checks a page and everything below it, stopping at the first failure with its reason in v.why.
// parentKey is the separator leading here, null for the root; expected is the key count the parent
// states, negative when there is none to check.
bool TIndexTree::VerifyPage(TVerify& v, uint32_t number, int level, const uint8_t* parentKey, int64_t expected) {
  if (level > kMaxTreeLevels) return v.Fail("too deep");
  // Tested here because GetPage raises an error for such a number, while the check should answer
  // with a reason.
  if (number == 0 || number > static_cast<uint32_t>(File().GetBufferCount())) return v.Fail("page out of range");
  if (!v.seen.insert(number).second) return v.Fail("page met twice");
  TPage* raw = nullptr;
  if (!GetPage(number, raw)) return v.Fail("retry");
  TPin page(raw);
  const uint8_t t = page->GetPageType();
  const bool typeOk = level == 1 ? (t == kPageRootNode || t == kPageRootLeaf) : (t == kPageInnerNode || t == kPageLeaf);
  if (!typeOk) return v.Fail("wrong page type");
  if (page->GetKeyCount() == 0) return v.Fail("empty page");
  if (page->Layout().KeySize != key_.Length) return v.Fail("wrong layout");
  if (static_cast<int>(v.levels.size()) < level) v.levels.resize(static_cast<size_t>(level));
  v.levels[static_cast<size_t>(level - 1)].push_back(number);
  // The separator must match byte for byte. CompareKeys could accept keys that differ in bytes but
  // are equal by locale.
  if (parentKey != nullptr && std::memcmp(parentKey, page->GetKey(1), key_.Length) != 0)
    return v.Fail("separator differs from the child's first key");
  const int count = page->GetKeyCount();
  if (page->IsLeaf()) {
    for (int i = 1; i <= count; ++i) {
      const uint8_t* k = page->GetKey(i);
      // Equal keys fail as well: keys must rise strictly, also from one leaf to the next.
      if (v.haveLast && CompareKeys(v.lastKey.data(), k, key_.Length) >= 0) return v.Fail("keys out of order");
      v.lastKey.assign(k, k + key_.Length);
      v.haveLast = true;
      const uint32_t r = page->GetKeyPointer(i);
      if (v.checkRecords && (r == 0 || r > static_cast<uint32_t>(v.lastRecord)))
        return v.Fail("record number out of range");
    }
    if (page->IsOverflowing(Payload())) return v.Fail("page overflows");
    return expected < 0 || expected == count ? true : v.Fail("leaf count differs");
  }
  int64_t sum = 0;
  std::vector<std::vector<uint8_t>> keys;
  std::vector<std::pair<uint32_t, int64_t>> children;
  for (int i = 1; i <= count; ++i) {
    keys.emplace_back(page->GetKey(i), page->GetKey(i) + key_.Length);
    // Full-text nodes carry no subtree counts: nothing to check there.
    children.emplace_back(page->GetKeyPointer(i), key_.FullText ? int64_t{-1} : int64_t{page->GetSubtreeKeyCount(i)});
    sum += page->GetSubtreeKeyCount(i);
  }
  // A node whose children hold 3 and 4 keys must be listed with 7 by its parent. The children's
  // own counts are then checked against the leaves further down.
  if (expected >= 0 && sum != expected) return v.Fail("subtree counts differ");
  if (page->IsOverflowing(Payload())) return v.Fail("page overflows");
  for (size_t i = 0; i < children.size(); ++i) {
    if (!VerifyPage(v, children[i].first, level + 1, keys[i].data(), children[i].second)) return false;
  }
  return true;
}

// Checks the tree from the root first, then the sibling chains against the page order that walk
// collected. An index without a root is valid. why is written only on failure and may be null.
bool TIndexTree::Verify(std::string* why) {
  const uint32_t root = Root();
  if (root == 0) return true;
  TVerify v;
  v.lastRecord = host_.TreeLastRecord();
  // With a last record number of zero there is nothing to measure the pointers against, so that
  // test is left out.
  v.checkRecords = v.lastRecord > 0;
  bool ok = VerifyPage(v, root, 1, nullptr, -1);
  // Every level's chain links its pages in key order.
  for (size_t l = 0; ok && l < v.levels.size(); ++l) {
    const std::vector<uint32_t>& pages = v.levels[l];
    for (size_t i = 0; ok && i < pages.size(); ++i) {
      TPage* raw = nullptr;
      if (!GetPage(pages[i], raw)) return false;
      TPin p(raw);
      // The first page of a level must have no prior page and the last no next one; each page
      // between must name exactly the neighbours found through the parents.
      const uint32_t prior = i == 0 ? 0 : pages[i - 1];
      const uint32_t next = i + 1 == pages.size() ? 0 : pages[i + 1];
      if (p->GetPriorPage() != prior || p->GetNextPage() != next) {
        v.why = "sibling links broken";
        ok = false;
      }
    }
  }
  if (!ok && why != nullptr) *why = v.why;
  return ok;
}

}  // namespace brdb
