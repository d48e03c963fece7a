// What the data, index and BLOB files ask of the table that owns them.
//
// The table object sits above its files; the files reach it only through
// this interface, which the table implements. The defaults suit a file
// used without a table (tests, tools): no transaction, no encryption, no
// cursor read-ahead, the engine's default limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/table_file_format.h"
#include "engine/storage/table_reader.h"

namespace brdb {


// The engine's limits and settings a table's files need.
struct TTableFileSettings {
  TDigest16 CurrentDigest{};  // digest of the engine's current signature
  TDigest16 DefaultDigest{};  // digest of the engine's default signature
  int64_t MaxFileSize = 4000000000LL;
  int32_t MaxRecordCount = 200000000;
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
};

class TTableFileOwner {
 public:
  virtual ~TTableFileOwner() = default;

  // The table's name, used in every error its files raise.
  virtual std::string TableName() const = 0;
  virtual const TTableFileSettings& FileSettings() const = 0;
  // Unit sizes of the index and BLOB files (kept in the data header).
  virtual uint32_t IndexPageSize() const = 0;
  virtual uint32_t BlobBlockSize() const = 0;
  // The table's field definitions (for index header checks).
  virtual const std::vector<TFieldDefinition>& FieldDefinitions() const = 0;

  virtual bool InTransaction() const { return false; }
  virtual bool TableChanged() const { return false; }
  virtual void SetTableChanged() {}
  virtual bool StrictChangeDetection() const { return false; }
  virtual bool TableChangedForCursor(ITableReader*) { return false; }
  virtual bool ForceBufferFlush() const { return false; }

  // Encryption of the table (the data header's flag). Buffers are
  // enciphered in place; a tail of less than 8 bytes stays as it is.
  virtual bool IsEncrypted() const { return false; }
  virtual void EncryptBuffer(uint8_t*, size_t) {}
  virtual void DecryptBuffer(uint8_t*, size_t) {}
  // Checks the table password against the data header's check value;
  // raises BRDB_NOTSUFFTABLERIGHTS when no known password fits.
  virtual void CheckStoredPassword(const TDigest16&) {}

  // Records (blob false) or BLOB blocks (blob true) a cursor moving in
  // direction wants read ahead.
  virtual int32_t CursorReadAhead(ITableReader*, TReadDirection /*direction*/, bool /*blob*/) { return 1; }
  // One line of a header verification or repair.
  virtual void LogFinding(ITableReader*, const std::string&) {}
  // The data file is about to write changed records to make room in its
  // cache: the BLOB chains they name go to disk first.
  virtual void WriteBlobsBeforeRecords() {}
};

}  // namespace brdb
