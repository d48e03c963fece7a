// Custom functions: declarations, the engine's function table, the result
// conversion, and calls from a filter on a real table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_defs.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_functions.h"
#include "components/brdb_params.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "platform/dataset/field_type_mapping.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

namespace fs = std::filesystem;
using namespace brask::data;

// Runs f and turns its outcome into text: the what() of a std::exception, or "no error" when f
// returns normally. One EXPECT_EQ can then check both that a call throws and what it says; an
// exception of another kind passes through to the test runner.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class FunctionsTest : public TComponentTest {
 protected:
  void SetUp() override {
    TComponentTest::SetUp();
    engine_ = TBRDBEngine::Instance();
  }

  // Adds the function to the engine's own list, so the returned pointer is borrowed and must not
  // be deleted. Each entry of params becomes one unnamed parameter, in the given order.
  TBRDBFunction* Declare(const std::string& name, TFieldType result, std::vector<TFieldType> params) {
    TBRDBFunction* f = engine_->Functions().Add();
    f->SetName(name);
    f->SetResultType(result);
    for (TFieldType t : params) f->Params().Add()->SetDataType(t);
    return f;
  }

  TBRDBEngine* engine_ = nullptr;
};

TEST_F(FunctionsTest, DeclarationsBecomeTheEngineTable) {
  Declare("Memo", ftMemo, {ftInteger, ftString});
  Declare("Money", ftCurrency, {ftBlob, ftDateTime});
  // A second declaration of a name reads and writes the first one.
  TBRDBFunction* second = engine_->Functions().Add();
  // Names match without regard to case, so "memo" joins "Memo" and at once reports its result type
  // and two parameters, although nothing was set through second.
  second->SetName("memo");
  EXPECT_EQ(second->ResultType(), ftMemo);
  EXPECT_EQ(second->Params().Count(), 2);
  std::vector<brdb::TCustomFunctionDef> table;
  // The repeated name still counts, giving three entries. This is an ASSERT because the loop below
  // indexes table[0] to table[2].
  ASSERT_EQ(engine_->Functions().GetEngineFunctions(table), 3u);
  struct Want {
    uint8_t result, resultSub, count, p1, p1Sub, p2, p2Sub;
  };
  // Rows follow the order of declaration. In the first, ftInteger and ftString come out as types 6
  // and 1 with subtype 0; the third repeats it because "memo" shares the declaration of "Memo".
  const Want want[] = {
      {3, 22, 2, 6, 0, 1, 0},
      {7, 21, 2, 3, static_cast<uint8_t>(FieldTypeToEngine(ftBlob).SubType), 11, 0},
      {3, 22, 2, 6, 0, 1, 0},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(table[i].Name);
    EXPECT_EQ(table[i].ResultType, want[i].result);
    EXPECT_EQ(table[i].ResultSubType, want[i].resultSub);
    EXPECT_EQ(table[i].ParamCount, want[i].count);
    EXPECT_EQ(table[i].ParamTypes[0], want[i].p1);
    EXPECT_EQ(table[i].ParamSubTypes[0], want[i].p1Sub);
    EXPECT_EQ(table[i].ParamTypes[1], want[i].p2);
    EXPECT_EQ(table[i].ParamSubTypes[1], want[i].p2Sub);
  }
  EXPECT_EQ(engine_->Functions().FunctionByName("MONEY")->Name(), "Money");
  EXPECT_EQ(Failure([&] { engine_->Functions().FunctionByName("none"); }), "Function 'none' not found");
}

TEST_F(FunctionsTest, IncompleteDeclarationsStopTheEngineStart) {
  struct Case {
    TFieldType result, param;
    std::string message;
  };
  // Each case leaves exactly one type unknown, so the message shows which of the two checks
  // stopped the start.
  const Case cases[] = {
      {ftUnknown, ftInteger, "No function result type for function 'f'"},
      {ftInteger, ftUnknown, "Function parameter data type missing for function 'f'"},
  };
  for (const Case& k : cases) {
    // The list belongs to the engine and outlasts a loop pass. Without clearing it, the next "f"
    // would share the earlier declaration instead of testing its own types.
    engine_->Functions().Clear();
    Declare("f", k.result, {k.param});
    // Declaring an incomplete function raises nothing; the check comes with activation. The engine
    // stays inactive after the failure, so the next pass may change the list again.
    EXPECT_EQ(Failure([&] { engine_->SetActive(true); }), k.message);
    EXPECT_FALSE(engine_->Active());
  }
  engine_->Functions().Clear();
  // 65 parameters are one more than the 64 the message allows.
  Declare("many", ftInteger, std::vector<TFieldType>(65, ftInteger));
  EXPECT_EQ(Failure([&] { engine_->SetActive(true); }), "Too many parameters for function 'many' (at most 64)");
}

TEST_F(FunctionsTest, DeclarationsChangeOnlyWhileTheEngineIsInactive) {
  TBRDBFunction* f = Declare("Old", ftInteger, {ftInteger});
  engine_->SetActive(true);
  EXPECT_NE(engine_->Engine().FindFunction("old"), nullptr);
  const std::string active = "Cannot perform this operation when the engine is active";
  EXPECT_EQ(Failure([&] { f->SetName("New"); }), active);
  EXPECT_EQ(Failure([&] { f->SetResultType(ftString); }), active);
  // The lock reaches down to a single parameter's type, not just the function's own properties.
  EXPECT_EQ(Failure([&] { f->Params().Items(0)->SetDataType(ftFloat); }), active);
  EXPECT_EQ(Failure([&] { engine_->SetFunctions(TBRDBFunctions()); }), active);
  f->SetName("Old");  // the same value is no change
  engine_->SetActive(false);
  f->SetName("New");
  engine_->SetActive(true);
  // The second start builds the function table from the changed declarations: the old name is gone
  // and "New" is found, again without regard to case.
  EXPECT_EQ(engine_->Engine().FindFunction("old"), nullptr);
  EXPECT_NE(engine_->Engine().FindFunction("NEW"), nullptr);
}

TEST_F(FunctionsTest, ResultsBecomeValuesOfTheDeclaredType) {
  namespace et = engine_type;
  // Counts the terminating zero as part of the value, so text("5") is two bytes: '5' and 0.
  auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
  auto le32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  struct Case {
    TVariant value;
    uint8_t type;
    // nullopt stands for a null result, which is different from a value without bytes.
    std::optional<std::vector<uint8_t>> want;
  };
  // A value is converted to the declared type where that works: smallint -2 becomes the double
  // -2.0 and "12" the integer 12. One that does not fit, such as 7 as a blob or "no number" as an
  // integer, gives null and not an error.
  const Case cases[] = {
      {TVariant::Null(), et::kInteger, std::nullopt},
      {TVariant(), et::kString, std::nullopt},
      {TVariant(5), et::kString, text("5")},
      {TVariant(5), et::kInteger, le32(5)},
      {TVariant::Smallint(-2), et::kFloat, f64(-2.0)},
      {TVariant("12"), et::kInteger, le32(12)},
      {TVariant(2.5), et::kFloat, f64(2.5)},
      {TVariant("abc"), et::kBlob, text("abc")},
      {TVariant(7), et::kBlob, std::nullopt},
      {TVariant::Int64(7), et::kInteger, std::nullopt},
      {TVariant("no number"), et::kInteger, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value.DebugString() + " as " + std::to_string(k.type));
    // A new out for each case keeps an earlier result from passing as this one's.
    std::optional<std::vector<uint8_t>> out;
    engine_->CustomFunctionResult("F", k.value, k.type, out);
    EXPECT_EQ(out, k.want);
  }
  std::optional<std::vector<uint8_t>> out;
  // TCurrency counts ten-thousandths, so 12500 / 10000 gives 1.25.
  engine_->CustomFunctionResult("F", TVariant(TCurrency{12500}), et::kFloat, out);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, f64(1.25));
  // out still holds the eight bytes of the float here; the size of 2 shows that they are replaced.
  engine_->CustomFunctionResult("F", TVariant(true), et::kBoolean, out);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], 1);
  // Too long a string is an error, unlike a value that cannot be converted, which becomes null.
  EXPECT_EQ(Failure([&] { engine_->CustomFunctionResult("F", TVariant(std::string(600, 'x')), et::kString, out); }),
            "Result of function 'F' is too large");
}

TEST_F(FunctionsTest, FilterOnARealTableCallsTheFunction) {
  // Both functions must be declared before OpenDatabase, which leaves the engine active and the
  // declarations locked.
  Declare("Twice", ftInteger, {ftInteger});
  Declare("Greet", ftString, {ftString});
  std::vector<std::string> calls;
  // Names arrive in upper case whatever the filter's spelling, hence the comparisons with "TWICE"
  // and "GREET". The lambda holds calls by reference, so it may run only while this test body
  // does.
  engine_->SetOnCustomFunction([&](TObject* sender, const std::string& name, TBRDBParams& params, TVariant& result) {
    EXPECT_EQ(sender, engine_);
    ASSERT_EQ(params.Count(), 1);
    calls.push_back(name + "(" + params.Items(0)->AsString() + ")");
    if (name == "TWICE") result = TVariant(params.Items(0)->AsInteger() * 2);
    if (name == "GREET" && !params.Items(0)->IsNull()) result = TVariant("Hi " + params.Items(0)->AsString());
  });
  TBRDBSession* session = GetDefaultSession();
  TBRDBDatabase* db = session->OpenDatabase(dir_);
  ASSERT_TRUE(engine_->Active());

  // The table is described by the component definitions.
  TBRDBFieldDefs fields;
  fields.Add("Id", ftInteger, 0, true);
  fields.Add("Name", ftString, 20);
  TBRDBIndexDefs indexes;
  indexes.Add("", "Id", ixPrimary | ixUnique);
  brdb::TFormatTableDefinition def;
  def.Fields = fields.ToEngine();
  brdb::ValidateFieldDefinitions(def.Fields, "items", true, false);
  def.Indexes = {TBRDBIndexDefs::ToEngine(*indexes.Items(0), fields)};
  brdb::TIndexDescriptor fullText = brdb::MakeFullTextDescriptor();
  // The page size depends on the fields and indexes, so it is worked out after both are filled in
  // and before the index check that takes it.
  def.IndexPageSize = brdb::CalcIndexPageSize(def.Fields, def.Indexes);
  brdb::ValidateIndexDescriptors(def.Indexes, fullText, def.Fields, def.IndexPageSize, "items");
  // CreateTable hands back an open table; it is closed at once and the cursor below opens it again
  // by name.
  db->Handle()->CloseTable(db->Handle()->CreateTable("items", "items", false, def), false, false);

  brdb::TDataCursor c(*db->Handle());
  c.SetTableName("items");
  c.OpenCursor();
  const char* names[] = {"Ann", "Bob", "Cid", "Dee", "Eve"};
  for (int32_t id = 1; id <= 5; ++id) {
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.InitRecord(record.data());
    c.SetFieldData(1, record.data(), &id);
    // Twenty characters and a terminator. strncpy writes at most 20, so the last byte stays zero.
    char name[21] = {};
    std::strncpy(name, names[id - 1], 20);
    c.SetFieldData(2, record.data(), name);
    c.AppendRecord(record.data());
  }
  struct Case {
    const char* filter;
    int32_t count;
  };
  // Twice gives 2, 4, 6, 8 and 10 for the five rows: three exceed 4 and one equals it. No name is
  // null, so Greet is null for no row.
  const Case cases[] = {{"Twice(Id) > 4", 3}, {"twice(Id) = 4", 1}, {"Greet(Name) = 'Hi Bob'", 1},
                        {"Greet(Name) IS NULL", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filter);
    calls.clear();
    brdb::TFilterArgs a;
    a.FilterText = k.filter;
    brdb::TFilter* f = c.AddFilter(a);
    c.ActivateFilter(f);
    EXPECT_EQ(c.GetFilteredCount(), k.count);
    // Five rows need at least five calls; the bound is open above because the engine may evaluate
    // a row more than once.
    EXPECT_GE(calls.size(), 5u);
    // The cursor serves all the cases, so a filter left in place would also restrict the next
    // count.
    c.DropFilter(f);
  }
  calls.clear();
  brdb::TFilterArgs a;
  a.FilterText = "Twice(Id) = 10";
  brdb::TFilter* f = c.AddFilter(a);
  c.ActivateFilter(f);
  EXPECT_EQ(c.GetFilteredCount(), 1);
  // Only Id 5 gives 10. The log shows that the handler received the row's field value as its
  // argument, not just that the count came out right.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "TWICE(5)"), calls.end());
  c.DropFilter(f);
}

}  // namespace
}  // namespace brask::components
