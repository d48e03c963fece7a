// Starting a new record as a copy of the current one on a local table:
// values and BLOB contents are copied (the BLOBs into new BLOBs of the
// copy), AutoInc fields stay null so that the append numbers them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/format_io.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::testing::TTestRecord;

TEST(CloneRecordTest, CopiesValuesAndBlobsAndLeavesAutoIncNull) {
  brask::testing::TTempDatabase db;
  db.CreateTable("people", "Id:a,Name:s10,Photo:g,Note:s10");
  auto c = db.Open("people");

  TTestRecord rec(*c);
  rec.Set("Name", "Ada");
  int32_t size = c->OpenBlob(3, rec.data(), {.Mode = kBlobReadWrite});
  c->PutBlob(3, rec.data(), 0, "pixels", 6, false);
  rec.Append();
  c->FreeBlob(3, rec.data(), false);

  TTestRecord copy(*c, false);
  copy.bytes().assign(copy.bytes().size(), 0xAA);
  c->SetToEnd();
  EXPECT_EQ(TDataCursor::kReadNoCurrent, c->CloneCurrentRecord(copy.data()));
  c->SetToBegin();
  ASSERT_EQ(0, c->GetNextRecord(nullptr));
  ASSERT_EQ(0, c->CloneCurrentRecord(copy.data()));

  EXPECT_TRUE(copy.IsNull("Id"));
  EXPECT_TRUE(copy.IsNull("Note"));
  EXPECT_EQ("Ada", copy.Text("Name"));
  ASSERT_EQ(6, c->GetBlobSize(3, copy.data(), false));
  char pixels[6];
  c->GetBlob(3, copy.data(), 0, pixels, 6, false);
  EXPECT_EQ("pixels", std::string(pixels, 6));

  // The copy posts as a record of its own, with a new Id and its own chain.
  copy.Append();
  c->FreeBlob(3, copy.data(), false);
  c->SetToBegin();
  std::vector<int64_t> ids;
  std::vector<uint32_t> chains;
  // The stored BLOB reference (first block) follows the field's null byte.
  const uint16_t photoAt = c->GetFieldDefinitionByName("Photo").Offset + 1;
  TTestRecord r(*c, false);
  while (c->GetNextRecord(r.data()) == 0) {
    ids.push_back(r.Int("Id"));
    chains.push_back(fmt::GetU32(r.data() + photoAt));
    size = c->OpenBlob(3, r.data(), {.Mode = kBlobReadOnly});
    EXPECT_EQ(6, size);
    c->FreeBlob(3, r.data(), false);
  }
  EXPECT_EQ((std::vector<int64_t>{1, 2}), ids);
  ASSERT_EQ(2u, chains.size());
  EXPECT_NE(chains[0], chains[1]);
}

}  // namespace
}  // namespace brdb
