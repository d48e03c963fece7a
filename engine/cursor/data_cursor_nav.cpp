// Navigation and record reading of TDataCursor.
//
// Position models:
// - natural order: PhysicalRecordNo over FilterBitmap, which in natural
//   order always holds the live records (Filtered is forced on); RecordNo
//   stays 0;
// - index order: the leaf copy, entry and logical RecordNo kept by the
//   B-tree steps (data_cursor_btree.cpp), bounded by the range and, when
//   Filtered, by FilterBitmap.
//
// Bof means "before the first visible record" while the position stays ON
// that record; Eof likewise after the last. Both set: no current record.
// Keeping the position under the flag lets a cursor at the end see a
// record appended after it on its next step.
//
// Every public step brackets its work with CheckTableChanges / UnlockRead
// (TNavStep), so a change by another cursor or process re-finds the
// position before the step runs. Reading operations answer codes.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_step.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/format_io.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

// One reading step of navigation: a TReadStep whose records are counted
// in natural order too. The read lock is released also when building
// that count fails.
class TDataCursor::TNavStep {
 public:
  explicit TNavStep(TDataCursor& c, bool changeCheck = true) : step_(c, changeCheck) { c.EnsureNaturalBitmap(); }

 private:
  TReadStep step_;
};

namespace {
using fmt::GetU32;
using fmt::PutU32;
}  // namespace

// --- Counts -------------------------------------------------------------------------------------

uint32_t TDataCursor::GetRecordCount() const {
  if (remote_) return remote_->RecordCount() > 0 ? static_cast<uint32_t>(remote_->RecordCount()) : 0;
  if (Filtered) return FilteredCount > 0 ? static_cast<uint32_t>(FilteredCount) : 0;
  if (RangeFirstPos <= 0 || RangeLastPos <= 0 || RangeLastPos < RangeFirstPos) return 0;
  return static_cast<uint32_t>(RangeLastPos - RangeFirstPos + 1);
}

uint32_t TDataCursor::GetTableRecordCount() const { return DataFile().GetRecordCount(); }
void TDataCursor::SetTableRecordCount(uint32_t count) { DataFile().SetRecordCount(count); }
void TDataCursor::IncTableRecordCount() { DataFile().IncRecordCount(); }
void TDataCursor::DecTableRecordCount() { DataFile().DecRecordCount(); }
bool TDataCursor::InTransaction() const { return Table != nullptr && Table->InTransaction(); }

int32_t TDataCursor::GetRecordNo() const {
  if (IsRemote()) return RecordNo;
  if (GetRecordCount() == 0 || IsNaturalOrder()) return 0;
  return RecordNo > 0 ? RecordNo - RangeFirstPos + 1 : 0;
}

int32_t TDataCursor::GetPhysicalRecordNo() const {
  if (IsRemote()) return PhysicalRecordNo;
  if (GetRecordCount() == 0) return 0;
  if (IsNaturalOrder()) return PhysicalRecordNo;
  if (tree_.PageNo() == 0 || tree_.Entry() < 1 || tree_.Entry() > tree_.Leaf().GetKeyCount()) return 0;
  return static_cast<int32_t>(tree_.Leaf().GetKeyPointer(tree_.Entry()));
}

// --- Range and filter state ---------------------------------------------------------------------

void TDataCursor::EnsureNaturalBitmap() {
  if (IsOpen && !IsRemote() && IsNaturalOrder() && !Filtered) RecalcRangeAndFilters();
}

void TDataCursor::RecalcRangeAndFilters() {
  CalcRangePositions();
  if (IsNaturalOrder()) {
    // Natural order walks the bitmap of live records, narrowed by the
    // active filters.
    Filtered = true;
    const TRecordsBitmap& live = LiveRecords();
    // The filters first: a narrow one bounds the work of the rest to its
    // span, whatever the size of the table.
    bool any = false;
    for (const auto& f : Filters) {
      if (!f->Active) continue;
      if (!any) FilterBitmap.Assign(f->Bitmap);
      else FilterBitmap.AndWith(f->Bitmap);
      any = true;
    }
    if (!any) FilterBitmap.Assign(live);
    else FilterBitmap.AndWith(live);
    FilterBitmap.SetSize(live.Size());
    FilteredCount = FilterBitmap.CountSet();
  } else {
    if (Filtered) FilteredCount = FilterBitmap.CountSet();
    // The key list must name the passing records by their keys of now:
    // steps go by it, and records may have changed since it was built.
    BuildFilterKeyList();
  }
}

const TRecordsBitmap& TDataCursor::LiveRecords() {
  TDataFile& data = DataFile();
  // Kept by the data file across refreshes, filter changes, statements and
  // this process's own changes (see TDataFile::KnownLiveRecords); read
  // from the records only after another writer changed the table.
  if (const TRecordsBitmap* known = data.KnownLiveRecords(); known != nullptr && known->Size() == GetLastRecordNumber())
    return *known;
  const int32_t last = GetLastRecordNumber();
  if (last <= 0 || (data.GetRecordCount() == static_cast<uint32_t>(last) && data.Header().FirstFreeRecord == 0)) {
    // As many records as slots and no free slot: every slot holds one.
    data.SetAllSlotsLive();
    return *data.KnownLiveRecords();
  }
  TRecordsBitmap live;
  live.SetSize(last);
  for (int32_t n = 1; n <= last; ++n) {
    TBuffer* buffer = nullptr;
    bool got = data.GetBuffer(this, kNaturalOrder, n, false, TReadDirection::None, buffer);
    if (!got) got = data.GetBuffer(this, kNaturalOrder, n, false, TReadDirection::None, buffer);
    if (!got || buffer == nullptr) RaiseIndexCorrupt();
    const bool isLive = buffer->Capacity() > 0 && brdb::GetRecordStatus(buffer->Data()) != kRecordDeleted;
    TBufferedFile::ReleaseBuffer(buffer);
    if (isLive) live.SetBit(n);
  }
  data.SetLiveRecords(live);
  return *data.KnownLiveRecords();
}

bool TDataCursor::IsCurrentRecordVisible() const {
  if (GetLastRecordNumber() < 1 || CurrentRecord.size() < kRecordHeaderSize) return false;
  if (IsNaturalOrder()) return PhysicalRecordNo >= 1 && FilterBitmap.GetBit(PhysicalRecordNo);
  const uint8_t* r = CurrentRecord.data();
  if (brdb::GetRecordStatus(r) == kRecordDeleted || GetPhysicalRecordNo() == 0) return false;
  if (RangeActive) {
    TKey key{};
    BuildKey(r, key.data());
    if (CompareKeys(key.data(), tree_.RangeStart().data(), KeyDesc().Length) < 0 ||
        CompareKeys(key.data(), tree_.RangeEnd().data(), KeyDesc().Length) > 0)
      return false;
  }
  return !Filtered || FilterBitmap.GetBit(GetPhysicalRecordNo());
}

// --- Natural order ------------------------------------------------------------------------------

bool TDataCursor::SeekFirstNatural() {
  int32_t r = 0;
  if (GetRecordCount() == 0 || !FilterBitmap.FindNext(r)) {
    ClearPosition();
    return false;
  }
  PhysicalRecordNo = r;
  RecordNo = 0;
  Bof = Eof = false;
  return true;
}

bool TDataCursor::SeekLastNatural() {
  int32_t r = FilterBitmap.Size() + 1;
  if (GetRecordCount() == 0 || !FilterBitmap.FindPrior(r)) {
    ClearPosition();
    return false;
  }
  PhysicalRecordNo = r;
  RecordNo = 0;
  Bof = Eof = false;
  return true;
}

bool TDataCursor::SeekRecordNoNatural(int32_t n) {
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  if (n < 1) {
    SeekFirstNatural();
    Bof = true;
    return false;
  }
  int32_t r = 0;
  if (!FilterBitmap.FindNext(r, n)) {
    SeekLastNatural();
    Eof = true;
    return false;
  }
  PhysicalRecordNo = r;
  RecordNo = 0;
  Bof = Eof = false;
  return true;
}

void TDataCursor::GoToPhysicalRecord(int32_t n) {
  if (!IsNaturalOrder() || n == 0) return;
  PhysicalRecordNo = std::clamp(n, 1, std::max(1, GetLastRecordNumber()));
  ResyncNaturalPosition();
  // The cursor now stands on a record (nothing visible clears the
  // position, number 0): an end met by an earlier walk no longer holds (a
  // bookmark taken before reading to the end would otherwise land on its
  // record with Eof still set), nor does "no current record" of a cursor
  // that had none yet.
  if (PhysicalRecordNo != 0) Bof = Eof = false;
}

void TDataCursor::ResyncNaturalPosition() {
  RecordNo = 0;
  const int32_t at = std::max(1, PhysicalRecordNo);
  if (FilterBitmap.GetBit(at)) {
    PhysicalRecordNo = at;
    return;
  }
  int32_t r = at;
  if (FilterBitmap.FindNext(r) || (r = at, FilterBitmap.FindPrior(r))) {
    PhysicalRecordNo = r;
    if (Bof && Eof) Bof = Eof = false;
    return;
  }
  ClearPosition();
}

// --- Re-finding the position --------------------------------------------------------------------

void TDataCursor::ResyncIndexPosition() {
  const bool bof = Bof, eof = Eof;
  if (GetRecordCount() == 0 || (bof && eof) || CurrentRecord.size() < RecordSize) {
    ClearPosition();
    return;
  }
  TKey key{};
  BuildKey(CurrentRecord.data(), key.data());
  SeekKey(key.data(), true);
  if (tree_.PageNo() == 0) return;  // nothing left: position cleared
  // Keep standing before the first / after the last record.
  if (bof) Bof = true;
  if (eof) Eof = true;
}

void TDataCursor::ResyncPosition() {
  if (IsRemote() || KeyDesc().Slot == kNoIndexChosen) {
    ReadCurrentRecord();
    return;
  }
  if (IsNaturalOrder()) {
    if (GetRecordCount() == 0) ClearPosition();
    else if (!(Bof && Eof)) ResyncNaturalPosition();
  } else {
    ResyncIndexPosition();
  }
  ReadCurrentRecord();
  SkipInvisibleRecords(0);
}

// --- Moving -------------------------------------------------------------------------------------

bool TDataCursor::MoveBy(int32_t n) {
  if (n == 0) return true;
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  if (!IsNaturalOrder()) return MoveByIndex(n);
  int32_t r = PhysicalRecordNo;
  const bool ok = n > 0 ? FilterBitmap.FindNext(r, n) : FilterBitmap.FindPrior(r, -n);
  if (ok) {
    PhysicalRecordNo = r;
    Bof = Eof = false;
    return true;
  }
  // As far as the records go: the last (first) visible record, with the
  // flag of the end that was met.
  r = n > 0 ? FilterBitmap.Size() + 1 : 0;
  if (n > 0 ? FilterBitmap.FindPrior(r) : FilterBitmap.FindNext(r)) PhysicalRecordNo = r;
  Eof = n > 0;
  Bof = n < 0;
  return false;
}

bool TDataCursor::MoveByIndex(int32_t n) {
  const bool forward = n > 0;
  const bool entered = tree_.PageNo() == 0;
  if (entered) {
    // No position to move from: start from the end that lies behind.
    if (!(forward ? SeekFirst() : SeekLast())) return false;
  }
  int64_t steps = n > 0 ? n : -static_cast<int64_t>(n);
  if (entered) --steps;
  for (int64_t i = 0; i < steps; ++i) {
    const bool moved = forward ? (Filtered ? StepNextFilteredKeyInRange() : StepNextKeyInRange())
                               : (Filtered ? StepPriorFilteredKeyInRange() : StepPriorKeyInRange());
    if (moved) continue;
    // The walk stopped: stay when the key here is still visible, else
    // take one step back the other way.
    const uint8_t* k = tree_.EntryKey();
    const bool inRange = !RangeActive || (CompareKeys(k, tree_.RangeStart().data(), KeyDesc().Length) >= 0 &&
                                          CompareKeys(k, tree_.RangeEnd().data(), KeyDesc().Length) <= 0);
    const bool passes = !Filtered || FilterBitmap.GetBit(PhysicalRecordNo);
    if (!(inRange && passes)) {
      const bool back = forward ? (Filtered ? StepPriorFilteredKeyInRange() : StepPriorKeyInRange())
                                : (Filtered ? StepNextFilteredKeyInRange() : StepNextKeyInRange());
      if (!back) {
        ClearPosition();
        return false;
      }
    }
    Eof = forward;
    Bof = !forward;
    return false;
  }
  Bof = Eof = false;
  return true;
}

void TDataCursor::SkipInvisibleRecords(int direction) {
  // Each loop either moves or sets the flag that ends it, so both end.
  if (direction != 2) {
    while (!Eof) {
      if (IsCurrentRecordVisible()) return;
      MoveBy(1);
      ReadCurrentRecord(TReadDirection::Forward);
    }
    while (!Bof) {
      if (IsCurrentRecordVisible()) {
        Eof = true;
        return;
      }
      MoveBy(-1);
      ReadCurrentRecord(TReadDirection::Backward);
    }
  } else {
    while (!Bof) {
      if (IsCurrentRecordVisible()) return;
      MoveBy(-1);
      ReadCurrentRecord(TReadDirection::Backward);
    }
    while (!Eof) {
      if (IsCurrentRecordVisible()) {
        Bof = true;
        return;
      }
      MoveBy(1);
      ReadCurrentRecord(TReadDirection::Forward);
    }
  }
  // Nothing visible either way.
  ClearPosition();
  CurrentRecord.assign(RecordSize, 0);
}

// --- Public steps -------------------------------------------------------------------------------

void TDataCursor::SetToBegin() {
  if (remote_) return remote_->SetToBegin(false);
  TNavStep step(*this);
  if (!SeekFirst()) return;
  ReadCurrentRecord(TReadDirection::Forward);
  SkipInvisibleRecords(1);
  if (Bof && Eof) return;
  MoveBy(-1);
  ReadCurrentRecord(TReadDirection::Backward);
  SkipInvisibleRecords(2);
}

void TDataCursor::ForgetPosition() {
  if (remote_) return;
  ClearPosition();
}

void TDataCursor::SetToEnd() {
  if (remote_) return remote_->SetToBegin(true);
  TNavStep step(*this);
  if (!SeekLast()) return;
  ReadCurrentRecord(TReadDirection::Backward);
  SkipInvisibleRecords(2);
  if (Bof && Eof) return;
  MoveBy(1);
  ReadCurrentRecord(TReadDirection::Forward);
  SkipInvisibleRecords(1);
}

bool TDataCursor::SetToRecordNo(int32_t n) {
  if (remote_) return remote_->SetToRecordNo(n);
  TNavStep step(*this);
  const bool reached = SeekRecordNo(n);
  ReadCurrentRecord(TReadDirection::Forward);
  SkipInvisibleRecords(1);
  if (Bof || Eof) return false;
  // Natural order has no sequence numbers: there, reaching the n-th
  // visible record is the answer.
  if (IsNaturalOrder()) return reached;
  return GetRecordNo() == n;
}

int TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (remote_) return remote_->GetNextRecord(buffer, true);
  TNavStep step(*this);
  if (Bof) SeekFirst();
  else MoveBy(1);
  ReadCurrentRecord(TReadDirection::Forward);
  SkipInvisibleRecords(1);
  if (Eof) {
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return kReadEof;
  }
  if (buffer != nullptr) std::memcpy(buffer, CurrentRecord.data(), RecordSize);
  return kReadOk;
}

int TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (remote_) return remote_->GetNextRecord(buffer, false);
  TNavStep step(*this);
  if (Eof) SeekLast();
  else MoveBy(-1);
  ReadCurrentRecord(TReadDirection::Backward);
  SkipInvisibleRecords(2);
  if (Bof) {
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return kReadBof;
  }
  if (buffer != nullptr) std::memcpy(buffer, CurrentRecord.data(), RecordSize);
  return kReadOk;
}

int TDataCursor::GetCurrentRecord(uint8_t* buffer, bool forEdit) {
  if (remote_) return remote_->GetCurrentRecord(buffer, forEdit);
  TNavStep step(*this);
  if (forEdit) {
    OldRecord = CurrentRecord;
    // The caller's copy must still be the stored record. Record locking
    // (pessimistic protocol) is taken by the editing side before this.
    const bool none = Bof && Eof;
    if (!none && buffer != nullptr &&
        (std::memcmp(buffer + kRecordHashOffset, OldRecord.data() + kRecordHashOffset, kRecordHashSize) != 0 ||
         brdb::GetRecordStatus(OldRecord.data()) == kRecordDeleted)) {
      TErrorContext c;
      c.Code = BRDB_KEYORRECDELETED;
      c.Table = GetDisplayName();
      c.Database = GetDatabaseName();
      RaiseEngineError(c);
    }
  } else {
    ReadCurrentRecord();
    SkipInvisibleRecords(0);
  }
  const int code = Bof && Eof ? kReadNoCurrent : Bof ? kReadBof : Eof ? kReadEof : kReadOk;
  if (buffer != nullptr) {
    if (code != kReadOk) ClearRecordBuffer(buffer);
    else std::memcpy(buffer, CurrentRecord.data(), RecordSize);
  }
  return code;
}

// --- Bookmarks ----------------------------------------------------------------------------------

size_t TDataCursor::GetBookmarkSize() const { return IsNaturalOrder() ? 4 : KeyDesc().Length; }

void TDataCursor::GetBookmark(uint8_t* bookmark) const {
  // A remote cursor holds its bookmark as the server reported it.
  if (IsRemote()) return (void)std::memcpy(bookmark, tree_.CurrentKey().data(), GetBookmarkSize());
  if (IsNaturalOrder()) {
    PutU32(bookmark, static_cast<uint32_t>(PhysicalRecordNo));
    return;
  }
  if (tree_.PageNo() == 0 || tree_.Entry() < 1 || tree_.Entry() > tree_.Leaf().GetKeyCount()) {
    std::memset(bookmark, 0, KeyDesc().Length);
    return;
  }
  std::memcpy(bookmark, tree_.EntryKey(), KeyDesc().Length);
}

std::vector<uint8_t> TDataCursor::GetBookmark() const {
  std::vector<uint8_t> b(GetBookmarkSize(), 0);
  if (!b.empty()) GetBookmark(b.data());
  return b;
}

void TDataCursor::ClearBookmark(uint8_t* bookmark) const { std::memset(bookmark, 0, GetBookmarkSize()); }

int TDataCursor::CompareBookmarks(const uint8_t* b1, const uint8_t* b2) const {
  if (IsNaturalOrder()) {
    const int32_t a = static_cast<int32_t>(GetU32(b1)), b = static_cast<int32_t>(GetU32(b2));
    return a < b ? -1 : a > b ? 1 : 0;
  }
  const int c = CompareKeys(b1, b2, KeyDesc().Length);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmark, const TBookmarkOptions& options) {
  const bool keepBofEof = options.KeepBofEof, noChangeCheck = options.NoChangeCheck;
  if (remote_) return remote_->SetToBookmark(bookmark, keepBofEof, noChangeCheck);
  TNavStep step(*this, !noChangeCheck);
  const bool bof = Bof, eof = Eof;
  if (IsNaturalOrder()) {
    GoToPhysicalRecord(static_cast<int32_t>(GetU32(bookmark)));
  } else {
    SeekKey(bookmark, true);
  }
  if (keepBofEof && tree_.PageNo() + PhysicalRecordNo != 0) {
    Bof = bof && !(bof && eof);
    Eof = Eof || (eof && !(bof && eof));
  }
  ReadCurrentRecord(TReadDirection::Forward);
  SkipInvisibleRecords(1);
  if (keepBofEof) return true;
  if (Bof && Eof) return false;
  const std::vector<uint8_t> reached = GetBookmark();
  return std::memcmp(reached.data(), bookmark, reached.size()) == 0;
}

void TDataCursor::SetToCursor(TDataCursor& other) {
  if (remote_) return remote_->SetToCursor(other);
  TNavStep step(*this);
  bool found = false;
  if (!(other.Bof && other.Eof) && other.CurrentRecord.size() >= RecordSize) {
    if (IsNaturalOrder()) {
      const int32_t n = static_cast<int32_t>(GetRecordNumber(other.CurrentRecord.data()));
      if (n >= 1 && FilterBitmap.GetBit(n)) {
        PhysicalRecordNo = n;
        RecordNo = 0;
        Bof = Eof = false;
        found = true;
      }
      ReadCurrentRecord();
      SkipInvisibleRecords(0);
      found = found && !(Bof && Eof) && PhysicalRecordNo == n;
    } else {
      TKey key{};
      BuildKey(other.CurrentRecord.data(), key.data());
      found = SeekKey(key.data(), false);
      ReadCurrentRecord();
      SkipInvisibleRecords(0);
      found = found && !(Bof && Eof) && VerifyRecordKey(key.data(), 0);
    }
  }
  if (!found) RaiseIfError(BRDB_RECNOTFOUND);
}

void TDataCursor::RaiseIfError(int code, const std::string& extraText) const {
  if (code == 0) return;
  TErrorContext c;
  c.Code = static_cast<uint16_t>(code);
  c.Table = GetDisplayName();
  c.Database = GetDatabaseName();
  c.Message = extraText;
  RaiseEngineError(c);
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
  if (buffer != nullptr) std::memset(buffer, 0, RecordSize);
}

// --- Index selection ----------------------------------------------------------------------------

void TDataCursor::SetIndexNo(int32_t indexNo) {
  if (indexNo == KeyDesc().Slot) return;
  TNavStep step(*this);
  const bool wasNatural = IsNaturalOrder();
  ClearRange();
  SetCurrentIndex(indexNo);
  if (IsNaturalOrder()) Filtered = true;
  else if (wasNatural) Filtered = false;  // the live-record bitmap was natural order's own
  RecalcRangeAndFilters();
  if (IsNaturalOrder()) {
    if (Bof && Eof) return;
    const bool bof = Bof, eof = Eof;
    if (GetRecordCount() == 0) ClearPosition();
    else ResyncNaturalPosition();
    if (!(Bof && Eof)) {
      Bof = bof;
      Eof = eof;
    }
    ReadCurrentRecord();
    SkipInvisibleRecords(0);
  } else {
    ResyncPosition();
  }
}

// --- Read-ahead ---------------------------------------------------------------------------------

int32_t TDataCursor::GetReadAheadCount(int32_t count, TReadDirection direction) {
  int32_t n = 1;
  if (count > 1) {
    if (IsNaturalOrder()) n = CountAdjacentBitmapRecords(count, direction);
    else n = std::max(1, TIndexTree::CountAdjacentRecords(tree_.Leaf(), count, direction != TReadDirection::Backward, tree_.Entry()));
  }
  ++ReadAheadCalls;
  ReadAheadRecords += n;
  return n;
}

int32_t TDataCursor::CountAdjacentBitmapRecords(int32_t count, TReadDirection direction) const {
  if (count <= 1) return count < 1 ? 0 : 1;
  const int32_t size = FilterBitmap.Size();
  const int32_t bridge = count / 4 + 2;
  int32_t answer = 1;
  if (direction != TReadDirection::Backward) {
    int32_t r = PhysicalRecordNo + 1;
    while (answer < count && r >= 1 && r <= size) {
      if (FilterBitmap.GetBit(r)) {
        ++answer;
        ++r;
        continue;
      }
      int32_t run = 0;
      while (r + run <= size && !FilterBitmap.GetBit(r + run) && run <= bridge) ++run;
      if (r + run > size || run > bridge) break;
      r += run;
    }
  } else {
    int32_t r = PhysicalRecordNo - 1;
    while (answer < count && r >= 1) {
      if (FilterBitmap.GetBit(r)) {
        ++answer;
        --r;
        continue;
      }
      int32_t run = 0;
      while (r - run >= 1 && !FilterBitmap.GetBit(r - run) && run <= bridge) ++run;
      if (r - run < 1 || run > bridge) break;
      r -= run;
    }
    answer = std::min(answer, std::max(1, PhysicalRecordNo));
  }
  return answer;
}

// --- Column values for expressions --------------------------------------------------------------

void TDataCursor::ReadColumn(const void* record, TExpToken& column) {
  const uint8_t* r = record != nullptr ? static_cast<const uint8_t*>(record) : CurrentRecord.data();
  const TFieldDefinition* f = nullptr;
  if (column.FieldNo != 0) f = FieldByNumber(column.FieldNo);
  if (f == nullptr) {
    for (const TFieldDefinition& d : FieldDefs)
      if (CompareShortText(d.Name, column.Name) == 0) {
        f = &d;
        break;
      }
  }
  if (f == nullptr || r == nullptr || static_cast<size_t>(f->Offset) + 1u + f->PhysicalSize > RecordSize) {
    TErrorContext c;
    c.Code = BRDB_INVALIDFIELDNAME;
    c.Field = column.Name;
    c.Table = GetDisplayName();
    RaiseEngineError(c);
  }
  if (f->DataType == kTypeBlob) {
    ReadBlobColumn(*f, r, column);  // read whole, a memo as text
    return;
  }
  const int32_t size = f->PhysicalSize;
  column.SetDataSize(size);
  std::memset(column.Value(), 0, static_cast<size_t>(size));
  // The system fields live in the record header without a null flag.
  const bool system = f->FieldNumber == kRecordIDFieldNumber || f->FieldNumber == kRecordHashFieldNumber;
  column.IsNull = !system && r[f->Offset] == 0;
  if (!column.IsNull) std::memcpy(column.Value(), r + f->Offset + (system ? 0 : 1), static_cast<size_t>(size));
}

}  // namespace brdb
