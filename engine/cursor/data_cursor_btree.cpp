// The cursor's B-tree operations: page access, positioning, steps, key
// insertion and deletion and the whole-tree check, over the tree
// algorithms of tree_ops.h.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/tree_ops.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/key_encoding.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

// --- Page access ------------------------------------------------------------------------------------

bool TDataCursor::GetIndexRootPage(TPage*& page) {
  page = nullptr;
  const uint32_t root = IndexFile().GetRootPage(static_cast<size_t>(CurrentIndex));
  if (root == 0) return false;
  TTreeOps ops(*this);
  page = ops.Fetch(root, 1, false);
  return true;
}

bool TDataCursor::GetIndexPage(uint32_t number, TPage*& page) {
  page = nullptr;
  if (CurrentIndex < 0 || CurrentIndex >= static_cast<int32_t>(kIndexSlotCount)) RaiseIndexCorrupt();
  if (number == 0 || number > static_cast<uint32_t>(IndexFile().GetBufferCount())) RaiseIndexCorrupt();
  TBuffer* buffer = nullptr;
  if (!IndexFile().GetBuffer(this, CurrentIndex, static_cast<int32_t>(number), false, TReadDirection::None, buffer))
    return false;
  page = static_cast<TPage*>(buffer);
  return true;
}

void TDataCursor::ReleaseIndexPage(TPage* page) { TBufferedFile::ReleaseBuffer(page); }

TPage* TDataCursor::AllocateIndexPage() { return IndexFile().AllocatePage(CurrentIndex); }

void TDataCursor::FreeIndexPage(uint32_t number) { IndexFile().FreePage(number, CurrentIndex); }

// --- Positioning ---------------------------------------------------------------------------------------

const uint8_t* TDataCursor::GetCurrentKey() const {
  if (CurrentPageNo == 0 || CurrentEntry < 1 || CurrentEntry > CurrentPage.GetKeyCount()) return CurrentKey.data();
  return CurrentPage.GetKey(CurrentEntry);
}

void TDataCursor::ClearPosition() {
  CurrentPage = TPageImage();
  CurrentPageNo = 0;
  CurrentEntry = 0;
  RecordNo = 0;
  PhysicalRecordNo = 0;
  CurrentKey.fill(0);
  Bof = Eof = true;
}

bool TDataCursor::SeekFirst() {
  if (IsNaturalOrder()) return SeekFirstNatural();
  TTreeOps ops(*this);
  TLeafPos p = ops.WithRetry([&] {
    return RangeActive ? ops.Descend(TTreeOps::TMode::LowerBound, RangeStartKey.data(), KeyLength, 0, true)
                       : ops.Descend(TTreeOps::TMode::First, nullptr, 0, 0, true);
  });
  if (!p.valid || !ops.InRange(p.page.GetKey(p.entry))) {
    ClearPosition();
    Bof = true;
    Eof = true;
    return false;
  }
  ops.Take(p);
  if (Filtered && !ops.Passes() && !ops.StepChecked(true, true, true)) {
    ClearPosition();
    return false;
  }
  return true;
}

bool TDataCursor::SeekLast() {
  if (IsNaturalOrder()) return SeekLastNatural();
  TTreeOps ops(*this);
  TLeafPos p = ops.WithRetry([&] {
    return RangeActive ? ops.Descend(TTreeOps::TMode::UpperLast, RangeEndKey.data(), KeyLength, 0, true)
                       : ops.Descend(TTreeOps::TMode::Last, nullptr, 0, 0, true);
  });
  if (!p.valid || !ops.InRange(p.page.GetKey(p.entry))) {
    ClearPosition();
    return false;
  }
  ops.Take(p);
  if (Filtered && !ops.Passes() && !ops.StepChecked(false, true, true)) {
    ClearPosition();
    return false;
  }
  return true;
}

bool TDataCursor::SeekKey(const uint8_t* key, bool nearest) {
  TTreeOps ops(*this);
  if (ops.Root() == 0) {
    ClearPosition();
    return false;
  }
  if (RangeActive) {
    if (ops.Cmp(key, RangeStartKey.data(), KeyLength) < 0) {
      if (nearest) SeekFirst();
      return false;
    }
    if (ops.Cmp(key, RangeEndKey.data(), KeyLength) > 0) {
      if (nearest && SeekLast()) Eof = true;
      return false;
    }
  }
  TLeafPos p = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::LowerBound, key, KeyLength, 0, true); });
  const bool equal = p.valid && ops.Cmp(p.page.GetKey(p.entry), key, KeyLength) == 0;
  if (equal && (!Filtered || FilterBitmap.GetBit(static_cast<int32_t>(p.page.GetKeyPointer(p.entry))))) {
    ops.Take(p);
    return true;
  }
  if (!nearest) return false;
  if (p.valid && ops.InRange(p.page.GetKey(p.entry))) {
    ops.Take(p);
    if (ops.Passes() || ops.StepChecked(true, true, true)) return false;
  }
  // Nothing at or after the key: the last key (of the range) with eof.
  if (SeekLast()) Eof = true;
  else ClearPosition();
  return false;
}

bool TDataCursor::SeekExactKey(const uint8_t* key) {
  TTreeOps ops(*this);
  if (ops.Root() == 0) {
    ClearPosition();
    return false;
  }
  const int length = KeyUnique ? KeyLength : KeyLength - 4;
  TLeafPos p = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::LowerBound, key, length, 0, true); });
  if (!p.valid || ops.Cmp(p.page.GetKey(p.entry), key, length) != 0) return false;
  ops.Take(p);
  return true;
}

bool TDataCursor::PositionOnKey(const uint8_t* key) {
  TTreeOps ops(*this);
  if (ops.Root() == 0) {
    ClearPosition();
    return false;
  }
  TLeafPos p = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::LowerBound, key, KeyLength, 0, true); });
  if (!p.valid || ops.Cmp(p.page.GetKey(p.entry), key, KeyLength) != 0) return false;
  ops.Take(p);
  return true;
}

bool TDataCursor::SeekRecordNo(int32_t n) {
  if (IsNaturalOrder()) return SeekRecordNoNatural(n);
  TTreeOps ops(*this);
  const int64_t total = ops.TotalKeys();
  const int64_t first = RangeActive ? RangeFirstPos : 1;
  const int64_t last = RangeActive ? RangeLastPos : total;
  if (total == 0 || first < 1 || last < first) {
    ClearPosition();
    return false;
  }
  if (n < 1) {
    SeekFirst();
    Bof = true;
    return false;
  }
  const int64_t abs = first + n - 1;
  if (abs > last) {
    SeekLast();
    Eof = true;
    return false;
  }
  TLeafPos p = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::Position, nullptr, 0, abs, true); });
  if (!p.valid) RaiseIndexCorrupt();
  ops.Take(p);
  if (Filtered && !ops.Passes()) {
    if (ops.StepChecked(true, true, true)) return true;
    if (ops.StepChecked(false, true, true)) Eof = true;
    return false;
  }
  return true;
}

bool TDataCursor::StepNextKey() { return TTreeOps(*this).StepChecked(true, false, false); }
bool TDataCursor::StepPriorKey() { return TTreeOps(*this).StepChecked(false, false, false); }
bool TDataCursor::StepNextKeyInRange() { return TTreeOps(*this).StepChecked(true, true, false); }
bool TDataCursor::StepPriorKeyInRange() { return TTreeOps(*this).StepChecked(false, true, false); }
bool TDataCursor::StepNextFilteredKey() { return TTreeOps(*this).StepChecked(true, false, true); }
bool TDataCursor::StepPriorFilteredKey() { return TTreeOps(*this).StepChecked(false, false, true); }
bool TDataCursor::StepNextFilteredKeyInRange() { return TTreeOps(*this).StepChecked(true, true, true); }
bool TDataCursor::StepPriorFilteredKeyInRange() { return TTreeOps(*this).StepChecked(false, true, true); }

// --- Ranges ------------------------------------------------------------------------------------------------

void TDataCursor::SetRangeStartKey(const uint8_t* key) {
  RangeStartKey.fill(0);
  std::memcpy(RangeStartKey.data(), key, KeyLength);
}

void TDataCursor::SetRangeEndKey(const uint8_t* key) {
  RangeEndKey.fill(0);
  std::memcpy(RangeEndKey.data(), key, KeyLength);
}

void TDataCursor::ClearRange() {
  if (!IsRemote()) {
    RangeStartKey.fill(0);
    RangeEndKey.fill(0);
    ResetRangePositions();
  }
  RangeActive = false;
}

void TDataCursor::CalcRangePositions() {
  if (IsNaturalOrder() || CurrentIndex == kNoIndexChosen || !RangeActive || Filtered) {
    ResetRangePositions();
    return;
  }
  TTreeOps ops(*this);
  if (ops.Cmp(RangeStartKey.data(), RangeEndKey.data(), KeyLength) > 0 || ops.Root() == 0) {
    RangeFirstPos = RangeLastPos = 0;
    return;
  }
  TLeafPos f = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::LowerBound, RangeStartKey.data(), KeyLength, 0, true); });
  TLeafPos l = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::UpperLast, RangeEndKey.data(), KeyLength, 0, true); });
  RangeFirstPos = f.valid ? static_cast<int32_t>(f.pos) : 0;
  RangeLastPos = l.valid ? static_cast<int32_t>(l.pos) : 0;
}

int64_t TDataCursor::CountKeysInInterval(const uint8_t* s, const uint8_t* e) {
  TTreeOps ops(*this);
  if (ops.Root() == 0 || ops.Cmp(s, e, KeyLength) > 0) return 0;
  TLeafPos f = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::LowerBound, s, KeyLength, 0, true); });
  TLeafPos l = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::UpperLast, e, KeyLength, 0, true); });
  if (!f.valid || !l.valid) return 0;
  return std::max<int64_t>(0, l.pos - f.pos + 1);
}

// --- Changes ----------------------------------------------------------------------------------------------------

void TDataCursor::InsertKey(const uint8_t* key, uint32_t recordNo) {
  if (IsNaturalOrder() || CurrentIndex == kNoIndexChosen) RaiseIndexCorrupt();
  TTreeOps(*this).Insert(key, recordNo);
}

void TDataCursor::DeleteKey(const uint8_t* key) {
  if (IsNaturalOrder() || CurrentIndex == kNoIndexChosen) RaiseIndexCorrupt();
  TTreeOps(*this).Delete(key);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNo) {
  if (!KeyExists(oldKey)) RaiseIndexCorrupt();
  DeleteKey(oldKey);
  InsertKey(newKey, recordNo);
}

bool TDataCursor::KeyExists(const uint8_t* key) {
  TTreeOps ops(*this);
  if (ops.Root() == 0) return false;
  TLeafPos p = ops.WithRetry([&] { return ops.Descend(TTreeOps::TMode::LowerBound, key, KeyLength, 0, true); });
  return p.valid && ops.Cmp(p.page.GetKey(p.entry), key, KeyLength) == 0;
}

bool TDataCursor::VerifyIndex(std::string* why) {
  TTreeOps ops(*this);
  const uint32_t root = ops.Root();
  if (root == 0) return true;
  TTreeOps::TVerify v;
  v.checkRecords = GetLastRecordNumber() > 0;
  bool ok = ops.VerifyPage(v, root, 1, nullptr, -1);
  // Every level's chain links its pages in key order.
  for (size_t l = 0; ok && l < v.levels.size(); ++l) {
    const std::vector<uint32_t>& pages = v.levels[l];
    for (size_t i = 0; ok && i < pages.size(); ++i) {
      TPage* raw = nullptr;
      if (!GetIndexPage(pages[i], raw)) return false;
      TPin p(raw);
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

int TDataCursor::CountAdjacentRecords(const TPageImage& page, int max, bool forward, int entry) {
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

}  // namespace brdb
