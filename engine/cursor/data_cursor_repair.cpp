// Verification and repair of a closed table (TDataCursor::RepairTable).
//
// One run opens the table exclusively in repair mode, checks and mends the
// three file headers, walks every physical record once (RecordID, hash,
// BLOB references and chains, agreement with every index and the
// full-text index), checks each index's page tree, rebuilds the indexes
// when anything disagrees, and finally corrects the counters of the data
// header. Damage is never raised: it becomes a log line and a false
// result. Every walk is bounded by what the files hold, so a damaged file
// cannot make the run loop, read outside a file or allocate without bound.
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <set>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/format_io.h"
#include "engine/storage/local_table_files.h"

namespace brdb {
namespace {

// The blocks a check may visit: those the header counts and the file
// holds. A damaged header may claim billions of blocks; the marks kept per
// block must not follow it.
uint32_t BlocksToCheck(TBlobFile& store) {
  if (!store.IsOpen()) return 0;
  const uint32_t counted = store.BlockCount();
  const int64_t blockSize = store.GetBufferSize();
  const int64_t size = store.GetFileSize();
  if (blockSize <= 0 || size <= store.GetDataStart()) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(counted, (size - store.GetDataStart()) / blockSize));
}
using fmt::GetU32;
using fmt::PutU32;

constexpr size_t kMaxLogLine = 255;

std::string NowText() { return FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()); }

std::string Num(int64_t v) { return std::to_string(v); }

int32_t AsSigned(uint32_t v) { return static_cast<int32_t>(v); }
int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

}  // namespace

// The working state of one verify or repair run.
class TDataCursor::TTableRepair {
 public:
  TTableRepair(TDataCursor& c, bool verifyOnly, bool adoptStamps, bool force)
      : c_(c), verify_(verifyOnly), adopt_(adoptStamps), force_(force && !verifyOnly) {}

  bool Run();

 private:
  std::string Fixed() const { return verify_ ? "" : ", error fixed"; }
  std::string Step(const char* verifyText, const char* repairText) const { return verify_ ? verifyText : repairText; }
  std::string RecordText(uint32_t n, uint32_t id) const {
    return "physical record # " + Num(n) + " (logical record ID of " + Num(id) + ")";
  }
  void OpenTable();
  static bool IndexFileMayBeAtFault(uint16_t code);
  bool MoveIndexFileAside();
  void PutIndexFileBack();
  void KeepReadableIndexDefinitions();
  void CheckHeaders();
  void CheckRecordFreeList();
  uint32_t RecordsInFile();
  bool CheckBlobGeometry();
  void ExamineRecords();
  void ExamineRecord(uint32_t n, std::vector<uint8_t>& rec);
  bool CheckStringValues(uint32_t n, uint32_t id, std::vector<uint8_t>& rec);
  bool MarkBlobChain(int32_t& firstBlock, uint32_t n, uint32_t id, bool quiet);
  void CheckBlobFreeList();
  void CheckIndexTrees();
  void RebuildIndexes();
  void RemoveDuplicateRecord(uint32_t n, std::vector<uint8_t>& rec);
  void CheckCounters();
  int32_t SecondaryCount() { return c_.GetSecondaryIndexCount(); }
  uint32_t BlobBlockCount() { return BlocksToCheck(c_.Files().Blob()); }

  TDataCursor& c_;
  const bool verify_;
  const bool adopt_;
  const bool force_;
  bool result_ = true;
  bool indexesValid_ = true;
  bool indexFileReplaced_ = false;
  // Findings made while the table was opened, logged with the headers.
  std::vector<std::string> openFindings_;
  bool layoutOk_ = true;  // every field lies inside the record length
  std::set<uint32_t> ids_;
  int32_t nextId_ = 0;
  uint32_t startLastId_ = 0;
  uint32_t maxId_ = 0;
  uint32_t maxAutoInc_ = 0;
  uint32_t liveCount_ = 0;
  uint32_t lastRecord_ = 0;
  // The chain (numbered from 1 in the order met) that uses each BLOB block
  // of a live record, 0 for none; complete only when every record could be
  // examined.
  std::vector<uint32_t> blobOwner_;
  uint32_t chainCount_ = 0;
  bool everyRecordExamined_ = true;
};

// --- Callbacks and log ------------------------------------------------------------------

void TDataCursor::SetLogCallback(void* userData, TLogRoutine routine) {
  logUserData_ = userData;
  logRoutine_ = routine;
}

void TDataCursor::SetStepProgressCallback(void* userData, TStepProgressRoutine routine) {
  stepUserData_ = userData;
  stepRoutine_ = routine;
}

void TDataCursor::LogRepairLine(const std::string& line) {
  if (logRoutine_ != nullptr) logRoutine_(logUserData_, Utf8Cut(line, kMaxLogLine));
}

void TDataCursor::ReportStep(const std::string& step, int32_t percent, int32_t& lastReported) {
  if (stepRoutine_ == nullptr) return;
  const int32_t every = std::max<int32_t>(1, GetProgressStep());
  if (percent == 100 ? lastReported < 100 : percent - lastReported >= every) {
    lastReported = percent;
    stepRoutine_(stepUserData_, step, percent);
  }
}

// --- Entry point ---------------------------------------------------------------------------

bool TDataCursor::RepairTable(const TRepairOptions& options) {
  const bool verifyOnly = options.VerifyOnly, adoptBlobStamps = options.AdoptBlobStamps,
             forceIndexRebuild = options.ForceIndexRebuild;
  CommitForTableOperation();
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (!Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (!verifyOnly && Options.ReadOnly) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
  if (remote_) return remote_->RepairTable(verifyOnly, adoptBlobStamps, forceIndexRebuild);
  TTableRepair run(*this, verifyOnly, adoptBlobStamps, forceIndexRebuild);
  return run.Run();
}

bool TDataCursor::TTableRepair::Run() {
  c_.Options.RepairMode = true;
  try {
    OpenTable();
  } catch (...) {
    c_.Options.RepairMode = false;
    throw;
  }
  std::exception_ptr failure;
  try {
    c_.Files().SetFindingLog([this](const std::string& text) { c_.LogRepairLine(text); });
    c_.LogRepairLine(Step("Verification of table ", "Repair of table ") + c_.GetDisplayName() + " started at " +
                     NowText());
    CheckHeaders();
    ExamineRecords();
    CheckBlobFreeList();
    if (indexesValid_ && !force_ && liveCount_ > 0) CheckIndexTrees();
    if (force_ || !indexesValid_) RebuildIndexes();
    CheckCounters();
    c_.LogRepairLine(Step("Verification of table ", "Repair of table ") + c_.GetDisplayName() + " completed at " +
                     NowText());
    if (!verify_) c_.Table->FlushBuffers(false, true, true, c_.Files().Blob().IsOpen(), true);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    c_.Files().SetFindingLog(nullptr);
  } catch (...) {
  }
  try {
    c_.tree_.SelectNone(kNaturalOrder);
    c_.CloseCursor(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  c_.Options.RepairMode = false;
  if (failure) std::rethrow_exception(failure);
  return result_;
}

// Opens the table. A repair whose index file cannot even be opened (a
// foreign or garbage header) moves it to its backup name and opens again,
// so that the index file is made anew and rebuilt from the records. A
// verification raises the open error, a missing index file included.
void TDataCursor::TTableRepair::OpenTable() {
  // A swap a dead process left half done is finished first, as opening
  // does: until then a file of the table may be missing only because it
  // still has its temporary name.
  c_.RecoverInterruptedSwap();
  // Opening makes a missing index file anew; a verification writes
  // nothing, so it reports the missing file as the open error instead.
  if (verify_) {
    TDataEngine& engine = c_.GetSession().Engine();
    const TEngineSettings& s = engine.Settings;
    const bool inMemory = c_.Directory.IsInMemory();
    const std::string base = c_.Directory.Path() + c_.TableName;
    if (engine.FileExists(base + s.TableDataExtension, inMemory) &&
        !engine.FileExists(base + s.TableIndexExtension, inMemory))
      RaiseEngineError(BRDB_OSENOENT, c_.GetDisplayName());
  }
  try {
    c_.OpenCursor();
    return;
  } catch (const EBRDBEngineError& e) {
    if (verify_ || !IndexFileMayBeAtFault(e.ErrorCode()) || !MoveIndexFileAside()) throw;
  }
  indexFileReplaced_ = true;
  try {
    c_.OpenCursor();
  } catch (...) {
    // The table does not open without its index file either: the index
    // file was not the cause, and a refused repair changes nothing.
    PutIndexFileBack();
    throw;
  }
  try {
    KeepReadableIndexDefinitions();
  } catch (...) {
    c_.Options.RepairMode = false;
    try {
      c_.CloseCursor(false);
    } catch (...) {
    }
    throw;
  }
}

// The index file that could not be opened (now the backup file) may still
// hold most index definitions: a damaged version byte or signature, a
// damaged secondary count or a file cut short leaves the descriptors that
// precede the damage readable. Every descriptor read whole enough (up to
// its last key field) goes into the new index file, where the header check
// examines it like any other and the rebuild fills it; every index that
// the file names but whose definition cannot be read is logged by name
// (by slot where even the name is gone).
void TDataCursor::TTableRepair::KeepReadableIndexDefinitions() {
  TDataEngine& engine = c_.GetSession().Engine();
  const TEngineSettings& s = engine.Settings;
  const bool inMemory = c_.Directory.IsInMemory();
  std::vector<uint8_t> bytes;
  {
    TEngineFile backup(engine.Files());
    backup.Name = c_.Directory.Path() + c_.TableName + s.TableIndexBackupExtension;
    backup.InMemory = inMemory;
    backup.ReadOnly = true;
    backup.Open();
    const int64_t size = std::min<int64_t>(backup.GetFileSize(), kIndexDataStart);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (!bytes.empty()) bytes.resize(static_cast<size_t>(backup.ReadBufferAt(0, bytes.data(), size, true)));
    backup.Close();
  }
  TLocalTableFiles& files = c_.Files();
  // Header and descriptor area are each enciphered as one buffer; a cut
  // area deciphers as far as it reaches in whole cipher blocks.
  const size_t headerBytes = std::min(bytes.size(), kIndexHeaderSize);
  const size_t areaBytes = bytes.size() > kIndexHeaderSize ? bytes.size() - kIndexHeaderSize : 0;
  if (files.IsEncrypted()) {
    if (headerBytes == kIndexHeaderSize) files.DecryptBuffer(bytes.data(), kIndexHeaderSize);
    const size_t whole = areaBytes / 8 * 8;
    if (whole > 0) files.DecryptBuffer(bytes.data() + kIndexHeaderSize, whole);
  }
  const bool countKnown = headerBytes == kIndexHeaderSize && bytes[33] <= kMaxSecondaryIndexes;
  const size_t expected = countKnown ? bytes[33] : kMaxSecondaryIndexes;

  // Descriptor of a slot: whole when its bytes reach its last key field.
  auto readSlot = [&](size_t slot, TIndexDescriptor& d, std::string& name) -> bool {
    const size_t start = kIndexHeaderSize + slot * kIndexDescriptorSize;
    const size_t have = bytes.size() > start ? std::min(bytes.size() - start, kIndexDescriptorSize) : 0;
    std::vector<uint8_t> image(kIndexDescriptorSize, 0);
    if (have > 0) std::memcpy(image.data(), bytes.data() + start, have);
    name.clear();
    if (have > 0 && image[0] <= kMaxIndexNameLength && have > image[0])
      name.assign(reinterpret_cast<const char*>(image.data()) + 1, image[0]);
    if (have <= 130) return false;
    d = TIndexDescriptor::Decode(image.data());
    return have >= 259 + 2 * static_cast<size_t>(std::min<uint8_t>(d.KeyFieldCount, kMaxIndexKeyFields));
  };
  // Logged with the header findings, after the start line.
  auto lost = [&](size_t slot, const std::string& name) {
    openFindings_.push_back("Unreadable index definition for index " +
                            (name.empty() ? "# " + Num(static_cast<int64_t>(slot)) : name) +
                            ", error fixed and index removed");
    result_ = false;
  };

  TIndexFile& index = files.Index();
  TIndexDescriptor d;
  std::string name;
  if (readSlot(kPrimaryIndexSlot, d, name)) {
    if (!IsBlankDescriptor(d)) index.SetIndexDescriptor(kPrimaryIndexSlot, d);
  } else {
    lost(kPrimaryIndexSlot, name.empty() ? "Primary" : name);
  }
  size_t kept = 0;
  for (size_t slot = 1; slot <= expected; ++slot) {
    if (!readSlot(slot, d, name)) {
      // Without a count the descriptors end where the file does.
      if (countKnown || !name.empty()) lost(slot, name);
      if (!countKnown) break;
      continue;
    }
    if (IsBlankDescriptor(d)) {
      if (!countKnown) break;
      lost(slot, name);
      continue;
    }
    index.SetIndexDescriptor(++kept, d);
  }
  index.SetSecondaryIndexCount(static_cast<uint8_t>(kept));
  if (readSlot(kFullTextIndexSlot, d, name)) {
    if (!IsBlankDescriptor(d)) index.SetIndexDescriptor(kFullTextIndexSlot, d);
  } else {
    lost(kFullTextIndexSlot, kFullTextIndexName);
  }
}

// Refusals that say nothing about the index file's contents: a missing
// password, the table in use or locked, no rights, a missing data file.
// Moving the index file aside for them would only damage the table.
bool TDataCursor::TTableRepair::IndexFileMayBeAtFault(uint16_t code) {
  switch (code) {
    case BRDB_NOTSUFFTABLERIGHTS:
    case BRDB_INVALIDPASSWORD:
    case BRDB_TABLEOPEN:
    case BRDB_NEEDEXCLACCESS:
    case BRDB_LOCKED:
    case BRDB_OSENOENT:
    case BRDB_OSEMFILE:
    case BRDB_OSEACCES:
    case BRDB_OSENOMEM:
      return false;
    default:
      return true;
  }
}

// Undoes MoveIndexFileAside: the index file made by the failed open is
// removed and the original takes its name again.
void TDataCursor::TTableRepair::PutIndexFileBack() {
  indexFileReplaced_ = false;
  TDataEngine& engine = c_.GetSession().Engine();
  const TEngineSettings& s = engine.Settings;
  TFileRegistries& files = engine.Files();
  const bool inMemory = c_.Directory.IsInMemory();
  const std::string base = c_.Directory.Path() + c_.TableName;
  const std::string index = base + s.TableIndexExtension;
  const std::string backup = base + s.TableIndexBackupExtension;
  if (!files.FileExists(backup, inMemory)) return;
  if (files.FileExists(index, inMemory) && files.DeleteFile(index, inMemory) != 0) return;
  files.RenameFile(backup, inMemory, index);
}

bool TDataCursor::TTableRepair::MoveIndexFileAside() {
  TDataEngine& engine = c_.GetSession().Engine();
  const TEngineSettings& s = engine.Settings;
  TFileRegistries& files = engine.Files();
  const bool inMemory = c_.Directory.IsInMemory();
  const std::string base = c_.Directory.Path() + c_.TableName;
  const std::string index = base + s.TableIndexExtension;
  const std::string backup = base + s.TableIndexBackupExtension;
  if (!files.FileExists(base + s.TableDataExtension, inMemory) || !files.FileExists(index, inMemory)) return false;
  if (files.FileExists(backup, inMemory) && files.DeleteFile(backup, inMemory) != 0) return false;
  return files.RenameFile(index, inMemory, backup) == 0;
}

// --- Headers ---------------------------------------------------------------------------------

void TDataCursor::TTableRepair::CheckHeaders() {
  const std::string step = Step("Verifying headers", "Repairing headers");
  int32_t last = -1;
  c_.ReportStep(step, 0, last);
  for (const std::string& line : openFindings_) c_.LogRepairLine(line);
  TLocalTableFiles& files = c_.Files();
  TDataFile& data = files.Data();
  CheckRecordFreeList();
  const bool dataOk = data.RepairHeader(&c_, verify_);
  if (!verify_ && data.Header().RecordLength != c_.RecordSize) {
    // The record length was mended: the cached records and the cursor's
    // buffers take the new geometry.
    data.FreeAllBuffers();
    c_.RecordSize = data.Header().RecordLength;
    c_.CurrentRecord.assign(c_.RecordSize, 0);
    c_.OldRecord.assign(c_.RecordSize, 0);
    c_.NewRecord.assign(c_.RecordSize, 0);
    c_.HashRecord.assign(c_.RecordSize, 0);
  }
  c_.LoadFieldDefinitions();
  const bool indexOk = files.Index().RepairHeader(&c_, verify_);
  bool blobOk = true;
  // Open also when the header counts no BLOB fields but the definitions
  // hold some (see OpenFiles): the records' chains are read all the same.
  if (files.Blob().IsOpen()) {
    blobOk = CheckBlobGeometry();
    blobOk = files.Blob().RepairHeader(&c_, verify_) && blobOk;
  }
  result_ = result_ && dataOk && indexOk && blobOk;
  indexesValid_ = indexOk && !indexFileReplaced_ && !c_.Table->IndexRecreated();
  // A verified (not mended) header may place fields beyond the record
  // length: keys cannot be built from such records.
  for (const TFieldDefinition& f : c_.FieldDefs) {
    if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > c_.RecordSize) layoutOk_ = false;
  }
  if (!layoutOk_) indexesValid_ = false;
  try {
    c_.LoadTextIndexParams();
  } catch (const std::exception&) {
    c_.LogRepairLine("Invalid or corrupt text indexing parameters in index" + Fixed());
    result_ = false;
    // The defaults take their place; a verification goes on with them
    // without writing them.
    c_.SetDefaultTextIndexParams();
    if (verify_) c_.TextParamsChanged = false;
    if (!verify_) {
      indexesValid_ = false;
    }
  }
  c_.ReportStep(step, 100, last);
}

// Physical records the data file holds whole, never more than the header
// counts.
uint32_t TDataCursor::TTableRepair::RecordsInFile() {
  TDataFile& data = c_.DataFile();
  const uint32_t length = data.Header().RecordLength;
  const int64_t start = DataStartFor(data.GetFieldCount());
  const int64_t size = data.GetFileSize();
  if (length < kRecordHeaderSize || c_.RecordSize < kRecordHeaderSize || size <= start) return 0;
  const uint64_t fileRecords = static_cast<uint64_t>(size - start) / length;
  return static_cast<uint32_t>(
      std::min<uint64_t>(fileRecords, static_cast<uint64_t>(std::max<int32_t>(data.GetBufferCount(), 0))));
}

// The BLOB block size lives only in the data header, yet the BLOB file's
// blocks show it: the first block of every live record's chain lies at a
// multiple of it and carries the record's stamp. A stored size that the
// blocks contradict (out of range, or beaten by another size that the file
// is a whole number of blocks of and more records' first blocks agree
// with) is a finding; the size the blocks agree with best replaces it
// (only in memory when verifying, so that the blocks are read right).
// Then a BLOB header that could not be read is rebuilt from the file and
// the data header's signature.
bool TDataCursor::TTableRepair::CheckBlobGeometry() {
  TLocalTableFiles& files = c_.Files();
  TDataFile& data = files.Data();
  TBlobFile& blob = files.Blob();
  bool sound = true;
  const uint32_t stored = data.GetBlobBlockSize();
  const int64_t size = blob.GetFileSize();
  const int64_t room = size - static_cast<int64_t>(kBlobHeaderSize);

  // First blocks and stamps named by live records (a sample is enough).
  constexpr size_t kSample = 64;
  std::vector<std::pair<uint32_t, uint32_t>> refs;
  std::vector<uint8_t> rec;
  const uint32_t records = RecordsInFile();
  for (uint32_t n = 1; n <= records && refs.size() < kSample; ++n) {
    try {
      c_.ReadRecordImage(n, rec);
    } catch (const std::exception&) {
      continue;
    }
    if (GetRecordStatus(rec.data()) == kRecordDeleted) continue;
    for (const TFieldDefinition& f : c_.FieldDefs) {
      if (f.DataType != kTypeBlob || static_cast<size_t>(f.Offset) + 9 > rec.size()) continue;
      const uint8_t* value = rec.data() + f.Offset;
      const int32_t block = GetI32(value + 1);
      if (value[0] != 0 && block > 0) refs.emplace_back(static_cast<uint32_t>(block), GetU32(value + 5));
    }
  }
  // How many of them find their first block where size puts it.
  auto agreeing = [&](uint32_t blockSize) {
    int64_t hits = 0;
    const int64_t blocks = room > 0 ? room / blockSize : 0;
    uint8_t head[24];
    for (const auto& [block, stamp] : refs) {
      if (block > blocks) continue;
      const int64_t at = static_cast<int64_t>(kBlobHeaderSize) + static_cast<int64_t>(block - 1) * blockSize;
      if (blob.ReadBufferAt(at, head, sizeof head, true) != static_cast<int64_t>(sizeof head)) continue;
      if (files.IsEncrypted()) files.DecryptBuffer(head, sizeof head);
      const uint32_t used = fmt::GetU16(head + 8);
      if (GetU32(head) == 0 && GetU32(head + 10) == stamp && GetI32(head + 14) > 0 &&
          used <= blockSize - kBlockHeaderSize)
        ++hits;
    }
    return hits;
  };
  const bool storedInRange = stored >= kMinBlobBlockSize && stored <= kMaxBlobBlockSize;
  uint32_t best = storedInRange ? stored : 0;
  int64_t bestHits = storedInRange ? agreeing(stored) : -1;
  if (room > 0) {
    for (uint32_t b = kMinBlobBlockSize; b <= kMaxBlobBlockSize; ++b) {
      if (b == stored || room % b != 0) continue;
      const int64_t hits = agreeing(b);
      if (hits > bestHits) {
        best = b;
        bestHits = hits;
      }
    }
  }
  if (best == 0) best = TFormatTableDefinition().BlobBlockSize;  // nothing to go by: the default
  if (best != stored) {
    c_.LogRepairLine("Invalid BLOB block size in table header" + Fixed());
    sound = false;
    files.SetBlobBlockSizeOverride(best);
    if (!verify_) data.SetBlobBlockSize(best);
    blob.FreeAllBuffers();
    blob.PrepareCache();
  }
  if (blob.HeaderDamaged()) {
    c_.LogRepairLine("Invalid BLOB file header" + Fixed());
    sound = false;
    blob.RebuildHeader(data.Header().SignatureDigest, !verify_);
  }
  return sound;
}

// The free-record list of the data header must lead through deleted
// records only, each once: a process killed after writing a record taken
// from the list but before the header leaves the header naming a live
// record, and the next append would fail on it (or worse, take it). The
// header repair empties the list and the record walk links every deleted
// record again, so repairing mends it; this check makes verification see
// it; so does a deleted record that the list misses. It runs before the
// header repair, on the header as stored, and only when the record
// geometry can be trusted.
void TDataCursor::TTableRepair::CheckRecordFreeList() {
  TDataFile& data = c_.DataFile();
  const uint32_t length = data.Header().RecordLength;
  if (length != c_.RecordSize || length < kRecordHeaderSize) return;
  const int64_t start = DataStartFor(data.GetFieldCount());
  const int64_t size = data.GetFileSize();
  const uint64_t fileRecords = size > start ? static_cast<uint64_t>(size - start) / length : 0;
  const uint32_t records = static_cast<uint32_t>(
      std::min<uint64_t>(fileRecords, static_cast<uint64_t>(std::max<int32_t>(data.GetBufferCount(), 0))));
  std::vector<bool> seen(static_cast<size_t>(records) + 1, false);
  std::vector<uint8_t> rec;
  bool damaged = false;
  try {
    for (uint32_t n = data.Header().FirstFreeRecord; n != 0 && !damaged;) {
      if (n > records || seen[n]) {
        damaged = true;
        break;
      }
      seen[n] = true;
      c_.ReadRecordImage(n, rec);
      if (GetRecordStatus(rec.data()) != kRecordDeleted) damaged = true;
      n = GetRecordLink(rec.data());
    }
    // A deleted record off the list is never used again: the file only grows.
    for (uint32_t n = 1; n <= records && !damaged; ++n) {
      if (seen[n]) continue;
      c_.ReadRecordImage(n, rec);
      if (GetRecordStatus(rec.data()) == kRecordDeleted) damaged = true;
    }
  } catch (const std::exception&) {
    damaged = true;
  }
  if (!damaged) return;
  c_.LogRepairLine("Invalid free record list" + Fixed());
  result_ = false;
}

// --- Records ---------------------------------------------------------------------------------

void TDataCursor::TTableRepair::ExamineRecords() {
  TDataFile& data = c_.DataFile();
  startLastId_ = data.GetLastRecordID();
  nextId_ = AsSigned(startLastId_);
  // Never more records than the file holds, whatever the header says.
  uint64_t fileRecords = 0;
  const uint32_t length = data.Header().RecordLength;
  const int64_t start = DataStartFor(data.GetFieldCount());
  const int64_t size = data.GetFileSize();
  if (length >= kRecordHeaderSize && size > start) fileRecords = static_cast<uint64_t>(size - start) / length;
  lastRecord_ = static_cast<uint32_t>(
      std::min<uint64_t>(fileRecords, static_cast<uint64_t>(std::max<int32_t>(data.GetBufferCount(), 0))));
  if (c_.RecordSize < kRecordHeaderSize) lastRecord_ = 0;

  const std::string step = Step("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data");
  int32_t last = -1;
  c_.ReportStep(step, 0, last);
  std::vector<uint8_t> rec;
  for (uint32_t n = 1; n <= lastRecord_; ++n) {
    uint32_t id = 0;
    try {
      c_.ReadRecordImage(n, rec);
      id = GetRecordIDOf(rec.data());
      ExamineRecord(n, rec);
    } catch (const std::exception& e) {
      c_.LogRepairLine("Unexpected error '" + std::string(e.what()) + "'" +
                       Step(" during verification for ", " during repair for ") + RecordText(n, id) + ", " +
                       Step("continuing with verification", "continuing with repair"));
      result_ = false;
      everyRecordExamined_ = false;
    }
    c_.ReportStep(step, static_cast<int32_t>(static_cast<uint64_t>(n) * 100 / lastRecord_), last);
  }
  c_.ReportStep(step, 100, last);
}

void TDataCursor::TTableRepair::ExamineRecord(uint32_t n, std::vector<uint8_t>& rec) {
  TDataFile& data = c_.DataFile();
  bool changed = false;
  uint32_t id = GetRecordIDOf(rec.data());
  if (id == 0 || ids_.count(id) != 0) {
    c_.LogRepairLine("Record ID " + Num(id) + " for physical record # " + Num(n) +
                     (verify_ ? " is invalid" : " is invalid, error fixed"));
    // The table's counter may be damaged too: the new id must not be one
    // an earlier record already holds.
    if (verify_) {
      do nextId_ = NextWrappedNumber(nextId_);
      while (ids_.count(static_cast<uint32_t>(nextId_)) != 0);
      id = static_cast<uint32_t>(nextId_);
    } else {
      do id = data.NextRecordID();
      while (id == 0 || ids_.count(id) != 0);
    }
    SetRecordIDOf(rec.data(), id);
    changed = true;
    result_ = false;
  }
  ids_.insert(id);
  maxId_ = std::max(maxId_, id);

  const uint32_t blobCount = BlobBlockCount();
  if (GetRecordStatus(rec.data()) == kRecordDeleted) {
    for (const TFieldDefinition& f : c_.FieldDefs) {
      if (f.DataType != kTypeBlob || static_cast<size_t>(f.Offset) + 9 > rec.size()) continue;
      if (GetI32(rec.data() + f.Offset + 1) == 0) continue;
      c_.LogRepairLine("Invalid BLOB offset into BLOB file for " + RecordText(n, id) + Fixed());
      result_ = false;
      rec[f.Offset] = 0;
      PutI32(rec.data() + f.Offset + 1, 0);
      PutU32(rec.data() + f.Offset + 5, 0);
      changed = true;
    }
    if (!verify_) {
      if (changed) c_.WriteRecordImage(n, rec.data());
      data.DeleteRecord(n);
    }
    return;
  }

  const TDigest16 hash = c_.ComputeRecordHash(rec.data());
  const bool hashOk = hash == GetRecordHashOf(rec.data());
  if (!hashOk) {
    c_.LogRepairLine("Checksum for " + RecordText(n, id) + " is invalid and the data is most likely corrupted" +
                     Fixed());
    result_ = false;
    SetRecordHashOf(rec.data(), hash);
    changed = true;
  }
  // A mended value changes the record's bytes: its checksum follows them.
  if (CheckStringValues(n, id, rec)) {
    SetRecordHashOf(rec.data(), c_.ComputeRecordHash(rec.data()));
    changed = true;
  }
  ++liveCount_;

  if (indexesValid_ && !force_) {
    try {
      TKey key{};
      for (int32_t i = 0; i <= SecondaryCount() && indexesValid_; ++i) {
        c_.SetCurrentIndex(i);
        c_.BuildKey(rec.data(), key.data());
        if (!c_.SeekKey(key.data(), false) || c_.PhysicalRecordNo != static_cast<int32_t>(n)) indexesValid_ = false;
      }
    } catch (const std::exception&) {
      indexesValid_ = false;
    }
  }

  for (const TFieldDefinition& f : c_.FieldDefs) {
    if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > rec.size()) continue;
    uint8_t* value = rec.data() + f.Offset;
    if (f.DataType == kTypeInteger && f.SubType == kSubTypeAutoInc) {
      const int32_t v = GetI32(value + 1);
      if (value[0] != 0 && v > 0) maxAutoInc_ = std::max(maxAutoInc_, static_cast<uint32_t>(v));
      continue;
    }
    if (f.DataType != kTypeBlob || f.PhysicalSize < 8) continue;
    int32_t block = GetI32(value + 1);
    if (block == 0) continue;
    const int32_t before = block;
    bool chainOk = true;
    if (value[0] == 0 || block < 0 || static_cast<uint32_t>(block) > blobCount) {
      c_.LogRepairLine("Invalid BLOB offset into BLOB file for " + RecordText(n, id) + Fixed());
      result_ = false;
      if (!verify_) {
        if (value[0] == 0) PutU32(value + 5, 0);
        block = 0;
      }
    } else if (!c_.CheckBlobChain(verify_, block, adopt_, id, n, GetU32(value + 5))) {
      result_ = false;
      chainOk = false;
    }
    // A verified chain that failed its check may run into other chains'
    // blocks: that is the finding already reported.
    if (block > 0 && !MarkBlobChain(block, n, id, verify_ && !chainOk)) result_ = false;
    if (!verify_ && block != before) {
      PutI32(value + 1, block);
      if (block == 0) value[0] = 0;
      changed = true;
    }
  }

  if (indexesValid_ && !force_) {
    try {
      if (!c_.VerifyRecordTextKeys(rec.data())) indexesValid_ = false;
    } catch (const std::exception&) {
      indexesValid_ = false;
    }
  }
  if (!verify_ && changed) c_.WriteRecordImage(n, rec.data());
}

// A string value ends in a zero byte inside its field (the field's last
// byte at the latest). One that runs to the field's end is a finding; the
// repair cuts it on a character boundary before that byte. Returns whether
// the record was changed.
bool TDataCursor::TTableRepair::CheckStringValues(uint32_t n, uint32_t id, std::vector<uint8_t>& rec) {
  bool mended = false;
  for (const TFieldDefinition& f : c_.FieldDefs) {
    if (f.DataType != kTypeString || f.PhysicalSize == 0) continue;
    if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > rec.size()) continue;
    uint8_t* flag = rec.data() + f.Offset;
    char* text = reinterpret_cast<char*>(flag + 1);
    if (*flag == 0 || text[f.PhysicalSize - 1] == 0) continue;
    c_.LogRepairLine("String value without terminating zero for field " + f.Name + " in " + RecordText(n, id) +
                     Fixed());
    result_ = false;
    if (verify_) continue;
    const std::string_view value(text, strnlen(text, f.PhysicalSize));
    const size_t keep = Utf8CutPoint(value, static_cast<size_t>(f.PhysicalSize) - 1u);
    std::memset(text + keep, 0, f.PhysicalSize - keep);
    if (keep == 0) *flag = 0;  // an empty string is null
    mended = true;
  }
  return mended;
}

// --- BLOB chains ---------------------------------------------------------------------------------

// Marks the blocks of a live record's chain (as checked, and when repairing
// as mended) as in use by this chain. A block that an earlier chain uses
// already is a finding: the earlier chain keeps it, and the repair ends
// this chain before it (or empties the value when its first block is
// shared), so that freeing either value cannot free the other's blocks.
// Bounded by the blocks of the file: the walk stops at a number outside it
// or at a block met before. Returns false on a finding; quiet: the chain
// was reported already, only its blocks are marked.
bool TDataCursor::TTableRepair::MarkBlobChain(int32_t& firstBlock, uint32_t n, uint32_t id, bool quiet) {
  TBlobFile& store = c_.Files().Blob();
  const uint32_t count = BlobBlockCount();
  if (blobOwner_.size() != static_cast<size_t>(count) + 1) blobOwner_.assign(static_cast<size_t>(count) + 1, 0);
  const uint32_t chain = ++chainCount_;
  const uint32_t first = static_cast<uint32_t>(firstBlock);
  TBlockImage block;
  uint32_t prior = 0;
  int64_t kept = 0;
  for (uint32_t b = first; b >= 1 && b <= count;) {
    if (blobOwner_[b] == chain) return true;  // a loop of its own, reported by the chain check
    if (blobOwner_[b] != 0) {
      if (quiet) return true;
      c_.LogRepairLine("BLOB block shared with another record in BLOB file for " + RecordText(n, id) + Fixed());
      if (verify_) return false;
      if (prior == 0) {
        firstBlock = 0;
        return false;
      }
      store.ReadBlock(prior, block);
      block.NextBlock = 0;
      store.WriteBlock(prior, block);
      store.ReadBlock(first, block);
      block.BlobSize = static_cast<uint32_t>(kept);
      store.WriteBlock(first, block);
      return false;
    }
    blobOwner_[b] = chain;
    try {
      store.ReadBlock(b, block);
    } catch (const EBRDBEngineError&) {
      return true;  // undecodable: the chain check reported it
    }
    kept += block.GetUsedSize();
    prior = b;
    b = block.NextBlock;
  }
  return true;
}

// The free-block list must stay inside the file, hold no block twice and
// no block of a live chain: a process killed between writing reused blocks
// and the BLOB header leaves the header's list running through blocks
// that now hold data, and the next allocation would hand them out again.
// Repairing, a damaged list is built anew from the blocks no live chain
// uses (empty when a record could not be examined, so that no block in use
// is ever put on it). A block in no chain and not on the list is a finding
// too, and is taken back.
void TDataCursor::TTableRepair::CheckBlobFreeList() {
  TLocalTableFiles& files = c_.Files();
  if (!files.HasBlobFields() || !files.Blob().IsOpen()) return;
  TBlobFile& store = files.Blob();
  const uint32_t count = BlobBlockCount();
  if (blobOwner_.size() != static_cast<size_t>(count) + 1) blobOwner_.assign(static_cast<size_t>(count) + 1, 0);
  std::vector<bool> listed(static_cast<size_t>(count) + 1, false);
  bool damaged = false;
  TBlockImage block;
  for (uint32_t n = store.GetFirstFreeBlock(); n != 0;) {
    if (n > count || listed[n] || blobOwner_[n] != 0) {
      damaged = true;
      break;
    }
    listed[n] = true;
    try {
      store.ReadBlock(n, block);
    } catch (const EBRDBEngineError&) {
      damaged = true;  // a block whose header cannot be decoded
      break;
    }
    n = block.NextBlock;
  }
  // A block in no chain and not on the list is lost to every later value.
  // Only when every record was examined is a block known to be in no chain.
  bool unlisted = false;
  if (everyRecordExamined_ && layoutOk_)
    for (uint32_t n = 1; n <= count && !unlisted; ++n) unlisted = blobOwner_[n] == 0 && !listed[n];
  if (damaged || unlisted) {
    c_.LogRepairLine("Invalid free BLOB block list" + Fixed());
    result_ = false;
  }
  if (verify_) return;
  if (!everyRecordExamined_ || !layoutOk_) {
    if (damaged) store.SetFirstFreeBlock(0);
    return;
  }
  if (!damaged && !unlisted) return;
  // Free blocks are written anew rather than read first: a block left
  // over from damage may not even decode.
  store.SetFirstFreeBlock(0);
  for (uint32_t n = count; n >= 1; --n) {
    if (blobOwner_[n] != 0) continue;
    TBlockImage free;
    free.NextBlock = store.GetFirstFreeBlock();
    store.ResetBlock(n, free);
    store.SetFirstFreeBlock(n);
  }
}

bool TDataCursor::CheckBlobChain(bool verifyOnly, int32_t& firstBlock, bool adoptStamps, uint32_t recordId,
                                 uint32_t physicalRecordNo, uint32_t stamp) {
  if (firstBlock == 0) return true;
  TBlobFile& store = Files().Blob();
  const uint32_t count = BlocksToCheck(store);
  const std::string where = "physical record # " + Num(physicalRecordNo) + " (logical record ID of " +
                            Num(recordId) + (verifyOnly ? ")" : "), error fixed");
  auto log = [&](const char* head) { LogRepairLine(std::string(head) + where); };
  if (firstBlock < 0 || static_cast<uint32_t>(firstBlock) > count) {
    log("Invalid BLOB offset in BLOB file for ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  const size_t payload = store.PayloadSize();
  const uint32_t firstNo = static_cast<uint32_t>(firstBlock);
  // A block whose own header is damaged (more bytes used than it holds)
  // cannot be read: the chain ends before it, as at a bad pointer.
  auto readable = [&](uint32_t number, TBlockImage& block) {
    try {
      store.ReadBlock(number, block);
      return true;
    } catch (const EBRDBEngineError& e) {
      if (e.ErrorCode() != BRDB_MEMOCORRUPT) throw;
      return false;
    }
  };
  TBlockImage first;
  if (!readable(firstNo, first)) {
    log("Invalid BLOB offset in BLOB file for ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  if (first.BlobStamp != stamp) {
    if (!adoptStamps) {
      log("Invalid BLOB offset in BLOB file for ");
      if (!verifyOnly) firstBlock = 0;
      return false;
    }
    if (!verifyOnly) {
      first.BlobStamp = stamp;
      first.MarkModified();
    }
  }
  if (!verifyOnly && first.PriorBlock != 0) first.PriorBlock = 0;
  if (!verifyOnly) store.WriteBlock(firstNo, first);
  const int64_t total = static_cast<int32_t>(first.BlobSize);
  if (total <= 0) {
    log("BLOB size mismatch in BLOB file for ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  int64_t sum = 0;
  uint32_t currentNo = firstNo;
  TBlockImage current = first;
  // Each step visits a new block or ends, so at most count steps: a loop
  // through earlier blocks (even of empty blocks) cannot run on.
  std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
  seen[currentNo] = true;
  while (current.NextBlock != 0) {
    const uint32_t next = current.NextBlock;
    const int64_t expected = std::min<int64_t>(static_cast<int64_t>(payload), total - sum);
    const char* fault = nullptr;
    TBlockImage nextBlock;
    if (static_cast<int64_t>(current.GetUsedSize()) != expected) {
      fault = "Invalid block size in BLOB file for ";
    } else if (next < 1 || next > count) {
      fault = "Invalid intra-block pointer in BLOB file for ";
    } else if (next == currentNo || seen[next]) {
      fault = "Recursive intra-block pointer in BLOB file for ";
    } else if (!readable(next, nextBlock)) {
      fault = "Invalid intra-block pointer in BLOB file for ";
    } else {
      if (nextBlock.BlobStamp != stamp) {
        if (adoptStamps) {
          if (!verifyOnly) nextBlock.BlobStamp = stamp;
        } else {
          fault = "Invalid intra-block pointer in BLOB file for ";
        }
      }
    }
    if (fault != nullptr) {
      log(fault);
      if (!verifyOnly) {
        // The chain ends here, and its first block then states the bytes
        // that are left, so that the value can be read again.
        current.NextBlock = 0;
        store.WriteBlock(currentNo, current);
        if (currentNo == firstNo) first = current;
        sum += current.GetUsedSize();
        if (sum == 0) {
          firstBlock = 0;
        } else {
          first.BlobSize = static_cast<uint32_t>(sum);
          store.WriteBlock(firstNo, first);
        }
      }
      return false;
    }
    sum += current.GetUsedSize();
    if (!verifyOnly) {
      nextBlock.PriorBlock = currentNo;
      store.WriteBlock(next, nextBlock);
    }
    seen[next] = true;
    currentNo = next;
    current = nextBlock;
  }
  sum += current.GetUsedSize();
  if (sum != total) {
    log("BLOB size mismatch in BLOB file for ");
    if (!verifyOnly) {
      // As where a chain is cut: no bytes left, no value (a length of 0
      // would read as damaged again).
      if (sum == 0) {
        firstBlock = 0;
      } else {
        if (currentNo == firstNo) first = current;
        first.BlobSize = static_cast<uint32_t>(sum);
        store.WriteBlock(firstNo, first);
      }
    }
    return false;
  }
  return true;
}

// --- Indexes ---------------------------------------------------------------------------------------

void TDataCursor::TTableRepair::CheckIndexTrees() {
  const int32_t secondaries = SecondaryCount();
  const std::string step = Step("Verifying index data", "Repairing index data");
  int32_t last = -1;
  for (int32_t i = 0; i <= secondaries && indexesValid_; ++i) {
    try {
      c_.SetCurrentIndex(i);
      if (!c_.VerifyIndex()) {
        indexesValid_ = false;
      } else {
        TKey low{}, high{};
        c_.LowestKey(low.data());
        c_.HighestKey(high.data());
        if (c_.CountKeysInInterval(low.data(), high.data()) != static_cast<int64_t>(liveCount_)) indexesValid_ = false;
      }
    } catch (const std::exception&) {
      indexesValid_ = false;
    }
    if (secondaries > 0) c_.ReportStep(step, static_cast<int32_t>(i * 100 / secondaries), last);
  }
}

void TDataCursor::TTableRepair::RebuildIndexes() {
  if (verify_) {
    c_.LogRepairLine("Indexes do not match record data and are invalid");
    result_ = false;
    return;
  }
  if (!force_) c_.LogRepairLine("Indexes do not match record data and are invalid, starting to fix indexes");
  if (!layoutOk_) {
    result_ = false;
    return;
  }
  c_.TextParamsChanged = true;
  TDataFile& data = c_.DataFile();
  TIndexFile& index = c_.IndexFile();
  index.FreeAllBuffers();
  index.EmptyFile();
  index.SetHeaderChanged();
  const std::string step = force_ ? "Rebuilding indexes" : "Repairing indexes";
  int32_t last = -1;
  c_.ReportStep(step, 0, last);
  const int32_t secondaries = SecondaryCount();
  std::vector<uint8_t> rec;
  TKey key{};
  for (uint32_t n = 1; n <= lastRecord_; ++n) {
    uint32_t id = 0;
    try {
      c_.ReadRecordImage(n, rec);
      id = GetRecordIDOf(rec.data());
      if (GetRecordStatus(rec.data()) != kRecordDeleted) {
        SetRecordLink(rec.data(), n);
        bool duplicate = false;
        for (int32_t i = 0; i <= secondaries && !duplicate; ++i) {
          if (!c_.IsIndexUnique(i)) continue;
          c_.SetCurrentIndex(i);
          c_.BuildKey(rec.data(), key.data());
          duplicate = c_.KeyExists(key.data());
        }
        if (duplicate) {
          c_.LogRepairLine("Error rebuilding index keys for " + RecordText(n, id) +
                           ", error fixed but physical record deleted");
          result_ = false;
          RemoveDuplicateRecord(n, rec);
        } else {
          for (int32_t i = 0; i <= secondaries; ++i) {
            c_.SetCurrentIndex(i);
            c_.BuildKey(rec.data(), key.data());
            c_.InsertKey(key.data(), n);
          }
          c_.AddRecordTextKeys(rec.data());
        }
      }
    } catch (const std::exception& e) {
      c_.LogRepairLine("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys for " +
                       RecordText(n, id) + ", continuing with repair");
      result_ = false;
    }
    c_.ReportStep(step, static_cast<int32_t>(static_cast<uint64_t>(n) * 100 / lastRecord_), last);
  }
  c_.ReportStep(step, 100, last);
  (void)data;
  if (!force_) {
    c_.LogRepairLine("Invalid indexes fixed");
    result_ = false;
  }
}

// A record whose key a unique index already holds: its BLOB chains are
// given back and the record goes to the free list. It has no keys yet.
void TDataCursor::TTableRepair::RemoveDuplicateRecord(uint32_t n, std::vector<uint8_t>& rec) {
  try {
    c_.FreeRecordBlobs(rec.data());
  } catch (const std::exception&) {
    // A chain that cannot be freed is left to the file; the record loses
    // its references either way.
    for (const TFieldDefinition& f : c_.FieldDefs) {
      if (f.DataType != kTypeBlob || static_cast<size_t>(f.Offset) + 9 > rec.size()) continue;
      rec[f.Offset] = 0;
      PutI32(rec.data() + f.Offset + 1, 0);
    }
  }
  c_.WriteRecordImage(n, rec.data());
  c_.DataFile().DeleteRecord(n);
  if (liveCount_ > 0) --liveCount_;
}

// --- Counters --------------------------------------------------------------------------------------

void TDataCursor::TTableRepair::CheckCounters() {
  TDataFile& data = c_.DataFile();
  const int32_t lastId = AsSigned(data.GetLastRecordID());
  const bool idWrong = verify_ ? (nextId_ < AsSigned(maxId_) || nextId_ == INT32_MAX)
                               : (lastId < AsSigned(maxId_) || AsSigned(startLastId_) == INT32_MAX);
  if (idWrong) {
    c_.LogRepairLine("Invalid next available record ID of " + Num(verify_ ? nextId_ : lastId) + Fixed());
    result_ = false;
    if (!verify_) data.SetLastRecordID(maxId_);
  }
  const int32_t autoInc = AsSigned(data.GetLastAutoIncValue());
  if (autoInc < AsSigned(maxAutoInc_) || autoInc == INT32_MAX) {
    c_.LogRepairLine("Invalid next available auto-increment value of " + Num(autoInc) + Fixed());
    result_ = false;
    if (!verify_) data.SetLastAutoIncValue(maxAutoInc_);
  }
  if (data.GetRecordCount() != liveCount_) {
    c_.LogRepairLine("Invalid total record count of " + Num(data.GetRecordCount()) + Fixed());
    result_ = false;
    if (!verify_) data.SetRecordCount(liveCount_);
  }
}

}  // namespace brdb
