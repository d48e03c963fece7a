// Records by their physical number, for the cursor tests that check what a
// table stores or act on one record they know by number. Both go through
// what any caller has: the table's data file (its buffer cache, as the
// cursor reads it) and the cursor's natural order; the cursor itself has
// no step that reads a physical record bypassing its position.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_file.h"

namespace brdb::testing {

// The stored image of physical record n, deleted or not, as the table's
// data file holds it (the cursor's record size; zeros past the stored
// bytes). A number outside 1..last gives a zero-filled buffer. Leaves the
// cursor's position and current record as they were.
inline std::vector<uint8_t> StoredRecord(TDataCursor& c, int32_t n) {
  std::vector<uint8_t> out(c.GetRecordSize(), 0);
  if (n < 1 || n > c.GetLastRecordNumber()) return out;
  TDataFile& data = c.DataFile();
  TBuffer* buffer = nullptr;
  // One retry when the cache asks for it, as the cursor's reads do.
  if (!data.GetBuffer(&c, kNaturalOrder, n, false, TReadDirection::None, buffer) &&
      !data.GetBuffer(&c, kNaturalOrder, n, false, TReadDirection::None, buffer))
    RaiseEngineError(BRDB_INDEXCORRUPT, c.GetDisplayName());
  std::memcpy(out.data(), buffer->Data(), std::min<size_t>(out.size(), static_cast<size_t>(std::max(buffer->Size(), 0))));
  TBufferedFile::ReleaseBuffer(buffer);
  return out;
}

// Puts the cursor on live physical record n through its natural order and
// answers the record as a read gives it; the cursor then goes back to the
// index it had (finding the record again in that order, its range
// cleared). A record the cursor cannot see (deleted, filtered out) fails
// the test: the position would be another record's.
inline std::vector<uint8_t> GoToRecord(TDataCursor& c, int32_t n) {
  const int32_t own = c.GetCurrentIndex();
  if (own != kNaturalOrder) c.SetIndexNo(kNaturalOrder);
  c.GoToPhysicalRecord(n);
  std::vector<uint8_t> rec(c.GetRecordSize(), 0);
  const int read = c.GetCurrentRecord(rec.data(), false);
  EXPECT_EQ(read, 0) << "record " << n;
  EXPECT_EQ(c.GetPhysicalRecordNo(), n) << "the cursor cannot see record " << n;
  if (own != kNaturalOrder && own != kNoIndexChosen) c.SetIndexNo(own);
  return rec;
}

}  // namespace brdb::testing
