/*
 * Converts the BLOB header and its blocks between stored bytes and memory, and keeps values as
 * chains of blocks in a TBlockStore. Storing takes blocks from the free list or the end of the
 * file, and freeing pushes them back in front of that list. Chain and free list share the
 * NextBlock field, so a block can be in only one of them, and a link has to be read before it is
 * overwritten. Freeing leaves payload and length in place, which is what lets RecoverBlobChain
 * rebuild a freed chain. The stamp in each block tells a reader whether the chain still belongs to
 * its record.
 */
#include "engine/storage/blob_file_format.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

using namespace fmt;

// Remembers the blocks one walk has visited, so that a loop in a damaged
// chain is an error instead of a second visit. A chain written in one go
// takes ascending, mostly consecutive blocks: while every block is above
// the ones before, no block can repeat and the visits are kept as runs of
// consecutive numbers; the first block that is not above them all turns
// the runs into a set.
class TVisited {
 public:
  TVisited(TBlockStore& store, uint32_t count) : store_(store), count_(count) {}
  // Raises BRDB_MEMOCORRUPT for a block outside the file or one seen before.
  void Visit(uint32_t number) {
    // Tested before any bookkeeping, so callers can visit a link first and read the block only
    // once its number is known to be in the file.
    if (number == 0 || number > count_) Refuse();
    if (seen_.empty()) {
      // Blocks 5, 6, 7, 12 are held as the runs (5,7) and (12,12). If 9 comes next it is not above
      // 12, so the runs are spread into the set {5, 6, 7, 12} and 9 is added; a later 6 is then
      // refused.
      if (runs_.empty() || number > runs_.back().second) {
        if (!runs_.empty() && number == runs_.back().second + 1) {
          runs_.back().second = number;
        } else {
          runs_.emplace_back(number, number);
        }
        return;
      }
      for (const auto& [low, high] : runs_)
        for (uint32_t n = low;; ++n) {
          seen_.insert(n);
          // The end test follows the insert because a loop on n <= high would never stop for a
          // high of 0xFFFFFFFF, where ++n wraps to 0.
          if (n == high) break;
        }
      runs_.clear();
    }
    if (!seen_.insert(number).second) Refuse();
  }

 private:
  [[noreturn]] void Refuse() { RaiseEngineError(BRDB_MEMOCORRUPT, store_.TableName()); }

  TBlockStore& store_;
  uint32_t count_;
  std::vector<std::pair<uint32_t, uint32_t>> runs_;  // ascending, disjoint
  std::unordered_set<uint32_t> seen_;
};

}  // namespace

// --- Header ------------------------------------------------------------------------

void TBlobHeader::Encode(uint8_t* out) const {
  // Zeroes the whole header first, so the reserved bytes between and behind the fields are written
  // as zero.
  std::memset(out, 0, kBlobHeaderSize);
  PutU32(out + 0, ChangeCount);
  out[8] = Version;
  std::memcpy(out + 9, SignatureDigest.data(), 16);
  PutU32(out + 25, FirstFreeBlock);
  PutU32(out + 29, NextBlockNumber);
  out[33] = Modified;
}

TBlobHeader TBlobHeader::Decode(const uint8_t* in) {
  TBlobHeader h;
  h.ChangeCount = GetU32(in + 0);
  h.Version = in[8];
  std::memcpy(h.SignatureDigest.data(), in + 9, 16);
  h.FirstFreeBlock = GetU32(in + 25);
  h.NextBlockNumber = GetU32(in + 29);
  // The stored flag is ignored: a header just read counts as unchanged, whatever byte 33 holds.
  h.Modified = 0;
  return h;
}

void CheckBlobHeaderOnOpen(const TBlobHeader& header, uint32_t blockSize, const TDigest16& currentDigest,
                           const TDigest16& defaultDigest, const std::string& table) {
  // Identity comes first, so a file of another version or signature is reported as such even when
  // the block size is out of range too.
  CheckTableFileIdentity(header.Version, header.SignatureDigest, currentDigest, defaultDigest, table);
  if (blockSize < kMinBlobBlockSize || blockSize > kMaxBlobBlockSize) RaiseEngineError(BRDB_HEADERCORRUPT, table);
}

void VerifyBlobHeader(const TBlobHeader& header, uint32_t blockCount, const std::string& table) {
  if (!IsValidUnitReference(header.FirstFreeBlock, blockCount)) RaiseEngineError(BRDB_HEADERCORRUPT, table);
}

// The file size is the authority here: blocks are counted from it and both header fields are
// measured against that count. The result tells what was found, so it is false even when
// everything was mended.
bool RepairBlobHeader(TBlobHeader& header, uint32_t blockSize, int64_t fileSize, bool verifyOnly,
                      const THeaderLog& log, int64_t* truncateBy) {
  const bool mend = !verifyOnly;
  const std::string fixed = mend ? ", error fixed" : "";
  bool sound = true;
  auto report = [&](const std::string& text) {
    sound = false;
    if (log) log(text);
  };
  if (truncateBy) *truncateBy = 0;
  int64_t blocks = 0;
  if (blockSize > 0 && fileSize > kBlobDataStart) {
    // With 512-byte blocks, a file of 2148 bytes has 1636 behind the header: 3 whole blocks and a
    // remainder of 100. NextBlockNumber must then be 4, and 100 bytes are to be cut.
    blocks = (fileSize - kBlobDataStart) / blockSize;
    const int64_t remainder = (fileSize - kBlobDataStart) % blockSize;
    if (remainder != 0) {
      report("BLOB blocks not aligned on even block size boundaries" + fixed);
      if (mend && truncateBy) *truncateBy = remainder;
    }
  }
  if (static_cast<int64_t>(header.NextBlockNumber) != blocks + 1) {
    report("Physical BLOB block count not correct" + fixed);
    if (mend) header.NextBlockNumber = static_cast<uint32_t>(blocks + 1);
  }
  // Only the head's range is tested, the list behind it is not walked. Resetting the head to 0
  // gives up the old list, whose blocks are then no longer found for reuse.
  if (static_cast<int64_t>(header.FirstFreeBlock) > blocks) {
    report("Invalid free BLOB block pointer in header" + fixed);
    if (mend) header.FirstFreeBlock = 0;
  }
  // Done even when nothing was wrong, so a repair run always leaves the header flagged as
  // modified.
  if (mend) {
    header.Version = kTableFileVersion;
    header.Modified = 1;
  }
  return sound;
}

// --- Blocks ----------------------------------------------------------------------------

void TBlockImage::Clear() {
  // Also turns Modified off, so a caller that wants the cleared block written has to call
  // MarkModified afterwards.
  PriorBlock = NextBlock = BlobStamp = BlobSize = 0;
  Payload.clear();
  Modified = false;
}

void TBlockImage::SetUsedSize(uint16_t size) {
  if (size != Payload.size()) {
    Payload.resize(size, 0);
    // Goes through the virtual method, so that a cached block marks its buffer; an unchanged size
    // marks nothing.
    MarkModified();
  }
}

size_t TBlockImage::ReadBlockData(size_t offset, size_t count, uint8_t* dest, size_t payload,
                                  const std::string& table) const {
  if (count > payload) RaiseEngineError(BRDB_INVALIDBLOBLEN, table);
  // Keeps the subtraction below from wrapping. With 100 used bytes, offset 80 and count 50 copy 20
  // bytes, and offset 100 copies none.
  if (offset >= Payload.size()) return 0;
  count = std::min(count, Payload.size() - offset);
  std::memcpy(dest, Payload.data() + offset, count);
  return count;
}

size_t TBlockImage::WriteBlockData(size_t offset, size_t count, const uint8_t* source, size_t payload,
                                   const std::string& table) {
  // Testing count first keeps payload - count from wrapping, and comparing offset with that
  // difference avoids an overflow in offset + count.
  if (count > payload || offset > payload - count) RaiseEngineError(BRDB_INVALIDBLOBLEN, table);
  // This can also shorten the block: 5 bytes written at offset 10 leave 15 used bytes even if
  // there were 100. A gap in front of offset is filled with zeros.
  Payload.resize(offset + count, 0);
  if (count > 0) std::memcpy(Payload.data() + offset, source, count);
  MarkModified();
  return count;
}

// The view's Data points into image, so it is valid only as long as the caller's image is.
TBlockView ViewBlockImage(const uint8_t* image, size_t blockSize, const std::string& table) {
  if (blockSize <= kBlockHeaderSize) RaiseEngineError(BRDB_MEMOCORRUPT, table);
  const size_t payload = blockSize - kBlockHeaderSize;
  TBlockView v;
  v.PriorBlock = GetU32(image + 0);
  v.NextBlock = GetU32(image + 4);
  v.Used = GetU16(image + 8);
  v.BlobStamp = GetU32(image + 10);
  v.BlobSize = GetU32(image + 14);
  if (v.Used > payload) RaiseEngineError(BRDB_MEMOCORRUPT, table);
  v.Data = image + kBlockHeaderSize;
  return v;
}

void TBlockImage::Load(const uint8_t* image, size_t blockSize, const std::string& table) {
  // Decoded into a view first, so an image that is refused leaves this block's fields as they
  // were.
  const TBlockView v = ViewBlockImage(image, blockSize, table);
  PriorBlock = v.PriorBlock;
  NextBlock = v.NextBlock;
  BlobStamp = v.BlobStamp;
  BlobSize = v.BlobSize;
  Payload.assign(v.Data, v.Data + v.Used);
  Modified = false;
}

void TBlockImage::Save(uint8_t* image, size_t blockSize) const {
  std::memset(image, 0, blockSize);
  if (blockSize < kBlockHeaderSize) return;
  const size_t payload = blockSize - kBlockHeaderSize;
  // Data beyond the payload is cut off. The largest block, 65536 bytes, has a payload of 65518, so
  // the count fits its 16-bit field.
  const size_t used = std::min(Payload.size(), payload);
  PutU32(image + 0, PriorBlock);
  PutU32(image + 4, NextBlock);
  PutU16(image + 8, static_cast<uint16_t>(used));
  PutU32(image + 10, BlobStamp);
  PutU32(image + 14, BlobSize);
  if (used > 0) std::memcpy(image + kBlockHeaderSize, Payload.data(), used);
}

// --- Chains ----------------------------------------------------------------------------

uint32_t AllocateBlobBlock(TBlockStore& store) {
  // With head 7 linking to 3, the head becomes 3 and 7 is returned. The block has to be read
  // before it is cleared, since its link is the rest of the free list.
  uint32_t number = store.GetFirstFreeBlock();
  TBlockImage block;
  if (number != 0) {
    const uint32_t count = store.BlockCount();
    if (number > count) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
    store.ReadBlock(number, block);
    // A block linking to itself would stay the head and be handed out again on the next call.
    if (block.NextBlock > count || block.NextBlock == number) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
    store.SetFirstFreeBlock(block.NextBlock);
  } else {
    number = store.AppendBlock();
  }
  block.Clear();
  block.MarkModified();
  store.WriteBlock(number, block);
  return number;
}

void FreeBlobBlock(TBlockStore& store, uint32_t number, uint32_t stamp) {
  TBlockImage block;
  store.ReadBlock(number, block);
  // Only the link and the stamp change. Payload, used bytes and BlobSize stay, and
  // RecoverBlobChain depends on them.
  block.NextBlock = store.GetFirstFreeBlock();
  block.BlobStamp = stamp;
  block.MarkModified();
  store.WriteBlock(number, block);
  store.SetFirstFreeBlock(number);
}

void FreeBlobChain(TBlockStore& store, uint32_t first, uint32_t stamp) {
  TVisited visited(store, store.BlockCount());
  TBlockImage block;
  for (uint32_t n = first; n != 0;) {
    visited.Visit(n);
    store.ReadBlock(n, block);
    // Saved before FreeBlobBlock points the block at the free list. Freeing 3, 5, 9 in front of
    // head 2 gives the list 9, 5, 3, 2.
    const uint32_t next = block.NextBlock;
    FreeBlobBlock(store, n, stamp);
    n = next;
  }
}

uint32_t StoreBlobValue(TBlockStore& store, uint32_t first, uint32_t stamp, const uint8_t* value, size_t size) {
  if (size == 0) {
    FreeBlobChain(store, first, stamp);
    return 0;
  }
  const size_t payload = store.PayloadSize();
  if (payload == 0 || size > 0xFFFFFFFFu) RaiseEngineError(BRDB_INVALIDBLOBLEN, store.TableName());
  // Rounds up: 1000 bytes with a payload of 494 need 3 blocks, holding 494, 494 and 12 bytes.
  const size_t needed = (size + payload - 1) / payload;
  // The loop checks only the links it follows, so the starting block is checked here.
  if (first > store.BlockCount()) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());

  uint32_t current = first != 0 ? first : AllocateBlobBlock(store);
  const uint32_t head = current;
  std::unordered_set<uint32_t> used;
  uint32_t prior = 0;
  size_t offset = 0;
  TBlockImage block;
  for (size_t i = 0; i < needed; ++i) {
    // Fails when a block already written for this value comes up again, as when the free list
    // hands out a block of this very chain; writing it would destroy an earlier piece.
    if (!used.insert(current).second) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
    store.ReadBlock(current, block);
    // The old link is kept before it is replaced. A newly allocated block was cleared and has 0
    // here, so the chain goes on with allocations.
    uint32_t next = block.NextBlock;
    if (next > store.BlockCount()) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
    const size_t piece = std::min(payload, size - offset);
    block.PriorBlock = prior;
    block.BlobStamp = stamp;
    // A nonzero length marks the first block of a chain; RecoverBlobChain ends its run on it.
    block.BlobSize = i == 0 ? static_cast<uint32_t>(size) : 0;
    block.Payload.assign(value + offset, value + offset + piece);
    offset += piece;
    // The last block ends the chain before the rest is freed. A leftover link into the blocks just
    // written is not followed, as that would free the new value.
    if (i + 1 == needed) {
      block.NextBlock = 0;
      block.MarkModified();
      store.WriteBlock(current, block);
      // Blocks of a longer previous value go back to the free list.
      if (next != 0 && used.count(next) == 0) FreeBlobChain(store, next, stamp);
      break;
    }
    // A link back into the blocks already used counts as the end of the old chain, and a new block
    // is taken instead.
    if (next == 0 || used.count(next) != 0) next = AllocateBlobBlock(store);
    block.NextBlock = next;
    block.MarkModified();
    store.WriteBlock(current, block);
    prior = current;
    current = next;
  }
  return head;
}

namespace {

// Hands out the blocks of one chain walk: from the run of block images
// read last when the block is in it, else from a new run the store reads
// at that block, else (a store without runs, or a block the cache holds)
// from ReadBlock.
class TChainReader {
 public:
  explicit TChainReader(TBlockStore& store)
      : store_(store),
        blockSize_(store.PayloadSize() + kBlockHeaderSize),
        maxRun_(static_cast<uint32_t>(std::max<size_t>(kMaxBlockRunBytes / blockSize_, 1))),
        table_(store.TableName()) {}

  // Block number, with wanted blocks from it on asked for when a new run
  // is read. The view lasts until the next call.
  TBlockView Read(uint32_t number, uint32_t wanted) {
    // The lower bound is tested first so that the subtraction cannot wrap. runCount_ starts at 0,
    // which makes the first call fetch.
    if (number < runFirst_ || number - runFirst_ >= runCount_) {
      wanted = std::clamp<uint32_t>(wanted, 1, maxRun_);
      runFirst_ = number;
      runCount_ = 0;
      images_ = store_.ReadBlockImages(number, wanted, runCount_);
      if (images_ == nullptr) runCount_ = 0;
      runCount_ = std::min(runCount_, wanted);
      if (runCount_ == 0) {
        // No run was delivered, so the cached block is viewed in place if there is one; otherwise
        // it is copied into single_, a member, so that the view outlives this call.
        const TBlockImage* held = store_.PeekBlock(number);
        if (held == nullptr) {
          store_.ReadBlock(number, single_);
          held = &single_;
        }
        TBlockView v;
        v.PriorBlock = held->PriorBlock;
        v.NextBlock = held->NextBlock;
        v.BlobStamp = held->BlobStamp;
        v.BlobSize = held->BlobSize;
        v.Data = held->Payload.data();
        v.Used = held->Payload.size();
        return v;
      }
    }
    // In a run starting at block 10 with 512-byte blocks, block 12 lies at offset 1024.
    return ViewBlockImage(images_ + static_cast<size_t>(number - runFirst_) * blockSize_, blockSize_, table_);
  }

 private:
  TBlockStore& store_;
  // Must stay declared before maxRun_, whose initializer divides by it.
  const size_t blockSize_;
  const uint32_t maxRun_;
  const std::string table_;
  const uint8_t* images_ = nullptr;
  uint32_t runFirst_ = 0;
  uint32_t runCount_ = 0;
  TBlockImage single_;
};

}  // namespace

TBlobLoadResult LoadBlobValue(TBlockStore& store, uint32_t first, uint32_t stamp) {
  TBlobLoadResult result;
  if (first == 0) return result;
  const uint32_t count = store.BlockCount();
  const size_t payload = store.PayloadSize();
  if (payload == 0) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
  TVisited visited(store, count);
  TChainReader reader(store);
  visited.Visit(first);
  // Only one block is asked for, because the length that decides how many follow is stored in it.
  TBlockView block = reader.Read(first, 1);
  if (block.BlobStamp != stamp) {
    result.Changed = true;
    return result;
  }
  const uint64_t length = block.BlobSize;
  // No chain of this file can hold more than all its blocks.
  if (length > static_cast<uint64_t>(count) * payload) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
  // The block count comes from the header, which a damaged file can
  // overstate: reserve at most what a few runs bring and let the value
  // grow as blocks really arrive.
  result.Value.reserve(std::min<uint64_t>(length, uint64_t{16} << 20));
  for (;;) {
    // Cut to what is still missing, so used bytes beyond the stated length are not taken.
    const size_t take = std::min<uint64_t>(block.Used, length - result.Value.size());
    // Copied before the next Read, which ends the validity of this view.
    result.Value.insert(result.Value.end(), block.Data, block.Data + take);
    if (result.Value.size() >= length) break;
    const uint32_t next = block.NextBlock;
    if (next == 0) RaiseEngineError(BRDB_ENDOFBLOB, store.TableName());
    visited.Visit(next);
    // Full blocks from here on; fewer when the chain is laid out otherwise.
    const uint64_t left = (length - result.Value.size() + payload - 1) / payload;
    // For 1000 bytes and a payload of 494, 506 are left after a full first block, so 2 blocks are
    // asked for.
    block = reader.Read(next, static_cast<uint32_t>(std::min<uint64_t>(left, count)));
    if (block.BlobStamp != stamp) {
      result.Changed = true;
      // The bytes gathered so far are dropped, so a changed chain yields no partial value.
      result.Value.clear();
      return result;
    }
  }
  return result;
}

uint32_t CountFreeBlobBlocks(TBlockStore& store) {
  TVisited visited(store, store.BlockCount());
  TBlockImage block;
  uint32_t n = 0;
  for (uint32_t b = store.GetFirstFreeBlock(); b != 0; b = block.NextBlock) {
    visited.Visit(b);
    store.ReadBlock(b, block);
    ++n;
  }
  return n;
}

bool RecoverBlobChain(TBlockStore& store, uint32_t stamp, uint32_t& first) {
  first = 0;
  const uint32_t count = store.BlockCount();
  uint32_t steps = 0;
  TBlockImage block;
  auto fetch = [&](uint32_t number) {
    // Both walks share the step counter. Visiting more blocks than the file has proves a loop, so
    // no set of visited blocks is needed.
    if (number == 0 || number > count || ++steps > count) RaiseEngineError(BRDB_MEMOCORRUPT, store.TableName());
    store.ReadBlock(number, block);
  };
  uint32_t before = 0;  // the free block in front of the run; 0: the list head
  uint32_t n = store.GetFirstFreeBlock();
  while (n != 0) {
    fetch(n);
    if (block.BlobStamp == stamp) break;
    before = n;
    n = block.NextBlock;
  }
  if (n == 0) return false;
  std::vector<uint32_t> run;  // in the order met: last block of the chain first
  uint64_t bytes = 0;
  for (;;) {
    if (block.BlobStamp != stamp) return false;
    run.push_back(n);
    bytes += block.Payload.size();
    if (block.BlobSize != 0) break;
    n = block.NextBlock;
    if (n == 0) return false;
    fetch(n);
  }
  // At this point block is the chain's first block, the one holding the length. A mismatch returns
  // before anything is written.
  if (bytes != block.BlobSize) return false;
  const uint32_t successor = block.NextBlock;
  // The run is unhooked from the free list before its links are turned round; otherwise the list
  // would lead into a live chain.
  if (before == 0) {
    store.SetFirstFreeBlock(successor);
  } else {
    TBlockImage b;
    store.ReadBlock(before, b);
    b.NextBlock = successor;
    b.MarkModified();
    store.WriteBlock(before, b);
  }
  // Reverses the run: for the list 9, 5, 3, 2 and the run 9, 5, 3, block 9 gets link 0, 5 links to
  // 9 and 3 to 5, so first becomes 3. PriorBlock needs no change, since freeing left it alone.
  for (size_t i = 0; i < run.size(); ++i) {
    TBlockImage b;
    store.ReadBlock(run[i], b);
    b.NextBlock = i == 0 ? 0 : run[i - 1];
    b.MarkModified();
    store.WriteBlock(run[i], b);
  }
  first = run.back();
  return true;
}

}  // namespace brdb
