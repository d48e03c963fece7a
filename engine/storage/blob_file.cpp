/*
 * Stores a table's BLOB data as numbered fixed-size blocks behind a file header, with blocks
 * passing through the inherited buffer cache as TBlock objects. Blocks count from 1, and
 * NextBlockNumber is one past the last, so it is both the block count plus one and the number the
 * next append gets. Changes to blocks and to header_ gather in memory, and WriteHeaderIfNeeded
 * puts the header in the file. Open, OpenForRepair or CreateFile has to set up header_ first,
 * since the block methods check their numbers against it. With an encrypted owner, the header and
 * each block are encrypted separately, so any one can be read alone.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"

namespace brdb {

// --- TBlock ---------------------------------------------------------------------

TBlock::TBlock(TBlobFile* file) : TBuffer(file), blobFile_(file) {}

void TBlock::Clear(int32_t indexNo) {
  TBuffer::Clear(indexNo);
  TBlockImage::Clear();
}

// A source that is not a TBlock hands over its buffer part alone; the block image here then keeps
// its old content.
void TBlock::Assign(const TBuffer& source) {
  TBuffer::Assign(source);
  if (const TBlock* block = dynamic_cast<const TBlock*>(&source)) {
    static_cast<TBlockImage&>(*this) = static_cast<const TBlockImage&>(*block);
  }
}

// imageBytes leaves out the block header, so image must hold kBlockHeaderSize bytes more.
// Decryption works in place, hence the copy: the caller's bytes stay as they were read.
void TBlock::LoadImage(const uint8_t* image, int32_t imageBytes) {
  const size_t blockSize = static_cast<size_t>(imageBytes) + kBlockHeaderSize;
  std::vector<uint8_t> copy(image, image + blockSize);
  TTableFileOwner& owner = blobFile_->Owner();
  if (owner.IsEncrypted()) owner.DecryptBuffer(copy.data(), copy.size());
  TBlockImage::Load(copy.data(), blockSize, blobFile_->GetTableName());
  TBuffer::Dirty = false;
}

// Encrypts the output bytes, not the object, so the cached block stays readable after a save.
void TBlock::SaveImage(uint8_t* image, int32_t imageBytes) {
  const size_t blockSize = static_cast<size_t>(imageBytes) + kBlockHeaderSize;
  TBlockImage::Save(image, blockSize);
  TTableFileOwner& owner = blobFile_->Owner();
  if (owner.IsEncrypted()) owner.EncryptBuffer(image, blockSize);
  TBuffer::Dirty = false;
}

// --- TBlobFile ------------------------------------------------------------------

TBlobFile::TBlobFile(TFileRegistries& registries, TTableFileOwner& owner)
    : TTableOwnedFile(registries, owner) {}

TBlobFile::~TBlobFile() = default;

// headerDamaged_ has to be cleared before ReadHeader, which returns at once while it is set and
// would leave the default header in place.
void TBlobFile::Open() {
  deferredFrees_.clear();
  headerDamaged_ = false;
  TBufferedFile::Open();
  header_ = TBlobHeader();
  ReadHeader();
  const TTableFileSettings& s = owner_.FileSettings();
  CheckBlobHeaderOnOpen(header_, owner_.BlobBlockSize(), s.CurrentDigest, s.DefaultDigest, GetTableName());
  PrepareCache();
}

// Opens even when the header is too short, unreadable or of another identity: an engine error in
// those steps leads to a header rebuilt in memory. It is not marked modified, so opening alone
// does not make it due for writing. Errors from opening the file itself still reach the caller.
void TBlobFile::OpenForRepair() {
  deferredFrees_.clear();
  headerDamaged_ = false;
  TBufferedFile::Open();
  header_ = TBlobHeader();
  try {
    if (GetFileSize() < static_cast<int64_t>(kBlobHeaderSize)) RaiseBufferCorrupt();
    ReadHeader();
    const TTableFileSettings& s = owner_.FileSettings();
    CheckTableFileIdentity(header_.Version, header_.SignatureDigest, s.CurrentDigest, s.DefaultDigest,
                           GetTableName());
  } catch (const EBRDBEngineError&) {
    RebuildHeader(owner_.FileSettings().CurrentDigest, false);
    headerDamaged_ = true;
  }
  PrepareCache();
}

// Derives the block count from the file size, dropping a partial block at the end: a header plus
// 10.5 blocks gives 10 blocks and NextBlockNumber 11. A block size below the minimum counts as no
// blocks. NextBlockNumber is capped at INT32_MAX because the cache takes block numbers as int32_t.
// The change count is carried over; fields not set here take TBlobHeader's defaults.
void TBlobFile::RebuildHeader(const TDigest16& signatureDigest, bool write) {
  const uint32_t blockSize = owner_.BlobBlockSize();
  const int64_t size = GetFileSize();
  int64_t blocks = 0;
  if (blockSize >= kMinBlobBlockSize && size > static_cast<int64_t>(kBlobHeaderSize))
    blocks = (size - static_cast<int64_t>(kBlobHeaderSize)) / blockSize;
  const uint32_t changeCount = header_.ChangeCount;
  header_ = TBlobHeader();
  header_.ChangeCount = changeCount;
  header_.Version = kTableFileVersion;
  header_.SignatureDigest = signatureDigest;
  header_.NextBlockNumber = static_cast<uint32_t>(std::min<int64_t>(blocks, INT32_MAX - 1) + 1);
  header_.Modified = write ? 1 : 0;
}

void TBlobFile::CreateFile() {
  deferredFrees_.clear();
  headerDamaged_ = false;
  TBufferedFile::CreateFile();
  header_ = TBlobHeader();
  header_.Version = kTableFileVersion;
  header_.SignatureDigest = owner_.FileSettings().CurrentDigest;
  header_.NextBlockNumber = 1;
  header_.Modified = 1;
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(this); }

void TBlobFile::RaiseBufferCorrupt() { RaiseEngineError(BRDB_MEMOCORRUPT, GetTableName()); }

void TBlobFile::CheckFileCapacity() {
  if (GetLogicalSize() > owner_.FileSettings().MaxFileSize) RaiseEngineError(BRDB_TABLEFULL, GetTableName());
}

void TBlobFile::AddBufferNumber() {
  ++header_.NextBlockNumber;
  header_.Modified = 1;
}

// The memory limit divided by the cost of one block, capped by the count limit and never below 1.
// With 1,000,000 bytes, 4,000 per block and a count limit of 100, the division gives 250 and the
// result is 100.
int32_t TBlobFile::GetMaxBuffers() {
  const TTableFileSettings& s = owner_.FileSettings();
  int64_t n = s.MaxTableBlobBufferCount;
  const size_t payload = PayloadSize();
  if (payload > 0) n = s.MaxTableBlobBufferSize / static_cast<int64_t>(payload + sizeof(TBlock));
  n = std::min<int64_t>(n, s.MaxTableBlobBufferCount);
  return static_cast<int32_t>(std::max<int64_t>(n, 1));
}

int32_t TBlobFile::GetBufferCount() {
  // Without this test, 0 - 1 would wrap around and report the largest count.
  if (header_.NextBlockNumber == 0) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(header_.NextBlockNumber - 1, 0x7FFFFFFF));
}

int32_t TBlobFile::GetCursorReadAhead(ITableReader* cursor, TReadDirection direction) {
  return std::max(1, std::min(owner_.CursorReadAhead(cursor, direction, true), GetReadAheadSize()));
}

// Replaces header_ as a whole, so changes to it that are not yet written are lost.
void TBlobFile::ReadHeader() {
  // A rebuilt header stands for the damaged one in the file until it is
  // written.
  if (headerDamaged_) return;
  uint8_t image[kBlobHeaderSize];
  ReadBufferAt(0, image, kBlobHeaderSize, false);
  if (owner_.IsEncrypted()) owner_.DecryptBuffer(image, kBlobHeaderSize);
  header_ = TBlobHeader::Decode(image);
}

bool TBlobFile::WriteHeaderIfNeeded(bool force) {
  if (!force && header_.Modified == 0) return false;
  // Raised before encoding so that the file carries the new count, which RereadHeader compares.
  // Modified is cleared after the write, so a write that throws leaves a modified header still
  // due.
  ++header_.ChangeCount;
  uint8_t image[kBlobHeaderSize];
  header_.Encode(image);
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(image, kBlobHeaderSize);
  WriteBufferAt(0, image, kBlobHeaderSize);
  owner_.SetTableChanged();
  header_.Modified = 0;
  headerDamaged_ = false;
  return true;
}

// The later header write raises the count again, for example 7 to 8 here and 9 there; readers test
// for a difference, not for a step of one.
void TBlobFile::SetHeaderChanged() {
  ++header_.ChangeCount;
  header_.Modified = 1;
  owner_.SetTableChanged();
}

void TBlobFile::EmptyFile() {
  // The deferred chains name blocks that are about to disappear.
  deferredFrees_.clear();
  TBufferedFile::EmptyFile();
  header_.Version = kTableFileVersion;
  header_.ChangeCount = 0;
  header_.NextBlockNumber = 1;
  header_.FirstFreeBlock = 0;
  header_.Modified = 1;
}

void TBlobFile::DeferChainFree(uint32_t first, uint32_t stamp) {
  if (first != 0) deferredFrees_.emplace_back(first, stamp);
}

// Returns true when there were chains to work on, even if damaged ones were freed only in part.
bool TBlobFile::ApplyDeferredFrees() {
  if (deferredFrees_.empty()) return false;
  std::vector<std::pair<uint32_t, uint32_t>> chains;
  // Emptying the member first keeps chains deferred during the loop apart from those being freed.
  chains.swap(deferredFrees_);
  for (size_t i = 0; i < chains.size(); ++i) {
    try {
      FreeBlobChain(*this, chains[i].first, chains[i].second);
    } catch (const EBRDBEngineError& e) {
      // A damaged chain: what was freed of it is on the list; the rest is
      // left unused rather than failing the flush that made the record
      // changes durable. Any other failure (a write to make room) stops
      // the flush, which is taken back; the chains not reached stay
      // deferred.
      if (e.ErrorCode() != BRDB_MEMOCORRUPT && e.ErrorCode() != BRDB_ENDOFBLOB) {
        // If the second of three chains fails this way, the third goes back, ahead of anything
        // deferred meanwhile.
        deferredFrees_.insert(deferredFrees_.begin(), chains.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              chains.end());
        throw;
      }
    }
  }
  return true;
}

void TBlobFile::VerifyHeader() {
  VerifyBlobHeader(header_, static_cast<uint32_t>(GetBufferCount()), GetTableName());
}

bool TBlobFile::RepairHeader(ITableReader* cursor, bool verifyOnly) {
  int64_t cut = 0;
  const int64_t size = GetFileSize();
  const bool sound = RepairBlobHeader(header_, owner_.BlobBlockSize(), size, verifyOnly,
                                      [&](const std::string& text) { owner_.LogFinding(cursor, text); }, &cut);
  // cut is the number of bytes to drop from the end: size 10,300 and cut 100 leave 10,200. The
  // zero-length write truncates at the position just sought, so the access lock must span both
  // steps.
  if (!verifyOnly && cut > 0) {
    TFileAccess access(*this);
    Seek(0, size - cut);
    WriteBuffer(nullptr, 0);
    if (owner_.ForceBufferFlush()) FlushFile();
  }
  return sound;
}

// False also while a rebuilt header is unwritten, because ReadHeader then leaves header_ alone.
bool TBlobFile::RereadHeader() {
  const uint32_t before = header_.ChangeCount;
  ReadHeader();
  return header_.ChangeCount != before;
}

// With an empty free list (0) this is the number of a block that does not exist yet; ReadBlock and
// WriteBlock reject it until AppendBlock has made it.
uint32_t TBlobFile::GetFreeBlock() const {
  return header_.FirstFreeBlock != 0 ? header_.FirstFreeBlock : header_.NextBlockNumber;
}

void TBlobFile::SetFreeBlock(uint32_t number) {
  if (header_.FirstFreeBlock != number) {
    header_.FirstFreeBlock = number;
    header_.Modified = 1;
  }
}

// Gives up as corrupt after three failed attempts. The caller must hand the block back with
// ReleaseBuffer.
TBlock* TBlobFile::FetchBlock(uint32_t number) {
  TBuffer* buffer = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (GetBuffer(nullptr, 0, static_cast<int32_t>(number), false, TReadDirection::None, buffer))
      return static_cast<TBlock*>(buffer);
  }
  RaiseEngineError(BRDB_MEMOCORRUPT, GetTableName());
}

void TBlobFile::ReadBlock(uint32_t number, TBlockImage& block) {
  if (number == 0 || number > BlockCount()) RaiseBufferCorrupt();
  TBlock* b = FetchBlock(number);
  block = static_cast<const TBlockImage&>(*b);
  ReleaseBuffer(b);
}

// The block is released before it is returned, so nothing holds it in the cache: use the pointer
// before any call that may fetch another block.
const TBlockImage* TBlobFile::PeekBlock(uint32_t number) {
  if (number == 0 || number > BlockCount() || FindCached(static_cast<int32_t>(number)) == nullptr) return nullptr;
  // Cached: GetBuffer hands it out without reading the file.
  TBuffer* buffer = nullptr;
  if (!GetBuffer(nullptr, 0, static_cast<int32_t>(number), false, TReadDirection::None, buffer) || buffer == nullptr)
    return nullptr;
  ReleaseBuffer(buffer);
  return static_cast<const TBlock*>(buffer);
}

// Reads up to count consecutive blocks into a buffer owned by this object, which the next call
// overwrites. The images are decrypted but still in file form, and just the first got of them are
// valid. On nullptr nothing was delivered and got is 0.
const uint8_t* TBlobFile::ReadBlockImages(uint32_t number, uint32_t count, uint32_t& got) {
  got = 0;
  const size_t blockSize = owner_.BlobBlockSize();
  if (blockSize <= kBlockHeaderSize || count == 0) return nullptr;
  // Limits one run to kMaxBlockRunBytes, yet allows one block even if that alone is larger. A 64
  // KB limit with 4 KB blocks would give 16.
  count = static_cast<uint32_t>(std::min<size_t>(count, std::max<size_t>(kMaxBlockRunBytes / blockSize, 1)));
  if (count > runRoom_) {
    runImages_ = std::make_unique_for_overwrite<uint8_t[]>(count * blockSize);
    runRoom_ = count;
  }
  const int32_t units = ReadUncachedUnits(static_cast<int32_t>(std::min<uint32_t>(number, INT32_MAX)),
                                          static_cast<int32_t>(count), runImages_.get());
  if (units <= 0) return nullptr;
  if (owner_.IsEncrypted()) {
    for (int32_t i = 0; i < units; ++i) owner_.DecryptBuffer(runImages_.get() + static_cast<size_t>(i) * blockSize, blockSize);
  }
  got = static_cast<uint32_t>(units);
  return runImages_.get();
}

// Changes the cached copy and marks it dirty; the block must already exist.
void TBlobFile::WriteBlock(uint32_t number, const TBlockImage& block) {
  if (number == 0 || number > BlockCount()) RaiseBufferCorrupt();
  TBlock* b = FetchBlock(number);
  static_cast<TBlockImage&>(*b) = block;
  b->TBuffer::Dirty = true;
  ReleaseBuffer(b);
}

void TBlobFile::ResetBlock(uint32_t number, const TBlockImage& block) {
  if (number == 0 || number > BlockCount()) RaiseBufferCorrupt();
  // A cached block has to be changed in the cache, or its old copy would keep being served in
  // place of the bytes written to the file.
  if (FindCached(static_cast<int32_t>(number)) != nullptr) {
    WriteBlock(number, block);
    return;
  }
  const size_t blockSize = owner_.BlobBlockSize();
  std::vector<uint8_t> image(blockSize);
  block.Save(image.data(), blockSize);
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(image.data(), blockSize);
  // Numbers start at 1, so block 3 with 4,096-byte blocks lies 8,192 bytes after kBlobDataStart.
  WriteBufferAt(kBlobDataStart + static_cast<int64_t>(number - 1) * static_cast<int64_t>(blockSize), image.data(),
                static_cast<int64_t>(blockSize));
}

uint32_t TBlobFile::AppendBlock() {
  // Taken before the fetch, which moves NextBlockNumber on. Marking the block dirty gets it
  // written even if the caller never fills it.
  const uint32_t number = header_.NextBlockNumber;
  TBlock* b = FetchBlock(number);  // a new unit: capacity checked, count raised
  b->TBuffer::Dirty = true;
  ReleaseBuffer(b);
  return number;
}

}  // namespace brdb
