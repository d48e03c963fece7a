// TLocalTableFiles: changes made whole or not at all -- the change log
// kept before every write, the shared table's journal, savepoints, and
// putting back a change that did not end.
#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/format_io.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/lock_file.h"

namespace brdb {

namespace {
constexpr uint8_t kDataKind = 0, kIndexKind = 1, kBlobKind = 2;
}  // namespace

uint8_t TLocalTableFiles::KindOf(const TBufferedFile& file) const {
  if (&file == index_.get()) return kIndexKind;
  if (&file == blob_.get()) return kBlobKind;
  return kDataKind;
}

TBufferedFile& TLocalTableFiles::FileOf(uint8_t kind) {
  if (kind == kIndexKind) return *index_;
  if (kind == kBlobKind) return *blob_;
  return *data_;
}

bool TLocalTableFiles::JournalWanted() const {
  return shared_ && !journalName_.empty() && table_.LockEntry() != nullptr && !table_.ReadOnly();
}

bool TLocalTableFiles::KeepingChanges() const { return savepoint_.Open || JournalWanted(); }

void TLocalTableFiles::OpenJournal(bool create) {
  if (journalName_.empty() || (journal_ && journal_->IsOpen())) return;
  if (!journal_) journal_ = std::make_unique<TTableJournal>(table_.Session().Engine().Files());
  journal_->Open(journalName_, false, create);
}

void TLocalTableFiles::ReadDiskDataHeader(uint8_t* out) {
  if (const uint8_t* view = data_->StartView(static_cast<int64_t>(kDataHeaderSize))) {
    std::memcpy(out, view, kDataHeaderSize);
    return;
  }
  data_->ReadBufferAt(0, out, static_cast<int64_t>(kDataHeaderSize), false);
}

// --- The log of one change -------------------------------------------------------------------

void TLocalTableFiles::StartChange() {
  change_ = TChange();
  change_.Active = true;
  if (!JournalWanted()) return;
  // Changes of a shared table are made under its write lock (a writer
  // holding only the read lock keeps it too): a process that holds either
  // knows that no change is in progress, so a journal it finds pending is
  // one whose writer is gone.
  TDataTableLocks* entry = table_.LockEntry();
  if (entry != nullptr && !entry->Holds(TDataTableLocks::kWriteLock | TDataTableLocks::kReadLock)) {
    entry->LockWrite(false);
    change_.LockTaken = true;
  }
  OpenJournal(true);
  if (!journal_ || !journal_->IsOpen()) return;
  uint8_t header[kDataHeaderSize];
  ReadDiskDataHeader(header);
  // A change left pending must be put back before a new journal takes
  // its place; the write lock's refresh does that, so one found here was
  // not seen there: the table is not what this process holds.
  if (journal_->IsPendingFor(header)) RaiseEngineError(BRDB_HEADERCORRUPT, TableName());
  journal_->Begin(header);
  change_.Journaled = true;
}

void TLocalTableFiles::Keep(uint8_t kind, int64_t offset, int64_t count) {
  if (!change_.Active) StartChange();
  if (!change_.Kept[kind].insert(offset).second) return;
  TBufferedFile& file = FileOf(kind);
  int64_t& size = change_.StartSize[kind];
  if (size < 0) {
    size = std::max<int64_t>(file.GetFileSize(), 0);
    if (change_.Journaled) journal_->AddSize(kind, size);
  }
  const int64_t available = std::min(count, size - offset);
  if (available <= 0) return;  // beyond the old end: the cut takes it back
  TKeptImage image;
  image.Kind = kind;
  image.Offset = offset;
  image.Bytes.resize(static_cast<size_t>(available));
  if (!file.ReadMappedAt(offset, image.Bytes.data(), available)) {
    const int64_t got = file.ReadBufferAt(offset, image.Bytes.data(), available, true);
    image.Bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  }
  if (change_.Journaled) journal_->AddImage(kind, offset, image.Bytes.data(), image.Bytes.size());
  change_.Images.push_back(std::move(image));
}

void TLocalTableFiles::WriteJournal() {
  if (change_.Journaled) journal_->Write(ForceBufferFlush());
}

void TLocalTableFiles::BeforeUnitWrites(TBufferedFile& file, const std::vector<TBuffer*>& units) {
  if (change_.Undoing || (!change_.Active && !KeepingChanges())) return;
  const uint8_t kind = KindOf(file);
  const int64_t unit = file.GetBufferSize();
  const int64_t start = file.GetDataStart();
  for (const TBuffer* b : units) {
    Keep(kind, start + static_cast<int64_t>(b->Number - 1) * unit, unit);
  }
  WriteJournal();
}

void TLocalTableFiles::BeforeRawWrite(TBufferedFile& file, int64_t offset, int64_t count) {
  if (change_.Undoing || (!change_.Active && !KeepingChanges())) return;
  const uint8_t kind = KindOf(file);
  // The data header is the change's last write: the journal names the one
  // the file holds until then.
  if (kind == kDataKind && offset == 0 && count == static_cast<int64_t>(kDataHeaderSize)) return;
  if (count == 0) {
    // A cut: only the size it had is needed to take it back.
    Keep(kind, std::max<int64_t>(file.GetFileSize(), 0), 0);
  } else {
    Keep(kind, offset, count);
  }
  WriteJournal();
}

void TLocalTableFiles::KeepBeforeFlush() {
  // Everything a flush may write, in one journal write.
  auto keepUnits = [&](TBufferedFile& file) {
    if (!file.IsOpen() || !file.HasDirtyBuffers()) return;
    const uint8_t kind = KindOf(file);
    const int64_t unit = file.GetBufferSize();
    const int64_t start = file.GetDataStart();
    for (int32_t n : file.DirtyUnitNumbers()) Keep(kind, start + static_cast<int64_t>(n - 1) * unit, unit);
  };
  const bool blobs = HasBlobFields() && blob_->IsOpen();
  if (blobs) {
    keepUnits(*blob_);
    if (blob_->HasDirtyBuffers() || blob_->Header().Modified != 0)
      Keep(kBlobKind, 0, static_cast<int64_t>(kBlobHeaderSize));
  }
  if (data_->IsOpen()) {
    keepUnits(*data_);
    if (data_->DefinitionsModified())
      Keep(kDataKind, static_cast<int64_t>(kDataHeaderSize),
           static_cast<int64_t>(data_->FieldDefinitions().size() * kFieldDefinitionSize));
  }
  if (index_->IsOpen()) {
    keepUnits(*index_);
    if (index_->HasDirtyBuffers() || index_->Header().Modified != 0)
      Keep(kIndexKind, 0, static_cast<int64_t>(kIndexHeaderSize));
    if (index_->DescriptorsModified())
      Keep(kIndexKind, static_cast<int64_t>(kIndexHeaderSize), static_cast<int64_t>(kIndexDescriptorAreaSize));
  }
  WriteJournal();
}

void TLocalTableFiles::EndChange() {
  if (change_.Journaled && journal_) journal_->End();
  const bool unlock = change_.LockTaken;
  change_ = TChange();
  if (unlock) {
    if (TDataTableLocks* entry = table_.LockEntry()) entry->UnlockWrite(false);
  }
}

bool TLocalTableFiles::UndoChange() noexcept {
  if (!change_.Active) return true;
  bool undone = true;
  change_.Undoing = true;
  try {
    for (auto it = change_.Images.rbegin(); it != change_.Images.rend(); ++it)
      FileOf(it->Kind).WriteBufferAt(it->Offset, it->Bytes.data(), static_cast<int64_t>(it->Bytes.size()));
    for (uint8_t kind = 0; kind < 3; ++kind) {
      const int64_t size = change_.StartSize[kind];
      TBufferedFile& file = FileOf(kind);
      if (size >= 0 && file.IsOpen() && file.GetFileSize() > size) file.WriteBufferAt(size, nullptr, 0);
    }
    if (ForceBufferFlush())
      for (uint8_t kind = 0; kind < 3; ++kind)
        if (change_.StartSize[kind] >= 0) FileOf(kind).FlushFile();
    // The files are as before and so is the data header: the journal must
    // not stay pending for it.
    if (change_.Journaled) journal_->Cancel();
  } catch (...) {
    undone = false;
  }
  index_->ForgetDiskHeader();
  change_.Undoing = false;
  try {
    EndChange();
  } catch (...) {
    change_ = TChange();
  }
  return undone;
}

// --- Savepoints ------------------------------------------------------------------------------

void TLocalTableFiles::BeginSavepoint() {
  savepoint_.Open = true;
  savepoint_.Data = data_->Header();
  savepoint_.Index = index_->Header();
  savepoint_.BlobOpen = blob_->IsOpen();
  if (savepoint_.BlobOpen) {
    savepoint_.Blob = blob_->Header();
    savepoint_.DeferredFrees = blob_->DeferredFrees();
  }
  data_->BeginSavepoint();
  index_->BeginSavepoint();
  if (savepoint_.BlobOpen) blob_->BeginSavepoint();
}

void TLocalTableFiles::CommitSavepoint() {
  if (!savepoint_.Open) return;
  // Units of the post that reached the file without a flush after them
  // (its table in a transaction or exclusive, or a post that did not
  // flush): a journaled change is ended by the data header.
  if (change_.Active && change_.Journaled) data_->WriteHeaderIfNeeded(true);
  savepoint_.Open = false;
  savepoint_.DeferredFrees.clear();
  data_->EndSavepoint();
  index_->EndSavepoint();
  blob_->EndSavepoint();
  if (change_.Active) EndChange();
}

void TLocalTableFiles::RollbackSavepoint() noexcept {
  if (!savepoint_.Open) return;
  savepoint_.Open = false;
  UndoChange();
  try {
    data_->RestoreHeader(savepoint_.Data);
    index_->RestoreHeader(savepoint_.Index);
    data_->RollbackSavepoint(data_->GetBufferCount());
    index_->RollbackSavepoint(index_->GetBufferCount());
    if (savepoint_.BlobOpen && blob_->IsOpen()) {
      blob_->RestoreHeader(savepoint_.Blob);
      blob_->RestoreDeferredFrees(std::move(savepoint_.DeferredFrees));
      blob_->RollbackSavepoint(blob_->GetBufferCount());
    } else {
      blob_->EndSavepoint();
    }
  } catch (...) {
    // Only an allocation can fail here; the caches are dropped instead,
    // so that the headers are read again.
    try {
      DiscardBuffers(false, true, false);
    } catch (...) {
    }
  }
  savepoint_.DeferredFrees.clear();
}

// --- A change that did not end ---------------------------------------------------------------

bool TLocalTableFiles::JournalPending() {
  if (!journal_ || !journal_->IsOpen() || !data_->IsOpen()) return false;
  // This table object's own change in progress (a read in the middle of
  // a post, the post's memo loaded) is no one else's to put back.
  if (change_.Active || savepoint_.Open || HasUnwrittenChanges()) return false;
  const uint8_t* view = data_->StartView(static_cast<int64_t>(kDataHeaderSize));
  if (view != nullptr && journal_->Mapped()) return journal_->SeenPendingFor(view);
  // Without mappings the check reads.
  uint8_t header[kDataHeaderSize];
  ReadDiskDataHeader(header);
  return journal_->IsPendingFor(header);
}

bool TLocalTableFiles::RecoverJournal() {
  if (journalName_.empty() || !data_->IsOpen()) return false;
  OpenJournal(false);
  if (!journal_ || !journal_->IsOpen()) return false;
  uint8_t header[kDataHeaderSize];
  ReadDiskDataHeader(header);
  std::vector<TJournalRecord> records;
  if (!journal_->ReadPending(header, records)) return false;
  // Files that already hold every old byte and size (a change killed
  // before its first write, or files put back from a backup taken just
  // before the change): nothing to put back, and the files stay byte for
  // byte as they are; the journal is spent.
  bool asBefore = true;
  std::vector<uint8_t> now;
  for (const TJournalRecord& r : records) {
    TBufferedFile& file = FileOf(r.File);
    if (!file.IsOpen()) continue;
    if (r.Type == kJournalSize) {
      asBefore = file.GetFileSize() == r.Offset;
    } else {
      now.resize(r.Bytes.size());
      asBefore = now.empty() || (file.ReadBufferAt(r.Offset, now.data(), static_cast<int64_t>(now.size()), true) ==
                                     static_cast<int64_t>(now.size()) &&
                                 now == r.Bytes);
    }
    if (!asBefore) break;
  }
  if (asBefore) {
    journal_->Cancel();
    return false;
  }
  std::array<int64_t, 3> sizes{-1, -1, -1};
  change_.Undoing = true;
  try {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      TBufferedFile& file = FileOf(it->File);
      if (!file.IsOpen()) continue;
      if (it->Type == kJournalSize) {
        sizes[it->File] = it->Offset;
        continue;
      }
      file.WriteBufferAt(it->Offset, it->Bytes.data(), static_cast<int64_t>(it->Bytes.size()));
    }
    for (uint8_t kind = 0; kind < 3; ++kind) {
      TBufferedFile& file = FileOf(kind);
      if (sizes[kind] >= 0 && file.IsOpen() && file.GetFileSize() > sizes[kind]) file.WriteBufferAt(sizes[kind], nullptr, 0);
    }
    for (uint8_t kind = 0; kind < 3; ++kind)
      if (sizes[kind] >= 0 && ForceBufferFlush()) FileOf(kind).FlushFile();
    // The counter moves on: every process drops what it cached of the
    // change, and the journal is spent.
    fmt::PutU32(header, fmt::GetU32(header) + 1);
    data_->WriteBufferAt(0, header, 4);
    if (ForceBufferFlush()) data_->FlushFile();
  } catch (...) {
    change_.Undoing = false;
    throw;
  }
  change_.Undoing = false;
  index_->ForgetDiskHeader();
  return true;
}

}  // namespace brdb
