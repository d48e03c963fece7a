// The cursor's steps over the tree of its current index (index_tree.h):
// positioning within the range and the filters, stepping, key insertion
// and deletion, and the position the cursor takes over after each move.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

using TFind = TIndexTree::TFind;

// --- Position --------------------------------------------------------------------------------------------

void TDataCursor::AdoptTreePosition() {
  // The tree's rank becomes the cursor's record number and the entry's record the physical one.
  // Both are read back from tree_, so this belongs after a successful move; a failed one leaves
  // these fields as they were.
  RecordNo = static_cast<int32_t>(tree_.Rank());
  PhysicalRecordNo = static_cast<int32_t>(tree_.EntryRecord());
  EntryIndex_ = KeyDesc().Slot;
  Bof = Eof = false;
}

// Moves the tree first, since the adopted numbers are read from the tree's new position and not
// from p.
void TDataCursor::MoveTo(TLeafPos& p) {
  tree_.MoveTo(p);
  AdoptTreePosition();
}

// An empty filter means that a step takes entries as they come: either the caller asked for that
// or the cursor has no filter. The result only points to the cursor's own bitmap and key list.
TTreeFilter TDataCursor::StepFilter(bool filtered) const {
  TTreeFilter f;
  if (!filtered || !Filtered) return f;
  f.Bitmap = &FilterBitmap;
  // The key list is used only when it belongs to the current index and no range is active;
  // otherwise the bitmap alone decides.
  if (!RangeActive && FilterKeyListIndex == KeyDesc().Slot) f.KeyList = &FilterKeyList;
  return f;
}

// Does the work of all eight Step methods below. ranged has no effect while no range is active. On
// false the cursor's record numbers and Bof/Eof are left alone, so the caller has to set them.
bool TDataCursor::TreeStep(bool forward, bool ranged, bool filtered) {
  if (!tree_.StepChecked(forward, ranged && RangeActive, StepFilter(filtered))) return false;
  AdoptTreePosition();
  return true;
}

// Tests PhysicalRecordNo, so the cursor must already stand on the entry; call it after MoveTo, not
// before.
bool TDataCursor::PassesFilter() const { return !Filtered || FilterBitmap.GetBit(PhysicalRecordNo); }

// Bof and Eof both set mark a cursor that stands on no record.
void TDataCursor::ClearPosition() {
  tree_.ClearPosition();
  RecordNo = 0;
  PhysicalRecordNo = 0;
  Bof = Eof = true;
}

// --- Positioning -------------------------------------------------------------------------------------------

bool TDataCursor::SeekFirst() {
  if (IsNaturalOrder()) return SeekFirstNatural();
  // A positive result means the tree already stands on the first listed key. Anything else goes on
  // to the ordinary search, which also covers an active range, as StepFilter then passes no key
  // list.
  if (tree_.SeekKeyListEnd(true, StepFilter(true)) > 0) {
    AdoptTreePosition();
    return true;
  }
  TLeafPos p = RangeActive ? tree_.Find(TFind::LowerBound, tree_.RangeStart().data(), KeyDesc().Length)
                           : tree_.Find(TFind::First);
  // The first key at or after the range start can lie beyond its end: with keys 5 and 25 and the
  // range 10 to 20 the search finds 25, which must be refused.
  if (!p.valid || (RangeActive && !tree_.KeyInRange(p.Key()))) {
    ClearPosition();
    return false;
  }
  MoveTo(p);
  // The first key may fail the filter, so the cursor steps on to the first one that passes,
  // without leaving the range.
  if (Filtered && !PassesFilter() && !TreeStep(true, true, true)) {
    ClearPosition();
    return false;
  }
  return true;
}

bool TDataCursor::SeekLast() {
  if (IsNaturalOrder()) return SeekLastNatural();
  if (tree_.SeekKeyListEnd(false, StepFilter(true)) > 0) {
    AdoptTreePosition();
    return true;
  }
  TLeafPos p = RangeActive ? tree_.Find(TFind::UpperLast, tree_.RangeEnd().data(), KeyDesc().Length)
                           : tree_.Find(TFind::Last);
  // Mirror of SeekFirst: with keys 5 and 25 and the range 10 to 20 the last key not above the end
  // is 5, which lies before the range.
  if (!p.valid || (RangeActive && !tree_.KeyInRange(p.Key()))) {
    ClearPosition();
    return false;
  }
  MoveTo(p);
  if (Filtered && !PassesFilter() && !TreeStep(false, true, true)) {
    ClearPosition();
    return false;
  }
  return true;
}

// True only for an equal key that passes the filter. With nearest the cursor may move although the
// result is false; without it a miss keeps the position, except in an empty tree, where it is
// cleared.
bool TDataCursor::SeekKey(const uint8_t* key, bool nearest) {
  if (tree_.Root() == 0) {
    ClearPosition();
    return false;
  }
  const int length = KeyDesc().Length;
  if (RangeActive) {
    // A key outside the range is never searched for: before it, the nearest record is the first of
    // the range; behind it, the last one with Eof set.
    if (tree_.CompareKeys(key, tree_.RangeStart().data(), length) < 0) {
      if (nearest) SeekFirst();
      return false;
    }
    if (tree_.CompareKeys(key, tree_.RangeEnd().data(), length) > 0) {
      if (nearest && SeekLast()) Eof = true;
      return false;
    }
  }
  TLeafPos p = tree_.Find(TFind::LowerBound, key, length);
  const bool equal = p.valid && tree_.CompareKeys(p.Key(), key, length) == 0;
  // The bitmap is asked for the found entry's record, because the cursor has not moved there yet.
  if (equal && (!Filtered || FilterBitmap.GetBit(static_cast<int32_t>(p.Record())))) {
    MoveTo(p);
    return true;
  }
  if (!nearest) return false;
  // With keys 10, 20 and 30, seeking 15 lands on 20, or on 30 when the filter drops 20. Both
  // return false, since neither is the key asked for.
  if (p.valid && (!RangeActive || tree_.KeyInRange(p.Key()))) {
    MoveTo(p);
    if (PassesFilter() || TreeStep(true, true, true)) return false;
  }
  // Nothing at or after the key: the last key (of the range) with eof.
  if (SeekLast()) Eof = true;
  else ClearPosition();
  return false;
}

bool TDataCursor::SeekExactKey(const uint8_t* key) {
  if (tree_.Root() == 0) {
    ClearPosition();
    return false;
  }
  // In an index that is not unique the last four bytes of the key are left out of the comparison:
  // with a length of 24, only 20 bytes must match, and the first such entry is taken. Range and
  // filter are not looked at.
  const int length = KeyDesc().Unique ? KeyDesc().Length : KeyDesc().Length - 4;
  TLeafPos p = tree_.Find(TFind::LowerBound, key, length);
  if (!p.valid || tree_.CompareKeys(p.Key(), key, length) != 0) return false;
  MoveTo(p);
  return true;
}

// Unlike SeekExactKey, compares the whole key, so entries that differ only in their last four
// bytes are told apart.
bool TDataCursor::PositionOnKey(const uint8_t* key) {
  if (tree_.Root() == 0) {
    ClearPosition();
    return false;
  }
  TLeafPos p = tree_.Find(TFind::LowerBound, key, KeyDesc().Length);
  if (!p.valid || tree_.CompareKeys(p.Key(), key, KeyDesc().Length) != 0) return false;
  MoveTo(p);
  return true;
}

bool TDataCursor::SeekRecordNo(int32_t n) {
  if (IsNaturalOrder()) return SeekRecordNoNatural(n);
  const int64_t total = tree_.TotalKeys();
  const int64_t first = RangeActive ? RangeFirstPos : 1;
  const int64_t last = RangeActive ? RangeLastPos : total;
  // CalcRangePositions leaves 0 or a last position before the first when no key lies in the range;
  // both end here.
  if (total == 0 || first < 1 || last < first) {
    ClearPosition();
    return false;
  }
  if (n < 1) {
    SeekFirst();
    Bof = true;
    return false;
  }
  // n counts from 1 within the range: with positions 101 to 150, n = 5 gives 105, while n = 51
  // gives 151 and ends on the last record with Eof.
  const int64_t abs = first + n - 1;
  if (abs > last) {
    SeekLast();
    Eof = true;
    return false;
  }
  TLeafPos p = tree_.Find(TFind::Position, nullptr, 0, abs);
  // The position was checked against the bounds, so an entry that cannot be found means the tree
  // contradicts its own counts.
  if (!p.valid) RaiseIndexCorrupt();
  MoveTo(p);
  // When the filter drops the record, the next one that passes is taken and counts as found; one
  // found only by going back is reported as false with Eof.
  if (Filtered && !PassesFilter()) {
    if (TreeStep(true, true, true)) return true;
    if (TreeStep(false, true, true)) Eof = true;
    return false;
  }
  return true;
}

// The arguments are forward, ranged and filtered. The steps without InRange in their name can
// leave an active range.
bool TDataCursor::StepNextKey() { return TreeStep(true, false, false); }
bool TDataCursor::StepPriorKey() { return TreeStep(false, false, false); }
bool TDataCursor::StepNextKeyInRange() { return TreeStep(true, true, false); }
bool TDataCursor::StepPriorKeyInRange() { return TreeStep(false, true, false); }
bool TDataCursor::StepNextFilteredKey() { return TreeStep(true, false, true); }
bool TDataCursor::StepPriorFilteredKey() { return TreeStep(false, false, true); }
bool TDataCursor::StepNextFilteredKeyInRange() { return TreeStep(true, true, true); }
bool TDataCursor::StepPriorFilteredKeyInRange() { return TreeStep(false, true, true); }

// --- Ranges --------------------------------------------------------------------------------------------------

void TDataCursor::ClearRange() {
  // For a remote cursor only the flag is cleared here; the tree's range keys and the positions are
  // local state.
  if (!IsRemote()) {
    tree_.ClearRangeKeys();
    ResetRangePositions();
  }
  RangeActive = false;
}

void TDataCursor::CalcRangePositions() {
  if (IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen || !RangeActive || Filtered) {
    ResetRangePositions();
    return;
  }
  const int length = KeyDesc().Length;
  if (tree_.CompareKeys(tree_.RangeStart().data(), tree_.RangeEnd().data(), length) > 0 || tree_.Root() == 0) {
    // A start above the end, or an empty tree, gives 0 for both, which SeekRecordNo reads as an
    // empty range.
    RangeFirstPos = RangeLastPos = 0;
    return;
  }
  // With keys 10, 20, 30 and 40 the range 15 to 35 gives 2 and 3. The range 21 to 29 holds no key
  // and gives 3 and 2, so last before first also means empty.
  TLeafPos f = tree_.Find(TFind::LowerBound, tree_.RangeStart().data(), length);
  TLeafPos l = tree_.Find(TFind::UpperLast, tree_.RangeEnd().data(), length);
  RangeFirstPos = f.valid ? static_cast<int32_t>(f.pos) : 0;
  RangeLastPos = l.valid ? static_cast<int32_t>(l.pos) : 0;
}

// --- Changes ------------------------------------------------------------------------------------------------------

void TDataCursor::InsertKey(const uint8_t* key, uint32_t recordNo) { tree_.Insert(key, recordNo); }

void TDataCursor::DeleteKey(const uint8_t* key) { tree_.Delete(key); }

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNo) {
  // Checked before anything changes, so a missing old key raises with the tree untouched. The old
  // entry is then removed before the new one goes in, so the two never stand side by side, even if
  // the keys are equal.
  if (!tree_.Contains(oldKey)) RaiseIndexCorrupt();
  tree_.Delete(oldKey);
  tree_.Insert(newKey, recordNo);
}

bool TDataCursor::VerifyIndex(std::string* why) { return tree_.Verify(why); }

}  // namespace brdb
