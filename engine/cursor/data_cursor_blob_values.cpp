// BLOB values as expression operands: filters and computed expressions
// read BLOB and memo columns whole through the cursor's BLOB access.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/field_types.h"

namespace brdb {

void TDataCursor::ReadBlobValue(const TFieldDefinition& f, const uint8_t* record, std::vector<uint8_t>& out) {
  out.clear();
  if (static_cast<size_t>(f.Offset) + 9u > RecordSize) return;
  int32_t reference = 0;
  std::memcpy(&reference, record + f.Offset + 1, 4);
  if (reference < 0) {
    if (TBlobBuffer* b = FindOpenBlob(f.FieldNumber, record, true)) out = b->Data;
    return;
  }
  if (reference == 0) return;
  // The temporary open writes its handle into the field: work on a copy.
  std::vector<uint8_t> work(record, record + RecordSize);
  OpenBlob(f.FieldNumber, work.data(),
           {.Mode = kBlobReadOnly, .ByTableField = true, .Temporary = true, .NoRequest = true});
  if (TBlobBuffer* b = FindOpenBlob(f.FieldNumber, work.data(), true)) {
    out = b->Data;
    FreeBlob(f.FieldNumber, work.data(), true);
  }
}

void TDataCursor::ReadBlobColumn(const TFieldDefinition& f, const uint8_t* record, TExpToken& token) {
  std::vector<uint8_t> value;
  ReadBlobValue(f, record, value);
  const bool memo = f.SubType == kSubTypeMemo;
  if (memo) {
    // Text up to its first zero byte, as every text operand.
    const auto end = std::find(value.begin(), value.end(), uint8_t{0});
    value.erase(end, value.end());
  }
  token.IsNull = value.empty();
  token.SetDataSize(static_cast<int32_t>(value.size() + (memo ? 1 : 0)));
  if (!value.empty()) std::memcpy(token.Value(), value.data(), value.size());
  if (memo) token.Value()[value.size()] = 0;
}

}  // namespace brdb
