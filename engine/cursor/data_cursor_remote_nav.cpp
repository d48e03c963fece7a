// Navigation, record reading and key searches of a cursor on a remote
// session. Each operation is one request; the server positions its own
// cursor (taking over this cursor's bookmark, Bof and Eof first) and the
// reply carries the resulting cursor state.
//
// Next/prior steps are served from a read-ahead block: the reply of
// REQUEST_GETNEXTRECORD / REQUEST_GETPRIORRECORD holds a u32 count n
// (1..RemoteReadAhead) and n entries, each a u16 read code, a cursor state
// and a record. The first entry answers the request; the others answer
// the following steps in the same direction without a request. An entry
// with a non-zero code ends the block.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {

namespace {
// Copies a record (RecordSize bytes) into buffer for code 0, clears it
// otherwise; buffer may be null.
void HandOut(const TDataCursor& c, int code, const std::vector<uint8_t>& record, uint8_t* buffer) {
  if (buffer == nullptr) return;
  if (code != TDataCursor::kReadOk) {
    std::memset(buffer, 0, c.GetRecordSize());
  } else {
    std::memcpy(buffer, record.data(), c.GetRecordSize());
  }
}
}  // namespace

// Sends no WriteCursorPosition, unlike the relative moves, since the target does not depend on
// where this cursor stands. The reply is read for its state only, so CurrentRecord is zeroed
// rather than left with the bytes of the old position.
void TDataCursor::RemoteSetToBegin(bool end) {
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(end ? REQUEST_SETTOEND : REQUEST_SETTOBEGIN);
  RemoteExchange();
  ReadCursorState();
  CurrentRecord.assign(RecordSize, 0);
}

bool TDataCursor::RemoteSetToRecordNo(int32_t n) {
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_SETTORECNO);
  WriteCursorPosition();
  w.WriteInt32(n);
  const bool reached = RemoteExchange().ReadBool();
  ReadCursorState();
  return reached;
}

int TDataCursor::RemoteGetCurrentRecord(uint8_t* buffer, bool forEdit) {
  // The caller's bytes go out with the request, so they are copied before HandOut overwrites the
  // same buffer. A null buffer sends RecordSize zeros.
  std::vector<uint8_t> caller(RecordSize, 0);
  if (buffer != nullptr) std::memcpy(caller.data(), buffer, RecordSize);
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_GETCURRECORD);
  WriteCursorPosition();
  w.WriteParam(caller.data(), caller.size());
  w.WriteBool(forEdit);
  TRemoteParamReader& r = RemoteExchange();
  const int code = r.ReadUInt16();
  // The reply is read strictly in sequence: code, state, record. The record is read even for a
  // failing code and cleared afterwards.
  ReadCursorState();
  CurrentRecord.assign(RecordSize, 0);
  ReadRemoteRecord(r, CurrentRecord.data());
  if (code != kReadOk) CurrentRecord.assign(RecordSize, 0);
  else EvaluateComputedFields(CurrentRecord.data());
  // OldRecord is set after the computed fields are filled in, so both images start out equal.
  // After a failed read it holds zeros.
  if (forEdit) {
    OldRecord = CurrentRecord;
    // The server holds the lock; the table notes it so that editing and
    // cancelling release it.
    if (code == kReadOk && IsPessimistic() && !Options.Exclusive && Table != nullptr && PhysicalRecordNo > 0 &&
        !Table->IsRecordLocked(PhysicalRecordNo)) {
      Table->LockRecord(PhysicalRecordNo);
    }
  }
  HandOut(*this, code, CurrentRecord, buffer);
  return code;
}

// Works on a local record, so CurrentRecord keeps its bytes although the cursor state is taken
// from the reply. On a failing code buffer is left untouched, where HandOut would have cleared it.
int TDataCursor::RemoteCloneCurrentRecord(uint8_t* buffer) {
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(REQUEST_CLONECURRECORD);
  WriteCursorPosition();
  TRemoteParamReader& r = RemoteExchange();
  const int code = r.ReadUInt16();
  ReadCursorState();
  std::vector<uint8_t> record(RecordSize, 0);
  ReadRemoteRecord(r, record.data());
  if (code == kReadOk) EvaluateComputedFields(record.data());
  if (code == kReadOk && buffer != nullptr) std::memcpy(buffer, record.data(), RecordSize);
  return code;
}

int TDataCursor::RemoteGetNextRecord(uint8_t* buffer, bool forward) {
  // A block serves only its own direction. If 3 of 10 forward entries are used and a prior step
  // follows, the other 7 are dropped and a new request goes out.
  if (RemoteBlockForward != forward || RemoteBlockPos >= RemoteBlock.size()) {
    DiscardRemoteBlock();
    TRemoteRequestScope scope(Remote());
    TRemoteParamWriter& w = BeginCursorRequest(forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD);
    // The server's cursor may stand at the end of the old block, while this cursor stands at the
    // last entry handed out. Sending the position makes the new block continue from there.
    WriteCursorPosition();
    const int32_t ahead = std::max<int32_t>(RemoteReadAhead, 1);
    w.WriteInt32(ahead);
    TRemoteParamReader& r = RemoteExchange();
    const uint32_t n = r.ReadUInt32();
    // With a read-ahead of 10, counts 1 to 10 pass. A count of 0 would leave no entry for the
    // access to RemoteBlock below, and the upper limit bounds the loop.
    if (n < 1 || n > static_cast<uint32_t>(ahead)) RaiseEngineError(BRDB_UNCOMPRESS);
    std::vector<TRemoteBlockEntry> block;
    for (uint32_t i = 0; i < n; ++i) {
      TRemoteBlockEntry e;
      e.Code = r.ReadUInt16();
      ReadRemoteState(r, e.State);
      e.Record.assign(RecordSize, 0);
      ReadRemoteRecord(r, e.Record.data());
      block.push_back(std::move(e));
      if (block.back().Code != kReadOk) break;
    }
    // The block is stored only once it is decoded in full, so an exception while reading the reply
    // leaves no half-filled block to serve later steps.
    RemoteBlock = std::move(block);
    RemoteBlockPos = 0;
    RemoteBlockForward = forward;
  }
  // e refers into RemoteBlock, so nothing called before the return may clear or refill the block.
  // Applying the entry's own state moves this cursor one step, however far the server has read.
  TRemoteBlockEntry& e = RemoteBlock[RemoteBlockPos++];
  ApplyRemoteState(e.State);
  // Computed fields are evaluated on the copy when the step is served, not when the block arrives,
  // and the stored entry stays as received.
  CurrentRecord = e.Code == kReadOk ? e.Record : std::vector<uint8_t>(RecordSize, 0);
  if (e.Code == kReadOk) EvaluateComputedFields(CurrentRecord.data());
  HandOut(*this, e.Code, CurrentRecord, buffer);
  return e.Code;
}

bool TDataCursor::RemoteSetToBookmark(const uint8_t* bookmark, bool keepBofEof, bool noChangeCheck) {
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_SETTOBOOKMARK);
  WriteCursorPosition();
  // bookmark must point to at least GetBookmarkSize() bytes; it is not checked for null here.
  w.WriteParam(bookmark, GetBookmarkSize());
  w.WriteBool(keepBofEof);
  w.WriteBool(noChangeCheck);
  const bool reached = RemoteExchange().ReadBool();
  ReadCursorState();
  return reached;
}

void TDataCursor::RemoteSetToCursor(TDataCursor& other) {
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_SETTOCURSOR);
  // The other cursor's position, which its server cursor may not hold
  // (it may have read ahead).
  w.WriteUInt32(other.RemoteCursorId);
  // The smaller of the two sizes keeps the read inside CurrentKey when that is shorter than a
  // bookmark.
  w.WriteParam(other.CurrentKey.data(), std::min(other.GetBookmarkSize(), other.CurrentKey.size()));
  w.WriteBool(other.Bof);
  w.WriteBool(other.Eof);
  RemoteExchange();
  ReadCursorState();
}

// --- Keys ----------------------------------------------------------------------------------------

namespace {
// The key of a find or range bound: KeyLength raw bytes, or built from the
// record.
std::vector<uint8_t> KeyArgument(const TDataCursor& c, bool fromRawKey, const uint8_t* key, const uint8_t* record) {
  // Starts as zeros, which is also the result when the chosen source is null. With fromRawKey set,
  // record is ignored even if key is null.
  std::vector<uint8_t> out(c.GetKeyLength(), 0);
  if (fromRawKey) {
    if (key != nullptr) std::memcpy(out.data(), key, c.GetKeyLength());
  } else if (record != nullptr) {
    // BuildKey gets a full-size TKey to write to, and only the KeyLength bytes in use are copied
    // out.
    TKey built{};
    c.BuildKey(record, built.data());
    std::memcpy(out.data(), built.data(), c.GetKeyLength());
  }
  return out;
}
}  // namespace

// Find and locate answer alike: found, the cursor state, then the record
// when one was asked for.
bool TDataCursor::ExchangeFoundReply(std::vector<uint8_t>* outRecord) {
  TRemoteParamReader& r = RemoteExchange();
  const bool found = r.ReadBool();
  ReadCursorState();
  // outRecord must be non-null exactly when the request's last flag asked for a record, as both
  // callers ensure; otherwise the reading would not match the reply. Without it CurrentRecord is
  // not touched.
  if (outRecord != nullptr) {
    outRecord->assign(RecordSize, 0);
    ReadRemoteRecord(r, outRecord->data());
    if (found) EvaluateComputedFields(outRecord->data());
    CurrentRecord = *outRecord;
  }
  return found;
}

bool TDataCursor::RemoteFindKey(const TFindKeyArgs& args) {
  const std::vector<uint8_t> key = KeyArgument(*this, args.FromRawKey, args.Key, args.Record);
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_FIND);
  WriteCursorPosition();
  w.WriteParam(key.data(), key.size());
  w.WriteInt32(args.FieldCount);
  w.WriteBool(args.Nearest);
  // Clamped before narrowing: 70000 becomes 65535, where a bare cast would wrap it to 4464, and a
  // negative length becomes 0.
  w.WriteUInt16(static_cast<uint16_t>(std::clamp(args.PartialLength, 0, 0xFFFF)));
  w.WriteBool(args.OutRecord != nullptr);
  return ExchangeFoundReply(args.OutRecord);
}

bool TDataCursor::RemoteLocate(const TLocateArgs& args) {
  const size_t count = std::min<size_t>(args.FieldNumbers.size(), kMaxIndexKeyFields);
  uint8_t numbers[2 * kMaxIndexKeyFields] = {};
  for (size_t i = 0; i < count; ++i) {
    // Low byte first: field number 300 (0x012C) is stored as 0x2C, 0x01. The whole array is sent
    // whatever the count, with unused places zero.
    numbers[2 * i] = static_cast<uint8_t>(args.FieldNumbers[i] & 0xFF);
    numbers[2 * i + 1] = static_cast<uint8_t>(args.FieldNumbers[i] >> 8);
  }
  std::vector<uint8_t> values(RecordSize, 0);
  if (args.Values != nullptr) std::memcpy(values.data(), args.Values, RecordSize);
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_LOCATE);
  WriteCursorPosition();
  w.WriteUInt16(static_cast<uint16_t>(std::clamp(args.FieldCount, 0, static_cast<int>(kMaxIndexKeyFields))));
  w.WriteParam(numbers, sizeof(numbers));
  w.WriteParam(values.data(), values.size());
  w.WriteBool(args.CaseInsensitive);
  w.WriteUInt16(static_cast<uint16_t>(std::clamp(args.PartialLength, 0, 0xFFFF)));
  w.WriteBool(args.OutRecord != nullptr);
  return ExchangeFoundReply(args.OutRecord);
}

void TDataCursor::RemoteSetRange(const TRangeBound& start, const TRangeBound& end) {
  const std::vector<uint8_t> s = start.Present ? KeyArgument(*this, start.FromRawKey, start.Key, start.Record)
                                               : std::vector<uint8_t>(KeyLength, 0);
  const std::vector<uint8_t> e = end.Present ? KeyArgument(*this, end.FromRawKey, end.Key, end.Record)
                                             : std::vector<uint8_t>(KeyLength, 0);
  TRemoteRequestScope scope(Remote());
  TRemoteParamWriter& w = BeginCursorRequest(REQUEST_SETRANGE);
  WriteCursorPosition();
  w.WriteParam(s.data(), s.size());
  // An absent bound goes out as a zero key with a field count of 0.
  w.WriteInt32(start.Present ? start.FieldCount : 0);
  w.WriteParam(e.data(), e.size());
  w.WriteInt32(end.Present ? end.FieldCount : 0);
  RemoteExchange();
  ReadCursorState();
  // The local copy of the range changes only after the exchange succeeded, so a raised error
  // leaves the old one in place. Clearing first zeroes the bytes beyond KeyLength.
  RangeStartKey.fill(0);
  RangeEndKey.fill(0);
  std::memcpy(RangeStartKey.data(), s.data(), s.size());
  std::memcpy(RangeEndKey.data(), e.data(), e.size());
  RangeActive = true;
}

void TDataCursor::RemoteResetRange() {
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(REQUEST_RESETRANGE);
  WriteCursorPosition();
  RemoteExchange();
  ReadCursorState();
  RangeStartKey.fill(0);
  RangeEndKey.fill(0);
  RangeActive = false;
}

// --- Clone ---------------------------------------------------------------------------------------

int TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  if (IsRemote()) return RemoteCloneCurrentRecord(buffer);
  CheckTableChanges();
  try {
    ReadCurrentRecord();
    SkipInvisibleRecords(0);
    // This exit comes before buffer is cleared, so the caller's bytes survive when there is no
    // current record.
    if (Bof || Eof || CurrentRecord.size() < RecordSize) {
      UnlockRead();
      return kReadNoCurrent;
    }
    // A separate copy, so that neither the calls below nor a buffer that is CurrentRecord's own
    // storage can change the source midway.
    const std::vector<uint8_t> source = CurrentRecord;
    std::memset(buffer, 0, RecordSize);
    for (size_t i = 0; i < FieldDefs.size(); ++i) {
      const TFieldDefinition& f = FieldDefs[i];
      const int32_t position = static_cast<int32_t>(i + 1);
      bool isNull = true;
      GetFieldData(position, source.data(), nullptr, isNull);
      if (isNull) continue;
      // The auto-increment field stays zeroed in buffer, so the clone does not repeat the source's
      // number.
      if (f.DataType == kTypeInteger && f.SubType == kSubTypeAutoInc) continue;
      // The contents are written as a new BLOB. Copying the field's bytes would make two records
      // name the same block chain, which RepairTable reports as a shared block.
      if (f.DataType == kTypeBlob) {
        std::vector<uint8_t> contents;
        ReadBlobValue(f, source.data(), contents);
        int32_t size = 0;
        OpenBlob(f.FieldNumber, buffer, kBlobReadWrite, true, false, size);
        if (!contents.empty()) {
          PutBlob(f.FieldNumber, buffer, 0, contents.data(), static_cast<int32_t>(contents.size()), true);
        }
        continue;
      }
      std::vector<uint8_t> value(static_cast<size_t>(f.PhysicalSize) + 1, 0);
      GetFieldData(position, source.data(), value.data(), isNull);
      SetFieldData(position, buffer, value.data(), true);
    }
  } catch (...) {
    // Each way out of the try block releases the read: no current record, an exception, or
    // success. CheckTableChanges stands outside, so an error there does not pass through here.
    UnlockRead();
    throw;
  }
  UnlockRead();
  return kReadOk;
}

}  // namespace brdb
