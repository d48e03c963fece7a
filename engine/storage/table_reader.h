// What a table's files and their owner may ask of the reader (a cursor)
// on whose behalf they fetch units. The storage layer never names the
// cursor type: the cursor implements this interface and hands itself in
// (or nullptr when no reader is concerned: tools, tests, internal reads).
#pragma once

#include <cstdint>

namespace brdb {

// The way a reader moves through a table's units, which decides the units
// read ahead of the one asked for: after it (Forward) or before it
// (Backward); None reads only that unit.
enum class TReadDirection : uint8_t { None = 0, Forward = 1, Backward = 2 };

class ITableReader {
 public:
  virtual ~ITableReader() = default;
  // Units worth reading ahead of the one being fetched when the reader
  // moves in direction: at most count.
  virtual int32_t GetReadAheadCount(int32_t count, TReadDirection direction) = 0;
  // Another writer changed the table since the reader last synchronised
  // with it.
  virtual bool TableChangedSinceSync() const = 0;
};

}  // namespace brdb
