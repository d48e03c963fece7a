// Field definitions of a table description (support/table_description.h)
// laid out as a stored record holds them, for tests below the cursor that
// hand definitions to the storage layer or to an in-memory table: numbered
// 1, 2, ... in order, physical sizes set, each value behind its null byte
// after the record header and the fields before it.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"

namespace brask::testing {

// std::invalid_argument as ParseTableDescription; indexes are ignored.
std::vector<brdb::TFieldDefinition> LaidOutFields(const std::string& description);

}  // namespace brask::testing
