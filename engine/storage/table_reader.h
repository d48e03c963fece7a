// What a table's files and their owner may ask of the reader (a cursor)
// on whose behalf they fetch units. The storage layer never names the
// cursor type: the cursor implements this interface and hands itself in
// (or nullptr when no reader is concerned: tools, tests, internal reads).
#pragma once

#include <cstdint>

namespace brdb {

class ITableReader {
 public:
  virtual ~ITableReader() = default;
  // Units worth reading ahead of the one being fetched when the reader
  // moves in direction (1 forward, 2 backward): at most count, at least 0.
  virtual int32_t GetReadAheadCount(int32_t count, int direction) = 0;
  // Another writer changed the table since the reader last synchronised
  // with it.
  virtual bool TableChangedSinceSync() const = 0;
};

}  // namespace brdb
