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

#include "engine/cursor/remote_cursor.h"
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

bool TRemoteCursor::BlobFieldFits(const TFieldDefinition& f) const {
  return f.DataType == kTypeBlob && static_cast<size_t>(f.Offset) + 9 <= c_.RecordSize;
}

TBlobBuffer* TRemoteCursor::BlobByServerHandle(int32_t remoteHandle) const {
  if (remoteHandle <= 0) return nullptr;
  for (const auto& b : c_.OpenBlobs)
    if (b->RemoteHandle == remoteHandle) return b.get();
  return nullptr;
}

std::vector<uint8_t> TRemoteCursor::RecordImage(const uint8_t* record) const {
  std::vector<uint8_t> image(record, record + c_.RecordSize);
  for (const TFieldDefinition& f : c_.FieldDefs) {
    if (!BlobFieldFits(f)) continue;
    if (TBlobBuffer* b = c_.BlobByHandle(HandleIn(Reference(image.data(), f))))
      PutReference(image.data(), f, -b->RemoteHandle);
  }
  return image;
}

void TRemoteCursor::TakeRecordImage(std::string_view param, uint8_t* record) {
  // The server answers with the buffer it was sent: anything but its full
  // size would leave the caller's fields half replaced.
  if (param.size() != c_.RecordSize) RaiseBadReply();
  std::memcpy(record, param.data(), c_.RecordSize);
  for (const TFieldDefinition& f : c_.FieldDefs) {
    if (!BlobFieldFits(f)) continue;
    if (TBlobBuffer* b = BlobByServerHandle(HandleIn(Reference(record, f))))
      PutReference(record, f, -b->Handle);
  }
}

void TRemoteCursor::WriteRecord(TRemoteParamWriter& w, const uint8_t* record) const {
  const std::vector<uint8_t> image = RecordImage(record);
  w.WriteParam(image.data(), image.size());
}

std::vector<TBlobBuffer*> TRemoteCursor::WriteModifiedBlobs(TRemoteParamWriter& w) {
  std::vector<TBlobBuffer*> modified;
  for (const auto& b : c_.OpenBlobs)
    if (b->Modified && b->OpenMode != kBlobForTrigger) modified.push_back(b.get());
  for (TBlobBuffer* b : modified)
    if (b->RecordNumber != modified.front()->RecordNumber) RaiseEngineError(BRDB_MEMOCORRUPT, c_.GetDisplayName());
  if (modified.size() > std::numeric_limits<uint16_t>::max()) RaiseEngineError(BRDB_OPENBLOBLIMIT, c_.GetDisplayName());
  w.WriteUInt16(static_cast<uint16_t>(modified.size()));
  for (TBlobBuffer* b : modified) {
    w.WriteInt32(b->RemoteHandle);
    w.WriteBool(b->Temporary);
    w.WriteInt32(b->GetSize());
    w.WriteParam(b->Data.data(), b->Data.size());
  }
  return modified;
}

void TRemoteCursor::FinishRecordWrite(const std::vector<TBlobBuffer*>& sent) {
  // The server stored the values and freed its temporary BLOBs itself.
  for (TBlobBuffer* b : sent) b->Modified = false;
  c_.FreeAllBlobs(false, true);
}

int32_t TRemoteCursor::EditedRecordNumber() const {
  if (c_.OldRecord.size() >= kRecordHeaderSize) {
    const int32_t n = static_cast<int32_t>(GetRecordLink(c_.OldRecord.data()));
    if (n > 0) return n;
  }
  return c_.PhysicalRecordNo;
}

void TRemoteCursor::DropRecordLockNote(int32_t recordNo) {
  if (c_.Table == nullptr || recordNo <= 0 || c_.Options.Exclusive || c_.ReadOnlyMedia) return;
  if (c_.Table->IsRecordLocked(recordNo) || c_.Table->IsRecordUnlockDeferred(recordNo)) {
    c_.Table->UnlockRecord(recordNo);
  }
}

// --- Records -------------------------------------------------------------------------------------------

void TRemoteCursor::AppendRecord(uint8_t* data, bool resync) {
  TRemoteRequestScope scope(Connection());
  auto& w = BeginRequest(REQUEST_APPENDRECORD);
  WriteRecord(w, data);
  w.WriteBool(resync);
  const std::vector<TBlobBuffer*> sent = WriteModifiedBlobs(w);
  Exchange();
  FinishRecordWrite(sent);
  ReadState();
}

void TRemoteCursor::ModifyRecord(uint8_t* data, bool releaseLock, bool resync) {
  const int32_t n = EditedRecordNumber();
  {
    TRemoteRequestScope scope(Connection());
    auto& w = BeginRequest(REQUEST_MODIFYRECORD);
    WriteRecord(w, data);
    w.WriteBool(releaseLock);
    w.WriteBool(resync);
    const std::vector<TBlobBuffer*> sent = WriteModifiedBlobs(w);
    Exchange();
    FinishRecordWrite(sent);
    ReadState();
  }
  // The server released its lock with the write.
  if (releaseLock && c_.IsPessimistic()) DropRecordLockNote(n);
  std::fill(c_.OldRecord.begin(), c_.OldRecord.end(), 0);
}

void TRemoteCursor::DeleteRecord(const uint8_t* data, bool resync) {
  TRemoteRequestScope scope(Connection());
  auto& w = BeginRequest(REQUEST_DELETERECORD);
  WriteRecord(w, data);
  w.WriteBool(resync);
  Exchange();
  ReadState();
}

void TRemoteCursor::CancelRecord() {
  const int32_t n = EditedRecordNumber();
  {
    TRemoteRequestScope scope(Connection());
    BeginRequest(REQUEST_CANCELRECORD);
    Exchange();
  }
  if (c_.IsPessimistic()) DropRecordLockNote(n);
  std::fill(c_.OldRecord.begin(), c_.OldRecord.end(), 0);
}

// --- Flushing -------------------------------------------------------------------------------------------

void TRemoteCursor::FlushBuffers(bool force, bool trimCaches, bool data, bool index, bool blob) {
  TRemoteRequestScope scope(Connection());
  auto& w = BeginRequest(REQUEST_FLUSHBUFFERS);
  w.WriteBool(force);
  w.WriteBool(trimCaches);
  w.WriteBool(data);
  w.WriteBool(index);
  w.WriteBool(blob);
  Exchange();
}

void TRemoteCursor::FlushOSBuffers() {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_FLUSHOSBUFFERS);
  Exchange();
}

// --- Locks ---------------------------------------------------------------------------------------------

void TRemoteCursor::LockRecord(int32_t recordNo) {
  // The server took the lock (an edit start or its own write); the note
  // lets a later unlock or cancel know what to release.
  if (recordNo == 0) recordNo = c_.PhysicalRecordNo;
  if (c_.Table != nullptr) c_.Table->LockRecord(recordNo);
}

void TRemoteCursor::UnlockRecord(int32_t recordNo) {
  {
    TRemoteRequestScope scope(Connection());
    auto& w = BeginRequest(REQUEST_UNLOCKRECORD);
    w.WriteInt32(recordNo);
    Exchange();
  }
  DropRecordLockNote(recordNo == 0 ? c_.PhysicalRecordNo : recordNo);
}

void TRemoteCursor::TableLock(bool lock) {
  TRemoteRequestScope scope(Connection());
  BeginRequest(lock ? REQUEST_LOCKTABLE : REQUEST_UNLOCKTABLE);
  Exchange();
}

bool TRemoteCursor::Semaphore(bool lock, int32_t n) {
  TRemoteRequestScope scope(Connection());
  auto& w = BeginRequest(lock ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE);
  w.WriteInt32(n);
  return Exchange().ReadBool();
}

uint64_t TRemoteCursor::GetTableSize() {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_TABLESIZE);
  return static_cast<uint64_t>(Exchange().ReadInt64());
}

// --- BLOBs ---------------------------------------------------------------------------------------------

void TRemoteCursor::OpenBlob(const TFieldDefinition& f, uint16_t fieldNo, uint8_t* record, uint8_t mode,
                                 bool byTableField, bool temporary, int32_t& size, bool noRequest) {
  const int32_t v = Reference(record, f);
  auto blob = std::make_unique<TBlobBuffer>(&c_);
  blob->FieldDef = f;
  blob->FirstBlock = std::max(v, 0);
  blob->OpenMode = mode;
  blob->Temporary = temporary;
  if (noRequest) {
    // Opened for the server's own use of a record it sent (a trigger): the
    // server knows the BLOB by the handle the field already holds.
    blob->RemoteHandle = HandleIn(v);
  } else {
    TRemoteRequestScope scope(Connection());
    auto& w = BeginRequest(REQUEST_OPENBLOB);
    w.WriteUInt16(fieldNo);
    WriteRecord(w, record);
    w.WriteUInt8(mode);
    w.WriteBool(byTableField);
    w.WriteBool(temporary);
    TRemoteParamReader& r = Exchange();
    const std::string_view image = r.ReadParam();
    const int32_t valueSize = r.ReadInt32();
    if (valueSize < 0) RaiseBadReply();
    const std::string_view bytes = valueSize > 0 ? r.ReadParam() : std::string_view();
    if (bytes.size() != static_cast<size_t>(valueSize)) RaiseBadReply();
    if (image.size() != c_.RecordSize) RaiseBadReply();
    // The opened field now holds the server's handle of the BLOB.
    const int32_t serverHandle = HandleIn(Reference(reinterpret_cast<const uint8_t*>(image.data()), f));
    if (serverHandle == 0) RaiseBadReply();
    TakeRecordImage(image, record);
    blob->RemoteHandle = serverHandle;
    blob->Data.assign(bytes.begin(), bytes.end());
  }
  blob->RecordNumber = static_cast<int32_t>(TDataCursor::GetRecordNumber(record));
  blob->Stamp = Stamp(record, f);
  blob->RefCount = 1;
  blob->Handle = c_.NewBlobHandle();
  size = blob->GetSize();
  PutReference(record, f, -blob->Handle);
  record[f.Offset] = blob->Data.empty() ? 0 : 1;
  c_.OpenBlobs.push_back(std::move(blob));
}

void TRemoteCursor::FreeBlob(TBlobBuffer& blob, uint16_t fieldNo, uint8_t* record, bool byTableField,
                                 bool forwardFlag) {
  const TFieldDefinition f = blob.FieldDef;
  auto release = [&] {
    PutReference(record, f, blob.FirstBlock);
    PutU32(record + f.Offset + 5, blob.Stamp);
    record[f.Offset] = blob.FirstBlock == 0 ? 0 : 1;
    c_.RemoveBlob(&blob);
  };
  // A BLOB opened without a request has no server side to free.
  if (blob.RemoteHandle == 0) return release();
  try {
    TRemoteRequestScope scope(Connection());
    auto& w = BeginRequest(REQUEST_FREEBLOB);
    w.WriteUInt16(fieldNo);
    // The server finds its BLOB through the handle in the field.
    std::vector<uint8_t> image = RecordImage(record);
    PutReference(image.data(), f, -blob.RemoteHandle);
    w.WriteParam(image.data(), image.size());
    w.WriteBool(byTableField);
    w.WriteBool(forwardFlag);
    Exchange();
  } catch (...) {
    // The last reference is gone either way: the cursor never keeps a BLOB
    // that nothing refers to.
    release();
    throw;
  }
  release();
}

void TRemoteCursor::FreeAllBlobs(bool all) {
  try {
    TRemoteRequestScope scope(Connection());
    auto& w = BeginRequest(REQUEST_FREEALLBLOBS);
    w.WriteBool(all);
    Exchange();
  } catch (...) {
    c_.FreeAllBlobs(all, true);
    throw;
  }
  c_.FreeAllBlobs(all, true);
}

// --- Field values ---------------------------------------------------------------------------------------

void TRemoteCursor::WriteFieldValues(TRemoteConnection& connection, const std::vector<TFieldDefinition>& fields,
                                         const uint8_t* record) {
  connection.WriteFieldValues(fields, record, c_.RecordSize, [&](const TFieldDefinition& f) -> std::string_view {
    const TBlobBuffer* b = c_.BlobByHandle(HandleIn(Reference(record, f)));
    if (b == nullptr) return {};
    return {reinterpret_cast<const char*>(b->Data.data()), b->Data.size()};
  });
}

}  // namespace brdb
