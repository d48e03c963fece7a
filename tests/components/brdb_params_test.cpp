// Query parameters: the script reader, shared values, native values and
// the engine's parameter block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/brdb_params.h"
#include "platform/dataset/component.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field_type_mapping.h"

namespace brask::components {
namespace {

using namespace brask::data;

// Gives the message of the std::exception f throws, or "no error" if it returns, so that refusals
// can be compared as text.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Lists the entries in order, repeated names included: two uses of :x give "x,x". An empty list
// gives an empty string.
std::string Names(const TBRDBParams& p) {
  std::string s;
  for (int i = 0; i < p.Count(); ++i) s += (i ? "," : "") + p.Items(i)->Name();
  return s;
}

struct ParseCase {
  const char* sql;
  std::vector<std::string> statements;
  const char* params;  // of the first statement
};

// A colon inside quotes, comments or square brackets is plain text; elsewhere the name after it
// becomes "?". A doubled quote in a quoted name stands for one, so :"q""r" is q"r. A colon without
// a name also becomes "?" but adds no parameter. Blanks and comments after a semicolon stay with
// the statement it ends.
const ParseCase kParseCases[] = {
    {"SELECT * FROM t WHERE a = :x OR b = :x", {"SELECT * FROM t WHERE a = ? OR b = ?"}, "x,x"},
    {"SELECT ':no' FROM t WHERE c = \":nor\"", {"SELECT ':no' FROM t WHERE c = \":nor\""}, ""},
    {"SELECT 'it''s :no' FROM t", {"SELECT 'it''s :no' FROM t"}, ""},
    {"SELECT /* :no */ a -- :no\nFROM t WHERE b = :yes", {"SELECT /* :no */ a -- :no\nFROM t WHERE b = ?"}, "yes"},
    {"SELECT [a:b] FROM t WHERE x = :[a b]", {"SELECT [a:b] FROM t WHERE x = ?"}, "a b"},
    {"UPDATE t SET a = :\"q\"\"r\"", {"UPDATE t SET a = ?"}, "q\"r"},
    {"SELECT :n1$@!, :", {"SELECT ?, ?"}, "n1$@!"},
    {"DELETE FROM a; DELETE FROM b", {"DELETE FROM a ", "DELETE FROM b"}, ""},
    // The last statement of one character still counts.
    {"A;B", {"A", "B"}, ""},
    {"X", {"X"}, ""},
    {"a;/* c */\n b", {"a/* c */\n ", "b"}, ""},
};

TEST(BRDBParams, ParseSQLSplitsScriptsAndReplacesParameters) {
  for (const ParseCase& k : kParseCases) {
    SCOPED_TRACE(k.sql);
    TBRDBParams params;
    const std::string sql = k.sql;
    // Positions, lines and columns count from 1. ParseSQL moves them on, so the values left by one
    // call are the start of the next.
    int position = 1, line = 1, column = 1, startLine = 0, startColumn = 0;
    std::vector<std::string> got;
    bool first = true;
    std::string firstNames;
    // The script is used up once position lies past its last character.
    while (position <= static_cast<int>(sql.size())) {
      std::string statement;
      params.ParseSQL(sql, position, line, column, startLine, startColumn, true, statement);
      got.push_back(statement);
      // Taken right after the first call, because later statements are parsed into the same list.
      if (first) firstNames = Names(params);
      first = false;
      // Ends the test if position stops advancing, which would otherwise loop for ever.
      ASSERT_LT(got.size(), 10u);
    }
    EXPECT_EQ(got, k.statements);
    EXPECT_EQ(firstNames, k.params);
  }
}

TEST(BRDBParams, ParseSQLPositionsAndLines) {
  TBRDBParams params;
  const std::string sql = "SELECT 1; SELECT 2";
  int position = 1, line = 1, column = 1, startLine = 0, startColumn = 0;
  std::string statement;
  // The semicolon is the ninth character and the blank the tenth. The semicolon is dropped and the
  // blank kept, so the next statement starts at 11.
  params.ParseSQL(sql, position, line, column, startLine, startColumn, true, statement);
  EXPECT_EQ(statement, "SELECT 1 ");
  EXPECT_EQ(position, 11);
  EXPECT_EQ(sql[static_cast<size_t>(position - 1)], 'S');
  EXPECT_EQ(column, 11);

  const std::string lines = "A\r\nB;\nC /*\r\n*/;";
  // A new script needs its counters set back by hand; the start line and column are results and
  // are simply overwritten.
  position = 1, line = 1, column = 1;
  params.ParseSQL(lines, position, line, column, startLine, startColumn, true, statement);
  EXPECT_EQ(statement, "A\r\nB\n");
  EXPECT_EQ(line, 3);
  EXPECT_EQ(column, 1);
  params.ParseSQL(lines, position, line, column, startLine, startColumn, true, statement);
  EXPECT_EQ(startLine, 3);
  EXPECT_EQ(statement, "C /*\r\n*/");
  EXPECT_EQ(line, 4);
  EXPECT_EQ(position, static_cast<int>(lines.size()) + 1);
}

TEST(BRDBParams, SameNamesShareOneValue) {
  TBRDBParams params;
  TBRDBParam* a = params.Add();
  a->SetName("x");
  TBRDBParam* b = params.Add();
  b->SetName("X");
  // "X" matches "x" without regard to case, so value and type are stored in the first parameter
  // and a sees both.
  b->SetAsInteger(7);
  EXPECT_EQ(a->AsInteger(), 7);
  EXPECT_EQ(a->DataType(), ftInteger);
  // GetItem follows the sharing: asked for the second entry, it returns the first, which holds the
  // value.
  EXPECT_EQ(params.GetItem(1), a);
  // The first one holds the value; renaming it leaves the second its own.
  a->SetName("y");
  EXPECT_EQ(a->AsInteger(), 7);
  // With no other entry of its name left, b falls back on its own value, which was never set.
  EXPECT_TRUE(b->IsNull());
  EXPECT_EQ(params.ParamByName("Y"), a);
  EXPECT_EQ(Failure([&] { params.ParamByName("z"); }), "Parameter 'z' not found");
  // Declared before owned so that it is destroyed after the list that points to it.
  TComponent owner(nullptr);
  owner.SetName("Query1");
  TBRDBParams owned(&owner);
  EXPECT_EQ(Failure([&] { owned.ParamByName("z"); }), "Query1: Parameter 'z' not found");
}

TEST(BRDBParams, ValuesTypesAndNulls) {
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  p->SetName("p");
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->Bound());
  EXPECT_EQ(p->DataType(), ftUnknown);
  struct Derive {
    TVariant value;
    TFieldType type;
  };
  // The type a value brings along when none is declared. A byte widens to smallint, currency
  // becomes ftBCD and a plain date ftDateTime; a 64-bit integer has no counterpart and leaves the
  // type unknown.
  const Derive derive[] = {{TVariant::Smallint(3), ftSmallint}, {TVariant::Byte(3), ftSmallint},
                           {TVariant(3), ftInteger},           {TVariant(2.5), ftFloat},
                           {TVariant(TCurrency{5}), ftBCD},    {TVariant::Date(1.0), ftDateTime},
                           {TVariant("s"), ftString},          {TVariant(true), ftBoolean},
                           {TVariant::Int64(1), ftUnknown}};
  for (const Derive& d : derive) {
    // Needed in each pass because a declared type is kept when a value is set; only an unknown one
    // is derived from the value.
    p->SetDataType(ftUnknown);
    p->SetValue(d.value);
    EXPECT_EQ(p->DataType(), d.type) << d.value.DebugString();
    EXPECT_TRUE(p->Bound());
  }
  p->SetAsString("abc");
  p->SetDataType(ftInteger);  // changing the type clears the value
  EXPECT_TRUE(p->IsNull());
  // A null reads as the empty value of the requested type and raises no error.
  EXPECT_EQ(p->AsString(), "");
  EXPECT_EQ(p->AsInteger(), 0);
  p->SetAsBoolean(true);
  EXPECT_EQ(p->AsString(), "True");
  p->SetValue(TVariant::Null());
  EXPECT_TRUE(p->IsNull());
  // Bound means that a value was assigned, and null counts as one. Before the first assignment the
  // parameter is null and not bound.
  EXPECT_TRUE(p->Bound());
  EXPECT_EQ(Failure([&] { p->SetAsLargeInt(1); }), "Large integer parameter values cannot be assigned or retrieved");
}

TEST(BRDBParams, NativeValuesRoundTrip) {
  struct Case {
    std::function<void(TBRDBParam&)> set;
    TFieldType type;
    size_t size;
  };
  // Strings and memos count a terminator: "hello" takes 6 bytes and "memo text" 10. A blob is its
  // bare bytes, so "a\0b" takes 3.
  const Case cases[] = {
      {[](TBRDBParam& p) { p.SetAsString("hello"); }, ftString, 6},
      {[](TBRDBParam& p) { p.SetAsSmallInt(-3); }, ftSmallint, 2},
      {[](TBRDBParam& p) { p.SetAsWord(65000); }, ftWord, 2},
      {[](TBRDBParam& p) { p.SetAsBoolean(true); }, ftBoolean, 2},
      {[](TBRDBParam& p) { p.SetAsInteger(-70000); }, ftInteger, 4},
      {[](TBRDBParam& p) { p.SetAsFloat(1.25); }, ftFloat, 8},
      {[](TBRDBParam& p) { p.SetAsCurrency(TCurrency{12345}); }, ftCurrency, 8},
      {[](TBRDBParam& p) { p.SetAsBCD(TCurrency{-98765}); }, ftBCD, 34},
      {[](TBRDBParam& p) { p.SetAsDate(EncodeDate(2024, 2, 29)); }, ftDate, 4},
      {[](TBRDBParam& p) { p.SetAsTime(EncodeTime(13, 14, 15, 16)); }, ftTime, 4},
      {[](TBRDBParam& p) { p.SetAsDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 0, 0, 0)); }, ftDateTime, 8},
      {[](TBRDBParam& p) { p.SetAsMemo("memo text"); }, ftMemo, 10},
      {[](TBRDBParam& p) { p.SetAsBlob(std::string("a\0b", 3)); }, ftBlob, 3},
  };
  for (const Case& k : cases) {
    TBRDBParams params;
    TBRDBParam* p = params.Add();
    p->SetName("p");
    k.set(*p);
    SCOPED_TRACE(p->Value().DebugString());
    EXPECT_EQ(p->DataType(), k.type);
    ASSERT_EQ(p->GetDataSize(), k.size);
    const std::vector<uint8_t> bytes = p->GetData();
    TBRDBParam* q = params.Add();
    // The name must differ from "p": with the same name, q would share p's value and the
    // comparison would prove nothing.
    q->SetName("q");
    // Raw bytes have no meaning without a type, so it must be set before SetData, as the refusals
    // below show.
    q->SetDataType(k.type);
    q->SetData(bytes.data(), bytes.size());
    EXPECT_EQ(q->GetData(), bytes);
    EXPECT_EQ(q->AsString(), p->AsString());
  }
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  p->SetName("p");
  const uint8_t buffer[8] = {};
  EXPECT_EQ(Failure([&] { p->SetData(buffer, 8); }), "Field 'p' is of an unknown type");
  p->SetDataType(ftBytes);
  EXPECT_EQ(Failure([&] { p->SetData(buffer, 8); }), "Field 'p' is of an unsupported type");
  p->SetDataType(ftLargeint);
  EXPECT_EQ(Failure([&] { p->SetData(buffer, 8); }), "Large integer parameter values cannot be assigned or retrieved");
  p->SetDataType(ftAutoInc);
  const int32_t five = 5;
  p->SetData(reinterpret_cast<const uint8_t*>(&five), 4);
  // Loading data into an ftAutoInc parameter turns it into a plain integer one.
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_EQ(p->AsInteger(), 5);
}

TEST(BRDBParams, EngineBlockCarriesEveryParameter) {
  TBRDBParams params;
  auto add = [&](const char* name) {
    TBRDBParam* p = params.Add();
    p->SetName(name);
    return p;
  };
  // A string of nothing but blanks reaches the engine as a null string.
  add("blanks")->SetAsString("   ");
  TBRDBParam* fixed = add("fixed");
  // The type comes first, because changing it later would clear the value.
  fixed->SetDataType(ftFixedChar);
  fixed->SetValue(TVariant("ab  "));
  // A string this long no longer travels as a string but as a memo blob.
  add("long")->SetAsString(std::string(513, 'x'));
  // An ordinary string loses its trailing blanks on the way, while the fixed-length one above
  // keeps the same two.
  add("trail")->SetAsString("ab  ");
  add("n")->SetAsInteger(42);
  TBRDBParam* none = add("none");
  none->SetDataType(ftInteger);
  add("bcd")->SetAsBCD(TCurrency{15000});
  add("memo")->SetAsMemo("m");

  brdb::TParamBlock block;
  ASSERT_EQ(params.GetEngineParams(block), 8u);
  struct Want {
    uint8_t type;
    bool isNull, isBlob;
    std::string bytes;  // prefix of the value bytes
  };
  // One row for each add above, in the same order. The BCD row has no bytes to compare, so only
  // its type and flags are checked.
  const Want want[] = {
      {engine_type::kString, true, false, ""},
      {engine_type::kString, false, false, "ab  "},
      {engine_type::kBlob, false, true, std::string(513, 'x')},
      {engine_type::kString, false, false, std::string("ab\0\0", 4)},
      {engine_type::kInteger, false, false, std::string("\x2a\0\0\0", 4)},
      {engine_type::kInteger, true, false, ""},
      {engine_type::kBCD, false, false, ""},
      {engine_type::kBlob, false, true, "m"},
  };
  for (size_t i = 0; i < block.Count(); ++i) {
    SCOPED_TRACE(block.Definitions[i].Name);
    brdb::TParamValue v;
    ASSERT_TRUE(brdb::ReadParamValue(block, i, v));
    EXPECT_EQ(v.DataType, want[i].type);
    EXPECT_EQ(v.IsNull, want[i].isNull);
    EXPECT_EQ(v.IsBlob, want[i].isBlob);
    if (!v.IsNull) {
      // Cuts the value to the length of the expected prefix, so the padding or terminator after it
      // is ignored.
      EXPECT_EQ(std::string(v.Bytes.begin(), v.Bytes.end()).substr(0, want[i].bytes.size()), want[i].bytes);
    }
  }
  EXPECT_EQ(block.Definitions[2].SubType, engine_subtype::kMemo);
  // The definition gives the size of a blob reference and not the 513 characters.
  EXPECT_EQ(block.Definitions[2].PhysicalSize, brdb::kBlobReferenceSize);
  // Currency has four decimals: 15000 stands for 1.5.
  EXPECT_EQ(block.Definitions[6].PhysicalScale, 4);

  // And back: names, types and values.
  TBRDBParams back;
  // The way back does not restore everything: the long string returns as ftBlob, "ab  " as "ab"
  // and the blanks as null. Only the fixed-length string keeps its blanks and its type.
  back.SetEngineParams(block);
  ASSERT_EQ(back.Count(), 8);
  EXPECT_TRUE(back.Items(0)->IsNull());
  EXPECT_EQ(back.Items(1)->AsString(), "ab  ");
  EXPECT_EQ(back.Items(1)->DataType(), ftFixedChar);
  EXPECT_EQ(back.Items(2)->AsString(), std::string(513, 'x'));
  EXPECT_EQ(back.Items(2)->DataType(), ftBlob);
  EXPECT_EQ(back.Items(3)->AsString(), "ab");
  EXPECT_EQ(back.Items(4)->AsInteger(), 42);
  EXPECT_TRUE(back.Items(5)->IsNull());
  EXPECT_EQ(back.Items(6)->AsCurrency(), TCurrency{15000});
  EXPECT_EQ(back.Items(7)->AsString(), "m");
}

TEST(BRDBParams, EngineBlockRefusesWhatDoesNotFit) {
  TBRDBParams params;
  TBRDBParam* untyped = params.Add();
  untyped->SetName("u");
  brdb::TParamBlock block;
  EXPECT_EQ(Failure([&] { params.GetEngineParams(block); }), "No parameter type for parameter 'u'");
  // A refused list leaves the block empty, not filled up to the parameter that failed.
  EXPECT_EQ(block.Count(), 0u);

  params.Clear();
  for (int i = 0; i < 140; ++i) {
    TBRDBParam* p = params.Add();
    p->SetName("s" + std::to_string(i));
    // 140 values of 501 bytes make 70140, so here the total size is what exceeds the limit, not
    // the number of parameters.
    p->SetAsString(std::string(500, 'y'));  // 501 bytes each: above 65535 in all
  }
  EXPECT_NE(Failure([&] { params.GetEngineParams(block); }).find("Too many parameters"), std::string::npos);
  EXPECT_EQ(block.Count(), 0u);

  params.Clear();
  // 1024 integers of four bytes take just 4096, so this time the count is refused. With one
  // deleted, the 1023 left are accepted.
  for (int i = 0; i < 1024; ++i) params.Add()->SetAsInteger(i);
  EXPECT_NE(Failure([&] { params.GetEngineParams(block); }).find("Too many parameters"), std::string::npos);
  params.Delete(0);
  EXPECT_EQ(params.GetEngineParams(block), 1023u);
}

TEST(BRDBParams, ListsCompareAndCopy) {
  TBRDBParams a, b;
  TBRDBParam* p = a.Add();
  p->SetName("x");
  p->SetAsInteger(1);
  b.Assign(&a);
  EXPECT_TRUE(a.IsEqual(b));
  // The copy has its own values: this change does not reach a, which still holds 1.
  b.Items(0)->SetAsInteger(2);
  EXPECT_FALSE(a.IsEqual(b));
  // Carries the values over into the parameters a already has, after which both lists are equal
  // again.
  a.AssignValues(b);
  EXPECT_EQ(a.Items(0)->AsInteger(), 2);
  EXPECT_TRUE(a.IsEqual(b));
  // Lookup and value sharing treat "x" and "X" as one name; the comparison of lists does not.
  b.Items(0)->SetName("X");
  EXPECT_FALSE(a.IsEqual(b));  // names compare exactly
}

}  // namespace
}  // namespace brask::components
