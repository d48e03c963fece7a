// A table's index file (TIndexFile) and one of its pages (TPage): the
// header, the 32 index descriptors and the B-tree pages behind them,
// cached by TBufferedFile. The layout is index_file_format.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/index_file_format.h"
#include "engine/storage/table_owned_file.h"

namespace brdb {

class TIndexFile;

// Index numbers of a cursor that name no index: pages cleared for them get
// an all-zero layout.
inline constexpr int32_t kNoIndexChosen = 128;
inline constexpr int32_t kNaturalOrder = 255;

// One index page: the decoded page (TPageImage) held by the cache; every
// change marks the buffer dirty.
class TPage : public TBuffer, public TPageImage {
 public:
  explicit TPage(TIndexFile* file);

  using TPageImage::Clear;
  // Empties the page and takes the layout of index slot indexNo.
  void Clear(int32_t indexNo) override;
  void Assign(const TBuffer& source) override;
  // image is the whole page (header and payload); imageBytes the payload.
  void LoadImage(const uint8_t* image, int32_t imageBytes) override;
  void SaveImage(uint8_t* image, int32_t imageBytes) override;

 protected:
  void MarkModified() override { TBuffer::Dirty = true; }

 private:
  TIndexFile* indexFile_;
};

class TIndexFile : public TTableOwnedFile {
 public:
  TIndexFile(TFileRegistries& registries, TTableFileOwner& owner);
  ~TIndexFile() override;


  // Opens and reads header and descriptors: BRDB_OLDVERSION / BRDB_BADSIGNATURE for an older or
  // foreign file, BRDB_HEADERCORRUPT for more than 30 secondary indexes or a page size
  // outside 1024..16384.
  void Open() override;
  void Close() override;
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBufferCorrupt() override;
  void CheckFileCapacity() override;
  void AddBufferNumber() override;
  int32_t GetMaxBuffers() override;
  int32_t GetReadAheadSize() override { return 1; }
  int32_t GetBufferSize() override { return static_cast<int32_t>(owner_.IndexPageSize()); }
  int32_t GetImageSize() override { return static_cast<int32_t>(PayloadSize()); }
  int64_t GetDataStart() override { return kIndexDataStart; }
  int32_t GetBufferCount() override;
  int32_t GetChangeCount() override { return static_cast<int32_t>(header_.ChangeCount); }
  int32_t GetProbeDepth() override { return 2; }
  int32_t GetCapacityGrowth() override { return 4; }
  void ReadHeader() override;
  void WriteHeader(bool force) override { WriteHeaderIfNeeded(force); }
  void SetHeaderChanged() override;
  void EmptyFile() override;


  // Writes the header when it is modified (or with force) and its bytes
  // differ from what the file holds beyond the change counter: the pages
  // carry every change of an ordinary insert or delete, and other
  // processes detect changes by the data header, so a header that would
  // differ only in its counter is not written (the counter still counts in
  // memory). True when the header was written.
  bool WriteHeaderIfNeeded(bool force);
  void VerifyHeader();
  bool RepairHeader(ITableReader* cursor, bool verifyOnly);
  bool RereadHeader();

  void ReadIndexDescriptors();
  bool WriteIndexDescriptors(bool force);
  // Writes a descriptor into slot (0..31) and empties that index.
  void SetIndexDescriptor(size_t slot, const TIndexDescriptor& d);
  // A remote table's header and descriptors from the server (the file is
  // never opened; nothing is written). Slots above the secondary count
  // are cleared as on reading.
  void AdoptRemoteHeader(const TIndexHeader& header, const std::array<TIndexDescriptor, kIndexSlotCount>& slots);
  // BRDB_PRIMARYKEYREDEFINE when a user primary index exists; BRDB_INDEXLIMIT for more than 128 key
  // fields; BRDB_SEARCHCOLREQD for a BLOB key field.
  void AddPrimaryIndex(const TIndexDescriptor& d);
  // BRDB_INDEXLIMIT, BRDB_INDEXNAMEREQUIRED, BRDB_INVALIDINDEXNAME, BRDB_INDEXEXISTS, BRDB_SEARCHCOLREQD in that order.
  void AddSecondaryIndex(const TIndexDescriptor& d);
  // remove on a secondary slot removes it (later slots move down);
  // otherwise the index is emptied (slot 0 back to the default primary).
  void DeleteIndex(size_t slot, bool remove);
  void UpdateIndexDescriptor(size_t slot, const TIndexDescriptor& d);
  bool IndexExists(const std::string& name) const;
  bool IsDefaultPrimaryIndex() const { return slots_[0].KeyFields[0] == kRecordIDFieldNumber; }
  const TIndexDescriptor& GetIndexDescriptor(size_t slot) const { return slots_.at(slot); }

  const TIndexHeader& Header() const { return header_; }
  uint32_t GetRootPage(size_t slot) const { return header_.RootPages.at(slot); }
  void SetRootPage(size_t slot, uint32_t page);
  uint32_t GetDataRootPage(size_t slot) const { return header_.DataRootPages.at(slot); }
  void SetDataRootPage(size_t slot, uint32_t page);
  // The first free page, or the next new page number when none.
  uint32_t GetFirstFreePage() const;
  void SetFirstFreePage(uint32_t page);
  uint8_t GetSecondaryIndexCount() const { return header_.SecondaryIndexCount; }
  void SetSecondaryIndexCount(uint8_t count);
  void HeaderImage(uint8_t* out512) const { header_.Encode(out512); }
  // The header as held before a change that was taken back.
  void RestoreHeader(const TIndexHeader& header) { header_ = header; }
  // The file's header bytes are no longer known (a write of them was
  // taken back): the next header write is made whatever it holds.
  void ForgetDiskHeader() { diskHeader_.clear(); }
  bool DescriptorsModified() const { return descriptorsModified_; }

  size_t PayloadSize() const {
    const uint32_t p = owner_.IndexPageSize();
    return p > kPageHeaderSize ? p - kPageHeaderSize : 0;
  }
  TPageLayout LayoutOf(int32_t indexNo) const;

  // Puts page (of index indexNo) in front of the free-page list, with key
  // count 0.
  void FreePage(uint32_t number, int32_t indexNo);
  // A page for index indexNo: the head of the free list, else a new page;
  // cleared and set up for the index. The page is pinned; release it.
  TPage* AllocatePage(int32_t indexNo);

 private:
  TPage* FetchPage(int32_t indexNo, uint32_t number);

  TIndexHeader header_;
  // The plain header bytes the file holds (as last read or written);
  // empty when unknown, which makes the next write unconditional.
  std::vector<uint8_t> diskHeader_;
  std::array<TIndexDescriptor, kIndexSlotCount> slots_;
  // Every slot as last read, the ones behind the count included (for the
  // header repair).
  std::array<TIndexDescriptor, kIndexSlotCount> storedSlots_;
  bool descriptorsModified_ = false;
};

}  // namespace brdb
