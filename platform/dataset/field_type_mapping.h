// Translation between the field data types of the data platform and the
// engine's one-byte data type and sub-type codes, the size rule of field
// definitions, and the conversion of an engine field description into the
// values of a field definition.
//
// The engine side is described here by plain numbers and a plain struct,
// so this layer needs nothing of the engine; the components fill
// TEngineFieldDescription from the engine's field descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/field_type.h"

namespace brask::data {

class TComponent;

enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };

// Engine data type codes.
namespace engine_type {
inline constexpr uint8_t kString = 1, kDate = 2, kBlob = 3, kBoolean = 4, kSmallInt = 5, kInteger = 6,
                         kFloat = 7, kBCD = 8, kBytes = 9, kTime = 10, kTimeStamp = 11, kWord = 12,
                         kLongWord = 13, kVarBytes = 15, kCursor = 17, kLargeInt = 18;
}
// Engine sub-type codes.
namespace engine_subtype {
inline constexpr uint16_t kMoney = 21, kMemo = 22, kBinary = 23, kFmtMemo = 24, kOle = 25, kGraphic = 26,
                          kAutoInc = 29, kFixed = 31, kWide = 32, kGuid = 50;
}

struct TEngineType {
  uint8_t Type = 0;
  uint16_t SubType = 0;
  friend bool operator==(const TEngineType&, const TEngineType&) = default;
};

// Component to engine: used for parameters, function declarations and
// table creation.
TEngineType FieldTypeToEngine(TFieldType type);
// Engine to component: the base type by engine type, refined by the low
// byte of the sub-type. Unknown codes give ftUnknown.
TFieldType EngineToFieldType(uint8_t type, uint16_t subType);

// Raises "Invalid field size" unless size fits type: 1..512 for the string
// and byte types, 0..32 decimal places for ftBCD, 0 for every other type.
void CheckFieldSize(TFieldType type, int size, const TComponent* context = nullptr);

// What the engine says of one field.
struct TEngineFieldDescription {
  uint16_t FieldNo = 0;
  std::string Name;
  uint8_t DataType = 0;
  uint16_t SubType = 0;
  int32_t Length = 0;  // declared length of strings and bytes
  int32_t Scale = 0;   // decimal places of BCD
  bool Required = false;
  std::string DefaultValue, MinValue, MaxValue, Description;
  uint8_t CharCase = 0;
  uint8_t Compression = 0;
};

// The values of a component field definition, in their order.
struct TFieldDefValues {
  int FieldNo = 0;
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue, MinValue, MaxValue, Description;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;
};

// Data type by EngineToFieldType; size: the declared length for engine
// string, bytes and variable-bytes fields, the scale for BCD, else 0; the
// rest copied. A character-case code beyond fcUpperCase reads as
// fcNoChange.
TFieldDefValues ConvertFieldDefinition(const TEngineFieldDescription& engine);

}  // namespace brask::data
