// Record editing, locks, flushing and BLOB access of a cursor on a remote
// session. The server holds the table and its real locks; the cursor sends
// one request per operation and takes the cursor state back from the reply.
//
// Handles of open BLOBs: the cursor numbers its open BLOBs itself and keeps
// the server's handle of each in RemoteHandle. A record buffer travelling
// to the server carries the server's handles in the fields of open BLOBs,
// and a record buffer coming back has them turned into the cursor's own
// again, so that neither side ever meets the other's numbers.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/format_io.h"
#include "engine/storage/remote_connection.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {

namespace {

using fmt::GetU32;
using fmt::PutU32;

int32_t Reference(const uint8_t* record, const TFieldDefinition& f) {
  return static_cast<int32_t>(GetU32(record + f.Offset + 1));
}
void PutReference(uint8_t* record, const TFieldDefinition& f, int32_t reference) {
  PutU32(record + f.Offset + 1, static_cast<uint32_t>(reference));
}
uint32_t Stamp(const uint8_t* record, const TFieldDefinition& f) { return GetU32(record + f.Offset + 5); }

// The handle a reference holds, 0 when it holds none.
int32_t HandleIn(int32_t reference) {
  return reference < 0 && reference != std::numeric_limits<int32_t>::min() ? -reference : 0;
}

[[noreturn]] void RaiseBadReply() { RaiseEngineError(BRDB_UNCOMPRESS); }

}  // namespace

// --- Helpers ---------------------------------------------------------------------------------------------

bool TDataCursor::BlobFieldFits(const TFieldDefinition& f) const {
  return f.DataType == kTypeBlob && static_cast<size_t>(f.Offset) + 9 <= RecordSize;
}

TBlobBuffer* TDataCursor::BlobByRemoteHandle(int32_t remoteHandle) const {
  if (remoteHandle <= 0) return nullptr;
  for (const auto& b : OpenBlobs)
    if (b->RemoteHandle == remoteHandle) return b.get();
  return nullptr;
}

std::vector<uint8_t> TDataCursor::RemoteRecordImage(const uint8_t* record) const {
  std::vector<uint8_t> image(record, record + RecordSize);
  for (const TFieldDefinition& f : FieldDefs) {
    if (!BlobFieldFits(f)) continue;
    if (TBlobBuffer* b = BlobByHandle(HandleIn(Reference(image.data(), f))))
      PutReference(image.data(), f, -b->RemoteHandle);
  }
  return image;
}

void TDataCursor::TakeRemoteRecordImage(std::string_view param, uint8_t* record) {
  // The server answers with the buffer it was sent: anything but its full
  // size would leave the caller's fields half replaced.
  if (param.size() != RecordSize) RaiseBadReply();
  std::memcpy(record, param.data(), RecordSize);
  for (const TFieldDefinition& f : FieldDefs) {
    if (!BlobFieldFits(f)) continue;
    if (TBlobBuffer* b = BlobByRemoteHandle(HandleIn(Reference(record, f))))
      PutReference(record, f, -b->Handle);
  }
}

void TDataCursor::WriteRemoteRecord(TRemoteParamWriter& w, const uint8_t* record) const {
  const std::vector<uint8_t> image = RemoteRecordImage(record);
  w.WriteParam(image.data(), image.size());
}

std::vector<TBlobBuffer*> TDataCursor::WriteRemoteModifiedBlobs(TRemoteParamWriter& w) {
  std::vector<TBlobBuffer*> modified;
  for (const auto& b : OpenBlobs)
    if (b->Modified && b->OpenMode != kBlobForTrigger) modified.push_back(b.get());
  for (TBlobBuffer* b : modified)
    if (b->RecordNumber != modified.front()->RecordNumber) RaiseEngineError(BRDB_MEMOCORRUPT, GetDisplayName());
  if (modified.size() > std::numeric_limits<uint16_t>::max()) RaiseEngineError(BRDB_OPENBLOBLIMIT, GetDisplayName());
  w.WriteUInt16(static_cast<uint16_t>(modified.size()));
  for (TBlobBuffer* b : modified) {
    w.WriteInt32(b->RemoteHandle);
    w.WriteBool(b->Temporary);
    w.WriteInt32(b->GetSize());
    w.WriteParam(b->Data.data(), b->Data.size());
  }
  return modified;
}

void TDataCursor::FinishRemoteRecordWrite(const std::vector<TBlobBuffer*>& sent) {
  // The server stored the values and freed its temporary BLOBs itself.
  for (TBlobBuffer* b : sent) b->Modified = false;
  FreeAllBlobs(false, true);
}

int32_t TDataCursor::EditedRecordNumber() const {
  if (OldRecord.size() >= kRecordHeaderSize) {
    const int32_t n = static_cast<int32_t>(GetRecordLink(OldRecord.data()));
    if (n > 0) return n;
  }
  return PhysicalRecordNo;
}

void TDataCursor::DropRemoteRecordLockNote(int32_t recordNo) {
  if (Table == nullptr || recordNo <= 0 || Options.Exclusive || ReadOnlyMedia) return;
  if (Table->IsRecordLocked(recordNo) || Table->IsRecordUnlockDeferred(recordNo)) Table->UnlockRecord(recordNo);
}

// --- Records -------------------------------------------------------------------------------------------

void TDataCursor::RemoteAppendRecord(uint8_t* data, bool resync) {
  TRemoteRequestScope scope(Remote());
  auto& w = BeginCursorRequest(REQUEST_APPENDRECORD);
  WriteRemoteRecord(w, data);
  w.WriteBool(resync);
  const std::vector<TBlobBuffer*> sent = WriteRemoteModifiedBlobs(w);
  RemoteExchange();
  FinishRemoteRecordWrite(sent);
  ReadCursorState();
}

void TDataCursor::RemoteModifyRecord(uint8_t* data, bool releaseLock, bool resync) {
  const int32_t n = EditedRecordNumber();
  {
    TRemoteRequestScope scope(Remote());
    auto& w = BeginCursorRequest(REQUEST_MODIFYRECORD);
    WriteRemoteRecord(w, data);
    w.WriteBool(releaseLock);
    w.WriteBool(resync);
    const std::vector<TBlobBuffer*> sent = WriteRemoteModifiedBlobs(w);
    RemoteExchange();
    FinishRemoteRecordWrite(sent);
    ReadCursorState();
  }
  // The server released its lock with the write.
  if (releaseLock && IsPessimistic()) DropRemoteRecordLockNote(n);
  std::fill(OldRecord.begin(), OldRecord.end(), 0);
}

void TDataCursor::RemoteDeleteRecord(const uint8_t* data, bool resync) {
  TRemoteRequestScope scope(Remote());
  auto& w = BeginCursorRequest(REQUEST_DELETERECORD);
  WriteRemoteRecord(w, data);
  w.WriteBool(resync);
  RemoteExchange();
  ReadCursorState();
}

void TDataCursor::RemoteCancelRecord() {
  const int32_t n = EditedRecordNumber();
  {
    TRemoteRequestScope scope(Remote());
    BeginCursorRequest(REQUEST_CANCELRECORD);
    RemoteExchange();
  }
  if (IsPessimistic()) DropRemoteRecordLockNote(n);
  std::fill(OldRecord.begin(), OldRecord.end(), 0);
}

// --- Flushing -------------------------------------------------------------------------------------------

void TDataCursor::RemoteFlushBuffers(bool force, bool trimCaches, bool data, bool index, bool blob) {
  TRemoteRequestScope scope(Remote());
  auto& w = BeginCursorRequest(REQUEST_FLUSHBUFFERS);
  w.WriteBool(force);
  w.WriteBool(trimCaches);
  w.WriteBool(data);
  w.WriteBool(index);
  w.WriteBool(blob);
  RemoteExchange();
}

void TDataCursor::RemoteFlushOSBuffers() {
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(REQUEST_FLUSHOSBUFFERS);
  RemoteExchange();
}

// --- Locks ---------------------------------------------------------------------------------------------

void TDataCursor::RemoteLockRecord(int32_t recordNo) {
  // The server took the lock (an edit start or its own write); the note
  // lets a later unlock or cancel know what to release.
  if (recordNo == 0) recordNo = PhysicalRecordNo;
  if (Table != nullptr) Table->LockRecord(recordNo);
}

void TDataCursor::RemoteUnlockRecord(int32_t recordNo) {
  {
    TRemoteRequestScope scope(Remote());
    auto& w = BeginCursorRequest(REQUEST_UNLOCKRECORD);
    w.WriteInt32(recordNo);
    RemoteExchange();
  }
  DropRemoteRecordLockNote(recordNo == 0 ? PhysicalRecordNo : recordNo);
}

void TDataCursor::RemoteTableLock(bool lock) {
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(lock ? REQUEST_LOCKTABLE : REQUEST_UNLOCKTABLE);
  RemoteExchange();
}

bool TDataCursor::RemoteSemaphore(bool lock, int32_t n) {
  TRemoteRequestScope scope(Remote());
  auto& w = BeginCursorRequest(lock ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE);
  w.WriteInt32(n);
  return RemoteExchange().ReadBool();
}

uint64_t TDataCursor::RemoteGetTableSize() {
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(REQUEST_TABLESIZE);
  return static_cast<uint64_t>(RemoteExchange().ReadInt64());
}

// --- BLOBs ---------------------------------------------------------------------------------------------

void TDataCursor::RemoteOpenBlob(const TFieldDefinition& f, uint16_t fieldNo, uint8_t* record, uint8_t mode,
                                 bool byTableField, bool temporary, int32_t& size, bool noRequest) {
  const int32_t v = Reference(record, f);
  auto blob = std::make_unique<TBlobBuffer>(this);
  blob->FieldDef = f;
  blob->FirstBlock = std::max(v, 0);
  blob->OpenMode = mode;
  blob->Temporary = temporary;
  if (noRequest) {
    // Opened for the server's own use of a record it sent (a trigger): the
    // server knows the BLOB by the handle the field already holds.
    blob->RemoteHandle = HandleIn(v);
  } else {
    TRemoteRequestScope scope(Remote());
    auto& w = BeginCursorRequest(REQUEST_OPENBLOB);
    w.WriteUInt16(fieldNo);
    WriteRemoteRecord(w, record);
    w.WriteUInt8(mode);
    w.WriteBool(byTableField);
    w.WriteBool(temporary);
    TRemoteParamReader& r = RemoteExchange();
    const std::string_view image = r.ReadParam();
    const int32_t valueSize = r.ReadInt32();
    if (valueSize < 0) RaiseBadReply();
    const std::string_view bytes = valueSize > 0 ? r.ReadParam() : std::string_view();
    if (bytes.size() != static_cast<size_t>(valueSize)) RaiseBadReply();
    if (image.size() != RecordSize) RaiseBadReply();
    // The opened field now holds the server's handle of the BLOB.
    const int32_t serverHandle = HandleIn(Reference(reinterpret_cast<const uint8_t*>(image.data()), f));
    if (serverHandle == 0) RaiseBadReply();
    TakeRemoteRecordImage(image, record);
    blob->RemoteHandle = serverHandle;
    blob->Data.assign(bytes.begin(), bytes.end());
  }
  blob->RecordNumber = static_cast<int32_t>(GetRecordNumber(record));
  blob->Stamp = Stamp(record, f);
  blob->RefCount = 1;
  blob->Handle = NewBlobHandle();
  size = blob->GetSize();
  PutReference(record, f, -blob->Handle);
  record[f.Offset] = blob->Data.empty() ? 0 : 1;
  OpenBlobs.push_back(std::move(blob));
}

void TDataCursor::RemoteFreeBlob(TBlobBuffer& blob, uint16_t fieldNo, uint8_t* record, bool byTableField,
                                 bool forwardFlag) {
  const TFieldDefinition f = blob.FieldDef;
  auto release = [&] {
    PutReference(record, f, blob.FirstBlock);
    PutU32(record + f.Offset + 5, blob.Stamp);
    record[f.Offset] = blob.FirstBlock == 0 ? 0 : 1;
    RemoveBlob(&blob);
  };
  // A BLOB opened without a request has no server side to free.
  if (blob.RemoteHandle == 0) return release();
  try {
    TRemoteRequestScope scope(Remote());
    auto& w = BeginCursorRequest(REQUEST_FREEBLOB);
    w.WriteUInt16(fieldNo);
    // The server finds its BLOB through the handle in the field.
    std::vector<uint8_t> image = RemoteRecordImage(record);
    PutReference(image.data(), f, -blob.RemoteHandle);
    w.WriteParam(image.data(), image.size());
    w.WriteBool(byTableField);
    w.WriteBool(forwardFlag);
    RemoteExchange();
  } catch (...) {
    // The last reference is gone either way: the cursor never keeps a BLOB
    // that nothing refers to.
    release();
    throw;
  }
  release();
}

void TDataCursor::RemoteFreeAllBlobs(bool all) {
  try {
    TRemoteRequestScope scope(Remote());
    auto& w = BeginCursorRequest(REQUEST_FREEALLBLOBS);
    w.WriteBool(all);
    RemoteExchange();
  } catch (...) {
    FreeAllBlobs(all, true);
    throw;
  }
  FreeAllBlobs(all, true);
}

// --- Field values ---------------------------------------------------------------------------------------

void TDataCursor::WriteRemoteFieldValues(TRemoteConnection& connection, const std::vector<TFieldDefinition>& fields,
                                         const uint8_t* record) {
  connection.WriteFieldValues(fields, record, RecordSize, [&](const TFieldDefinition& f) -> std::string_view {
    const TBlobBuffer* b = BlobByHandle(HandleIn(Reference(record, f)));
    if (b == nullptr) return {};
    return {reinterpret_cast<const char*>(b->Data.data()), b->Data.size()};
  });
}

}  // namespace brdb
