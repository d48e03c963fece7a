// TLocalTableFiles: the file set of a local table -- data, index and BLOB
// file over their caches -- and what those files ask of the table.
//
// Installed as the default file set of TDataTable (InstallLocalTableFiles,
// done by the first table that needs one). The table's password checks and
// ciphers reach the files through the TTableFileOwner answers.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_file_owner.h"
#include "engine/storage/table_files.h"
#include "engine/storage/table_journal.h"

namespace brdb {

// A new table in the engine's file formats.
struct TFormatTableDefinition : TTableDefinition {
  std::vector<TFieldDefinition> Fields;
  // The first is the primary index (empty: the default primary index on
  // RecordID), the others secondary indexes.
  std::vector<TIndexDescriptor> Indexes;
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  std::string Description;
  uint32_t IndexPageSize = 1024;
  uint32_t BlobBlockSize = 512;
  uint32_t LastAutoIncValue = 0;
};

// Changes made whole or not at all (local_table_changes.cpp).
//
// Every write of the three files during a change first keeps the bytes it
// overwrites: in memory, and for a table opened shared also in the
// table's journal (table_journal.h), before the write is made. A change
// ends when the data file's header is written, which a flush does last.
// A savepoint (one post) can be taken back whole: the kept bytes are
// written back, the files cut to their old sizes, and the caches, headers
// and deferred chain frees put back as they were.
class TLocalTableFiles : public TTableFiles, public TTableFileOwner, private TFileWriteLog {
 public:
  explicit TLocalTableFiles(TDataTable& table);
  ~TLocalTableFiles() override;

  // --- TTableFiles --------------------------------------------------------------
  void OpenFiles(const TTableFileNames& names) override;
  void CloseFiles() override;
  void CreateFiles(const TTableFileNames& names, const TTableDefinition& definition,
                   const TMD5Digest& passwordCheckValue) override;
  void DeleteFiles(const TTableFileNames& names) override;
  void RenameFiles(const TTableFileNames& names, const TTableFileNames& newNames,
                   bool replace) override;
  bool AnyReadOnly() const override;
  bool AnyForcedReadOnly() const override;
  bool IndexRecreated() const override { return indexRecreated_; }
  bool HasBlobFields() const override { return data_->GetBlobFieldCount() > 0; }
  bool IsEncrypted() const override { return data_->IsEncrypted(); }
  void ReadHeaders() override;
  void ValidateHeaders() override;
  // Nothing while changes are unwritten (see HasUnwrittenChanges).
  bool RefreshHeaders() override;
  // A header or a cached unit holds a change not yet written.
  bool HasUnwrittenChanges() const;
  bool HeadersSeenUnchanged() override { return data_->IsOpen() && data_->HeaderMatchesFile(); }
  bool WriteBuffers(bool trimCaches, bool dataHeader, bool indexHeader, bool blobHeader,
                    bool flush) override;
  void SetHeadersModified(bool data, bool index, bool blob) override;
  void WriteBlobsBeforeRecords() override;
  void DiscardBuffers(bool trimCaches, bool rereadHeaders, bool resetIndexState) override;
  void FlushFiles() override;
  void ResetFiles() override;
  TEngineFile& DataFile() override { return *data_; }
  TLocalTableFiles* LocalFiles() override { return this; }
  bool JournalPending() override;
  bool RecoverJournal() override;

  // --- Savepoints (local_table_changes.cpp) -------------------------------------
  // From here until CommitSavepoint or RollbackSavepoint, every change of
  // the files, their caches and headers and the deferred chain frees can
  // be taken back. REQUIRES: no savepoint open.
  void BeginSavepoint();
  // Keeps the changes. A change that reached the files but was not ended
  // by a flush (a shared table whose post did not flush) is ended here by
  // writing the data header.
  void CommitSavepoint();
  // Puts everything back as it was at BeginSavepoint. Never throws: when
  // the files cannot be written back, the journal stays pending and the
  // next writer that takes the write lock (or opens the table) puts them
  // back.
  void RollbackSavepoint() noexcept;
  bool InSavepoint() const { return savepoint_.Open; }

  // --- TTableFileOwner ----------------------------------------------------------
  std::string TableName() const override;
  const TTableFileSettings& FileSettings() const override { return settings_; }
  uint32_t IndexPageSize() const override;
  uint32_t BlobBlockSize() const override;
  const std::vector<TFieldDefinition>& FieldDefinitions() const override {
    return data_->FieldDefinitions();
  }
  bool InTransaction() const override;
  bool TableChanged() const override;
  void SetTableChanged() override;
  bool StrictChangeDetection() const override;
  bool ForceBufferFlush() const override;
  void EncryptBuffer(uint8_t* buffer, size_t length) override;
  void DecryptBuffer(uint8_t* buffer, size_t length) override;
  void CheckStoredPassword(const TDigest16& stored) override;
  // The cursor knows which records (blocks) it will ask for next: it
  // counts those that lie one after the other in the file from the one
  // being fetched, so that a single read brings them all in.
  int32_t CursorReadAhead(ITableReader* cursor, TReadDirection direction, bool blob) override;
  // Header findings of a verification or repair go to the routine set
  // here (nothing logged when it is empty).
  void LogFinding(ITableReader*, const std::string& text) override {
    if (findingLog_) findingLog_(text);
  }
  void SetFindingLog(THeaderLog log) { findingLog_ = std::move(log); }
  // The BLOB block size the BLOB file works with until the files close,
  // whatever the data header says (a verification that found the stored
  // one wrong reads the blocks with the right one and writes nothing);
  // 0: the data header's.
  void SetBlobBlockSizeOverride(uint32_t size) { blockSizeOverride_ = size; }

  TDataFile& Data() { return *data_; }
  TIndexFile& Index() { return *index_; }
  TBlobFile& Blob() { return *blob_; }

 private:
  void Prepare(TEngineFile& file, const std::string& name, const TTableFileNames& names);
  void RecreateIndexFile();
  void DeleteJournal(const TTableFileNames& names);

  // --- Change log (local_table_changes.cpp) ------------------------------------
  void BeforeUnitWrites(TBufferedFile& file, const std::vector<TBuffer*>& units) override;
  void BeforeRawWrite(TBufferedFile& file, int64_t offset, int64_t count) override;
  // 0 data, 1 index, 2 BLOB.
  uint8_t KindOf(const TBufferedFile& file) const;
  TBufferedFile& FileOf(uint8_t kind);
  // Writes of the files are kept (a savepoint is open or the table is
  // shared and journaled).
  bool KeepingChanges() const;
  bool JournalWanted() const;
  void OpenJournal(bool create);
  void StartChange();
  // Keeps the bytes of [offset, offset + count) of the file of kind (once
  // per region and change) and the file's size.
  void Keep(uint8_t kind, int64_t offset, int64_t count);
  // Keeps every dirty unit and every header area a flush may write.
  void KeepBeforeFlush();
  void WriteJournal();
  // The change is complete (its data header is written).
  void EndChange();
  // Writes the kept bytes back and cuts the files to their sizes before
  // the change; false when that failed (the journal then stays pending).
  bool UndoChange() noexcept;
  // The data file's header as the file holds it now.
  void ReadDiskDataHeader(uint8_t* out);

  TDataTable& table_;
  TTableFileSettings settings_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TIndexFile> index_;
  std::unique_ptr<TBlobFile> blob_;
  bool indexRecreated_ = false;
  THeaderLog findingLog_;
  // Unit sizes while the files are created (before the data header exists).
  uint32_t pendingPageSize_ = 0;
  uint32_t pendingBlockSize_ = 0;
  uint32_t blockSizeOverride_ = 0;

  // The files were opened shared (the journal is written for changes).
  bool shared_ = false;
  std::string journalName_;
  std::unique_ptr<TTableJournal> journal_;
  struct TKeptImage {
    uint8_t Kind = 0;
    int64_t Offset = 0;
    std::vector<uint8_t> Bytes;
  };
  struct TChange {
    bool Active = false;
    bool Journaled = false;
    // The write lock was taken for this change (a write made without it).
    bool LockTaken = false;
    bool Undoing = false;
    std::array<int64_t, 3> StartSize{-1, -1, -1};
    std::array<std::unordered_set<int64_t>, 3> Kept;
    std::vector<TKeptImage> Images;
  } change_;
  struct TSavepoint {
    bool Open = false;
    TDataHeader Data;
    TIndexHeader Index;
    TBlobHeader Blob;
    bool BlobOpen = false;
    std::vector<std::pair<uint32_t, uint32_t>> DeferredFrees;
  } savepoint_;
};

// Makes TLocalTableFiles the file set of every table.
void InstallLocalTableFiles();

}  // namespace brdb
