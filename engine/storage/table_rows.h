// The rows of a table as the whole-table transfers see them: text import
// and export and table streams read records through ITableRowSource and
// write them through ITableRowSink. The cursor implements both (its
// ImportTable, ExportTable, SaveToStream and LoadFromStream are thin
// adapters); tests use an in-memory row table. The transfers never
// include the cursor layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"

namespace brdb {

// The records a transfer reads. A record is a record buffer: the 25-byte
// record header (status, physical record number, RecordID, RecordHash)
// followed by the fields at the offsets of their definitions, each a
// null-flag byte (1 = value present) and physical-size value bytes.
class ITableRowSource {
 public:
  virtual ~ITableRowSource() = default;
  // The table's name, for error messages.
  virtual std::string TableName() const = 0;
  // The fields of a record, in order (the cursor's fields).
  virtual const std::vector<TFieldDefinition>& Fields() const = 0;

  // Visible records in the source's order, range and filter: SetToBegin,
  // then GetNextRecord until it answers false. The current record's
  // header carries its physical record number.
  virtual void SetToBegin() = 0;
  virtual bool GetNextRecord() = 0;
  // Number of visible records (progress only).
  virtual uint32_t GetRecordCount() = 0;

  // Every physical record, deleted ones included (change sets): the last
  // physical record number, and reading record number (1 ..) as the
  // current record; false when it cannot be read.
  virtual uint32_t GetLastRecordNumber() = 0;
  virtual bool ReadPhysicalRecord(uint32_t number) = 0;

  // The current record buffer and its size in bytes.
  virtual const uint8_t* CurrentRecord() const = 0;
  virtual size_t CurrentRecordSize() const = 0;
  // Appends the whole contents of the current record's BLOB in field
  // (0-based) to out.
  virtual void AppendBlob(size_t field, std::vector<uint8_t>& out) = 0;
};

// Where a transfer writes records: one record buffer that is filled and
// then appended, or applied to an existing record.
class ITableRowSink {
 public:
  virtual ~ITableRowSink() = default;
  virtual std::string TableName() const = 0;
  virtual const std::vector<TFieldDefinition>& Fields() const = 0;

  // Starts a new record: every field at its default value.
  virtual void InitRecord() = 0;
  // Field (0-based) becomes null.
  virtual void SetFieldNull(size_t field) = 0;
  // Field (0-based) gets the value: PhysicalSize bytes in record format.
  virtual void SetFieldData(size_t field, const uint8_t* value) = 0;
  // A BLOB field gets size bytes of contents.
  virtual void SetBlobData(size_t field, const uint8_t* data, size_t size) = 0;
  // The header of the record buffer: saved physical record number,
  // RecordID and RecordHash.
  virtual void SetRecordIdentity(uint32_t recordNumber, uint32_t recordID, const TDigest16& hash) = 0;
  // The MD5 digest of the record buffer's field bytes, as a new record
  // would get it.
  virtual TDigest16 ComputeRecordHash() = 0;

  // Appends the record buffer. keepIdentity false: a new RecordID, a new
  // record number and a computed hash. keepIdentity true: the RecordID
  // of the buffer stays (a new one when it has none), the hash follows
  // the values and the saved record number is kept in the new record's
  // header. Record-level failures raise.
  virtual void AppendRecord(bool keepIdentity) = 0;
  // Replaces the values of the record with the buffer's RecordID
  // (physical record recordNumber) by the buffer's values.
  virtual void ModifyRecord(uint32_t recordNumber) = 0;
  // Deletes the record with the buffer's RecordID (physical record
  // recordNumber).
  virtual void DeleteRecord(uint32_t recordNumber) = 0;
};

// Progress of a long transfer in percent. The callback is called only when
// the percentage has grown by at least Step since the last report, and
// once with 100 at the end.
struct TTransferProgress {
  std::function<void(int percent)> Callback;
  int Step = 1;
};

// Reports progress as TTransferProgress describes.
class TProgressReporter {
 public:
  explicit TProgressReporter(const TTransferProgress& progress) : progress_(progress) {}
  // done of total (total 0 counts as done).
  void Report(uint64_t done, uint64_t total) {
    if (!progress_.Callback) return;
    int percent = total == 0 ? 100 : static_cast<int>(done >= total ? 100 : done * 100 / total);
    int step = progress_.Step < 1 ? 1 : progress_.Step;
    if (percent - last_ >= step) {
      last_ = percent;
      progress_.Callback(percent);
    }
  }
  void Finish() {
    if (progress_.Callback && last_ != 100) {
      last_ = 100;
      progress_.Callback(100);
    }
  }

 private:
  const TTransferProgress& progress_;
  int last_ = 0;
};

// The position (0-based) of the field named name among fields, compared
// as field names compare (CompareShortText); -1 when there is none.
int FindRowField(const std::vector<TFieldDefinition>& fields, const std::string& name);

}  // namespace brdb
