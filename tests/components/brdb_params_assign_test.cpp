// Parameters taking values from fields, string lists and streams, giving
// them to fields, and the older binary form of a parameter list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_dataset.h"
#include "components/brdb_params.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/local_table_files.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/picture.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/string_list.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

using data::TVariant;

// The least a dataset needs to work on a real table: it supplies an open cursor on one table and
// leaves the rest to the base class. The database is borrowed and must outlive the object.
class TPlainTable : public TBRDBDataSet {
 public:
  TPlainTable(TBRDBDatabase* db, std::string table) : TBRDBDataSet(nullptr), db_(db), table_(std::move(table)) {}
  ~TPlainTable() override {
    Destroying();
    // A destructor is noexcept by default, so an exception escaping from Close would end the whole
    // test program.
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  brdb::TDataCursor* CreateCursor() override {
    // The unique_ptr frees the cursor if OpenCursor throws. Only an opened cursor is released to
    // the caller, which takes it over as a raw pointer.
    auto c = std::make_unique<brdb::TDataCursor>(*db_->Handle());
    c->SetTableName(table_);
    c->OpenCursor();
    return c.release();
  }

 private:
  TBRDBDatabase* db_;
  std::string table_;
};

brdb::TFieldDefinition Field(uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size, uint16_t phys,
                             uint16_t offset) {
  brdb::TFieldDefinition f;
  f.FieldNumber = n;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  f.PhysicalSize = phys;
  f.Offset = offset;
  return f;
}

class ParamAssignTest : public TComponentTest {
 protected:
  void SetUp() override {
    TComponentTest::SetUp();
    db_ = GetDefaultSession()->OpenDatabase(dir_);
    // "things": Code CHAR(4), Name string(20), Qty integer, Notes memo.
    brdb::TFormatTableDefinition def;
    // Each offset is the previous offset plus its physical size plus one: 25 + 5 + 1 = 31, 31 + 21
    // + 1 = 53, 53 + 4 + 1 = 58. Strings take one byte more than their Size. Changing a field
    // means recomputing all that follow.
    def.Fields = {Field(1, "Code", brdb::kTypeString, brdb::kSubTypeFixedChar, 4, 5, 25),
                  Field(2, "Name", brdb::kTypeString, 0, 20, 21, 31),
                  Field(3, "Qty", brdb::kTypeInteger, 0, 0, 4, 53),
                  Field(4, "Notes", brdb::kTypeBlob, brdb::kSubTypeMemo, 0, 8, 58)};
    def.Indexes = {brdb::MakeDefaultPrimaryIndex()};
    db_->Handle()->CloseTable(db_->Handle()->CreateTable("things", "things", false, def), false, false);
    table_ = std::make_unique<TPlainTable>(db_, "things");
    table_->Open();
    // Stores the one row that the tests read, then moves back to it, so that F gives its fields
    // without further positioning.
    table_->Append();
    table_->FieldByName("Code")->SetAsString("AB");
    table_->FieldByName("Name")->SetAsString("bolt");
    table_->FieldByName("Qty")->SetAsInteger(12);
    table_->FieldByName("Notes")->SetAsString("long note");
    table_->Post();
    table_->First();
  }
  void TearDown() override {
    // The dataset goes first: its destructor closes a cursor that was made on db_, so the database
    // must still be there.
    table_.reset();
    TComponentTest::TearDown();
  }
  data::TField* F(const char* name) { return table_->FieldByName(name); }

  TBRDBDatabase* db_ = nullptr;
  std::unique_ptr<TPlainTable> table_;
};

TEST_F(ParamAssignTest, ParametersTakeFieldValuesWithFittingTypes) {
  struct TCase {
    const char* field;
    data::TFieldType type;
    const char* text;
  };
  const TCase cases[] = {{"Code", data::ftFixedChar, "AB"},
                         {"Name", data::ftString, "bolt"},
                         {"Qty", data::ftInteger, "12"},
                         {"Notes", data::ftMemo, "long note"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    TBRDBParams params;
    TBRDBParam* p = params.Add();
    // The parameter starts as a string, so the checks show that Assign replaces the type along
    // with the value.
    p->SetAsString("old value");
    p->Assign(F(c.field));
    EXPECT_EQ(p->Name(), c.field);
    EXPECT_EQ(p->DataType(), c.type);
    // Compares only the leading characters, so blanks that fill "AB" up to the four of CHAR(4)
    // would not matter.
    EXPECT_EQ(p->AsString().substr(0, std::strlen(c.text)), c.text);
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
  }
  // A null field gives a null, bound parameter of the field's type.
  table_->Edit();
  F("Qty")->Clear();
  table_->Post();
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  p->SetAsInteger(5);
  // The field supplies the type and the second argument the value. Starting from 5 makes the null
  // visible as a change.
  p->AssignFieldValue(F("Qty"), F("Qty")->Value());
  EXPECT_EQ(p->DataType(), data::ftInteger);
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Bound());
  EXPECT_EQ(p->Name(), "");  // only AssignField names the parameter
}

TEST_F(ParamAssignTest, FieldsTakeParameterValues) {
  TBRDBParams params;
  TBRDBParam* name = params.Add();
  name->SetAsString("nut");
  TBRDBParam* qty = params.Add();
  qty->SetDataType(data::ftInteger);  // null
  table_->Edit();
  // The same transfer started from the other side: the field is the target and the parameter the
  // source.
  F("Name")->Assign(name);
  // A parameter with a type but no value carries null over, so the 12 stored by SetUp is cleared.
  F("Qty")->Assign(qty);
  table_->Post();
  // Reads the row again after posting, so the checks see what was stored and not the edit buffer.
  table_->Refresh();
  EXPECT_EQ(F("Name")->AsString(), "nut");
  EXPECT_TRUE(F("Qty")->IsNull());
}

TEST_F(ParamAssignTest, StringListsStreamsAndRefusedSources) {
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  data::TStringList lines;
  // The text has no final line break, but the list writes one after each line, so the parameter
  // receives "first\nsecond\n".
  lines.SetText("first\nsecond");
  p->Assign(&lines);
  EXPECT_EQ(p->DataType(), data::ftMemo);
  EXPECT_EQ(p->AsString(), "first\nsecond\n");

  // Streams load from their start, whatever their position.
  data::TMemoryStream in;
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  const std::string bytes("a\0b\xff", 4);
  in.WriteBuffer(bytes.data(), 4);
  p->LoadFromStream(in, data::ftGraphic);
  EXPECT_EQ(p->DataType(), data::ftGraphic);
  EXPECT_EQ(p->Value().AsString(), bytes);
  data::TMemoryStream out;
  out.WriteBuffer("xyz", 3);
  // Saving replaces what the stream held: the "xyz" written before is gone, not followed by the
  // new bytes.
  p->SaveToStream(out);
  EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), bytes);

  // A bitmap, or a picture holding one, gives its stream as a graphic; a
  // picture holding another kind of graphic is refused.
  const std::string image("BM\x06\0\0\0\xff", 7);
  data::TMemoryStream imageStream;
  imageStream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  // Writing leaves the position at the end, so it is set back before the bitmap reads.
  imageStream.SetPosition(0);
  auto bitmap = std::make_unique<data::TBitmap>();
  bitmap->LoadFromStream(imageStream);
  p->Assign(bitmap.get());
  EXPECT_EQ(p->DataType(), data::ftGraphic);
  EXPECT_EQ(p->Value().AsString(), image);
  // Emptied so that the next comparison cannot succeed on the value left by the bitmap itself.
  p->Clear();
  data::TPicture picture;
  // The picture takes over the bitmap; the local pointer is null from here on.
  picture.SetGraphic(std::move(bitmap));
  p->Assign(&picture);
  EXPECT_EQ(p->DataType(), data::ftGraphic);
  EXPECT_EQ(p->Value().AsString(), image);
  data::TPicture other_kind;
  other_kind.SetGraphic(std::make_unique<data::TGraphic>());
  // The message names the object passed in, the picture, and not the graphic inside it that caused
  // the refusal.
  EXPECT_EQ(ErrorText([&] { p->Assign(&other_kind); }), "Cannot assign a TPicture to a TBRDBParam");

  TBRDBParams other;
  EXPECT_EQ(ErrorText([&] { p->Assign(&other); }), "Cannot assign a TBRDBParams to a TBRDBParam");
  // A field refuses in the same form, with its actual class, TStringField, as the target.
  EXPECT_EQ(ErrorText([&] { F("Name")->Assign(&other); }), "Cannot assign a TBRDBParams to a TStringField");
}

// --- The older binary form ------------------------------------------------------------------------

// Builds the binary form of a parameter list.
class TBinaryList {
 public:
  // The count is written as given and never compared with the number of Param calls, so a test can
  // announce more entries than follow.
  explicit TBinaryList(int32_t count) { Int(count); }
  // One entry is the name's length, the name, a type byte, the value's length, the value, and the
  // null and bound flags. "Name" with "Ada\0" takes 4 + 4 + 1 + 4 + 4 + 1 + 1 = 19 bytes. An entry
  // of unknown type has no value part at all, not even a length.
  TBinaryList& Param(const std::string& name, data::TFieldType type, const std::string& value, bool null,
                     bool bound) {
    Int(static_cast<int32_t>(name.size()));
    bytes += name;
    bytes += static_cast<char>(type);
    if (type != data::ftUnknown) {
      Int(static_cast<int32_t>(value.size()));
      bytes += value;
    }
    bytes += static_cast<char>(null ? 1 : 0);
    bytes += static_cast<char>(bound ? 1 : 0);
    return *this;
  }
  TBinaryList& Int(int32_t v) {
    // Lowest byte first, whatever the machine's own order: 42 becomes 2A 00 00 00. The cast to
    // unsigned makes the shift of a negative number well defined, and -1 gives four FF bytes.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  std::string bytes;
};

// The constructor writes just its count, which is exactly the four bytes wanted here.
std::string Le32(int32_t v) { return TBinaryList(v).bytes; }

std::string Read(TBRDBParams& params, const std::string& bytes) {
  data::TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return ErrorText([&] { params.ReadBinaryData(s); });
}

TEST(ParamBinaryData, ReadsEveryKindOfEntry) {
  // "Gone" carries the value 7 together with a set null flag, and the flag must win. "Untyped"
  // checks that the reader expects no value there; a wrong step would shift everything read for
  // "Pic".
  const std::string good = TBinaryList(5)
                               .Param("Name", data::ftString, std::string("Ada\0", 4), false, true)
                               .Param("Qty", data::ftInteger, Le32(42), false, true)
                               .Param("Gone", data::ftInteger, Le32(7), true, true)
                               .Param("Untyped", data::ftUnknown, "", false, false)
                               .Param("Pic", data::ftGraphic, std::string("\x89PNG\0", 5), false, true)
                               .bytes;
  TBRDBParams params;
  ASSERT_EQ(Read(params, good), "(no error)");
  ASSERT_EQ(params.Count(), 5);
  EXPECT_EQ(params.Items(0)->Name(), "Name");
  // The stored length of 4 includes the terminator, which is not part of the string read back. The
  // graphic below keeps its final zero, as its bytes are data.
  EXPECT_EQ(params.Items(0)->AsString(), "Ada");
  EXPECT_EQ(params.Items(0)->DataType(), data::ftString);
  EXPECT_EQ(params.Items(1)->AsInteger(), 42);
  EXPECT_TRUE(params.Items(1)->Bound());
  EXPECT_TRUE(params.Items(2)->IsNull());
  EXPECT_EQ(params.Items(2)->DataType(), data::ftInteger);
  EXPECT_EQ(params.Items(3)->DataType(), data::ftUnknown);
  EXPECT_FALSE(params.Items(3)->Bound());
  EXPECT_EQ(params.Items(4)->Value().AsString(), std::string("\x89PNG\0", 5));
}

TEST(ParamBinaryData, HostileInputIsRefusedAndTheListKept) {
  const std::string good =
      TBinaryList(2).Param("A", data::ftString, std::string("x\0", 2), false, true).Param("B", data::ftInteger, Le32(1), false, true).bytes;
  struct TCase {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // The first group breaks lengths and counts, the last three use types that cannot be read.
  // 0x7FFFFFF0 lies 15 below the largest int32, so adding even a small position to it in 32 bits
  // would overflow. Not const, because the cuts are added below.
  std::vector<TCase> cases = {
      {"empty", "", "Stream read error"},
      {"negative count", Le32(-1), "Stream read error"},
      {"count beyond the bytes", Le32(1000000), "Stream read error"},
      {"name longer than the stream", TBinaryList(1).Int(0x7FFFFFF0).bytes + std::string(6, '\0'),
       "Stream read error"},
      {"negative name length", TBinaryList(1).Int(-5).bytes + std::string(6, '\0'), "Stream read error"},
      {"value longer than the stream",
       TBinaryList(1).Int(1).bytes + "v" + std::string(1, data::ftString) + Le32(1000) + "ab", "Stream read error"},
      {"unknown type byte", TBinaryList(1).Int(1).bytes + "t" + std::string(1, '\xC8') + Le32(0) + "\0\0",
       "Field 't' is of an unknown type"},
      {"large integer", TBinaryList(1).Param("L", data::ftLargeint, std::string(8, '\0'), false, true).bytes,
       "Large integer parameter values cannot be assigned or retrieved"},
      {"unsupported type", TBinaryList(1).Param("C", data::ftCursor, "", false, true).bytes,
       "Field 'C' is of an unsupported type"},
  };
  // Every cut of a good stream fails as a short read.
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"cut", good.substr(0, n), "Stream read error"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TBRDBParams params;
    // This entry must survive a failed read. The reader may therefore not change the list before
    // the whole stream has proved readable, even if the first entries were good.
    params.Add()->SetName("kept");
    EXPECT_EQ(Read(params, c.bytes), c.error);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Items(0)->Name(), "kept");
  }
}

}  // namespace
}  // namespace brask::components
