// A table's BLOB file (TBlobFile) and one of its blocks (TBlock): the
// header and the fixed-size blocks behind it, cached by TBufferedFile. The
// layout and the chain algorithms are blob_file_format.h; TBlobFile is the
// block store they work on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/table_owned_file.h"

namespace brdb {

class TBlobFile;

// One block held by the cache; every change marks the buffer dirty.
class TBlock : public TBuffer, public TBlockImage {
 public:
  explicit TBlock(TBlobFile* file);

  using TBlockImage::Clear;
  // Zero header, no data.
  void Clear(int32_t indexNo) override;
  void Assign(const TBuffer& source) override;
  // image is the whole block (header and payload); imageBytes the payload.
  void LoadImage(const uint8_t* image, int32_t imageBytes) override;
  void SaveImage(uint8_t* image, int32_t imageBytes) override;
  void MarkModified() override { TBuffer::Dirty = true; }

 private:
  TBlobFile* blobFile_;
};

class TBlobFile : public TTableOwnedFile, public TBlockStore {
 public:
  TBlobFile(TFileRegistries& registries, TTableFileOwner& owner);
  ~TBlobFile() override;


  // Opens and reads the header: BRDB_OLDVERSION / BRDB_BADSIGNATURE for an older or foreign
  // file, BRDB_HEADERCORRUPT for a block size outside 64..65536.
  void Open() override;
  // Opens as Open does, except that a header that cannot be read (a file
  // cut inside it, a foreign version or signature) raises nothing: the
  // header is then rebuilt in memory from what the file holds (no free
  // list, a block count from the file size) and HeaderDamaged tells. The
  // block size is not checked here. For verify and repair.
  void OpenForRepair();
  bool HeaderDamaged() const { return headerDamaged_; }
  // The rebuilt header of a damaged one: version, the given signature
  // digest, no free block, the blocks the file holds. With write, flagged
  // for writing (the file then holds a sound header again).
  void RebuildHeader(const TDigest16& signatureDigest, bool write);
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBufferCorrupt() override;
  void CheckFileCapacity() override;
  void AddBufferNumber() override;
  int32_t GetMaxBuffers() override;
  int32_t GetReadAheadSize() override { return 1; }
  int32_t GetBufferSize() override { return static_cast<int32_t>(owner_.BlobBlockSize()); }
  int32_t GetImageSize() override { return static_cast<int32_t>(PayloadSize()); }
  int64_t GetDataStart() override { return kBlobDataStart; }
  int32_t GetBufferCount() override;
  int32_t GetChangeCount() override { return static_cast<int32_t>(header_.ChangeCount); }
  int32_t GetProbeDepth() override { return 4; }
  int32_t GetCapacityGrowth() override { return 32; }
  int32_t GetCursorReadAhead(ITableReader* cursor, TReadDirection direction) override;
  void ReadHeader() override;
  void WriteHeader(bool force) override { WriteHeaderIfNeeded(force); }
  void SetHeaderChanged() override;
  void EmptyFile() override;


  bool WriteHeaderIfNeeded(bool force);
  // BRDB_HEADERCORRUPT when the first free block is neither 0 nor a block of the file.
  void VerifyHeader();
  bool RepairHeader(ITableReader* cursor, bool verifyOnly);
  bool RereadHeader();

  const TBlobHeader& Header() const { return header_; }
  // A remote table's BLOB header from the server (never opened).
  void AdoptRemoteHeader(const TBlobHeader& header) {
    header_ = header;
    header_.Modified = 0;
  }
  // The first free block, or the next new block number when none.
  uint32_t GetFreeBlock() const;
  void SetFreeBlock(uint32_t number);
  void HeaderImage(uint8_t* out512) const { header_.Encode(out512); }
  // The header as held before a change that was taken back.
  void RestoreHeader(const TBlobHeader& header) { header_ = header; }

  // --- TBlockStore --------------------------------------------------------------
  uint32_t BlockCount() override { return static_cast<uint32_t>(GetBufferCount()); }
  size_t PayloadSize() override {
    const uint32_t b = owner_.BlobBlockSize();
    return b > kBlockHeaderSize ? b - kBlockHeaderSize : 0;
  }
  void ReadBlock(uint32_t number, TBlockImage& block) override;
  // Runs come from the file past the cache (a BLOB read in full would
  // otherwise push every other block out of it) and end before a cached
  // block; at most kMaxBlockRunBytes each, into memory the file keeps (it
  // grows to the longest run read).
  const uint8_t* ReadBlockImages(uint32_t number, uint32_t count, uint32_t& got) override;
  // The cached block (a cache hit: it becomes the most recent), or nullptr
  // when the cache does not hold it.
  const TBlockImage* PeekBlock(uint32_t number) override;
  void WriteBlock(uint32_t number, const TBlockImage& block) override;
  // Writes block number whole without reading it first (a block whose
  // header cannot be decoded can still be given a new content).
  void ResetBlock(uint32_t number, const TBlockImage& block);
  uint32_t AppendBlock() override;
  uint32_t GetFirstFreeBlock() override { return header_.FirstFreeBlock; }
  void SetFirstFreeBlock(uint32_t number) override { SetFreeBlock(number); }
  std::string TableName() override { return owner_.TableName(); }

  // --- Chains replaced by a record change ------------------------------------------------
  // A chain that a record stops naming (its value rewritten or emptied)
  // is not freed at once: its blocks stay as they are until the record
  // images naming the new chains are written, so that a process killed in
  // between leaves each stored record with a whole chain. The table's
  // flush writes this file, then the data file, then calls
  // ApplyDeferredFrees and writes this file again.
  void DeferChainFree(uint32_t first, uint32_t stamp);
  // Puts every deferred chain on the free list (in the cache); true when
  // there was one. A chain that turns out damaged is left where it is
  // (its blocks are lost to reuse, never shared).
  bool ApplyDeferredFrees();
  // Forgets the deferred chains: the record changes that replaced them
  // were discarded with the buffers, so the records still name them.
  void DropDeferredFrees() { deferredFrees_.clear(); }
  const std::vector<std::pair<uint32_t, uint32_t>>& DeferredFrees() const { return deferredFrees_; }
  void RestoreDeferredFrees(std::vector<std::pair<uint32_t, uint32_t>> chains) { deferredFrees_ = std::move(chains); }

 private:
  size_t PayloadSize() const {
    const uint32_t b = owner_.BlobBlockSize();
    return b > kBlockHeaderSize ? b - kBlockHeaderSize : 0;
  }
  TBlock* FetchBlock(uint32_t number);

  TBlobHeader header_;
  std::unique_ptr<uint8_t[]> runImages_;
  size_t runRoom_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> deferredFrees_;  // first block, stamp
  bool headerDamaged_ = false;
};

}  // namespace brdb
