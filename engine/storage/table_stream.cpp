/*
 * Writes the rows of an ITableRowSource into one byte vector and replays such bytes into an
 * ITableRowSink. Saving puts down the header and field entries, then WriteRecord appends the
 * records the mode selects. Loading creates a TStreamLoader for one call: ReadHeader has to run
 * first, because the version it reads decides the layout of what follows and its field entries say
 * which sink field gets which value. LoadRecord then repeats until the bytes run out or the
 * apply-error hook aborts. The loading steps share the read position pos_, which moves on even
 * over values that are not applied.
 */
#include "engine/storage/table_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_conversion.h"
#include "engine/storage/format_io.h"

namespace brdb {

namespace {

constexpr size_t kDigestSize = 16;
constexpr size_t kVersionSize = 8;
// Scratch for one converted value: the largest value and any text a
// conversion produces fit.
constexpr size_t kValueScratchSize = 1024;

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  fmt::PutU16(b, v);
  out.insert(out.end(), b, b + 2);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  fmt::PutU32(b, v);
  out.insert(out.end(), b, b + 4);
}

[[noreturn]] void RaiseSaveError(const std::string& table, const std::string& text) {
  RaiseEngineError(BRDB_SAVESTREAMERROR, table, text);
}

// The value bytes of fields[i] in a record buffer of recordSize bytes,
// checked to lie inside it.
const uint8_t* FieldSlot(const TFieldDefinition& def, const uint8_t* record, size_t recordSize,
                         const std::string& table) {
  // The slot is one flag byte plus the value: offset 25 with a 4-byte value needs a record of at
  // least 30 bytes. The sum is taken as size_t so that it cannot wrap in a narrower type.
  if (record == nullptr || static_cast<size_t>(def.Offset) + 1 + def.PhysicalSize > recordSize)
    RaiseEngineError(BRDB_FILECORRUPT, table);
  // Points at the null flag; the value starts one byte further on.
  return record + def.Offset;
}

// Appends the source's current record to out. The stream header holds the same items as the record
// buffer's own header, but with the status last instead of first, so LoadRecord finds it at the
// end of the header.
void WriteRecord(ITableRowSource& source, const std::vector<TFieldDefinition>& fields, bool withHeader,
                 const std::string& table, std::vector<uint8_t>& out) {
  const uint8_t* rec = source.CurrentRecord();
  const size_t recSize = source.CurrentRecordSize();
  if (rec == nullptr || recSize < kRecordHeaderSize) RaiseEngineError(BRDB_FILECORRUPT, table);
  if (withHeader) {
    PutU32(out, GetRecordLink(rec));
    PutU32(out, GetRecordIDOf(rec));
    TDigest16 hash = GetRecordHashOf(rec);
    out.insert(out.end(), hash.begin(), hash.end());
    out.push_back(GetRecordStatus(rec));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& def = fields[i];
    const uint8_t* slot = FieldSlot(def, rec, recSize, table);
    const bool present = slot[0] != 0;
    // Any nonzero flag is written as 1, since ReadValues refuses flags above 1.
    out.push_back(present ? 1 : 0);
    if (!present) continue;
    if (def.DataType == kTypeBlob) {
      // The BLOB's bytes go straight into the output behind their length.
      const size_t lengthAt = out.size();
      // The length is unknown until AppendBlob has run, so four bytes are held free and filled in
      // afterwards. Their place is kept as an index because appending may reallocate out and leave
      // a pointer dangling.
      PutU32(out, 0);
      source.AppendBlob(i, out);
      // With the length at 100 and 10 bytes of contents, out ends at 114, and 114 - 100 - 4 gives
      // 10.
      const uint64_t length = out.size() - lengthAt - 4;
      if (length > UINT32_MAX) RaiseSaveError(table, "BLOB too large for stream data");
      fmt::PutU32(out.data() + lengthAt, static_cast<uint32_t>(length));
    } else {
      out.insert(out.end(), slot + 1, slot + 1 + def.PhysicalSize);
    }
  }
}

}  // namespace

std::vector<uint8_t> SaveTableToStream(ITableRowSource& source, int mode, const TDigest16& signatureDigest,
                                       const TTransferProgress& progress) {
  if (mode != kStreamModeIdentity && mode != kStreamModeChangeSet) mode = kStreamModePlain;
  const std::string table = source.TableName();
  const std::vector<TFieldDefinition>& fields = source.Fields();
  // Checked before the count is narrowed to 16 bits below; ReadHeader applies the same limit.
  if (fields.size() > kMaxFieldCount) RaiseSaveError(table, "Invalid field count");

  std::vector<uint8_t> out;
  out.reserve(64 * 1024);
  out.insert(out.end(), signatureDigest.begin(), signatureDigest.end());
  // The two 32-bit halves, low half first, form the little-endian 64-bit version that ReadHeader
  // takes with GetU64.
  PutU32(out, static_cast<uint32_t>(kTableStreamVersion));
  PutU32(out, 0);
  PutU16(out, static_cast<uint16_t>(fields.size()));
  for (const TFieldDefinition& def : fields) {
    out.push_back(def.DataType);
    PutU16(out, static_cast<uint16_t>(def.PhysicalSize));
    out.push_back(def.PhysicalScale);
    // The name length is stored in a single byte, so no more than 255 bytes of the name can be
    // written.
    const size_t n = Utf8CutPoint(def.Name, 255);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), def.Name.begin(), def.Name.begin() + static_cast<std::ptrdiff_t>(n));
  }

  TProgressReporter reporter(progress);
  if (mode == kStreamModeChangeSet) {
    const uint32_t last = source.GetLastRecordNumber();
    // The test for 0 ends the loop when last is the largest 32-bit number: ++n then wraps to 0,
    // which would still be <= last.
    for (uint32_t n = 1; n <= last && n != 0; ++n) {
      if (source.ReadPhysicalRecord(n)) {
        const uint8_t* rec = source.CurrentRecord();
        if (rec == nullptr || source.CurrentRecordSize() < kRecordHeaderSize)
          RaiseEngineError(BRDB_FILECORRUPT, table);
        // Live records are left out of a change set. Numbers that cannot be read are skipped too,
        // but still count as progress.
        if (GetRecordStatus(rec) != kRecordLive) WriteRecord(source, fields, true, table, out);
      }
      reporter.Report(n, last);
    }
  } else {
    // Serves progress only; the loop ends when GetNextRecord answers false, so a count that
    // differs from the rows visited loses no records.
    const uint32_t total = source.GetRecordCount();
    uint64_t visited = 0;
    source.SetToBegin();
    while (source.GetNextRecord()) {
      WriteRecord(source, fields, mode == kStreamModeIdentity, table, out);
      reporter.Report(++visited, total);
    }
  }
  reporter.Finish();
  return out;
}

namespace {

// One field entry of a stream, with the sink field it loads into.
struct TStreamField {
  uint8_t Type = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string Name;
  // Index into the sink's Fields(), found by name in ReadHeader, so the stream's field order may
  // differ from the table's.
  size_t Target = 0;
};

// Holds references to the sink, the options and the options' progress settings, and a plain
// pointer to the data, so all of them must outlive the loader. Run is meant for one pass, as pos_
// is not reset.
class TStreamLoader {
 public:
  TStreamLoader(ITableRowSink& sink, const uint8_t* data, size_t size, const TStreamLoadOptions& options)
      : sink_(sink), data_(data), size_(size), options_(options), table_(sink.TableName()),
        reporter_(options.Progress) {}

  uint64_t Run() {
    // Must come before ReadHeader, which would refuse empty data for its missing signature.
    if (size_ == 0) {
      reporter_.Finish();
      return 0;
    }
    ReadHeader();
    const int mode = options_.Mode;
    if (mode == kStreamModePlain && fields_.empty() && pos_ < size_) {
      // Records of no fields would take no bytes: the stream would never end.
      Fail("Invalid field count in stream data");
    }
    uint64_t records = 0;
    while (pos_ < size_) {
      // False means the hook aborted. The load then ends normally, with progress 100 and a count
      // that leaves out the aborted record.
      if (!LoadRecord(mode)) break;
      ++records;
      reporter_.Report(pos_, size_);
    }
    reporter_.Finish();
    return records;
  }

 private:
  [[noreturn]] void Fail(const std::string& text, const std::string& field = {}) {
    TErrorContext ctx;
    ctx.Code = BRDB_LOADSTREAMERROR;
    ctx.Table = table_;
    ctx.Message = text;
    ctx.Field = field;
    RaiseEngineError(std::move(ctx));
  }

  // Cannot wrap below zero: pos_ is advanced only after a check that enough bytes are left. New
  // reads must keep to that order.
  size_t Left() const { return size_ - pos_; }

  void ReadHeader() {
    if (Left() < kDigestSize) Fail("Invalid signature in stream data");
    TDigest16 digest;
    std::memcpy(digest.data(), data_ + pos_, kDigestSize);
    if (digest != options_.CurrentDigest && digest != options_.DefaultDigest)
      Fail("Invalid signature in stream data");
    pos_ += kDigestSize;
    if (Left() < kVersionSize) Fail("Invalid engine version number in stream data");
    version_ = static_cast<int64_t>(fmt::GetU64(data_ + pos_));
    pos_ += kVersionSize;
    if (Left() < 2) Fail("Invalid field count in stream data");
    const uint16_t count = fmt::GetU16(data_ + pos_);
    pos_ += 2;
    if (count > kMaxFieldCount) Fail("Invalid field count in stream data");
    const bool wideSizes = version_ >= kStreamWideSizeVersion;
    const std::vector<TFieldDefinition>& targets = sink_.Fields();
    fields_.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      // Type, size, scale and name length take 5 bytes with a two-byte size and 4 with a one-byte
      // size, which moves scale and name length from offsets 3 and 4 to 2 and 3.
      const size_t fixed = wideSizes ? 5 : 4;
      if (Left() < fixed) Fail("Invalid field definitions in stream data");
      TStreamField f;
      const uint8_t* p = data_ + pos_;
      f.Type = p[0];
      f.Size = wideSizes ? fmt::GetU16(p + 1) : p[1];
      f.Scale = p[wideSizes ? 3 : 2];
      const size_t nameLength = p[wideSizes ? 4 : 3];
      pos_ += fixed;
      if (Left() < nameLength) Fail("Invalid field definitions in stream data");
      f.Name.assign(reinterpret_cast<const char*>(data_ + pos_), nameLength);
      pos_ += nameLength;
      // A value no table field could hold is not read at all.
      if (f.Type != kTypeBlob && (f.Size == 0 || f.Size > kMaxStreamValueSize))
        Fail("Invalid field definitions in stream data", f.Name);
      const int target = FindRowField(targets, f.Name);
      if (target < 0) {
        TErrorContext ctx;
        ctx.Code = BRDB_OUTOFRANGE;
        ctx.Field = f.Name;
        ctx.Table = table_;
        RaiseEngineError(std::move(ctx));
      }
      f.Target = static_cast<size_t>(target);
      fields_.push_back(std::move(f));
      reporter_.Report(pos_, size_);
    }
  }

  // Reads the values of one record; stores them in the sink when apply.
  void ReadValues(bool apply) {
    // With apply false the lengths are still checked and pos_ still advances, so the next record
    // is found, but nothing is converted and the sink is not touched.
    const std::vector<TFieldDefinition>& targets = sink_.Fields();
    for (const TStreamField& f : fields_) {
      if (Left() < 1) Fail("Invalid NULL byte in stream data", f.Name);
      const uint8_t flag = data_[pos_++];
      if (flag > 1) Fail("Invalid NULL byte in stream data", f.Name);
      // The sink's field list is fetched anew for each record, so the index found in ReadHeader is
      // checked against it again.
      if (f.Target >= targets.size()) Fail("Invalid field definitions in stream data", f.Name);
      const TFieldDefinition& def = targets[f.Target];
      if (flag == 0) {
        if (apply) sink_.SetFieldNull(f.Target);
        continue;
      }
      if (def.DataType == kTypeBlob) {
        if (f.Type != kTypeBlob) Fail("Invalid data value in stream data", f.Name);
        if (Left() < 4) Fail("Invalid BLOB field size in stream data", f.Name);
        const uint32_t n = fmt::GetU32(data_ + pos_);
        pos_ += 4;
        if (Left() < n) Fail("Invalid BLOB data value in stream data", f.Name);
        if (apply) sink_.SetBlobData(f.Target, data_ + pos_, n);
        pos_ += n;
        continue;
      }
      if (f.Type == kTypeBlob) Fail("Invalid data value in stream data", f.Name);
      if (Left() < f.Size) Fail("Invalid data value in stream data", f.Name);
      if (apply) {
        // ReadHeader limits non-BLOB sizes to 513 bytes, so the copy below fits into the 1024
        // bytes of scratch. A larger target field enlarges it.
        const size_t capacity = std::max<size_t>(kValueScratchSize, def.PhysicalSize + 1u);
        if (scratch_.size() < capacity) scratch_.resize(capacity);
        // Clears what the previous value left, so that no old bytes follow a shorter one.
        std::fill(scratch_.begin(), scratch_.end(), 0);
        std::memcpy(scratch_.data(), data_ + pos_, f.Size);
        // A value of the same type and size goes to the sink as it is; otherwise it is converted
        // in place in scratch_.
        if (f.Type != def.DataType || f.Size != def.PhysicalSize) {
          if (!ConvertFieldValue(f.Type, f.Size, f.Scale, def.DataType, def.PhysicalSize, def.PhysicalScale,
                                 scratch_.data(), scratch_.size()))
            Fail("Invalid data value in stream data", f.Name);
          // Keeps a converted string terminated within its field: for a physical size of 21, byte
          // 20 becomes 0.
          if (def.DataType == kTypeString && def.PhysicalSize > 0) scratch_[def.PhysicalSize - 1] = 0;
        }
        sink_.SetFieldData(f.Target, scratch_.data());
      }
      pos_ += f.Size;
    }
  }

  // Runs one apply step of a change set, asking the hook on failure.
  // False when the hook aborted the load.
  template <class Op>
  bool Apply(uint32_t recordNumber, int operation, Op op) {
    // Only op is repeated on a retry. The record buffer was filled before Apply was called, and
    // pos_ is already past the record.
    bool retry = false;
    for (;;) {
      try {
        op();
        return true;
      } catch (const std::exception& e) {
        if (!options_.ApplyError) throw;
        TApplyErrorInfo info;
        info.RecordNumber = recordNumber;
        info.Operation = operation;
        info.Retry = retry;
        // Points to the exception being handled, so it is valid only during the hook call.
        info.Error = &e;
        const TApplyErrorAction action = options_.ApplyError(info);
        if (action == TApplyErrorAction::Abort) return false;
        // Fail rethrows the original exception, just as if no hook were set.
        if (action != TApplyErrorAction::Retry) throw;
        retry = true;
      }
    }
  }

  bool LoadRecord(int mode) {
    const size_t start = pos_;
    uint32_t number = 0, id = 0;
    TDigest16 hash{};
    uint8_t status = kRecordLive;
    const bool hasHash = version_ >= kStreamRecordHashVersion;
    if (mode != kStreamModePlain) {
      // 25 bytes with the hash and 9 without; the status is the last of them, at offset 24 or 8.
      const size_t headerSize = 4 + 4 + (hasHash ? 16 : 0) + 1;
      // A stream that ends inside a record header is damaged.
      if (Left() < headerSize) Fail("Invalid data value in stream data");
      number = fmt::GetU32(data_ + pos_);
      id = fmt::GetU32(data_ + pos_ + 4);
      if (hasHash) std::memcpy(hash.data(), data_ + pos_ + 8, 16);
      status = data_[pos_ + headerSize - 1];
      pos_ += headerSize;
    }
    // Must be called after ReadValues: when the stream carries no hash, it is computed from the
    // field bytes then in the record buffer.
    auto setIdentity = [&] {
      sink_.SetRecordIdentity(number, id, hasHash ? hash : sink_.ComputeRecordHash());
    };
    bool goOn = true;
    switch (mode) {
      case kStreamModePlain:
        // Sink fields the stream does not name keep the defaults set here.
        sink_.InitRecord();
        ReadValues(true);
        sink_.AppendRecord(false);
        break;
      case kStreamModeIdentity:
        sink_.InitRecord();
        // The values of a record saved as deleted are passed over, so it is appended with default
        // values under its saved identity.
        ReadValues(status != kRecordDeleted);
        setIdentity();
        sink_.AppendRecord(true);
        break;
      default:
        // The saved number and the status choose the operation: number 7 deletes record 7 if the
        // status is deleted and modifies it otherwise, while number 0 stands for a record to
        // insert.
        if (number != 0 && status == kRecordDeleted) {
          sink_.InitRecord();
          ReadValues(false);
          setIdentity();
          goOn = Apply(number, kApplyDelete, [&] { sink_.DeleteRecord(number); });
        } else if (number != 0) {
          sink_.InitRecord();
          ReadValues(true);
          setIdentity();
          goOn = Apply(number, kApplyModify, [&] { sink_.ModifyRecord(number); });
        } else if (status == kRecordDeleted) {
          // Number 0 with deleted status leaves nothing to apply. The values are read only to
          // reach the next record, and Run still counts this one.
          ReadValues(false);
        } else {
          sink_.InitRecord();
          ReadValues(true);
          setIdentity();
          // Passing false gives the inserted record a new RecordID instead of the saved one.
          goOn = Apply(number, kApplyInsert, [&] { sink_.AppendRecord(false); });
        }
        break;
    }
    // Run loops until pos_ reaches size_, so a record that took no bytes would repeat forever.
    if (pos_ == start) Fail("Invalid field count in stream data");
    return goOn;
  }

  ITableRowSink& sink_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  const TStreamLoadOptions& options_;
  std::string table_;
  TProgressReporter reporter_;
  int64_t version_ = 0;
  std::vector<TStreamField> fields_;
  std::vector<uint8_t> scratch_;
};

}  // namespace

uint64_t LoadTableFromStream(ITableRowSink& sink, const uint8_t* data, size_t size,
                             const TStreamLoadOptions& options) {
  // Null data with size 0 passes this test, and Run then returns without reading it.
  if (size > 0 && data == nullptr) RaiseEngineError(BRDB_LOADSTREAMERROR, sink.TableName(),
                                                    "Invalid signature in stream data");
  TStreamLoader loader(sink, data, size, options);
  return loader.Run();
}

}  // namespace brdb
