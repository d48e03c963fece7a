// Starting a new record as a copy of the current one on a local table:
// values and BLOB contents are copied (the BLOBs into new BLOBs of the
// copy), AutoInc fields stay null so that the append numbers them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "tests/platform/os/test_dir.h"

namespace brdb {
namespace {

TFieldDefinition Field(uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size, uint16_t phys,
                       uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = n;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  f.PhysicalSize = phys;
  f.Offset = offset;
  return f;
}

TEST(CloneRecordTest, CopiesValuesAndBlobsAndLeavesAutoIncNull) {
  brask::os::testing::TestDir dir;
  TDataEngine engine;
  engine.Activate("brdb.lck");
  TDataSession* session = engine.CreateSession<TDataSession>();
  TDataDirectory* db = session->OpenDatabase("db", dir.path(), false, false, false);
  TFormatTableDefinition def;
  def.Fields = {Field(1, "Id", kTypeInteger, kSubTypeAutoInc, 0, 4, 25), Field(2, "Name", kTypeString, 0, 10, 11, 30),
                Field(3, "Photo", kTypeBlob, kSubTypeGraphic, 0, 8, 42), Field(4, "Note", kTypeString, 0, 10, 11, 51)};
  def.Indexes = {MakeDefaultPrimaryIndex()};
  db->CloseTable(db->CreateTable("people", "people", false, def), false, false);
  auto c = std::make_unique<TDataCursor>(*db);
  c->SetTableName("people");
  c->OpenCursor();

  std::vector<uint8_t> rec(c->GetRecordSize());
  c->InitRecord(rec.data());
  c->SetFieldData(2, rec.data(), "Ada");
  int32_t size = c->OpenBlob(3, rec.data(), {.Mode = kBlobReadWrite});
  c->PutBlob(3, rec.data(), 0, "pixels", 6, false);
  c->AppendRecord(rec.data());
  c->FreeBlob(3, rec.data(), false);

  std::vector<uint8_t> copy(c->GetRecordSize(), 0xAA);
  c->SetToEnd();
  EXPECT_EQ(TDataCursor::kReadNoCurrent, c->CloneCurrentRecord(copy.data()));
  c->SetToBegin();
  ASSERT_EQ(0, c->GetNextRecord(nullptr));
  ASSERT_EQ(0, c->CloneCurrentRecord(copy.data()));

  bool isNull = false;
  c->GetFieldData(1, copy.data(), nullptr, isNull);
  EXPECT_TRUE(isNull);
  c->GetFieldData(4, copy.data(), nullptr, isNull);
  EXPECT_TRUE(isNull);
  char name[11] = {};
  c->GetFieldData(2, copy.data(), name, isNull);
  EXPECT_EQ("Ada", std::string(name));
  ASSERT_EQ(6, c->GetBlobSize(3, copy.data(), false));
  char pixels[6];
  c->GetBlob(3, copy.data(), 0, pixels, 6, false);
  EXPECT_EQ("pixels", std::string(pixels, 6));

  // The copy posts as a record of its own, with a new Id and its own chain.
  c->AppendRecord(copy.data());
  c->FreeBlob(3, copy.data(), false);
  c->SetToBegin();
  std::vector<int32_t> ids;
  std::vector<int32_t> chains;
  std::vector<uint8_t> r(c->GetRecordSize());
  while (c->GetNextRecord(r.data()) == 0) {
    int32_t id = 0;
    c->GetFieldData(1, r.data(), &id, isNull);
    ids.push_back(id);
    int32_t chain = 0;
    std::memcpy(&chain, r.data() + 43, 4);
    chains.push_back(chain);
    size = c->OpenBlob(3, r.data(), {.Mode = kBlobReadOnly});
    EXPECT_EQ(6, size);
    c->FreeBlob(3, r.data(), false);
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2}), ids);
  ASSERT_EQ(2u, chains.size());
  EXPECT_NE(chains[0], chains[1]);
  c.reset();
  engine.FreeSession(session);
}

}  // namespace
}  // namespace brdb
