// The settings a table was created or last restructured with, and its
// sequence counters, as the layers above read them (to restructure a
// table keeping what they do not change, or to show it), without reaching
// into the table's file headers.
#pragma once

#include <cstdint>
#include <string>

namespace brdb {

class TDataCursor;

struct TTableSettings {
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  std::string Description;
  uint32_t IndexPageSize = 0;
  uint32_t BlobBlockSize = 0;
  bool Encrypted = false;
  // The last RecordID and AutoInc value handed out (the next append takes
  // the following one).
  uint32_t LastRecordID = 0;
  uint32_t LastAutoIncValue = 0;
};

// REQUIRES: c is open (local or remote). As the table's headers stand for
// this cursor (call Resync first to see other processes' changes).
TTableSettings GetTableSettings(const TDataCursor& c);

}  // namespace brdb
