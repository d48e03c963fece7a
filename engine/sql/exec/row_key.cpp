/*
 * Lays chosen fields of a row buffer out as one byte string, so that rows can be matched by
 * comparing strings; the constructor resolves the field layout once and Make only walks it.
 */
#include "engine/sql/exec/row_key.h"

#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"

namespace brdb::exec {

TRowKey::TRowKey(const TDataCursor& cursor, const std::vector<uint16_t>& fields) {
  std::vector<uint16_t> numbers = fields;
  if (numbers.empty())
    for (int32_t i = 1; i <= cursor.GetCursorFieldCount(); ++i) numbers.push_back(static_cast<uint16_t>(i));
  for (uint16_t n : numbers) {
    const TFieldDefinition& f = cursor.GetFieldDefinition(n);
    parts_.push_back(TPart{f.Offset, f.PhysicalSize, f.DataType == kTypeString});
  }
}

void TRowKey::Make(const uint8_t* row, std::string& key) const {
  key.clear();
  for (const TPart& p : parts_) {
    const uint8_t flag = row[p.Offset];
    if (flag == 0) {
      key.push_back('\0');
      continue;
    }
    key.push_back('\1');
    const auto* value = reinterpret_cast<const char*>(row + p.Offset + 1);
    if (p.Text) {
      // The search for the terminator stops at the field's size, so a text that fills its field
      // needs none.
      const auto length = static_cast<uint16_t>(strnlen(value, p.Size));
      // Without the count, a byte 1 inside a text could pass for the next field's flag.
      key.append(reinterpret_cast<const char*>(&length), sizeof length);
      key.append(value, length);
    } else {
      key.append(value, p.Size);
    }
  }
}

}  // namespace brdb::exec
