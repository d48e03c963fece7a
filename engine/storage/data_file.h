// A table's data file (TDataFile) and one of its physical records
// (TRecord): the 512-byte header, the field definitions and the
// fixed-length records behind them, cached by TBufferedFile.
//
// The layout itself is data_file_format.h; this class keeps the header
// image and the definitions in memory while the table is open, writes them
// back when they changed, and hands records out through the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/records_bitmap.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/table_owned_file.h"

namespace brdb {

class TDataFile;

// One physical record; the record number is the buffer number.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile* file);

  // Also tells the file when the record's status changes.
  void SetData(const void* bytes) override;
  // Deciphers (encrypted tables) and takes the record image.
  void LoadImage(const uint8_t* image, int32_t imageBytes) override;
  // Gives the record image, enciphered for encrypted tables.
  void SaveImage(uint8_t* image, int32_t imageBytes) override;

  uint8_t GetStatus() const { return GetRecordStatus(Data()); }
  void SetStatus(uint8_t status);
  // The next deleted record when this one is deleted, else 0.
  uint32_t GetNextFree() const { return GetRecordNextFree(Data()); }
  void SetNextFree(uint32_t number);
  // Writes the offset-1 word without marking the record modified.
  void SetRecordNumber(uint32_t number) { SetRecordLink(Data(), number); }
  uint32_t GetRecordID() const { return GetRecordIDOf(Data()); }
  void SetRecordID(uint32_t id);
  TDigest16 GetRecordHash() const { return GetRecordHashOf(Data()); }
  void SetRecordHash(const TDigest16& hash);

 private:
  TDataFile* dataFile_;
};

class TDataFile : public TTableOwnedFile {
 public:
  TDataFile(TFileRegistries& registries, TTableFileOwner& owner);
  ~TDataFile() override;

  // The table's name (errors name the table).

  // Opens the file and reads header and definitions. Raises BRDB_OLDVERSION / BRDB_BADSIGNATURE
  // for a foreign or older file, BRDB_HEADERCORRUPT for a header that cannot be sound
  // (more than 1024 fields, records shorter than their header), BRDB_NOTSUFFTABLERIGHTS
  // through the owner for a wrong password, BRDB_READERR for a short file.
  void Open() override;
  void Close() override;
  // Creates the file (name in lower case) with an empty version-6 header;
  // nothing is written until WriteHeader.
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBufferCorrupt() override;
  void CheckFileCapacity() override;
  void AddBufferNumber() override;
  int32_t GetMaxBuffers() override;
  int32_t GetReadAheadSize() override;
  int32_t GetBufferSize() override { return header_.RecordLength; }
  int32_t GetImageSize() override { return header_.RecordLength; }
  int64_t GetDataStart() override { return DataStartFor(header_.FieldCount); }
  int32_t GetBufferCount() override;
  int32_t GetChangeCount() override { return static_cast<int32_t>(header_.ChangeCount); }
  int32_t GetProbeDepth() override { return 4; }
  int32_t GetCapacityGrowth() override { return 64; }
  int32_t GetCursorReadAhead(ITableReader* cursor, TReadDirection direction) override;
  void ReadHeader() override;
  void WriteHeader(bool force) override { WriteHeaderIfNeeded(force); }
  void SetHeaderChanged() override;
  void EmptyFile() override;

  void BeforeWritingForSpace() override { owner_.WriteBlobsBeforeRecords(); }

  // When force or the header changed: raises the change counter, stamps
  // the last update, writes the header and marks the table changed.
  // Returns whether it wrote.
  bool WriteHeaderIfNeeded(bool force);
  // Raises BRDB_HEADERCORRUPT (BRDB_CANNOTLOADLDDRV for a locale that is not installed) at the first
  // inconsistency of header, definitions and file size.
  void VerifyHeader();
  // Examines and, unless verifyOnly, mends header and definitions (and cuts
  // a trailing partial record off the file); every finding goes to the
  // owner's log. True when nothing was wrong.
  bool RepairHeader(ITableReader* cursor, bool verifyOnly);
  // Re-reads the header; true when its change counter moved. Reads
  // nothing when the file's header is seen to equal the one held.
  bool RereadHeader();

  // Replaces the definitions; computes record length, field and BLOB
  // field counts. BRDB_BLOBLIMIT for more than 128 BLOB fields, BRDB_RECTOOBIG for a record
  // length of 65535 or more.
  void SetFieldDefinitions(const std::vector<TFieldDefinition>& defs);
  // A remote table's file is never opened: its header and definitions
  // arrive from the server and are taken as they are (the caller checked
  // them). Nothing is written.
  void AdoptRemoteHeader(const TDataHeader& header, std::vector<TFieldDefinition> defs);
  // The header values a server reports after each request: physical
  // records, last auto-increment value, last update (as stored) and live
  // records.
  void SetRemoteHeaderValues(uint32_t physicalRecords, uint32_t lastAutoIncValue, double lastUpdate,
                             uint32_t recordCount);
  void ReadFieldDefinitions();
  // Writes the definitions when they changed; returns whether it wrote.
  bool WriteFieldDefinitions();
  void SetHeaderInfo(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion, bool encrypted,
                     const TDigest16& passwordCheckValue, const std::string& description, uint32_t indexPageSize,
                     uint32_t blobBlockSize, uint32_t lastAutoIncValue);
  // Replaces number, name, sub-type, description, required flag and the
  // minimum, maximum and default texts of the definition at position.
  void UpdateFieldDefinition(int position, const TFieldDefinition& def);
  // Position 1..count; -1 RecordID, -2 RecordHash; nullptr otherwise.
  const TFieldDefinition* GetFieldDefinition(int position) const;
  const TFieldDefinition* FindFieldByNumber(uint16_t number, int* position = nullptr) const;
  const TFieldDefinition* FindFieldByName(const std::string& name, int* position = nullptr) const;
  // 1-based position, -1 RecordID, -2 RecordHash, 0 when absent.
  int GetFieldIndex(const std::string& name) const;
  const std::vector<TFieldDefinition>& FieldDefinitions() const { return defs_; }

  // Header values (setters flag the header modified when they change it).
  const TDataHeader& Header() const { return header_; }
  uint32_t GetRecordCount() const { return header_.RecordCount; }
  void SetRecordCount(uint32_t count);
  void IncRecordCount() { SetRecordCount(header_.RecordCount + 1); }
  void DecRecordCount() { SetRecordCount(header_.RecordCount > 0 ? header_.RecordCount - 1 : 0); }
  uint32_t GetLastRecordID() const { return header_.LastRecordID; }
  void SetLastRecordID(uint32_t id);
  // The next RecordID (wrapping to 1 after 2147483647), stored as the last.
  uint32_t NextRecordID();
  uint32_t GetLastAutoIncValue() const { return header_.LastAutoIncValue; }
  void SetLastAutoIncValue(uint32_t value);
  uint32_t NextBlobStamp();
  // Carries the stamp sequence over to a rebuilt copy of the table.
  void SetLastBlobStamp(uint32_t stamp);
  // The first free record, or the next new record number when none.
  uint32_t GetFirstFreeRecord() const;
  void SetFirstFreeRecord(uint32_t number);
  uint16_t GetFieldCount() const { return header_.FieldCount; }
  uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount; }
  uint32_t GetBlobBlockSize() const { return header_.BlobBlockSize; }
  // Flags the header modified when the size changes.
  void SetBlobBlockSize(uint32_t size) {
    if (size == header_.BlobBlockSize) return;
    header_.BlobBlockSize = size;
    header_.Modified = 1;
  }
  uint32_t GetIndexPageSize() const { return header_.IndexPageSize; }
  uint32_t GetLocaleID() const { return header_.LocaleID; }
  bool IsEncrypted() const { return header_.Encrypted == 1; }
  // Day count since 1899-12-30 (fraction: time of day).
  double GetLastUpdate() const { return header_.LastUpdate + kLastUpdateBias; }
  void HeaderImage(uint8_t* out512) const { header_.Encode(out512); }

  // Marks record number deleted and puts it in front of the free list.
  void DeleteRecord(uint32_t number);
  // Takes a record for a new row: the head of the free list, else a new
  // record at the end. The record's offset-1 word is its own number.
  // Returns the number; the record stays pinned in *record when given.
  uint32_t AllocateRecord(TRecord** record = nullptr);
  // Reads up to count records from number on straight into out (room for
  // count records of GetBufferSize() bytes), deciphered, past the cache:
  // the run stops before the first record the cache holds (its cached
  // image is the current one). Returns the records read; 0 when record
  // number is cached, does not exist, or the table changed under the
  // reader (then read it through GetBuffer). See ReadUncachedUnits.
  int32_t ReadRecordImages(int32_t number, int32_t count, uint8_t* out);
  // True when the file's header is seen (without a read) to be the one
  // held, which has no pending changes: its counter, counts and stamp
  // bytes are those of the header held (see the definition for why they
  // suffice).
  bool HeaderMatchesFile();
  // The header as held before a change that was taken back.
  void RestoreHeader(const TDataHeader& header) { header_ = header; }
  bool DefinitionsModified() const { return definitionsModified_; }

  // --- Live records ---------------------------------------------------------
  // The slots that hold a record (status not deleted), once a reader has
  // told them (SetLiveRecords) and while this object has seen every change
  // since: its own record writes keep them up to date (a status written, a
  // slot freed, taken or added), so a cursor reading in natural order never
  // reads every record again to learn what this process changed, in a
  // transaction or not. Forgotten when the header is read and differs
  // (another writer, a rollback), and on open, close and repair; nullptr
  // then. An emptied file knows it has none.
  const TRecordsBitmap* KnownLiveRecords() const { return liveKnown_ ? &live_ : nullptr; }
  void SetLiveRecords(const TRecordsBitmap& live);
  // Every slot holds a record.
  void SetAllSlotsLive();
  void ForgetLiveRecords() { liveKnown_ = false; }
  // Called by this file's records when their status is written.
  void RecordStatusWritten(uint32_t number, uint8_t status);

 private:
  TDataHeader header_;
  std::vector<TFieldDefinition> defs_;
  bool definitionsModified_ = false;
  TFieldDefinition recordID_;
  TFieldDefinition recordHash_;
  TRecordsBitmap live_;
  bool liveKnown_ = false;
};

}  // namespace brdb
