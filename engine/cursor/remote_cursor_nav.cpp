// Navigation, record reading and key searches of a cursor on a remote
// session. Each operation is one request; the server positions its own
// cursor (taking over this cursor's bookmark, Bof and Eof first) and the
// reply carries the resulting cursor state.
//
// Next/prior steps are served from a read-ahead block: the reply of
// REQUEST_GETNEXTRECORD / REQUEST_GETPRIORRECORD holds a u32 count n
// (1..the read-ahead count) and n entries, each a u16 read code, a cursor state
// and a record. The first entry answers the request; the others answer
// the following steps in the same direction without a request. An entry
// with a non-zero code ends the block.
#include <algorithm>
#include <cstring>

#include "engine/cursor/remote_cursor.h"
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

void TRemoteCursor::SetToBegin(bool end) {
  TRemoteRequestScope scope(Connection());
  BeginRequest(end ? REQUEST_SETTOEND : REQUEST_SETTOBEGIN);
  Exchange();
  ReadState();
  c_.CurrentRecord.assign(c_.RecordSize, 0);
}

bool TRemoteCursor::SetToRecordNo(int32_t n) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_SETTORECNO);
  WritePosition();
  w.WriteInt32(n);
  const bool reached = Exchange().ReadBool();
  ReadState();
  return reached;
}

int TRemoteCursor::GetCurrentRecord(uint8_t* buffer, bool forEdit) {
  std::vector<uint8_t> caller(c_.RecordSize, 0);
  if (buffer != nullptr) std::memcpy(caller.data(), buffer, c_.RecordSize);
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_GETCURRECORD);
  WritePosition();
  w.WriteParam(caller.data(), caller.size());
  w.WriteBool(forEdit);
  TRemoteParamReader& r = Exchange();
  const int code = r.ReadUInt16();
  ReadState();
  c_.CurrentRecord.assign(c_.RecordSize, 0);
  ReadRecord(r, c_.CurrentRecord.data());
  if (code != TDataCursor::kReadOk) c_.CurrentRecord.assign(c_.RecordSize, 0);
  else c_.EvaluateComputedFields(c_.CurrentRecord.data());
  if (forEdit) {
    c_.OldRecord = c_.CurrentRecord;
    // The server holds the lock; the table notes it so that editing and
    // cancelling release it.
    if (code == TDataCursor::kReadOk && c_.IsPessimistic() && !c_.Options.Exclusive && c_.Table != nullptr &&
        c_.PhysicalRecordNo > 0 && !c_.Table->IsRecordLocked(c_.PhysicalRecordNo)) {
      c_.Table->LockRecord(c_.PhysicalRecordNo);
    }
  }
  HandOut(c_, code, c_.CurrentRecord, buffer);
  return code;
}

int TRemoteCursor::CloneCurrentRecord(uint8_t* buffer) {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_CLONECURRECORD);
  WritePosition();
  TRemoteParamReader& r = Exchange();
  const int code = r.ReadUInt16();
  ReadState();
  std::vector<uint8_t> record(c_.RecordSize, 0);
  ReadRecord(r, record.data());
  if (code == TDataCursor::kReadOk) c_.EvaluateComputedFields(record.data());
  if (code == TDataCursor::kReadOk && buffer != nullptr) std::memcpy(buffer, record.data(), c_.RecordSize);
  return code;
}

int TRemoteCursor::GetNextRecord(uint8_t* buffer, bool forward) {
  if (blockForward_ != forward || blockPos_ >= block_.size()) {
    DiscardBlock();
    TRemoteRequestScope scope(Connection());
    TRemoteParamWriter& w = BeginRequest(forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD);
    WritePosition();
    const int32_t ahead = std::max<int32_t>(readAhead_, 1);
    w.WriteInt32(ahead);
    TRemoteParamReader& r = Exchange();
    const uint32_t n = r.ReadUInt32();
    if (n < 1 || n > static_cast<uint32_t>(ahead)) RaiseEngineError(BRDB_UNCOMPRESS);
    std::vector<TBlockEntry> block;
    for (uint32_t i = 0; i < n; ++i) {
      TBlockEntry e;
      e.Code = r.ReadUInt16();
      ReadStateFrom(r, e.State);
      e.Record.assign(c_.RecordSize, 0);
      ReadRecord(r, e.Record.data());
      block.push_back(std::move(e));
      if (block.back().Code != TDataCursor::kReadOk) break;
    }
    block_ = std::move(block);
    blockPos_ = 0;
    blockForward_ = forward;
  }
  TBlockEntry& e = block_[blockPos_++];
  ApplyState(e.State);
  c_.CurrentRecord = e.Code == TDataCursor::kReadOk ? e.Record : std::vector<uint8_t>(c_.RecordSize, 0);
  if (e.Code == TDataCursor::kReadOk) c_.EvaluateComputedFields(c_.CurrentRecord.data());
  HandOut(c_, e.Code, c_.CurrentRecord, buffer);
  return e.Code;
}

bool TRemoteCursor::SetToBookmark(const uint8_t* bookmark, bool keepBofEof, bool noChangeCheck) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_SETTOBOOKMARK);
  WritePosition();
  w.WriteParam(bookmark, c_.GetBookmarkSize());
  w.WriteBool(keepBofEof);
  w.WriteBool(noChangeCheck);
  const bool reached = Exchange().ReadBool();
  ReadState();
  return reached;
}

void TRemoteCursor::SetToCursor(TDataCursor& other) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_SETTOCURSOR);
  // The other cursor's position, which its server cursor may not hold
  // (it may have read ahead).
  w.WriteUInt32(other.remote_ != nullptr ? other.remote_->cursorId_ : 0);
  w.WriteParam(other.tree_.CurrentKey().data(), std::min(other.GetBookmarkSize(), other.tree_.CurrentKey().size()));
  w.WriteBool(other.Bof);
  w.WriteBool(other.Eof);
  Exchange();
  ReadState();
}

// --- Keys ----------------------------------------------------------------------------------------

namespace {
// The key of a find or range bound: key-length raw bytes, or built from the
// record.
std::vector<uint8_t> KeyArgument(const TDataCursor& c, bool fromRawKey, const uint8_t* key, const uint8_t* record) {
  std::vector<uint8_t> out(c.GetKeyLength(), 0);
  if (fromRawKey) {
    if (key != nullptr) std::memcpy(out.data(), key, c.GetKeyLength());
  } else if (record != nullptr) {
    TKey built{};
    c.BuildKey(record, built.data());
    std::memcpy(out.data(), built.data(), c.GetKeyLength());
  }
  return out;
}
}  // namespace

// Find and locate answer alike: found, the cursor state, then the record
// when one was asked for.
bool TRemoteCursor::ExchangeFoundReply(std::vector<uint8_t>* outRecord) {
  TRemoteParamReader& r = Exchange();
  const bool found = r.ReadBool();
  ReadState();
  if (outRecord != nullptr) {
    outRecord->assign(c_.RecordSize, 0);
    ReadRecord(r, outRecord->data());
    if (found) c_.EvaluateComputedFields(outRecord->data());
    c_.CurrentRecord = *outRecord;
  }
  return found;
}

bool TRemoteCursor::FindKey(const TFindKeyArgs& args) {
  const std::vector<uint8_t> key = KeyArgument(c_, args.FromRawKey, args.Key, args.Record);
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_FIND);
  WritePosition();
  w.WriteParam(key.data(), key.size());
  w.WriteInt32(args.FieldCount);
  w.WriteBool(args.Nearest);
  w.WriteUInt16(static_cast<uint16_t>(std::clamp(args.PartialLength, 0, 0xFFFF)));
  w.WriteBool(args.OutRecord != nullptr);
  return ExchangeFoundReply(args.OutRecord);
}

bool TRemoteCursor::Locate(const TLocateArgs& args) {
  const size_t count = std::min<size_t>(args.FieldNumbers.size(), kMaxIndexKeyFields);
  uint8_t numbers[2 * kMaxIndexKeyFields] = {};
  for (size_t i = 0; i < count; ++i) {
    numbers[2 * i] = static_cast<uint8_t>(args.FieldNumbers[i] & 0xFF);
    numbers[2 * i + 1] = static_cast<uint8_t>(args.FieldNumbers[i] >> 8);
  }
  std::vector<uint8_t> values(c_.RecordSize, 0);
  if (args.Values != nullptr) std::memcpy(values.data(), args.Values, c_.RecordSize);
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_LOCATE);
  WritePosition();
  w.WriteUInt16(static_cast<uint16_t>(std::clamp(args.FieldCount, 0, static_cast<int>(kMaxIndexKeyFields))));
  w.WriteParam(numbers, sizeof(numbers));
  w.WriteParam(values.data(), values.size());
  w.WriteBool(args.CaseInsensitive);
  w.WriteUInt16(static_cast<uint16_t>(std::clamp(args.PartialLength, 0, 0xFFFF)));
  w.WriteBool(args.OutRecord != nullptr);
  return ExchangeFoundReply(args.OutRecord);
}

void TRemoteCursor::SetRange(const TRangeBound& start, const TRangeBound& end) {
  const std::vector<uint8_t> s = start.Present ? KeyArgument(c_, start.FromRawKey, start.Key, start.Record)
                                               : std::vector<uint8_t>(c_.KeyDesc().Length, 0);
  const std::vector<uint8_t> e = end.Present ? KeyArgument(c_, end.FromRawKey, end.Key, end.Record)
                                             : std::vector<uint8_t>(c_.KeyDesc().Length, 0);
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_SETRANGE);
  WritePosition();
  w.WriteParam(s.data(), s.size());
  w.WriteInt32(start.Present ? start.FieldCount : 0);
  w.WriteParam(e.data(), e.size());
  w.WriteInt32(end.Present ? end.FieldCount : 0);
  Exchange();
  ReadState();
  c_.tree_.SetRangeStart(s.data(), s.size());
  c_.tree_.SetRangeEnd(e.data(), e.size());
  c_.RangeActive = true;
}

void TRemoteCursor::ResetRange() {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_RESETRANGE);
  WritePosition();
  Exchange();
  ReadState();
  c_.tree_.ClearRangeKeys();
  c_.RangeActive = false;
}

}  // namespace brdb
