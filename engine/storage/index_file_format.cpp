/*
 * Encodes, decodes, checks and mends the index header and descriptors, and holds a B-tree page in
 * a form that can be edited. In memory each entry has a slot of fixed width: the key, a 4-byte
 * pointer, a 4-byte subtree count, then the prefix and trailing-zero counts. Load expands a packed
 * page into such slots and Save packs them again, both by the layout set through Clear. Entry
 * positions start at 1. In a compressed leaf the stored counts and encodedSize_ must follow each
 * edit, so UpdateCompressionCounts is run after InsertEntry but before DeleteEntry.
 */
#include "engine/storage/index_file_format.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/key_encoding.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/value_helpers.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

using namespace fmt;

constexpr uint8_t kBlobType = 3, kStringType = 1, kBCDType = 8, kMemoSubType = 22;

// Names are compared after this cut, so surrounding blanks or control characters do not make two
// names differ.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

[[noreturn]] void Corrupt(const std::string& table) { RaiseEngineError(BRDB_INDEXCORRUPT, table); }

// The result points into the caller's vector and is valid only while that stays unchanged; null
// means no such field.
const TFieldDefinition* FindField(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& f : fields)
    if (f.FieldNumber == number) return &f;
  return nullptr;
}

uint32_t KeyWidthOf(const TFieldDefinition& f) {
  if (f.DataType == kBCDType) return 8;
  return std::min<uint32_t>(ComputePhysicalSize(f), 0xFFFF);
}

// Width in the key (null flag included) of a key field number, 0 when it
// names no field that can be part of a key.
uint32_t KeyFieldWidth(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  // The null flag takes 1 byte, leaving 4 for the record ID and 16 for the record hash. A field of
  // 20 bytes gives 21 in the same way.
  if (number == kRecordIDFieldNumber) return 5;
  if (number == kRecordHashFieldNumber) return 17;
  const TFieldDefinition* f = FindField(fields, number);
  if (f == nullptr || f->DataType == kBlobType) return 0;
  return KeyWidthOf(*f) + 1;
}

}  // namespace

// One stray non-zero byte in any field is enough to make a descriptor count as stored, which is
// how RepairIndexHeader notices a count that is too low.
bool IsBlankDescriptor(const TIndexDescriptor& d) {
  if (!d.Name.empty() || d.KeySize != 0 || d.KeyFieldCount != 0 || d.Descending != 0 || d.CaseInsensitive != 0 ||
      d.Unique != 0 || d.Compression != 0 || d.FullText != 0 || d.Reserved516 != 0 || d.RepairFlag != 0)
    return false;
  for (size_t i = 0; i < kMaxIndexKeyFields; ++i)
    if (d.KeyFields[i] != 0 || d.DescendingFields[i] != 0) return false;
  return true;
}

// --- Header and descriptors -------------------------------------------------------

void TIndexHeader::Encode(uint8_t* out) const {
  // Bytes that belong to no field, such as 4 to 7, are always zero, so equal headers give equal
  // images and can be compared bytewise.
  std::memset(out, 0, kIndexHeaderSize);
  PutU32(out + 0, ChangeCount);
  out[8] = Version;
  std::memcpy(out + 9, SignatureDigest.data(), 16);
  PutU32(out + 25, FirstFreePage);
  PutU32(out + 29, NextPageNumber);
  out[33] = SecondaryIndexCount;
  for (size_t i = 0; i < kIndexSlotCount; ++i) {
    // The two arrays adjoin: 32 root pages of 4 bytes from offset 34 end at 162, and the data root
    // pages from there end at 290, where Modified is stored.
    PutU32(out + 34 + 4 * i, RootPages[i]);
    PutU32(out + 162 + 4 * i, DataRootPages[i]);
  }
  out[290] = Modified;
}

TIndexHeader TIndexHeader::Decode(const uint8_t* in) {
  TIndexHeader h;
  h.ChangeCount = GetU32(in + 0);
  h.Version = in[8];
  std::memcpy(h.SignatureDigest.data(), in + 9, 16);
  h.FirstFreePage = GetU32(in + 25);
  h.NextPageNumber = GetU32(in + 29);
  h.SecondaryIndexCount = in[33];
  for (size_t i = 0; i < kIndexSlotCount; ++i) {
    h.RootPages[i] = GetU32(in + 34 + 4 * i);
    h.DataRootPages[i] = GetU32(in + 162 + 4 * i);
  }
  // The stored flag is not taken over: a header just read has no changes waiting to be written.
  h.Modified = 0;
  return h;
}

void TIndexDescriptor::Encode(uint8_t* out) const {
  std::memset(out, 0, kIndexDescriptorSize);
  PutShortString(out + 0, kMaxIndexNameLength, Name);
  PutU16(out + 61, KeySize);
  out[126] = Descending;
  out[127] = CaseInsensitive;
  out[128] = Unique;
  out[129] = Compression;
  out[130] = KeyFieldCount;
  std::memcpy(out + 131, DescendingFields.data(), kMaxIndexKeyFields);
  // The per-field arrays lie back to back: 128 direction bytes from 131 reach 259, and 128 field
  // numbers of 2 bytes reach 515, the full-text flag.
  for (size_t i = 0; i < kMaxIndexKeyFields; ++i) PutU16(out + 259 + 2 * i, KeyFields[i]);
  out[515] = FullText;
  out[516] = Reserved516;
  out[517] = RepairFlag;
}

TIndexDescriptor TIndexDescriptor::Decode(const uint8_t* in) {
  TIndexDescriptor d;
  // The name may come out longer than the maximum; RepairIndexHeader reports and cuts such a name.
  d.Name = GetShortString(in, kIndexDescriptorSize, 0);
  d.KeySize = GetU16(in + 61);
  d.Descending = in[126];
  d.CaseInsensitive = in[127];
  d.Unique = in[128];
  d.Compression = in[129];
  d.KeyFieldCount = in[130];
  std::memcpy(d.DescendingFields.data(), in + 131, kMaxIndexKeyFields);
  for (size_t i = 0; i < kMaxIndexKeyFields; ++i) d.KeyFields[i] = GetU16(in + 259 + 2 * i);
  d.FullText = in[515];
  d.Reserved516 = in[516];
  d.RepairFlag = in[517];
  return d;
}

TIndexDescriptor MakeDefaultPrimaryIndex() {
  TIndexDescriptor d;
  // The record ID with its null flag takes 5 bytes. As the index is unique, the 4 extra bytes of a
  // non-unique key are not added.
  d.KeySize = 5;
  d.Unique = 1;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = kRecordIDFieldNumber;
  return d;
}

// Starts without key fields. The values set here are the ones RepairIndexHeader demands of the
// full-text slot.
TIndexDescriptor MakeFullTextDescriptor() {
  TIndexDescriptor d;
  d.Name = kFullTextIndexName;
  d.KeySize = kFullTextKeySize;
  d.Compression = kCompressFull;
  d.FullText = 1;
  return d;
}

void EncodeDescriptorArea(const std::array<TIndexDescriptor, kIndexSlotCount>& slots, uint8_t* out) {
  for (size_t i = 0; i < kIndexSlotCount; ++i) slots[i].Encode(out + i * kIndexDescriptorSize);
}

std::array<TIndexDescriptor, kIndexSlotCount> DecodeDescriptorArea(const uint8_t* in) {
  std::array<TIndexDescriptor, kIndexSlotCount> slots;
  for (size_t i = 0; i < kIndexSlotCount; ++i) slots[i] = TIndexDescriptor::Decode(in + i * kIndexDescriptorSize);
  return slots;
}

void CheckIndexHeaderOnOpen(const TIndexHeader& header, uint32_t pageSize, const TDigest16& currentDigest,
                            const TDigest16& defaultDigest, const std::string& table) {
  // Identity comes first, so that an old or foreign file is reported as such and not as a corrupt
  // header.
  CheckTableFileIdentity(header.Version, header.SignatureDigest, currentDigest, defaultDigest, table);
  if (header.SecondaryIndexCount > kMaxSecondaryIndexes) RaiseEngineError(BRDB_HEADERCORRUPT, table);
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) RaiseEngineError(BRDB_HEADERCORRUPT, table);
}

void RemoveSecondaryIndexSlot(TIndexHeader& header, std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                              size_t slot) {
  if (slot < 1 || slot > kMaxSecondaryIndexes) return;
  // Descriptor, root page and data root page must move together, or an index would be read through
  // another one's tree. Removing slot 2 of 4 moves 3 to 2 and 4 to 3 and leaves a count of 3.
  for (size_t s = slot; s < kMaxSecondaryIndexes; ++s) {
    slots[s] = slots[s + 1];
    header.RootPages[s] = header.RootPages[s + 1];
    header.DataRootPages[s] = header.DataRootPages[s + 1];
  }
  slots[kMaxSecondaryIndexes] = TIndexDescriptor();
  header.RootPages[kMaxSecondaryIndexes] = 0;
  header.DataRootPages[kMaxSecondaryIndexes] = 0;
  if (header.SecondaryIndexCount > 0) --header.SecondaryIndexCount;
}

// --- Verification and repair --------------------------------------------------------

bool RepairIndexHeader(TIndexHeader& header, std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                       const std::vector<TFieldDefinition>& fields, uint32_t pageSize, uint32_t pageCount,
                       bool verifyOnly, const THeaderLog& log) {
  const bool mend = !verifyOnly;
  // Tells whether the header was sound as found; it stays false after a finding even when the
  // damage is mended.
  bool sound = true;
  auto report = [&](const std::string& text) {
    sound = false;
    // The log is optional: VerifyIndexHeader passes none and uses only the result.
    if (log) log(text);
  };
  const std::string fixed = mend ? ", error fixed" : "";
  // With a page no larger than its header the payload is 0, and then no key length passes the
  // limit of a third of it.
  const uint32_t payload = pageSize > kPageHeaderSize ? pageSize - static_cast<uint32_t>(kPageHeaderSize) : 0;

  if (!IsValidUnitReference(header.FirstFreePage, pageCount)) {
    report("Invalid free index page pointer" + fixed);
    if (mend) header.FirstFreePage = 0;
  }
  size_t secondaries = std::min<size_t>(header.SecondaryIndexCount, kMaxSecondaryIndexes);
  // Slots behind the count are zero in a sound file. Descriptors stored
  // right after the counted ones mean a damaged count: they are examined
  // like the others and, when mending, taken back.
  size_t behind = 0;
  while (secondaries + behind < kMaxSecondaryIndexes && !IsBlankDescriptor(slots[secondaries + behind + 1])) ++behind;
  // With a count of 2 and descriptors stored in slots 3 and 4, behind is 2 and the examination
  // covers slots up to 4.
  if (behind > 0) {
    report("Invalid secondary index count of " + std::to_string(header.SecondaryIndexCount) + fixed);
    secondaries += behind;
    if (mend) header.SecondaryIndexCount = static_cast<uint8_t>(secondaries);
  }

  // Key fields, key length, key size and count of one descriptor.
  auto checkKeys = [&](TIndexDescriptor& d, bool fullText) -> uint32_t {
    uint32_t keyLength = 0;
    size_t found = 0;
    // A full-text list is as long as its count says, while an ordinary list is scanned until its
    // end mark, so that a wrong count can be found.
    size_t limit = fullText ? std::min<size_t>(d.KeyFieldCount, kMaxIndexKeyFields) : kMaxIndexKeyFields;
    for (size_t k = 0; k < limit;) {
      // A 0 in the middle is an invalid entry, not the end: 3, 0, 5, 0, 0 is reported at its
      // second place and mended to 3, 5.
      uint16_t number = d.KeyFields[k];
      if (number == 0 && !fullText) {
        // The list ends at a 0 followed by 0 (or at the last entry).
        if (k + 1 >= kMaxIndexKeyFields || d.KeyFields[k + 1] == 0) break;
      }
      uint32_t width = 0;
      if (fullText) {
        // Full-text keys do not consist of the field values, so the width is just a mark for a
        // usable field: a string or a memo.
        const TFieldDefinition* f = FindField(fields, number);
        if (f != nullptr && (f->DataType == kStringType || (f->DataType == kBlobType && f->SubType == kMemoSubType)))
          width = 1;
      } else {
        width = number == 0 ? 0 : KeyFieldWidth(fields, number);
      }
      if (width == 0) {
        report("Invalid field number " + std::to_string(number) + " in index " + d.Name +
               (mend ? ", error fixed and field removed from index" : ""));
        if (mend) {
          // The later fields move down with their direction flags. The loop then continues without
          // advancing k, because the next field now stands at this place.
          for (size_t m = k; m + 1 < kMaxIndexKeyFields; ++m) {
            d.KeyFields[m] = d.KeyFields[m + 1];
            d.DescendingFields[m] = d.DescendingFields[m + 1];
          }
          d.KeyFields[kMaxIndexKeyFields - 1] = 0;
          d.DescendingFields[kMaxIndexKeyFields - 1] = 0;
          // The list is one shorter now; with the old limit the 0 moved in at the end would be
          // examined as a field.
          if (fullText && limit > 0) --limit;
          continue;
        }
      } else {
        keyLength += width;
      }
      // When only verifying, an invalid field is counted too, so it does not cause a second
      // finding about the field count.
      ++found;
      ++k;
    }
    if (d.KeyFieldCount != found) {
      report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.Name + fixed);
      if (mend) d.KeyFieldCount = static_cast<uint8_t>(found);
    }
    return keyLength;
  };

  for (size_t s = 0; s <= secondaries; ++s) {
    TIndexDescriptor& d = slots[s];
    if (s == 0) {
      if (!d.Name.empty() || d.Unique != 1 || d.KeyFields[0] == 0) {
        report("Invalid primary index definition" + fixed);
        if (mend) {
          // Without a first key field nothing of the definition can be kept; otherwise only name
          // and uniqueness are corrected and the key fields stay.
          if (d.KeyFields[0] == 0) {
            d = MakeDefaultPrimaryIndex();
          } else {
            d.Name.clear();
            d.Unique = 1;
          }
        }
      }
    } else {
      // The upper-case form is used only to test the first character; the stored name keeps its
      // case.
      std::string upper = LocaleUpperCase(0, Trim(d.Name));
      if (upper.empty() || !IsIdentStartChar(static_cast<unsigned char>(upper[0]))) {
        report("Invalid index name for index " + d.Name + fixed);
        if (mend) d.Name = Utf8Cut("_" + d.Name, kMaxIndexNameLength);
      }
      if (d.Name.size() > kMaxIndexNameLength) {
        report("Invalid index name (too long) for index " + d.Name + fixed);
        if (mend) d.Name = Utf8Cut(d.Name, kMaxIndexNameLength);
      }
      // Only earlier slots are compared, so the first index with a name keeps it and the later one
      // is renamed.
      for (size_t o = 1; o < s; ++o) {
        if (CompareShortText(Trim(slots[o].Name), Trim(d.Name)) == 0) {
          report("Duplicate index name for index " + d.Name + fixed);
          if (mend) d.Name = Utf8Cut("_" + d.Name, kMaxIndexNameLength);
          break;
        }
      }
    }
    // Only slot 31 holds the full-text index: the flag elsewhere would give
    // the index's pages the full-text layout.
    if (d.FullText != 0) {
      report("Invalid index definition for index " + d.Name + fixed);
      if (mend) d.FullText = 0;
    }
    const uint32_t keyLength = checkKeys(d, false);
    // A page must have room for at least three keys: a payload of 4000 bytes allows 1333 bytes of
    // key.
    if (keyLength == 0 || keyLength > kMaxKeySize || keyLength > payload / 3) {
      report("Invalid key size of " + std::to_string(keyLength) + " for index " + d.Name +
             (mend ? ", error fixed and index removed" : ""));
      // Only flagged here, since removing the slot now would shift the later ones under the
      // running loop.
      if (mend) d.RepairFlag = 1;
    } else {
      // A non-unique key ends in 4 more bytes. Fields of 21 and 5 bytes give a key size of 26 when
      // unique and 30 otherwise.
      const uint32_t expected = keyLength + (d.Unique ? 0 : 4);
      if (d.KeySize != expected) {
        report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.Name + fixed);
        if (mend) d.KeySize = static_cast<uint16_t>(expected);
      }
    }
    if (!IsValidUnitReference(header.RootPages[s], pageCount)) {
      report("Invalid root page pointer for index " + d.Name + fixed);
      if (mend) header.RootPages[s] = 0;
    }
    if (!IsValidUnitReference(header.DataRootPages[s], pageCount)) {
      report("Invalid data root page pointer for index " + d.Name + fixed);
      if (mend) header.DataRootPages[s] = 0;
    }
  }

  // An unused slot has no pages.
  for (size_t s = secondaries + 1; s <= kMaxSecondaryIndexes; ++s) {
    if (header.RootPages[s] != 0) {
      report("Invalid root page pointer for unused index slot " + std::to_string(s) + fixed);
      if (mend) header.RootPages[s] = 0;
    }
    if (header.DataRootPages[s] != 0) {
      report("Invalid data root page pointer for unused index slot " + std::to_string(s) + fixed);
      if (mend) header.DataRootPages[s] = 0;
    }
  }

  TIndexDescriptor& text = slots[kFullTextIndexSlot];
  if (CompareShortText(text.Name, kFullTextIndexName) != 0 || text.KeySize != kFullTextKeySize ||
      text.Compression != kCompressFull || text.FullText != 1 || text.KeyFieldCount > kMaxIndexKeyFields) {
    report("Invalid index definition for index " + text.Name + fixed);
    if (mend) {
      text.Name = kFullTextIndexName;
      text.KeySize = kFullTextKeySize;
      text.Compression = kCompressFull;
      text.FullText = 1;
      if (text.KeyFieldCount > kMaxIndexKeyFields) text.KeyFieldCount = kMaxIndexKeyFields;
    }
  }
  // A count beyond the array was reported above and remains only when verifying; its field list is
  // then not examined.
  if (text.KeyFieldCount <= kMaxIndexKeyFields) checkKeys(text, true);
  if (!IsValidUnitReference(header.RootPages[kFullTextIndexSlot], pageCount)) {
    report("Invalid root page pointer for index " + text.Name + fixed);
    if (mend) header.RootPages[kFullTextIndexSlot] = 0;
  }
  if (!IsValidUnitReference(header.DataRootPages[kFullTextIndexSlot], pageCount)) {
    report("Invalid data root page pointer for index " + text.Name + fixed);
    if (mend) header.DataRootPages[kFullTextIndexSlot] = 0;
  }

  if (mend) {
    // Runs downwards because a removal moves the higher slots down. Going upwards with slots 2 and
    // 3 flagged, removing 2 would bring 3 into its place and the loop would pass over it.
    for (size_t s = secondaries; s >= 1; --s) {
      if (slots[s].RepairFlag) RemoveSecondaryIndexSlot(header, slots, s);
    }
    if (slots[0].RepairFlag) {
      // The primary slot cannot be removed, so it falls back to the record ID index, with an empty
      // root.
      slots[0] = MakeDefaultPrimaryIndex();
      header.RootPages[0] = 0;
    }
    // Done on each mending run, even without a finding, so the header is due for writing
    // afterwards.
    header.Version = kTableFileVersion;
    header.Modified = 1;
  }
  return sound;
}

void VerifyIndexHeader(const TIndexHeader& header, const std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                       const std::vector<TFieldDefinition>& fields, uint32_t pageSize, uint32_t pageCount,
                       const std::string& table) {
  // Repair takes references it may change, hence the copies; the caller's header and slots stay
  // untouched.
  TIndexHeader h = header;
  std::array<TIndexDescriptor, kIndexSlotCount> copy = slots;
  // The count is tested separately, because RepairIndexHeader limits a count that is too large
  // without reporting it.
  if (header.SecondaryIndexCount > kMaxSecondaryIndexes ||
      !RepairIndexHeader(h, copy, fields, pageSize, pageCount, true, nullptr)) {
    RaiseEngineError(BRDB_HEADERCORRUPT, table);
  }
}

// --- Pages -----------------------------------------------------------------------------

void TPageImage::Clear(const TPageLayout& layout) {
  // Load does not change the layout, so a page has to be cleared for its index before an image is
  // loaded into it.
  layout_ = layout;
  pageType_ = 0;
  keyCount_ = 0;
  priorPage_ = nextPage_ = 0;
  encodedSize_ = 0;
  slots_.clear();
  raw_.clear();
  Modified = false;
}

void TPageImage::SetPageType(uint8_t type) {
  if (type != pageType_) { pageType_ = type; MarkModified(); }
}
void TPageImage::SetKeyCount(uint16_t count) {
  if (count != keyCount_) { keyCount_ = count; MarkModified(); }
  // Runs even when the count is unchanged: a loaded data page has a count but no slots. New slots
  // are zero, and lowering the count drops the last entries.
  slots_.resize(static_cast<size_t>(count) * SlotSize(), 0);
}
void TPageImage::SetPriorPage(uint32_t page) {
  if (page != priorPage_) { priorPage_ = page; MarkModified(); }
}
void TPageImage::SetNextPage(uint32_t page) {
  if (page != nextPage_) { nextPage_ = page; MarkModified(); }
}

void TPageImage::UseFullSize(size_t payloadSize) { raw_.resize(payloadSize, 0); }

// The key must supply KeySize bytes. Compression counts are not refreshed; if they no longer fit
// the new key, Save refuses the page.
void TPageImage::SetKey(const uint8_t* key, int i) {
  std::memcpy(GetKey(i), key, layout_.KeySize);
  MarkModified();
}

uint32_t TPageImage::GetKeyPointer(int i) const {
  // An empty page has no slot to read, so the answer is 0. Otherwise i must be an existing
  // position.
  if (keyCount_ == 0) return 0;
  return GetU32(slots_.data() + Slot(i) + layout_.KeySize);
}
void TPageImage::SetKeyPointer(int i, uint32_t value) {
  PutU32(slots_.data() + Slot(i) + layout_.KeySize, value);
  MarkModified();
}

uint32_t TPageImage::GetSubtreeKeyCount(int i) const {
  if (keyCount_ == 0) return 0;
  // A leaf entry stands for itself, so it counts as 1 without being stored.
  if (!IsNode()) return 1;
  return GetU32(slots_.data() + Slot(i) + layout_.KeySize + 4);
}
void TPageImage::SetSubtreeKeyCount(int i, uint32_t value) {
  // Full-text nodes store no subtree counts, and in a leaf there is nothing to count.
  if (!IsNode() || layout_.FullText) return;
  PutU32(slots_.data() + Slot(i) + layout_.KeySize + 4, value);
  MarkModified();
}
void TPageImage::IncSubtreeKeyCount(int i) { SetSubtreeKeyCount(i, GetSubtreeKeyCount(i) + 1); }
void TPageImage::DecSubtreeKeyCount(int i) {
  uint32_t c = GetSubtreeKeyCount(i);
  // Stops at 0, as a wrong count must not wrap to a huge one.
  if (c > 0) SetSubtreeKeyCount(i, c - 1);
}

uint64_t TPageImage::GetTotalKeyCount() const {
  if (!IsNode()) return keyCount_;
  // One past the last entry makes the sum take in the whole node.
  return SumSubtreeCountsBefore(keyCount_ + 1);
}
// Entry i itself is left out. In a node with counts 5, 3 and 4, the sum before entry 3 is 8 and
// the total is 12.
uint64_t TPageImage::SumSubtreeCountsBefore(int i) const {
  if (!IsNode()) return i > 0 ? static_cast<uint64_t>(i - 1) : 0;
  uint64_t sum = 0;
  for (int k = 1; k < i && k <= keyCount_; ++k) sum += GetSubtreeKeyCount(k);
  return sum;
}

// On entry pos is the number of entries that stay in front; on return it is the position of the
// new one. With 5 entries, pos 2 inserts between the second and third and becomes 3. Pointer and
// counts start at 0 for the caller to fill.
void TPageImage::InsertEntry(const uint8_t* key, int& pos) {
  if (pos < 0) pos = 0;
  if (pos > keyCount_) pos = keyCount_;
  const size_t at = static_cast<size_t>(pos) * SlotSize();
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), SlotSize(), 0);
  std::memcpy(slots_.data() + at, key, layout_.KeySize);
  ++keyCount_;
  ++pos;
  MarkModified();
}

void TPageImage::DeleteEntry(int& pos) {
  if (pos < 1 || pos > keyCount_) return;
  const size_t at = Slot(pos);
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at),
               slots_.begin() + static_cast<std::ptrdiff_t>(at + SlotSize()));
  --keyCount_;
  // After the erase pos names the entry that followed. Only when the last one was deleted does it
  // step back, to 0 if the page is now empty.
  if (pos > keyCount_) pos = keyCount_;
  MarkModified();
}

void TPageImage::SetPrefixLength(int i, uint8_t value) {
  slots_[Slot(i) + layout_.KeySize + 8] = value;
  MarkModified();
}
void TPageImage::SetTrailingCount(int i, uint8_t value) {
  slots_[Slot(i) + layout_.KeySize + 9] = value;
  MarkModified();
}

uint8_t TPageImage::PrefixLengthBetween(int a, int b) const {
  return static_cast<uint8_t>(CommonPrefixLength(GetKey(a), GetKey(b), layout_.KeySize));
}

// Zeros are counted only behind the shared prefix, so no byte is saved twice. The last 4 bytes of
// a non-unique key are kept whole and counting starts before them: with a key size of 20 and a
// prefix of 6, at most 10 bytes from byte 15 backwards, against 14 from byte 19 when unique.
uint8_t TPageImage::TrailingZerosOf(int i, uint8_t prefix) const {
  const size_t k = layout_.KeySize;
  if (prefix >= k) return 0;
  const size_t rest = k - prefix;
  const uint8_t* key = GetKey(i);
  if (layout_.Unique) return static_cast<uint8_t>(TrailingZeroCount(key + k - 1, static_cast<uint16_t>(rest)));
  if (rest < 5) return 0;
  return static_cast<uint8_t>(TrailingZeroCount(key + k - 5, static_cast<uint16_t>(rest - 4)));
}

void TPageImage::ComputeCounts(int i) {
  uint8_t d = 0, t = 0;
  const uint8_t c = layout_.Compression;
  // The prefix has to be known first, because it limits the trailing zeros. The first entry has no
  // predecessor and shares nothing.
  if ((c == kCompressDuplicateByte || c == kCompressFull) && i > 1) d = PrefixLengthBetween(i - 1, i);
  if (c == kCompressTrailingByte || c == kCompressFull) t = TrailingZerosOf(i, d);
  SetPrefixLength(i, d);
  SetTrailingCount(i, t);
}

size_t TPageImage::EncodedLengthOf(int i) const {
  const size_t k = layout_.KeySize;
  if (IsNode()) return k + (layout_.FullText ? 4 : 8);
  const size_t d = (i == 1) ? 0 : GetPrefixLength(i);
  // Besides the key, a leaf entry takes 4 bytes of pointer and one byte for each count its
  // compression stores. A 20-byte key with prefix 12 and 3 trailing zeros takes 20 - 15 + 6 = 11
  // bytes under full compression and 24 without any.
  const size_t t = GetTrailingCount(i);
  switch (layout_.Compression) {
    case kCompressDuplicateByte: return k - std::min(d, k) + 5;
    case kCompressTrailingByte: return k - std::min(t, k) + 5;
    case kCompressFull: return k - std::min(d + t, k) + 6;
    default: return k + 4;
  }
}

// When deleting, the entry must still be in the page, since its length is subtracted and its
// neighbours are found by position. The entry behind it changes as well, because its prefix is
// measured against the one before it.
void TPageImage::UpdateCompressionCounts(int i, bool inserting) {
  if (!IsCompressedLeaf()) {
    encodedSize_ = 0;
    return;
  }
  auto sub = [this](size_t n) { encodedSize_ = encodedSize_ >= n ? encodedSize_ - static_cast<uint32_t>(n) : 0; };
  if (inserting) {
    ComputeCounts(i);
    encodedSize_ += static_cast<uint32_t>(EncodedLengthOf(i));
    if (i < keyCount_) {
      // The old length has to be subtracted before ComputeCounts replaces the counts it depends
      // on.
      sub(EncodedLengthOf(i + 1));
      ComputeCounts(i + 1);
      encodedSize_ += static_cast<uint32_t>(EncodedLengthOf(i + 1));
    }
  } else {
    sub(EncodedLengthOf(i));
    if (i < keyCount_) {
      sub(EncodedLengthOf(i + 1));
      const uint8_t c = layout_.Compression;
      // Once entry i is gone, its follower comes after entry i - 1, or becomes the first one with
      // prefix 0.
      uint8_t d = 0;
      if ((c == kCompressDuplicateByte || c == kCompressFull) && i > 1)
        d = static_cast<uint8_t>(CommonPrefixLength(GetKey(i - 1), GetKey(i + 1), layout_.KeySize));
      uint8_t t = (c == kCompressTrailingByte || c == kCompressFull) ? TrailingZerosOf(i + 1, d) : 0;
      SetPrefixLength(i + 1, d);
      SetTrailingCount(i + 1, t);
      encodedSize_ += static_cast<uint32_t>(EncodedLengthOf(i + 1));
    }
  }
  MarkModified();
}

// Relies on the counts stored in the slots and does not compute them anew.
void TPageImage::RecalcEncodedSize() {
  if (!IsCompressedLeaf()) {
    encodedSize_ = 0;
    return;
  }
  uint32_t sum = 0;
  for (int i = 1; i <= keyCount_; ++i) sum += static_cast<uint32_t>(EncodedLengthOf(i));
  encodedSize_ = sum;
}

int TPageImage::GetMaxKeys(size_t payloadSize) const {
  // For a payload of 1000 and a 21-byte key, a leaf holds 1000 / 25 = 40 keys and a node, with its
  // subtree counts, 1000 / 29 = 34. Compression is not considered.
  const size_t per = layout_.KeySize + ((IsNode() && !layout_.FullText) ? 8 : 4);
  return static_cast<int>(payloadSize / per);
}

// A page in memory may hold more than fits on disk; Save raises for such a page, so it has to be
// brought below the limit first.
bool TPageImage::IsOverflowing(size_t payloadSize) const {
  if (IsCompressedLeaf()) return encodedSize_ > payloadSize;
  return keyCount_ > GetMaxKeys(payloadSize);
}

void TPageImage::Load(const uint8_t* image, size_t pageSize, const std::string& table) {
  if (pageSize <= kPageHeaderSize) Corrupt(table);
  const size_t payload = pageSize - kPageHeaderSize;
  const uint8_t* in = image + kPageHeaderSize;
  const uint8_t type = image[0];
  const uint16_t count = GetU16(image + 1);
  if (type > kPageData) Corrupt(table);
  pageType_ = type;
  keyCount_ = 0;
  priorPage_ = GetU32(image + 3);
  nextPage_ = GetU32(image + 7);
  encodedSize_ = 0;
  slots_.clear();
  raw_.clear();
  Modified = false;
  if (type == kPageData) {
    keyCount_ = count;
    // A data page is kept as raw bytes; its count is taken over but describes no slots.
    raw_.assign(in, in + payload);
    return;
  }
  const size_t k = layout_.KeySize;
  // An empty page needs no key size, which lets AllocatePage read a freed page without an index
  // layout.
  if (count > 0 && (k == 0 || k > kMaxKeySize)) Corrupt(table);

  if (IsNode() || layout_.Compression == kCompressNone) {
    const size_t per = k + ((IsNode() && !layout_.FullText) ? 8 : 4);
    // Tested before SetKeyCount, so that a damaged count neither allocates nor reads beyond the
    // page.
    if (static_cast<size_t>(count) * per > payload) Corrupt(table);
    SetKeyCount(count);
    const uint8_t* p = in;
    for (int i = 1; i <= count; ++i, p += per) {
      uint8_t* slot = GetKey(i);
      std::memcpy(slot, p, k + 4);
      // Subtree counts are in the image only for ordinary nodes; elsewhere the slot keeps its
      // zero.
      if (per == k + 8) std::memcpy(slot + k + 4, p + k + 4, 4);
    }
    Modified = false;
    return;
  }

  // A compressed leaf.
  const uint32_t encoded = GetU16(image + 11);
  if (encoded > payload) Corrupt(table);
  // Every entry takes at least 5 bytes, which bounds the slots allocated.
  if (static_cast<size_t>(count) * 5 > encoded) Corrupt(table);
  SetKeyCount(count);
  const uint8_t c = layout_.Compression;
  size_t pos = 0;
  auto need = [&](size_t n) {
    // pos does not pass encoded, because each advance is preceded by this test, so the unsigned
    // difference cannot wrap.
    if (n > encoded - pos) Corrupt(table);
  };
  for (int i = 1; i <= count; ++i) {
    uint8_t* key = GetKey(i);
    size_t d = 0, t = 0;
    if (c == kCompressDuplicateByte) {
      need(1);
      d = in[pos++];
      if (i == 1 && d != 0) Corrupt(table);
    } else if (c == kCompressTrailingByte) {
      need(1);
      t = in[pos++];
    } else {
      need(2);
      d = in[pos];
      t = in[pos + 1];
      pos += 2;
      if (i == 1) d = 0;  // written, but a first entry shares nothing
    }
    if (d > k || d > kMaxCompressionCount || t > kMaxCompressionCount) Corrupt(table);
    const size_t rest = k - d;
    // The last 4 bytes of a non-unique key are stored whole, behind the dropped zeros. With key
    // size 20, prefix 6 and 3 zeros, 11 bytes are stored: 7 go to bytes 6 to 12, bytes 13 to 15
    // become 0 and the last 4 go to 16 to 19.
    const bool split = !layout_.Unique && rest >= 5;
    if (!layout_.Unique && rest < 5 && t != 0) Corrupt(table);
    if (t > (split ? rest - 4 : rest)) Corrupt(table);
    const size_t stored = rest - t;
    need(stored + 4);
    // The previous key is already fully expanded, so the entries can only be decoded in order.
    if (d > 0) std::memcpy(key, GetKey(i - 1), d);
    if (split) {
      std::memcpy(key + d, in + pos, stored - 4);
      std::memset(key + d + stored - 4, 0, t);
      std::memcpy(key + k - 4, in + pos + stored - 4, 4);
    } else {
      std::memcpy(key + d, in + pos, stored);
      std::memset(key + d + stored, 0, t);
    }
    pos += stored;
    std::memcpy(key + k, in + pos, 4);
    pos += 4;
    // Kept in the slot for EncodedLengthOf and Save, which do not work them out again.
    key[k + 8] = static_cast<uint8_t>(d);
    key[k + 9] = static_cast<uint8_t>(t);
  }
  // Bytes left over mean that the count and the stored size contradict each other.
  if (pos != encoded) Corrupt(table);
  encodedSize_ = encoded;
  Modified = false;
}

void TPageImage::Save(uint8_t* image, size_t pageSize, const std::string& table) const {
  if (pageSize <= kPageHeaderSize) Corrupt(table);
  const size_t payload = pageSize - kPageHeaderSize;
  // Gaps and the unused end of the page go out as zeros, not as leftovers of the caller's buffer.
  std::memset(image, 0, pageSize);
  image[0] = pageType_;
  PutU16(image + 1, keyCount_);
  PutU32(image + 3, priorPage_);
  PutU32(image + 7, nextPage_);
  uint8_t* out = image + kPageHeaderSize;
  if (pageType_ == kPageData) {
    std::memcpy(out, raw_.data(), std::min(raw_.size(), payload));
    return;
  }
  if (slots_.size() < static_cast<size_t>(keyCount_) * SlotSize()) Corrupt(table);
  const size_t k = layout_.KeySize;
  // An empty compressed leaf takes this way too. Its used size stays 0, which Load accepts for a
  // count of 0.
  if (IsNode() || layout_.Compression == kCompressNone || keyCount_ == 0) {
    const size_t per = k + ((IsNode() && !layout_.FullText) ? 8 : 4);
    if (static_cast<size_t>(keyCount_) * per > payload) Corrupt(table);
    uint8_t* p = out;
    // Pointer and subtree count follow the key in the slot, so one copy takes what the image needs
    // and leaves out the compression counts.
    for (int i = 1; i <= keyCount_; ++i, p += per) std::memcpy(p, GetKey(i), per);
    return;
  }
  const uint8_t c = layout_.Compression;
  size_t pos = 0;
  auto room = [&](size_t n) {
    if (n > payload - pos) Corrupt(table);
  };
  for (int i = 1; i <= keyCount_; ++i) {
    const uint8_t* key = GetKey(i);
    // A count that this compression does not store is taken as 0, so nothing is dropped that Load
    // could not restore.
    size_t d = (c == kCompressTrailingByte || i == 1) ? 0 : key[k + 8];
    size_t t = (c == kCompressDuplicateByte) ? 0 : key[k + 9];
    if (d > k) Corrupt(table);
    const size_t rest = k - d;
    const bool split = !layout_.Unique && rest >= 5;
    if ((!layout_.Unique && rest < 5 && t != 0) || t > (split ? rest - 4 : rest)) Corrupt(table);
    // Counts that do not match the keys would lose key bytes: refuse.
    if (d > 0 && std::memcmp(key, GetKey(i - 1), d) != 0) Corrupt(table);
    // First byte of the zeros to drop: with key size 20 and 3 zeros it is 13 when the last 4 bytes
    // are kept apart, else 17.
    const size_t zerosAt = split ? k - 4 - t : k - t;
    for (size_t z = 0; z < t; ++z)
      if (key[zerosAt + z] != 0) Corrupt(table);
    if (c == kCompressDuplicateByte) {
      room(1);
      out[pos++] = static_cast<uint8_t>(d);
    } else if (c == kCompressTrailingByte) {
      room(1);
      out[pos++] = static_cast<uint8_t>(t);
    } else {
      room(2);
      out[pos++] = static_cast<uint8_t>(d);
      out[pos++] = static_cast<uint8_t>(t);
    }
    const size_t stored = rest - t;
    room(stored + 4);
    if (split) {
      std::memcpy(out + pos, key + d, stored - 4);
      std::memcpy(out + pos + stored - 4, key + k - 4, 4);
    } else {
      std::memcpy(out + pos, key + d, stored);
    }
    pos += stored;
    std::memcpy(out + pos, key + k, 4);
    pos += 4;
  }
  // Load reads exactly this many bytes and refuses the page if the entries end elsewhere.
  PutU16(image + 11, static_cast<uint16_t>(pos));
}

}  // namespace brdb
