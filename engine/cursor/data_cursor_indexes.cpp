// Index management on a cursor: selecting an index, adding one and filling
// it from the records, deleting indexes, and rebuilding the default
// primary index.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {
// Stands in for the index name in errors and data-lost questions about the primary index, because
// AddIndex clears the name in that descriptor.
constexpr char kPrimaryIndexMessageName[] = "Primary";

// Raises with both the index and the table in the context. Being noreturn, it lets callers go on
// below a check without a return of their own.
[[noreturn]] void RaiseIndexError(uint16_t code, const std::string& index, const std::string& table) {
  TErrorContext c;
  c.Code = code;
  c.Index = index;
  c.Table = table;
  RaiseEngineError(c);
}
}  // namespace

// A null routine turns reporting off. The user data is handed back as the first argument of each
// report.
void TDataCursor::SetProgressCallback(void* userData, TProgressRoutine routine) {
  progressUserData_ = userData;
  progressRoutine_ = routine;
}

void TDataCursor::SetDataLostCallback(void* userData, TDataLostRoutine routine) {
  dataLostUserData_ = userData;
  dataLostRoutine_ = routine;
}

// lastReported belongs to the caller, so each operation counts from its own start and this method
// keeps no state between runs.
void TDataCursor::ReportProgress(int32_t percent, int32_t& lastReported) {
  if (progressRoutine_ == nullptr) return;
  const int32_t step = std::max<int32_t>(1, GetProgressStep());
  // With a step of 5 and 10 last reported, 12 stays silent and 15 is passed on. 100 ignores the
  // step but goes out once, since lastReported is then 100.
  if (percent == 100 ? lastReported < 100 : percent - lastReported >= step) {
    lastReported = percent;
    progressRoutine_(progressUserData_, percent);
  }
}

// Without a routine both flags keep the caller's values. AddIndex sets continueWork to true for
// each record, so an unattended build skips the record and goes on.
void TDataCursor::AskDataLost(int32_t cause, const std::string& context, bool& continueWork, bool& stopAsking) {
  if (dataLostRoutine_ != nullptr) dataLostRoutine_(dataLostUserData_, cause, context, continueWork, stopAsking);
}

// --- Selection -----------------------------------------------------------------------------

int32_t TDataCursor::GetSecondaryIndexCount() const { return IndexFile().GetSecondaryIndexCount(); }

bool TDataCursor::IsDefaultPrimaryIndex() const { return IndexFile().IsDefaultPrimaryIndex(); }

TIndexDescriptor TDataCursor::GetIndexDefinition(int32_t indexNo) const {
  // The range is checked while the number is still signed, because a negative one would turn into
  // a huge slot in the cast below.
  if (indexNo < 0 || indexNo >= static_cast<int32_t>(kIndexSlotCount)) RaiseIndexCorrupt();
  return IndexFile().GetIndexDescriptor(static_cast<size_t>(indexNo));
}

// Finds the slot by comparing trimmed names, and does nothing when that index is already selected,
// so the position is kept.
void TDataCursor::SetIndexName(const std::string& name) {
  const std::string wanted(TrimBlanks(name));
  if (!IsNaturalOrder() && KeyDesc().Slot != kNoIndexChosen && CompareShortText(wanted, KeyDesc().Name) == 0) return;
  const int32_t count = GetSecondaryIndexCount();
  // The bound is inclusive: slot 0 is the primary index and the secondary ones take 1 to count.
  for (int32_t i = 0; i <= count; ++i) {
    if (CompareShortText(TrimBlanks(IndexFile().GetIndexDescriptor(static_cast<size_t>(i)).Name), wanted) == 0) {
      if (remote_) return remote_->SetIndexName(name, i);
      SetIndexNo(i);
      return;
    }
  }
  RaiseIndexError(BRDB_INVALIDINDEXNAME, name, GetDisplayName());
}

// --- Adding indexes -------------------------------------------------------------------------

void TDataCursor::CheckExclusiveWritable() const {
  // Exclusive access is tested first, so a table that is both shared and read-only reports the
  // missing exclusive access.
  if (!Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (ReadOnly) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
}

void TDataCursor::CommitForTableOperation() {
  // A cursor with SqlResult set and SqlSource clear skips the commit; other cursors commit the
  // directory's open transaction.
  if (!(Options.SqlResult && !Options.SqlSource)) Directory.CommitOpenTransaction();
}

// Puts the cursor before the first record of the given index with no range, since range keys and
// positions from before the change may belong to an index that has moved or gone.
void TDataCursor::PositionAfterIndexChange(int32_t indexNo) {
  ClearRange();
  const int32_t count = GetSecondaryIndexCount();
  // A slot that no longer exists falls back to the primary index: 3 becomes 0 when two secondary
  // indexes are left. Natural order and the full-text slot lie outside this numbering and pass
  // through.
  if (indexNo != kNaturalOrder && indexNo > count && indexNo != static_cast<int32_t>(kFullTextIndexSlot)) indexNo = 0;
  tree_.SelectNone(kNoIndexChosen);
  SetCurrentIndex(indexNo);
  ClearPosition();
  Bof = true;
  Eof = false;
  SaveChangeCounters();
}

void TDataCursor::AddPrimaryIndex(TIndexDescriptor descriptor, bool dropDuplicates) {
  AddIndex(std::move(descriptor), true, dropDuplicates);
}

void TDataCursor::AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates) {
  AddIndex(std::move(descriptor), false, dropDuplicates);
}

// Checks the descriptor, backs up the index file, adds the empty index and fills it by walking the
// physical records. Duplicates are removed after the walk; a stopped or failed build is undone
// from the backup.
void TDataCursor::AddIndex(TIndexDescriptor d, bool primary, bool dropDuplicates) {
  CommitForTableOperation();
  CheckExclusiveWritable();
  const std::string messageName = primary ? std::string(kPrimaryIndexMessageName) : std::string(TrimBlanks(d.Name));
  // Key size from the key fields; a field the table lacks is left to the
  // index file's own checks (it names the field).
  std::vector<TFieldDefinition> fields = FieldDefs;
  const TKeySizeResult k = ComputeKeySize(d, fields);
  // The field part of a key may take at most a third of a page's data area: 3000 bytes of page
  // data allow 1000, if kMaxKeySize is not smaller.
  const uint32_t limit = std::min<uint32_t>(kMaxKeySize, GetIndexPageDataSize() / 3);
  if ((!primary && k.Size == 0) || k.Size > limit) RaiseIndexError(BRDB_INVALIDKEY, messageName, GetDisplayName());
  if (primary) d.Unique = 1;
  // Keys of a non-unique index end in the 4-byte record ID that BuildKey appends. Fields of 21
  // bytes thus give a KeySize of 25, or 21 when the index is unique.
  const uint32_t suffix = d.Unique != 0 ? 0 : 4;
  if (k.Size + suffix > kMaxKeySize) RaiseIndexError(BRDB_INVALIDKEY, messageName, GetDisplayName());
  // The table has no definition for this field, so the error carries its number as text instead of
  // a name.
  if (k.HasUnknownField) {
    TErrorContext c;
    c.Code = BRDB_INVALIDIDXDESC;
    c.Field = std::to_string(k.UnknownField);
    c.Index = messageName;
    c.Table = GetDisplayName();
    RaiseEngineError(c);
  }
  d.KeySize = static_cast<uint16_t>(k.Size + suffix);
  d.KeyFieldCount = k.FieldCount;
  d.FullText = 0;
  if (primary) d.Name.clear();
  if (remote_) return remote_->AddIndex(d, primary);

  // Everything is written before the backup, so that the backup is the
  // table's state.
  Table->FlushBuffers(false, true, true, true, true);
  TIndexFile& index = IndexFile();
  const TEngineSettings& s = GetSession().Engine().Settings;
  const std::string backupName =
      ChangeTableFileExt(index.Name, s.TableIndexExtension, s.TableIndexBackupExtension);
  index.BackupToFile(backupName, 0, 100, nullptr);
  // Swallows its own errors: a backup that cannot be deleted must neither fail a finished build
  // nor replace the exception being handled.
  auto dropBackup = [&] {
    try {
      TFileRegistries& r = index.Registries();
      if (r.FileExists(backupName, index.InMemory)) r.DeleteFile(backupName, index.InMemory);
    } catch (...) {
    }
  };
  // The backup is deleted last, so an exception from the restore or the discard leaves the backup
  // file in place.
  auto restore = [&] {
    index.RestoreFromFile(backupName, 100, nullptr);
    Table->DiscardBuffers(true, true, false);
    dropBackup();
  };

  // Read before the build selects the new index, so that the cursor can return to this slot at the
  // end.
  const int32_t remembered = KeyDesc().Slot;
  int32_t slot = 0;
  try {
    if (primary) {
      index.AddPrimaryIndex(d);
    } else {
      index.AddSecondaryIndex(d);
      // The new index is the last one, so its slot equals the count after the addition: with two
      // secondary indexes before, it gets slot 3.
      slot = index.GetSecondaryIndexCount();
    }
  } catch (...) {
    dropBackup();
    throw;
  }

  bool stopped = false;
  std::vector<uint32_t> duplicates;
  try {
    SetCurrentIndex(slot);
    const bool unique = KeyDesc().Unique;
    const int32_t last = GetLastRecordNumber();
    bool stopAsking = false;
    int32_t reported = 0;
    TKey key{};
    for (int32_t r = 1; r <= last && !stopped; ++r) {
      bool continueWork = true;
      // Each record has its own handler, so one bad record leads to a question and not to the end
      // of the build.
      try {
        ReadPhysicalRecord(r);
        if (GetRecordStatus(CurrentRecord.data()) != kRecordDeleted) {
          BuildKey(CurrentRecord.data(), key.data());
          // Raised into the handler just below, which treats it like a key violation coming from
          // the insert.
          if (unique && KeyExists(key.data())) RaiseDuplicateKey();
          InsertKey(key.data(), static_cast<uint32_t>(r));
        }
      } catch (const EBRDBEngineError& e) {
        if (e.ErrorCode() == BRDB_KEYVIOL) {
          // With dropDuplicates, or once asking has been stopped, continueWork is still true here
          // and the record is listed without a question.
          if (!dropDuplicates && !stopAsking) AskDataLost(1, messageName, continueWork, stopAsking);
          // The record goes once the build has completed, so that a
          // stopped build leaves data and indexes as they were.
          if (continueWork) duplicates.push_back(static_cast<uint32_t>(r));
        } else if (!stopAsking) {
          // A record that fails for another reason gets no key in the new index, but it is not
          // listed for removal.
          AskDataLost(0, std::string(), continueWork, stopAsking);
        }
      } catch (...) {
        if (!stopAsking) AskDataLost(0, std::string(), continueWork, stopAsking);
      }
      if (!continueWork) stopped = true;
      // The product needs 64 bits: record 30,000,000 times 100 is 3,000,000,000, beyond the
      // int32_t maximum of 2,147,483,647.
      if (last > 0) ReportProgress(static_cast<int32_t>(static_cast<int64_t>(r) * 100 / last), reported);
    }
    if (!stopped) {
      // Serves the table without records, where the loop never runs. If the loop has already
      // reported 100, this call stays silent.
      ReportProgress(100, reported);
      for (uint32_t r : duplicates) RemoveRecordForIndexBuild(r, slot);
      IndexFile().SetHeaderChanged();
      Table->FlushBuffers(false, true, true, true, true);
    }
  } catch (...) {
    // A failure outside the records' steps: the index file as it was.
    try {
      restore();
      PositionAfterIndexChange(remembered);
    } catch (...) {
    }
    throw;
  }
  if (stopped) {
    // A build stopped through the callback is undone here and the method returns without raising.
    restore();
  } else {
    dropBackup();
  }
  PositionAfterIndexChange(remembered);
}

// Takes the record's keys out of the indexes other than the built one, then deletes the record
// itself. The built index is selected again on return.
void TDataCursor::RemoveRecordForIndexBuild(uint32_t recordNo, int32_t builtIndex) {
  ReadPhysicalRecord(static_cast<int32_t>(recordNo));
  if (CurrentRecord.empty() || GetRecordStatus(CurrentRecord.data()) == kRecordDeleted) return;
  const std::vector<uint8_t> record = CurrentRecord;
  const int32_t count = GetSecondaryIndexCount();
  TKey key{};
  for (int32_t i = 0; i <= count; ++i) {
    // In the built index this key belongs to the record that was kept. If records 4 and 9 share it
    // and 9 goes, deleting the key here would remove the entry of 4.
    if (i == builtIndex) continue;
    SetCurrentIndex(i);
    BuildKey(record.data(), key.data());
    if (KeyExists(key.data())) DeleteKey(key.data());
  }
  SetCurrentIndex(builtIndex);
  DataFile().DecRecordCount();
  // BLOB chains of the record are left to repair (they become unreferenced
  // blocks, never shared ones).
  DataFile().DeleteRecord(recordNo);
}

// --- Deleting indexes --------------------------------------------------------------------------

void TDataCursor::FreeIndexPages(uint32_t page) {
  // Depth-first with an explicit stack bounded by the tree height and the
  // file's page count, so a damaged tree cannot recurse without end.
  struct TFrame {
    uint32_t page;
    int depth;
  };
  std::vector<TFrame> stack{{page, 1}};
  std::vector<uint32_t> order;
  const uint32_t pages = static_cast<uint32_t>(std::max(0, GetIndexPageCount()));
  while (!stack.empty()) {
    const TFrame f = stack.back();
    stack.pop_back();
    // The size test ends a walk through pages that point back at each other: with 10 pages in the
    // file, it raises once 11 have been collected.
    if (f.page == 0 || f.page > pages || f.depth > kMaxTreeLevels || order.size() > pages) RaiseIndexCorrupt();
    TPage* p = nullptr;
    // A page that cannot be had at the first try is asked for once more before the index counts as
    // corrupt.
    if (!tree_.GetPage(f.page, p) && !tree_.GetPage(f.page, p)) RaiseIndexCorrupt();
    if (p->IsNode()) {
      for (int i = 1; i <= p->GetKeyCount(); ++i) stack.push_back({p->GetKeyPointer(i), f.depth + 1});
    }
    TIndexTree::ReleasePage(p);
    order.push_back(f.page);
  }
  // Freeing starts after the whole tree has been read, so a corrupt tree raises with no page
  // freed. The reverse order frees children before their parent and the root last.
  for (auto it = order.rbegin(); it != order.rend(); ++it) IndexFile().FreePage(*it, KeyDesc().Slot);
}

void TDataCursor::DeleteIndexSlot(int32_t slot, bool rebuildPrimary, bool removeDescriptor) {
  TIndexFile& index = IndexFile();
  const bool wasDefault = index.IsDefaultPrimaryIndex();
  const int32_t previous = KeyDesc().Slot;
  if (slot != 0 || !wasDefault) {
    const uint32_t root = index.GetRootPage(static_cast<size_t>(slot));
    if (root != 0) {
      // The slot must be selected first, because FreeIndexPages reads through the selected tree
      // and frees pages under KeyDesc().Slot.
      SetCurrentIndex(slot);
      FreeIndexPages(root);
    }
  }
  if (slot == 0 && wasDefault) return;  // the default primary index is never touched
  index.DeleteIndex(static_cast<size_t>(slot), removeDescriptor);
  index.SetHeaderChanged();
  if (slot == 0 && rebuildPrimary) RebuildDefaultPrimaryIndex();
  const int32_t count = GetSecondaryIndexCount();
  // Removing a descriptor moves the later slots down by one. After deleting slot 2, a cursor on 4
  // goes to 3, one on 2 goes to the primary index, and one on 1 stays.
  int32_t back = previous;
  if (back == slot && slot != 0) back = 0;
  else if (back > slot && back <= 30 && removeDescriptor) --back;
  if (back != kNaturalOrder && back != kNoIndexChosen && back > count && back != static_cast<int32_t>(kFullTextIndexSlot))
    back = 0;
  tree_.SelectNone(kNoIndexChosen);
  if (back != kNoIndexChosen) SetCurrentIndex(back);
}

void TDataCursor::DeleteIndex(const std::string& name) {
  CheckExclusiveWritable();
  const std::string wanted(TrimBlanks(name));
  const int32_t count = GetSecondaryIndexCount();
  int32_t slot = -1;
  for (int32_t i = 0; i <= count && slot < 0; ++i)
    if (CompareShortText(TrimBlanks(IndexFile().GetIndexDescriptor(static_cast<size_t>(i)).Name), wanted) == 0)
      slot = i;
  if (slot < 0) RaiseIndexError(BRDB_INVALIDINDEXNAME, name, GetDisplayName());
  if (remote_) return remote_->DeleteIndex(name, slot);
  ClearRange();
  DeleteIndexSlot(slot, true, true);
  Table->FlushBuffers(false, true, true, false, true);
  PositionAfterIndexChange(0);
}

void TDataCursor::DeleteAllIndexes() {
  CheckExclusiveWritable();
  if (remote_) return remote_->DeleteAllIndexes();
  ClearRange();
  // Counting down keeps the remaining numbers valid. Going up, deleting slot 1 would move slot 2
  // into its place and the next step would miss it.
  for (int32_t i = GetSecondaryIndexCount(); i >= 0; --i) DeleteIndexSlot(i, true, true);
  Table->FlushBuffers(false, true, true, false, true);
  PositionAfterIndexChange(0);
}

// Enters every record that is not deleted into slot 0 and recounts the records on the way. The
// slot must already hold its definition, since BuildKey works from the selected index.
void TDataCursor::RebuildDefaultPrimaryIndex() {
  const int32_t previous = KeyDesc().Slot;
  TDataFile& data = DataFile();
  data.SetRecordCount(0);
  tree_.SelectNone(kNoIndexChosen);
  SetCurrentIndex(0);
  TKey key{};
  const int32_t last = data.GetBufferCount();
  for (int32_t n = 1; n <= last; ++n) {
    ReadPhysicalRecord(n);
    if (CurrentRecord.empty() || GetRecordStatus(CurrentRecord.data()) == kRecordDeleted) continue;
    data.IncRecordCount();
    BuildKey(CurrentRecord.data(), key.data());
    InsertKey(key.data(), static_cast<uint32_t>(n));
  }
  PhysicalRecordNo = 0;
  if (previous != 0 && previous != kNoIndexChosen && previous <= GetSecondaryIndexCount()) SetCurrentIndex(previous);
}

void TDataCursor::ResetIndexFile() {
  Table->LockWrite();
  // The first error is held back so that the flush and UnlockWrite below still run; it is rethrown
  // after the lock is released.
  std::exception_ptr failure;
  try {
    TIndexFile& index = IndexFile();
    index.SetIndexDescriptor(0, MakeDefaultPrimaryIndex());
    RebuildDefaultPrimaryIndex();
    index.SetIndexDescriptor(kFullTextIndexSlot, MakeFullTextDescriptor());
    index.SetHeaderChanged();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Table->FlushBuffers(false, true, true, false, true);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  Table->UnlockWrite();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace brdb
