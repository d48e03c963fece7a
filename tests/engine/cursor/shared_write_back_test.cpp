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
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "tests/platform/os/test_dir.h"

namespace brdb {
namespace {

using brask::os::testing::TestDir;

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t size, uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  SetFieldPhysicalSize(f);
  f.Offset = offset;
  return f;
}

TIndexDescriptor Index(const char* name, uint16_t field, bool unique, uint16_t keySize) {
  TIndexDescriptor d;
  d.Name = name;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = field;
  d.Unique = unique ? 1 : 0;
  d.KeySize = keySize;
  return d;
}

// items: 1 Code INTEGER, 2 Name VARCHAR(40); primary, ByCode (unique),
// ByName (long keys, so that pages fill and split quickly).
TFormatTableDefinition ItemsDefinition() {
  TFormatTableDefinition def;
  TFieldDefinition code = Field(1, "Code", kTypeInteger, 0, kRecordHeaderSize);
  TFieldDefinition name = Field(2, "Name", kTypeString, 40, static_cast<uint16_t>(code.Offset + 1 + code.PhysicalSize));
  def.Fields = {code, name};
  def.Indexes = {MakeDefaultPrimaryIndex(), Index("ByCode", 1, true, 5), Index("ByName", 2, false, 46)};
  return def;
}

class SharedWriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Activate("brdb.lck");
    for (int i = 0; i < 2; ++i) {
      TDataSession* s = engine_.CreateSession<TDataSession>();
      s->SetLockRetryCount(2);
      s->SetLockWaitTime(1);
      dbs_[i] = s->OpenDatabase("db" + std::to_string(i), dir_.path(), false, false, false);
      if (i == 0) {
        TDataTable* t = dbs_[0]->CreateTable("items", "items", false, ItemsDefinition());
        dbs_[0]->CloseTable(t, false, false);
      }
    }
    for (int i = 0; i < 2; ++i) {
      cursors_[i] = std::make_unique<TDataCursor>(*dbs_[i]);
      cursors_[i]->SetTableName("items");
      cursors_[i]->OpenCursor();
    }
  }

  static void Append(TDataCursor& c, int32_t code) {
    std::vector<uint8_t> r(c.GetRecordSize());
    c.InitRecord(r.data());
    // Names spread over the key space so that inserts land all over the tree.
    const std::string name = "item-" + std::to_string((code * 7919) % 100003) + "-" + std::to_string(code);
    c.SetFieldData(1, r.data(), &code);
    c.SetFieldData(2, r.data(), name.c_str());
    c.AppendRecord(r.data());
  }

  static bool DeleteCode(TDataCursor& c, int32_t code) {
    std::vector<uint8_t> probe(c.GetRecordSize(), 0);
    c.SetTableFieldData(1, probe.data(), &code);
    c.CheckTableChanges();
    c.SetCurrentIndex(1);
    TKey key{};
    c.BuildKey(probe.data(), key.data());
    const bool found = c.SeekExactKey(key.data());
    if (found) c.ReadCurrentRecord();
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
      for (bool ok = c.SeekFirst(); ok; ok = c.StepNextKey()) ++keys;
      EXPECT_EQ(keys, expected) << who << " index " << i;
    }
    c.SetCurrentIndex(0);
    c.UnlockRead();
  }

  TestDir dir_;
  TDataEngine engine_;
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
