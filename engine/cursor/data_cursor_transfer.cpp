// Whole-table transfers on a cursor: delimited-text import and export and
// table streams. The formats live in engine/storage (text_import_export.h,
// table_stream.h) and work over ITableRowSource / ITableRowSink; this file
// implements both over the cursor and adds what is cursor state: natural
// order and range off for change sets, KeepRecordIds for identity loads,
// temporary BLOBs, resynchronising at the end.
#include <cstring>
#include <exception>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/md5.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/table_stream.h"
#include "engine/storage/text_import_export.h"

namespace brdb {

// The cursor's records as rows. Field positions are 0-based cursor field
// positions (cursor field number - 1). A member class: change sets read
// every physical record, deleted ones included, which only the cursor's
// own steps do.
class TDataCursor::TCursorRows final : public ITableRowSource, public ITableRowSink {
 public:
  // Reading and building use separate buffers: current_ takes the rows read, work_ the row being
  // put together. Both take their length from GetRecordSize, so the cursor must be open before an
  // adapter is made.
  explicit TCursorRows(TDataCursor& c) : c_(c), current_(c.GetRecordSize(), 0), work_(c.GetRecordSize(), 0) {}

  // --- ITableRowSource
  std::string TableName() const override { return c_.GetDisplayName(); }
  const std::vector<TFieldDefinition>& Fields() const override { return c_.GetFieldDefinitions(); }
  void SetToBegin() override { c_.SetToBegin(); }
  // A result other than kReadOk ends the walk, so callers see one plain "no more rows" answer.
  bool GetNextRecord() override {
    if (c_.GetNextRecord(current_.data()) != TDataCursor::kReadOk) return false;
    // The physical record number goes into the record's link, the same place SetRecordIdentity
    // writes it for a loaded row.
    SetRecordLink(current_.data(), static_cast<uint32_t>(c_.GetPhysicalRecordNo()));
    return true;
  }
  uint32_t GetRecordCount() override { return c_.GetRecordCount(); }
  // A negative last number is reported as 0, which makes ReadPhysicalRecord refuse every number.
  uint32_t GetLastRecordNumber() override {
    const int32_t last = c_.GetLastRecordNumber();
    return last < 0 ? 0u : static_cast<uint32_t>(last);
  }
  // Numbers run from 1 to the last record; anything else returns false without moving the cursor.
  // A deleted record is returned like a live one, so the caller must look at the record status
  // itself.
  bool ReadPhysicalRecord(uint32_t number) override {
    if (number == 0 || number > GetLastRecordNumber()) return false;
    c_.ReadPhysicalRecord(static_cast<int32_t>(number));
    current_ = c_.GetCurrentRecordBuffer();
    // Keeps CurrentRecordSize equal to the cursor's record size even if the cursor's buffer had
    // another length; missing bytes become zero.
    current_.resize(c_.GetRecordSize(), 0);
    return true;
  }
  const uint8_t* CurrentRecord() const override { return current_.data(); }
  size_t CurrentRecordSize() const override { return current_.size(); }
  // Appends to out and keeps what is already there. The final resize trims to the bytes really
  // read: with 10 bytes in out, a size of 100 and 60 bytes read, out ends at 70. An empty BLOB
  // leaves out unchanged.
  void AppendBlob(size_t field, std::vector<uint8_t>& out) override {
    const uint16_t no = static_cast<uint16_t>(field + 1);
    // A copy of the record holds the temporary handle, so the record read
    // stays as it was.
    std::vector<uint8_t> record = current_;
    int32_t size = c_.OpenBlob(no, record.data(), {.Mode = kBlobReadOnly, .Temporary = true});
    try {
      if (size > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(size));
        const int32_t got = c_.GetBlob(no, record.data(), 0, out.data() + at, size, false);
        out.resize(at + static_cast<size_t>(got < 0 ? 0 : got));
      }
    } catch (...) {
      c_.FreeAllBlobs(false);
      throw;
    }
    c_.FreeAllBlobs(false);
  }

  // --- ITableRowSink
  void InitRecord() override {
    // Releases temporary BLOBs of a row that was begun but never written, before the buffer
    // holding their handles is overwritten.
    c_.FreeAllBlobs(false);
    work_.assign(c_.GetRecordSize(), 0);
    c_.InitRecord(work_.data());
  }
  void SetFieldNull(size_t field) override {
    // The interface counts fields from 0 and the cursor from 1, hence the + 1 here and in the
    // other setters.
    c_.SetFieldData(static_cast<int32_t>(field + 1), work_.data(), nullptr, true);
  }
  void SetFieldData(size_t field, const uint8_t* value) override {
    c_.SetFieldData(static_cast<int32_t>(field + 1), work_.data(), value, true);
  }
  void SetBlobData(size_t field, const uint8_t* data, size_t size) override {
    // PutBlob takes a signed 32-bit size, so a length above 0x7FFFFFFF would turn negative in the
    // cast below.
    if (size > 0x7FFFFFFFu) RaiseEngineError(BRDB_LOADSTREAMERROR, c_.GetDisplayName(), "Invalid BLOB data value in stream data");
    const uint16_t no = static_cast<uint16_t>(field + 1);
    c_.OpenBlob(no, work_.data(), {.Mode = kBlobReadWrite, .Temporary = true});
    // Starts from an empty value, so a zero-length BLOB needs no PutBlob call and still counts as
    // set.
    c_.TruncateBlob(no, work_.data(), 0, false);
    if (size > 0) c_.PutBlob(no, work_.data(), 0, data, static_cast<int32_t>(size), false);
  }
  // Must follow InitRecord, which zeroes the whole buffer. The RecordID set here is also what
  // PositionOn compares when a row is modified or deleted.
  void SetRecordIdentity(uint32_t recordNumber, uint32_t recordID, const TDigest16& hash) override {
    SetRecordLink(work_.data(), recordNumber);
    SetRecordIDOf(work_.data(), recordID);
    SetRecordHashOf(work_.data(), hash);
  }
  // Hashes work_ as it stands, so the result is only meaningful once the row's fields are set.
  TDigest16 ComputeRecordHash() override { return c_.ComputeRecordHash(work_.data()); }
  // Resync is off because the transfer resynchronises once at its end, not once per row. With
  // keepIdentity the row keeps the number given by SetRecordIdentity. The temporary BLOBs are
  // released whether or not the append succeeds, so the next row starts without them.
  void AppendRecord(bool keepIdentity) override {
    try {
      if (keepIdentity) c_.AppendRecord(work_.data(), TAppendOptions{.Resync = false, .KeepRecordNumber = true});
      else c_.AppendRecord(work_.data(), TAppendOptions{.Resync = false});
    } catch (...) {
      c_.FreeAllBlobs(false);
      throw;
    }
    c_.FreeAllBlobs(false);
  }
  void ModifyRecord(uint32_t recordNumber) override {
    PositionOn(recordNumber);
    // The stored record must be the version the change was made from: the
    // edit start compares the buffer's hash with it. The values to write
    // are the buffer's.
    std::vector<uint8_t> check = work_;
    c_.GetCurrentRecord(check.data(), true);
    try {
      c_.ModifyRecord(work_.data(), TModifyOptions{.Resync = false});
    } catch (...) {
      c_.FreeAllBlobs(false);
      throw;
    }
    c_.FreeAllBlobs(false);
  }
  // Only the RecordID in work_ matters here: it proves that the slot still holds the record the
  // deletion was meant for.
  void DeleteRecord(uint32_t recordNumber) override {
    PositionOn(recordNumber);
    c_.DeleteRecord(work_.data(), false);
  }

 private:
  // Physical record n must be the live record with the buffer's RecordID.
  void PositionOn(uint32_t n) {
    const int32_t last = c_.GetLastRecordNumber();
    if (n == 0 || last < 0 || n > static_cast<uint32_t>(last)) RaiseGone();
    c_.ReadPhysicalRecord(static_cast<int32_t>(n));
    // The size test comes first so that the status and RecordID are never read from a buffer
    // shorter than a header. The RecordID test catches a reused slot: if the change names record 7
    // with ID 40 and slot 7 now holds ID 55, the change is refused.
    if (c_.GetCurrentRecordBuffer().size() < kRecordHeaderSize || GetRecordStatus(c_.GetCurrentRecordBuffer().data()) == kRecordDeleted ||
        GetRecordIDOf(c_.GetCurrentRecordBuffer().data()) != GetRecordIDOf(work_.data()))
      RaiseGone();
  }
  [[noreturn]] void RaiseGone() const { RaiseEngineError(BRDB_KEYORRECDELETED, c_.GetDisplayName()); }

  TDataCursor& c_;
  std::vector<uint8_t> current_;
  std::vector<uint8_t> work_;
};

// Natural order and no range while a change set is saved or loaded; the
// index and range come back afterwards.
class TDataCursor::TNaturalOrderScope {
 public:
  // Index and range are captured before SetIndexNo and the cleared flag change them. An inactive
  // scope touches nothing, here or in the destructor, so callers can declare it unconditionally
  // and pass the condition.
  TNaturalOrderScope(TDataCursor& c, bool active) : c_(c), active_(active) {
    if (!active_) return;
    index_ = c.KeyDesc().Slot;
    rangeActive_ = c.RangeActive;
    start_ = c.tree_.RangeStart();
    end_ = c.tree_.RangeEnd();
    if (!c.IsNaturalOrder()) c.SetIndexNo(kNaturalOrder);
    c.RangeActive = false;
    c.RecalcRangeAndFilters();
  }
  // Runs during unwinding too, where an escaping exception would end the program, so failures to
  // restore are swallowed.
  ~TNaturalOrderScope() {
    if (!active_) return;
    try {
      // The index goes back before the range, because the saved start and end keys were taken
      // under that index.
      if (index_ != c_.KeyDesc().Slot && index_ != kNoIndexChosen) c_.SetIndexNo(index_);
      if (rangeActive_) {
        c_.tree_.SetRangeStart(start_.data(), start_.size());
        c_.tree_.SetRangeEnd(end_.data(), end_.size());
        c_.RangeActive = true;
      }
      c_.UpdateFilteredFlag();
      c_.RecalcRangeAndFilters();
    } catch (...) {
    }
  }

 private:
  TDataCursor& c_;
  bool active_;
  int32_t index_ = kNoIndexChosen;
  bool rangeActive_ = false;
  TKey start_{}, end_{};
};

TTransferProgress TDataCursor::TransferProgress() const {
  TTransferProgress p;
  // The routine and its user data are copied into the callback, so it does not depend on the
  // cursor's members afterwards. Without a routine the callback stays empty.
  if (progressRoutine_ != nullptr) {
    TProgressRoutine routine = progressRoutine_;
    void* data = progressUserData_;
    p.Callback = [routine, data](int percent) { routine(data, percent); };
  }
  p.Step = GetProgressStep();
  return p;
}

uint64_t TDataCursor::ImportTable(const std::string& fileName, std::vector<TFieldDefinition> fields,
                                  TTextTransferOptions options) {
  if (!IsOpen) OpenCursor();
  RequireWritable();
  if (remote_) return remote_->TextTransfer(true, fileName, fields, options);
  // A callback supplied by the caller wins; the cursor's own progress routine is only the
  // fallback.
  if (!options.Progress.Callback) options.Progress = TransferProgress();
  TCursorRows rows(*this);
  uint64_t imported = 0;
  try {
    imported = ImportTableFile(rows, GetSession().Engine().Files(), fileName, false, std::move(fields), options);
  } catch (...) {
    FreeAllBlobs(false);
    // A second failure while resynchronising is dropped so that the caller gets the exception that
    // stopped the import.
    try {
      Resynchronize();
    } catch (...) {
    }
    throw;
  }
  FreeAllBlobs(false);
  Resynchronize();
  return imported;
}

// Reads only, so unlike ImportTable it neither requires a writable cursor nor resynchronises
// afterwards.
uint64_t TDataCursor::ExportTable(const std::string& fileName, const std::vector<TFieldDefinition>& fields,
                                  TTextTransferOptions options) {
  if (!IsOpen) OpenCursor();
  if (remote_) return remote_->TextTransfer(false, fileName, fields, options);
  if (!options.Progress.Callback) options.Progress = TransferProgress();
  TCursorRows rows(*this);
  return ExportTableFile(rows, GetSession().Engine().Files(), fileName, false, fields, options);
}

std::vector<uint8_t> TDataCursor::SaveToStream(int mode) {
  if (!IsOpen) OpenCursor();
  if (remote_) return remote_->SaveToStream(mode);
  const TTransferProgress progress = TransferProgress();
  // Only change sets need natural order; the other modes save the rows in the cursor's present
  // order and range. The scope outlives rows and restores the cursor on return or on an exception.
  TNaturalOrderScope natural(*this, mode == kStreamModeChangeSet);
  TCursorRows rows(*this);
  TDigest16 digest{};
  const TMD5Digest& d = GetSession().Engine().SignatureDigest();
  std::memcpy(digest.data(), d.data(), digest.size());
  try {
    std::vector<uint8_t> out = SaveTableToStream(rows, mode, digest, progress);
    FreeAllBlobs(false);
    return out;
  } catch (...) {
    FreeAllBlobs(false);
    throw;
  }
}

// Loads a stream by mode and returns the number of rows reported by LoadTableFromStream. Two
// signature digests are handed over, the engine's current one and the one of the built-in
// signature, so the loader can compare the stream with either.
uint64_t TDataCursor::LoadFromStream(const uint8_t* data, size_t size, int mode) {
  if (!IsOpen) OpenCursor();
  if (remote_) {
    if (size > 0) RequireWritable();
    return remote_->LoadFromStream(data, size, mode);
  }
  TStreamLoadOptions options;
  options.Mode = mode;
  options.Progress = TransferProgress();
  const TMD5Digest& current = GetSession().Engine().SignatureDigest();
  std::memcpy(options.CurrentDigest.data(), current.data(), 16);
  const TMD5Digest builtIn = MD5OfString(kEngineSignature);
  std::memcpy(options.DefaultDigest.data(), builtIn.data(), 16);
  if (mode == kStreamModeChangeSet) options.ApplyError = ApplyErrorHook;
  // Empty data is a valid stream of no rows: progress is reported as finished and the cursor need
  // not be writable. The remote branch asks for write access under the same condition.
  if (size == 0) {
    TProgressReporter(options.Progress).Finish();
    return 0;
  }
  RequireWritable();
  // The caller's KeepRecordIds setting is remembered because identity mode forces it on; finish
  // puts it back on both the normal and the failing path.
  const bool keepIds = KeepRecordIds;
  if (mode == kStreamModeIdentity) KeepRecordIds = true;
  uint64_t loaded = 0;
  auto finish = [&] {
    KeepRecordIds = keepIds;
    FreeAllBlobs(false);
  };
  {
    // The enclosing block ends the scope before the final Resynchronize, so on success the cursor
    // settles with its own index and range in place again.
    TNaturalOrderScope natural(*this, mode == kStreamModeChangeSet);
    TCursorRows rows(*this);
    try {
      loaded = LoadTableFromStream(rows, data, size, options);
    } catch (...) {
      finish();
      try {
        Resynchronize();
      } catch (...) {
      }
      throw;
    }
    finish();
  }
  Resynchronize();
  return loaded;
}

}  // namespace brdb
