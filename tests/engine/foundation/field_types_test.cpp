#include "engine/foundation/field_types.h"
// Both type headers in one file: the SQL layer needs the field and the
// expression names together, so they must not clash.
#include "engine/foundation/expr_types.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

// The members a field definition record names, for the template helpers.
struct Def {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  uint16_t PhysicalSize = 0;
  uint8_t PhysicalScale = 0;
};

TEST(FieldTypes, SizesPerType) {
  struct Case {
    uint8_t Type, SubType;
    uint16_t Declared;
    uint32_t Physical;
    uint16_t ValueSize, KeySize;
  };
  const Case kCases[] = {
      {kTypeString, kSubTypeNone, 20, 21, 513, 21},        // VARCHAR(20)
      {kTypeString, kSubTypeFixedChar, 20, 21, 513, 21},   // CHAR(20)
      {kTypeString, kSubTypeWideChar, 20, 41, 256, 41},    // WIDECHAR(20)
      {kTypeString, kSubTypeGUID, 38, 39, 39, 39},         // GUID
      {kTypeDate, 0, 0, 4, 4, 4},
      {kTypeBlob, kSubTypeMemo, 0, 8, 513, 8},
      {kTypeBoolean, 0, 0, 2, 2, 2},
      {kTypeSmallInt, 0, 0, 2, 2, 2},
      {kTypeInteger, kSubTypeAutoInc, 0, 4, 4, 4},
      {kTypeFloat, kSubTypeMoney, 0, 8, 8, 8},
      {kTypeBCD, 0, 0, 34, 34, 8},
      {kTypeBytes, 0, 20, 20, 513, 20},
      {kTypeTime, 0, 0, 4, 4, 4},
      {kTypeTimestamp, 0, 0, 8, 8, 8},
      {kTypeWord, 0, 0, 2, 2, 2},
      {kTypeVarBytes, 0, 20, 20, 513, 20},
      {kTypeLargeInt, 0, 0, 8, 8, 8},
      {kTypeUnknown, 0, 7, 7, 0, 7},  // not storable: declared size, no buffer
      {13, 0, 5, 5, 0, 5},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << int(k.Type) << "/" << int(k.SubType));
    EXPECT_EQ(FieldPhysicalSize(k.Type, k.SubType, k.Declared), k.Physical);
    EXPECT_EQ(GetTypeValueSize(k.Type, k.SubType), k.ValueSize);
    Def d;
    d.DataType = k.Type;
    d.SubType = k.SubType;
    d.Size = k.Declared;
    d.Scale = 4;
    SetFieldPhysicalSize(d);
    SetFieldPhysicalScale(d);
    EXPECT_EQ(d.PhysicalSize, k.Physical);
    EXPECT_EQ(d.PhysicalScale, 4);
    EXPECT_EQ(GetFieldKeySize(d), k.KeySize);
    EXPECT_EQ(IsStorableFieldType(k.Type), k.ValueSize != 0);
  }
}

TEST(FieldTypes, OversizedWideStringDoesNotWrap) {
  EXPECT_EQ(FieldPhysicalSize(kTypeString, kSubTypeWideChar, 40000), 80001u);
  Def d;
  d.DataType = kTypeString;
  d.SubType = kSubTypeWideChar;
  d.Size = 40000;
  SetFieldPhysicalSize(d);
  EXPECT_EQ(d.PhysicalSize, 0xFFFF);
  EXPECT_EQ(FieldPhysicalSize(kTypeString, 0, 0xFFFF), 0x10000u);
}

}  // namespace
}  // namespace brdb
