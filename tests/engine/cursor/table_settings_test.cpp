// GetTableSettings: what a table was created with and its sequences, read
// through the cursor, as the tools read them to restructure a table.
#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_settings.h"
#include "engine/public/table_definition.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

// Creates a table with a distinct value in each setting, so that two swapped fields would fail a
// comparison, then reads the settings back through one open cursor before and after two appends.
TEST(TableSettingsTest, GivesTheCreatedSettingsAndFollowsAppends) {
  brask::testing::TTempDatabase db;
  TCreateTableArgs args = brask::testing::ParseTableDescription("Name:s10,Value:i");
  args.UserMajorVersion = 3;
  args.UserMinorVersion = 7;
  args.Description = "people";
  args.IndexPageSize = 8192;
  args.BlobBlockSize = 1024;
  args.LastAutoIncValue = 41;
  db.CreateTable("items", args);

  auto c = db.Open("items", true);
  // Held by value as the baseline: the check after the appends starts from this LastRecordID.
  const TTableSettings before = GetTableSettings(*c);
  // LocaleId and Encrypted are not set in the arguments above, so these two checks cover what a
  // table gets by default.
  EXPECT_EQ(before.LocaleId, 0u);
  EXPECT_EQ(before.UserMajorVersion, 3);
  EXPECT_EQ(before.UserMinorVersion, 7);
  EXPECT_EQ(before.Description, "people");
  EXPECT_EQ(before.IndexPageSize, 8192u);
  EXPECT_EQ(before.BlobBlockSize, 1024u);
  EXPECT_FALSE(before.Encrypted);
  EXPECT_EQ(before.LastAutoIncValue, 41u);

  brask::testing::TTestRecord(*c).Set("Name", "a").Set("Value", 1).Append();
  brask::testing::TTestRecord(*c).Set("Name", "b").Set("Value", 2).Append();
  // One NextTableSequence step for each of the two appends. Stepping from the earlier value means
  // the test assumes neither a starting RecordID nor that the next one is simply one higher.
  EXPECT_EQ(GetTableSettings(*c).LastRecordID, NextTableSequence(NextTableSequence(before.LastRecordID)));
}

}  // namespace
}  // namespace brdb
