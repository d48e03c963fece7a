/*
 * Keeps a data file's header and field definitions in memory and hands out its records as cached
 * buffers. Changes set header_.Modified or definitionsModified_; WriteHeaderIfNeeded and
 * WriteFieldDefinitions later put those areas back in the file. Deleted records form a linked list
 * headed in the header: DeleteRecord pushes onto it, and AllocateRecord pops from it before
 * extending the file. live_ mirrors which slots hold a record and counts only while liveKnown_ is
 * true. For encrypted tables, records and definitions are enciphered on the way out and deciphered
 * on the way in; the header itself is written plain.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/date_time.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

constexpr uint8_t kBlobType = 3;

// Fetches a record through the cache, asking again when the table was
// refreshed under us.
TRecord* FetchRecord(TDataFile& file, uint32_t number) {
  // The record comes back pinned, so the caller has to hand it to ReleaseBuffer or pass it on.
  // After three refused attempts the file is reported as corrupt instead of looping on.
  TBuffer* buffer = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (file.GetBuffer(nullptr, 0, static_cast<int32_t>(number), false, TReadDirection::None, buffer)) {
      return static_cast<TRecord*>(buffer);
    }
  }
  RaiseEngineError(BRDB_FILECORRUPT, file.GetTableName());
}

}  // namespace

// --- TRecord --------------------------------------------------------------------

TRecord::TRecord(TDataFile* file) : TBuffer(file), dataFile_(file) {
  // Every accessor reads the 25-byte record header.
  if (Capacity() < static_cast<int32_t>(kRecordHeaderSize)) SetSize(static_cast<int32_t>(kRecordHeaderSize));
}

// The new bytes may carry another status than the old ones, so the live bitmap is told after the
// copy. A record without a number belongs to no slot and is not reported.
void TRecord::SetData(const void* bytes) {
  TBuffer::SetData(bytes);
  if (Number > 0) dataFile_->RecordStatusWritten(static_cast<uint32_t>(Number), GetStatus());
}

// The base class takes the image first and the deciphering then runs in place on the record's own
// bytes, so the cache holds plain data.
void TRecord::LoadImage(const uint8_t* image, int32_t imageBytes) {
  TBuffer::LoadImage(image, imageBytes);
  TTableFileOwner& owner = dataFile_->Owner();
  if (owner.IsEncrypted() && imageBytes > 0) owner.DecryptBuffer(Data(), static_cast<size_t>(imageBytes));
}

// Only the outgoing copy is enciphered. Working on Data() instead would leave the cached record
// unreadable for whoever uses it next.
void TRecord::SaveImage(uint8_t* image, int32_t imageBytes) {
  TBuffer::SaveImage(image, imageBytes);
  TTableFileOwner& owner = dataFile_->Owner();
  if (owner.IsEncrypted() && imageBytes > 0) owner.EncryptBuffer(image, static_cast<size_t>(imageBytes));
}

// Writes the status byte and keeps the live bitmap in step. Code that changes the byte through
// Data() has to set Dirty and call RecordStatusWritten itself, as DeleteRecord and AllocateRecord
// do.
void TRecord::SetStatus(uint8_t status) {
  SetRecordStatus(Data(), status);
  Dirty = true;
  if (Number > 0) dataFile_->RecordStatusWritten(static_cast<uint32_t>(Number), status);
}
void TRecord::SetNextFree(uint32_t number) {
  SetRecordLink(Data(), number);
  Dirty = true;
}
void TRecord::SetRecordID(uint32_t id) {
  SetRecordIDOf(Data(), id);
  Dirty = true;
}
void TRecord::SetRecordHash(const TDigest16& hash) {
  SetRecordHashOf(Data(), hash);
  Dirty = true;
}

// --- TDataFile ------------------------------------------------------------------

TDataFile::TDataFile(TFileRegistries& registries, TTableFileOwner& owner)
    : TTableOwnedFile(registries, owner), recordID_(MakeRecordIDDefinition()),
      recordHash_(MakeRecordHashDefinition()) {}

TDataFile::~TDataFile() = default;

// The order matters. The header is checked before the definitions are read, because FieldCount
// decides how many bytes ReadFieldDefinitions allocates and reads, and the password is checked
// before anything is deciphered. PrepareCache comes last, when the record length is known.
void TDataFile::Open() {
  liveKnown_ = false;
  TBufferedFile::Open();
  header_ = TDataHeader();
  defs_.clear();
  ReadHeader();
  const TTableFileSettings& s = owner_.FileSettings();
  CheckDataHeaderOnOpen(header_, s.CurrentDigest, s.DefaultDigest, GetTableName());
  if (header_.Encrypted == 1) owner_.CheckStoredPassword(header_.PasswordCheckValue);
  ReadFieldDefinitions();
  PrepareCache();
}

void TDataFile::Close() {
  liveKnown_ = false;
  defs_.clear();
  TBufferedFile::Close();
}

// A next record number of 1 means no records yet, so GetBufferCount gives 0. Modified is set so
// that the next WriteHeaderIfNeeded writes the header even without force.
void TDataFile::CreateFile() {
  liveKnown_ = false;
  TBufferedFile::CreateFile();
  header_ = TDataHeader();
  defs_.clear();
  header_.Version = kTableFileVersion;
  header_.SignatureDigest = owner_.FileSettings().CurrentDigest;
  header_.NextRecordNumber = 1;
  header_.Modified = 1;
  definitionsModified_ = false;
}

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(this); }

void TDataFile::RaiseBufferCorrupt() { RaiseEngineError(BRDB_FILECORRUPT, GetTableName()); }

// Raises before a record is added beyond the limits. With a maximum of 1000 records, a file
// holding 1000 is full, whereas the size limit is passed only when the logical size exceeds it.
void TDataFile::CheckFileCapacity() {
  const TTableFileSettings& s = owner_.FileSettings();
  if (header_.RecordLength < kRecordHeaderSize) RaiseEngineError(BRDB_HEADERCORRUPT, GetTableName());
  if (static_cast<int64_t>(GetBufferCount()) >= s.MaxRecordCount || GetLogicalSize() > s.MaxFileSize) {
    RaiseEngineError(BRDB_TABLEFULL, GetTableName());
  }
}

void TDataFile::AddBufferNumber() {
  ++header_.NextRecordNumber;
  header_.Modified = 1;
  // A new unit is zero-filled, which reads as a live record.
  if (liveKnown_) live_.Grow(GetBufferCount(), true);
}

// The cache limit is the byte budget divided by what one record costs, its image plus its TRecord
// object, capped by the buffer count setting. With a budget of 1,000,000 bytes and 500 bytes per
// record together, that gives 2000. The result is at least 1, even when one record is larger than
// the whole budget.
int32_t TDataFile::GetMaxBuffers() {
  const TTableFileSettings& s = owner_.FileSettings();
  int64_t n = s.MaxTableDataBufferCount;
  if (header_.RecordLength > 0) {
    n = s.MaxTableDataBufferSize / (static_cast<int64_t>(header_.RecordLength) + static_cast<int64_t>(sizeof(TRecord)));
  }
  n = std::min<int64_t>(n, s.MaxTableDataBufferCount);
  return static_cast<int32_t>(std::max<int64_t>(n, 1));
}

// Half the cache, so that reading ahead does not push out everything else. A capacity of 1 halves
// to 0 and is raised to 1.
int32_t TDataFile::GetReadAheadSize() { return std::max(CacheCapacity() / 2, 1); }

// The header stores the number the next new record will get, so the count is one less: 11 means 10
// records. Zero is answered first because subtracting from it would wrap to a huge count.
int32_t TDataFile::GetBufferCount() {
  if (header_.NextRecordNumber == 0) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(header_.NextRecordNumber - 1, 0x7FFFFFFF));
}

int32_t TDataFile::GetCursorReadAhead(ITableReader* cursor, TReadDirection direction) {
  return owner_.CursorReadAhead(cursor, direction, false);
}

// Replaces the whole header held, including changes not yet written, since Decode returns it with
// Modified at 0. The field definitions are not read again here.
void TDataFile::ReadHeader() {
  uint8_t image[kDataHeaderSize];
  ReadBufferAt(0, image, kDataHeaderSize, false);
  const TDataHeader before = header_;
  header_ = TDataHeader::Decode(image);
  // Another writer's changes (or a rollback of this one's) show in the
  // counters; the slots' states are then known no more.
  if (header_.ChangeCount != before.ChangeCount || header_.NextRecordNumber != before.NextRecordNumber ||
      header_.RecordCount != before.RecordCount || header_.FirstFreeRecord != before.FirstFreeRecord)
    liveKnown_ = false;
}

// The counter and the time stamp are raised before encoding, so other users of the file can see
// that the header moved. Modified is cleared only after the write, which keeps a pending change
// pending if the write raises.
bool TDataFile::WriteHeaderIfNeeded(bool force) {
  if (!force && header_.Modified == 0) return false;
  ++header_.ChangeCount;
  header_.LastUpdate = Now() - kLastUpdateBias;
  uint8_t image[kDataHeaderSize];
  header_.Encode(image);
  WriteBufferAt(0, image, kDataHeaderSize);
  owner_.SetTableChanged();
  header_.Modified = 0;
  return true;
}

// Moves the counter at once without writing. The later WriteHeaderIfNeeded raises it again, so one
// change can advance it by two; readers compare it for difference, not for distance.
void TDataFile::SetHeaderChanged() {
  ++header_.ChangeCount;
  header_.Modified = 1;
  owner_.SetTableChanged();
}

// Resets the header to a file without records, but keeps the definitions, the record length and
// LastBlobStamp, so the BLOB stamp sequence runs on. An empty bitmap is exact for an empty file,
// which is why liveKnown_ becomes true.
void TDataFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  live_.ClearAll();
  live_.SetSize(0);
  liveKnown_ = true;
  header_.ChangeCount = 0;
  header_.FirstFreeRecord = 0;
  header_.NextRecordNumber = 1;
  header_.LastRecordID = 0;
  header_.LastAutoIncValue = 0;
  header_.RecordCount = 0;
  header_.Modified = 1;
}

void TDataFile::VerifyHeader() { VerifyDataHeader(header_, defs_, GetFileSize(), GetTableName(), nullptr); }

// ExamineDataHeader mends header_ and defs_ in memory only. Cutting the file happens here, while
// the mended header and definitions reach the file through the later write calls.
bool TDataFile::RepairHeader(ITableReader* cursor, bool verifyOnly) {
  liveKnown_ = false;
  TDataHeaderExamination r = ExamineDataHeader(
      header_, defs_, GetFileSize(), !verifyOnly,
      [&](const std::string& text) { owner_.LogFinding(cursor, text); }, nullptr);
  if (!verifyOnly) {
    // A partial record at the end is removed by seeking to where it begins and writing zero bytes
    // there, which ends the file at that position. With a size of 10000 and 40 stray bytes the
    // seek goes to 9960.
    if (r.TruncateBy > 0) {
      const int64_t size = GetFileSize();
      TFileAccess access(*this);
      Seek(0, size - r.TruncateBy);
      WriteBuffer(nullptr, 0);
      if (owner_.ForceBufferFlush()) FlushFile();
    }
    // Set even when nothing was found, so the next WriteFieldDefinitions writes the definitions in
    // any case.
    definitionsModified_ = true;
  }
  return r.Sound;
}

// A false answer from HeaderMatchesFile can also mean that it could not tell, so the header is
// then read and the counters decide. Pending header changes are lost in that read.
bool TDataFile::RereadHeader() {
  const uint32_t before = header_.ChangeCount;
  if (HeaderMatchesFile()) return false;
  ReadHeader();
  return header_.ChangeCount != before;
}

// Each record was enciphered on its own by SaveImage, so the run is deciphered record by record
// and not as one block.
int32_t TDataFile::ReadRecordImages(int32_t number, int32_t count, uint8_t* out) {
  const int32_t units = ReadUncachedUnits(number, count, out);
  if (owner_.IsEncrypted()) {
    const size_t length = static_cast<size_t>(GetBufferSize());
    for (int32_t i = 0; i < units; ++i) owner_.DecryptBuffer(out + static_cast<size_t>(i) * length, length);
  }
  return units;
}

bool TDataFile::HeaderMatchesFile() {
  // Every step of a shared cursor asks whether the header moved; where the
  // file's start can be seen without a read call, the answer is a compare
  // with the header held here. Only a header without pending changes can
  // match: reading the file again would leave it exactly as it is.
  if (header_.Modified != 0) return false;
  // Without a view of the file's start the answer is false, which makes RereadHeader read the
  // header in the ordinary way.
  const uint8_t* view = StartView(kDataHeaderSize);
  if (view == nullptr) return false;
  // Only the header's first 71 bytes are compared: the change counter,
  // version and signature, the counts, numbers and sizes, and the stamp of
  // the last update. Every write of the header moves the counter (a
  // writer's flush raises it and stamps the time, a change put back from
  // the journal raises it past the one it undid), so a header written by
  // anyone since differs there; the bytes behind (description, cipher,
  // locale, user version) change only along with them. The modified
  // flag's byte lies behind as well: it is written as it was and never
  // read back.
  static_assert(kDataHeaderStampEnd <= kDataHeaderModifiedOffset);
  uint8_t image[kDataHeaderStampEnd];
  header_.EncodeStart(image);
  return std::memcmp(image, view, kDataHeaderStampEnd) == 0;
}

// All limits are tested before anything is assigned, so a raised error leaves the former
// definitions and header in force. The length is summed from each definition's PhysicalSize, which
// the caller must have filled in, and it is tested before it is narrowed to 16 bits.
void TDataFile::SetFieldDefinitions(const std::vector<TFieldDefinition>& defs) {
  size_t blobs = 0;
  for (const TFieldDefinition& d : defs) blobs += d.DataType == kBlobType;
  if (blobs > kMaxBlobFieldCount) RaiseEngineError(BRDB_BLOBLIMIT, GetTableName());
  if (defs.size() > kMaxFieldCount) RaiseEngineError(BRDB_HEADERCORRUPT, GetTableName());
  const uint64_t length = ComputeRecordLength(defs);
  if (length >= kRecordLengthLimit) RaiseEngineError(BRDB_RECTOOBIG, GetTableName());
  defs_ = defs;
  header_.RecordLength = static_cast<uint16_t>(length);
  header_.FieldCount = static_cast<uint16_t>(defs.size());
  header_.BlobFieldCount = static_cast<uint16_t>(blobs);
  header_.Modified = 1;
  definitionsModified_ = true;
}

void TDataFile::AdoptRemoteHeader(const TDataHeader& header, std::vector<TFieldDefinition> defs) {
  header_ = header;
  header_.Modified = 0;
  defs_ = std::move(defs);
  definitionsModified_ = false;
}

// The server reports a count while the header holds the next number, so 10 physical records are
// stored as 11. The sum is capped at 0x7FFFFFFF, and Modified is left alone because there is no
// file to write.
void TDataFile::SetRemoteHeaderValues(uint32_t physicalRecords, uint32_t lastAutoIncValue, double lastUpdate,
                                      uint32_t recordCount) {
  header_.NextRecordNumber = physicalRecords < 0x7FFFFFFF ? physicalRecords + 1 : 0x7FFFFFFF;
  header_.LastAutoIncValue = lastAutoIncValue;
  header_.LastUpdate = lastUpdate;
  header_.RecordCount = recordCount;
}

// Relies on FieldCount of the header already read. The definitions are deciphered as one block,
// just as WriteFieldDefinitions enciphers them, so both sides must use the same span of bytes.
void TDataFile::ReadFieldDefinitions() {
  const size_t bytes = static_cast<size_t>(header_.FieldCount) * kFieldDefinitionSize;
  std::vector<uint8_t> area(bytes);
  if (bytes > 0) ReadBufferAt(kDataHeaderSize, area.data(), static_cast<int64_t>(bytes), false);
  if (owner_.IsEncrypted() && bytes > 0) owner_.DecryptBuffer(area.data(), bytes);
  defs_.clear();
  defs_.reserve(header_.FieldCount);
  for (size_t i = 0; i < header_.FieldCount; ++i) {
    defs_.push_back(TFieldDefinition::Decode(area.data() + i * kFieldDefinitionSize));
  }
  definitionsModified_ = false;
}

bool TDataFile::WriteFieldDefinitions() {
  if (!definitionsModified_) return false;
  std::vector<uint8_t> area(defs_.size() * kFieldDefinitionSize);
  for (size_t i = 0; i < defs_.size(); ++i) defs_[i].Encode(area.data() + i * kFieldDefinitionSize);
  if (owner_.IsEncrypted() && !area.empty()) owner_.EncryptBuffer(area.data(), area.size());
  if (!area.empty()) WriteBufferAt(kDataHeaderSize, area.data(), static_cast<int64_t>(area.size()));
  if (owner_.ForceBufferFlush()) FlushFile();
  definitionsModified_ = false;
  return true;
}

// The description is cut to the length its slot in the header can hold. Nothing is enciphered or
// written here; the values wait for the next header write.
void TDataFile::SetHeaderInfo(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion,
                              bool encrypted, const TDigest16& passwordCheckValue, const std::string& description,
                              uint32_t indexPageSize, uint32_t blobBlockSize, uint32_t lastAutoIncValue) {
  header_.LocaleID = localeID;
  header_.UserMajorVersion = userMajorVersion;
  header_.UserMinorVersion = userMinorVersion;
  header_.Encrypted = encrypted ? 1 : 0;
  header_.PasswordCheckValue = passwordCheckValue;
  header_.Description = Utf8Cut(description, kMaxDescriptionLength);
  header_.IndexPageSize = indexPageSize;
  header_.BlobBlockSize = blobBlockSize;
  header_.LastAutoIncValue = lastAutoIncValue;
  header_.Modified = 1;
}

// Copies only what does not affect how records are stored. Data type, size, scale and offset stay
// as they are, so existing records and the record length remain valid. A position outside 1 to the
// field count, the two system fields included, is ignored.
void TDataFile::UpdateFieldDefinition(int position, const TFieldDefinition& def) {
  if (position < 1 || static_cast<size_t>(position) > defs_.size()) return;
  TFieldDefinition& d = defs_[static_cast<size_t>(position - 1)];
  d.FieldNumber = def.FieldNumber;
  d.Name = def.Name;
  d.SubType = def.SubType;
  d.Description = def.Description;
  d.Required = def.Required;
  d.MinValue = def.MinValue;
  d.MaxValue = def.MaxValue;
  d.DefaultValue = def.DefaultValue;
  definitionsModified_ = true;
}

// The pointer leads into defs_ for ordinary fields and is void once the definitions are replaced,
// read again or cleared by Close. Position 0 gives nullptr.
const TFieldDefinition* TDataFile::GetFieldDefinition(int position) const {
  if (position == -1) return &recordID_;
  if (position == -2) return &recordHash_;
  if (position < 1 || static_cast<size_t>(position) > defs_.size()) return nullptr;
  return &defs_[static_cast<size_t>(position - 1)];
}

// When no field matches, *position is left untouched, so callers must test the returned pointer.
// FindFieldByName differs here and stores 0.
const TFieldDefinition* TDataFile::FindFieldByNumber(uint16_t number, int* position) const {
  if (number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) {
    if (position) *position = number == kRecordIDFieldNumber ? -1 : -2;
    return number == kRecordIDFieldNumber ? &recordID_ : &recordHash_;
  }
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (defs_[i].FieldNumber == number) {
      if (position) *position = static_cast<int>(i + 1);
      return &defs_[i];
    }
  }
  return nullptr;
}

const TFieldDefinition* TDataFile::FindFieldByName(const std::string& name, int* position) const {
  const int index = GetFieldIndex(name);
  if (position) *position = index;
  return index == 0 ? nullptr : GetFieldDefinition(index);
}

// The two system names are tested first, so they win over a table field of the same name.
int TDataFile::GetFieldIndex(const std::string& name) const {
  if (CompareShortText(name, kRecordIDFieldName) == 0) return -1;
  if (CompareShortText(name, kRecordHashFieldName) == 0) return -2;
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (CompareShortText(defs_[i].Name, name) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

// An unchanged value leaves Modified alone. This spares a header write and lets HeaderMatchesFile
// keep answering without a read. The setters below follow the same rule.
void TDataFile::SetRecordCount(uint32_t count) {
  if (count != header_.RecordCount) {
    header_.RecordCount = count;
    header_.Modified = 1;
  }
}

void TDataFile::SetLastRecordID(uint32_t id) {
  if (id != header_.LastRecordID) {
    header_.LastRecordID = id;
    header_.Modified = 1;
  }
}

// The number is used up as soon as it is returned, and it lasts beyond this object only once the
// header is written.
uint32_t TDataFile::NextRecordID() {
  header_.LastRecordID = NextTableSequence(header_.LastRecordID);
  header_.Modified = 1;
  return header_.LastRecordID;
}

void TDataFile::SetLastAutoIncValue(uint32_t value) {
  if (value != header_.LastAutoIncValue) {
    header_.LastAutoIncValue = value;
    header_.Modified = 1;
  }
}

void TDataFile::SetLastBlobStamp(uint32_t stamp) {
  if (stamp != header_.LastBlobStamp) {
    header_.LastBlobStamp = stamp;
    header_.Modified = 1;
  }
}

uint32_t TDataFile::NextBlobStamp() {
  header_.LastBlobStamp = NextTableSequence(header_.LastBlobStamp);
  header_.Modified = 1;
  return header_.LastBlobStamp;
}

uint32_t TDataFile::GetFirstFreeRecord() const {
  return header_.FirstFreeRecord != 0 ? header_.FirstFreeRecord : header_.NextRecordNumber;
}

void TDataFile::SetFirstFreeRecord(uint32_t number) {
  if (number != header_.FirstFreeRecord) {
    header_.FirstFreeRecord = number;
    header_.Modified = 1;
  }
}

// LinkFreeRecord changes the bytes directly, so the dirty flag, the header flag and the live
// bitmap are all updated by hand. RecordCount is not lowered here; that is left to the caller
// through DecRecordCount.
void TDataFile::DeleteRecord(uint32_t number) {
  if (number == 0 || number > static_cast<uint32_t>(GetBufferCount())) RaiseBufferCorrupt();
  TRecord* record = FetchRecord(*this, number);
  LinkFreeRecord(header_, record->Data(), number);
  record->Dirty = true;
  header_.Modified = 1;
  RecordStatusWritten(number, kRecordDeleted);
  ReleaseBuffer(record);
}

// The bitmap is resized to the current slot count, so it covers exactly the records the header
// knows.
void TDataFile::SetLiveRecords(const TRecordsBitmap& live) {
  live_.Assign(live);
  live_.SetSize(GetBufferCount());
  liveKnown_ = true;
}

void TDataFile::SetAllSlotsLive() {
  live_.ClearAll();
  live_.SetSize(GetBufferCount());
  live_.SetAll();
  liveKnown_ = true;
}

// Does nothing while the bitmap is unknown, since a single bit would not make it complete. Slots
// added by growing count as live, and so does any status other than kRecordDeleted.
void TDataFile::RecordStatusWritten(uint32_t number, uint8_t status) {
  if (!liveKnown_) return;
  if (static_cast<int64_t>(number) > live_.Size()) live_.Grow(GetBufferCount(), true);
  if (status == kRecordDeleted) live_.ClearBit(static_cast<int32_t>(number));
  else live_.SetBit(static_cast<int32_t>(number));
}

// Reuses the most recently deleted record or adds one at the end. A reused record gets a new
// status and number only, so its other bytes are still those of the deleted row and the caller
// must overwrite them. RecordCount is not raised here.
uint32_t TDataFile::AllocateRecord(TRecord** out) {
  uint32_t number = header_.FirstFreeRecord;
  TRecord* record = nullptr;
  if (number != 0) {
    if (number > static_cast<uint32_t>(GetBufferCount())) RaiseEngineError(BRDB_HEADERCORRUPT, GetTableName());
    record = FetchRecord(*this, number);
    try {
      TakeFreeRecord(header_, record->Data(), GetTableName());
    } catch (...) {
      // The record is still pinned when TakeFreeRecord refuses it, so the pin is given back before
      // the error travels on.
      ReleaseBuffer(record);
      throw;
    }
    record->Dirty = true;
    header_.Modified = 1;
    RecordStatusWritten(number, kRecordLive);
  } else {
    // The number is copied before the fetch because adding the unit raises NextRecordNumber: with
    // 11 in the header, this record becomes 11 and the header moves to 12.
    number = header_.NextRecordNumber;
    record = FetchRecord(*this, number);  // a new unit: capacity checked, count raised
    record->SetRecordNumber(number);
    record->Dirty = true;
  }
  if (out) {
    *out = record;
  } else {
    ReleaseBuffer(record);
  }
  return number;
}

}  // namespace brdb
