/*
 * Maps type and sub-type codes to storability and byte sizes through stateless switches; a field's
 * physical size is worked out first, and its index key width is then derived from that result.
 */
#include "engine/foundation/field_types.h"

namespace brdb {

// A new type code needs a case in each switch here: without one it is refused as a field, takes
// its declared size in a record and gets a value buffer of 0 bytes.
bool IsStorableFieldType(uint8_t type) {
  switch (type) {
    case kTypeString: case kTypeDate: case kTypeBlob: case kTypeBoolean: case kTypeSmallInt:
    case kTypeInteger: case kTypeFloat: case kTypeBCD: case kTypeBytes: case kTypeTime:
    case kTypeTimestamp: case kTypeWord: case kTypeVarBytes: case kTypeLargeInt:
      return true;
    default:
      return false;
  }
}

uint32_t FieldPhysicalSize(uint8_t type, uint8_t subType, uint16_t declaredSize) {
  switch (type) {
    case kTypeString:
      // The arithmetic is 32-bit, so WIDECHAR(40000) gives 80001, which SetFieldPhysicalSize then
      // stores as 65535. The added byte is for the terminator.
      return (subType == kSubTypeWideChar ? 2u * declaredSize : uint32_t{declaredSize}) + 1;
    case kTypeDate: case kTypeInteger: case kTypeTime:
      return 4;
    case kTypeBlob: case kTypeFloat: case kTypeTimestamp: case kTypeLargeInt:
      return 8;
    case kTypeBoolean: case kTypeSmallInt: case kTypeWord:
      return 2;
    case kTypeBCD:
      return kBCDValueSize;
    default:  // bytes, varbytes and any other code
      return declaredSize;
  }
}

uint16_t GetTypeValueSize(uint8_t type, uint8_t subType) {
  switch (type) {
    case kTypeString:
      if (subType == kSubTypeWideChar) return 256;
      // A braced GUID is 38 characters, plus the terminating zero.
      if (subType == kSubTypeGUID) return 39;
      return 513;
    case kTypeBlob: case kTypeBytes: case kTypeVarBytes:
      return 513;
    case kTypeDate: case kTypeInteger: case kTypeTime:
      return 4;
    case kTypeBoolean: case kTypeSmallInt: case kTypeWord:
      return 2;
    case kTypeFloat: case kTypeTimestamp: case kTypeLargeInt:
      return 8;
    case kTypeBCD:
      return kBCDValueSize;
    default:
      return 0;
  }
}

uint16_t FieldKeySize(uint8_t type, uint16_t physicalSize) {
  // For BCD the passed size is ignored, since the key holds the 8-byte currency form and not the
  // record's value.
  return type == kTypeBCD ? kBCDKeySize : physicalSize;
}

}  // namespace brdb
