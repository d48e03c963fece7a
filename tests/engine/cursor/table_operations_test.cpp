// Index management and table operations on real table files: the
// definition checks and their errors, adding indexes with duplicate
// handling, deleting indexes, and create / delete / rename / empty /
// optimise / copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/storage/table_swap.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "platform/os/env.h"
#include "platform/os/fault_env.h"
#include "platform/os/posix_env.h"
#include "support/test_dir.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::StoredRecord;

using brask::os::testing::TestDir;
using brask::testing::ParseFieldDescription;
using brask::testing::ParseTableDescription;
using brask::testing::TTestRecord;

// Returns the engine error code that f throws, or 0 when f returns normally, so an expected 0 in
// these tests means the call must succeed. Other exception types are not caught and fail the test.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Fills the key fields from the front and leaves the remaining slots at the descriptor's defaults.
// The list is not checked here, so tests can also build descriptors the engine must refuse, such
// as one with no key field or with thirty.
TIndexDescriptor Index(const std::string& name, std::vector<uint16_t> fields, bool unique) {
  TIndexDescriptor d;
  d.Name = name;
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  d.Unique = unique ? 1 : 0;
  return d;
}

// Field numbers count from 1: Name is 1, Value is 2 and the BLOB Notes is 3. Indexes[0] is the
// default primary index and Indexes[1] is ByName, which is why the cases below change Indexes[1].
TCreateTableArgs ItemsArgs() { return ParseTableDescription("Name:s10,Value:i,Notes:m;ByName:Name"); }

// The helpers share one temporary database per test. Cursors are handed out closed, because
// create, delete, rename, optimise and the recovery checks depend on whether and when a test opens
// the table.
class TableOpsTest : public ::testing::Test {
 protected:
  // The cursor is exclusive unless a test asks otherwise, since the operations that change a
  // table's structure refuse a shared one with BRDB_NEEDEXCLACCESS.
  std::unique_ptr<TDataCursor> Cursor(const std::string& table = "items", bool exclusive = true) {
    return db_.NewCursor(table, exclusive);
  }
  // The cursor is a temporary that dies at the end of the statement, so nothing holds the table
  // when the test opens its own cursor.
  void Create(const TCreateTableArgs& args, const std::string& table = "items") { Cursor(table)->CreateTable(args); }
  // Rows are added in list order, which fixes their physical order and RecordIDs in a new table:
  // the first row gets 1, the second 2. Notes is left unset.
  void Append(TDataCursor& c, const std::vector<std::pair<std::string, int32_t>>& rows) {
    for (const auto& [n, v] : rows) TTestRecord(c).Set("Name", n).Set("Value", v).Append();
  }
  // Values in the order of the current index.
  static std::vector<int32_t> Values(TDataCursor& c) {
    std::vector<int32_t> out;
    // Starting from the beginning discards the caller's position, so a test that needs a current
    // record must move to one after this call.
    c.SetToBegin();
    // Any result other than kReadOk ends the list, so a scan that stops early shows up as missing
    // values in the caller's comparison.
    while (c.GetNextRecord(nullptr) == TDataCursor::kReadOk) {
      out.push_back(static_cast<int32_t>(TTestRecord(c, c.GetCurrentRecordBuffer().data()).Int("Value")));
    }
    return out;
  }
  // Values in physical order.
  static std::vector<int32_t> PhysicalValues(TDataCursor& c) {
    std::vector<int32_t> out;
    // Record numbers start at 1, so the last number is part of the range.
    for (int32_t n = 1; n <= c.GetLastRecordNumber(); ++n) {
      out.push_back(static_cast<int32_t>(TTestRecord(c, StoredRecord(c, n).data()).Int("Value")));
    }
    return out;
  }
  // Checks every index in two ways: its own structure through VerifyIndex, then a full scan whose
  // length must equal the table's record count. The scan catches an index that is well formed but
  // lacks a record. Index 0 is current afterwards and the old position is lost.
  void ExpectIndexesSound(TDataCursor& c) {
    for (int32_t i = 0; i < c.IndexCount(); ++i) {
      c.SetCurrentIndex(i);
      std::string why;
      EXPECT_TRUE(c.VerifyIndex(&why)) << "index " << i << ": " << why;
      EXPECT_EQ(static_cast<uint32_t>(Values(c).size()), c.GetRecordCount()) << "index " << i;
    }
    // Callers go on with the primary index whatever was current before.
    c.SetCurrentIndex(0);
  }

  brask::testing::TTempDatabase db_;
};

// Each case spoils or stretches one aspect of a fresh items definition and names the code expected
// from CreateTable. Limits come in pairs where possible, such as 1024 fields accepted and 1025
// refused, so a check that is off by one fails.
TEST_F(TableOpsTest, CreateTableChecksSettingsFieldsAndIndexes) {
  struct Case {
    const char* what;
    std::function<void(TCreateTableArgs&)> change;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"no fields", [](TCreateTableArgs& a) { a.Fields.clear(); a.Indexes.resize(1); }, BRDB_FLDLIMIT},
      {"1025 fields", [](TCreateTableArgs& a) {
         a.Fields.clear();
         // Dropping ByName leaves only the default primary index, so the result depends on the
         // number of fields alone.
         a.Indexes.resize(1);
         for (uint16_t i = 1; i <= 1025; ++i)
           a.Fields.push_back(ParseFieldDescription(i, "F" + std::to_string(i) + ":h"));
       }, BRDB_FLDLIMIT},
      {"1024 fields", [](TCreateTableArgs& a) {
         a.Fields.clear();
         a.Indexes.resize(1);
         for (uint16_t i = 1; i <= 1024; ++i)
           a.Fields.push_back(ParseFieldDescription(i, "F" + std::to_string(i) + ":h"));
       }, 0},
      {"string 512", [](TCreateTableArgs& a) { a.Fields[0].Size = 512; }, 0},
      {"string 513", [](TCreateTableArgs& a) { a.Fields[0].Size = 513; }, BRDB_INVALIDFLDTYPE},
      {"wide 257", [](TCreateTableArgs& a) { a.Fields[0].Size = 257; a.Fields[0].SubType = kSubTypeWideChar; }, BRDB_INVALIDFLDTYPE},
      {"type 0", [](TCreateTableArgs& a) { a.Fields[1].DataType = 0; }, BRDB_INVALIDFLDTYPE},
      {"same number", [](TCreateTableArgs& a) { a.Fields[1].FieldNumber = 1; }, BRDB_INVALIDFLDTYPE},
      {"recordid", [](TCreateTableArgs& a) { a.Fields[1].Name = " recordid "; }, BRDB_INVALIDFIELDNAME},
      {"names differ in case", [](TCreateTableArgs& a) { a.Fields[1].Name = "NAME"; }, BRDB_INVALIDFIELDNAME},
      {"name starts with digit", [](TCreateTableArgs& a) { a.Fields[1].Name = "1x"; }, BRDB_INVALIDFIELDNAME},
      {"bad default", [](TCreateTableArgs& a) { a.Fields[1].DefaultValue = "abc"; }, BRDB_INVALIDVCHKSTRUCT},
      {"compressed integer", [](TCreateTableArgs& a) { a.Fields[1].Compression = 5; }, BRDB_INVALIDFLDTYPE},
      {"page 1020 rounds to 1024", [](TCreateTableArgs& a) { a.IndexPageSize = 1020; }, 0},
      {"page 16385", [](TCreateTableArgs& a) { a.IndexPageSize = 16385; }, BRDB_INDEXLIMIT},
      {"block 32", [](TCreateTableArgs& a) { a.BlobBlockSize = 32; }, BRDB_BLOBLIMIT},
      {"blank password", [](TCreateTableArgs& a) { a.Encrypted = true; a.Password = "   "; }, BRDB_INVALIDPASSWORD},
      {"129-character password", [](TCreateTableArgs& a) { a.Encrypted = true; a.Password = std::string(129, 'p'); }, BRDB_INVALIDPASSWORD},
      {"bad index name", [](TCreateTableArgs& a) { a.Indexes[1].Name = "9x"; }, BRDB_INVALIDINDEXNAME},
      {"duplicate index name", [](TCreateTableArgs& a) { a.Indexes.push_back(Index(" byname", {2}, true)); }, BRDB_INDEXEXISTS},
      {"unknown key field", [](TCreateTableArgs& a) { a.Indexes[1].KeyFields[0] = 9; }, BRDB_INVALIDIDXDESC},
      {"gap in key fields", [](TCreateTableArgs& a) { a.Indexes[1].KeyFields[2] = 2; }, BRDB_INVALIDIDXDESC},
      {"BLOB key field", [](TCreateTableArgs& a) { a.Indexes[1].KeyFields[0] = 3; }, BRDB_SEARCHCOLREQD},
      {"full-text on integer", [](TCreateTableArgs& a) { a.FullText.KeyFields[0] = 2; }, BRDB_SEARCHCOLREQD},
      {"key over a third of the page", [](TCreateTableArgs& a) {
         // A string of size n takes n + 2 key bytes and the limit here is 1011 / 3 = 337, so 340
         // gives 342 and is refused.
         a.IndexPageSize = 1024;
         a.Fields[0].Size = 340;  // 342 key bytes > 1011 / 3
       }, BRDB_INVALIDKEY},
      {"key of exactly a third of the page", [](TCreateTableArgs& a) {
         a.IndexPageSize = 1024;
         // A unique key carries no RecordID suffix. With those 4 bytes the key would be 341
         // instead of 337 and would be refused.
         a.Indexes[1].Unique = 1;
         a.Fields[0].Size = 335;  // 337 key bytes = 1011 / 3
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCreateTableArgs a = ItemsArgs();
    c.change(a);
    // All cases create the same table "t". Without overwriting, every case after the first
    // accepted one would meet BRDB_TABLEEXISTS instead of its own result.
    a.Overwrite = true;
    EXPECT_EQ(CodeOf([&] { Create(a, "t"); }), c.code);
  }
}

TEST_F(TableOpsTest, KeySizeLimitsAtTheLargestPage) {
  // Seven strings of 512 (514 key bytes each) and one more string.
  auto args = [](uint16_t lastSize, bool unique) {
    TCreateTableArgs a;
    a.IndexPageSize = 16384;
    TIndexDescriptor d;
    d.Name = "Wide";
    d.Unique = unique ? 1 : 0;
    for (uint16_t i = 1; i <= 8; ++i) {
      const uint16_t size = i == 8 ? lastSize : 512;
      a.Fields.push_back(ParseFieldDescription(i, "F" + std::to_string(i) + ":s" + std::to_string(size)));
      // Key slots count from 0 while field numbers count from 1.
      d.KeyFields[i - 1u] = i;
    }
    // The default-constructed descriptor takes the primary index's place at position 0, so Wide
    // becomes the first secondary index.
    a.Indexes = {TIndexDescriptor(), d};
    a.Overwrite = true;
    return a;
  };
  // The seven long strings give 7 x 514 = 3598 bytes and the last adds 506 + 2, making 4106. A
  // non-unique key also pays 4 bytes for the RecordID: size 503 reaches 4107 and fails, size 502
  // reaches 4106 and passes. This cap is tighter than a third of the page, which would be over
  // 5000 bytes.
  EXPECT_EQ(CodeOf([&] { Create(args(506, true), "w"); }), 0);               // 4106
  EXPECT_EQ(CodeOf([&] { Create(args(503, false), "w"); }), BRDB_INVALIDKEY);  // 4103 + 4
  EXPECT_EQ(CodeOf([&] { Create(args(502, false), "w"); }), 0);               // 4102 + 4
  // A key of 302 bytes would fit within a third of a 4096-byte page, yet 8192 is expected: the
  // calculated size leaves more room than the key limit demands.
  EXPECT_EQ(CalcIndexPageSize({ParseFieldDescription(1, "A:s300")}, {Index("", {1}, true)}), 8192u);
  EXPECT_EQ(CalcIndexPageSize({ParseFieldDescription(1, "A:s10")}, {TIndexDescriptor()}), 4096u);
}

TEST_F(TableOpsTest, CreatePreconditionsAndOverwrite) {
  Create(ItemsArgs());
  EXPECT_EQ(CodeOf([&] { Create(ItemsArgs()); }), BRDB_TABLEEXISTS);
  TCreateTableArgs a = ItemsArgs();
  a.Overwrite = true;
  EXPECT_EQ(CodeOf([&] { Create(a); }), 0);
  // The table "other" does not exist, so only the shared cursor can be the reason for the refusal.
  EXPECT_EQ(CodeOf([&] { Cursor("other", false)->CreateTable(ItemsArgs()); }), BRDB_NEEDEXCLACCESS);
  auto c = Cursor();
  c->OpenCursor();
  EXPECT_EQ(c->GetCursorFieldCount(), 3);
  EXPECT_TRUE(c->IsDefaultPrimaryIndex());
  EXPECT_EQ(c->GetSecondaryIndexCount(), 1);
  EXPECT_EQ(c->GetIndexDefinition(1).KeySize, 16);  // 10 + 1 + 1 + RecordID suffix
}

TEST_F(TableOpsTest, SelectIndexesByNameAndNumber) {
  Create(ItemsArgs());
  auto c = Cursor();
  c->OpenCursor();
  Append(*c, {{"b", 2}, {"a", 1}, {"c", 3}});
  // Index names are matched without regard to case.
  c->SetIndexName("BYNAME");
  EXPECT_EQ(c->GetCurrentIndex(), 1);
  EXPECT_EQ(Values(*c), (std::vector<int32_t>{1, 2, 3}));
  // Values() ran to the end, so the test moves back and reads one record to have a current one:
  // "a", the first by name.
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(nullptr), TDataCursor::kReadOk);
  // A failed selection must leave the current index as it was, which the next check confirms.
  EXPECT_EQ(CodeOf([&] { c->SetIndexName("Nope"); }), BRDB_INVALIDINDEXNAME);
  EXPECT_EQ(c->GetCurrentIndex(), 1);
  // An empty name selects the primary index.
  c->SetIndexName("");
  EXPECT_EQ(c->GetCurrentIndex(), 0);
  // The current record was found again in the new order.
  EXPECT_FALSE(c->IsBof());
  // "a" comes first by name but was appended second, so in RecordID order its position is 2.
  EXPECT_EQ(c->GetPhysicalPosition(), 2);
  c->SetIndexNo(1);
  EXPECT_EQ(c->GetIndexName(), "ByName");
}

// Serves both ways: it collects the calls LostRoutine receives and holds the replies it gives. A
// false answer halts the operation, and stop set to true lets it go on without further questions.
struct LostLog {
  std::vector<std::pair<int32_t, std::string>> calls;
  bool answer = true;
  bool stop = false;
};
// The user pointer must be the LostLog registered with the callback. The replies go back through
// the two reference parameters.
void LostRoutine(void* user, int32_t cause, const std::string& context, bool& cont, bool& stopAsking) {
  auto* log = static_cast<LostLog*>(user);
  log->calls.emplace_back(cause, context);
  cont = log->answer;
  stopAsking = log->stop;
}
void ProgressRoutine(void* user, int32_t percent) { static_cast<std::vector<int32_t>*>(user)->push_back(percent); }

// The four modes are: 0 agrees to every loss, 1 refuses the first, 2 sets no callback at all, and
// 3 agrees once and asks not to be consulted again. Only mode 1 keeps the table as it was; the
// others end with the index built and the duplicates gone.
TEST_F(TableOpsTest, AddUniqueIndexOverDuplicatesRemovesRecordsOrRestores) {
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    TCreateTableArgs a = ItemsArgs();
    // The table of the previous mode is still there, so each round has to replace it.
    a.Overwrite = true;
    Create(a);
    auto c = Cursor();
    c->OpenCursor();
    // Value 1 occurs in three rows. A unique index on Value keeps one of them, so two records go
    // and three of the five remain.
    Append(*c, {{"a", 1}, {"b", 2}, {"c", 1}, {"d", 3}, {"e", 1}});
    LostLog log;
    std::vector<int32_t> progress;
    c->SetProgressCallback(&progress, ProgressRoutine);
    if (mode == 1) log.answer = false;
    if (mode == 3) log.stop = true;
    // Without a callback nobody is asked and the duplicates are removed as if every loss had been
    // accepted.
    if (mode != 2) c->SetDataLostCallback(&log, LostRoutine);
    c->AddSecondaryIndex(Index("ByValue", {2}, true), false);
    // Adding an index leaves the cursor before the first record on the primary index, whether the
    // index was built or given up.
    EXPECT_TRUE(c->IsBof());
    EXPECT_EQ(c->GetCurrentIndex(), 0);
    if (mode == 1) {
      // Stopped at the first duplicate: index file restored, nothing removed.
      EXPECT_EQ(log.calls.size(), 1u);
      EXPECT_EQ(c->GetSecondaryIndexCount(), 1);
      EXPECT_EQ(c->GetRecordCount(), 5u);
    } else {
      if (mode == 0) {
        ASSERT_EQ(log.calls.size(), 2u);
        // The callback gets cause 1 and the name of the index that is being built.
        EXPECT_EQ(log.calls[0], std::make_pair(1, std::string("ByValue")));
      }
      if (mode == 3) {
        EXPECT_EQ(log.calls.size(), 1u);  // stop asking: the second goes silently
      }
      EXPECT_EQ(c->GetSecondaryIndexCount(), 2);
      EXPECT_EQ(c->GetRecordCount(), 3u);
      c->SetIndexName("ByValue");
      EXPECT_EQ(Values(*c), (std::vector<int32_t>{1, 2, 3}));
      EXPECT_EQ(progress.back(), 100);
    }
    ExpectIndexesSound(*c);
    // The saved copy of the index file must be gone after success and after a restore alike.
    EXPECT_FALSE(db_.Engine().Files().FileExists(db_.Dir().path() + "/items.ibk", false));
    c->CloseCursor(false);
  }
}

TEST_F(TableOpsTest, AddIndexErrors) {
  TCreateTableArgs a = ItemsArgs();
  // The small page brings the key limit down to 337 bytes, so thirty 12-byte keys, 360 bytes in
  // all, exceed it.
  a.IndexPageSize = 1024;
  Create(a);
  {
    // The shared cursor lives in its own block so that it is gone before the exclusive open below.
    auto shared = Cursor("items", false);
    shared->OpenCursor();
    EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(Index("X", {2}, true), false); }), BRDB_NEEDEXCLACCESS);
  }
  auto c = Cursor();
  c->OpenCursor();
  Append(*c, {{"a", 1}});
  // The name alone decides: ByName is taken even though the new index has another key field.
  EXPECT_EQ(CodeOf([&] { c->AddSecondaryIndex(Index("ByName", {2}, true), false); }), BRDB_INDEXEXISTS);
  EXPECT_EQ(CodeOf([&] { c->AddSecondaryIndex(Index("", {2}, true), false); }), BRDB_INDEXNAMEREQUIRED);
  EXPECT_EQ(CodeOf([&] { c->AddSecondaryIndex(Index("B", {3}, true), false); }), BRDB_SEARCHCOLREQD);
  EXPECT_EQ(CodeOf([&] { c->AddSecondaryIndex(Index("E", {}, true), false); }), BRDB_INVALIDKEY);
  std::vector<uint16_t> many(30, 1);  // 30 x 12 key bytes > 1011 / 3
  EXPECT_EQ(CodeOf([&] { c->AddSecondaryIndex(Index("Big", many, false), false); }), BRDB_INVALIDKEY);
  // A table has one primary index. Adding one replaces the default, but a primary index the user
  // defined is not replaced by a second call.
  c->AddPrimaryIndex(Index("", {2}, true), false);
  EXPECT_FALSE(c->IsDefaultPrimaryIndex());
  EXPECT_EQ(CodeOf([&] { c->AddPrimaryIndex(Index("", {1}, true), false); }), BRDB_PRIMARYKEYREDEFINE);
  // I2 to I30 are 29 indexes and ByName makes 30, the most a table may have, so I31 is refused.
  for (int i = 2; i <= 30; ++i) c->AddSecondaryIndex(Index("I" + std::to_string(i), {2}, false), false);
  EXPECT_EQ(c->GetSecondaryIndexCount(), 30);
  EXPECT_EQ(CodeOf([&] { c->AddSecondaryIndex(Index("I31", {2}, false), false); }), BRDB_INDEXLIMIT);
  ExpectIndexesSound(*c);
}

TEST_F(TableOpsTest, DeleteIndexesRebuildsTheDefaultPrimaryIndex) {
  Create(ItemsArgs());
  auto c = Cursor();
  c->OpenCursor();
  Append(*c, {{"b", 20}, {"a", 10}, {"c", 30}});
  c->DeleteAllIndexes();  // only the default primary and one secondary
  EXPECT_EQ(c->GetSecondaryIndexCount(), 0);
  c->DeleteAllIndexes();  // nothing left to do
  c->AddPrimaryIndex(Index("", {2}, true), false);
  c->AddSecondaryIndex(Index("ByName", {1}, false), false);
  c->AddSecondaryIndex(Index("ByValue2", {2}, false), false);
  // Taken while the primary index and two secondary ones exist, as the mark the file must not pass
  // later.
  const int32_t pagesBefore = c->GetIndexPageCount();
  EXPECT_EQ(CodeOf([&] { c->DeleteIndex("none"); }), BRDB_INVALIDINDEXNAME);
  // Deleting matches names as loosely as creating does: surrounding blanks and case do not count.
  c->DeleteIndex(" byname ");
  EXPECT_EQ(c->GetSecondaryIndexCount(), 1);
  // The indexes behind a deleted one move up, so ByValue2 goes from number 2 to number 1.
  EXPECT_EQ(c->GetIndexDefinition(1).Name, "ByValue2");
  // Without a user primary index the table falls back to the default one, which is rebuilt over
  // all records. No record may be lost in the exchange.
  c->DeleteIndex("");  // the user primary index
  EXPECT_TRUE(c->IsDefaultPrimaryIndex());
  EXPECT_EQ(c->GetRecordCount(), 3u);
  ExpectIndexesSound(*c);
  // Freed pages are reused rather than the file growing.
  c->AddSecondaryIndex(Index("Again", {1}, false), false);
  EXPECT_LE(c->GetIndexPageCount(), pagesBefore);
  auto shared = Cursor("items", false);
  // The exclusive cursor has to close first. The shared cursor already exists but does not hold
  // the table until it is opened.
  c->CloseCursor(false);
  shared->OpenCursor();
  EXPECT_EQ(CodeOf([&] { shared->DeleteIndex("Again"); }), BRDB_NEEDEXCLACCESS);
}

TEST_F(TableOpsTest, DeleteRenameEmpty) {
  Create(ItemsArgs());
  auto c = Cursor();
  c->OpenCursor();
  Append(*c, {{"a", 1}, {"b", 2}});
  EXPECT_EQ(CodeOf([&] { c->DeleteTable(); }), BRDB_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { c->RenameTable("x"); }), BRDB_TABLEOPEN);
  // Unlike delete and rename, emptying works through the open cursor, and it keeps the definition
  // with its secondary index.
  c->EmptyTable();
  EXPECT_EQ(c->GetRecordCount(), 0u);
  EXPECT_EQ(c->GetSecondaryIndexCount(), 1);
  Append(*c, {{"z", 9}});
  ExpectIndexesSound(*c);
  c->CloseCursor(false);
  c->RenameTable("renamed");
  // Renaming moves the table's files but not the cursor, which still names "items". The delete
  // that follows therefore finds no file.
  EXPECT_EQ(c->GetTableName(), "items");
  EXPECT_EQ(CodeOf([&] { c->DeleteTable(); }), BRDB_OSENOENT);
  auto r = Cursor("renamed");
  r->OpenCursor();
  EXPECT_EQ(r->GetRecordCount(), 1u);
  r->CloseCursor(false);
  r->DeleteTable();
  EXPECT_FALSE(db_.Database().TableExists("renamed", false, false));
  auto shared = Cursor("renamed", false);
  // Only the failure counts here, not which code reports it.
  EXPECT_NE(CodeOf([&] { shared->OpenCursor(); }), 0);
}

// Optimise works on a closed cursor and leaves it closed, on failure as well as on success. The
// records are appended as 4, 2, 1, 3, so the order 1, 2, 3, 4 afterwards can only come from the
// rewrite.
TEST_F(TableOpsTest, OptimiseRewritesInIndexOrderWithOrWithoutBackups) {
  Create(ItemsArgs());
  {
    auto c = Cursor();
    c->OpenCursor();
    Append(*c, {{"d", 4}, {"b", 2}, {"a", 1}, {"c", 3}});
  }
  const std::string base = db_.Dir().path() + "/items";
  auto c = Cursor();
  EXPECT_EQ(CodeOf([&] { Cursor("items", false)->OptimizeTable("", false); }), BRDB_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { c->OptimizeTable("nope", false); }), BRDB_INVALIDINDEXNAME);
  EXPECT_FALSE(c->IsCursorOpen());
  c->OptimizeTable("ByName", false);
  EXPECT_FALSE(c->IsCursorOpen());
  TFileRegistries& files = db_.Engine().Files();
  for (const char* ext : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(files.FileExists(base + ext, false)) << ext;
  c->OpenCursor();
  // Natural order now follows the names.
  EXPECT_EQ(PhysicalValues(*c), (std::vector<int32_t>{1, 2, 3, 4}));
  // The last RecordID is still 4 after the rewrite, so the next append cannot take a number
  // already in use.
  EXPECT_EQ(c->DataFile().GetLastRecordID(), 4u);
  ExpectIndexesSound(*c);
  EXPECT_EQ(CodeOf([&] { c->OptimizeTable("", true); }), BRDB_TABLEOPEN);
  c->CloseCursor(false);
  // Without backup the old backups stay as they were, no new ones appear
  // and no work table is left.
  files.DeleteFile(base + ".dbk", false);
  files.DeleteFile(base + ".ibk", false);
  files.DeleteFile(base + ".bbk", false);
  c->OptimizeTable("", true);
  for (const char* ext : {".dbk", ".ibk", ".bbk", ".swp"}) EXPECT_FALSE(files.FileExists(base + ext, false)) << ext;
  std::vector<std::string> tables;
  db_.Database().ListTables(tables);
  // A work table left behind would be listed here beside items.
  EXPECT_EQ(tables, std::vector<std::string>{"items"});
}

// Builds by hand the state between two renames of a swap and lets OpenCursor finish it. The table
// has two records and the work table one, so the record count tells which set of files is in
// place.
TEST_F(TableOpsTest, InterruptedSwapIsFinishedOnOpen) {
  Create(ItemsArgs());
  {
    auto c = Cursor();
    c->OpenCursor();
    Append(*c, {{"a", 1}, {"b", 2}});
  }
  // Work tables are named by the unique-name routine: digits.
  Create(ItemsArgs(), "40961");
  {
    auto w = Cursor("40961");
    w->OpenCursor();
    Append(*w, {{"n", 7}});
  }
  TFileRegistries& files = db_.Engine().Files();
  const std::string d = db_.Dir().path() + "/";
  const TTableFileSet cur{d + "items.dat", d + "items.idx", d + "items.blb"};
  const TTableFileSet work{d + "40961.dat", d + "40961.idx", d + "40961.blb"};
  const TTableFileSet bak{d + "items.dbk", d + "items.ibk", d + "items.bbk"};
  // A crash right after the data file was swapped: index and BLOB file of
  // the old set still in place, the journal present.
  auto* env = brask::os::Env::Default();
  const std::string journal = d + "items.swp";
  const std::string text = "BRDB table swap 1\n40961.dat\n40961.idx\n40961.blb\n1\nend\n";
  auto h = env->CreateFile(journal, {});
  ASSERT_EQ(env->WriteFile(h, text.data(), static_cast<int64_t>(text.size()), 0), static_cast<int64_t>(text.size()));
  env->CloseFile(h);
  // The data file alone is moved, old to backup and new into place. The index and BLOB files that
  // go with the new data still carry their work names.
  ASSERT_EQ(files.RenameFile(cur.Data, false, bak.Data), 0);
  ASSERT_EQ(files.RenameFile(work.Data, false, cur.Data), 0);
  auto c = Cursor();
  c->OpenCursor();
  // One record means the work table's data, and the index check below proves that the matching
  // index file followed it.
  EXPECT_EQ(c->GetRecordCount(), 1u);
  ExpectIndexesSound(*c);
  EXPECT_FALSE(env->FileExists(journal));
  // The old index file was moved by the recovery itself, not by the test.
  EXPECT_TRUE(files.FileExists(bak.Index, false));
  c->CloseCursor(false);
  // A journal cut short is ignored (the swap had not begun).
  h = env->CreateFile(journal, {});
  // Thirty bytes cover the 18-byte heading, the 10-byte data file line and "40" of the index name.
  // The closing "end" is missing, which marks the journal as incomplete.
  env->WriteFile(h, text.data(), 30, 0);
  env->CloseFile(h);
  // An ignored journal still has to be removed, and the table must open with the contents it had.
  c->OpenCursor();
  EXPECT_EQ(c->GetRecordCount(), 1u);
  EXPECT_FALSE(env->FileExists(journal));
  c->CloseCursor(false);
  // A journal naming a file outside the directory is ignored too.
  const std::string hostile = "BRDB table swap 1\n../x.dat\n40961.idx\n40961.blb\n1\nend\n";
  h = env->CreateFile(journal, {});
  env->WriteFile(h, hostile.data(), static_cast<int64_t>(hostile.size()), 0);
  env->CloseFile(h);
  c->OpenCursor();
  EXPECT_EQ(c->GetRecordCount(), 1u);
}

// What a process that died during an optimise, alter or restore left of
// its work files is removed when the table is opened next, unless the
// operation still holds its list.
TEST_F(TableOpsTest, WorkFilesOfADeadOperationGoOnTheNextOpen) {
  Create(ItemsArgs());
  auto* env = brask::os::Env::Default();
  const std::string d = db_.Dir().path() + "/";
  db_.Dir().Write("12345.rst", "image");
  db_.Dir().Write("40962.dat", "work");
  db_.Dir().Write("keep.dat", "not listed");
  // The last line was cut short by the crash; "../" never leaves the
  // directory.
  db_.Dir().Write("items.wrk", "12345.rst\n40962.dat\n40963.idx\n../keep.dat\n4096");
  {
    // Held by a running operation: left alone.
    brask::os::OpenFlags exclusive;
    // An exclusive handle on the list is the sign of a running operation. The open below must
    // succeed all the same, without touching the list or the files it names.
    exclusive.Exclusive = true;
    const auto held = env->OpenFile(d + "items.wrk", exclusive);
    ASSERT_NE(held, brask::os::kInvalidHandle);
    Cursor()->OpenCursor();
    // Closing the handle gives up the claim, so the next open may clean up.
    env->CloseFile(held);
    EXPECT_TRUE(db_.Dir().Exists("12345.rst"));
    EXPECT_TRUE(db_.Dir().Exists("items.wrk"));
  }
  auto c = Cursor();
  c->OpenCursor();
  // 40963.idx is listed but was never created. A name without a file must not stop the rest of the
  // cleanup.
  for (const char* gone : {"12345.rst", "40962.dat", "items.wrk"}) EXPECT_FALSE(db_.Dir().Exists(gone)) << gone;
  // keep.dat lies in the table's own directory, so it would be lost if "../keep.dat" were cut down
  // to its last part.
  EXPECT_TRUE(db_.Dir().Exists("keep.dat"));
  ExpectIndexesSound(*c);
}

// A work list or journal is never trusted blindly: a stale, damaged or
// foreign one (a copied folder, another program's file) removes or moves
// nothing but the work files the table's own operations make; every other
// name is left alone and reported in the database's log.
TEST_F(TableOpsTest, RecoveryFilesNamingOtherFilesChangeNothing) {
  Create(ItemsArgs());
  Create(ItemsArgs(), "other");
  {
    auto c = Cursor();
    c->OpenCursor();
    Append(*c, {{"a", 1}, {"b", 2}});
    auto o = Cursor("other");
    o->OpenCursor();
    Append(*o, {{"a", 3}});
  }
  std::vector<std::string> log;
  db_.Database().SetOnLog(&log, [](void* u, TDataDirectory*, const std::string& text) {
    static_cast<std::vector<std::string>*>(u)->push_back(text);
  });
  // Maps each file name to its full contents, so a removed, renamed, added or altered file makes
  // two snapshots differ.
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(db_.Dir().path())) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return files;
  };
  struct Case {
    const char* file;
    std::string text;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"items.wrk", "other.dat\nother.idx\nother.blb\n",
       {"The work list items.wrk names other.dat, which is no work file of its table: left alone",
        "The work list items.wrk names other.idx, which is no work file of its table: left alone",
        "The work list items.wrk names other.blb, which is no work file of its table: left alone"}},
      {"items.wrk", "items.dat\nitems.IDX\n",
       {"The work list items.wrk names items.dat, which is no work file of its table: left alone",
        "The work list items.wrk names items.IDX, which is no work file of its table: left alone"}},
      // A work file of the wrong kind for its place in a journal, or
      // another table's files: the journal is ignored whole.
      {"items.swp", "BRDB table swap 1\nother.dat\nother.idx\nother.blb\n0\nend\n",
       {"The swap journal items.swp names other.dat, which is no work file of its table: the journal is ignored",
        "The swap journal items.swp names other.idx, which is no work file of its table: the journal is ignored",
        "The swap journal items.swp names other.blb, which is no work file of its table: the journal is ignored"}},
      {"items.swp", "BRDB table swap 1\n40961.idx\n40961.idx\n\n0\nend\n",
       {"The swap journal items.swp names 40961.idx, which is no work file of its table: the journal is ignored"}},
      {"items.swp", "BRDB table swap 1\nitems.dbk\n40961.idx\n\n1\nend\n",
       {"The swap journal items.swp names items.dbk, which is no work file of its table: the journal is ignored"}},
      // A journal without new data and index files would only take the
      // table's own files away.
      {"items.swp", "BRDB table swap 1\n\n\n\n0\nend\n", {"The swap journal items.swp is damaged: it is ignored"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Gives the journals that name 40961.idx a real file to act on. It is written before the
    // snapshot, so a move or delete would show.
    db_.Dir().Write("40961.idx", "a work file of another kind");
    // Taken before the recovery file is written. Equal snapshots at the end therefore also prove
    // that the recovery file was removed.
    const auto before = snapshot();
    db_.Dir().Write(k.file, k.text);
    log.clear();
    auto c = Cursor();
    c->OpenCursor();
    // Opening items runs the recovery. The counts of both tables show that neither lost or
    // exchanged its data.
    EXPECT_EQ(c->GetRecordCount(), 2u);
    c->CloseCursor(false);
    auto o = Cursor("other");
    o->OpenCursor();
    EXPECT_EQ(o->GetRecordCount(), 1u);
    o->CloseCursor(false);
    // The comparison is exact, so an extra, missing or reordered message fails too.
    EXPECT_EQ(log, k.findings);
    // Only the recovery file itself is gone.
    EXPECT_EQ(snapshot(), before);
  }
  // The log is a local vector and is destroyed before the fixture's database, so the callback must
  // be detached while it still exists.
  db_.Database().SetOnLog(nullptr, nullptr);
}

// Installs a fault-injecting Env before the fixture's engine exists.
struct FaultEnvFirst {
  // Runs once both members exist, since the base class's constructor body follows its members.
  FaultEnvFirst() { brask::os::Env::SetDefault(&fault); }
  // The default must stop pointing at fault before that member is destroyed.
  ~FaultEnvFirst() { brask::os::Env::SetDefault(nullptr); }
  // Declared before fault, which keeps its address and passes calls on to it.
  brask::os::PosixEnv posix;
  brask::os::FaultInjectionEnv fault{&posix};
};

// The order of the bases matters. FaultEnvFirst is constructed before the fixture's database and
// destroyed after it, so the engine runs on the fault Env for its whole life.
class TableOpsFaultTest : public FaultEnvFirst, public TableOpsTest {};

// A directory that cannot be flushed is an error: before the files moved
// the table stays as it was; after, it is the optimised table. Either way
// nothing of the work is left once the table is opened.
TEST_F(TableOpsFaultTest, FailedDirectoryFlushIsReportedByOptimise) {
  Create(ItemsArgs());
  {
    auto c = Cursor();
    c->OpenCursor();
    Append(*c, {{"d", 4}, {"b", 2}, {"a", 1}, {"c", 3}});
  }
  // skip is the number of directory flushes let through before one fails. With 0 the first flush
  // fails and the old order 4, 2, 1, 3 stays; with 1 the second fails, after the files have moved,
  // and the new order 1, 2, 3, 4 is found.
  struct Case {
    int skip;
    std::vector<int32_t> naturalOrder;  // after the failed optimise
  } cases[] = {{0, {4, 2, 1, 3}}, {1, {1, 2, 3, 4}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.skip);
    auto c = Cursor();
    fault.FailNext(brask::os::EnvOp::SyncDirectory, EIO, 1, k.skip);
    EXPECT_EQ(CodeOf([&] { c->OptimizeTable("ByName", true); }), BRDB_OSUNKNOWN);
    // The open below has to clean up after the failed run, so it must not meet a fault of its own.
    fault.ClearFaults();
    c->OpenCursor();
    EXPECT_EQ(PhysicalValues(*c), k.naturalOrder);
    ExpectIndexesSound(*c);
    c->CloseCursor(false);
    std::vector<std::string> files;
    // Listing through posix goes round the fault layer. The sort is needed because a directory has
    // no fixed order.
    posix.ListFiles(db_.Dir().path(), "*", &files);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"brdb.lck", "items.blb", "items.dat", "items.idx"}));
    // Back to the first order for the next case.
    c->OptimizeTable("", true);
  }
}

TEST_F(TableOpsTest, CopyTableCopiesTheRangeInOrder) {
  Create(ItemsArgs());
  auto c = Cursor("items", false);
  c->OpenCursor();
  Append(*c, {{"c", 3}, {"a", 1}, {"b", 2}, {"d", 4}});
  // The index comes before the range, because the bounds are compared by the current index's key
  // fields.
  c->SetIndexName("ByName");
  // Range "b".."c".
  TTestRecord lo(*c, false), hi(*c, false);
  lo.Set("Name", "b");
  hi.Set("Name", "c");
  TRangeBound s, e;
  s.Present = e.Present = true;
  // The bounds point into lo and hi, which stay in scope until the end of the test.
  s.Record = lo.data();
  e.Record = hi.data();
  // Only the first key field, Name, takes part in the bounds.
  s.FieldCount = e.FieldCount = 1;
  c->SetRange(s, e);
  TestDir other;
  // The last argument decides whether secondary indexes are copied: "copy" ends up with ByName and
  // "plain" with none. An empty directory means the source's own database.
  c->CopyTable(other.path(), "copy", true);
  c->CopyTable("", "plain", false);
  // Copying must leave the source cursor open and on the index it had.
  EXPECT_TRUE(c->IsCursorOpen());
  EXPECT_EQ(c->GetCurrentIndex(), 1);
  // The copy lies in another directory, so a second database is opened in the same session to read
  // it.
  TDataDirectory* db2 = db_.Session().OpenDatabase("db2", other.path(), false, false, false);
  TDataCursor copy(*db2);
  copy.SetTableName("copy");
  copy.OpenCursor();
  EXPECT_EQ(copy.GetSecondaryIndexCount(), 1);
  EXPECT_EQ(Values(copy), (std::vector<int32_t>{3, 2}));  // RecordIDs kept: c was appended first
  copy.SetIndexName("ByName");
  EXPECT_EQ(Values(copy), (std::vector<int32_t>{2, 3}));
  ExpectIndexesSound(copy);
  auto plain = Cursor("plain", false);
  plain->OpenCursor();
  EXPECT_EQ(plain->GetSecondaryIndexCount(), 0);
  EXPECT_EQ(plain->GetRecordCount(), 2u);
  // The copied records c and b have RecordIDs 1 and 3. The value 4 can only come from the source
  // table's own last RecordID, which the copy takes over.
  EXPECT_EQ(plain->DataFile().GetLastRecordID(), 4u);
}

}  // namespace
}  // namespace brdb
