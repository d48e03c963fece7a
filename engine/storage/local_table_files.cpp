#include "engine/storage/local_table_files.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_file.h"

namespace brdb {

TLocalTableFiles::TLocalTableFiles(TDataTable& table) : table_(table) {
  TDataEngine& engine = table.Session().Engine();
  const TEngineSettings& s = engine.Settings;
  const TEngineLimits& l = engine.Limits();
  settings_.CurrentDigest = engine.SignatureDigest();
  settings_.DefaultDigest = MD5OfString(kEngineSignature);
  settings_.MaxFileSize = l.MaxFileSize;
  settings_.MaxRecordCount = l.MaxRecordCount;
  settings_.MaxTableDataBufferSize = s.MaxTableDataBufferSize;
  settings_.MaxTableDataBufferCount = s.MaxTableDataBufferCount;
  settings_.MaxTableIndexBufferSize = s.MaxTableIndexBufferSize;
  settings_.MaxTableIndexBufferCount = s.MaxTableIndexBufferCount;
  settings_.MaxTableBlobBufferSize = s.MaxTableBlobBufferSize;
  settings_.MaxTableBlobBufferCount = s.MaxTableBlobBufferCount;
  TFileRegistries& files = engine.Files();
  data_ = std::make_unique<TDataFile>(files, *this);
  index_ = std::make_unique<TIndexFile>(files, *this);
  blob_ = std::make_unique<TBlobFile>(files, *this);
  data_->SetWriteLog(this);
  index_->SetWriteLog(this);
  blob_->SetWriteLog(this);
}

TLocalTableFiles::~TLocalTableFiles() { CloseFiles(); }

void TLocalTableFiles::Prepare(TEngineFile& file, const std::string& name,
                               const TTableFileNames& names) {
  file.Name = name;
  file.Exclusive = names.Exclusive;
  file.ReadOnly = names.ReadOnly;
  file.InMemory = names.InMemory;
  file.Temporary = names.Temporary;
}

void TLocalTableFiles::RecreateIndexFile() {
  index_->Close();
  index_->CreateFile();
  index_->SetIndexDescriptor(0, MakeDefaultPrimaryIndex());
  index_->SetIndexDescriptor(kFullTextIndexSlot, MakeFullTextDescriptor());
  index_->WriteHeaderIfNeeded(true);
  index_->WriteIndexDescriptors(true);
  index_->Close();
  index_->Open();
  indexRecreated_ = true;
}

void TLocalTableFiles::OpenFiles(const TTableFileNames& names) {
  indexRecreated_ = false;
  shared_ = !names.Exclusive && !names.InMemory;
  journalName_ = names.InMemory ? std::string()
                                : TableJournalName(names.Data, table_.Session().Engine().Settings.TableDataExtension);
  Prepare(*data_, names.Data, names);
  Prepare(*index_, names.Index, names);
  Prepare(*blob_, names.Blob, names);
  data_->Open();
  try {
    index_->Open();
  } catch (const EBRDBEngineError& e) {
    // Only a missing index file is made anew (the cursor then rebuilds the
    // indexes): an index file that merely failed to read keeps its data.
    if (e.ErrorCode() != BRDB_OSENOENT) throw;
    RecreateIndexFile();
  }
  blockSizeOverride_ = 0;
  // The journal of a change a writer did not end is read before anything
  // else of the table (when it exists; a writer makes it).
  if (!journalName_.empty() && !names.ReadOnly && !data_->ReadOnly) OpenJournal(false);
  if (HasBlobFields()) {
    if (names.Repairing) blob_->OpenForRepair();
    else blob_->Open();
  } else if (names.Repairing) {
    // A damaged header may count no BLOB fields while the definitions
    // hold some: the repair mends the count, and needs their file to keep
    // the values (without it every BLOB reference would look invalid and
    // be cleared). A file that is not there leaves nothing to keep.
    const std::vector<TFieldDefinition>& defs = data_->FieldDefinitions();
    const bool blobs =
        std::any_of(defs.begin(), defs.end(), [](const TFieldDefinition& f) { return f.DataType == kTypeBlob; });
    if (blobs) {
      try {
        blob_->OpenForRepair();
      } catch (const EBRDBEngineError& e) {
        if (e.ErrorCode() != BRDB_OSENOENT) throw;
      }
    }
  }
}

void TLocalTableFiles::CloseFiles() {
  if (savepoint_.Open) RollbackSavepoint();
  change_ = TChange();
  if (journal_) journal_->Close();
  index_->Close();
  blob_->Close();
  data_->Close();
  indexRecreated_ = false;
  blockSizeOverride_ = 0;
}

void TLocalTableFiles::CreateFiles(const TTableFileNames& names, const TTableDefinition& definition,
                                   const TMD5Digest& passwordCheckValue) {
  const auto* def = dynamic_cast<const TFormatTableDefinition*>(&definition);
  TFormatTableDefinition empty;
  if (def == nullptr) def = &empty;
  Prepare(*data_, names.Data, names);
  Prepare(*index_, names.Index, names);
  Prepare(*blob_, names.Blob, names);
  pendingPageSize_ = def->IndexPageSize;
  pendingBlockSize_ = def->BlobBlockSize;
  // A journal left by an earlier table of the name could name the new
  // file's header and be put back over it.
  DeleteJournal(names);
  try {
    data_->CreateFile();
    data_->SetHeaderInfo(def->LocaleID, def->UserMajorVersion, def->UserMinorVersion,
                         definition.Encrypted, passwordCheckValue, def->Description,
                         def->IndexPageSize, def->BlobBlockSize, def->LastAutoIncValue);
    data_->SetFieldDefinitions(def->Fields);
    data_->WriteHeaderIfNeeded(true);
    data_->WriteFieldDefinitions();
    index_->CreateFile();
    index_->SetIndexDescriptor(0, def->Indexes.empty() ? MakeDefaultPrimaryIndex() : def->Indexes[0]);
    for (size_t i = 1; i < def->Indexes.size(); ++i) index_->AddSecondaryIndex(def->Indexes[i]);
    index_->SetIndexDescriptor(kFullTextIndexSlot, MakeFullTextDescriptor());
    index_->WriteHeaderIfNeeded(true);
    index_->WriteIndexDescriptors(true);
    if (HasBlobFields()) {
      blob_->CreateFile();
      blob_->WriteHeaderIfNeeded(true);
    }
  } catch (...) {
    pendingPageSize_ = pendingBlockSize_ = 0;
    CloseFiles();
    TFileRegistries& files = table_.Session().Engine().Files();
    for (const std::string* n : {&names.Data, &names.Index, &names.Blob})
      if (files.FileExists(*n, names.InMemory)) files.DeleteFile(*n, names.InMemory);
    throw;
  }
  pendingPageSize_ = pendingBlockSize_ = 0;
}

void TLocalTableFiles::DeleteFiles(const TTableFileNames& names) {
  Prepare(*data_, names.Data, names);
  Prepare(*index_, names.Index, names);
  Prepare(*blob_, names.Blob, names);
  // Every file of the table goes, or none: a table without its index or
  // BLOB file still loses the files it has, and before anything is
  // deleted each of them must be free for this process alone (another
  // opener refuses the exclusive open as it would refuse the delete).
  if (!data_->FileExists()) data_->RaiseError(BRDB_OSENOENT);
  std::vector<TEngineFile*> present;
  for (TEngineFile* f : {static_cast<TEngineFile*>(data_.get()), static_cast<TEngineFile*>(index_.get()),
                         static_cast<TEngineFile*>(blob_.get())})
    if (f->FileExists()) present.push_back(f);
  TFileRegistries& registries = table_.Session().Engine().Files();
  for (TEngineFile* f : present) {
    TEngineFile probe(registries);
    probe.Name = f->Name;
    probe.InMemory = f->InMemory;
    probe.Exclusive = true;
    probe.ReadOnly = true;
    probe.Open();
    probe.Close();
  }
  for (TEngineFile* f : present) f->DeleteFile();
  DeleteJournal(names);
}

void TLocalTableFiles::DeleteJournal(const TTableFileNames& names) {
  // The journal belongs to the files: a table made later under the name
  // starts without one (it would not be pending for it anyway).
  if (names.InMemory) return;
  TFileRegistries& files = table_.Session().Engine().Files();
  const std::string name = TableJournalName(names.Data, table_.Session().Engine().Settings.TableDataExtension);
  if (files.FileExists(name, false)) files.DeleteFile(name, false);
}

void TLocalTableFiles::RenameFiles(const TTableFileNames& names, const TTableFileNames& newNames,
                                   bool replace) {
  TEngineFile* files[] = {data_.get(), index_.get(), blob_.get()};
  const std::string* from[] = {&names.Data, &names.Index, &names.Blob};
  const std::string* to[] = {&newNames.Data, &newNames.Index, &newNames.Blob};
  TFileRegistries& registries = table_.Session().Engine().Files();
  for (int i = 0; i < 3; ++i) {
    Prepare(*files[i], *from[i], names);
    if (!files[i]->FileExists()) continue;
    if (replace && registries.FileExists(*to[i], newNames.InMemory))
      registries.DeleteFile(*to[i], newNames.InMemory);
    files[i]->RenameFile(*to[i]);
  }
  DeleteJournal(names);
  if (replace) DeleteJournal(newNames);
}

bool TLocalTableFiles::AnyReadOnly() const {
  return data_->ReadOnly || index_->ReadOnly || (blob_->IsOpen() && blob_->ReadOnly);
}

bool TLocalTableFiles::AnyForcedReadOnly() const {
  return data_->ForcedReadOnly || index_->ForcedReadOnly || (blob_->IsOpen() && blob_->ForcedReadOnly);
}

void TLocalTableFiles::ReadHeaders() {
  data_->ReadHeader();
  index_->ReadHeader();
  if (HasBlobFields() && blob_->IsOpen()) blob_->ReadHeader();
}

void TLocalTableFiles::ValidateHeaders() {
  data_->VerifyHeader();
  if (!indexRecreated_) index_->VerifyHeader();
  if (HasBlobFields() && blob_->IsOpen()) blob_->VerifyHeader();
}

bool TLocalTableFiles::HasUnwrittenChanges() const {
  const bool blobs = blob_->IsOpen();
  return data_->Header().Modified != 0 || data_->HasDirtyBuffers() || index_->Header().Modified != 0 ||
         index_->HasDirtyBuffers() || (blobs && (blob_->Header().Modified != 0 || blob_->HasDirtyBuffers()));
}

bool TLocalTableFiles::RefreshHeaders() {
  // Changes not yet written were made under the table write lock or a
  // transaction, which keep every other writer out: the headers held are
  // the files' plus those changes. Reading the headers again, or dropping
  // the caches, would lose them.
  if (HasUnwrittenChanges()) return false;
  if (!data_->RereadHeader()) return false;
  // Another process wrote: from now on it has a journal to look at.
  if (!journal_ || !journal_->IsOpen()) {
    try {
      if (!table_.ReadOnly()) OpenJournal(false);
    } catch (const EBRDBEngineError&) {
    }
  }
  data_->FreeAllBuffers();
  index_->RereadHeader();
  index_->FreeAllBuffers();
  if (HasBlobFields() && blob_->IsOpen()) {
    blob_->RereadHeader();
    blob_->FreeAllBuffers();
  }
  return true;
}

bool TLocalTableFiles::WriteBuffers(bool trimCaches, bool dataHeader, bool indexHeader,
                                    bool blobHeader, bool flush) {
  // The order keeps what is on disk recoverable when the process dies at
  // any write, even without the journal: BLOB chains before the records
  // that name them, records before the chains they replaced go to the free
  // list, and the indexes after the records (a repair rebuilds indexes
  // from the records, never the reverse). The data header comes last of
  // all: it ends the change (the journal names the one before it), and
  // other processes see the change by it.
  const bool blobs = HasBlobFields() && blob_->IsOpen();
  bool written = change_.Active;
  // A flush outside a post (a commit, a flush on its own) that fails is
  // taken back whole, the changes staying in the caches for another try.
  const bool own = !savepoint_.Open && KeepingChanges();
  if (own) BeginSavepoint();
  try {
    if (KeepingChanges()) KeepBeforeFlush();
    auto writeBlobs = [&](bool header) {
      bool wrote = blob_->WriteBuffers(false);
      wrote = blob_->WriteHeaderIfNeeded(header || wrote) || wrote;
      if (wrote && flush) blob_->FlushFile();
      written = written || wrote;
    };
    if (blobs) writeBlobs(blobHeader);
    if (data_->IsOpen()) {
      bool wrote = data_->WriteBuffers(false);
      wrote = data_->WriteFieldDefinitions() || wrote;
      if (wrote && flush) data_->FlushFile();
      written = written || wrote;
    }
    if (blobs && blob_->ApplyDeferredFrees()) writeBlobs(false);
    if (index_->IsOpen()) {
      bool wrote = index_->WriteBuffers(false);
      wrote = index_->WriteIndexDescriptors(false) || wrote;
      wrote = index_->WriteHeaderIfNeeded(indexHeader || wrote) || wrote;
      if (wrote && flush) index_->FlushFile();
      written = written || wrote;
    }
    if (data_->IsOpen() && (written || dataHeader || data_->Header().Modified != 0)) {
      data_->WriteHeaderIfNeeded(true);
      if (flush) data_->FlushFile();
      written = true;
    }
    EndChange();
    if (own) CommitSavepoint();
  } catch (...) {
    if (own) RollbackSavepoint();
    else UndoChange();
    throw;
  }
  if (trimCaches) {
    if (data_->IsOpen()) data_->TrimCache();
    if (blobs) blob_->TrimCache();
    if (index_->IsOpen()) index_->TrimCache();
  }
  return written;
}

void TLocalTableFiles::WriteBlobsBeforeRecords() {
  if (!HasBlobFields() || !blob_->IsOpen()) return;
  bool wrote = blob_->WriteBuffers(true);
  wrote = blob_->WriteHeaderIfNeeded(wrote) || wrote;
  if (wrote && ForceBufferFlush()) blob_->FlushFile();
}

void TLocalTableFiles::SetHeadersModified(bool data, bool index, bool blob) {
  if (data && data_->IsOpen()) data_->SetHeaderChanged();
  if (index && index_->IsOpen()) index_->SetHeaderChanged();
  if (blob && blob_->IsOpen()) blob_->SetHeaderChanged();
}

void TLocalTableFiles::DiscardBuffers(bool trimCaches, bool rereadHeaders, bool /*resetIndexState*/) {
  blob_->DropDeferredFrees();
  for (TBufferedFile* f : {static_cast<TBufferedFile*>(data_.get()), static_cast<TBufferedFile*>(index_.get()),
                           static_cast<TBufferedFile*>(blob_.get())}) {
    if (!f->IsOpen()) continue;
    f->FreeAllBuffers();
    if (trimCaches) f->TrimCache();
    if (rereadHeaders) f->ReadHeader();
  }
}

void TLocalTableFiles::FlushFiles() {
  if (data_->IsOpen()) data_->FlushFile();
  if (index_->IsOpen()) index_->FlushFile();
  if (blob_->IsOpen()) blob_->FlushFile();
}

void TLocalTableFiles::ResetFiles() {
  if (data_->IsOpen()) data_->EmptyFile();
  if (index_->IsOpen()) index_->EmptyFile();
  if (blob_->IsOpen()) blob_->EmptyFile();
}

// --- TTableFileOwner -----------------------------------------------------------------

std::string TLocalTableFiles::TableName() const { return table_.GetMessageName(); }

uint32_t TLocalTableFiles::IndexPageSize() const {
  return pendingPageSize_ != 0 ? pendingPageSize_ : data_->GetIndexPageSize();
}

uint32_t TLocalTableFiles::BlobBlockSize() const {
  if (blockSizeOverride_ != 0) return blockSizeOverride_;
  return pendingBlockSize_ != 0 ? pendingBlockSize_ : data_->GetBlobBlockSize();
}

bool TLocalTableFiles::InTransaction() const { return table_.InTransaction(); }
bool TLocalTableFiles::TableChanged() const { return table_.Changed(); }
void TLocalTableFiles::SetTableChanged() { table_.SetChanged(); }
bool TLocalTableFiles::StrictChangeDetection() const {
  return table_.Session().StrictChangeDetection();
}
bool TLocalTableFiles::ForceBufferFlush() const { return table_.Session().ForceBufferFlush(); }

void TLocalTableFiles::EncryptBuffer(uint8_t* buffer, size_t length) {
  table_.EncryptBuffer(buffer, static_cast<int64_t>(length));
}

void TLocalTableFiles::DecryptBuffer(uint8_t* buffer, size_t length) {
  table_.DecryptBuffer(buffer, static_cast<int64_t>(length));
}

void TLocalTableFiles::CheckStoredPassword(const TDigest16& stored) {
  table_.CheckStoredPassword(stored);
}

void InstallLocalTableFiles() {
  SetTableFilesFactory([](TDataTable& table) -> std::unique_ptr<TTableFiles> {
    return std::make_unique<TLocalTableFiles>(table);
  });
}

int32_t TLocalTableFiles::CursorReadAhead(ITableReader* cursor, TReadDirection direction, bool blob) {
  if (cursor == nullptr || direction == TReadDirection::None) return 1;
  // A run longer than this gains nothing from being one read and would
  // push more of the cache out than the reader needs soon.
  constexpr int32_t kMaxRun = 256;
  const int32_t limit = blob ? blob_->GetReadAheadSize() : data_->GetReadAheadSize();
  if (limit <= 1) return 1;
  const int32_t count = std::min(limit, kMaxRun);
  return std::max(1, cursor->GetReadAheadCount(count, direction));
}

}  // namespace brdb
