// Upgrade of a table written in an older format (TDataCursor::UpgradeTable)
// and the header read of a closed table (TDataCursor::ReadTableHeader).
//
// The upgrade reads and checks all three old files before it writes
// anything: every count and offset must fit the file it was read from, so
// a truncated or damaged old table raises an error with every file as it
// was. Then each file kind in turn is written completely under a
// temporary name and switched in by two renames (old file to its upgrade
// name, new file to the table's name). A repair with a forced index
// rebuild finishes the work.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/old_table_format.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/format_io.h"
#include "engine/storage/table_swap.h"

namespace brdb {
namespace {

using fmt::GetU32;
using fmt::PutU32;

std::string NowText() { return FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()); }

// Old records and blocks are read and written in runs of about this many
// bytes.
constexpr size_t kTransferBytes = 65536;
// The full-text parameter chain holds stop words and character sets: a few
// pages. A longer chain is cut here (the closing repair falls back to the
// default parameters when the chain cannot be read).
constexpr size_t kMaxTextParamPages = 256;

// Folds only the ASCII letters a to z, so "abc" matches "ABC" while bytes of multi-byte UTF-8
// characters must be equal. The length test first keeps both subscripts in range.
bool IsCaseFreeMatch(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Rounds up to a multiple of 8: 41 gives 48 and 48 stays 48. The sum is done in 64 bits so that
// adding 7 cannot wrap.
uint32_t RoundUp8(uint32_t v) { return static_cast<uint32_t>((static_cast<uint64_t>(v) + 7) / 8 * 8); }

}  // namespace

// The working state of one upgrade.
class TDataCursor::TTableUpgrade {
 public:
  explicit TTableUpgrade(TDataCursor& c);
  // The old password text is a secret: never left behind in memory.
  ~TTableUpgrade() { std::fill(old_.Password.begin(), old_.Password.end(), '\0'); }
  void Run();

 private:
  // An old file with its size as measured at opening. It stays open and exclusive from the checks
  // until Replace closes it just before the renames, so the sizes checked still hold when the data
  // is copied.
  struct TOldFile {
    explicit TOldFile(TFileRegistries& files) : File(files) {}
    TEngineFile File;
    int64_t Size = 0;
  };

  void Log(const std::string& line) { c_.LogRepairLine(line); }
  std::string Upgraded() const { return " upgraded to latest table version " + version_; }
  [[noreturn]] void Corrupt() const { RaiseEngineError(BRDB_HEADERCORRUPT, name_); }
  std::unique_ptr<TOldFile> OpenOld(const std::string& fileName);

  void ReadOldData();
  void ReadOldIndex();
  void ReadOldBlob();
  void BuildFieldDefinitions();
  void WriteData();
  void WriteIndex();
  void WriteBlob();
  void ConvertRecord(uint32_t slot, const uint8_t* old, uint8_t* record);
  void Encrypt(uint8_t* buffer, size_t length);
  // Creates the temporary file of a kind, fills it (fill gets the open
  // file), closes it and switches it in for current, the old file going to
  // its upgrade name. The temporary file is deleted when filling fails.
  template <class Fill>
  void Replace(TOldFile& old, const std::string& current, const std::string& upgradeName,
               const std::string& tempExtension, Fill fill);

  TDataCursor& c_;
  TDataEngine& engine_;
  const TEngineSettings& settings_;
  const bool inMemory_;
  const std::string name_;
  const std::string version_;
  std::string base_;
  // Null for an unencrypted table, which turns Encrypt into a no-op. The object belongs to the
  // session, not to the upgrade.
  TDataPassword* password_ = nullptr;
  TDigest16 passwordCheck_{};

  // index_ and blob_ stay null when there is no such file to upgrade; Run then skips writing that
  // kind.
  std::unique_ptr<TOldFile> data_, index_, blob_;
  TOldDataHeader old_;
  // Selects the old layouts: definition size, index header size, and whether BLOB links are
  // offsets or block numbers.
  uint8_t v_ = 0;  // old version
  std::vector<TOldFieldDefinition> oldDefs_;
  // Runs parallel to oldDefs_: entry i here is built from entry i there, and ConvertRecord relies
  // on the matching positions.
  std::vector<TFieldDefinition> defs_;
  uint16_t blobFields_ = 0;
  uint32_t recordLength_ = 0;
  uint32_t blockSize_ = 0;  // old BLOB block size
  TOldIndexHeader oldIndex_;
  // Page images as they are after unscrambling, with their old links; WriteIndex relinks copies of
  // them.
  std::vector<std::vector<uint8_t>> textPages_;
  TOldBlobHeader oldBlob_;
  uint32_t blobNext_ = 1;  // next block number of the old BLOB file
};

// Members are initialised in the order they are declared, so engine_ must stay declared before
// settings_, which is taken from it. base_ is the path and table name without an extension; the
// extensions from the settings are added to it for each file.
TDataCursor::TTableUpgrade::TTableUpgrade(TDataCursor& c)
    : c_(c),
      engine_(c.GetSession().Engine()),
      settings_(engine_.Settings),
      inMemory_(c.Directory.IsInMemory()),
      name_(c.GetDisplayName()),
      version_(TDataEngine::GetVersionText(kTableFileVersion)),
      base_(c.Directory.Path() + c.TableName) {}

std::unique_ptr<TDataCursor::TTableUpgrade::TOldFile> TDataCursor::TTableUpgrade::OpenOld(const std::string& fileName) {
  auto f = std::make_unique<TOldFile>(engine_.Files());
  f->File.Name = fileName;
  f->File.InMemory = inMemory_;
  f->File.Exclusive = true;
  f->File.Open();
  f->Size = f->File.GetFileSize();
  return f;
}

// Runs the whole upgrade in a fixed order: identify the version, check the three files, write
// them, repair. A table at the current or a higher version is only logged, and the method returns
// without an error and without writing a file.
void TDataCursor::TTableUpgrade::Run() {
  data_ = OpenOld(base_ + settings_.TableDataExtension);
  uint8_t head[kOldDataHeaderSize] = {};
  const int64_t got = data_->File.ReadBufferAt(0, head, static_cast<int64_t>(kOldDataHeaderSize), true);
  // The read may come back short, so the version byte counts only if the read went past its
  // offset.
  if (got <= static_cast<int64_t>(kHeaderVersionOffset)) Corrupt();
  v_ = head[kHeaderVersionOffset];
  if (v_ == kTableFileVersion) {
    Log(name_ + " is already at the highest table version of " + version_ + ", upgrade aborted");
    return;
  }
  if (v_ > kTableFileVersion) {
    Log(name_ + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  // The full header length is required only now, once the table is known to be in an old format
  // that Decode can read.
  if (got < static_cast<int64_t>(kOldDataHeaderSize)) Corrupt();
  Log("Upgrade of table " + name_ + " to version " + version_ + " started at " + NowText());
  old_ = TOldDataHeader::Decode(head);

  // Everything is read and checked before anything is written.
  ReadOldData();
  // The password is settled before the first write. Its digest, encrypted under the password's own
  // context, becomes the check value in the new header, by which ReadTableHeader later looks the
  // password up.
  if (old_.Encrypted != 0) {
    password_ = c_.GetSession().RequirePassword(old_.Password, name_, c_.GetDatabaseName());
    TMD5Digest check = password_->Digest();
    engine_.EncryptBuffer(password_->Context(), check.data(), static_cast<int64_t>(check.size()));
    std::copy(check.begin(), check.end(), passwordCheck_.begin());
  }
  BuildFieldDefinitions();
  ReadOldIndex();
  ReadOldBlob();

  // index_ and blob_ tell which of the other files were found. Each write closes its old file, so
  // nothing may be read from that file afterwards.
  WriteData();
  if (index_) WriteIndex();
  if (blob_) WriteBlob();

  // Part of the upgrade, not an extra check: the new index file holds definitions and text
  // parameter pages but no key pages, and the BLOB blocks were copied without the stamps
  // ConvertRecord gave to the records.
  c_.RepairTable({.AdoptBlobStamps = true, .ForceIndexRebuild = true});
  Log("Upgrade of table " + name_ + " to version " + version_ + " completed at " + NowText());
  // A completed upgrade drops both callbacks, so a caller who wants them for another operation
  // must set them again.
  c_.SetLogCallback(nullptr, nullptr);
  c_.SetStepProgressCallback(nullptr, nullptr);
}

// --- Reading and checking the old files ------------------------------------------------------------

void TDataCursor::TTableUpgrade::ReadOldData() {
  if (old_.FieldCount == 0 || old_.FieldCount > kMaxFieldCount) Corrupt();
  // Also keeps WriteData from dividing by a zero record length when it works out the size of a
  // run.
  if (old_.RecordLength < kOldRecordHeaderSize) Corrupt();
  const uint64_t defsBytes = static_cast<uint64_t>(old_.FieldCount) * OldFieldDefinitionSize(v_);
  const uint64_t recordsStart = kOldDataHeaderSize + defsBytes;
  // Computed in 64 bits, since the product can pass 32 bits: 100,000 slots of 60,000 bytes need
  // 6,000,000,000 bytes. A wrapped result could let a truncated file pass.
  const uint64_t needed = recordsStart + static_cast<uint64_t>(old_.RecordSlots()) * old_.RecordLength;
  if (needed > static_cast<uint64_t>(std::max<int64_t>(data_->Size, 0))) Corrupt();

  std::vector<uint8_t> area(defsBytes);
  data_->File.ReadBufferAt(kOldDataHeaderSize, area.data(), static_cast<int64_t>(area.size()), false);
  // The definitions must be unscrambled before they are decoded. The length comes from a helper
  // because how much of the area is scrambled depends on the version.
  if (old_.Encrypted != 0) ScrambleOldData(area.data(), OldDefinitionScrambleLength(v_, area.size()));
  oldDefs_.clear();
  for (size_t i = 0; i < old_.FieldCount; ++i) {
    TOldFieldDefinition d = TOldFieldDefinition::Decode(area.data() + i * OldFieldDefinitionSize(v_), v_);
    const uint32_t stored = d.StoredSize(v_);
    // ConvertRecord hands the old record on without its length, so each field has to be proven
    // inside the record here. In a 100-byte record, a field at offset 90 that stores 20 bytes
    // would end at 110 and is refused.
    if (stored == 0 || d.Offset < kOldRecordHeaderSize ||
        static_cast<uint32_t>(d.Offset) + stored > old_.RecordLength)
      Corrupt();
    if (d.DataType == kTypeBlob) ++blobFields_;
    oldDefs_.push_back(std::move(d));
  }
  if (blobFields_ > kMaxBlobFieldCount) Corrupt();
  blockSize_ = old_.BlobBlockSize;
  // An unusable size is replaced by 512 when there are no BLOB fields, which leaves the new header
  // with a valid value.
  if (blockSize_ < kMinBlobBlockSize || blockSize_ > kMaxBlobBlockSize) {
    // Only a table with BLOB fields uses its block size.
    if (blobFields_ > 0) Corrupt();
    blockSize_ = 512;
  }
}

void TDataCursor::TTableUpgrade::ReadOldIndex() {
  const std::string fileName = base_ + settings_.TableIndexExtension;
  // A missing index file is not an error: index_ stays null and the closing repair has the forced
  // rebuild to work with.
  if (!engine_.FileExists(fileName, inMemory_)) return;
  index_ = OpenOld(fileName);
  const size_t headerSize = OldIndexHeaderSize(v_);
  if (index_->Size < static_cast<int64_t>(headerSize)) Corrupt();
  std::vector<uint8_t> head(headerSize);
  index_->File.ReadBufferAt(0, head.data(), static_cast<int64_t>(headerSize), false);
  if (old_.Encrypted != 0) ScrambleOldData(head.data(), head.size());
  oldIndex_ = TOldIndexHeader::Decode(head.data(), v_);
  if (oldIndex_.SecondaryIndexCount > kMaxSecondaryIndexes) Corrupt();
  // The bound is <= because the array holds one index more than the secondary count. Limiting the
  // key field counts here keeps later loops within the fixed key arrays.
  for (size_t i = 0; i <= oldIndex_.SecondaryIndexCount; ++i) {
    if (oldIndex_.Indexes[i].KeyFieldCount > kOldIndexKeyFields) Corrupt();
  }
  if (oldIndex_.TextFieldCount > kOldIndexKeyFields) Corrupt();

  // The full-text parameter pages, in chain order. A link out of the file
  // or back into the chain ends it.
  textPages_.clear();
  const uint64_t pages = static_cast<uint64_t>(index_->Size) / kOldIndexPageSize;
  // Only whole pages count. A file of 20,480 bytes has 5 pages of 4,096, so the last page number
  // is 4, which covers bytes 16,384 to 20,479.
  const uint64_t lastPage = pages > 0 ? pages - 1 : 0;  // page N lies at N * 4096
  std::vector<uint32_t> seen;
  uint32_t page = oldIndex_.TextParamsFirstPage;
  // The list of visited pages stops a chain that links back into itself, and the page bound keeps
  // the read below inside the file.
  while (page != 0 && page <= lastPage && textPages_.size() < kMaxTextParamPages &&
         std::find(seen.begin(), seen.end(), page) == seen.end()) {
    seen.push_back(page);
    std::vector<uint8_t> image(kOldIndexPageSize);
    index_->File.ReadBufferAt(static_cast<int64_t>(page) * static_cast<int64_t>(kOldIndexPageSize), image.data(),
                              static_cast<int64_t>(image.size()), false);
    if (old_.Encrypted != 0) ScrambleOldData(image.data(), image.size());
    // The next link can be read only after unscrambling. WriteIndex rewrites this field, and the
    // one at offset 3, with new page numbers.
    page = GetU32(image.data() + 7);
    textPages_.push_back(std::move(image));
  }
}

void TDataCursor::TTableUpgrade::ReadOldBlob() {
  // Without BLOB fields, a BLOB file that happens to exist is left alone.
  if (blobFields_ == 0) return;
  const std::string fileName = base_ + settings_.TableBlobExtension;
  if (!engine_.FileExists(fileName, inMemory_)) return;
  blob_ = OpenOld(fileName);
  if (blob_->Size < static_cast<int64_t>(kOldBlobHeaderSize)) Corrupt();
  uint8_t head[kOldBlobHeaderSize];
  blob_->File.ReadBufferAt(0, head, static_cast<int64_t>(kOldBlobHeaderSize), false);
  if (old_.Encrypted != 0) ScrambleOldData(head, sizeof head);
  oldBlob_ = TOldBlobHeader::Decode(head);
  // Versions up to 4 store file offsets where version 5 stores block numbers; blobNext_ is a
  // number in both cases.
  blobNext_ = v_ <= 4 ? OldBlobOffsetToBlock(oldBlob_.NextBlock, blockSize_) : oldBlob_.NextBlock;
  // A stored zero means no block has been used yet. Next number 1 then yields blobNext_ - 1 = 0
  // blocks to copy.
  if (oldBlob_.NextBlock == 0) blobNext_ = 1;
  if (blobNext_ == 0 || blobNext_ == 0xFFFFFFFFu) Corrupt();
  // Blocks 1 to blobNext_ - 1 must lie in the file. With a next number of 11 and 512-byte blocks,
  // 10 blocks or 5,120 bytes have to follow the header.
  const uint64_t needed = kOldBlobHeaderSize + static_cast<uint64_t>(blobNext_ - 1) * blockSize_;
  if (needed > static_cast<uint64_t>(blob_->Size)) Corrupt();
}

// --- Data file -------------------------------------------------------------------------------------

void TDataCursor::TTableUpgrade::BuildFieldDefinitions() {
  const std::string step = "Upgrading field definitions for " + name_;
  int32_t last = -1;
  c_.ReportStep(step, 0, last);
  TFormatSettings formats;
  // The formats come from the table's own language and sort order, not from the machine's, because
  // versions up to 4 have their minimum, maximum and default texts converted with them below.
  TDataEngine::GetLocaleSettings(MakeLocaleID(old_.LanguageId, old_.SortId), formats);
  defs_.clear();
  uint32_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < oldDefs_.size(); ++i) {
    const TOldFieldDefinition& o = oldDefs_[i];
    TFieldDefinition f;
    f.FieldNumber = o.FieldNumber;
    f.Name = Utf8Cut(o.Name, kMaxFieldNameLength);
    f.Description = o.Description;
    f.DataType = o.DataType;
    f.SubType = o.SubType;
    f.Size = o.Size;
    f.Scale = o.Scale;
    f.Required = o.Required;
    f.CharCase = o.CharCase;
    f.Compression = 0;
    // Memo and graphic are the only BLOB subtypes carried over; others become plain BLOBs of
    // subtype 0.
    if (f.DataType == kTypeBlob && f.SubType != 0 && f.SubType != kSubTypeMemo && f.SubType != kSubTypeGraphic)
      f.SubType = 0;
    f.MinValue = o.MinValue;
    f.MaxValue = o.MaxValue;
    f.DefaultValue = o.DefaultValue;
    if (v_ <= 4) {
      f.MinValue = UpgradeDefaultValue(o.MinValue, f.DataType, formats);
      f.MaxValue = UpgradeDefaultValue(o.MaxValue, f.DataType, formats);
      f.DefaultValue = UpgradeDefaultValue(o.DefaultValue, f.DataType, formats);
    }
    // A user field may not share a name with the engine's own record fields. The underscore can
    // push a name past the limit, so it is cut again, and the change is logged because programs
    // using the old name must follow.
    if (IsCaseFreeMatch(f.Name, kRecordIDFieldName) || IsCaseFreeMatch(f.Name, kRecordHashFieldName)) {
      const std::string renamed = Utf8Cut("_" + f.Name, kMaxFieldNameLength);
      Log("Field name '" + f.Name + "' is a reserved field name and has been changed to '" + renamed + "'");
      f.Name = renamed;
    }
    // Size and scale must be worked out first: the offset of the next field depends on
    // PhysicalSize.
    SetFieldPhysicalSize(f);
    SetFieldPhysicalScale(f);
    // Clamped so that the cast to 16 bits cannot wrap; the total length is checked after the loop.
    f.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, 0xFFFF));
    // A field occupies one byte more than its physical size, so a field of 4 bytes moves the next
    // one on by 5. ConvertRecord clears the same 1 + PhysicalSize bytes.
    offset += f.PhysicalSize + 1u;
    defs_.push_back(std::move(f));
    c_.ReportStep(step, static_cast<int32_t>((i + 1) * 100 / oldDefs_.size()), last);
  }
  recordLength_ = RoundUp8(offset);
  if (recordLength_ >= kRecordLengthLimit) RaiseEngineError(BRDB_RECTOOBIG, name_);
  c_.ReportStep(step, 100, last);
}

// Encrypts in place, so a buffer must not be passed twice and must be complete before the call.
// Callers whose plain content is needed again work on a copy.
void TDataCursor::TTableUpgrade::Encrypt(uint8_t* buffer, size_t length) {
  if (password_ != nullptr && length > 0)
    engine_.EncryptBuffer(password_->Context(), buffer, static_cast<int64_t>(length));
}

template <class Fill>
void TDataCursor::TTableUpgrade::Replace(TOldFile& old, const std::string& current, const std::string& upgradeName,
                            const std::string& tempExtension, Fill fill) {
  // The temporary file is made in the table's own directory, so switching it in is a rename and
  // not a copy.
  const std::string tempName = engine_.GetUniqueFileName(c_.Directory.Path(), tempExtension, inMemory_);
  TEngineFile temp(engine_.Files());
  temp.Name = tempName;
  temp.InMemory = inMemory_;
  temp.Exclusive = true;
  temp.CreateFile();
  try {
    // fill reads from the old file while it writes the new one, so the old file may be closed only
    // after fill returns.
    fill(temp);
    // The content is flushed and the file closed before any rename, so the table's name never
    // points to a half-written file.
    temp.FlushFile();
    temp.Close();
  } catch (...) {
    temp.Close();
    try {
      temp.DeleteFile();
    } catch (...) {
    }
    throw;
  }
  // The old file was opened exclusively and has to be closed before it can be renamed.
  old.File.Close();
  TEngineFile mover(engine_.Files());
  mover.InMemory = inMemory_;
  try {
    // A file left under the upgrade name by an earlier upgrade is removed to free that name. At
    // this point the table still has its file under the normal name.
    if (engine_.FileExists(upgradeName, inMemory_)) {
      mover.Name = upgradeName;
      mover.DeleteFile();
    }
    mover.Name = current;
    mover.RenameFile(upgradeName);
  } catch (...) {
    // The old file still has its own name if this step fails, so only the finished temporary file
    // has to go.
    mover.Name = tempName;
    try {
      mover.DeleteFile();
    } catch (...) {
    }
    throw;
  }
  try {
    // Between the two renames nothing stands under the table's name. That gap is why a failure
    // here is answered by renaming the old file back.
    mover.Name = tempName;
    mover.RenameFile(current);
  } catch (...) {
    // The table keeps its old file rather than being left without one.
    try {
      mover.Name = upgradeName;
      mover.RenameFile(current);
    } catch (...) {
    }
    throw;
  }
  // The new name must survive a power loss as the renames did.
  SyncTableDirectory(engine_.Files(), inMemory_, current);
}

// Turns one unscrambled old record into the new layout. slot is the physical record number counted
// from 1, and the output must have room for recordLength_ bytes.
void TDataCursor::TTableUpgrade::ConvertRecord(uint32_t slot, const uint8_t* old, uint8_t* record) {
  // Zeroing comes first because the hash below also covers the padding from RoundUp8; leftover
  // bytes there would give equal records different hashes.
  std::memset(record, 0, recordLength_);
  std::memcpy(record, old, kOldRecordHeaderSize);
  uint32_t blobPosition = 0;
  for (size_t i = 0; i < defs_.size(); ++i) {
    const TOldFieldDefinition& o = oldDefs_[i];
    uint32_t stamp = 0;
    if (o.DataType == kTypeBlob) {
      ++blobPosition;
      // Gives each BLOB field of each slot its own number, starting at 1. With 2 BLOB fields, the
      // second one in slot 3 gets (3 - 1) * 2 + 2 = 6. The product is formed in 64 bits before it
      // is narrowed.
      stamp = static_cast<uint32_t>(static_cast<uint64_t>(slot - 1) * blobFields_ + blobPosition);
    }
    try {
      ConvertOldValue(o, v_, old, record + defs_[i].Offset, stamp, blockSize_);
    } catch (const EConvertError&) {
      // A scaled value outside the currency range: only a damaged record
      // has one. A deleted record's leftovers are not worth stopping for.
      if (GetRecordStatus(old) != kRecordDeleted) RaiseEngineError(BRDB_FILECORRUPT, name_);
      // Clears what a failed conversion may have left in the field, so a deleted record carries no
      // half-converted value.
      std::memset(record + defs_[i].Offset, 0, 1u + defs_[i].PhysicalSize);
    }
  }
  // The hash covers the record without its BLOB references, as the
  // cursor computes it.
  std::vector<uint8_t> copy(record, record + recordLength_);
  for (const TFieldDefinition& f : defs_) {
    if (f.DataType == kTypeBlob) std::memset(copy.data() + f.Offset, 0, 1u + f.PhysicalSize);
  }
  TMD5Context ctx;
  TMD5Digest digest{};
  MD5Init(ctx);
  // Starts behind the header, so the stored hash does not depend on the record's number, status or
  // earlier hash.
  MD5Update(ctx, copy.data() + kRecordHeaderSize, recordLength_ - kRecordHeaderSize);
  MD5Final(ctx, digest);
  TDigest16 hash;
  std::copy(digest.begin(), digest.end(), hash.begin());
  SetRecordHashOf(record, hash);
}

// Writes header, definitions and records to the new data file. Slots keep their numbers, deleted
// ones included, so physical record numbers are the same before and after the upgrade.
void TDataCursor::TTableUpgrade::WriteData() {
  TDataHeader h = PresentOldDataHeader(old_, TDigest16{});
  const TMD5Digest& digest = engine_.SignatureDigest();
  std::copy(digest.begin(), digest.end(), h.SignatureDigest.begin());
  h.Version = kTableFileVersion;
  h.RecordLength = static_cast<uint16_t>(recordLength_);
  h.BlobFieldCount = blobFields_;
  // The block size stays as it was: a chain's blocks are full to the old
  // payload, and a larger payload would make every multi-block chain look
  // damaged to the repair, which would cut it.
  h.BlobBlockSize = blockSize_;
  // Taken from the old header with the BLOB field count, as the stamps in ConvertRecord also
  // depend on that count.
  h.LastBlobStamp = old_.CurrentLastBlobStamp(blobFields_);
  h.Encrypted = old_.Encrypted != 0 ? 1 : 0;
  h.PasswordCheckValue = passwordCheck_;

  const uint32_t slots = old_.RecordSlots();
  const uint32_t oldLength = old_.RecordLength;
  const int64_t oldStart =
      static_cast<int64_t>(kOldDataHeaderSize) + static_cast<int64_t>(old_.FieldCount) * OldFieldDefinitionSize(v_);
  const int64_t newStart = DataStartFor(static_cast<uint32_t>(defs_.size()));
  // Called by Replace while data_ is still open; it must not keep using out after it returns.
  auto fill = [&](TEngineFile& out) {
    uint8_t header[kDataHeaderSize];
    h.Encode(header);
    out.WriteBufferAt(0, header, static_cast<int64_t>(kDataHeaderSize));
    std::vector<uint8_t> area(defs_.size() * kFieldDefinitionSize);
    for (size_t i = 0; i < defs_.size(); ++i) defs_[i].Encode(area.data() + i * kFieldDefinitionSize);
    // The definitions are encrypted as a block of their own. The file header before them is
    // written plain, so that the version and the password check can be read without a password.
    Encrypt(area.data(), area.size());
    out.WriteBufferAt(kDataHeaderSize, area.data(), static_cast<int64_t>(area.size()));
    Log("Field definitions of " + name_ + Upgraded());

    const std::string step = "Upgrading records for " + name_;
    int32_t last = -1;
    c_.ReportStep(step, 0, last);
    // At least one record per run, even if a record is longer than the transfer size. With
    // 200-byte records a run is 65536 / 200 = 327, so 1,000 records take three runs of 327 and one
    // of 19.
    const uint32_t run = static_cast<uint32_t>(std::max<size_t>(1, kTransferBytes / oldLength));
    std::vector<uint8_t> in, outRun;
    for (uint32_t first = 1; first <= slots;) {
      const uint32_t count = std::min(run, slots - first + 1);
      in.resize(static_cast<size_t>(count) * oldLength);
      outRun.resize(static_cast<size_t>(count) * recordLength_);
      data_->File.ReadBufferAt(oldStart + static_cast<int64_t>(first - 1) * oldLength, in.data(),
                               static_cast<int64_t>(in.size()), false);
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t* old = in.data() + static_cast<size_t>(k) * oldLength;
        uint8_t* rec = outRun.data() + static_cast<size_t>(k) * recordLength_;
        // The order is fixed: unscramble, convert, encrypt. ConvertRecord hashes the values, so it
        // must see them plain, and each record is encrypted separately, not the run as a whole.
        if (old_.Encrypted != 0) ScrambleOldData(old, oldLength);
        ConvertRecord(first + k, old, rec);
        Encrypt(rec, recordLength_);
      }
      out.WriteBufferAt(newStart + static_cast<int64_t>(first - 1) * recordLength_, outRun.data(),
                        static_cast<int64_t>(outRun.size()));
      first += count;
      // first has already moved on, so first - 1 is the number of records done. slots cannot be
      // zero here, because the loop would not have been entered.
      c_.ReportStep(step, static_cast<int32_t>(static_cast<uint64_t>(first - 1) * 100 / slots), last);
    }
    c_.ReportStep(step, 100, last);
    Log(std::to_string(slots) + " records of " + name_ + Upgraded());
  };
  Replace(*data_, base_ + settings_.TableDataExtension, base_ + settings_.TableDataUpgradeExtension,
          settings_.TableDataTempExtension, fill);
}

// --- Index file ------------------------------------------------------------------------------------

void TDataCursor::TTableUpgrade::WriteIndex() {
  TIndexHeader h;
  h.ChangeCount = oldIndex_.ChangeCount;
  h.Version = kTableFileVersion;
  const TMD5Digest& digest = engine_.SignatureDigest();
  std::copy(digest.begin(), digest.end(), h.SignatureDigest.begin());
  h.FirstFreePage = 0;
  // Page numbers start at 1, and 0 stands for "none", as it does in the page links.
  h.NextPageNumber = 1;
  h.SecondaryIndexCount = oldIndex_.SecondaryIndexCount;
  std::array<TIndexDescriptor, kIndexSlotCount> slots{};
  const std::string step = "Upgrading index definitions for " + name_;
  int32_t last = -1;
  c_.ReportStep(step, 0, last);
  const size_t count = static_cast<size_t>(oldIndex_.SecondaryIndexCount) + 1;
  for (size_t i = 0; i < count; ++i) {
    slots[i] = oldIndex_.Indexes[i].ToCurrent();
    c_.ReportStep(step, static_cast<int32_t>((i + 1) * 100 / count), last);
  }
  // Has to come after the loop, because it replaces the primary descriptor just copied when the
  // table had no primary index chosen by the user.
  if (v_ >= 3 && oldIndex_.NoUserPrimaryIndex != 0) slots[kPrimaryIndexSlot] = MakeDefaultPrimaryIndex();
  if (v_ >= 3) {
    TIndexDescriptor text = MakeFullTextDescriptor();
    // Only version 5 brings its text-indexed fields along; versions 3 and 4 get the descriptor as
    // MakeFullTextDescriptor returns it, and earlier versions get none.
    if (v_ == 5) {
      text.KeyFieldCount = oldIndex_.TextFieldCount;
      for (size_t k = 0; k < kOldIndexKeyFields; ++k) text.KeyFields[k] = oldIndex_.TextFields[k];
    }
    slots[kFullTextIndexSlot] = text;
  }

  auto fill = [&](TEngineFile& out) {
    // Encodes h into a fresh buffer on each call, since Encrypt works in place. That allows the
    // header to be written again once the text pages are known.
    auto writeHeader = [&] {
      uint8_t header[kIndexHeaderSize];
      h.Encode(header);
      Encrypt(header, sizeof header);
      out.WriteBufferAt(0, header, static_cast<int64_t>(sizeof header));
    };
    writeHeader();
    std::vector<uint8_t> area(kIndexDescriptorAreaSize);
    EncodeDescriptorArea(slots, area.data());
    Encrypt(area.data(), area.size());
    out.WriteBufferAt(kIndexHeaderSize, area.data(), static_cast<int64_t>(area.size()));
    if (!textPages_.empty()) {
      // Pages 1, 2, 3 ... linked in their new order.
      const uint32_t n = static_cast<uint32_t>(textPages_.size());
      for (uint32_t i = 0; i < n; ++i) {
        std::vector<uint8_t> image = textPages_[i];
        // Image i becomes page i + 1, with the previous page at offset 3 and the next at offset 7.
        // With three pages the links are 0 and 2, then 1 and 3, then 2 and 0. Both are set before
        // the page is encrypted.
        PutU32(image.data() + 3, i);
        PutU32(image.data() + 7, i + 1 < n ? i + 2 : 0);
        Encrypt(image.data(), image.size());
        out.WriteBufferAt(kIndexDataStart + static_cast<int64_t>(i) * static_cast<int64_t>(kOldIndexPageSize),
                          image.data(), static_cast<int64_t>(image.size()));
      }
      // Root page and next free number are known only now. With three pages the next number is 4,
      // and without the second header write the pages would be unreachable.
      h.DataRootPages[kFullTextIndexSlot] = 1;
      h.NextPageNumber = n + 1;
      writeHeader();
    }
    c_.ReportStep(step, 100, last);
    Log("Index definitions of " + name_ + Upgraded());
  };
  Replace(*index_, base_ + settings_.TableIndexExtension, base_ + settings_.TableIndexUpgradeExtension,
          settings_.TableIndexTempExtension, fill);
}

// --- BLOB file -------------------------------------------------------------------------------------

void TDataCursor::TTableUpgrade::WriteBlob() {
  const bool offsets = v_ <= 4;
  // Brings a link to a block number: versions up to 4 hold offsets that must be converted, version
  // 5 values pass unchanged.
  auto toNumber = [&](uint32_t v) { return offsets ? OldBlobOffsetToBlock(v, blockSize_) : v; };
  TBlobHeader h;
  h.ChangeCount = oldBlob_.ChangeCount;
  h.Version = kTableFileVersion;
  const TMD5Digest& digest = engine_.SignatureDigest();
  std::copy(digest.begin(), digest.end(), h.SignatureDigest.begin());
  h.FirstFreeBlock = toNumber(oldBlob_.FirstFreeBlock);
  h.NextBlockNumber = blobNext_;
  const uint32_t newSize = blockSize_;
  const uint32_t blocks = blobNext_ - 1;

  auto fill = [&](TEngineFile& out) {
    uint8_t header[kBlobHeaderSize];
    h.Encode(header);
    Encrypt(header, sizeof header);
    out.WriteBufferAt(0, header, static_cast<int64_t>(sizeof header));
    Log("BLOB header of " + name_ + Upgraded());

    const std::string step = "Upgrading BLOB blocks for " + name_;
    int32_t last = -1;
    c_.ReportStep(step, 0, last);
    // Whole blocks only, and at least one: 512-byte blocks go in runs of 65536 / 512 = 128.
    const uint32_t run = static_cast<uint32_t>(std::max<size_t>(1, kTransferBytes / blockSize_));
    std::vector<uint8_t> in, outRun;
    for (uint32_t first = 1; first <= blocks;) {
      const uint32_t count = std::min(run, blocks - first + 1);
      in.resize(static_cast<size_t>(count) * blockSize_);
      outRun.assign(static_cast<size_t>(count) * newSize, 0);
      blob_->File.ReadBufferAt(static_cast<int64_t>(kOldBlobHeaderSize) + static_cast<int64_t>(first - 1) * blockSize_,
                               in.data(), static_cast<int64_t>(in.size()), false);
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t* old = in.data() + static_cast<size_t>(k) * blockSize_;
        uint8_t* block = outRun.data() + static_cast<size_t>(k) * newSize;
        if (old_.Encrypted != 0) {
          // Block header and payload were scrambled separately, so they are undone in two calls;
          // one call over the whole block would not be the same operation.
          ScrambleOldData(old, kBlockHeaderSize);
          ScrambleOldData(old + kBlockHeaderSize, blockSize_ - kBlockHeaderSize);
        }
        std::memcpy(block, old, blockSize_);
        // The block is copied whole and only the two links at offsets 0 and 4 are replaced. They
        // are read from the old block after unscrambling and written before the new block is
        // encrypted.
        PutU32(block + 0, toNumber(GetU32(old + 0)));
        PutU32(block + 4, toNumber(GetU32(old + 4)));
        Encrypt(block, newSize);
      }
      out.WriteBufferAt(static_cast<int64_t>(kBlobDataStart) + static_cast<int64_t>(first - 1) * newSize,
                        outRun.data(), static_cast<int64_t>(outRun.size()));
      first += count;
      c_.ReportStep(step, static_cast<int32_t>(static_cast<uint64_t>(first - 1) * 100 / blocks), last);
    }
    c_.ReportStep(step, 100, last);
    Log(std::to_string(blocks) + " BLOB blocks of " + name_ + Upgraded());
  };
  Replace(*blob_, base_ + settings_.TableBlobExtension, base_ + settings_.TableBlobUpgradeExtension,
          settings_.TableBlobTempExtension, fill);
}

// --- Entry points ----------------------------------------------------------------------------------

void TDataCursor::UpgradeTable() {
  CommitForTableOperation();
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (!Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (Options.ReadOnly) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
  if (remote_) return remote_->UpgradeTable();
  // Held on the stack, so its destructor wipes the old password text even when Run throws.
  TTableUpgrade run(*this);
  run.Run();
}

// Returns the header in the current layout, whatever version the table has, along with the
// password text cut to maxLength. An open table answers from memory; a closed one is read from its
// data file.
void TDataCursor::ReadTableHeader(std::array<uint8_t, kDataHeaderSize>& header, std::string& password,
                                  size_t maxLength) {
  if (remote_) return remote_->ReadTableHeader(header, password, maxLength);
  // Both results are cleared first, so an unencrypted table yields an empty password and not the
  // caller's old text.
  password.clear();
  header.fill(0);
  TDataSession& session = GetSession();
  if (IsOpen) {
    TDataFile& data = DataFile();
    data.Header().Encode(header.data());
    if (data.Header().Encrypted == 1) {
      // If the session does not know the password of an open table, the password simply stays
      // empty; no error is raised.
      if (TDataPassword* p = session.FindPasswordByDigest(data.Header().PasswordCheckValue))
        password = Utf8Cut(p->Text(), maxLength);
    }
    return;
  }
  if (IsRemote()) {
    // Remote sessions ask their server for the header (not wired here).
    return;
  }
  TDataEngine& engine = session.Engine();
  const std::string table = GetDisplayName();
  TEngineFile file(engine.Files());
  file.Name = Directory.Path() + TableName + engine.Settings.TableDataExtension;
  file.InMemory = Directory.IsInMemory();
  file.ReadOnly = true;
  file.Open();
  uint8_t image[kDataHeaderSize] = {};
  const int64_t got = file.ReadBufferAt(0, image, static_cast<int64_t>(kDataHeaderSize), true);
  file.Close();
  // A file too short to hold the version byte cannot be identified and is reported as a bad
  // signature.
  if (got <= static_cast<int64_t>(kHeaderVersionOffset)) RaiseEngineError(BRDB_BADSIGNATURE, table);
  const uint8_t version = image[kHeaderVersionOffset];
  const TMD5Digest& current = engine.SignatureDigest();
  TDigest16 currentDigest;
  std::copy(current.begin(), current.end(), currentDigest.begin());
  TDataPassword* p = nullptr;
  if (version == kTableFileVersion) {
    if (got < static_cast<int64_t>(kDataHeaderSize)) RaiseEngineError(BRDB_BADSIGNATURE, table);
    const TDataHeader h = TDataHeader::Decode(image);
    const TMD5Digest standard = MD5OfString(kEngineSignature);
    TDigest16 defaultDigest;
    std::copy(standard.begin(), standard.end(), defaultDigest.begin());
    // Two signatures are accepted: the one this engine is running with and the built-in default.
    if (h.SignatureDigest != currentDigest && h.SignatureDigest != defaultDigest)
      RaiseEngineError(BRDB_BADSIGNATURE, table);
    if (h.Encrypted == 1) p = session.RequireStoredPassword(h.PasswordCheckValue, table, GetDatabaseName());
    h.Encode(header.data());  // as an open table presents it
  } else if (version < kTableFileVersion) {
    if (got < static_cast<int64_t>(kOldDataHeaderSize)) RaiseEngineError(BRDB_BADSIGNATURE, table);
    TOldDataHeader old = TOldDataHeader::Decode(image);
    // The old header is translated, so callers need not know the old layouts.
    PresentOldDataHeader(old, currentDigest).Encode(header.data());
    try {
      if (old.Encrypted != 0) p = session.RequirePassword(old.Password, table, GetDatabaseName());
    } catch (...) {
      // The decoded password text is wiped on the failing path here and on the normal path below,
      // so it does not stay in memory.
      std::fill(old.Password.begin(), old.Password.end(), '\0');
      throw;
    }
    std::fill(old.Password.begin(), old.Password.end(), '\0');
  } else {
    RaiseEngineError(BRDB_BADSIGNATURE, table);
  }
  // p is null for an unencrypted table, and the password then remains empty.
  if (p != nullptr) password = Utf8Cut(p->Text(), maxLength);
}

}  // namespace brdb
