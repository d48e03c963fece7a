// Keys of the current index: building, comparing, widening partial keys,
// and the searches built on them (find key, locate, ranges, condition
// intervals and their estimates).
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_step.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/field_values.h"
#include "engine/foundation/key_encoding.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

// --- Building and comparing ------------------------------------------------------------------

void TDataCursor::BuildKey(const uint8_t* record, uint8_t* key) const {
  // Each field takes a flag byte and then its value. Sizes 4 and 20 put the flags at bytes 0 and 5
  // and end at 26, or 30 with the record ID. The zeroing matters: nothing is written for a null
  // field, so its flag and value stay 0.
  std::memset(key, 0, KeyDesc().Length);
  if (KeyDesc().FullText) return;  // full-text keys are built per word by the text index
  size_t p = 0;
  for (int i = 0; i < KeyDesc().FieldCount; ++i) {
    const TFieldDefinition& f = KeyDesc().FieldDefs[i];
    const uint16_t size = KeyDesc().FieldSizes[i];
    // Checked before any byte of the field is written, so a definition whose fields exceed the key
    // length raises instead of writing past it.
    if (p + 1u + size > KeyDesc().Length) RaiseIndexCorrupt();
    // Record ID and record hash are taken without looking at a null flag, so their key flag is
    // always 1.
    if (f.FieldNumber == kRecordIDFieldNumber) {
      key[p] = 1;
      IntegerToIndexKey(static_cast<int32_t>(GetRecordIDOf(record)), key + p + 1);
    } else if (f.FieldNumber == kRecordHashFieldNumber) {
      key[p] = 1;
      std::memcpy(key + p + 1, record + kRecordHashOffset, std::min<size_t>(size, kRecordHashSize));
    } else if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize <= RecordSize && record[f.Offset] != 0) {
      key[p] = 1;
      // The encoder may change its copy of the value; a small one lives on
      // the stack, since keys are built for every row a sort or TOP sees.
      uint8_t small[256];
      std::vector<uint8_t> large;
      uint8_t* value = small;
      if (f.PhysicalSize > sizeof small) {
        large.resize(f.PhysicalSize);
        value = large.data();
      }
      // The first byte at the field's offset is its null flag; the value starts one byte later.
      std::memcpy(value, record + f.Offset + 1, f.PhysicalSize);
      EncodeFieldKey(f, value, key + p + 1, LocaleId, KeyDesc().NoCase);
    }
    // Moves on for null fields too, so every field keeps its fixed offset in the key.
    p += 1u + size;
  }
  // The record ID makes keys with equal fields distinct, so a non-unique index can hold one entry
  // for each record.
  if (!KeyDesc().Unique && p + 4 <= KeyDesc().Length) {
    IntegerToIndexKey(static_cast<int32_t>(GetRecordIDOf(record)), key + p);
  }
}

// Number of key bytes covered by n whole fields plus the first partial bytes of the next one. With
// field sizes 4 and 20, n = 1 and partial = 3 give 5 + 4 = 9; the extra byte is the second field's
// flag.
int TDataCursor::CompareLength(int n, int partial) const {
  if (KeyDesc().FullText) return std::min<int>(KeyDesc().Length, 3 + std::max(0, partial));
  int length = 0;
  for (int i = 0; i < std::min<int>(n, KeyDesc().FieldCount); ++i) length += KeyDesc().FieldSizes[i] + 1;
  if (partial > 0 && n < KeyDesc().FieldCount) length += std::min<int>(partial, KeyDesc().FieldSizes[n]) + 1;
  return std::min<int>(length, KeyDesc().Length);
}

namespace {
// Low and high fill bytes of a key field: the lowest and highest byte for
// ascending fields, swapped for descending ones. String keys are UTF-8, so
// their lowest and highest "characters" are the bytes 0 (ends the text)
// and 0xFF (never part of a valid sequence, sorting after every character
// byte-wise and as the replacement character under a locale).
inline uint8_t LowFill(bool desc) { return desc ? 0xFF : 0x00; }
inline uint8_t HighFill(bool desc) { return desc ? 0x00 : 0xFF; }
}  // namespace

// Keeps the bytes before position and sets the rest to the lowest fill, so a seek with the key
// lands at the first entry sharing that prefix. With sizes 4 and 20 and position 5, the first
// field stays and the whole second field is filled, flag included.
void TDataCursor::FillKeyLow(uint8_t* key, int position) const {
  if (KeyDesc().FullText) {
    if (position + 2 <= 64) {
      const int from = (position > 0 ? position - 1 : 0) + 3;
      for (int i = from; i <= 63; ++i) key[i] = 0;
    }
    for (int i = 64; i < KeyDesc().Length; ++i) key[i] = 0;
    return;
  }
  int p = 0;
  for (int i = 0; i < KeyDesc().FieldCount; ++i) {
    const int end = p + KeyDesc().FieldSizes[i] + 1;
    // Fields that end at or before position are left alone; one that position cuts through is
    // filled from there on.
    if (end > position) {
      for (int j = std::max(p, position); j < end; ++j) key[j] = LowFill(KeyDesc().FieldDescending[i]);
    }
    p = end;
  }
  // These bytes follow the last field and hold the record ID of a non-unique key. They are not
  // subject to a field's direction.
  for (int j = std::max(p, position); j < KeyDesc().Length; ++j) key[j] = 0;
}

// Counterpart of FillKeyLow for the upper end of an interval. The two applied to copies of one key
// enclose the entries that share its first position bytes.
void TDataCursor::FillKeyHigh(uint8_t* key, int position) const {
  if (KeyDesc().FullText) {
    if (position + 2 <= 64) {
      const int from = (position > 0 ? position - 1 : 0) + 3;
      for (int i = from; i <= 63; ++i) key[i] = 0xFF;
    }
    for (int i = 64; i < KeyDesc().Length; ++i) key[i] = 0xFF;
    return;
  }
  int p = 0;
  for (int i = 0; i < KeyDesc().FieldCount; ++i) {
    const int end = p + KeyDesc().FieldSizes[i] + 1;
    if (end > position) {
      for (int j = std::max(p, position); j < end; ++j) key[j] = HighFill(KeyDesc().FieldDescending[i]);
    }
    p = end;
  }
  // With the record ID bytes at their highest, entries with equal fields stay inside the interval
  // whatever their ID.
  for (int j = std::max(p, position); j < KeyDesc().Length; ++j) key[j] = 0xFF;
}

// Unlike the fill methods this writes real flag values. An ascending field starts at null, flag 0;
// a descending one starts at flag 1 with the highest value, because its nulls come last.
void TDataCursor::LowestKey(uint8_t* key) const {
  std::memset(key, 0, KeyDesc().Length);
  if (KeyDesc().FullText) return;
  int p = 0;
  for (int i = 0; i < KeyDesc().FieldCount; ++i) {
    const bool desc = KeyDesc().FieldDescending[i];
    key[p] = desc ? 1 : 0;
    std::memset(key + p + 1, desc ? 0xFF : 0x00, KeyDesc().FieldSizes[i]);
    p += KeyDesc().FieldSizes[i] + 1;
  }
}

// The initial 0xFF remains in the bytes behind the last field, so the record ID part is at its
// highest as well.
void TDataCursor::HighestKey(uint8_t* key) const {
  std::memset(key, 0xFF, KeyDesc().Length);
  if (KeyDesc().FullText) return;
  int p = 0;
  for (int i = 0; i < KeyDesc().FieldCount; ++i) {
    const bool desc = KeyDesc().FieldDescending[i];
    key[p] = desc ? 0 : 1;
    std::memset(key + p + 1, desc ? 0x00 : 0xFF, KeyDesc().FieldSizes[i]);
    p += KeyDesc().FieldSizes[i] + 1;
  }
}

namespace {
// Steps the big-endian number key[0..position] by one (up or down, the
// first field counting the other way when descending). Answers false
// when the carry ran out of digits (the key was at its extreme).
bool StepDigits(uint8_t* key, int position, bool up, bool desc) {
  // Going up in a descending field means lowering the bytes, and the other way round. For example,
  // 01 05 FF raised at position 2 becomes 01 06 00.
  const bool raise = up != desc;
  for (int j = position; j >= 0; --j) {
    if (raise ? key[j] != 0xFF : key[j] != 0x00) {
      key[j] = static_cast<uint8_t>(raise ? key[j] + 1 : key[j] - 1);
      return true;
    }
    // On this exit the lower digits have already been turned over. Both callers therefore rewrite
    // the key after a false answer, from their copy or with a fill.
    if (j == 0) return false;
    key[j] = raise ? 0x00 : 0xFF;
  }
  return false;
}
}  // namespace

// Turns key into the next one after it in its first bytes. copy is work space of at least
// KeyDesc().Length bytes and holds the original key afterwards.
void TDataCursor::KeySuccessor(uint8_t* key, uint8_t* copy, uint8_t fieldType, int length) const {
  std::memcpy(copy, key, KeyDesc().Length);
  const bool desc = KeyDesc().FieldCount > 0 && KeyDesc().FieldDescending[0];
  const bool string = fieldType == kTypeString;
  // The length means different things by type. A 4-byte number passes 4, which is its last value
  // byte since the flag is byte 0; a string prefix of 3 passes 4 and steps byte 3, its third byte.
  const int position = std::clamp(string ? length - 1 : length, 0, KeyDesc().Length - 1);
  if (string && LocaleId != 0) {
    // Characters the locale treats as equal are stepped over; the walk is
    // bounded, and a key that cannot be raised is widened to the highest.
    for (int guard = 0; guard < 512; ++guard) {
      if (!StepDigits(key, position, true, desc)) break;
      // A raised byte may still compare equal under the locale, so stepping goes on from the
      // changed key until the comparison really says greater.
      if (CompareKeys(key, copy, KeyDesc().Length) > 0) return;
    }
    std::memcpy(key, copy, KeyDesc().Length);
    desc ? FillKeyLow(key, position + 1) : FillKeyHigh(key, position + 1);
    return;
  }
  if (!StepDigits(key, position, true, desc)) {
    std::memset(key, desc ? 0x00 : 0xFF, static_cast<size_t>(position) + 1);
    if (string) desc ? FillKeyLow(key, position + 1) : FillKeyHigh(key, position + 1);
  }
}

// Mirror of KeySuccessor, stepping down under the same rules for position and copy.
void TDataCursor::KeyPredecessor(uint8_t* key, uint8_t* copy, uint8_t fieldType, int length) const {
  std::memcpy(copy, key, KeyDesc().Length);
  const bool desc = KeyDesc().FieldCount > 0 && KeyDesc().FieldDescending[0];
  const bool string = fieldType == kTypeString;
  const int position = std::clamp(string ? length - 1 : length, 0, KeyDesc().Length - 1);
  if (string && LocaleId != 0) {
    for (int guard = 0; guard < 512; ++guard) {
      if (!StepDigits(key, position, false, desc)) break;
      if (CompareKeys(key, copy, KeyDesc().Length) < 0) return;
    }
    std::memcpy(key, copy, KeyDesc().Length);
    // Here the fill starts at byte 0, so nothing of the original value is kept when no lower key
    // was found.
    desc ? FillKeyHigh(key, 0) : FillKeyLow(key, 0);
    return;
  }
  if (!StepDigits(key, position, false, desc)) {
    std::memset(key, desc ? 0xFF : 0x00, static_cast<size_t>(position) + 1);
    if (string) desc ? FillKeyHigh(key, position + 1) : FillKeyLow(key, position + 1);
  }
}

// --- Find key ------------------------------------------------------------------------------------------

bool TDataCursor::VerifyRecordKey(const uint8_t* key, int length) const {
  // Confirms a find against the record itself: its key is built anew and compared with the one
  // sought. Without a current record the answer is false; a length of 0 compares the whole key.
  if (CurrentRecord.size() < RecordSize || PhysicalRecordNo < 1 || Bof || Eof) return false;
  // Keys are built into zeroed bytes and never read past KeyDesc().Length: the
  // rest of the buffer is left as it is.
  TKey built;
  std::memset(built.data(), 0, KeyDesc().Length);
  BuildKey(CurrentRecord.data(), built.data());
  return CompareKeys(built.data(), key, length == 0 ? KeyDesc().Length : length) == 0;
}

// The partial/exact search shared by find key and locate: positions the
// cursor and answers found and the compare length used (0 = whole key).
struct TDataCursor::TSearchResult {
  bool found = false;
  int length = 0;
};

TDataCursor::TSearchResult TDataCursor::SearchKey(TDataCursor& c, uint8_t* key, int n, int partial, bool nearest) {
  TSearchResult r;
  // A whole key on a unique index is sought exactly. Fewer fields, a partial first field or a
  // non-unique index needs the prefix search, since the entry then holds bytes the caller did not
  // give.
  const bool partialSearch = (n > 0 && n < c.GetKeyFieldCount()) || !c.IsKeyUnique() || (n == 0 && partial > 0);
  if (partialSearch) {
    // With no field count on a non-unique index all fields are compared, which leaves just the
    // record ID out of the comparison.
    if (!c.IsKeyUnique() && n == 0 && partial == 0) n = c.GetKeyFieldCount();
    r.length = c.CompareLength(n, partial);
    // Filled low, the key sorts at or before every entry with this prefix, so the nearest seek
    // reaches the first of them. The comparison afterwards decides whether that entry matches.
    c.FillKeyLow(key, r.length);
    c.SeekKey(key, true);
    r.found = c.tree_.PageNo() != 0 && !c.IsEof() && c.CompareKeys(c.tree_.EntryKey(), key, r.length) == 0;
  } else {
    r.found = c.SeekKey(key, nearest);
  }
  c.ReadCurrentRecord();
  // A search past the last entry leaves the cursor on the last record. The found answer was
  // settled before this move.
  if (c.IsEof()) {
    c.SeekLast();
    c.ReadCurrentRecord();
  }
  return r;
}

bool TDataCursor::FindKey(const TFindKeyArgs& args) {
  if (remote_) return remote_->FindKey(args);
  TReadStep step(*this);
  // Natural order has no keys to search, and the source that FromRawKey selects must be present.
  if ((args.FromRawKey ? args.Key : args.Record) == nullptr || IsNaturalOrder()) return false;
  TKey key;
  std::memset(key.data(), 0, KeyDesc().Length);
  // A raw key must supply KeyDesc().Length bytes, as that many are copied whatever FieldCount
  // says.
  if (args.FromRawKey) std::memcpy(key.data(), args.Key, KeyDesc().Length);
  else BuildKey(args.Record, key.data());
  TSearchResult r = SearchKey(*this, key.data(), args.FieldCount, args.PartialLength, args.Nearest);
  bool found = r.found;
  // Under Nearest the answer of the search stands as it is, without the check against the record.
  if (found && !args.Nearest) found = VerifyRecordKey(key.data(), r.length);
  // Filled on a miss as well, with the record the search ended on.
  if (args.OutRecord != nullptr) *args.OutRecord = CurrentRecord;
  return found;
}

bool TDataCursor::FindKeyExact(const uint8_t* record, std::vector<uint8_t>* out) {
  TKey key{};
  BuildKey(record, key.data());
  // A miss returns before out is written, so the caller's buffer keeps its old content.
  if (!SeekExactKey(key.data())) return false;
  ReadCurrentRecord();
  if (out != nullptr) *out = CurrentRecord;
  return true;
}

bool TDataCursor::FindNearestKey(const uint8_t* record, int fieldCount) {
  TKey key{};
  BuildKey(record, key.data());
  bool matched;
  if (fieldCount > 0 && fieldCount < KeyDesc().FieldCount) {
    const int length = CompareLength(fieldCount);
    FillKeyLow(key.data(), length);
    SeekKey(key.data(), true);
    // For a partial key, matched means that the fields compared sort at or before the ones sought.
    // The later move to the last record does not change the answer.
    matched = tree_.PageNo() != 0 && CompareKeys(tree_.EntryKey(), key.data(), length) <= 0;
  } else {
    matched = SeekKey(key.data(), true);
  }
  if (Eof) SeekLast();
  ReadCurrentRecord();
  return matched;
}

// --- Locate ----------------------------------------------------------------------------------------------

bool TDataCursor::IndexMatchesFields(const TIndexDescriptor& wanted, const TIndexDescriptor& index,
                                     bool prefixOnly, bool compareDescending) const {
  // A difference in case handling rules an index out only when one of the wanted fields is a
  // string, so this is gathered first.
  bool anyString = false;
  int n = 0;
  for (; n < kMaxIndexKeyFields && n < wanted.KeyFieldCount && wanted.KeyFields[n] != 0; ++n) {
    const TFieldDefinition* f = FieldByNumber(wanted.KeyFields[n]);
    if (f != nullptr && f->DataType == kTypeString) anyString = true;
  }
  // With prefixOnly the index may have further fields: wanted (A) fits an index on (A, B). The
  // order must agree, so wanted (B) does not.
  if (!prefixOnly && wanted.KeyFieldCount != index.KeyFieldCount) return false;
  if (compareDescending && wanted.Descending != index.Descending) return false;
  if (anyString && (wanted.CaseInsensitive != 0) != (index.CaseInsensitive != 0)) return false;
  if (n > index.KeyFieldCount || index.FullText != 0) return false;
  for (int i = 0; i < n; ++i) {
    if (index.KeyFields[i] != wanted.KeyFields[i]) return false;
    if (compareDescending && index.DescendingFields[i] != wanted.DescendingFields[i]) return false;
  }
  // An empty list of wanted fields matches no index.
  return n > 0;
}

bool TDataCursor::FindIndexForFields(int fieldCount, const std::vector<uint16_t>& fieldNumbers,
                                     bool caseInsensitive, bool compareDescending, int32_t& indexNo) const {
  TIndexDescriptor wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(std::clamp(fieldCount, 0, static_cast<int>(kMaxIndexKeyFields)));
  for (int i = 0; i < wanted.KeyFieldCount && i < static_cast<int>(fieldNumbers.size()); ++i)
    wanted.KeyFields[i] = fieldNumbers[i];
  wanted.CaseInsensitive = caseInsensitive ? 1 : 0;
  // The lowest matching slot wins. indexNo is written just on success, so a caller's initial value
  // survives a miss.
  for (int32_t i = 0; i < IndexCount(); ++i) {
    const TIndexDescriptor& d = IndexFile().GetIndexDescriptor(static_cast<size_t>(i));
    if (!d.IsEmpty() && IndexMatchesFields(wanted, d, true, compareDescending)) {
      indexNo = i;
      return true;
    }
  }
  return false;
}

bool TDataCursor::Locate(const TLocateArgs& args) {
  if (remote_) return remote_->Locate(args);
  TReadStep step(*this);
  if (args.Values == nullptr || args.FieldCount <= 0 ||
      args.FieldCount > static_cast<int>(std::min<size_t>(args.FieldNumbers.size(), kMaxIndexKeyFields)))
    return false;
  int32_t idx = 0;
  const bool haveIndex = FindIndexForFields(args.FieldCount, args.FieldNumbers, args.CaseInsensitive, false, idx);
  // An active range allows the index way only when the range is on that same index, so the search
  // respects it and no range is lost by switching.
  if (haveIndex && (!RangeActive || KeyDesc().Slot == idx)) {
    const int32_t own = KeyDesc().Slot;
    const bool ownRange = RangeActive;
    if (idx != own) SetCurrentIndex(idx);
    TKey key{};
    BuildKey(args.Values, key.data());
    // The partial length applies to the last field given, which then no longer counts as whole:
    // three fields with PartialLength 4 search two whole fields and 4 bytes of the third.
    const int n = args.PartialLength > 0 ? args.FieldCount - 1 : args.FieldCount;
    TSearchResult r = SearchKey(*this, key.data(), n, args.PartialLength, args.PartialLength > 0);
    if (r.found) r.found = VerifyRecordKey(key.data(), r.length);
    // The cursor's own index comes back before the result is looked at, so a miss does not leave
    // it on the borrowed one.
    if (idx != own) {
      SetCurrentIndex(own);
      RangeActive = ownRange;
    }
    if (!r.found) return false;
    if (idx == own) {
    } else if (own == kNaturalOrder) {
      // Natural order needs no tree position; the record found is current once both end flags are
      // clear.
      Bof = Eof = false;
    } else {
      // The record was found through another index, so its key in the cursor's own index is sought
      // too; later moves then go on from the right entry. The check after it makes sure the same
      // key was reached.
      TKey ownKey{};
      BuildKey(CurrentRecord.data(), ownKey.data());
      SeekKey(ownKey.data(), true);
      ReadCurrentRecord();
      if (!VerifyRecordKey(ownKey.data(), 0)) return false;
    }
    if (args.OutRecord != nullptr) *args.OutRecord = CurrentRecord;
    return true;
  }
  // No usable index (or a range on another one): a temporary filter.
  return LocateThroughFilter(args);
}

// --- Exact-key lookups ------------------------------------------------------------------------------------

int TDataCursor::SeekEqualFirst(const uint8_t* record, int fieldCount, uint8_t* buffer) {
  if (remote_) {
    TRangeBound bound;
    bound.Present = true;
    bound.Record = record;
    bound.FieldCount = fieldCount;
    // On a remote cursor the lookup becomes a range with the same record at both ends, and the
    // first record of that range is the answer.
    remote_->SetRange(bound, bound);
    remote_->SetToBegin(false);
    return remote_->GetNextRecord(buffer, true);
  }
  TReadStep step(*this);
  // Ends any earlier lookup first, so that SeekEqualNext answers end of data if this one finds
  // nothing.
  EqualWalk_ = EqualSingle_ = false;
  // Nothing found: the position stays, with Eof set (clearing it would
  // cost more than the lookup).
  auto none = [&] {
    Eof = true;
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return kReadEof;
  };
  if (record == nullptr || IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen || tree_.Root() == 0) return none();
  const int length = KeyDesc().Length;
  // The keys SetRange(bound, bound) would set: a partial or non-unique key
  // widened over the fields given.
  std::memset(EqualFirst_.data(), 0, length);
  BuildKey(record, EqualFirst_.data());
  std::memcpy(EqualLast_.data(), EqualFirst_.data(), length);
  int n = fieldCount;
  // EqualFirst_ and EqualLast_ enclose all entries equal in the given fields. A whole key on a
  // unique index needs no widening and can match one entry at most, hence EqualSingle_.
  if ((n > 0 && n < KeyDesc().FieldCount) || !KeyDesc().Unique) {
    if (n <= 0 || n > KeyDesc().FieldCount) n = KeyDesc().FieldCount;
    FillKeyLow(EqualFirst_.data(), CompareLength(n));
    FillKeyHigh(EqualLast_.data(), CompareLength(n));
  } else {
    EqualSingle_ = true;
  }
  // The lookup is cut down to the active range. For a range of 10 to 20 and a value of 25, the
  // last key is lowered to 20 while the first stays 25, and the test below finds the interval
  // empty.
  if (RangeActive) {
    if (CompareKeys(EqualFirst_.data(), tree_.RangeStart().data(), length) < 0)
      std::memcpy(EqualFirst_.data(), tree_.RangeStart().data(), length);
    if (CompareKeys(EqualLast_.data(), tree_.RangeEnd().data(), length) > 0)
      std::memcpy(EqualLast_.data(), tree_.RangeEnd().data(), length);
  }
  if (CompareKeys(EqualFirst_.data(), EqualLast_.data(), length) > 0) return none();
  if (!tree_.SeekLowerBoundUpTo(EqualFirst_.data(), EqualLast_.data())) return none();
  AdoptTreePosition();
  if (!PassesFilter()) {
    TTreeFilter filter;
    filter.Bitmap = &FilterBitmap;
    // The first entry failed the filter, so the walk goes to the next one that passes, no further
    // than EqualLast_. A single-entry lookup has no next one to try.
    if (EqualSingle_ || !tree_.StepCheckedUpTo(EqualLast_.data(), filter)) return none();
    AdoptTreePosition();
  }
  // When the next entry of the leaf already lies beyond the key, the
  // lookup is complete: SeekEqualNext then answers without a step.
  const int32_t next = tree_.Entry() + 1;
  // This looks within the current leaf alone. When the entry is the last of its leaf, the question
  // stays open and SeekEqualNext takes the step.
  if (next <= tree_.Leaf().GetKeyCount() && CompareKeys(tree_.Leaf().GetKey(next), EqualLast_.data(), length) > 0)
    EqualSingle_ = true;
  EqualWalk_ = true;
  ReadCurrentRecord();
  // The buffer must hold RecordSize bytes.
  if (buffer != nullptr) std::memcpy(buffer, CurrentRecord.data(), RecordSize);
  return kReadOk;
}

int TDataCursor::SeekEqualNext(uint8_t* buffer) {
  if (remote_) return remote_->GetNextRecord(buffer, true);
  const int length = KeyDesc().Length;
  auto none = [&] {
    // Closing the lookup makes further calls answer end of data too, until SeekEqualFirst starts a
    // new one.
    EqualWalk_ = false;
    Eof = true;
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return kReadEof;
  };
  // The lookup found its only record.
  if (EqualSingle_) return none();
  TReadStep step(*this);
  // Still inside the lookup's keys (a change by another user may have
  // moved the position; another move of this cursor ends the lookup).
  if (!EqualWalk_ || IsNaturalOrder() || Bof || Eof || !tree_.OnEntry() ||
      CompareKeys(tree_.EntryKey(), EqualFirst_.data(), length) < 0 ||
      CompareKeys(tree_.EntryKey(), EqualLast_.data(), length) > 0)
    return none();
  TTreeFilter filter;
  if (Filtered) filter.Bitmap = &FilterBitmap;
  if (!tree_.StepCheckedUpTo(EqualLast_.data(), filter)) return none();
  AdoptTreePosition();
  ReadCurrentRecord();
  if (buffer != nullptr) std::memcpy(buffer, CurrentRecord.data(), RecordSize);
  return kReadOk;
}

// --- Ranges -----------------------------------------------------------------------------------------------

void TDataCursor::SetRange(const TRangeBound& start, const TRangeBound& end) {
  if (remote_) return remote_->SetRange(start, end);
  TReadStep step(*this);
  if (IsNaturalOrder()) return;
  // Makes one end of the range: the record's key, or a raw key of full length, widened towards its
  // side when it does not name a single entry.
  auto build = [&](const TRangeBound& b, bool high, uint8_t* key) {
    if (!b.Present || (b.FromRawKey ? b.Key : b.Record) == nullptr) {
      // An absent bound leaves that side open.
      high ? HighestKey(key) : LowestKey(key);
      return;
    }
    if (b.FromRawKey) std::memcpy(key, b.Key, KeyDesc().Length);
    else BuildKey(b.Record, key);
    int n = b.FieldCount;
    // On a non-unique index even a complete bound is widened. For 5 to 5 the record ID bytes run
    // from 00 to FF, so all records with the value 5 are in the range.
    if ((n > 0 && n < KeyDesc().FieldCount) || !KeyDesc().Unique) {
      if (n == 0 || n > KeyDesc().FieldCount) n = KeyDesc().FieldCount;
      high ? FillKeyHigh(key, CompareLength(n)) : FillKeyLow(key, CompareLength(n));
    }
  };
  TKey s{}, e{};
  build(start, false, s.data());
  build(end, true, e.data());
  SetRangeStartKey(s.data());
  SetRangeEndKey(e.data());
  RangeActive = true;
  // Needs both range keys and RangeActive in place, so it follows the three lines above.
  CalcRangePositions();
  // Tries the entry the cursor stood on first. The first entry of the range is taken when that
  // search fails and leaves the tree without a page.
  if (!SeekKey(tree_.EntryKey(), true) && tree_.PageNo() == 0) SeekFirst();
  ReadCurrentRecord();
}

void TDataCursor::ResetRange() {
  if (remote_) return remote_->ResetRange();
  TReadStep step(*this);
  tree_.ClearRangeKeys();
  RangeActive = false;
  ResetRangePositions();
  if (!IsNaturalOrder() && tree_.PageNo() != 0) {
    // A copy of the key is taken because the seek moves the tree away from the entry it came from.
    // The cursor so returns to its entry with the range gone.
    TKey key = tree_.CurrentKey();
    SeekKey(key.data(), true);
  }
  ReadCurrentRecord();
}

// --- Condition intervals ---------------------------------------------------------------------------------

void TDataCursor::BuildConditionKeys(TConditionOp op, uint8_t fieldType, uint16_t size, int partial, uint8_t* s,
                                     uint8_t* e, bool valueIsNull, bool keepNulls) const {
  // Counts the flag byte in for a partial string: 3 bytes of text give 4, the form KeySuccessor
  // and KeyPredecessor expect.
  const int stepLength = partial > 0 ? partial + 1 : size;
  const bool desc = KeyDesc().FieldCount > 0 && KeyDesc().FieldDescending[0];
  const bool string = fieldType == kTypeString;
  TKey copy{};
  if (valueIsNull && !string) {
    // For non-string fields, at least null and at most null both select the nulls themselves.
    if (op == TConditionOp::GreaterOrEqual || op == TConditionOp::LessOrEqual) op = TConditionOp::Equal;
  }
  switch (op) {
    case TConditionOp::Greater:
    case TConditionOp::Less:
    case TConditionOp::GreaterOrEqual:
    case TConditionOp::LessOrEqual: {
      // In a descending field larger values come earlier in the tree, so each comparison is turned
      // round before the interval is made.
      if (desc) {
        if (op == TConditionOp::Greater) op = TConditionOp::Less;
        else if (op == TConditionOp::Less) op = TConditionOp::Greater;
        else if (op == TConditionOp::GreaterOrEqual) op = TConditionOp::LessOrEqual;
        else op = TConditionOp::GreaterOrEqual;
      }
      if (op == TConditionOp::Greater) {
        if (valueIsNull && !desc) s[0] = 1;
        // Stepping past the value keeps it out of the interval. For greater than 5 in a 4-byte
        // ascending field the step starts at byte 4, the last byte of the value.
        if (!valueIsNull) KeySuccessor(s, copy.data(), fieldType, stepLength);
      } else if (op == TConditionOp::Less) {
        if (valueIsNull && desc) s[0] = 1;
        if (!valueIsNull) KeyPredecessor(s, copy.data(), fieldType, stepLength);
      }
      if (op == TConditionOp::Less || op == TConditionOp::LessOrEqual) {
        // s arrives holding the value. For the less cases it is the upper end, so it moves to e
        // and the interval starts at the lowest key.
        std::memcpy(e, s, KeyDesc().Length);
        LowestKey(s);
      } else {
        HighestKey(e);
      }
      if (!keepNulls && !string) {
        const bool strict = op == TConditionOp::Greater || op == TConditionOp::Less;
        if (strict || !valueIsNull) {
          // Flag 1 at both ends leaves the nulls out. Less than 5 in an ascending field would
          // otherwise start at flag 0 and take them in.
          s[0] = 1;
          e[0] = 1;
        }
      }
      break;
    }
    case TConditionOp::Equal:
    case TConditionOp::NotEqual:
      std::memcpy(e, s, KeyDesc().Length);
      // Not equal to null becomes the interval of flag 1; the fill from byte 1 below opens it to
      // all values.
      if (op == TConditionOp::NotEqual && valueIsNull) s[0] = e[0] = 1;
      break;
    case TConditionOp::Between:
    case TConditionOp::NotBetween:
      if (desc) {
        // Descending order puts the larger bound first, so the two ends change places.
        std::swap_ranges(s, s + KeyDesc().Length, e);
      }
      break;
  }
  // Number of leading bytes that stay fixed. Equal on a 4-byte field keeps 5, its flag and value,
  // and opens all later fields and the record ID; a null keeps just the flag.
  const int fill = valueIsNull ? 1 : (partial > 0 ? partial + 1 : size + 1);
  FillKeyLow(s, fill);
  FillKeyHigh(e, fill);
}

int64_t TDataCursor::EstimateConditionCount(TConditionOp op, const uint8_t* valueRecord, int partial) {
  if (IsNaturalOrder() || KeyDesc().FieldCount == 0 || KeyDesc().FullText) return 0;
  const TFieldDefinition& f = KeyDesc().FieldDefs[0];
  const bool string = f.DataType == kTypeString;
  const uint16_t size = KeyDesc().FieldSizes[0];
  // A missing record counts as null. Record ID and hash have no flag in the record to look at, so
  // they count as present.
  const bool isNull = valueRecord == nullptr || (f.FieldNumber != kRecordIDFieldNumber &&
                                                 f.FieldNumber != kRecordHashFieldNumber &&
                                                 valueRecord[f.Offset] == 0);
  TKey s{}, e{};
  if (isNull) {
    // Nothing is counted for greater or less than null; for strings this holds for less alone.
    if ((!string && (op == TConditionOp::Greater || op == TConditionOp::Less)) || (string && op == TConditionOp::Less))
      return 0;
  } else {
    // Only the first key field matters: build the key and keep its first
    // field.
    BuildKey(valueRecord, s.data());
    // Clears the later fields and the record ID, so the interval depends on the first field only.
    std::memset(s.data() + 1 + size, 0, KeyDesc().Length - 1u - size);
    s[0] = 1;
  }
  if (op == TConditionOp::NotEqual && !isNull) {
    if (partial > 0) {
      BuildConditionKeys(op, f.DataType, size, partial, s.data(), e.data(), false, false);
      // For a partial value the interval covers the records that do match, so they are taken from
      // the total: 100 records with 8 matches give 92. The lower bound of 0 covers a total smaller
      // than the count of keys.
      return std::max<int64_t>(0, static_cast<int64_t>(GetTableRecordCount()) - CountKeysInInterval(s.data(), e.data()));
    }
    // The second pair is copied before the first call, which overwrites s. Not equal to 5 is then
    // counted as the keys below 5 plus those above it, nulls included through keepNulls.
    TKey s2 = s, e2{};
    BuildConditionKeys(TConditionOp::Less, f.DataType, size, 0, s.data(), e.data(), false, true);
    BuildConditionKeys(TConditionOp::Greater, f.DataType, size, 0, s2.data(), e2.data(), false, true);
    return CountKeysInInterval(s.data(), e.data()) + CountKeysInInterval(s2.data(), e2.data());
  }
  BuildConditionKeys(op, f.DataType, size, partial, s.data(), e.data(), isNull, false);
  return CountKeysInInterval(s.data(), e.data());
}

}  // namespace brdb
