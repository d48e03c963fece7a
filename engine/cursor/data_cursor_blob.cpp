// BLOB access through the cursor: BLOB values are opened into TBlobBuffer
// objects, read and changed in memory, and written back as chains of the
// BLOB file when the record is posted.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/format_io.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {

using fmt::GetU32;
using fmt::PutU32;

// A BLOB field in a record: null flag, i32 reference, u32 stamp.
int32_t FieldReference(const uint8_t* record, const TFieldDefinition& f) {
  return static_cast<int32_t>(GetU32(record + f.Offset + 1));
}
uint32_t FieldStamp(const uint8_t* record, const TFieldDefinition& f) { return GetU32(record + f.Offset + 5); }
void PutFieldReference(uint8_t* record, const TFieldDefinition& f, int32_t reference) {
  PutU32(record + f.Offset + 1, static_cast<uint32_t>(reference));
}
void PutFieldStamp(uint8_t* record, const TFieldDefinition& f, uint32_t stamp) { PutU32(record + f.Offset + 5, stamp); }
void PutFieldNull(uint8_t* record, const TFieldDefinition& f, bool isNull) { record[f.Offset] = isNull ? 0 : 1; }

// The handle a reference holds, 0 when it holds none.
int32_t HandleOf(int32_t reference) {
  return reference < 0 && reference != std::numeric_limits<int32_t>::min() ? -reference : 0;
}

// The field holds the BLOB's handle, null when the value is empty.
void StoreHandle(uint8_t* record, const TBlobBuffer& blob) {
  PutFieldReference(record, blob.FieldDef, -blob.Handle);
  PutFieldNull(record, blob.FieldDef, blob.Data.empty());
}

// The field holds the stored chain again, null when there is none.
void StoreFirstBlock(uint8_t* record, const TBlobBuffer& blob) {
  PutFieldReference(record, blob.FieldDef, blob.FirstBlock);
  PutFieldStamp(record, blob.FieldDef, blob.Stamp);
  PutFieldNull(record, blob.FieldDef, blob.FirstBlock == 0);
}

}  // namespace

const TFieldDefinition& TDataCursor::BlobFieldDef(uint16_t fieldNo, bool byTableField) const {
  const TFieldDefinition* f = nullptr;
  if (byTableField) {
    f = FieldByNumber(fieldNo);
  } else if (fieldNo >= 1 && fieldNo <= FieldDefs.size()) {
    f = &FieldDefs[fieldNo - 1];
  }
  if (f == nullptr || f->DataType != kTypeBlob || static_cast<size_t>(f->Offset) + 9 > RecordSize) {
    TErrorContext c;
    c.Code = BRDB_NOTABLOB;
    c.Field = f != nullptr ? f->Name : std::to_string(fieldNo);
    c.Table = GetDisplayName();
    RaiseEngineError(c);
  }
  return *f;
}

TBlobBuffer* TDataCursor::BlobByHandle(int32_t handle) const {
  if (handle <= 0) return nullptr;
  for (const auto& b : OpenBlobs)
    if (b->Handle == handle) return b.get();
  return nullptr;
}

TBlobBuffer* TDataCursor::FindOpenBlob(uint16_t fieldNo, const uint8_t* record, bool byTableField) {
  const TFieldDefinition& f = BlobFieldDef(fieldNo, byTableField);
  return BlobByHandle(HandleOf(FieldReference(record, f)));
}

TBlobBuffer& TDataCursor::ResolveBlob(uint16_t fieldNo, const uint8_t* record, bool byTableField) {
  TBlobBuffer* b = FindOpenBlob(fieldNo, record, byTableField);
  if (b == nullptr) RaiseEngineError(BRDB_INVALIDBLOBHANDLE, GetDisplayName());
  return *b;
}

int32_t TDataCursor::NewBlobHandle() {
  for (;;) {
    LastBlobHandle = LastBlobHandle >= std::numeric_limits<int32_t>::max() - 1 ? 1 : LastBlobHandle + 1;
    if (BlobByHandle(LastBlobHandle) == nullptr) return LastBlobHandle;
  }
}

void TDataCursor::RemoveBlob(TBlobBuffer* blob) {
  auto it = std::find_if(OpenBlobs.begin(), OpenBlobs.end(), [&](const auto& b) { return b.get() == blob; });
  if (it != OpenBlobs.end()) OpenBlobs.erase(it);
}

bool TDataCursor::FieldInTextIndex(uint16_t fieldNumber) const {
  const TIndexDescriptor& d = IndexFile().GetIndexDescriptor(kFullTextIndexSlot);
  if (d.IsEmpty() || d.FullText == 0) return false;
  const int n = std::min<int>(d.KeyFieldCount, static_cast<int>(kMaxIndexKeyFields));
  for (int i = 0; i < n; ++i)
    if (d.KeyFields[i] == fieldNumber) return true;
  return false;
}

// --- Open and load ------------------------------------------------------------------------

int32_t TDataCursor::OpenBlob(uint16_t fieldNo, uint8_t* record, const TBlobOpenOptions& options) {
  uint8_t mode = options.Mode;
  const bool byTableField = options.ByTableField, temporary = options.Temporary, noRequest = options.NoRequest;
  int32_t size = 0;
  const bool remote = IsRemote();
  if (!remote) CheckTableChanges();
  try {
    const TFieldDefinition& f = BlobFieldDef(fieldNo, byTableField);
    if (mode != kBlobReadWrite && mode != kBlobForTrigger) mode = kBlobReadOnly;
    const int32_t v = FieldReference(record, f);
    if (v < 0) {
      if (TBlobBuffer* open = BlobByHandle(HandleOf(v))) {
        if (mode == kBlobReadWrite && open->Temporary && !temporary) {
          open->Temporary = false;
        } else {
          open->AddRef();
        }
        // A read/write open of a BLOB first opened read-only must be able
        // to write (deleting a record truncates its BLOBs this way).
        if (mode == kBlobReadWrite && open->OpenMode == kBlobReadOnly) open->OpenMode = kBlobReadWrite;
        size = open->GetSize();
        if (!remote) UnlockRead();
        return size;
      }
      if (!remote || !noRequest) RaiseEngineError(BRDB_INVALIDBLOBOFFSET, GetDisplayName());
    }
    if (OpenBlobs.size() >= kMaxOpenBlobs) RaiseEngineError(BRDB_OPENBLOBLIMIT, GetDisplayName());
    if (remote) {
      remote_->OpenBlob(f, fieldNo, record, mode, byTableField, temporary, size, noRequest);
      return size;
    }
    auto blob = std::make_unique<TBlobBuffer>(this);
    blob->FieldDef = f;
    blob->FirstBlock = std::max(v, 0);
    blob->RecordNumber = static_cast<int32_t>(GetRecordNumber(record));
    blob->OpenMode = mode;
    blob->Temporary = temporary;
    blob->Stamp = FieldStamp(record, f);
    LoadBlob(*blob, record);
    blob->RefCount = 1;
    if (!remote && FieldInTextIndex(f.FieldNumber)) blob->SaveOriginal();
    blob->Handle = NewBlobHandle();
    size = blob->GetSize();
    StoreHandle(record, *blob);
    OpenBlobs.push_back(std::move(blob));
  } catch (...) {
    if (!remote) UnlockRead();
    throw;
  }
  if (!remote) UnlockRead();
  return size;
}

void TDataCursor::LoadBlob(TBlobBuffer& blob, uint8_t* record) {
  blob.Data.clear();
  bool readLocked = false;
  try {
    for (int attempt = 0; blob.FirstBlock != 0; ++attempt) {
      TBlobLoadResult r = LoadBlobValue(Files().Blob(), static_cast<uint32_t>(blob.FirstBlock), blob.Stamp);
      if (!r.Changed) {
        blob.Data = std::move(r.Value);
        break;
      }
      if (attempt > 0) RaiseEngineError(BRDB_MEMOCORRUPT, GetDisplayName());
      // Another writer replaced the chain since the record was read, and
      // may still be at it: under the table read lock no writer is in the
      // middle of a change, and the stored record, read after the headers
      // were taken in again, names the chain that holds its value. Without
      // the lock a second change could fall between the two reads and
      // look like damage.
      readLocked = Table->LockReadIfNoneHeld();
      TDataFile& data = DataFile();
      const int32_t n = blob.RecordNumber;
      if (n < 1 || n > data.GetBufferCount()) RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
      TBuffer* buffer = nullptr;
      bool got = data.GetBuffer(this, kNaturalOrder, n, false, TReadDirection::None, buffer);
      if (!got) got = data.GetBuffer(this, kNaturalOrder, n, false, TReadDirection::None, buffer);
      if (!got || buffer == nullptr) RaiseEngineError(BRDB_MEMOCORRUPT, GetDisplayName());
      std::vector<uint8_t> stored(RecordSize, 0);
      std::memcpy(stored.data(), buffer->Data(), std::min<size_t>(RecordSize, static_cast<size_t>(buffer->Capacity())));
      TBufferedFile::ReleaseBuffer(buffer);
      // Only a change of the BLOB alone is taken in: when the record's
      // other values changed too, the new chain belongs to a version of the
      // record that the buffer does not hold, and the record changed.
      if (brdb::GetRecordStatus(stored.data()) == kRecordDeleted ||
          GetRecordIDOf(stored.data()) != GetRecordIDOf(record) ||
          GetRecordHashOf(stored.data()) != GetRecordHashOf(record)) {
        RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
      }
      const TFieldDefinition& f = blob.FieldDef;
      std::memcpy(record + f.Offset, stored.data() + f.Offset, 9);
      blob.FirstBlock = std::max(FieldReference(stored.data(), f), 0);
      blob.Stamp = FieldStamp(stored.data(), f);
    }
  } catch (...) {
    if (readLocked) {
      try {
        Table->UnlockRead();
      } catch (...) {
      }
    }
    throw;
  }
  if (readLocked) Table->UnlockRead();
  blob.Modified = false;
  blob.DecompressValue();
}

// --- Reading and changing the value --------------------------------------------------------

int32_t TDataCursor::GetBlob(uint16_t fieldNo, const uint8_t* record, int32_t offset, void* dest, int32_t count,
                             bool byTableField) {
  TBlobBuffer& b = ResolveBlob(fieldNo, record, byTableField);
  const int64_t size = b.GetSize();
  if (offset < 0 || count <= 0 || offset >= size) return 0;
  const int64_t n = std::min<int64_t>(count, size - offset);
  std::memcpy(dest, b.Data.data() + offset, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

void TDataCursor::PutBlob(uint16_t fieldNo, uint8_t* record, int32_t offset, const void* source, int32_t count,
                          bool byTableField) {
  TBlobBuffer& b = ResolveBlob(fieldNo, record, byTableField);
  if (b.OpenMode != kBlobReadWrite) return;
  if (offset < 0) RaiseEngineError(BRDB_INVALIDBLOBOFFSET, GetDisplayName());
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (count < 0 || end > kMaxBlobSize) RaiseEngineError(BRDB_INVALIDBLOBLEN, GetDisplayName());
  b.Modified = true;
  if (end > b.GetSize()) b.Data.resize(static_cast<size_t>(end), 0);
  if (count > 0) std::memcpy(b.Data.data() + offset, source, static_cast<size_t>(count));
  StoreHandle(record, b);
}

void TDataCursor::TruncateBlob(uint16_t fieldNo, uint8_t* record, int32_t newSize, bool byTableField) {
  TBlobBuffer& b = ResolveBlob(fieldNo, record, byTableField);
  if (b.OpenMode != kBlobReadWrite) return;
  if (newSize < 0) RaiseEngineError(BRDB_INVALIDBLOBLEN, GetDisplayName());
  b.SetSize(newSize);
  b.Modified = true;
  StoreHandle(record, b);
}

int32_t TDataCursor::GetBlobSize(uint16_t fieldNo, const uint8_t* record, bool byTableField) {
  return ResolveBlob(fieldNo, record, byTableField).GetSize();
}

// --- Freeing ------------------------------------------------------------------------------

void TDataCursor::FreeBlob(uint16_t fieldNo, uint8_t* record, bool byTableField, bool forwardFlag) {
  TBlobBuffer& b = ResolveBlob(fieldNo, record, byTableField);
  b.Release();
  if (b.RefCount > 0) return;
  if (remote_) return remote_->FreeBlob(b, fieldNo, record, byTableField, forwardFlag);
  StoreFirstBlock(record, b);
  RemoveBlob(&b);
}

void TDataCursor::FreeAllBlobs(bool all, bool noRequest) {
  if (remote_ && !noRequest) return remote_->FreeAllBlobs(all);
  if (all) {
    OpenBlobs.clear();
    return;
  }
  std::erase_if(OpenBlobs, [](const auto& b) { return b->Temporary; });
}

void TDataCursor::FreeUnmodifiedBlobs(uint8_t* record) {
  for (uint16_t i = 1; i <= FieldDefs.size(); ++i) {
    if (FieldDefs[i - 1].DataType != kTypeBlob) continue;
    TBlobBuffer* b = FindOpenBlob(i, record, false);
    if (b != nullptr && (!b->Modified || b->Temporary)) FreeBlob(i, record, false);
  }
}

void TDataCursor::ReleaseRecordBlobs(uint8_t* record, bool byTableField) {
  auto release = [&](uint16_t number) {
    TBlobBuffer* b = FindOpenBlob(number, record, byTableField);
    if (b == nullptr) return;
    b->Release();
    if (b->RefCount > 0) return;
    StoreFirstBlock(record, *b);
    RemoveBlob(b);
  };
  if (byTableField) {
    for (const TFieldDefinition& f : DataFile().FieldDefinitions())
      if (f.DataType == kTypeBlob) release(f.FieldNumber);
  } else {
    for (uint16_t i = 1; i <= FieldDefs.size(); ++i)
      if (FieldDefs[i - 1].DataType == kTypeBlob) release(i);
  }
}

// --- Posting ------------------------------------------------------------------------------

void TDataCursor::StampModifiedBlobs(uint8_t* record, bool /*byTableField*/) {
  for (const auto& b : OpenBlobs) {
    if (!b->Modified || b->OpenMode == kBlobForTrigger) continue;
    b->Stamp = DataFile().NextBlobStamp();
    // Only the field that holds this BLOB takes its stamp; a BLOB open on
    // another record buffer must not reach this record.
    if (FieldReference(record, b->FieldDef) == -b->Handle) PutFieldStamp(record, b->FieldDef, b->Stamp);
  }
}

// The value always goes to new blocks (none for an empty value); the chain
// it replaces is left to the caller.
void TDataCursor::WriteBlobChain(TBlobBuffer& blob) {
  std::vector<uint8_t> scratch;
  const auto [bytes, count] = blob.CompressValue(scratch);
  if (count > 0xFFFFFFFFu) RaiseEngineError(BRDB_INVALIDBLOBLEN, GetDisplayName());
  blob.FirstBlock = static_cast<int32_t>(StoreBlobValue(Files().Blob(), 0, blob.Stamp, bytes, count));
  blob.Modified = false;
}

bool TDataCursor::WriteModifiedBlobs() {
  std::vector<TBlobBuffer*> modified;
  for (const auto& b : OpenBlobs)
    if (b->Modified && b->OpenMode != kBlobForTrigger) modified.push_back(b.get());
  for (TBlobBuffer* b : modified)
    if (b->RecordNumber != modified.front()->RecordNumber) RaiseEngineError(BRDB_MEMOCORRUPT, GetDisplayName());
  // A remote session sends the modified values with its record request.
  //
  // The replaced chains are freed only after the record naming the new ones
  // is written (DeferChainFree), and only once every new chain is stored: a
  // process killed in between, or a failure here, leaves the stored record
  // with its old, whole values. An emptied chain is freed under the new
  // stamp the record keeps (a freed chain is found again by its record's
  // stamp); a replaced one under a stamp of its own, which neither a stale
  // record buffer (it sees the change) nor the record's new stamp (it must
  // not find the old value) carries.
  std::vector<std::pair<uint32_t, uint32_t>> replaced;  // first block, stamp to free it with
  for (TBlobBuffer* b : modified) {
    const uint32_t old = static_cast<uint32_t>(std::max(b->FirstBlock, 0));
    WriteBlobChain(*b);
    if (old != 0) replaced.emplace_back(old, b->FirstBlock != 0 ? DataFile().NextBlobStamp() : b->Stamp);
  }
  for (const auto& [first, stamp] : replaced) Files().Blob().DeferChainFree(first, stamp);
  return !modified.empty();
}

void TDataCursor::StoreBlobBlockNumbers(uint8_t* record, bool /*byTableField*/) {
  for (const auto& b : OpenBlobs) {
    if (b->OpenMode == kBlobForTrigger) continue;
    if (FieldReference(record, b->FieldDef) != -b->Handle) continue;
    PutFieldReference(record, b->FieldDef, b->FirstBlock);
    PutFieldStamp(record, b->FieldDef, b->Stamp);
    PutFieldNull(record, b->FieldDef, b->FirstBlock == 0);
  }
}

void TDataCursor::TruncateRecordBlobs(uint8_t* record) {
  for (const TFieldDefinition& f : DataFile().FieldDefinitions()) {
    if (f.DataType != kTypeBlob) continue;
    OpenBlob(f.FieldNumber, record,
             {.Mode = kBlobReadWrite, .ByTableField = true, .Temporary = true, .NoRequest = true});
    TruncateBlob(f.FieldNumber, record, 0, true);
  }
}

void TDataCursor::OpenRecordBlobsForTrigger(uint8_t* record, bool byTableField) {
  if (byTableField) {
    for (const TFieldDefinition& f : DataFile().FieldDefinitions())
      if (f.DataType == kTypeBlob)
        OpenBlob(f.FieldNumber, record, {.Mode = kBlobForTrigger, .ByTableField = true, .NoRequest = true});
  } else {
    for (uint16_t i = 1; i <= FieldDefs.size(); ++i)
      if (FieldDefs[i - 1].DataType == kTypeBlob) OpenBlob(i, record, {.Mode = kBlobForTrigger, .NoRequest = true});
  }
}

bool TDataCursor::WriteChangedBlobs(uint8_t* record) {
  StampModifiedBlobs(record, false);
  const bool wrote = WriteModifiedBlobs();
  StoreBlobBlockNumbers(record, false);
  FreeAllBlobs(false);
  return wrote;
}

void TDataCursor::FreeRecordBlobs(uint8_t* record) {
  // Every BLOB of the record is opened (a BLOB the user holds open is
  // shared, one reference more), emptied and written, which frees its
  // chain; then the references taken here are given back.
  std::vector<TBlobBuffer*> taken;
  auto giveBack = [&] {
    for (TBlobBuffer* b : taken)
      if (!b->Temporary) b->Release();
    FreeAllBlobs(false);
    std::erase_if(OpenBlobs, [](const auto& b) { return b->RefCount == 0; });
  };
  try {
    for (const TFieldDefinition& f : DataFile().FieldDefinitions()) {
      if (f.DataType != kTypeBlob) continue;
      OpenBlob(f.FieldNumber, record,
               {.Mode = kBlobReadWrite, .ByTableField = true, .Temporary = true, .NoRequest = true});
      taken.push_back(FindOpenBlob(f.FieldNumber, record, true));
      TruncateBlob(f.FieldNumber, record, 0, true);
    }
    WriteModifiedBlobs();
    StoreBlobBlockNumbers(record, true);
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
}

}  // namespace brdb
