/*
 * Keeps a table's index file header and index descriptors decoded in memory and hands its B-tree
 * pages to the buffer cache as TPage objects. Opening reads the header before the descriptors,
 * because the secondary count decides which slots stay in use. Later changes touch the members and
 * raise a modified flag; the bytes reach the file through WriteHeaderIfNeeded and
 * WriteIndexDescriptors. Pages are decrypted and decoded on load, encoded and encrypted on save.
 * Freed pages form a list that starts in the header and runs through the next-page pointers, and
 * AllocatePage takes from it before it extends the file.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_helpers.h"

namespace brdb {
namespace {

constexpr uint8_t kBlobType = 3;

// Control characters count as blanks too. The unsigned casts keep bytes of 128 and more, as in
// UTF-8 text, from comparing as negative and being cut.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// --- TPage ------------------------------------------------------------------------

TPage::TPage(TIndexFile* file) : TBuffer(file), indexFile_(file) {}

void TPage::Clear(int32_t indexNo) {
  TBuffer::Clear(indexNo);
  TPageImage::Clear(indexFile_->LayoutOf(indexNo));
  // Cleared contents are not worth writing by themselves; a caller that wants the empty page
  // stored sets Dirty afterwards, as AllocatePage does.
  TBuffer::Dirty = false;
}

// The page part is copied through TPageImage references so that only the decoded image is
// assigned; indexFile_ keeps pointing to this page's own file.
void TPage::Assign(const TBuffer& source) {
  TBuffer::Assign(source);
  if (const TPage* page = dynamic_cast<const TPage*>(&source)) {
    static_cast<TPageImage&>(*this) = static_cast<const TPageImage&>(*page);
  }
}

// The page must already carry the layout of its index (see Clear), since the image does not tell
// its key size or compression. Decryption works on a copy, which leaves the caller's image as it
// was read.
void TPage::LoadImage(const uint8_t* image, int32_t imageBytes) {
  const size_t pageSize = static_cast<size_t>(imageBytes) + kPageHeaderSize;
  std::vector<uint8_t> copy(image, image + pageSize);
  TTableFileOwner& owner = indexFile_->Owner();
  if (owner.IsEncrypted()) owner.DecryptBuffer(copy.data(), copy.size());
  TPageImage::Load(copy.data(), pageSize, indexFile_->GetTableName());
  // Load sets the key count through SetKeyCount, which marks the buffer dirty; without this reset
  // a page just read would look changed.
  TBuffer::Dirty = false;
}

// Encryption runs in place on the output image only, so the decoded page in memory stays plain and
// usable.
void TPage::SaveImage(uint8_t* image, int32_t imageBytes) {
  const size_t pageSize = static_cast<size_t>(imageBytes) + kPageHeaderSize;
  TPageImage::Save(image, pageSize, indexFile_->GetTableName());
  TTableFileOwner& owner = indexFile_->Owner();
  if (owner.IsEncrypted()) owner.EncryptBuffer(image, pageSize);
  TBuffer::Dirty = false;
}

// --- TIndexFile ------------------------------------------------------------------

TIndexFile::TIndexFile(TFileRegistries& registries, TTableFileOwner& owner)
    : TTableOwnedFile(registries, owner) {}

TIndexFile::~TIndexFile() = default;

void TIndexFile::Open() {
  TBufferedFile::Open();
  header_ = TIndexHeader();
  slots_ = {};
  ReadHeader();
  const TTableFileSettings& s = owner_.FileSettings();
  // Checked before the descriptors are read, so a file of another version or with an impossible
  // count is refused before its slots are used.
  CheckIndexHeaderOnOpen(header_, owner_.IndexPageSize(), s.CurrentDigest, s.DefaultDigest, GetTableName());
  ReadIndexDescriptors();
  PrepareCache();
}

void TIndexFile::Close() {
  slots_ = {};
  storedSlots_ = {};
  diskHeader_.clear();
  TBufferedFile::Close();
}

// Page numbers start at 1, so a next number of 1 means a file without pages. The empty diskHeader_
// makes the first header write unconditional.
void TIndexFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_ = TIndexHeader();
  diskHeader_.clear();
  slots_ = {};
  storedSlots_ = {};
  header_.Version = kTableFileVersion;
  header_.SignatureDigest = owner_.FileSettings().CurrentDigest;
  header_.NextPageNumber = 1;
  header_.Modified = 1;
}

// Since each buffer made here is a TPage, FetchPage may cast what the cache returns without a
// check.
std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(this); }

void TIndexFile::RaiseBufferCorrupt() { RaiseEngineError(BRDB_INDEXCORRUPT, GetTableName()); }

void TIndexFile::CheckFileCapacity() {
  if (GetLogicalSize() > owner_.FileSettings().MaxFileSize) RaiseEngineError(BRDB_TABLEFULL, GetTableName());
}

void TIndexFile::AddBufferNumber() {
  ++header_.NextPageNumber;
  header_.Modified = 1;
}

// Divides the memory budget by the cost of one page and caps the result by the configured count,
// with at least 1. If payload and TPage object take 5000 bytes together, a budget of 1000000 gives
// 200 pages.
int32_t TIndexFile::GetMaxBuffers() {
  const TTableFileSettings& s = owner_.FileSettings();
  int64_t n = s.MaxTableIndexBufferCount;
  const size_t payload = PayloadSize();
  if (payload > 0) n = s.MaxTableIndexBufferSize / static_cast<int64_t>(payload + sizeof(TPage));
  n = std::min<int64_t>(n, s.MaxTableIndexBufferCount);
  return static_cast<int32_t>(std::max<int64_t>(n, 1));
}

// The last page number in use is one below the next one. A next number of 0 would wrap to a huge
// count, hence the early return; the cap keeps the signed result positive.
int32_t TIndexFile::GetBufferCount() {
  if (header_.NextPageNumber == 0) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(header_.NextPageNumber - 1, 0x7FFFFFFF));
}

void TIndexFile::ReadHeader() {
  uint8_t image[kIndexHeaderSize];
  ReadBufferAt(0, image, kIndexHeaderSize, false);
  if (owner_.IsEncrypted()) owner_.DecryptBuffer(image, kIndexHeaderSize);
  header_ = TIndexHeader::Decode(image);
  // The plain bytes are kept, because WriteHeaderIfNeeded compares them with an image that is not
  // yet encrypted.
  diskHeader_.assign(image, image + kIndexHeaderSize);
}

bool TIndexFile::WriteHeaderIfNeeded(bool force) {
  if (!force && header_.Modified == 0) return false;
  // Counted before the comparison, so the counter moves in memory even when the write is skipped.
  ++header_.ChangeCount;
  uint8_t image[kIndexHeaderSize];
  header_.Encode(image);
  // The counter is the first field (4 bytes).
  constexpr size_t kCounterBytes = 4;
  if (diskHeader_.size() == kIndexHeaderSize &&
      std::memcmp(image + kCounterBytes, diskHeader_.data() + kCounterBytes, kIndexHeaderSize - kCounterBytes) == 0) {
    header_.Modified = 0;
    return false;
  }
  // Saved before EncryptBuffer overwrites image; it becomes diskHeader_ only after the write went
  // through. If the write raises, diskHeader_ stays empty and Modified stays set, so the next call
  // writes again.
  std::vector<uint8_t> plain(image, image + kIndexHeaderSize);
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(image, kIndexHeaderSize);
  diskHeader_.clear();  // unknown until the write succeeds
  WriteBufferAt(0, image, kIndexHeaderSize);
  diskHeader_ = std::move(plain);
  owner_.SetTableChanged();
  header_.Modified = 0;
  return true;
}

void TIndexFile::SetHeaderChanged() {
  ++header_.ChangeCount;
  header_.Modified = 1;
  owner_.SetTableChanged();
}

// Drops the pages but not the index definitions: the secondary count and the descriptors stay,
// with every root page at 0.
void TIndexFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  header_.Version = kTableFileVersion;
  header_.ChangeCount = 0;
  header_.NextPageNumber = 1;
  header_.FirstFreePage = 0;
  header_.RootPages = {};
  header_.DataRootPages = {};
  header_.Modified = 1;
}

void TIndexFile::VerifyHeader() {
  VerifyIndexHeader(header_, slots_, owner_.FieldDefinitions(), owner_.IndexPageSize(),
                    static_cast<uint32_t>(GetBufferCount()), GetTableName());
}

bool TIndexFile::RepairHeader(ITableReader* cursor, bool verifyOnly) {
  // The examination sees the descriptors stored behind the count as well
  // (a damaged count must not lose them); only the slots in use stay.
  for (size_t s = static_cast<size_t>(header_.SecondaryIndexCount) + 1; s <= kMaxSecondaryIndexes; ++s)
    slots_[s] = storedSlots_[s];
  const bool sound = RepairIndexHeader(header_, slots_, owner_.FieldDefinitions(), owner_.IndexPageSize(),
                                       static_cast<uint32_t>(GetBufferCount()), verifyOnly,
                                       [&](const std::string& text) { owner_.LogFinding(cursor, text); });
  // The count may have grown during the repair. With a damaged count of 2 and descriptors stored
  // up to slot 5, mending raises it to 5 and slots 6 to 30 are blanked; with verifyOnly it stays 2
  // and slots 3 to 30 are blanked again.
  for (size_t s = static_cast<size_t>(header_.SecondaryIndexCount) + 1; s <= kMaxSecondaryIndexes; ++s)
    slots_[s] = TIndexDescriptor();
  if (!verifyOnly) descriptorsModified_ = true;
  return sound;
}

// Replaces header_ entirely, so header changes not yet written are lost. Testing for a difference,
// not for a larger value, also works when the counter wraps.
bool TIndexFile::RereadHeader() {
  const uint32_t before = header_.ChangeCount;
  ReadHeader();
  return header_.ChangeCount != before;
}

void TIndexFile::AdoptRemoteHeader(const TIndexHeader& header,
                                   const std::array<TIndexDescriptor, kIndexSlotCount>& slots) {
  header_ = header;
  // The flag in the received header must not make this copy look as if it had something to write.
  header_.Modified = 0;
  slots_ = slots;
  for (size_t s = static_cast<size_t>(header_.SecondaryIndexCount) + 1; s <= kMaxSecondaryIndexes; ++s) {
    slots_[s] = TIndexDescriptor();
  }
  descriptorsModified_ = false;
}

void TIndexFile::ReadIndexDescriptors() {
  std::vector<uint8_t> area(kIndexDescriptorAreaSize);
  ReadBufferAt(kIndexHeaderSize, area.data(), kIndexDescriptorAreaSize, false);
  if (owner_.IsEncrypted()) owner_.DecryptBuffer(area.data(), area.size());
  slots_ = DecodeDescriptorArea(area.data());
  // Taken before the unused slots are blanked, so that RepairHeader can still find descriptors
  // that a damaged count hides.
  storedSlots_ = slots_;
  // Slots above the secondary count are not in use.
  for (size_t s = static_cast<size_t>(header_.SecondaryIndexCount) + 1; s <= kMaxSecondaryIndexes; ++s) {
    slots_[s] = TIndexDescriptor();
  }
  descriptorsModified_ = false;
}

bool TIndexFile::WriteIndexDescriptors(bool force) {
  if (!force && !descriptorsModified_) return false;
  // Slots above the count go out blank; RepairIndexHeader takes anything stored there as a sign of
  // a damaged count.
  std::array<TIndexDescriptor, kIndexSlotCount> used = slots_;
  for (size_t s = static_cast<size_t>(header_.SecondaryIndexCount) + 1; s <= kMaxSecondaryIndexes; ++s) {
    used[s] = TIndexDescriptor();
  }
  std::vector<uint8_t> area(kIndexDescriptorAreaSize);
  EncodeDescriptorArea(used, area.data());
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(area.data(), area.size());
  WriteBufferAt(kIndexHeaderSize, area.data(), kIndexDescriptorAreaSize);
  if (owner_.ForceBufferFlush()) FlushFile();
  descriptorsModified_ = false;
  return true;
}

// Resets only the root page. The data root page is left to the caller, and both Add methods clear
// it right after. A slot above 31 raises through at() before anything changes.
void TIndexFile::SetIndexDescriptor(size_t slot, const TIndexDescriptor& d) {
  TIndexDescriptor& t = slots_.at(slot);
  t = d;
  t.Name = Utf8Cut(d.Name, kMaxIndexNameLength);
  t.Reserved516 = 0;
  t.RepairFlag = 0;
  header_.RootPages[slot] = 0;
  header_.Modified = 1;
  descriptorsModified_ = true;
}

void TIndexFile::AddPrimaryIndex(const TIndexDescriptor& d) {
  // The default primary index on the record ID gives way to a user's index; any other one must be
  // deleted first.
  if (!slots_[0].IsEmpty() && !IsDefaultPrimaryIndex()) RaiseEngineError(BRDB_PRIMARYKEYREDEFINE, GetTableName());
  if (d.KeyFieldCount > kMaxIndexKeyFields) RaiseEngineError(BRDB_INDEXLIMIT, GetTableName());
  for (size_t k = 0; k < d.KeyFieldCount; ++k) {
    const TFieldDefinition* f = nullptr;
    for (const TFieldDefinition& x : owner_.FieldDefinitions())
      if (x.FieldNumber == d.KeyFields[k]) f = &x;
    // A key field number without a definition passes here; only a known BLOB field is refused.
    if (f != nullptr && f->DataType == kBlobType) {
      TErrorContext c;
      c.Code = BRDB_SEARCHCOLREQD;
      c.Field = f->Name;
      c.Index = d.Name;
      c.Table = GetTableName();
      RaiseEngineError(c);
    }
  }
  TIndexDescriptor p = d;
  // A primary index is unique whatever the caller passed; RepairIndexHeader reports one that is
  // not.
  p.Unique = 1;
  SetIndexDescriptor(0, p);
  header_.DataRootPages[0] = 0;
}

void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& d) {
  const std::string table = GetTableName();
  if (header_.SecondaryIndexCount >= kMaxSecondaryIndexes || d.KeyFieldCount > kMaxIndexKeyFields) {
    RaiseEngineError(BRDB_INDEXLIMIT, table);
  }
  // The trimmed name serves the checks only; the descriptor is stored with the name as given, cut
  // to the maximum length.
  const std::string name = Trim(d.Name);
  TErrorContext c;
  c.Table = table;
  c.Index = d.Name;
  if (name.empty()) RaiseEngineError(BRDB_INDEXNAMEREQUIRED, table);
  if (!IsIdentStartChar(static_cast<uint8_t>(name[0]))) {
    c.Code = BRDB_INVALIDINDEXNAME;
    RaiseEngineError(c);
  }
  for (size_t s = 1; s <= header_.SecondaryIndexCount; ++s) {
    if (CompareShortText(Trim(slots_[s].Name), name) == 0) {
      c.Code = BRDB_INDEXEXISTS;
      RaiseEngineError(c);
    }
  }
  for (size_t k = 0; k < d.KeyFieldCount; ++k) {
    for (const TFieldDefinition& x : owner_.FieldDefinitions()) {
      if (x.FieldNumber == d.KeyFields[k] && x.DataType == kBlobType) {
        c.Code = BRDB_SEARCHCOLREQD;
        c.Field = x.Name;
        RaiseEngineError(c);
      }
    }
  }
  // Slot 0 is the primary index, so with 2 secondary indexes the new one takes slot 3 and the
  // count becomes 3. The count is raised last, after every check that can refuse the index.
  const size_t slot = static_cast<size_t>(header_.SecondaryIndexCount) + 1;
  SetIndexDescriptor(slot, d);
  header_.DataRootPages[slot] = 0;
  header_.SecondaryIndexCount = static_cast<uint8_t>(slot);
}

// Only slots 1 to 30 can be removed; for slots 0 and 31 remove has no effect. Emptying drops the
// reference to the root page and does not put the index's pages on the free list. A default
// primary index is left as it is.
void TIndexFile::DeleteIndex(size_t slot, bool remove) {
  if (remove && slot >= 1 && slot <= kMaxSecondaryIndexes) {
    RemoveSecondaryIndexSlot(header_, slots_, slot);
  } else if (!(slot == 0 && IsDefaultPrimaryIndex())) {
    header_.RootPages.at(slot) = 0;
    if (slot == 0) slots_[0] = MakeDefaultPrimaryIndex();
  }
  header_.Modified = 1;
  descriptorsModified_ = true;
}

// Root page, key size and compression stay, so existing pages are still read with the old layout:
// the new fields must describe the same key bytes.
void TIndexFile::UpdateIndexDescriptor(size_t slot, const TIndexDescriptor& d) {
  TIndexDescriptor& t = slots_.at(slot);
  t.Name = Utf8Cut(d.Name, kMaxIndexNameLength);
  t.KeyFields = d.KeyFields;
  t.DescendingFields = d.DescendingFields;
  descriptorsModified_ = true;
}

// Slot 0 takes part, so an empty name matches a nameless primary index; the full-text slot is not
// searched. Names are compared untrimmed, unlike in AddSecondaryIndex.
bool TIndexFile::IndexExists(const std::string& name) const {
  for (size_t s = 0; s <= std::min<size_t>(header_.SecondaryIndexCount, kMaxSecondaryIndexes); ++s) {
    if (CompareShortText(slots_[s].Name, name) == 0) return true;
  }
  return false;
}

void TIndexFile::SetRootPage(size_t slot, uint32_t page) {
  // Setting the same page again leaves Modified alone and so causes no header write.
  if (header_.RootPages.at(slot) != page) {
    header_.RootPages[slot] = page;
    header_.Modified = 1;
  }
}

void TIndexFile::SetDataRootPage(size_t slot, uint32_t page) {
  if (header_.DataRootPages.at(slot) != page) {
    header_.DataRootPages[slot] = page;
    header_.Modified = 1;
  }
}

uint32_t TIndexFile::GetFirstFreePage() const {
  return header_.FirstFreePage != 0 ? header_.FirstFreePage : header_.NextPageNumber;
}

void TIndexFile::SetFirstFreePage(uint32_t page) {
  if (header_.FirstFreePage != page) {
    header_.FirstFreePage = page;
    header_.Modified = 1;
  }
}

void TIndexFile::SetSecondaryIndexCount(uint8_t count) {
  if (header_.SecondaryIndexCount != count) {
    header_.SecondaryIndexCount = count;
    header_.Modified = 1;
  }
}

TPageLayout TIndexFile::LayoutOf(int32_t indexNo) const {
  if (indexNo < 0 || indexNo >= static_cast<int32_t>(kIndexSlotCount)) return TPageLayout();
  return TPageLayout::From(slots_[static_cast<size_t>(indexNo)]);
}

// Tries three times before it treats the page as corrupt. The caller must hand the page back with
// ReleaseBuffer.
TPage* TIndexFile::FetchPage(int32_t indexNo, uint32_t number) {
  TBuffer* buffer = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (GetBuffer(nullptr, indexNo, static_cast<int32_t>(number), false, TReadDirection::None, buffer)) {
      return static_cast<TPage*>(buffer);
    }
  }
  RaiseEngineError(BRDB_INDEXCORRUPT, GetTableName());
}

void TIndexFile::FreePage(uint32_t number, int32_t indexNo) {
  if (number == 0 || number > static_cast<uint32_t>(GetBufferCount())) RaiseBufferCorrupt();
  TPage* page = FetchPage(indexNo, number);
  // The page is linked to the old head before the header names it. With 7 at the head, freeing
  // page 4 makes 4 point to 7 and the header to 4.
  page->SetNextPage(header_.FirstFreePage);
  page->SetKeyCount(0);
  // Set explicitly, because the setters above mark the page only when a value really changes.
  page->TBuffer::Dirty = true;
  ReleaseBuffer(page);
  SetFirstFreePage(number);
}

TPage* TIndexFile::AllocatePage(int32_t indexNo) {
  uint32_t number = header_.FirstFreePage;
  TPage* page = nullptr;
  if (number != 0) {
    if (number > static_cast<uint32_t>(GetBufferCount())) RaiseEngineError(BRDB_HEADERCORRUPT, GetTableName());
    // A freed page may come from another index, so it is read without an index layout. That works
    // because its key count is 0, and Load checks the key size only for pages with keys.
    page = FetchPage(kNaturalOrder, number);
    const uint32_t next = page->GetNextPage();
    // A page that links to itself or past the last page would spoil the list. It is released
    // before the error, so that no pin is left behind.
    if (next == number || next > static_cast<uint32_t>(GetBufferCount())) {
      ReleaseBuffer(page);
      RaiseBufferCorrupt();
    }
    SetFirstFreePage(next);
  } else {
    page = FetchPage(indexNo, header_.NextPageNumber);
  }
  // Clear wipes the next-page pointer, read above, and resets Dirty, so the flag has to be set
  // after it.
  page->Clear(indexNo);
  page->TBuffer::Dirty = true;
  return page;
}

}  // namespace brdb
