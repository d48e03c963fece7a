// TBlobBuffer: one BLOB value that a cursor holds open in memory.
//
// Opening a BLOB field of a record loads the whole chain from the BLOB file
// into a TBlobBuffer; reading, writing and resizing then work on the bytes
// in memory, and posting the record writes a modified value back as a
// chain (TDataCursor, data_cursor_blob.cpp). Later opens of the same field
// share the buffer through its reference count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/foundation/safe_object.h"
#include "engine/storage/data_file_format.h"

namespace brdb {

class TDataCursor;

// Open modes of a BLOB.
inline constexpr uint8_t kBlobReadOnly = 1;
inline constexpr uint8_t kBlobReadWrite = 2;
// Opened for a trigger handler: read only, never written back.
inline constexpr uint8_t kBlobForTrigger = 3;

// The largest BLOB value: sizes and offsets are signed 32-bit.
inline constexpr int64_t kMaxBlobSize = std::numeric_limits<int32_t>::max();

// The most a zlib stream can inflate to per input byte (deflate's best
// ratio is a little above 1000:1).
inline constexpr int64_t kMaxInflateRatio = 1032;

class TBlobBuffer : public TSafeObject {
 public:
  // Cursor set, not modified, empty.
  explicit TBlobBuffer(TDataCursor* cursor) : Cursor(cursor) {}
  ~TBlobBuffer() override = default;

  TDataCursor* Cursor;
  // The value changed since it was loaded or written.
  bool Modified = false;
  // The stamp of the chain FirstBlock starts (and of the next write).
  uint32_t Stamp = 0;
  // The definition of the field the BLOB belongs to.
  TFieldDefinition FieldDef;
  // First block of the stored chain; 0 = none.
  int32_t FirstBlock = 0;
  // Physical number of the record the BLOB belongs to (0 for a record not
  // yet stored).
  int32_t RecordNumber = 0;
  // The value in memory (uncompressed).
  std::vector<uint8_t> Data;
  // The value as loaded, kept only for fields of the full-text index.
  std::vector<uint8_t> LoadedData;
  uint8_t OpenMode = kBlobReadOnly;
  uint16_t RefCount = 0;
  // Opened by the engine itself for one operation.
  bool Temporary = false;
  // The server's handle of the BLOB (remote sessions).
  int32_t RemoteHandle = 0;
  // The handle stored (negated) in the record buffer while open; a
  // positive 31-bit number unique among the cursor's open BLOBs.
  int32_t Handle = 0;

  int32_t GetSize() const { return static_cast<int32_t>(Data.size()); }
  int32_t GetLoadedSize() const { return static_cast<int32_t>(LoadedData.size()); }

  // When n differs from the size: marks the value modified and resizes it
  // (new bytes zero, shrinking keeps the first n bytes).
  // REQUIRES: 0 <= n <= kMaxBlobSize.
  void SetSize(int32_t n);
  // One more open / one fewer (never below 0).
  void AddRef() { if (RefCount < std::numeric_limits<uint16_t>::max()) ++RefCount; }
  void Release() { if (RefCount > 0) --RefCount; }
  // Copies the value into LoadedData.
  void SaveOriginal() { LoadedData = Data; }

  // The bytes to store for the value: Data itself when the field is not
  // compressed or the value is empty, else its compressed form (the
  // engine's compression hook at the field's level), built in scratch.
  // Data keeps the uncompressed value, so the BLOB stays readable after a
  // post. Raises BRDB_COMPRESS when compression fails.
  std::pair<const uint8_t*, size_t> CompressValue(std::vector<uint8_t>& scratch) const;
  // After loading the stored bytes into Data: when the field is compressed
  // and the value not empty, replaces Data by its decompressed form (the
  // engine's decompression hook). The default decompression never grows
  // past what the stored bytes can inflate to (and 2^31 - 1 bytes).
  // Raises BRDB_UNCOMPRESS when decompression fails.
  void DecompressValue();
};

}  // namespace brdb
