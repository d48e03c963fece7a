/*
 * Checks which texts are accepted as values for each field type, and how field values are turned
 * into index keys. The key tests compare raw bytes, because keys have to sort correctly under
 * memcmp. String encoding can also change the caller's value buffer, while BCD values shrink from
 * 34 bytes to an 8-byte currency key.
 */
#include "engine/foundation/field_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "engine/foundation/bcd.h"
#include "engine/foundation/key_encoding.h"

namespace brdb {
namespace {

// Keywords are accepted in any case, but only where the type fits: CURRENT_DATE is valid for a
// timestamp and not for a time. Range counts as well as syntax, so 70000 fails for both 16-bit
// types. A blob accepts only an empty text, and the unlisted type 13 accepts its text.
TEST(FieldValues, ValidValueTextsPerType) {
  struct Case {
    uint8_t Type;
    const char* Text;
    bool Valid;
  };
  const Case kCases[] = {
      {kTypeString, "anything at all", true},
      {kTypeBytes, "x", true},
      {kTypeVarBytes, "", true},
      {kTypeBlob, "", true},
      {kTypeBlob, "text", false},
      {kTypeDate, "", true},
      {kTypeDate, "current_date", true},
      {kTypeDate, "2024-02-29", true},
      {kTypeDate, "02/29/2024", false},
      {kTypeDate, "CURRENT_TIMESTAMP", false},
      {kTypeTime, "Current_Time", true},
      {kTypeTime, "CURRENT_DATE", false},
      {kTypeTimestamp, "current_timestamp", true},
      {kTypeTimestamp, "Current_Date", true},
      {kTypeTimestamp, "CURRENT_TIME", true},
      {kTypeTimestamp, "2024-01-31", true},
      {kTypeTimestamp, "NOW", false},
      {kTypeBoolean, "true", true},
      {kTypeBoolean, "yes", false},
      {kTypeSmallInt, "-32768", true},
      {kTypeSmallInt, "70000", false},
      {kTypeWord, "65535", true},
      {kTypeWord, "70000", false},
      {kTypeWord, "-1", false},
      {kTypeInteger, "2147483647", true},
      {kTypeInteger, "1.5", false},
      {kTypeLargeInt, "9223372036854775807", true},
      {kTypeFloat, "1.5", true},
      {kTypeFloat, "1,5", false},
      {kTypeBCD, "12.34", true},
      {kTypeBCD, "abc", false},
      {13, "whatever", true},
  };
  for (const Case& k : kCases) {
    // The cast to int matters because a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(k.Type) << " '" << k.Text << "'");
    EXPECT_EQ(IsValidValueText(k.Text, k.Type), k.Valid);
  }
}

TEST(FieldValues, EncodeFieldKeyUpperCasesTheCallersString) {
  // EncodeFieldKey takes any record type that has the members it uses, so this small local struct
  // is enough. Size 11 leaves room for ten characters and the terminating zero.
  struct Def {
    uint8_t DataType = kTypeString;
    uint16_t PhysicalSize = 11;
  } def;
  uint8_t value[11] = "Smith";
  uint8_t key[11];
  ASSERT_TRUE(EncodeFieldKey(def, value, key, 0, true));
  // The upper-casing happens in the value buffer itself, so a caller that needs the original
  // spelling must copy it first.
  EXPECT_STREQ(reinterpret_cast<char*>(value), "SMITH");
  // Covers the five letters and the terminator; the rest of the key isn't checked.
  EXPECT_EQ(std::memcmp(key, "SMITH\0", 6), 0);
}

TEST(FieldValues, BCDKeyIsEightBytesInValueOrder) {
  // A BCD field takes 34 bytes in the record and 8 in the key: the value
  // as a currency integer (value * 10000), in value order.
  const int64_t kScaled[] = {-1234500, -1, 0, 5, 10000, 123456789};
  uint8_t previous[8] = {};
  // kScaled must stay in ascending order, since each key is compared with the one before it. The
  // first entry, -1234500, stands for -123.45.
  for (size_t i = 0; i < std::size(kScaled); ++i) {
    TBCD bcd;
    CurrencyToBCDValue(4, bcd, CurrencyFromScaled(kScaled[i]));
    uint8_t value[34], key[8], expected[8];
    std::memcpy(value, &bcd, 34);
    ASSERT_TRUE(EncodeFieldKeyBytes(kTypeBCD, 34, value, key, 0, false));
    // The expected key is built straight from the scaled integer, without the BCD step.
    CurrencyToIndexKey(expected, kScaled[i]);
    EXPECT_EQ(std::memcmp(key, expected, 8), 0);
    if (i > 0) {
      // Strictly less, so distinct values can't share a key. The step from -1 to 0 is the delicate
      // one: plain two's complement bytes would sort negatives after positives. The first pass is
      // skipped, as previous holds no key yet.
      EXPECT_LT(std::memcmp(previous, key, 8), 0);
    }
    std::memcpy(previous, key, 8);
  }
}

}  // namespace
}  // namespace brdb
