// Field values in a remote request: the definitions of the fields and their
// value slots as the record buffer holds them, so that the server can read
// the values without knowing the sender's record layout.
#include <limits>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/remote_connection.h"

namespace brdb {

void TRemoteConnection::WriteFieldValues(const std::vector<TFieldDefinition>& fields, const uint8_t* record,
                                         size_t recordSize, const TBlobValueSource& blobValue) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  if (fields.size() > std::numeric_limits<uint16_t>::max()) RaiseEngineError(BRDB_COMPRESS);
  // Every slot is checked before anything is appended, so a bad field
  // leaves the request as it was.
  for (const TFieldDefinition& f : fields) {
    if (static_cast<size_t>(f.Offset) + f.PhysicalSize + 1 > recordSize) {
      TErrorContext c;
      c.Code = BRDB_OUTOFRANGE;
      c.Field = f.Name;
      RaiseEngineError(c);
    }
  }
  request_.WriteUInt16(static_cast<uint16_t>(fields.size()));
  uint8_t definition[kFieldDefinitionSize];
  for (const TFieldDefinition& f : fields) {
    f.Encode(definition);
    request_.WriteParam(definition, sizeof definition);
  }
  for (const TFieldDefinition& f : fields) {
    request_.WriteParam(record + f.Offset, static_cast<size_t>(f.PhysicalSize) + 1);
    if (f.DataType != kTypeBlob) continue;
    const std::string_view value = blobValue ? blobValue(f) : std::string_view();
    request_.WriteParam(value.data(), value.size());
  }
}

}  // namespace brdb
