/*
 * Parses a table description and walks its fields once, setting each stored size before the
 * running offset that depends on it.
 */
#include "support/field_layout.h"

#include "engine/foundation/field_types.h"
#include "support/table_description.h"

namespace brask::testing {

using namespace brdb;

std::vector<TFieldDefinition> LaidOutFields(const std::string& description) {
  std::vector<TFieldDefinition> fields = ParseTableDescription(description).Fields;
  size_t offset = kRecordHeaderSize;
  for (TFieldDefinition& f : fields) {
    SetFieldPhysicalSize(f);
    f.Offset = static_cast<uint16_t>(offset);
    // Size 4 moves the next offset on by 5.
    offset += f.PhysicalSize + 1u;
  }
  return fields;
}

}  // namespace brask::testing
