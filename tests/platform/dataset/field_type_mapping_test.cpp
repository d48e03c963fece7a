/*
 * Checks the mapping between component field types and engine type codes in both directions, the
 * size limits of each kind of field, and the conversion of a whole engine field description. Two
 * tables drive the type tests, one for each direction, because the mapping is not one to one:
 * several component types share an engine code, and unlisted codes or sub-types fall back to a
 * broader type. The round-trip test then chains both directions and separates the types that come
 * back unchanged from those that come back as a more general one.
 */
#include "platform/dataset/field_type_mapping.h"

#include <gtest/gtest.h>

#include "platform/dataset/database_error.h"

namespace brask::data {
namespace {

struct ToEngineCase {
  TFieldType type;
  uint8_t engine;
  uint16_t sub;
};

// Needs one row for each component type. The static_assert in the test compares the row count with
// kFieldTypeCount, so a new type stops the build until it gets a row here; a duplicated row would
// not be noticed by the count.
const ToEngineCase kToEngine[] = {
    {ftUnknown, 0, 0},    {ftString, 1, 0},     {ftSmallint, 5, 0},    {ftInteger, 6, 0},
    {ftWord, 12, 0},      {ftBoolean, 4, 0},    {ftFloat, 7, 0},       {ftCurrency, 7, 21},
    {ftBCD, 8, 0},        {ftDate, 2, 0},       {ftTime, 10, 0},       {ftDateTime, 11, 0},
    {ftBytes, 9, 0},      {ftVarBytes, 15, 0},  {ftAutoInc, 6, 29},    {ftBlob, 3, 0},
    {ftMemo, 3, 22},      {ftGraphic, 3, 26},   {ftFmtMemo, 3, 22},    {ftParadoxOle, 3, 0},
    {ftDBaseOle, 3, 0},   {ftTypedBinary, 3, 0}, {ftCursor, 17, 0},    {ftFixedChar, 1, 31},
    {ftWideString, 1, 32}, {ftLargeint, 18, 0}, {ftADT, 20, 0},        {ftArray, 21, 0},
    {ftReference, 22, 0}, {ftDataSet, 23, 0},   {ftOraBlob, 3, 0},     {ftOraClob, 3, 0},
    {ftVariant, 0, 0},    {ftInterface, 0, 0},  {ftIDispatch, 0, 0},   {ftGuid, 1, 50},
};

TEST(FieldTypeMapping, ComponentToEngineCoversEveryType) {
  static_assert(sizeof(kToEngine) / sizeof(kToEngine[0]) == kFieldTypeCount);
  for (const ToEngineCase& c : kToEngine) {
    SCOPED_TRACE(FieldTypeName(c.type));
    // The parentheses keep the preprocessor from splitting the braced initializer at its comma
    // into two macro arguments.
    EXPECT_EQ((TEngineType{c.engine, c.sub}), FieldTypeToEngine(c.type));
  }
}

struct FromEngineCase {
  uint8_t engine;
  uint16_t sub;
  TFieldType expected;
};

// Sub-types without a meaning of their own fall back to the base type: 1/22 is still ftString and
// 3/99 still ftBlob. Codes 13 and 19 read as ftInteger and ftLargeint, though those types are
// written as 6 and 18. In the last row 0x011D has the low byte 0x1D, which is 29, so it reads like
// 6/29.
const FromEngineCase kFromEngine[] = {
    {0, 0, ftUnknown},    {1, 0, ftString},      {1, 31, ftFixedChar}, {1, 32, ftWideString},
    {1, 50, ftGuid},      {1, 22, ftString},     {2, 0, ftDate},       {3, 0, ftBlob},
    {3, 22, ftMemo},      {3, 23, ftBlob},       {3, 24, ftMemo},      {3, 25, ftBlob},
    {3, 26, ftGraphic},   {3, 27, ftBlob},       {3, 32, ftBlob},      {3, 33, ftMemo},
    {3, 36, ftBlob},      {3, 99, ftBlob},       {4, 0, ftBoolean},    {5, 0, ftSmallint},
    {6, 0, ftInteger},    {6, 29, ftAutoInc},    {7, 0, ftFloat},      {7, 21, ftCurrency},
    {8, 0, ftBCD},        {9, 0, ftBytes},       {10, 0, ftTime},      {11, 0, ftDateTime},
    {12, 0, ftWord},      {13, 0, ftInteger},    {14, 0, ftUnknown},   {15, 0, ftVarBytes},
    {16, 0, ftUnknown},   {17, 0, ftUnknown},    {18, 0, ftLargeint},  {19, 0, ftLargeint},
    {20, 0, ftADT},       {21, 0, ftArray},      {22, 0, ftReference}, {23, 0, ftDataSet},
    {24, 0, ftUnknown},   {255, 0, ftUnknown},
    // Only the low byte of a sub-type counts.
    {6, 0x011D, ftAutoInc}, {7, 0x0215, ftCurrency},
};

TEST(FieldTypeMapping, EngineToComponent) {
  for (const FromEngineCase& c : kFromEngine) {
    // to_string promotes the uint8_t to int, so the trace shows a number such as 6/29 and not a
    // character.
    SCOPED_TRACE(std::to_string(c.engine) + "/" + std::to_string(c.sub));
    EXPECT_EQ(c.expected, EngineToFieldType(c.engine, c.sub));
  }
}

TEST(FieldTypeMapping, RoundTripsThatAreNotExact) {
  // Each pair holds the type sent out and the type that comes back. ftFmtMemo goes out as 3/22,
  // which reads as ftMemo; the other five go out as 3/0 and lose their identity to ftBlob.
  const TFieldType lossy[][2] = {{ftFmtMemo, ftMemo},  {ftParadoxOle, ftBlob}, {ftDBaseOle, ftBlob},
                                 {ftTypedBinary, ftBlob}, {ftOraBlob, ftBlob}, {ftOraClob, ftBlob}};
  for (const auto& pair : lossy) {
    const TEngineType e = FieldTypeToEngine(pair[0]);
    EXPECT_EQ(pair[1], EngineToFieldType(e.Type, e.SubType)) << FieldTypeName(pair[0]);
  }
  // These must survive unchanged. ftCursor cannot be listed here: it goes out as 17, which reads
  // back as ftUnknown.
  for (TFieldType t : {ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
                       ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
                       ftFixedChar, ftWideString, ftLargeint, ftGuid}) {
    const TEngineType e = FieldTypeToEngine(t);
    EXPECT_EQ(t, EngineToFieldType(e.Type, e.SubType)) << FieldTypeName(t);
  }
}

TEST(FieldTypeMapping, CheckFieldSize) {
  struct Case {
    TFieldType type;
    int size;
    bool ok;
  };
  // Probes both sides of each limit: strings take 1 to 512, ftBCD takes 0 to 32, and ftInteger and
  // ftMemo accept only 0 of the sizes tried.
  const Case cases[] = {
      {ftString, 512, true},  {ftString, 513, false}, {ftString, 0, false},  {ftString, 1, true},
      {ftGuid, 38, true},     {ftVarBytes, 513, false}, {ftFixedChar, -1, false},
      {ftBCD, 0, true},       {ftBCD, 32, true},      {ftBCD, 33, false},    {ftBCD, -1, false},
      {ftInteger, 4, false},  {ftInteger, 0, true},   {ftMemo, 0, true},     {ftMemo, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " " + std::to_string(c.size));
    if (c.ok) {
      EXPECT_NO_THROW(CheckFieldSize(c.type, c.size));
    } else {
      // A try block is used so that the message can be checked as well as the exception type.
      // ADD_FAILURE records the failure without throwing, so the remaining cases still run.
      try {
        CheckFieldSize(c.type, c.size);
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ("Invalid field size", e.what());
      }
    }
  }
}

TEST(FieldTypeMapping, ConvertFieldDefinition) {
  struct Case {
    uint8_t type;
    uint16_t sub;
    int32_t length, scale;
    TFieldType expectedType;
    int expectedSize;
  };
  // The expected size depends on the type: strings, GUIDs and byte fields keep the length, ftBCD
  // takes the scale (2, not 34), and the others get 0. Engine type 30 has no mapping, so it gives
  // ftUnknown with size 0 in spite of its length of 10.
  const Case cases[] = {
      {7, 21, 8, 0, ftCurrency, 0},  {3, 26, 0, 0, ftGraphic, 0}, {6, 29, 4, 0, ftAutoInc, 0},
      {1, 50, 38, 0, ftGuid, 38},    {1, 0, 40, 0, ftString, 40}, {8, 0, 34, 2, ftBCD, 2},
      {9, 0, 16, 0, ftBytes, 16},    {15, 0, 20, 0, ftVarBytes, 20}, {30, 0, 10, 0, ftUnknown, 0},
  };
  for (const Case& c : cases) {
    // The remaining attributes get the same values in each case, which shows that they are carried
    // over whatever the type, even for ftUnknown.
    TEngineFieldDescription e;
    e.FieldNo = 7;
    e.Name = "amount";
    e.DataType = c.type;
    e.SubType = c.sub;
    e.Length = c.length;
    e.Scale = c.scale;
    e.Required = true;
    e.DefaultValue = "0";
    e.MinValue = "-5";
    e.MaxValue = "5";
    e.Description = "Amount due";
    e.CharCase = fcUpperCase;
    e.Compression = 3;
    const TFieldDefValues v = ConvertFieldDefinition(e);
    SCOPED_TRACE(FieldTypeName(c.expectedType));
    EXPECT_EQ(7, v.FieldNo);
    EXPECT_EQ("amount", v.Name);
    EXPECT_EQ(c.expectedType, v.DataType);
    EXPECT_EQ(c.expectedSize, v.Size);
    EXPECT_TRUE(v.Required);
    EXPECT_EQ("0", v.DefaultValue);
    EXPECT_EQ("-5", v.MinValue);
    EXPECT_EQ("5", v.MaxValue);
    EXPECT_EQ("Amount due", v.Description);
    EXPECT_EQ(fcUpperCase, v.CharCase);
    EXPECT_EQ(3, v.Compression);
  }
}

}  // namespace
}  // namespace brask::data
