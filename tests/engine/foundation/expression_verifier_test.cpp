/*
 * Runs SQL expressions through the parser and then TExpressionVerifier, and checks the type, size
 * and scale left on the tree or the exact error raised. Columns are resolved by Lookup against the
 * fixed table kSchema, so the expected strings depend on the sizes given there. Check does the
 * parsing, verifying and formatting for most of the tests, and can hand back the verified tree so
 * that its shape and constants can be inspected. The verifier works in place: a tree must be
 * parsed first, and the lookup installed before Verify is called.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/foundation/date_time.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_verifier.h"
#include "expr_test_util.h"

namespace brdb {
namespace {

using testing_expr::Dump;

// The members are filled by position from the braces in kSchema, so their order matters: {8, 0,
// 34, 2} for Amount is type 8, subtype 0, size 34, scale 2, which Check prints as "8/0 34.2".
struct Column {
  uint8_t type, sub;
  int32_t size;
  uint8_t scale;
};

// String sizes count one more than the characters: Name has 21 for 20 characters, the same size
// CAST(Qty AS VARCHAR(20)) yields. Changing an entry changes expected results below, for instance
// CONCAT(Name, 'xy') at 20 + 2 + 1 = 23. Names are matched with regard to case.
const std::map<std::string, Column> kSchema = {
    {"Name", {1, 0, 21, 0}},   {"Code", {1, 31, 5, 0}},   {"Active", {4, 0, 2, 0}},
    {"Qty", {6, 0, 4, 0}},     {"Auto", {6, 29, 4, 0}},   {"Small", {5, 0, 2, 0}},
    {"W", {12, 0, 2, 0}},      {"Big", {18, 0, 8, 0}},    {"F", {7, 0, 8, 0}},
    {"Price", {7, 21, 8, 0}},  {"Amount", {8, 0, 34, 2}}, {"OrderDate", {2, 0, 4, 0}},
    {"T", {10, 0, 4, 0}},      {"TS", {11, 0, 8, 0}},     {"Notes", {3, 22, 8, 0}},
    {"Pic", {3, 26, 8, 0}},    {"Bin", {3, 0, 8, 0}},     {"Raw", {9, 0, 10, 0}},
};

// The first parameter is the context pointer handed to SetColumnLookup, unused because the schema
// is global. Returning false makes the verifier report "Expected column name", as the case
// "Unknown = 1" shows, so the token is filled in only after the name is found.
bool Lookup(void*, TExpToken& t) {
  auto it = kSchema.find(t.Name);
  if (it == kSchema.end()) return false;
  t.DataType = it->second.type;
  t.SubType = it->second.sub;
  t.SetDataSize(it->second.size);
  t.Scale = it->second.scale;
  return true;
}

// Parses with SQL-like options and verifies as a filter; the result is
// "type/sub size[.scale]" of the root, or "L:C message" of the error.
std::string Check(const std::string& text, TokenTreePtr* keep = nullptr) {
  // Parser and verifier are locals, yet the tree may be moved out through keep and examined after
  // both are gone. The tests therefore rely on a tree that doesn't need its parser or verifier to
  // stay alive.
  TExpressionParser p;
  TokenTreePtr t = testing_expr::Parse(p, text, parseopt::Predicates | parseopt::Aggregates);
  TExpressionVerifier v;
  v.SetColumnLookup(nullptr, Lookup);
  try {
    // Verify gets a raw pointer and can't replace the root that t owns. When "Active" becomes "(=
    // Active TRUE)", the root token itself must turn into the comparison, with the column below
    // it. That is why t can still be read afterwards.
    v.Verify(t.get(), true, true);
  } catch (const EBRDBEngineError& e) {
    // No error code was set on v, so this also pins down the default code, just as the messages
    // pin down the default ending "in filter expression".
    EXPECT_EQ(e.ErrorCode(), BRDB_INVALIDFILTER);
    // Leaving here skips the assignment to keep, so after a failed check the caller's pointer
    // still holds whatever it held before. Message() carries no position, which is why line and
    // column are put in front.
    return std::to_string(e.Line()) + ":" + std::to_string(e.Column()) + " " + e.Message();
  }
  std::string r = std::to_string(t->DataType) + "/" + std::to_string(t->SubType) + " " +
                  std::to_string(t->DataSize);
  // A zero scale isn't printed, so "8/0 34.2" shows scale 2 while "7/21 8" stands for scale 0.
  if (t->Scale) r += "." + std::to_string(t->Scale);
  // Must come after r is built, since t no longer owns the tree once it is moved.
  if (keep) *keep = std::move(t);
  return r;
}

// Each row goes through Check on its own, with a new parser and verifier, so rows can be added or
// reordered freely. The filter mode doesn't force a boolean root: "UPPER(Name)" passes and keeps
// its string type.
TEST(ExpressionVerifier, ResultTypesAndErrors) {
  struct {
    // Rows on string functions follow the length arithmetic: 'ab' + 'cde' gives 2 + 3 + 1 = 6,
    // REPEAT('ab', 3) gives 2 * 3 + 1 = 7, and an IF takes the larger branch, 5 for 'abcd'.
    // REPEAT('ab', 2000000000) would need over four billion, beyond a 32-bit size, and must be
    // refused instead of wrapping.
    const char* text;
    // Error positions count from 1 and point at the rejected operand, not the operator: in "Qty IN
    // (1, 2, 'a')" the constant 'a' starts at column 15. The message text is compared in full, so
    // the order of the listed types matters too.
    const char* result;
  } cases[] = {
      // Condition wrapping keeps comparisons, wraps bare booleans and integers.
      {"Qty > 5", "4/0 2"},
      {"Active", "4/0 2"},
      {"Qty = TRUE", "4/0 2"},
      // Arithmetic result types.
      {"5 + OrderDate", "2/0 4"},
      {"OrderDate - OrderDate", "6/0 4"},
      {"OrderDate - 3", "2/0 4"},
      {"TS - OrderDate", "7/0 8"},
      {"T - T", "6/0 4"},
      {"'ab' + 'cde'", "1/0 6"},
      {"Name + Notes", "3/22 28"},
      {"Qty + F", "7/0 8"},
      {"Qty * Amount", "8/0 34.2"},
      {"Qty / Qty", "7/0 8"},
      {"Amount / Qty", "8/0 34.2"},
      {"Big + Small", "18/0 8"},
      {"Small + W", "6/0 4"},
      {"Price * 2", "7/21 8"},
      {"Qty MOD Big", "18/0 8"},
      {"-Qty", "6/0 4"},
      // Type errors.
      {"Name = 5", "1:8 Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 5 in filter expression"},
      {"OrderDate = '2024-03-05'", "4/0 2"},
      {"OrderDate = '05/03/2024'", "1:13 Expected NULL, Date, Time, or Timestamp expression but instead found '05/03/2024' in filter expression"},
      {"OrderDate = ''", "1:13 Expected NULL, Date, Time, or Timestamp expression but instead found '' in filter expression"},
      {"TS > '2024-03-05 10:20'", "4/0 2"},
      {"T < '10:20 PM'", "4/0 2"},
      {"Pic = Pic", "1:7 Expected NULL expression but instead found Pic in filter expression"},
      {"Bin = 'a'", "1:7 Expected NULL expression but instead found 'a' in filter expression"},
      {"Notes = 'a'", "4/0 2"},
      {"Active > Active", "1:1 Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found Active in filter expression"},
      {"Raw > 5", "1:7 Expected NULL, Bytes, or VarBytes expression but instead found 5 in filter expression"},
      {"Name - 1", "1:1 Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp expression but instead found Name in filter expression"},
      {"Qty AND Active", "4/0 2"},
      {"NOT Name", "1:5 Expected NULL, Boolean expression but instead found Name in filter expression"},
      {"Unknown = 1", "1:1 Expected column name but instead found Unknown in filter expression"},
      {"Qty IN (1, 2, 'a')", "1:15 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found 'a' in filter expression"},
      {"OrderDate BETWEEN '2024-01-01' AND '2024-12-31'", "4/0 2"},
      {"Name LIKE 5", "1:11 Expected NULL, Memo expression but instead found 5 in filter expression"},
      // Functions.
      {"UPPER(Name)", "1/0 21"},
      {"UPPER(Notes)", "3/22 8"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "1/0 21"},
      {"SUBSTRING(Name FROM 'a')", "1:21 Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'a' in filter expression"},
      {"REPEAT('ab', 3)", "1/0 7"},
      {"REPEAT('ab', 2000000000)", "1:1 Result of REPEAT is too large in filter expression"},
      {"CONCAT(Name, 'xy')", "1/0 23"},
      {"LENGTH(Name)", "6/0 4"},
      {"POSITION('a' IN Name)", "6/0 4"},
      {"TRIM(BOTH ' ' FROM Code)", "1/31 5"},
      {"SUM(Qty)", "18/0 8"},
      {"AVG(Small)", "6/0 4"},
      {"MAX(Auto)", "6/0 4"},
      {"MIN(NULL)", "7/0 8"},
      {"COUNT(*)", "6/0 4"},
      {"STDDEV(Qty)", "7/0 8"},
      {"SUM(Name)", "1:5 Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found Name in filter expression"},
      {"CAST(Qty AS VARCHAR(20))", "1/0 21"},
      {"CAST(Name AS CHAR(0))", "1:19 Length argument must be greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS CHAR(513))", "1:19 Length argument must be greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS CHAR(512))", "1/31 513"},
      {"CAST(Name AS WIDECHAR(256))", "1/32 257"},
      {"CAST(Name AS WIDECHAR(257))", "1:23 Length argument must be greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Qty AS DECIMAL(10,5))", "1:24 Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter expression"},
      {"CAST(Qty AS DECIMAL(10,4))", "8/0 34.4"},
      {"CAST(Name AS GUID)", "1/50 39"},
      {"CAST(OrderDate AS TIME)", "1:1 Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but instead found CAST in filter expression"},
      {"CAST(NULL AS INTEGER)", "4/0 2"},
      {"EXTRACT(HOUR FROM '10:20')", "6/0 4"},
      {"EXTRACT(YEAR FROM '2024-03-05 10:20')", "6/0 4"},
      {"EXTRACT(YEAR FROM 'abc')", "1:19 Expected NULL, Date, Time, or Timestamp expression but instead found 'abc' in filter expression"},
      {"EXTRACT(YEAR FROM Qty)", "1:19 Expected NULL, Date, Time, or Timestamp expression but instead found Qty in filter expression"},
      {"COALESCE(NULL, NULL)", "1:10 At least one of the COALESCE expression arguments must be a non-NULL value in filter expression"},
      {"COALESCE(NULL, 'a')", "1/0 2"},
      {"IF(Qty > 1 THEN 'ab' ELSE 'abcd')", "1/0 5"},
      {"IF(Name THEN 1 ELSE 2)", "1:4 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Name in filter expression"},
      {"IF(Qty > 1 THEN 'a' ELSE 5)", "1:26 Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 5 in filter expression"},
      {"IFNULL(Qty THEN 0 ELSE Qty) > 1", "4/0 2"},
      {"NULLIF(Qty, 0) > 1", "4/0 2"},
      {"CASE WHEN Qty > 1 THEN 'a' ELSE 'bcd' END", "1/0 4"},
      {"CASE Qty WHEN 1 THEN Name END", "1/0 21"},
      {"CASE WHEN Name THEN 1 END", "1:11 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Name in filter expression"},
      {"ABS(Amount)", "8/0 34.2"},
      {"ROUND(F, 2)", "7/0 8"},
      {"MOD(Small, W)", "6/0 4"},
      {"SQRT(Qty) + ATAN2(1, 2) + PI + RAND(5)", "7/0 8"},
      {"CEILING(F)", "18/0 8"},
      {"SIGN(F)", "6/0 4"},
      {"TEXTSEARCH('a' IN 'b')", "1:19 Expected column name but instead found 'b' in filter expression"},
      {"TEXTSEARCH('a' IN Notes)", "4/0 2"},
      {"TEXTOCCURS('a' IN Notes) > 1", "4/0 2"},
      {"YEARSFROMMSECS(Big)", "6/0 4"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which
  // expression failed.
  for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.result) << c.text;
}

// Wrapping reaches below the root: the operands of AND and NOT are compared with TRUE separately,
// while an operand such as "Qty > 5" that is already a comparison stays as it is. The return value
// of Check is ignored here because Dump shows the whole shape.
TEST(ExpressionVerifier, ConditionWrapping) {
  TokenTreePtr t;
  Check("Active", &t);
  EXPECT_EQ(Dump(t.get()), "(= Active TRUE)");
  Check("Active AND Qty", &t);
  EXPECT_EQ(Dump(t.get()), "(AND (= Active TRUE) (= Qty TRUE))");
  Check("NOT Active", &t);
  EXPECT_EQ(Dump(t.get()), "(NOT (= Active TRUE))");
  Check("Qty > 5", &t);
  EXPECT_EQ(Dump(t.get()), "(> Qty 5)");
  // Parent links have to agree with the child links after verification; Dump wouldn't reveal a
  // broken one.
  EXPECT_EQ(t->Left->Parent, t.get());
  Check("TEXTSEARCH('a' IN Notes)", &t);
  EXPECT_EQ(Dump(t.get()), "(= (TEXTSEARCH 'a' Notes) TRUE)");
}

// A string constant compared with a date or time column is replaced by the binary value of that
// type, so its token changes type, size and bytes together.
TEST(ExpressionVerifier, DateConstantsAreConverted) {
  TokenTreePtr t;
  Check("OrderDate = '2024-03-05'", &t);
  // Points into the tree owned by t, so it is valid only until the next Check call puts another
  // tree there.
  const TExpToken* c = t->Right;
  EXPECT_EQ(c->DataType, exptype::Date);
  EXPECT_EQ(c->DataSize, 4);
  int32_t day;
  // The value is held as raw bytes; copying them out avoids any assumption about alignment.
  std::memcpy(&day, c->Value(), 4);
  EXPECT_EQ(day, *TryEncodeDayNumber(2024, 3, 5));
  Check("T = '12:30 AM'", &t);
  int32_t ms;
  std::memcpy(&ms, t->Right->Value(), 4);
  // 12 AM is hour 0, so 12:30 AM is 30 minutes after midnight, stored as 1,800,000 milliseconds.
  EXPECT_EQ(ms, 30 * 60 * 1000);
}

TEST(ExpressionVerifier, SqlErrorCodeAndContext) {
  TExpressionParser p;
  TokenTreePtr t = testing_expr::Parse(p, "Name + 1", 63);
  TExpressionVerifier v;
  // Code and context have to be set before Verify, as they go into the exception it throws. They
  // replace the filter defaults that Check relies on.
  v.ErrorCode = BRDB_SQLPARSE;
  v.Context = "SELECT SQL statement";
  v.SetColumnLookup(nullptr, Lookup);
  try {
    v.Verify(t.get(), false, true);
    // Reached only if no error was raised; without it, a verifier that accepted the expression
    // would let the test pass.
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_SQLPARSE);
    // what() adds the error number, the prefix for the code and the position around the bare
    // message. Column 8 is the 1 in "Name + 1".
    EXPECT_STREQ(e.what(),
                 "BRDB Engine Error # 11949 SQL parsing error - Expected NULL, FixedChar, GUID, String, "
                 "Memo, or BLOB expression but instead found 1 in SELECT SQL statement at line 1, column 8");
  }
}

// These helpers are called on trees straight from the parser, with no Verify and no column lookup,
// so they must decide from the parsed tokens alone. All three trees come from one parser and must
// survive its later parses.
TEST(ExpressionVerifier, TokenTests) {
  TExpressionParser p;
  TokenTreePtr a = testing_expr::Parse(p, "UPPER(Name)", 4);
  TokenTreePtr b = testing_expr::Parse(p, "LOWER('x')", 4);
  TokenTreePtr c = testing_expr::Parse(p, "TEXTSEARCH('a' IN n)", 4);
  EXPECT_TRUE(IsUpperOrLowerOfColumn(a.get()));
  EXPECT_TRUE(IsUpperOrLowerCall(b.get()));
  // The argument here is the constant 'x', so the call counts as UPPER or LOWER but not as one
  // applied to a column.
  EXPECT_FALSE(IsUpperOrLowerOfColumn(b.get()));
  EXPECT_TRUE(IsTextSearchCall(c.get()));
  EXPECT_FALSE(IsTextSearchCall(a.get()));
}

}  // namespace
}  // namespace brdb
