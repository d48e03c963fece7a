// Two table objects (two sessions, each with its own caches) take turns
// writing one table: appends that split pages and move roots, and deletes
// that free records and keys. After every turn both see every key of every
// index. Write-back skips an index header that did not change and joins
// runs over clean cached pages, so a header change that was not written,
// or a stale page written over the other writer's, shows up here as lost
// or phantom keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_tree.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::testing::TTestRecord;

class SharedWriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Small pages, and long keys in ByName, so that pages fill and split quickly.
    TCreateTableArgs items = brask::testing::ParseTableDescription("Code:i,Name:s40;ByCode:Code:u,ByName:Name");
    items.IndexPageSize = 1024;
    db_.CreateTable("items", items);
    TDataSession* sessions[2] = {&db_.Session(), db_.Engine().CreateSession<TDataSession>()};
    dbs_[0] = &db_.Database();
    dbs_[1] = sessions[1]->OpenDatabase("db1", db_.Path(), false, false, false);
    for (int i = 0; i < 2; ++i) {
      sessions[i]->SetLockRetryCount(2);
      sessions[i]->SetLockWaitTime(1);
      cursors_[i] = std::make_unique<TDataCursor>(*dbs_[i]);
      cursors_[i]->SetTableName("items");
      cursors_[i]->OpenCursor();
    }
  }

  static void Append(TDataCursor& c, int32_t code) {
    // Names spread over the key space so that inserts land all over the tree.
    const std::string name = "item-" + std::to_string((code * 7919) % 100003) + "-" + std::to_string(code);
    TTestRecord(c).Set("Code", code).Set("Name", name).Append();
  }

  static bool DeleteCode(TDataCursor& c, int32_t code) {
    TTestRecord probe(c, false);
    probe.Set("Code", code);
    c.CheckTableChanges();
    c.SetCurrentIndex(1);
    TKey key{};
    c.BuildKey(probe.data(), key.data());
    TFindKeyArgs find;
    find.FromRawKey = true;
    find.Key = key.data();
    const bool found = c.FindKey(find);
    c.UnlockRead();
    if (!found) return false;
    std::vector<uint8_t> record = c.GetCurrentRecordBuffer();
    c.DeleteRecord(record.data());
    return true;
  }

  // Every index of c holds `expected` keys and is sound.
  static void ExpectKeys(TDataCursor& c, int64_t expected, const std::string& who) {
    c.CheckTableChanges();
    EXPECT_EQ(static_cast<int64_t>(c.GetRecordCount()), expected) << who;
    for (int32_t i = 0; i < c.IndexCount(); ++i) {
      c.SetCurrentIndex(i);
      std::string why;
      EXPECT_TRUE(c.VerifyIndex(&why)) << who << " index " << i << ": " << why;
      int64_t keys = 0;
      TTableTree t(c, i);
      for (bool ok = t->SeekFirst(); ok; ok = t->Step(true)) ++keys;
      EXPECT_EQ(keys, expected) << who << " index " << i;
    }
    c.SetCurrentIndex(0);
    c.UnlockRead();
  }

  brask::testing::TTempDatabase db_;
  TDataDirectory* dbs_[2] = {nullptr, nullptr};
  std::unique_ptr<TDataCursor> cursors_[2];
};

TEST_F(SharedWriteBackTest, AlternatingWritersSeeEachOthersKeys) {
  int32_t next = 1;
  int64_t live = 0;
  for (int turn = 0; turn < 6; ++turn) {
    TDataCursor& writer = *cursors_[turn % 2];
    const int32_t first = next;
    for (int i = 0; i < 150; ++i) Append(writer, next++);
    live += 150;
    // Deletes reach back into keys the other writer added.
    for (int32_t code = std::max(1, first - 140); code < next; code += 9)
      if (DeleteCode(writer, code)) --live;
    for (int who = 0; who < 2; ++who) ExpectKeys(*cursors_[who], live, "turn " + std::to_string(turn) + " cursor " + std::to_string(who));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace brdb
