// Field and index definitions: their setters' rules, index lookup for
// fields, and conversion to and from the engine's descriptors.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "components/brdb_defs.h"
#include "platform/dataset/def_collection.h"

namespace brask::components {
namespace {

using namespace brask::data;

// Turns an exception into its message, so a check can compare the exact text. A call that does not
// throw gives "no error", which makes a missing exception fail the comparison readably.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(BRDBFieldDefs, SettersAndAdd) {
  TBRDBFieldDefs defs;
  TBRDBFieldDef* d = defs.AddFieldDef();
  d->SetSize(30);
  d->SetDataType(ftString);
  EXPECT_EQ(d->Size(), 20);  // the type brings its default size
  struct DefaultSize {
    TFieldType type;
    int size;
  };
  // One definition goes through all the types, so each size also has to replace that of the type
  // before it: ftInteger follows ftGuid and must bring 38 down to 0.
  for (DefaultSize k : {DefaultSize{ftBCD, 4}, {ftBytes, 16}, {ftVarBytes, 16}, {ftFixedChar, 20},
                        {ftWideString, 20}, {ftGuid, 38}, {ftInteger, 0}, {ftMemo, 0}}) {
    d->SetDataType(k.type);
    EXPECT_EQ(d->Size(), k.size) << int(k.type);
  }
  d->SetRequired(true);
  EXPECT_EQ(d->Attributes(), faRequired);
  d->SetRequired(false);
  EXPECT_EQ(d->Attributes(), 0);

  // An integer has no size of its own, so an explicit 4 is refused, while 0 is accepted below.
  EXPECT_EQ(Failure([&] { defs.Add("n", ftInteger, 4); }), "Invalid field size");
  EXPECT_EQ(Failure([&] { defs.Add("", ftInteger); }), "Field name missing");
  // The one definition left is d, added at the start of the test.
  EXPECT_EQ(defs.Count(), 1);  // nothing of the failed ones stays
  TBRDBFieldDef* n = defs.Add("n", ftInteger, 0, true, "1", "0", "9", "a number", fcUpperCase, 3);
  // Names are looked up without regard to case. An unknown name raises an error rather than
  // returning null.
  EXPECT_EQ(defs.FindDef("N"), n);
  EXPECT_EQ(Failure([&] { defs.FindDef("zz"); }), "Field 'zz' not found");
  EXPECT_TRUE(n->Required());
  EXPECT_EQ(defs.Add("s", ftString, 35)->Size(), 35);

  // To and from the platform's definitions: the engine attributes stay.
  TFieldDefs plain(nullptr);
  plain.AddFieldDef()->Assign(n);
  EXPECT_EQ(plain.Items(0)->Name(), "n");
  EXPECT_EQ(plain.Items(0)->DataType(), ftInteger);
  EXPECT_TRUE(plain.Items(0)->Required());
  plain.Items(0)->SetName("m");
  // Coming back from the platform definition, the name is replaced, but the description, which did
  // not travel with it, is kept.
  n->Assign(plain.Items(0));
  EXPECT_EQ(n->Name(), "m");
  EXPECT_EQ(n->Description(), "a number");
}

TEST(BRDBFieldDefs, EngineDescriptorsKeepEveryAttribute) {
  TBRDBFieldDefs defs;
  // Both texts are longer than the engine descriptor takes: of the 70 characters of the name 60
  // remain, and of the 120 of the description 100.
  const std::string longName(70, 'f');
  defs.Add(longName, ftString, 40, true, "abc", "a", "z", std::string(120, 'd'), fcLowerCase, 0);
  // For BCD the size means decimal places: 2 goes into Scale and leaves the engine's Size at 0. On
  // the way back it becomes the definition's Size again.
  defs.Add("Amount", ftBCD, 2);
  defs.Add("Key", ftGuid);
  defs.Add("Notes", ftMemo, 0, false, "", "", "", "", fcNoChange, 6);
  defs.Add("When", ftDateTime);
  std::vector<brdb::TFieldDefinition> engine = defs.ToEngine();
  ASSERT_EQ(engine.size(), 5u);
  EXPECT_EQ(engine[0].Name, std::string(60, 'f'));
  EXPECT_EQ(engine[0].Size, 40);
  EXPECT_EQ(engine[0].Required, 1);
  EXPECT_EQ(engine[0].CharCase, fcLowerCase);
  EXPECT_EQ(engine[0].Description.size(), 100u);
  EXPECT_EQ(engine[1].Scale, 2);
  EXPECT_EQ(engine[1].Size, 0);
  EXPECT_EQ(engine[2].Size, 38);
  EXPECT_EQ(engine[3].Compression, 6);
  // Field numbers follow the position, starting at 1, so the fifth definition gets 5.
  EXPECT_EQ(engine[4].FieldNumber, 5);

  // Through the engine's 768-byte record and back.
  std::vector<brdb::TFieldDefinition> decoded;
  for (const brdb::TFieldDefinition& f : engine) {
    std::array<uint8_t, 768> bytes{};
    f.Encode(bytes.data());
    decoded.push_back(brdb::TFieldDefinition::Decode(bytes.data()));
  }
  decoded.push_back(brdb::MakeRecordIDDefinition());  // hidden fields are no definitions
  TBRDBFieldDefs back;
  back.AssignEngine(decoded);
  // Six descriptors went in, but the hidden record ID is left out.
  ASSERT_EQ(back.Count(), 5);
  const TBRDBFieldDef* f = back.Items(0);
  EXPECT_EQ(f->Name(), std::string(60, 'f'));
  EXPECT_EQ(f->DataType(), ftString);
  EXPECT_EQ(f->Size(), 40);
  EXPECT_TRUE(f->Required());
  EXPECT_EQ(f->DefaultValue(), "abc");
  EXPECT_EQ(f->MinValue(), "a");
  EXPECT_EQ(f->MaxValue(), "z");
  EXPECT_EQ(f->Description(), std::string(100, 'd'));
  EXPECT_EQ(f->CharCase(), fcLowerCase);
  EXPECT_EQ(back.Items(1)->DataType(), ftBCD);
  EXPECT_EQ(back.Items(1)->Size(), 2);
  EXPECT_EQ(back.Items(2)->DataType(), ftGuid);
  EXPECT_EQ(back.Items(3)->DataType(), ftMemo);
  EXPECT_EQ(back.Items(3)->Compression(), 6);
  EXPECT_EQ(back.Items(4)->DataType(), ftDateTime);
}

TEST(BRDBIndexDefs, SettersAndAdd) {
  TBRDBIndexDefs defs;
  TBRDBIndexDef* byName = defs.Add("ByName", "Name;City", 0, "City");
  EXPECT_EQ(byName->Options(), ixDescending);  // DescFields makes it descending
  TBRDBIndexDef* d = defs.Add("Down", "A;B", 0);
  // It works in the other direction too: setting the option alone marks all key fields as
  // descending.
  d->SetOptions(ixDescending);
  EXPECT_EQ(d->DescFields(), "A;B");
  // Expression and field list exclude each other. Choosing the option clears Fields, and setting
  // Fields afterwards takes the option away again.
  d->SetOptions(ixExpression);
  EXPECT_EQ(d->Fields(), "");
  d->SetFields("C");
  EXPECT_EQ(d->Options(), 0);
  EXPECT_EQ(d->Fields(), "C");
  TBRDBIndexDef* primary = defs.Add("", "Id", ixPrimary);
  EXPECT_EQ(primary->DisplayName(), "<Primary>");
  // The name clashes with "ByName", since case does not count here either.
  EXPECT_EQ(Failure([&] { defs.Add("byname", "X", 0); }), "Duplicate index name 'byname'");
  EXPECT_EQ(Failure([&] { defs.FindDef("nope"); }), "Index 'nope' not found");

  TIndexDefs plain(nullptr);
  plain.AddIndexDef()->Assign(byName);
  EXPECT_EQ(plain.Items(0)->Fields(), "Name;City");
  EXPECT_EQ(plain.Items(0)->DescFields(), "City");
  TBRDBIndexDef* copy = defs.AddIndexDef();
  copy->SetCompression(TIndexCompression::icFull);
  // Unlike a field definition, an index definition does not keep its engine setting when assigned
  // from a platform one: icFull falls back to icNone.
  copy->Assign(plain.Items(0));
  EXPECT_EQ(copy->Compression(), TIndexCompression::icNone);
  EXPECT_EQ(copy->Options(), ixDescending);
}

TEST(BRDBIndexDefs, IndexForFields) {
  TBRDBIndexDefs defs;
  // The wanted fields must be whole leading fields of the index. So "corecno" finds Long, not
  // Prefix, whose field merely begins with the same letters; "corec" finds none, and neither does
  // "zip", which comes second in CI.
  defs.Add("Long", "corecno;name", 0);
  defs.Add("Prefix", "corecnoX", 0);
  // For "city" with case respected, this index is passed over as descending and CI as
  // case-insensitive, which leaves Exact although it was added last. Asking without regard to case
  // finds CI.
  defs.Add("Desc", "city", ixDescending);
  defs.Add("Expr", "x", ixExpression);
  defs.Add("CI", "city;zip", ixCaseInsensitive);
  defs.Add("Exact", "CITY", 0);
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"corecno", false, "Long"},  {"CORECNO;NAME", false, "Long"}, {"city", false, "Exact"},
      {"city", true, "CI"},        {"x", false, nullptr},           {"corec", false, nullptr},
      {"zip", false, nullptr},     {"corecnox", false, "Prefix"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fields);
    TBRDBIndexDef* d = defs.GetIndexForFields(k.fields, k.caseInsensitive);
    if (k.found == nullptr) {
      EXPECT_EQ(d, nullptr);
    } else {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->Name(), k.found);
    }
  }
  // FindIndexForFields raises an error where GetIndexForFields returns nullptr.
  EXPECT_EQ(Failure([&] { defs.FindIndexForFields("zip"); }), "No index for fields 'zip'");
}

TEST(BRDBIndexDefs, EngineDescriptorsRoundTrip) {
  TBRDBFieldDefs fields;
  fields.Add("Id", ftInteger);
  fields.Add("Name", ftString, 30);
  fields.Add("City", ftString, 30);
  TBRDBIndexDefs defs;
  // Key fields become numbers by their place in the field definitions: Name is 2 and City 3, found
  // despite the lower case. RecordID is not among the definitions and gets 65535.
  TBRDBIndexDef* idx = defs.Add(std::string(70, 'i'), "Name;city;RecordID", ixUnique | ixCaseInsensitive,
                                "CITY", TIndexCompression::icTrailingByte);
  brdb::TIndexDescriptor d = TBRDBIndexDefs::ToEngine(*idx, fields);
  EXPECT_EQ(d.Name, std::string(60, 'i'));
  EXPECT_EQ(d.KeyFieldCount, 3);
  EXPECT_EQ(d.KeyFields[0], 2);
  EXPECT_EQ(d.KeyFields[1], 3);
  EXPECT_EQ(d.KeyFields[2], 65535);
  EXPECT_EQ(d.DescendingFields[0], 0);
  // Descending order is kept for each key field, here for City alone, and one such field is enough
  // to set the flag for the whole index.
  EXPECT_EQ(d.DescendingFields[1], 1);
  EXPECT_EQ(d.Descending, 1);
  EXPECT_EQ(d.Unique, 1);
  EXPECT_EQ(d.CaseInsensitive, 1);
  EXPECT_EQ(d.Compression, 2);

  TBRDBIndexDefs back;
  TBRDBIndexDef* b = back.AddEngine(d, 1, fields);
  // The names come back in the spelling of the field definitions, City instead of the "city" and
  // "CITY" given above. The options gain ixDescending because one key field descends.
  EXPECT_EQ(b->Fields(), "Name;City;RecordID");
  EXPECT_EQ(b->DescFields(), "City");
  EXPECT_EQ(b->Options(), ixUnique | ixCaseInsensitive | ixDescending);
  EXPECT_EQ(b->Compression(), TIndexCompression::icTrailingByte);
  brdb::TIndexDescriptor primary = brdb::MakeDefaultPrimaryIndex();
  // Only three fields are defined, so 9 matches none of them, and the key keeps RecordID alone.
  primary.KeyFields[1] = 9;  // a number beyond the fields is skipped
  primary.KeyFieldCount = 2;
  EXPECT_EQ(back.AddEngine(primary, 0, fields)->Fields(), "RecordID");
  EXPECT_EQ(back.Items(1)->Options() & ixPrimary, ixPrimary);

  idx->SetFields("Name;Nowhere");
  EXPECT_EQ(Failure([&] { TBRDBIndexDefs::ToEngine(*idx, fields); }), "Field 'Nowhere' not found");
}

}  // namespace
}  // namespace brask::components
