// The byte layout of a table's index file and the decoded form of its
// pages.
//
//   0        index header (512 bytes)
//   512      descriptor area: 32 slots of 768 bytes (primary, 30 secondary,
//            full-text)
//   25088    pages 1, 2, 3 ... (index page size each)
//
// A page is a 13-byte header and a payload of entries. Node entries carry
// a key, a child page and a subtree key count; leaf entries a key and a
// record number, optionally compressed against the previous key (shared
// prefix) and at the key's end (trailing zero bytes). In memory every entry
// is a fixed slot of key size + 10 bytes:
//
//   0          key (key size bytes)
//   K          pointer: record number (leaf) or child page (node)
//   K + 4      subtree key count (nodes)
//   K + 8      prefix length (bytes shared with the previous key)
//   K + 9      trailing zero count
//
// All integers are little-endian. Decoding checks every count, size and
// offset against the page and raises BRDB_INDEXCORRUPT for a page that cannot be sound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/public/table_definition.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/table_file_format.h"

namespace brdb {

inline constexpr size_t kIndexHeaderSize = 512;
inline constexpr size_t kIndexDescriptorSize = 768;
inline constexpr size_t kIndexDescriptorAreaSize = kIndexSlotCount * kIndexDescriptorSize;  // 24576
inline constexpr int64_t kIndexDataStart = kIndexHeaderSize + kIndexDescriptorAreaSize;     // 25088
inline constexpr size_t kPageHeaderSize = 13;
// Longest shared prefix and trailing zero run an entry records.
inline constexpr uint8_t kMaxCompressionCount = 254;

// Page types.
inline constexpr uint8_t kPageRootNode = 0;
inline constexpr uint8_t kPageInnerNode = 1;
inline constexpr uint8_t kPageLeaf = 2;
inline constexpr uint8_t kPageRootLeaf = 3;
inline constexpr uint8_t kPageData = 4;

// The index header. Offsets: change count 0, version 8, signature digest
// 9, first free page 25, next page number 29, secondary index count 33,
// root pages 34 (32 x u32), data root pages 162 (32 x u32), header-modified
// flag 290; bytes 4-7 and 291-511 reserved (zero).
struct TIndexHeader {
  uint32_t ChangeCount = 0;
  uint8_t Version = 0;
  TDigest16 SignatureDigest{};
  uint32_t FirstFreePage = 0;
  uint32_t NextPageNumber = 0;
  uint8_t SecondaryIndexCount = 0;
  std::array<uint32_t, kIndexSlotCount> RootPages{};
  std::array<uint32_t, kIndexSlotCount> DataRootPages{};
  uint8_t Modified = 0;  // in-memory flag; written as it is, cleared on reading

  void Encode(uint8_t* out) const;
  static TIndexHeader Decode(const uint8_t* in);
};

// The index descriptor record (TIndexDescriptor, 768 bytes). Offsets:
// name 0 (1 + 60), key size 61, descending 126, case-insensitive 127,
// unique 128, compression 129, key field count 130, per-field descending
// flags 131 (128 bytes), key field numbers 259 (128 x u16), full-text flag
// 515, reserved 516, repair flag 517; bytes 63-125 and 518-767 reserved
// (zero).

// The descriptor area (24576 bytes) to and from its 32 slots.
void EncodeDescriptorArea(const std::array<TIndexDescriptor, kIndexSlotCount>& slots, uint8_t* out);
std::array<TIndexDescriptor, kIndexSlotCount> DecodeDescriptorArea(const uint8_t* in);

// Checks made when an index file is opened: version and signature (BRDB_OLDVERSION
// / BRDB_BADSIGNATURE), then BRDB_HEADERCORRUPT for more than 30 secondary indexes or for a page
// size outside 1024..16384 (the page size comes from the data header).
void CheckIndexHeaderOnOpen(const TIndexHeader& header, uint32_t pageSize, const TDigest16& currentDigest,
                            const TDigest16& defaultDigest, const std::string& table);

// Header verification: BRDB_HEADERCORRUPT at the first inconsistency. fields are the
// table's field definitions (to resolve key field numbers), pageCount the
// pages the file holds.
void VerifyIndexHeader(const TIndexHeader& header, const std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                       const std::vector<TFieldDefinition>& fields, uint32_t pageSize, uint32_t pageCount,
                       const std::string& table);

// Header repair: examines as VerifyIndexHeader does, logs every finding
// through log (nullptr: not logged) and, unless verifyOnly, mends header and
// slots (invalid root pointers are cleared; the table's index rebuild
// refills them). slots may hold the descriptors stored behind the
// secondary count: a run of them right after the counted ones is a
// damaged count, and mending takes them back. Pages named by unused slots
// are findings too. Returns true when nothing was found.
bool RepairIndexHeader(TIndexHeader& header, std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                       const std::vector<TFieldDefinition>& fields, uint32_t pageSize, uint32_t pageCount,
                       bool verifyOnly, const THeaderLog& log);

// Removes secondary slot (1..30): later secondary descriptors move down
// one slot with their root and data root pages, slot 30 is zeroed and the
// secondary count drops by one.
void RemoveSecondaryIndexSlot(TIndexHeader& header, std::array<TIndexDescriptor, kIndexSlotCount>& slots,
                              size_t slot);

// What a page needs to know of the index it belongs to.
struct TPageLayout {
  uint16_t KeySize = 0;
  bool Unique = false;
  bool FullText = false;
  uint8_t Compression = 0;

  static TPageLayout From(const TIndexDescriptor& d) {
    return {d.KeySize, d.Unique != 0, d.FullText != 0, d.Compression};
  }
};

// One page decoded: the header fields, the index parameters and the
// entries in fixed slots (data pages keep their raw payload instead).
// Entry positions are 1-based. Setters call MarkModified when they change
// a value.
class TPageImage {
 public:
  TPageImage() = default;
  TPageImage(const TPageImage&) = default;
  TPageImage& operator=(const TPageImage&) = default;
  TPageImage(TPageImage&&) = default;
  TPageImage& operator=(TPageImage&&) = default;
  virtual ~TPageImage() = default;

  // Empties the page and takes the layout of the index it will serve.
  void Clear(const TPageLayout& layout);
  const TPageLayout& Layout() const { return layout_; }
  size_t SlotSize() const { return static_cast<size_t>(layout_.KeySize) + 10; }

  uint8_t GetPageType() const { return pageType_; }
  void SetPageType(uint8_t type);
  uint16_t GetKeyCount() const { return keyCount_; }
  // Resizes the entry array (new slots zero).
  void SetKeyCount(uint16_t count);
  uint32_t GetPriorPage() const { return priorPage_; }
  void SetPriorPage(uint32_t page);
  uint32_t GetNextPage() const { return nextPage_; }
  void SetNextPage(uint32_t page);
  uint32_t GetEncodedSize() const { return encodedSize_; }
  bool IsLeaf() const { return pageType_ == kPageLeaf || pageType_ == kPageRootLeaf; }
  bool IsNode() const { return pageType_ == kPageRootNode || pageType_ == kPageInnerNode; }
  bool IsCompressedLeaf() const { return IsLeaf() && layout_.Compression != kCompressNone; }

  // Data pages: the raw payload, sized to payloadSize by UseFullSize.
  void UseFullSize(size_t payloadSize);
  std::vector<uint8_t>& RawData() { return raw_; }
  const std::vector<uint8_t>& RawData() const { return raw_; }

  // REQUIRES for the entry accessors: 1 <= i <= key count.
  uint8_t* GetKey(int i) { return slots_.data() + Slot(i); }
  const uint8_t* GetKey(int i) const { return slots_.data() + Slot(i); }
  void SetKey(const uint8_t* key, int i);
  // 0 on an empty page.
  uint32_t GetKeyPointer(int i) const;
  void SetKeyPointer(int i, uint32_t value);
  // Nodes: the stored count; leaves: 1; an empty page: 0.
  uint32_t GetSubtreeKeyCount(int i) const;
  // These three act only on nodes of ordinary (not full-text) indexes.
  void SetSubtreeKeyCount(int i, uint32_t value);
  void IncSubtreeKeyCount(int i);
  void DecSubtreeKeyCount(int i);
  // Leaf: key count; node: sum of the subtree counts.
  uint64_t GetTotalKeyCount() const;
  // Leaf: i - 1; node: sum of the counts of entries 1..i-1.
  uint64_t SumSubtreeCountsBefore(int i) const;

  // Inserts a slot after position pos (0 = in front), copies key into it
  // and sets pos to the new slot's position.
  void InsertEntry(const uint8_t* key, int& pos);
  // Removes slot pos; pos becomes at most the new key count.
  void DeleteEntry(int& pos);

  uint8_t GetPrefixLength(int i) const { return slots_[Slot(i) + layout_.KeySize + 8]; }
  void SetPrefixLength(int i, uint8_t value);
  uint8_t GetTrailingCount(int i) const { return slots_[Slot(i) + layout_.KeySize + 9]; }
  void SetTrailingCount(int i, uint8_t value);
  // Shared prefix of keys a and b (1-based positions).
  uint8_t PrefixLengthBetween(int a, int b) const;
  // Trailing zero count of key i when prefix bytes are shared with its
  // predecessor.
  uint8_t TrailingZerosOf(int i, uint8_t prefix) const;
  // Keeps the compression counts and the encoded size current after
  // inserting entry i (inserting true) or before deleting it (false). On
  // pages other than compressed leaves the encoded size becomes 0.
  void UpdateCompressionCounts(int i, bool inserting);
  void RecalcEncodedSize();
  // Bytes entry i takes on disk under the page's compression.
  size_t EncodedLengthOf(int i) const;

  int GetMaxKeys(size_t payloadSize) const;
  bool IsOverflowing(size_t payloadSize) const;

  // Decodes a page image of pageSize bytes with the page's current layout.
  // Raises BRDB_INDEXCORRUPT (naming table) for a page that cannot be sound.
  void Load(const uint8_t* image, size_t pageSize, const std::string& table);
  // Encodes the page into an image of pageSize bytes (unused bytes zero).
  // Raises BRDB_INDEXCORRUPT when the entries do not fit or their counts are invalid.
  void Save(uint8_t* image, size_t pageSize, const std::string& table) const;

  // Set by every change; a cached page (TPage) marks its buffer instead.
  bool Modified = false;

 protected:
  virtual void MarkModified() { Modified = true; }

 private:
  size_t Slot(int i) const { return static_cast<size_t>(i - 1) * SlotSize(); }
  void ComputeCounts(int i);

  TPageLayout layout_;
  uint8_t pageType_ = 0;
  uint16_t keyCount_ = 0;
  uint32_t priorPage_ = 0;
  uint32_t nextPage_ = 0;
  uint32_t encodedSize_ = 0;
  std::vector<uint8_t> slots_;
  std::vector<uint8_t> raw_;
};

}  // namespace brdb
