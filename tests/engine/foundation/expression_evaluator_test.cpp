// Evaluation of parsed and verified expressions against the rows of an
// in-memory table (a column source like the one a cursor will provide).
#include "engine/foundation/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_functions.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/value_operators.h"
#include "expr_test_util.h"

namespace brdb {
namespace {

namespace et = exptype;

// The size counts value bytes, and for strings it includes the terminator: Name with size 21 holds
// up to 20 bytes of text.
struct ColumnDef {
  uint8_t type, sub;
  int32_t size;
  uint8_t scale;
};

// Both the verifier's Lookup and RowSource::ReadColumn use this table, so the types given to the
// tree agree with the bytes delivered at evaluation. Names are matched exactly, including case.
const std::map<std::string, ColumnDef> kSchema = {
    {"Name", {et::String, 0, 21, 0}},   {"Qty", {et::Integer, 0, 4, 0}},
    {"Small", {et::SmallInt, 0, 2, 0}}, {"F", {et::Float, 0, 8, 0}},
    {"Active", {et::Boolean, 0, 2, 0}}, {"Amount", {et::BCD, 0, 34, 2}},
    {"D", {et::Date, 0, 4, 0}},         {"TS", {et::Timestamp, 0, 8, 0}},
};

// One row: column name -> value bytes (absent = NULL).
using Row = std::map<std::string, std::vector<uint8_t>>;

// Copies the object's memory as it stands, so T must be trivially copyable and have exactly the
// width of the column: an Integer column needs int32_t, a SmallInt int16_t.
template <typename T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
std::vector<uint8_t> TextBytes(const std::string& s) { return {s.begin(), s.end()}; }
// The argument counts ten-thousandths, so 1234500 stands for 123.45. The 2 matches the scale of
// Amount in kSchema.
std::vector<uint8_t> BcdBytes(int64_t scaled) {
  TBCD b;
  CurrencyToBCDValue(2, b, TCurrency{scaled});
  return Bytes(b);
}

// The in-memory table: record points at the current Row.
class RowSource : public IColumnSource {
 public:
  int reads = 0;
  // Casts the record back to the Row that the evaluation context was given, so a context using
  // this source must point at a Row. A column missing from the row becomes NULL; one missing from
  // kSchema throws from at().
  void ReadColumn(const void* record, TExpToken& column) override {
    ++reads;
    const Row& row = *static_cast<const Row*>(record);
    const ColumnDef& def = kSchema.at(column.Name);
    column.SetDataSize(def.size);
    // Clearing first gives NULL columns a zero value and terminates short texts: "Smith" fills 5
    // of 21 bytes and zeros follow.
    std::memset(column.Value(), 0, static_cast<size_t>(def.size));
    auto it = row.find(column.Name);
    column.IsNull = it == row.end();
    // The copy is capped at the column size, less one byte for strings, so the last zero survives
    // even for an overlong text.
    if (!column.IsNull)
      std::memcpy(column.Value(), it->second.data(), std::min<size_t>(it->second.size(), def.size - (def.type == et::String ? 1 : 0)));
  }
};

// Called by the verifier for a column name. It fills in the type, size and scale; false reports an
// unknown column. The first argument is the pointer handed to SetColumnLookup, null here.
bool Lookup(void*, TExpToken& t) {
  auto it = kSchema.find(t.Name);
  if (it == kSchema.end()) return false;
  t.DataType = it->second.type;
  t.SubType = it->second.sub;
  t.SetDataSize(it->second.size);
  t.Scale = it->second.scale;
  return true;
}

// Custom functions known to the parser and verifier.
class Catalog : public ICustomFunctionCatalog {
 public:
  // Names must arrive in upper case to match. Each function takes one parameter and is declared to
  // return a 4-byte Integer, even ECHO, whose parameter is a String.
  bool FindCustomFunction(const std::string& name, TCustomFunctionInfo& info) const override {
    if (name != "DOUBLEIT" && name != "NOTHING" && name != "FAILS" && name != "ECHO") return false;
    info.ParamCount = 1;
    info.ParamTypes[0] = name == "ECHO" ? et::String : et::Integer;
    info.ResultType = et::Integer;
    info.ResultSize = 4;
    return true;
  }
};

class Services : public IExpressionServices {
 public:
  int calls = 0;
  std::vector<uint8_t> lastIndicators;
  // Records the null indicator of each parameter before acting on the name, so the tests can see
  // what was passed even when the call fails. The result stays empty unless the function is
  // DOUBLEIT.
  void CallCustomFunction(const TExpressionFunctionCall& call,
                          std::optional<std::vector<uint8_t>>& result) override {
    ++calls;
    lastIndicators.clear();
    for (size_t i = 0; i < call.ParameterCount; ++i) {
      uint16_t offset;
      // The field definition stores a two-byte offset into the parameter buffer; memcpy reads it
      // without needing alignment. The byte at that offset is the indicator: 1 for a value, 0 for
      // NULL.
      std::memcpy(&offset, call.Parameters[i] + fielddef::Offset, 2);
      lastIndicators.push_back(call.ParameterBuffer[offset]);
    }
    if (call.Name == "FAILS") throw std::runtime_error("handler failed");
    if (call.Name != "DOUBLEIT") return;
    int32_t v;
    // The single parameter starts at offset 0, so its value follows the indicator at byte 1.
    std::memcpy(&v, call.ParameterBuffer + 1, 4);
    result = Bytes<int32_t>(v * 2);
  }
};

Catalog kCatalog;

// Parsing builds the tree, then verification adds the column types and sizes that evaluation
// needs. Both steps get the catalog, since both must recognise custom functions. The parse options
// admit predicates and aggregates, so conditions and SUM(Qty) go through the same helper.
TokenTreePtr ParseVerified(const std::string& text) {
  TExpressionParser p;
  p.CustomFunctions = &kCatalog;
  TokenTreePtr t = testing_expr::Parse(p, text, parseopt::Predicates | parseopt::Aggregates);
  TExpressionVerifier v;
  v.CustomFunctions = &kCatalog;
  v.SetColumnLookup(nullptr, Lookup);
  v.Verify(t.get(), false, true);
  return t;
}

// The root's value as text: NULL, 'text', TRUE/FALSE, numbers.
std::string Show(const TExpToken& t) {
  if (t.IsNull) return "NULL";
  switch (t.DataType) {
    case et::String: case et::Blob: return "'" + std::string(OperandText(t)) + "'";
    case et::Boolean: return t.GetIntegerValue() ? "TRUE" : "FALSE";
    case et::Float: return FloatToSQLStr(t.GetFloatValue());
    // Goes through currency to get a decimal text; the "c" tells a BCD result from a Float with
    // the same digits.
    case et::BCD: {
      TBCD b;
      std::memcpy(&b, t.Value(), sizeof b);
      return CurrToStr(BCDValueToCurrency(b)) + "c";
    }
    // Dates and times print as their raw 4-byte number, which for a date is a day count.
    case et::Date: case et::Time: {
      int32_t v;
      std::memcpy(&v, t.Value(), 4);
      return std::to_string(v);
    }
    default: return std::to_string(t.GetIntegerValue());
  }
}

// Small holds the lowest 16-bit value, so ABS can be tested where the positive counterpart does
// not fit.
const Row kRow = {{"Name", TextBytes("Smith")}, {"Qty", Bytes<int32_t>(7)},
                  {"Small", Bytes<int16_t>(-32768)}, {"F", Bytes(2.5)},
                  {"Active", Bytes<uint16_t>(0xFFFF)}, {"Amount", BcdBytes(1234500)},
                  {"D", Bytes<int32_t>(738948)}};  // 2024-03-03, a Sunday
// With no entries, every column reads as NULL.
const Row kNullRow = {};

// Evaluates a text for one row and returns the root's value or the failure as text, so tables can
// list either. Parsing and verification stand outside the try block: errors there leave Eval as
// exceptions.
std::string Eval(const std::string& text, const Row& row = kRow, IExpressionServices* services = nullptr) {
  TokenTreePtr t = ParseVerified(text);
  RowSource rows;
  TEvaluationContext ctx{&row, &rows, 0, services};
  try {
    EvaluateExpression(t.get(), ctx);
  } catch (const EBRDBEngineError& e) {
    return "error " + std::to_string(e.ErrorCode());
  } catch (const std::exception& e) {
    return std::string("fails: ") + e.what();
  }
  return Show(*t);
}

TEST(ExpressionEvaluator, OperatorsAgainstRows) {
  // NULL rules differ by type. A NULL text acts as an empty one: joined with '!' it gives '!', and
  // it sorts before 'B'. Integer arithmetic with NULL gives NULL, as does MOD by zero. Predicates
  // still answer TRUE or FALSE, so NOT on a NULL Boolean is TRUE and NULL IN (1, NULL) finds a
  // match.
  struct {
    const char* text;
    const Row* row;
    const char* want;
  } cases[] = {
      {"Qty > 5 AND Name = 'Smith'", &kRow, "TRUE"},
      {"Qty IS NULL", &kRow, "FALSE"},
      {"Qty IS NULL", &kNullRow, "TRUE"},
      {"Qty IS NOT NULL", &kNullRow, "FALSE"},
      {"Qty + 1", &kRow, "8"},
      {"Qty + 1", &kNullRow, "NULL"},
      {"Qty / 2", &kRow, "3.5"},
      {"Qty MOD 0", &kRow, "NULL"},
      {"Name + '!'", &kRow, "'Smith!'"},
      {"Name + '!'", &kNullRow, "'!'"},
      {"Name < 'B'", &kNullRow, "TRUE"},
      {"Name >= NULL", &kRow, "TRUE"},
      {"Qty BETWEEN 1 AND 10", &kRow, "TRUE"},
      {"Qty BETWEEN NULL AND 10", &kRow, "FALSE"},
      {"Qty NOT BETWEEN 8 AND 10", &kRow, "TRUE"},
      {"Qty IN (1, 7, 9)", &kRow, "TRUE"},
      {"Qty IN (1, NULL)", &kNullRow, "TRUE"},
      {"Qty NOT IN (1, 2)", &kRow, "TRUE"},
      {"Name LIKE 'Sm%'", &kRow, "TRUE"},
      {"Name LIKE 's%'", &kRow, "FALSE"},
      {"Name NOT LIKE 'a%'", &kNullRow, "TRUE"},
      {"Name LIKE 'a%'", &kNullRow, "FALSE"},
      {"NOT Active", &kRow, "FALSE"},
      {"NOT Active", &kNullRow, "TRUE"},
      {"Amount * 2", &kRow, "246.9c"},
      {"D + 1", &kRow, "738949"},
      {"D - D", &kRow, "0"},
      {"-Qty", &kRow, "-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text, *c.row), c.want);
  }
}

TEST(ExpressionEvaluator, ColumnWithoutSourceFails) {
  TokenTreePtr t = ParseVerified("Qty = 1");
  TEvaluationContext ctx;
  try {
    EvaluateExpression(t.get(), ctx);
    FAIL() << "no error";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_SQLPARSE);
    EXPECT_EQ(e.Message(), "Internal error: Column \"Qty\" specified illegally");
    EXPECT_EQ(e.Line(), 0);
  }
}

TEST(ExpressionEvaluator, ShortCircuitSkipsRightOperands) {
  Services services;
  // The counter runs on through the whole test. FALSE AND and TRUE OR are settled by their left
  // side, so it stays at 0 until the third expression needs the call.
  EXPECT_EQ(Eval("Qty = 1 AND DOUBLEIT(Qty) = 14", kRow, &services), "FALSE");
  EXPECT_EQ(Eval("Qty = 7 OR DOUBLEIT(Qty) = 14", kRow, &services), "TRUE");
  EXPECT_EQ(services.calls, 0);
  EXPECT_EQ(Eval("Qty = 7 AND DOUBLEIT(Qty) = 14", kRow, &services), "TRUE");
  EXPECT_EQ(services.calls, 1);
  // IN stops at the first match.
  EXPECT_EQ(Eval("Qty IN (7, DOUBLEIT(Qty))", kRow, &services), "TRUE");
  EXPECT_EQ(services.calls, 1);
}

// Prepares a condition and evaluates it for one row.
struct Prepared {
  TokenTreePtr tree;
  // The flags are passed on to PrepareConditionTree: ci asks for comparison without regard to
  // case, npc makes a trailing '*' an ordinary character.
  explicit Prepared(const std::string& text, bool ci = false, bool npc = false) {
    TokenTreePtr t = ParseVerified(text);
    RowSource rows;
    // No row exists while a condition is prepared, so the record is null. Preparation may work out
    // constant parts but must not read a column, as ReadColumn would dereference that null
    // pointer.
    TEvaluationContext ctx{nullptr, &rows, 0, nullptr};
    // The parsed tree is freed when t goes out of scope, while this member owns the returned one,
    // so the two must not share nodes.
    tree.reset(PrepareConditionTree(t.get(), ctx, ci, npc));
  }
  // Evaluates the same prepared tree again for each row; the outcome is left in the root token,
  // where OperandIsTrue reads it.
  bool Holds(const Row& row) {
    RowSource rows;
    TEvaluationContext ctx{&row, &rows, 0, nullptr};
    EvaluateExpression(tree.get(), ctx);
    return OperandIsTrue(*tree);
  }
};

Row NameRow(const char* name) { return {{"Name", TextBytes(name)}}; }

TEST(ExpressionEvaluator, PrepareWildcardEquality) {
  // The trailing star turns the equality into a prefix comparison over the 2 bytes before it, so
  // "Smith" matches.
  Prepared p("Name = 'Sm*'");
  ASSERT_EQ(p.tree->Kind, tokkind::Compare);
  EXPECT_EQ(p.tree->PartialLength, 2);
  EXPECT_TRUE(p.Holds(NameRow("Smith")));
  EXPECT_FALSE(p.Holds(NameRow("Jones")));
  Prepared whole("Name = 'Sm*'", false, true);
  EXPECT_EQ(whole.tree->PartialLength, 0);
  EXPECT_FALSE(whole.Holds(NameRow("Smith")));
  EXPECT_TRUE(whole.Holds(NameRow("Sm*")));
  // A lone star leaves an empty prefix, which matches every name and NULL too; the <> form below
  // accordingly rejects a name.
  Prepared all("Name = '*'");
  EXPECT_TRUE(all.Holds(NameRow("x")));
  EXPECT_TRUE(all.Holds(kNullRow));
  Prepared none("Name <> '*'");
  EXPECT_FALSE(none.Holds(NameRow("x")));
  Prepared ci("Name = 'smith'", true);
  EXPECT_TRUE(ci.Holds(NameRow("SMITH")));
  // UPPER on both sides is replaced by the case-insensitive flag on the comparison.
  Prepared upper("UPPER(Name) = UPPER('x')");
  EXPECT_TRUE(upper.tree->CaseInsensitive);
  Prepared isNull("Name IS NULL", true);
  EXPECT_TRUE(isNull.Holds(kNullRow));
  EXPECT_FALSE(isNull.Holds(NameRow("a")));
}

TEST(ExpressionEvaluator, PrepareLikePrefixes) {
  Prepared ab("Name LIKE 'ab%'");
  // LIKE with plain text and a final % becomes the same prefix comparison as a trailing star,
  // which avoids matching a pattern per row. NOT LIKE maps to NotEqual with the same prefix.
  ASSERT_EQ(ab.tree->Kind, tokkind::Compare);
  EXPECT_EQ(ab.tree->PartialLength, 2);
  EXPECT_TRUE(ab.Holds(NameRow("abc")));
  EXPECT_FALSE(ab.Holds(NameRow("xabc")));
  Prepared notAb("Name NOT LIKE 'ab%'");
  EXPECT_EQ(notAb.tree->OpCode, opcode::NotEqual);
  EXPECT_FALSE(notAb.Holds(NameRow("abc")));
  // An inner underscore or a leading % cannot be expressed as a prefix, so these stay pattern
  // matches.
  EXPECT_EQ(Prepared("Name LIKE 'a_b%'").tree->Kind, tokkind::Extended);
  EXPECT_EQ(Prepared("Name LIKE '%ab'").tree->Kind, tokkind::Extended);
  EXPECT_EQ(Prepared("Name LIKE 'abc'").tree->Kind, tokkind::Extended);  // no wildcard: whole text
  // After C++ unescaping the pattern is ab\%% with a backslash as escape. The first % is literal
  // text and the second the wildcard, leaving the 3-byte prefix "ab%".
  Prepared esc("Name LIKE 'ab\\%%' ESCAPE '\\'");
  ASSERT_EQ(esc.tree->Kind, tokkind::Compare);
  EXPECT_EQ(esc.tree->PartialLength, 3);
  EXPECT_EQ(std::string(OperandText(*esc.tree->Right)), "ab%");
  EXPECT_TRUE(esc.Holds(NameRow("ab%x")));
  EXPECT_FALSE(esc.Holds(NameRow("abx")));
  Prepared all("Name LIKE '%'");
  EXPECT_TRUE(all.Holds(NameRow("anything")));
}

TEST(ExpressionEvaluator, PrepareFoldsConstants) {
  // The constant is converted to the column's type beforehand. 70000 exceeds a SmallInt, so it
  // becomes 32767 and Clamped records that the value was changed.
  Prepared qty("Small = 70000");
  ASSERT_EQ(qty.tree->Right->Kind, tokkind::Constant);
  EXPECT_EQ(qty.tree->Right->DataType, et::SmallInt);
  EXPECT_EQ(qty.tree->Right->GetIntegerValue(), 32767);
  EXPECT_TRUE(qty.tree->Right->Clamped);
  Prepared notTrue("NOT (1 = 1)");
  ASSERT_EQ(notTrue.tree->Kind, tokkind::Constant);
  EXPECT_EQ(notTrue.tree->GetIntegerValue(), 0);
  // The sum is folded to the constant 7, which equals Qty in kRow.
  Prepared sum("Qty = 3 + 4");
  EXPECT_EQ(sum.tree->Right->Kind, tokkind::Constant);
  EXPECT_TRUE(sum.Holds(kRow));
}

TEST(ExpressionEvaluator, WildcardPatterns) {
  // True needs at least one wildcard at the end and none before other text; an escape of 0 means
  // there is none. With a backslash as escape, ab\%% still ends in a live wildcard, while the % in
  // ab\% is literal.
  EXPECT_TRUE(EndsWithWildcardsOnly("ab*", '*', 0));
  EXPECT_TRUE(EndsWithWildcardsOnly("***", '*', 0));
  EXPECT_FALSE(EndsWithWildcardsOnly("a*c", '*', 0));
  EXPECT_FALSE(EndsWithWildcardsOnly("*ab", '*', 0));
  EXPECT_FALSE(EndsWithWildcardsOnly("", '*', 0));
  EXPECT_FALSE(EndsWithWildcardsOnly("abc", '*', 0));
  EXPECT_TRUE(EndsWithWildcardsOnly("ab\\%%", '%', '\\'));
  EXPECT_FALSE(EndsWithWildcardsOnly("ab\\%", '%', '\\'));
}

TEST(ExpressionFunctions, EdgeCases) {
  // Positions count from 1, and a start of 0 acts as 1. A text function left with no characters
  // gives NULL, as LEFT FOR 0 does. OCCURS counts without overlap, so 'aa' is found twice in
  // 'aaaa'. Halves round away from zero. ABS(Small) stays -32768 because 32768 does not fit 16
  // bits. 31536000000 ms is exactly 365 days: one year, with no days left over. Sunday is day 7,
  // and 2021-01-03 still belongs to week 53 of 2020.
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abcdef' FROM 7)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR 0)", "NULL"},
      {"LEFT('abc' FOR 5)", "'abc'"},
      {"RIGHT('abc' FOR 5)", "'abc'"},
      {"RIGHT('abc' FOR 2)", "'bc'"},
      {"LEFT('abc' FOR 0)", "NULL"},
      {"TRIM(BOTH '*' FROM '**a**')", "'a'"},
      {"ALLTRIM('   ')", "NULL"},
      {"LTRIM(' a ')", "'a '"},
      {"POS('' IN 'abc')", "0"},
      {"POS('c' IN 'abc')", "3"},
      {"OCCURS('aa' IN 'aaaa')", "2"},
      {"REPLACE('a' WITH 'xy' IN 'banana')", "'bxynxynxy'"},
      {"REPLACE('' WITH 'x' IN 'ab')", "'ab'"},
      {"LENGTH(NULL)", "0"},
      {"LENGTH(Name)", "5"},
      // Text is UTF-8: LENGTH counts characters as SUBSTRING does, so the
      // last character is SUBSTRING(s FROM LENGTH(s)).
      {"LENGTH('日本語')", "3"},
      {"LENGTH('héllo')", "5"},
      {"SUBSTRING('naïve' FROM LENGTH('naïve'))", "'e'"},
      {"RIGHT('日本語' FOR LENGTH('日本語') - 1)", "'本語'"},
      {"REPEAT('ab' FOR 3)", "'ababab'"},
      {"REPEAT('ab' FOR -1)", "NULL"},
      {"UPPER(Name)", "'SMITH'"},
      {"LOWER(Name)", "'smith'"},
      {"CONCAT(Name WITH 'x')", "'Smithx'"},
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(1.2345 TO 2)", "1.23"},
      {"TRUNC(-1.99)", "-1"},
      {"ROUND(Amount TO 1)", "123.5c"},
      {"ABS(Small)", "-32768"},
      {"ABS(-2.5)", "2.5"},
      {"CEILING(2.1)", "3"},
      {"CEILING(-2.5)", "-2"},
      {"FLOOR(-2.1)", "-3"},
      {"CEILING(5000000000.5)", "5000000001"},
      {"FLOOR(-5000000000.5)", "-5000000001"},
      {"CAST('abc' AS INTEGER)", "NULL"},
      {"CAST(12.5 AS CHAR(10))", "'12.5'"},
      {"CAST(Qty AS FLOAT)", "7"},
      {"YEARSFROMMSECS(31536000000)", "1"},
      {"DAYSFROMMSECS(31536000000)", "0"},
      {"MSECSFROMMSECS(1001)", "1"},
      {"EXTRACT(DAYOFWEEK FROM D)", "7"},
      {"EXTRACT(WEEK FROM '2021-01-03')", "53"},
      {"EXTRACT(YEAR FROM D)", "2024"},
      {"EXTRACT(DAY FROM D)", "3"},
      {"EXTRACT(HOUR FROM D)", "0"},
      {"EXTRACT(DAYOFYEAR FROM D)", "63"},
      {"LOG(0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"SQRT(4)", "2"},
      {"SQRT(-1)", "fails: Invalid floating point operation"},
      {"SIGN(-3)", "-1"},
      {"POWER(2 TO 10)", "1024"},
      {"COALESCE(NULL, Qty, 3)", "7"},
      {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
      {"IF(Qty > 5 THEN 'big' ELSE 'small')", "'big'"},
      {"NULLIF(5, 5)", "NULL"},
      {"NULLIF(NULL, 5)", "NULL"},
      {"NULLIF(6, 5)", "6"},
      {"CASE WHEN Qty = 1 THEN 'one' END", "NULL"},
      {"CASE WHEN Qty = 7 THEN 'seven' ELSE 'other' END", "'seven'"},
      {"CASE Qty WHEN 1 THEN 'one' ELSE 'other' END", "'other'"},
      {"MOD(7, 2)", "1"},
      {"SUM(Qty)", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.want);
  }
  // When all arguments are NULL, COALESCE gives NULL, whereas LENGTH treats a NULL text as empty.
  EXPECT_EQ(Eval("COALESCE(Qty, NULL)", kNullRow), "NULL");
  EXPECT_EQ(Eval("LENGTH(Name)", kNullRow), "0");
}

TEST(ExpressionFunctions, RepeatRefusesHugeResults) {
  // The count is only known at evaluation: the size is checked in 64 bits
  // and refused beyond the value-size limit instead of allocated.
  Row row = kRow;
  // "Smith" has 5 bytes, so the result would need 10,000,000,000; in 32 bits that product would
  // wrap to 1,410,065,408 and look like a plausible size.
  row["Qty"] = Bytes<int32_t>(2000000000);
  EXPECT_EQ(Eval("REPEAT(Name FOR Qty)", row), "error " + std::to_string(BRDB_SQLPARSE));
  // Here the result outgrows its source but stays allowed: each "Smith" becomes 104 bytes, so 2000
  // of them make 208,000.
  EXPECT_EQ(Eval("REPLACE('S' WITH REPEAT('x' FOR 100) IN REPEAT(Name FOR 2000))", row),
            "'" + std::string(100, 'x') + "mith" + [] {
              std::string s;
              // Starts at 1 because the first copy already stands before the lambda.
              for (int i = 1; i < 2000; ++i) s += std::string(100, 'x') + "mith";
              return s;
            }() + "'");
}

TEST(ExpressionFunctions, RandAndCurrentValues) {
  TokenTreePtr t = ParseVerified("RAND(10)");
  TEvaluationContext ctx;
  // The same tree is evaluated repeatedly, and each draw must be a whole number from 0 to 9.
  for (int i = 0; i < 50; ++i) {
    EvaluateExpression(t.get(), ctx);
    double v = t->GetFloatValue();
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 10.0);
    EXPECT_EQ(v, static_cast<double>(static_cast<int>(v)));
  }
  TokenTreePtr g = ParseVerified("CURRENT_GUID");
  EvaluateExpression(g.get(), ctx);
  // 32 hex digits, 4 hyphens and the enclosing braces make 38 characters.
  EXPECT_EQ(OperandText(*g).size(), 38u);
  TokenTreePtr d = ParseVerified("CURRENT_DATE");
  EvaluateExpression(d.get(), ctx);
  // 738000 lies 948 days before 2024-03-03, so a clock set later than that passes.
  EXPECT_GT(std::stoi(Show(*d)), 738000);
}

TEST(ExpressionFunctions, CustomFunctions) {
  Services services;
  EXPECT_EQ(Eval("DOUBLEIT(Qty)", kRow, &services), "14");
  EXPECT_EQ(services.lastIndicators, std::vector<uint8_t>{1});
  // An empty result, a throwing handler and a missing services object all end as NULL, not as an
  // error of the expression.
  EXPECT_EQ(Eval("NOTHING(Qty)", kRow, &services), "NULL");
  EXPECT_EQ(Eval("FAILS(Qty)", kRow, &services), "NULL");
  EXPECT_EQ(Eval("DOUBLEIT(Qty)", kRow, nullptr), "NULL");  // no hook installed
  // A text of blanks only reaches the handler as NULL.
  EXPECT_EQ(Eval("ECHO('   ')", kRow, &services), "NULL");
  EXPECT_EQ(services.lastIndicators, std::vector<uint8_t>{0});
  // This text is not blank, so it arrives as a value. The result is NULL in both ECHO calls
  // because the handler sets none; the indicator is what tells them apart.
  EXPECT_EQ(Eval("ECHO(' a ')", kRow, &services), "NULL");
  EXPECT_EQ(services.lastIndicators, std::vector<uint8_t>{1});
}

}  // namespace
}  // namespace brdb
