// TLocalTableFiles: the file set of a local table -- data, index and BLOB
// file over their caches -- and what those files ask of the table.
//
// Installed as the default file set of TDataTable (InstallLocalTableFiles,
// done by the first table that needs one). The table's password checks and
// ciphers reach the files through the TTableFileOwner answers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_file_owner.h"
#include "engine/storage/table_files.h"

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

class TLocalTableFiles : public TTableFiles, public TTableFileOwner {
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
};

// Makes TLocalTableFiles the file set of every table.
void InstallLocalTableFiles();

}  // namespace brdb
