/*
 * Copies settings and counters out of the cursor's data file header into a separate value, so a
 * result already returned does not follow later header changes.
 */
#include "engine/cursor/table_settings.h"

#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_file.h"

namespace brdb {

TTableSettings GetTableSettings(const TDataCursor& c) {
  const TDataHeader& h = c.DataFile().Header();
  TTableSettings s;
  s.LocaleId = h.LocaleID;
  s.UserMajorVersion = h.UserMajorVersion;
  s.UserMinorVersion = h.UserMinorVersion;
  s.Description = h.Description;
  s.IndexPageSize = h.IndexPageSize;
  s.BlobBlockSize = h.BlobBlockSize;
  // Any non-zero header value counts as encrypted.
  s.Encrypted = h.Encrypted != 0;
  s.LastRecordID = h.LastRecordID;
  s.LastAutoIncValue = h.LastAutoIncValue;
  return s;
}

}  // namespace brdb
