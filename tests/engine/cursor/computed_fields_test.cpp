// A cursor's own field definitions with computed fields: their values on
// every kind of read, after field writes and after edits, in filters, and
// the checks of the definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::testing::ParseFieldDescription;

// Runs the callable and turns an EBRDBEngineError into its numeric code, with 0 meaning that
// nothing was thrown. Other exception types pass through and fail the test.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// An expression over the cursor's columns, parsed and typed as a filter's.
TokenTreePtr Expression(TDataCursor& c, const std::string& text) {
  // The cursor is handed to parser, verifier and column lookup alike, so names such as Price
  // resolve against this cursor's own fields. It must therefore be open before an expression is
  // built.
  TExpressionParser parser(&c);
  parser.SetExpressionText(text);
  parser.NextToken();
  TokenTreePtr tree(parser.ParseExpression(parseopt::Filter));
  TExpressionVerifier verifier(&c);
  // The lambda captures nothing; it gets the cursor back through the owner pointer, which is why
  // the cast must match the &c passed here.
  verifier.SetColumnLookup(&c, [](void* owner, TExpToken& t) {
    return static_cast<TDataCursor*>(owner)->LookupFilterColumn(t);
  });
  verifier.Verify(tree.get(), true, true);
  return tree;
}

// Positions count from one: Name 1, Price 2, Qty 3, then the two appended fields. The vector from
// GetFieldDefinitions counts from zero, so position 4 is element 3 there.
constexpr int32_t kTotal = 4, kLabel = 5;  // cursor positions of the computed fields

class ComputedFieldsTest : public ::testing::Test {
 protected:
  // Insertion order differs from name order on purpose: gear is physical record 3 but second in
  // ByName. The products are 20, 30 and 80, so a Total identifies its record.
  void SetUp() override {
    db_.CreateTable("items", "Name:s20,Price:i,Qty:i;ByName:Name");
    auto c = db_.Open("items");
    for (const auto& [name, price, qty] : std::vector<std::tuple<const char*, int32_t, int32_t>>{
             {"bolt", 2, 10}, {"nut", 1, 30}, {"gear", 40, 2}}) {
      brask::testing::TTestRecord(*c).Set("Name", name).Set("Price", price).Set("Qty", qty).Append();
    }
  }
  std::unique_ptr<TDataCursor> Plain() { return db_.NewCursor("items"); }
  // The table's fields plus Total = Price * Qty and Label = UPPER(Name).
  std::unique_ptr<TDataCursor> Computed() {
    auto c = Plain();
    c->OpenCursor();
    std::vector<TFieldDefinition> defs = c->GetFieldDefinitions();
    // The expressions run parallel to the definitions. An empty entry marks a stored field, so
    // each computed definition pushed below needs its expression pushed at the same index.
    std::vector<TokenTreePtr> expressions(defs.size());
    defs.push_back(ParseFieldDescription(100, "Total:i"));
    expressions.push_back(Expression(*c, "Price * Qty"));
    defs.push_back(ParseFieldDescription(101, "Label:s30"));
    expressions.push_back(Expression(*c, "UPPER(Name) + '!'"));
    c->SetCursorFieldDefinitions(defs, std::move(expressions));
    return c;
  }
  // Returns -1 for null, which no product in these tests yields, so null and a real value stay
  // distinguishable.
  static int32_t Total(TDataCursor& c, const uint8_t* rec) {
    int32_t v = 0;
    bool isNull = true;
    c.GetFieldData(kTotal, rec, &v, isNull);
    return isNull ? -1 : v;
  }
  // The buffer is zero-filled and one byte longer than the field, so the text is terminated even
  // at full length.
  static std::string Label(TDataCursor& c, const uint8_t* rec) {
    std::vector<char> v(c.GetFieldDefinitionByIndex(kLabel).PhysicalSize + 1, 0);
    bool isNull = true;
    c.GetFieldData(kLabel, rec, v.data(), isNull);
    return isNull ? "<null>" : std::string(v.data());
  }

  brask::testing::TTempDatabase db_;
};

TEST_F(ComputedFieldsTest, EveryKindOfReadComputesTheFields) {
  auto c = Computed();
  EXPECT_TRUE(c->HasComputed());
  // Buffers must be sized by GetRecordSize, since the computed values take room beyond the
  // physical record.
  EXPECT_GT(c->GetRecordSize(), c->GetPhysicalRecordSize());
  std::vector<uint8_t> rec(c->GetRecordSize(), 0);
  c->SetIndexName("ByName");  // bolt, gear, nut

  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
  EXPECT_EQ(Total(*c, rec.data()), 20);
  EXPECT_EQ(Label(*c, rec.data()), "BOLT!");
  c->SetToEnd();
  ASSERT_EQ(c->GetPriorRecord(rec.data()), 0);
  EXPECT_EQ(Total(*c, rec.data()), 30);
  ASSERT_EQ(c->GetCurrentRecord(rec.data(), false), 0);
  EXPECT_EQ(Label(*c, rec.data()), "NUT!");

  // The bookmark is taken on nut. FindKey then moves to gear (40 * 2 = 80), so a Total of 30 after
  // SetToBookmark proves the position came back and the value was computed for it.
  const std::vector<uint8_t> bookmark = c->GetBookmark();
  std::vector<uint8_t> key(c->GetRecordSize(), 0), found;
  c->SetFieldData(1, key.data(), "gear");
  TFindKeyArgs find;
  find.Record = key.data();
  find.OutRecord = &found;
  ASSERT_TRUE(c->FindKey(find));
  EXPECT_EQ(Total(*c, found.data()), 80);

  ASSERT_TRUE(c->SetToBookmark(bookmark.data()));
  ASSERT_EQ(c->GetCurrentRecord(rec.data(), false), 0);
  EXPECT_EQ(Total(*c, rec.data()), 30);

  TLocateArgs locate;
  locate.FieldCount = 1;
  // Only Qty is compared. The key buffer still holds "gear" in Name from the search above, yet Qty
  // 10 finds bolt.
  locate.FieldNumbers = {3};
  int32_t qty = 10;
  c->SetFieldData(3, key.data(), &qty);
  locate.Values = key.data();
  locate.OutRecord = &found;
  ASSERT_TRUE(c->Locate(locate));
  EXPECT_EQ(Label(*c, found.data()), "BOLT!");

  c->SetIndexNo(kNaturalOrder);
  c->GoToPhysicalRecord(3);
  ASSERT_EQ(c->GetCurrentRecord(rec.data(), false), 0);
  EXPECT_EQ(Label(*c, rec.data()), "GEAR!");

  // A filter on a computed field sees its values.
  TFilterArgs a;
  // bolt with 20 drops out; nut with 30 and gear with 80 remain, and gear comes first by name.
  a.FilterText = "Total > 25";
  c->SetIndexName("ByName");
  c->ActivateFilter(c->AddFilter(a));
  EXPECT_EQ(c->GetRecordCount(), 2u);
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
  EXPECT_EQ(Label(*c, rec.data()), "GEAR!");
}

TEST_F(ComputedFieldsTest, WritesAndEditsComputeAgain) {
  auto c = Computed();
  std::vector<uint8_t> rec(c->GetRecordSize(), 0);
  // All operands are null after this, and a null operand makes the product null, which Total
  // reports as -1.
  c->InitRecord(rec.data());
  EXPECT_EQ(Total(*c, rec.data()), -1) << "NULL * NULL";
  int32_t price = 7, qty = 3;
  // No post or read happens before the checks: writing the operands alone brings the results up to
  // date, here 7 * 3 = 21.
  c->SetFieldData(2, rec.data(), &price);
  c->SetFieldData(3, rec.data(), &qty);
  c->SetFieldData(1, rec.data(), "cog");
  EXPECT_EQ(Total(*c, rec.data()), 21);
  EXPECT_EQ(Label(*c, rec.data()), "COG!");
  // A computed field is not written by its caller.
  int32_t bogus = 5;
  c->SetFieldData(kTotal, rec.data(), &bogus);
  EXPECT_EQ(Total(*c, rec.data()), 21);

  c->AppendRecord(rec.data());
  EXPECT_EQ(Total(*c, c->GetCurrentRecordBuffer().data()), 21);
  ASSERT_EQ(c->GetCurrentRecord(rec.data(), false), 0);
  c->BeginRecordEdit(rec.data());
  qty = 10;
  c->SetFieldData(3, rec.data(), &qty);
  c->ModifyRecord(rec.data());
  // Reading back through the cursor checks the posted record, 7 * 10 = 70, and not just what the
  // edit left in the buffer.
  ASSERT_EQ(c->GetCurrentRecord(rec.data(), false), 0);
  EXPECT_EQ(Total(*c, rec.data()), 70);

  // The stored record holds no computed bytes: a plain cursor reads it.
  auto plain = Plain();
  plain->OpenCursor();
  // Three records from SetUp plus the appended cog.
  EXPECT_EQ(plain->GetTableRecordCount(), 4u);
  EXPECT_EQ(plain->GetRecordSize(), c->GetPhysicalRecordSize());
}

TEST_F(ComputedFieldsTest, FieldOriginsPlaceAddedExpressionsAndNameTheirTables) {
  auto c = Plain();
  c->OpenCursor();
  const uint16_t stored = c->GetRecordSize();
  std::vector<TFieldDefinition> defs = c->GetFieldDefinitions();
  defs.push_back(ParseFieldDescription(100, "Total:i"));
  // Three empty entries for Name, Price and Qty; the sum becomes the fourth, matching Total's
  // place in the definitions.
  std::vector<TokenTreePtr> expressions(3);
  expressions.push_back(Expression(*c, "Price + Qty"));
  c->SetCursorFieldDefinitions(defs, std::move(expressions));
  c->SetFieldOrigins();
  // The integer field adds five bytes, a null byte and a four-byte value, and starts right where
  // the stored record ends.
  EXPECT_EQ(c->GetRecordSize(), stored + 5);
  EXPECT_EQ(c->GetFieldDefinitions()[3].Offset, stored);
  EXPECT_NE(c->FindSourceFieldDefinition("Qty"), nullptr);
  EXPECT_EQ(c->FindSourceFieldDefinition("Total"), nullptr);
  const auto& area = c->GetFieldDefinitions()[1].CursorArea;
  // The text is length-prefixed: index 6 holds the length, 11 for "items.Price", and the
  // characters start at index 7.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&area[486 - 480 + 1]), area[486 - 480]), "items.Price");
  c->SetToBegin();
  std::vector<uint8_t> rec(c->GetRecordSize(), 0);
  ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
  EXPECT_EQ(Total(*c, rec.data()), 12);  // bolt: 2 + 10
}

TEST_F(ComputedFieldsTest, DefinitionsAreChecked) {
  auto c = Computed();
  EXPECT_NE(c->FindSourceFieldDefinition("Price"), nullptr);
  EXPECT_EQ(c->FindSourceFieldDefinition("Total"), nullptr);

  // Copies just the three stored definitions, so that each case adds or breaks exactly one thing.
  auto base = [&] { return std::vector<TFieldDefinition>(c->GetFieldDefinitions().begin(), c->GetFieldDefinitions().begin() + 3); };
  struct Case {
    const char* what;
    std::function<void(std::vector<TFieldDefinition>&, std::vector<TokenTreePtr>&)> change;
    uint16_t code;
  };
  const Case cases[] = {
      {"duplicate name",
       [&](auto& d, auto& e) {
         // Differs from the stored Price only in case, so names must be unique regardless of case.
         d.push_back(ParseFieldDescription(100, "price:i"));
         e.push_back(Expression(*c, "Qty"));
       },
       BRDB_INVALIDFIELDNAME},
      {"computed BLOB",
       [&](auto& d, auto& e) {
         d.push_back(ParseFieldDescription(100, "Memo:m"));
         e.push_back(Expression(*c, "Name"));
       },
       BRDB_INVALIDFLDTYPE},
      {"stored field outside the record",
       [&](auto& d, auto&) { d[2].Offset = static_cast<uint16_t>(c->GetPhysicalRecordSize()); },
       BRDB_INVALIDFLDTYPE},
  };
  for (const Case& k : cases) {
    std::vector<TFieldDefinition> defs = base();
    std::vector<TokenTreePtr> expressions(defs.size());
    k.change(defs, expressions);
    EXPECT_EQ(CodeOf([&] { c->SetCursorFieldDefinitions(defs, std::move(expressions)); }), k.code) << k.what;
    // A rejected call must leave all five fields in place; the next case also builds its base and
    // expressions from this same cursor.
    EXPECT_EQ(c->GetCursorFieldCount(), 5) << "the definitions stay: " << k.what;
  }
}

}  // namespace
}  // namespace brdb
