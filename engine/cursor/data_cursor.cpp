/*
 * Opens and closes a cursor on a shared table object, loads its field layout, selects the index it
 * walks and reads physical records into its buffers. A local cursor reaches the table through
 * Directory and its files, while on a remote session opening, closing and refreshing go through
 * remote_. CheckTableChanges and Resynchronize compare the saved change counters with those of the
 * files and rebuild filters, range and position when they differ; UnlockRead gives back the read
 * lock a check may have taken. Record reads run from PhysicalRecordNo through the buffer cache
 * into CurrentRecord, then through a check against the index entry that led there, and lastly
 * through the computed fields.
 */
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {
constexpr size_t kMaxTableNameLength = 60;

// Reduces a path to the bare table name. With the extension ".dat", "dir/Orders.dat" loses "dir/"
// first and then its last four bytes, leaving "Orders".
std::string BareTableName(const std::string& name) {
  std::string n = NormalizePathDelimiters(name);
  const size_t slash = n.find_last_of('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  std::string ext = ".dat";
  // The configured extension replaces the built-in one when an engine exists. If it is configured
  // as empty, nothing is stripped.
  if (TDataEngine* e = GetDataEngine()) ext = e->Settings.TableDataExtension;
  if (!ext.empty() && n.size() >= ext.size() &&
      CompareShortText(n.substr(n.size() - ext.size()), ext) == 0) {
    n.resize(n.size() - ext.size());
  }
  // The cut comes after the extension is removed, so the extension does not use up part of the
  // length limit.
  return Utf8Cut(n, kMaxTableNameLength);
}
}  // namespace

TDataCursor::TDataCursor(TDataDirectory& directory, bool noServerCursor)
    : Directory(directory) {
  // Registration comes before the remote cursor is created, so a refusal by the server has to undo
  // it below.
  Directory.AddCursor(this);
  if (IsRemote()) {
    remote_ = std::make_unique<TRemoteCursor>(*this, noServerCursor);
    try {
      remote_->CreateCursor();
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the registration
      // must be taken back here or Directory would keep a pointer to a dead cursor.
      Directory.RemoveCursor(this);
      throw;
    }
  }
}

TDataCursor::~TDataCursor() {
  try {
    // CloseCursor can raise a failure it held back until the end. An exception leaving a
    // destructor would end the program, so it is swallowed here.
    CloseCursor(true);
  } catch (...) {
  }
  Directory.RemoveCursor(this);
  if (remote_) remote_->FreeCursor();
}

void TDataCursor::SetTableName(const std::string& name) {
  // The open table was found under the old name, so the name can change only while the cursor is
  // closed. The display name has no such limit.
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  TableName = BareTableName(name);
}

void TDataCursor::SetDisplayName(const std::string& name) { DisplayName = BareTableName(name); }

std::string TDataCursor::GetDisplayName() const { return DisplayName.empty() ? TableName : DisplayName; }

bool TDataCursor::IsRemote() const { return Directory.Session().IsRemote(); }
TDataSession& TDataCursor::GetSession() const { return Directory.Session(); }

int32_t TDataCursor::GetRemoteReadAhead() const { return remote_ ? remote_->ReadAhead() : 1; }

void TDataCursor::SetRemoteReadAhead(int32_t count) {
  if (remote_) remote_->SetReadAhead(count);
}
std::string TDataCursor::GetDatabaseName() const { return Directory.GetDatabaseName(); }

// For callers that cannot go on without files: a closed cursor, or a table without local files,
// raises BRDB_INDEXCORRUPT. DataFileIfLocal makes the same test but answers nullptr.
TLocalTableFiles& TDataCursor::Files() const {
  auto* files = Table != nullptr && Table->HasFiles() ? Table->Files().LocalFiles() : nullptr;
  if (files == nullptr) RaiseEngineError(BRDB_INDEXCORRUPT, GetDisplayName());
  return *files;
}
TDataFile& TDataCursor::DataFile() const { return Files().Data(); }
TDataFile* TDataCursor::DataFileIfLocal() const {
  auto* files = Table != nullptr && Table->HasFiles() ? Table->Files().LocalFiles() : nullptr;
  return files != nullptr ? &files->Data() : nullptr;
}
TIndexFile& TDataCursor::IndexFile() const { return Files().Index(); }

// A second open does nothing. The local path opens the shared table, takes its layout, sizes the
// buffers from that layout, and only then selects an index and places the cursor before the first
// record.
void TDataCursor::OpenCursor(bool noRequest) {
  if (IsOpen) return;
  if (remote_) return remote_->OpenCursor(noRequest);
  FieldDefs.clear();
  tree_.SelectNone(kNoIndexChosen);
  TOpenTableOptions o;
  // Repair and upgrade have to open tables whose headers may not pass validation, so the check is
  // switched off for them.
  o.ValidateHeaders = !(Options.RepairMode || Options.UpgradeMode);
  o.SqlSource = Options.SqlSource;
  o.SqlResult = Options.SqlResult;
  o.Temporary = Options.Temporary;
  o.Exclusive = Options.Exclusive;
  o.Repairing = Options.RepairMode;
  // A file swap that was cut short must be finished before the table's files are opened, or the
  // open could meet a half-replaced set.
  RecoverInterruptedSwap();
  Table = Directory.OpenTable(TableName, DisplayName.empty() ? TableName : DisplayName, o);
  // Set before the remaining steps because CloseCursor returns at once when IsOpen is false; the
  // handler below could not give the table back otherwise. ResetRangePositions also reads the
  // record count only when this is set.
  IsOpen = true;
  try {
    ReadOnly = Options.ReadOnly || Table->ReadOnly();
    ReadOnlyMedia = Table->ReadOnlyMedia();
    if (ReadOnlyMedia) ReadOnly = true;
    // Must precede the buffer assignments, since it sets RecordSize.
    TakeTableLayout();
    SaveChangeCounters();
    CurrentRecord.assign(RecordSize, 0);
    OldRecord.assign(RecordSize, 0);
    NewRecord.assign(RecordSize, 0);
    HashRecord.assign(RecordSize, 0);
    RecordNo = 1;
    RangeActive = false;
    tree_.ClearRangeKeys();
    ResetRangePositions();
    Filtered = false;
    FilteredCount = 0;
    Bof = Eof = false;
    // An index file that was just recreated has no keys yet, so the primary index is filled before
    // it is selected for reading.
    if (Table->IndexRecreated()) RebuildPrimaryIndex();
    // Repair mode leaves with the table open, without the index selection and positioning below.
    if (Options.RepairMode) return;
    // An SQL source starts in natural order, other cursors on index 0, the primary index.
    SetCurrentIndex(Options.SqlSource ? kNaturalOrder : 0);
    ClearPosition();
    Bof = true;
  } catch (...) {
    // A second failure while closing is dropped, so the caller receives the error that made the
    // open fail.
    try {
      CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

// Releases what needs the table first, then clears the cursor's own state, and hands the table
// back near the end. A failed parameter save is held in failure so that it cannot cut the cleanup
// short.
void TDataCursor::CloseCursor(bool /*keepTableOpen*/) {
  if (!IsOpen) return;
  std::exception_ptr failure;
  if (remote_) {
    remote_->CloseCursor();
  } else {
    // The read lock is released through Table, so this must happen before Table is cleared below.
    if (ReadLocked_) UnlockRead();
    // The close goes on when the parameters cannot be written; the
    // failure is raised once the cursor is closed.
    try {
      SaveTextIndexParams();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  TextParamsLoaded = TextParamsChanged = false;
  if (remote_) {
    remote_->DiscardBlock();
    remote_->ClearRecordCount();
  }
  OpenBlobs.clear();
  Filters.clear();
  FilterKeyList.clear();
  FilterBitmapsValid = false;
  FilterTime = 0;
  Filtered = false;
  RangeActive = false;
  tree_.ClearRangeKeys();
  CurrentRecord.clear();
  OldRecord.clear();
  NewRecord.clear();
  HashRecord.clear();
  tree_.ClearPosition();
  RecordNo = PhysicalRecordNo = 0;
  RangeFirstPos = RangeLastPos = FilteredCount = 0;
  Bof = Eof = false;
  if (Table != nullptr) {
    // The member is cleared before the call, so the cursor no longer points at a table object that
    // CloseTable may free.
    TDataTable* t = Table;
    Table = nullptr;
    Directory.CloseTable(t, false, false, Options.SqlSource, Options.SqlResult);
  }
  LocaleId = 0;
  FieldDefs.clear();
  FieldExpressions.clear();
  HasComputedFields = Computing = false;
  FieldCount = RecordSize = 0;
  IsOpen = false;
  // Raised last, when IsOpen is already false, so a caller that catches it holds a closed cursor.
  if (failure) std::rethrow_exception(failure);
}

void TDataCursor::TakeTableLayout() {
  TDataFile& data = DataFile();
  LocaleId = data.GetLocaleID();
  // Without an engine there is no sort order to take, and the pointer stays null.
  SortOrder = GetDataEngine() != nullptr ? GetDataEngine()->GetLocaleSortOrder(LocaleId) : nullptr;
  FieldCount = data.GetFieldCount();
  RecordSize = static_cast<uint16_t>(data.Header().RecordLength);
  LoadFieldDefinitions();
}

void TDataCursor::LoadFieldDefinitions() {
  // This is a copy private to the cursor, so the origin data written into CursorArea below does
  // not reach the table's shared definitions.
  FieldDefs = DataFile().FieldDefinitions();
  // The loop only ever sets these flags, so they must start false or they would keep values from
  // an earlier table.
  HasAutoInc = HasConstraints = HasDefaults = false;
  // A database without a directory of its own (on a server, or served to
  // clients) is known by its name.
  const std::string db =
      IsRemote() || GetSession().IsServerSession() ? Directory.GetDatabaseName() : Directory.Path();
  for (size_t i = 0; i < FieldDefs.size(); ++i) {
    TFieldDefinition& f = FieldDefs[i];
    if (f.DataType == kTypeInteger && f.SubType == kSubTypeAutoInc) HasAutoInc = true;
    if (f.Required != 0 || !f.MinValue.empty() || !f.MaxValue.empty()) HasConstraints = true;
    if (!f.DefaultValue.empty()) HasDefaults = true;
    // Field numbers count from 1, so list index 0 becomes source field 1.
    SetFieldOrigin(f, static_cast<uint16_t>(i + 1), db);
  }
}

// Fills the part of CursorArea that tells where a field comes from. A cursor that is both SQL
// result and source is left untouched, an SQL result alone gets only the number, and other cursors
// also get the table, field and database names.
void TDataCursor::SetFieldOrigin(TFieldDefinition& f, uint16_t number, const std::string& database) const {
  if (Options.SqlResult && Options.SqlSource) return;
  // Cursor area: origin (486, 1 + 100), source field number (587),
  // origin database (591, 1 + 100).
  auto putText = [&](size_t at, const std::string& text) {
    const std::string t = Utf8Cut(text, 100);
    // The positions count from 480, the start of CursorArea. The text for 486 has its length byte
    // at index 6 and up to 100 bytes from index 7, ending at 106, just below the field number at
    // 107.
    f.CursorArea[at - 480] = static_cast<uint8_t>(t.size());
    std::memcpy(&f.CursorArea[at - 480 + 1], t.data(), t.size());
  };
  // The number is stored low byte first: 300 becomes 44 here and 1 in the next byte.
  f.CursorArea[587 - 480] = static_cast<uint8_t>(number & 0xFF);
  f.CursorArea[588 - 480] = static_cast<uint8_t>(number >> 8);
  if (!Options.SqlResult) {
    putText(486, TableName + "." + f.Name);
    putText(591, database);
  }
}

// Resolves a number to the table's field even when another field list is laid over the cursor. If
// the list's field 2 sits at a different offset than the table's field 2, the table's definition
// is returned.
const TFieldDefinition* TDataCursor::TableFieldByNumber(uint16_t number) const {
  const TFieldDefinition* own = FieldByNumber(number);
  const TDataFile* data = DataFileIfLocal();
  const TFieldDefinition* table = data != nullptr ? data->FindFieldByNumber(number) : nullptr;
  // The cursor's own copy while it describes the same stored field.
  if (table == nullptr || (own != nullptr && own->Offset == table->Offset && own->DataType == table->DataType &&
                           own->PhysicalSize == table->PhysicalSize))
    return own;
  return table;
}

const TFieldDefinition* TDataCursor::TableFieldBehind(const TFieldDefinition& own) const {
  // Cursor area byte 0 marks a computed field (see SetCursorFieldDefinitions).
  if (own.CursorArea[0] != 0) return nullptr;
  if (own.FieldNumber == kRecordIDFieldNumber || own.FieldNumber == kRecordHashFieldNumber) return &own;
  const TDataFile* data = DataFileIfLocal();
  if (data == nullptr) return &own;
  // Two definitions mean the same stored field when offset, type and physical size agree. Names
  // and numbers are not compared, since an overlaid list may change both.
  auto same = [&](const TFieldDefinition* t) {
    return t != nullptr && t->Offset == own.Offset && t->DataType == own.DataType && t->PhysicalSize == own.PhysicalSize;
  };
  // The field of the same number is tried first. The scan by place below is needed when the list
  // numbers its fields in its own order.
  if (const TFieldDefinition* t = data->FindFieldByNumber(own.FieldNumber); same(t)) return t;
  for (int i = 1; i <= static_cast<int>(data->GetFieldCount()); ++i)
    if (const TFieldDefinition* t = data->GetFieldDefinition(i); same(t)) return t;
  return nullptr;
}

const TFieldDefinition* TDataCursor::FieldByNumber(uint16_t number) const {
  // The two system fields are not looked up in FieldDefs; the data file supplies them under the
  // positions -1 and -2.
  if (number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) {
    return DataFile().GetFieldDefinition(number == kRecordIDFieldNumber ? -1 : -2);
  }
  for (const TFieldDefinition& f : FieldDefs)
    if (f.FieldNumber == number) return &f;
  return nullptr;
}

// --- Change detection --------------------------------------------------------------------

void TDataCursor::SaveChangeCounters() {
  TLocalTableFiles& f = Files();
  DataChangeCount = static_cast<uint32_t>(f.Data().GetChangeCount());
  IndexChangeCount = static_cast<uint32_t>(f.Index().GetChangeCount());
  // A BLOB file that is not open counts as 0 here and in TableChangedSinceSync, so its absence
  // does not look like a change.
  BlobChangeCount = f.Blob().IsOpen() ? static_cast<uint32_t>(f.Blob().GetChangeCount()) : 0;
}

bool TDataCursor::TableChangedSinceSync() const {
  // With exclusive use or read-only media no other user can change the files, so the counters need
  // no comparison.
  if (Options.Exclusive || ReadOnlyMedia) return false;
  TLocalTableFiles& f = Files();
  const uint32_t blob = f.Blob().IsOpen() ? static_cast<uint32_t>(f.Blob().GetChangeCount()) : 0;
  // The test is for inequality, not for growth, so a counter that wraps around still shows as
  // changed.
  return static_cast<uint32_t>(f.Data().GetChangeCount()) != DataChangeCount ||
         static_cast<uint32_t>(f.Index().GetChangeCount()) != IndexChangeCount || blob != BlobChangeCount;
}

// Strict detection takes the read lock once and keeps it until UnlockRead, so the reading step
// that follows sees the table in the state checked here. Without it no lock is left held, and
// NoChangeCheck can skip the check; the strict branch does not look at that flag.
void TDataCursor::CheckTableChanges() {
  if (!IsOpen || IsRemote()) return;
  if (GetSession().StrictChangeDetection()) {
    bool reloaded = false;
    if (!Options.Exclusive && !ReadOnlyMedia && !ReadLocked_) {
      reloaded = Table->LockRead();
      // Set after LockRead returns, so a failed lock leaves nothing for UnlockRead to release.
      ReadLocked_ = true;
    }
    if (reloaded || TableChangedSinceSync()) Resynchronize();
    return;
  }
  if (NoChangeCheck) return;
  if (!Options.Exclusive && !ReadOnlyMedia && Table->RefreshHeadersBetweenSteps()) {
    Resynchronize();
    return;
  }
  if (TableChangedSinceSync()) Resynchronize();
}

void TDataCursor::UnlockRead() {
  if (!ReadLocked_) return;
  // Cleared before the call, so a repeated UnlockRead cannot release the lock twice.
  ReadLocked_ = false;
  if (Table != nullptr) Table->UnlockRead();
}

void TDataCursor::Resynchronize() {
  // The counters are taken first, so a change that arrives while the work below runs still differs
  // at the next check.
  SaveChangeCounters();
  // Records changed by others pass or fail the active filters as they
  // are now, not as they were when the filters were built.
  bool anyFilter = false;
  for (const auto& f : Filters) anyFilter = anyFilter || f->Active;
  if (anyFilter && !IsRemote() && !FilterBitmapsCurrent()) {
    ApplyAllFilters();
    RecountFiltered();
  }
  // Range and filter results must be current before the position is sought, because the position
  // has to land on a record they let through.
  RecalcRangeAndFilters();
  ResyncPosition();
}

void TDataCursor::Refresh() {
  if (remote_) return remote_->Refresh();
  CheckTableChanges();
  // Without a held read lock the position is found again even if no counter moved. When the lock
  // is held, the strict check has already compared the counters under it.
  if (!ReadLocked_ && !NoChangeCheck && IsOpen) Resynchronize();
  UnlockRead();
}

// --- Properties ------------------------------------------------------------------------------

int32_t TDataCursor::GetLastRecordNumber() const { return DataFile().GetBufferCount(); }
int32_t TDataCursor::GetIndexPageCount() const { return IndexFile().GetBufferCount(); }
uint32_t TDataCursor::GetIndexPageSize() const { return DataFile().GetIndexPageSize(); }
uint32_t TDataCursor::GetIndexPageDataSize() const {
  const uint32_t p = GetIndexPageSize();
  // The guard keeps the unsigned subtraction from wrapping to a huge size when the page size is
  // not larger than the header.
  return p > kPageHeaderSize ? p - static_cast<uint32_t>(kPageHeaderSize) : 0;
}
int32_t TDataCursor::GetProgressStep() const { return GetSession().GetProgressStep(); }

// --- Record buffers ----------------------------------------------------------------------------

uint8_t TDataCursor::GetRecordStatus(const uint8_t* record) { return brdb::GetRecordStatus(record); }
uint32_t TDataCursor::GetRecordNumber(const uint8_t* record) { return GetRecordLink(record); }
void TDataCursor::SetRecordNumber(uint8_t* record, uint32_t number) { SetRecordLink(record, number); }
uint32_t TDataCursor::GetRecordID(const uint8_t* record) { return GetRecordIDOf(record); }
void TDataCursor::SetRecordID(uint8_t* record, uint32_t id) { SetRecordIDOf(record, id); }

// Loads the record at PhysicalRecordNo. The buffer is zeroed first, so with no valid position, or
// with Bof and Eof both set, the caller sees zeros and not the previous record.
void TDataCursor::ReadCurrentRecord(TReadDirection direction) {
  CurrentRecord.assign(RecordSize, 0);
  const int32_t n = PhysicalRecordNo;
  if (n < 1 || n > GetLastRecordNumber() || (Bof && Eof)) return;
  TDataFile& data = DataFile();
  TBuffer* buffer = nullptr;
  bool got = data.GetBuffer(this, kNaturalOrder, n, direction != TReadDirection::None, direction, buffer);
  // A false answer is tried once more before the read is given up with BRDB_INDEXCORRUPT.
  if (!got) got = data.GetBuffer(this, kNaturalOrder, n, direction != TReadDirection::None, direction, buffer);
  if (!got || buffer == nullptr) RaiseEngineError(BRDB_INDEXCORRUPT, GetDisplayName());
  // The stored record only: computed fields behind it are evaluated.
  const size_t bytes = std::min<size_t>(RecordSize, static_cast<size_t>(std::max(buffer->Size(), 0)));
  std::memcpy(CurrentRecord.data(), buffer->Data(), bytes);
  // The copy is complete, so the cache buffer is released before the checks below, which may
  // raise.
  TBufferedFile::ReleaseBuffer(buffer);
  CheckRecordAgainstEntry();
  EvaluateComputedFields(CurrentRecord.data());
}

void TDataCursor::CheckRecordAgainstEntry() {
  // Only a position taken from an index entry: the record it names.
  if (EntryIndex_ != KeyDesc().Slot || IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen || KeyDesc().FullText || tree_.PageNo() == 0 ||
      tree_.Entry() < 1 || tree_.Entry() > tree_.Leaf().GetKeyCount() || !tree_.Leaf().IsLeaf() ||
      tree_.Leaf().GetKeyPointer(tree_.Entry()) != static_cast<uint32_t>(PhysicalRecordNo))
    return;
  // An entry whose record was deleted, or reused for another row, is
  // stale: acting on the record would act on another row.
  bool stale = GetRecordStatus(CurrentRecord.data()) == kRecordDeleted;
  if (!stale) {
    // BuildKey zero-fills the key length itself; only those bytes are
    // compared.
    TKey key;
    BuildKey(CurrentRecord.data(), key.data());
    // A live record must also produce the key stored in the entry. If the slot was reused for
    // another row, its key differs here.
    stale = std::memcmp(key.data(), tree_.Leaf().GetKey(tree_.Entry()), KeyDesc().Length) != 0;
  }
  if (!stale) return;
  // The cursor's copy of the leaf may be older than the index (a change of
  // its own made without finding its position again, a record it just
  // deleted): only an entry the index still holds is stale.
  TPage* page = nullptr;
  if (!tree_.GetPage(tree_.PageNo(), page)) tree_.GetPage(tree_.PageNo(), page);
  // The page is fetched again and must hold the same record number and key at the same entry. If
  // the entry has moved or gone, only the cursor's copy was old and no error is raised.
  const bool held = page != nullptr && page->IsLeaf() && tree_.Entry() <= page->GetKeyCount() &&
                    page->GetKeyPointer(tree_.Entry()) == static_cast<uint32_t>(PhysicalRecordNo) &&
                    std::memcmp(page->GetKey(tree_.Entry()), tree_.Leaf().GetKey(tree_.Entry()), KeyDesc().Length) == 0;
  // Released before the error is raised, so the exception does not leave the page held.
  TIndexTree::ReleasePage(page);
  if (held) RaiseIndexCorrupt();
}

void TDataCursor::ReadPhysicalRecord(int32_t n) {
  // The record is chosen by number and not through an index entry, so the entry check in
  // ReadCurrentRecord must not apply. This also lets deleted records be read.
  EntryIndex_ = -1;
  if (n >= 1 && n <= GetLastRecordNumber()) {
    PhysicalRecordNo = n;
    Bof = Eof = false;
    ReadCurrentRecord();
  } else {
    // Outside 1 to the last record number only the buffer is cleared; PhysicalRecordNo, Bof and
    // Eof keep their values.
    CurrentRecord.assign(RecordSize, 0);
  }
}

// --- Index selection ------------------------------------------------------------------------------

int32_t TDataCursor::IndexCount() const { return 1 + IndexFile().GetSecondaryIndexCount(); }

bool TDataCursor::IsIndexUnique(int32_t indexNo) const {
  // A number outside the slots answers false, which also protects the descriptor lookup below.
  if (indexNo < 0 || indexNo >= static_cast<int32_t>(kIndexSlotCount)) return false;
  return IndexFile().GetIndexDescriptor(static_cast<size_t>(indexNo)).Unique != 0;
}

bool TDataCursor::IndexExists(const std::string& name) const { return IndexFile().IndexExists(name); }

void TDataCursor::SetCurrentIndex(int32_t indexNo) {
  // The present record number was not taken from an entry of the index about to be selected, so it
  // must not be checked against that index.
  EntryIndex_ = -1;
  if (indexNo == kNaturalOrder) {
    tree_.SelectNone(kNaturalOrder);
    ResetRangePositions();
    return;
  }
  // With 3 secondary indexes the slots 0 to 3 are accepted, plus the full-text slot, which lies
  // apart from them.
  const bool valid = indexNo >= 0 && (indexNo <= IndexFile().GetSecondaryIndexCount() ||
                                      indexNo == static_cast<int32_t>(kFullTextIndexSlot));
  if (!valid) RaiseIndexCorrupt();
  const TIndexDescriptor& d = IndexFile().GetIndexDescriptor(static_cast<size_t>(indexNo));
  // The descriptor comes from the index file, so its key size and field count are checked against
  // the limits before the tree builds its key description from them.
  if (d.IsEmpty() || d.KeySize > kMaxKeySize || d.KeyFieldCount > kMaxIndexKeyFields) RaiseIndexCorrupt();
  // Key fields are table fields, also under a field list laid over the
  // cursor in another order.
  tree_.Select(indexNo, d, LocaleId, [this](uint16_t n) { return TableFieldByNumber(n); });
  // The positions are first set to the whole table and then narrowed when a range is active. In
  // the other order the reset would overwrite the range.
  ResetRangePositions();
  if (RangeActive) CalcRangePositions();
}

void TDataCursor::ResetRangePositions() {
  // Positions count from 1: 120 records give 1 to 120, while an empty table or a closed cursor
  // gives 1 to 0, an empty interval.
  RangeFirstPos = 1;
  RangeLastPos = IsOpen && Table != nullptr ? static_cast<int32_t>(GetTableRecordCount()) : 0;
}

// Rebuilds the primary index of a table whose index file was recreated:
// every live record is counted and its key inserted, under the write lock.
void TDataCursor::RebuildPrimaryIndex() {
  const bool locked = Table->LockWrite();
  (void)locked;
  try {
    TIndexFile& index = IndexFile();
    // The descriptors must be in place before SetCurrentIndex(0), which reads slot 0 and refuses
    // an empty one.
    index.SetIndexDescriptor(0, MakeDefaultPrimaryIndex());
    index.SetIndexDescriptor(kFullTextIndexSlot, MakeFullTextDescriptor());
    SetCurrentIndex(0);
    TDataFile& data = DataFile();
    // The count starts over and grows with each live record. With 5 slots and slot 3 deleted it
    // ends at 4, and the keys point to records 1, 2, 4 and 5.
    data.SetRecordCount(0);
    TKey key{};
    const int32_t last = data.GetBufferCount();
    for (int32_t n = 1; n <= last; ++n) {
      ReadPhysicalRecord(n);
      if (CurrentRecord.empty() || GetRecordStatus(CurrentRecord.data()) == kRecordDeleted) continue;
      data.IncRecordCount();
      BuildKey(CurrentRecord.data(), key.data());
      InsertKey(key.data(), static_cast<uint32_t>(n));
    }
    index.SetHeaderChanged();
    // The flush comes before the write lock is released, so the rebuilt index is passed to the
    // files while other writers are still kept out.
    Table->FlushBuffers(false, true, true, false, false);
  } catch (...) {
    Table->UnlockWrite();
    throw;
  }
  Table->UnlockWrite();
  // The loop left the number of the last slot it read, which is not a position the user chose.
  PhysicalRecordNo = 0;
  // SetCurrentIndex set the range positions from the old record count, so they are taken again
  // from the new one.
  ResetRangePositions();
}

void TDataCursor::RaiseIndexCorrupt() const { RaiseEngineError(BRDB_INDEXCORRUPT, GetDisplayName()); }

// --- The tree's host ---------------------------------------------------------------------------------

TIndexFile& TDataCursor::TreeIndexFile() const { return IndexFile(); }
// Uses the form that answers nullptr, so asking for the data file does not raise when the table
// has no local files.
const TDataFile* TDataCursor::TreeDataFile() const { return DataFileIfLocal(); }
ITableReader* TDataCursor::TreeReader() { return this; }
int32_t TDataCursor::TreeLastRecord() const { return GetLastRecordNumber(); }
std::string TDataCursor::TreeTableName() const { return GetDisplayName(); }

void TDataCursor::RaiseDuplicateKey() const {
  TErrorContext c;
  c.Code = BRDB_KEYVIOL;
  // The primary index has an empty name, so the message shows "Primary" in its place.
  c.Index = KeyDesc().Name.empty() ? "Primary" : KeyDesc().Name;
  c.Table = GetDisplayName();
  c.Database = GetDatabaseName();
  RaiseEngineError(c);
}

}  // namespace brdb
