/*
 * Compares the texts for numeric plan and column type codes with fixed strings. Codes without a
 * text are expected to give an empty string, not an error.
 */
#include "engine/foundation/plan_texts.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

TEST(PlanTexts, CodesAndUnknownCodes) {
  EXPECT_EQ(OptimizationLevelText(0), "UN-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(1), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(2), "OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(3), "");
  EXPECT_EQ(OptimizationLevelText(-1), "");
  EXPECT_EQ(JoinTypeText(0), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeText(1), "INNER JOIN");
  EXPECT_EQ(JoinTypeText(2), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinTypeText(3), "");
  // The index is the code, so the empty entries at 0 and 7 check both sides of the valid range 1
  // to 6.
  const char* ops[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL", ""};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SetOperationText(i), ops[i]) << i;
}

TEST(PlanTexts, SQLTypeText) {
  struct Case {
    // For character types the size is one more than the printed length: 11 gives CHAR(10), and the
    // largest 16-bit size, 65535, gives VARCHAR(65534). BYTES and VARBYTES print the size
    // unchanged. A subtype without its own name falls back to that of the type, as 3/23 does to
    // BLOB.
    uint16_t type, subType, size;
    uint8_t scale;
    const char* text;
  } cases[] = {
      {1, 31, 11, 0, "CHAR(10)"},     {1, 32, 21, 0, "WIDECHAR(20)"}, {1, 50, 39, 0, "GUID"},
      {1, 0, 31, 0, "VARCHAR(30)"},   {1, 7, 2, 0, "VARCHAR(1)"},     {2, 0, 4, 0, "DATE"},
      {3, 22, 0, 0, "MEMO"},          {3, 26, 0, 0, "GRAPHIC"},       {3, 0, 0, 0, "BLOB"},
      {3, 23, 0, 0, "BLOB"},          {4, 0, 2, 0, "BOOLEAN"},        {5, 0, 2, 0, "SMALLINT"},
      {6, 29, 4, 0, "AUTOINC"},       {6, 0, 4, 0, "INTEGER"},        {7, 21, 8, 0, "MONEY"},
      {7, 0, 8, 0, "FLOAT"},          {8, 0, 34, 2, "DECIMAL(0,2)"},  {9, 0, 16, 0, "BYTES(16)"},
      {10, 0, 4, 0, "TIME"},          {11, 0, 8, 0, "TIMESTAMP"},     {12, 0, 2, 0, "WORD"},
      {15, 0, 100, 0, "VARBYTES(100)"}, {18, 0, 8, 0, "LARGEINT"},    {13, 0, 0, 0, ""},
      {0, 0, 0, 0, ""},               {1, 0, 65535, 0, "VARCHAR(65534)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SQLTypeText(c.type, c.subType, c.size, c.scale), c.text) << c.type << "/" << c.subType;
}

}  // namespace
}  // namespace brdb
