/*
 * Looks up a field's position by linear scan, so the first match wins when names compare equal.
 */
#include "engine/storage/table_rows.h"

#include "engine/foundation/os_services.h"

namespace brdb {

int FindRowField(const std::vector<TFieldDefinition>& fields, const std::string& name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (CompareShortText(fields[i].Name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace brdb
