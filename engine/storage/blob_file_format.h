// The byte layout of a table's BLOB file, its blocks, and the chains of
// blocks that hold one BLOB value each.
//
//   0      BLOB header (512 bytes)
//   512    blocks 1, 2, 3 ... (BLOB block size each)
//
// A block is an 18-byte header (prior block, next block, used bytes,
// change stamp, BLOB length) and a payload. A value of length L takes
// ceil(L / payload) blocks linked through their next-block fields; freed
// blocks form a list through the same field, headed in the BLOB header.
// Every chain walk is bounded by the number of blocks in the file, so a
// damaged chain (a loop, a link out of the file) raises BRDB_MEMOCORRUPT instead of
// hanging or reading elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/table_file_format.h"

namespace brdb {

inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr size_t kBlockHeaderSize = 18;
inline constexpr int64_t kBlobDataStart = 512;
// The most one run of a chain read asks for at once (at least one block).
inline constexpr size_t kMaxBlockRunBytes = 256 * 1024;

// The BLOB header. Offsets: change count 0, version 8, signature digest 9,
// first free block 25, next block number 29, header-modified flag 33;
// bytes 4-7 and 34-511 reserved (zero).
struct TBlobHeader {
  uint32_t ChangeCount = 0;
  uint8_t Version = 0;
  TDigest16 SignatureDigest{};
  uint32_t FirstFreeBlock = 0;
  uint32_t NextBlockNumber = 0;
  uint8_t Modified = 0;  // in-memory flag; written as it is, cleared on reading

  void Encode(uint8_t* out) const;
  static TBlobHeader Decode(const uint8_t* in);
};

// Checks made when a BLOB file is opened: version and signature (BRDB_OLDVERSION /
// BRDB_BADSIGNATURE), then BRDB_HEADERCORRUPT for a block size outside 64..65536 (the block size
// comes from the data header).
void CheckBlobHeaderOnOpen(const TBlobHeader& header, uint32_t blockSize, const TDigest16& currentDigest,
                           const TDigest16& defaultDigest, const std::string& table);

// Header verification: BRDB_HEADERCORRUPT when the first free block is neither 0 nor
// one of blockCount blocks.
void VerifyBlobHeader(const TBlobHeader& header, uint32_t blockCount, const std::string& table);

// Header repair over the file size: logs and (unless verifyOnly) mends a
// trailing partial block (the caller cuts *truncateBy bytes), a wrong next
// block number and an invalid first free block. True when nothing was
// found.
bool RepairBlobHeader(TBlobHeader& header, uint32_t blockSize, int64_t fileSize, bool verifyOnly,
                      const THeaderLog& log, int64_t* truncateBy);

// A block's header fields read from its image, and where its used bytes
// are in that image (nothing is copied).
struct TBlockView {
  uint32_t PriorBlock = 0;
  uint32_t NextBlock = 0;
  uint32_t BlobStamp = 0;
  uint32_t BlobSize = 0;
  const uint8_t* Data = nullptr;  // the used bytes of the payload
  size_t Used = 0;
};

// Reads the header of a block image of blockSize bytes: BRDB_MEMOCORRUPT when the
// block size leaves no payload or the used bytes exceed the payload.
TBlockView ViewBlockImage(const uint8_t* image, size_t blockSize, const std::string& table);

// One block decoded: its header fields and the used bytes of its payload.
class TBlockImage {
 public:
  TBlockImage() = default;
  TBlockImage(const TBlockImage&) = default;
  TBlockImage& operator=(const TBlockImage&) = default;
  virtual ~TBlockImage() = default;

  uint32_t PriorBlock = 0;
  uint32_t NextBlock = 0;
  uint32_t BlobStamp = 0;
  uint32_t BlobSize = 0;  // total value length, in the first block of a chain
  std::vector<uint8_t> Payload;  // the used bytes of the payload
  // Set by every change; a cached block (TBlock) marks its buffer instead.
  bool Modified = false;
  virtual void MarkModified() { Modified = true; }

  // Zero header, no data.
  void Clear();
  uint16_t GetUsedSize() const { return static_cast<uint16_t>(Payload.size()); }
  // Resizes the data (new bytes zero). REQUIRES: size <= payload.
  void SetUsedSize(uint16_t size);

  // Copies up to count bytes from payload offset into dest: count above
  // the payload raises BRDB_INVALIDBLOBLEN; count is cut to the used bytes. Returns the
  // bytes copied.
  size_t ReadBlockData(size_t offset, size_t count, uint8_t* dest, size_t payload, const std::string& table) const;
  // Copies count bytes to payload offset and sets the used bytes to
  // offset + count: BRDB_INVALIDBLOBLEN when that exceeds the payload.
  size_t WriteBlockData(size_t offset, size_t count, const uint8_t* source, size_t payload,
                        const std::string& table);

  // Decodes a block image of blockSize bytes: BRDB_MEMOCORRUPT when its used bytes
  // exceed the payload.
  void Load(const uint8_t* image, size_t blockSize, const std::string& table);
  // Encodes into an image of blockSize bytes (unused payload zero).
  void Save(uint8_t* image, size_t blockSize) const;
};

// What the chain algorithms need of a BLOB file: its blocks and the head
// of its free list. TBlobFile supplies it over its cache; tests supply it
// over memory.
class TBlockStore {
 public:
  virtual ~TBlockStore() = default;
  // Blocks in the file (next block number - 1).
  virtual uint32_t BlockCount() = 0;
  // Block size minus the 18-byte block header.
  virtual size_t PayloadSize() = 0;
  // REQUIRES: 1 <= number <= BlockCount().
  virtual void ReadBlock(uint32_t number, TBlockImage& block) = 0;
  // Reads the images (PayloadSize() + 18 bytes each, decrypted) of up to
  // count consecutive blocks from number on, as one transfer where the
  // store can. Returns them in memory of the store, valid until its next
  // call, and their number in got. nullptr (got 0) means the store cannot
  // (the default, or the block is current only in a cache) and the caller
  // uses ReadBlock. Never reads past BlockCount().
  // REQUIRES: 1 <= number <= BlockCount(), count >= 1.
  virtual const uint8_t* ReadBlockImages(uint32_t /*number*/, uint32_t /*count*/, uint32_t& got) {
    got = 0;
    return nullptr;
  }
  // Block number as the store holds it in memory (a cache), valid until
  // the store's next call; nullptr (the default) when it does not hold it
  // and the caller uses ReadBlock. Saves a copy of the payload.
  // REQUIRES: 1 <= number <= BlockCount().
  virtual const TBlockImage* PeekBlock(uint32_t /*number*/) { return nullptr; }
  virtual void WriteBlock(uint32_t number, const TBlockImage& block) = 0;
  // Adds a block at the end of the file and returns its number (raises
  // BRDB_TABLEFULL when the file is full).
  virtual uint32_t AppendBlock() = 0;
  virtual uint32_t GetFirstFreeBlock() = 0;
  virtual void SetFirstFreeBlock(uint32_t number) = 0;
  // The table name, for the errors raised.
  virtual std::string TableName() = 0;
};

// Takes the head of the free list when there is one (the head moving on
// to its next block), else appends a block; the block is written cleared.
// BRDB_MEMOCORRUPT when the free list points outside the file.
uint32_t AllocateBlobBlock(TBlockStore& store);

// Puts block number in front of the free list, stamping it.
void FreeBlobBlock(TBlockStore& store, uint32_t number, uint32_t stamp);

// Frees every block of the chain starting at first (0: nothing), in chain
// order, so that the chain's last block ends up at the head of the free
// list. BRDB_MEMOCORRUPT for a link outside the file or a loop.
void FreeBlobChain(TBlockStore& store, uint32_t first, uint32_t stamp);

// Stores value as a chain: reuses the chain starting at first (0: none),
// allocates blocks when it runs out and frees what is left over. Every
// block gets stamp; the first the total length. An empty value frees the
// whole chain. Returns the first block number (0 for an empty value).
uint32_t StoreBlobValue(TBlockStore& store, uint32_t first, uint32_t stamp, const uint8_t* value, size_t size);

// Result of loading a chain.
struct TBlobLoadResult {
  bool Changed = false;  // a block's stamp differs: the BLOB changed since the record was read
  std::vector<uint8_t> Value;
};

// Reads the value whose chain starts at first with the record's stamp.
// The length in the first block must fit the blocks the file holds (BRDB_MEMOCORRUPT
// otherwise, before anything is allocated); every link must name a block
// of the file and the walk ends after at most BlockCount() blocks (BRDB_MEMOCORRUPT);
// a chain that ends before the length is reached raises BRDB_ENDOFBLOB. After the
// first block, the blocks the rest of the value needs are asked for as
// runs of at most kMaxBlockRunBytes (ReadBlockImages); a chain that
// leaves a run starts another.
TBlobLoadResult LoadBlobValue(TBlockStore& store, uint32_t first, uint32_t stamp);

// Blocks on the free list, walking at most BlockCount() links (BRDB_MEMOCORRUPT for a
// link outside the file or a loop).
uint32_t CountFreeBlobBlocks(TBlockStore& store);

// Takes the chain freed with stamp back off the free list: true with first
// its first block when the whole chain was found and its bytes add up to
// its length (first 0 otherwise). Freeing puts a chain's blocks in front
// of the list one by one, so the list holds it as one run, last block
// first and the first block (the one with a length) last; the list changes
// only when that whole run is found. BRDB_MEMOCORRUPT for a free list
// leaving the file or looping.
bool RecoverBlobChain(TBlockStore& store, uint32_t stamp, uint32_t& first);

}  // namespace brdb
