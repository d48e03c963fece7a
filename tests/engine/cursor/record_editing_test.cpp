// Record editing over real table files: defaults, field rules,
// constraints, AutoInc and RecordID, unique keys, optimistic and
// pessimistic conflicts, hooks, undo of a half-done write, and several
// real processes writing the same table at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_tree.h"
#include "engine/cursor/edit_abort.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "support/test_dir.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::StoredRecord;

using brask::os::testing::TestDir;
using brask::testing::TTestRecord;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// people: Code auto-increment, Name required upper-case, Qty 0..100, Big
// at most 3000000000, City at least 'B' with default 'Paris', Tag
// fixed-length, Born default 2000-01-02, Ok default True. Indexes:
// primary (RecordID), 1 ByCode unique, 2 ByName non-unique.
constexpr const char* kPeople =
    "Code:a,Name:s10:req:upper,Qty:i:min=0:max=100,Big:l:max=3000000000,City:s10:min=B:def=Paris,Tag:c6,"
    "Born:d:def=2000-01-02,Ok:b:def=True;ByCode:Code:u,ByName:Name";

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(1);
  }
  void TearDown() override {
    engine_.SetOnTrigger(nullptr, nullptr);
    engine_.SetOnRecordError(nullptr, nullptr);
  }
  // Small index pages, so that a few thousand keys already split pages.
  void CreateTable(const std::string& name, const std::string& description) {
    TCreateTableArgs args = brask::testing::ParseTableDescription(description);
    args.IndexPageSize = 1024;
    temp_.CreateTable(name, args);
  }
  std::unique_ptr<TDataCursor> Open(TDataDirectory& db, const std::string& name = "people") {
    auto c = std::make_unique<TDataCursor>(db);
    c->SetTableName(name);
    c->OpenCursor();
    return c;
  }
  // A new people record with name and qty (other fields default).
  std::vector<uint8_t> Person(TDataCursor& c, const char* name, int32_t qty) {
    return TTestRecord(c).Set("Name", name).Set("Qty", qty).bytes();
  }
  // A record buffer of c, for reading its fields by name.
  static TTestRecord Rec(TDataCursor& c, const std::vector<uint8_t>& r) { return TTestRecord(c, r.data()); }
  static TTestRecord Current(TDataCursor& c) { return Rec(c, c.GetCurrentRecordBuffer()); }
  // Positions on the record with the code (ByCode) and loads it.
  bool FindCode(TDataCursor& c, int32_t code) {
    std::vector<uint8_t> probe(c.GetRecordSize(), 0);
    c.SetTableFieldData(1, probe.data(), &code);
    const int32_t own = c.GetCurrentIndex();
    c.SetIndexNo(1);
    TFindKeyArgs find;
    find.Record = probe.data();
    const bool found = c.FindKey(find);
    // Back to the caller's order, on the record found.
    if (own != 1) c.SetIndexNo(own);
    return found;
  }
  // Every index holds exactly one key per live record, pointing at it,
  // and its tree is sound.
  void ExpectIndexesAgree(TDataCursor& c) {
    std::vector<std::vector<uint8_t>> live;
    std::vector<uint32_t> numbers;
    for (int32_t n = 1; n <= c.GetLastRecordNumber(); ++n) {
      std::vector<uint8_t> stored = StoredRecord(c, n);
      if (GetRecordStatus(stored.data()) == kRecordDeleted) continue;
      live.push_back(std::move(stored));
      numbers.push_back(static_cast<uint32_t>(n));
    }
    ASSERT_EQ(live.size(), c.GetRecordCount());
    const int32_t own = c.GetCurrentIndex();
    for (int32_t i = 0; i < c.IndexCount(); ++i) {
      c.SetCurrentIndex(i);
      std::string why;
      EXPECT_TRUE(c.VerifyIndex(&why)) << "index " << i << ": " << why;
      TTableTree t(c, i);
      int64_t keys = 0;
      for (bool ok = t->SeekFirst(); ok; ok = t->Step(true)) ++keys;
      EXPECT_EQ(keys, static_cast<int64_t>(live.size())) << "index " << i;
      for (size_t k = 0; k < live.size(); ++k) {
        TKey key{};
        c.BuildKey(live[k].data(), key.data());
        ASSERT_TRUE(t->SeekEqual(key.data(), c.GetKeyLength())) << "index " << i << " record " << numbers[k];
        EXPECT_EQ(t->EntryRecord(), numbers[k]);
      }
    }
    c.SetCurrentIndex(own);
  }

  brask::testing::TTempDatabase temp_;
  const TestDir& dir_ = temp_.Dir();
  TDataEngine& engine_ = temp_.Engine();
  TDataSession* session_ = &temp_.Session();
  TDataDirectory* db_ = &temp_.Database();
};

TEST_F(EditTest, DefaultsFieldRulesAndAppend) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  std::vector<uint8_t> r(c->GetRecordSize());
  c->InitRecord(r.data());
  EXPECT_EQ(Rec(*c, r).Text("City"), "Paris");
  EXPECT_TRUE(Rec(*c, r).IsNull("Code"));  // AutoInc has no default
  int32_t born = Rec(*c, r).Int("Born");
  EXPECT_EQ(born, 730121);  // 2000-01-02 as day number (1 = 0001-01-01)
  EXPECT_EQ(Rec(*c, r).Int("Ok"), 1);

  // Strings: trailing blanks dropped (kept for CHAR), upper-case rule,
  // "" is null, cut to the declared size.
  c->SetFieldData(2, r.data(), "ab c   ");
  EXPECT_EQ(Rec(*c, r).Text("Name"), "AB C");
  c->SetFieldData(6, r.data(), "x  ");
  EXPECT_EQ(Rec(*c, r).Text("Tag"), "x  ");
  c->SetFieldData(6, r.data(), "");
  EXPECT_TRUE(Rec(*c, r).IsNull("Tag"));
  c->SetFieldData(5, r.data(), "abcdefghijklmnop");
  EXPECT_EQ(Rec(*c, r).Text("City"), "abcdefghij");
  // A cut never splits a UTF-8 character: a 3-byte character that would
  // straddle the 10-byte limit is dropped whole, one that ends on it kept.
  const struct {
    const char* in;
    const char* stored;
  } cuts[] = {{"日本語日", "日本語"}, {"a日本語日", "a日本語"}, {"ab日本語日", "ab日本"}, {"aé日本語", "aé日本"}};
  for (const auto& k : cuts) {
    c->SetFieldData(5, r.data(), k.in);
    EXPECT_EQ(Rec(*c, r).Text("City"), k.stored) << k.in;
  }
  uint16_t yes = 7;
  c->SetFieldData(8, r.data(), &yes);
  EXPECT_EQ(Rec(*c, r).Int("Ok"), 1);
  EXPECT_EQ(CodeOf([&] { c->SetFieldData(9, r.data(), nullptr); }), BRDB_OUTOFRANGE);

  // Two appends get consecutive AutoInc values and RecordIDs.
  auto a = Person(*c, "anna", 1), b = Person(*c, "bert", 2);
  c->AppendRecord(a.data());
  EXPECT_EQ(Current(*c).Int("Code"), 1);
  EXPECT_EQ(GetRecordLink(a.data()), static_cast<uint32_t>(c->GetPhysicalPosition()));
  c->AppendRecord(b.data());
  EXPECT_EQ(Current(*c).Int("Code"), 2);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 2u);
  EXPECT_EQ(Current(*c).Text("Name"), "BERT");
  // An explicit value above the last raises the last to it.
  auto d = Person(*c, "dora", 3);
  int32_t fifty = 50;
  c->SetFieldData(1, d.data(), &fifty);
  c->AppendRecord(d.data());
  auto e = Person(*c, "emil", 4);
  c->AppendRecord(e.data());
  EXPECT_EQ(Current(*c).Int("Code"), 51);
  EXPECT_EQ(c->DataFile().GetLastAutoIncValue(), 51u);
  EXPECT_EQ(c->GetRecordCount(), 4u);
  // The hash covers the record's fields.
  EXPECT_EQ(GetRecordHashOf(c->GetCurrentRecordBuffer().data()), c->ComputeRecordHash(c->GetCurrentRecordBuffer().data()));
  ExpectIndexesAgree(*c);

  // Everything is on disk for a second cursor of another session.
  TDataSession* other = engine_.CreateSession<TDataSession>();
  TDataDirectory* db2 = other->OpenDatabase("db2", dir_.path(), false, false, false);
  auto c2 = Open(*db2);
  EXPECT_EQ(c2->GetRecordCount(), 4u);
  ASSERT_TRUE(FindCode(*c2, 51));
  EXPECT_EQ(Current(*c2).Text("Name"), "EMIL");
}

TEST_F(EditTest, ConstraintsAndUniqueKeysLeaveTheTableUnchanged) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  auto first = Person(*c, "anna", 1);
  c->AppendRecord(first.data());
  const uint32_t count = c->GetRecordCount();
  const uint32_t freeBefore = c->DataFile().GetFirstFreeRecord();

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    uint16_t code;
  };
  const int64_t above32 = 2147483648LL + 5, tooBig = 3000000001LL;
  const int32_t minus = -1, over = 101, code1 = 1;
  const uint16_t f = 0;
  const std::vector<Case> cases = {
      {"required name empty", [&](auto& r) { c->SetFieldData(2, r.data(), ""); }, BRDB_REQDERR},
      {"required name null", [&](auto& r) { c->SetFieldData(2, r.data(), nullptr); }, BRDB_REQDERR},
      {"qty below 0", [&](auto& r) { c->SetFieldData(3, r.data(), &minus); }, BRDB_MINVALERR},
      {"qty above 100", [&](auto& r) { c->SetFieldData(3, r.data(), &over); }, BRDB_MAXVALERR},
      {"large int above 32 bits", [&](auto& r) { c->SetFieldData(4, r.data(), &above32); }, 0},
      {"large int above max", [&](auto& r) { c->SetFieldData(4, r.data(), &tooBig); }, BRDB_MAXVALERR},
      {"null city below 'B'", [&](auto& r) { c->SetFieldData(5, r.data(), nullptr); }, BRDB_MINVALERR},
      {"city 'A' below 'B'", [&](auto& r) { c->SetFieldData(5, r.data(), "A"); }, BRDB_MINVALERR},
      {"duplicate code", [&](auto& r) { c->SetFieldData(1, r.data(), &code1); }, BRDB_KEYVIOL},
      {"boolean false (no limit)", [&](auto& r) { c->SetFieldData(8, r.data(), &f); }, 0},
  };
  int32_t appended = 0;
  for (const Case& k : cases) {
    auto r = Person(*c, "zed", 5);
    k.change(r);
    std::string message;
    uint16_t code = 0;
    try {
      c->AppendRecord(r.data());
    } catch (const EBRDBEngineError& e) {
      code = e.ErrorCode();
      message = e.what();
    }
    EXPECT_EQ(code, k.code) << k.what;
    if (code == 0) {
      ++appended;
      continue;
    }
    EXPECT_EQ(c->GetRecordCount(), count + appended) << k.what;
    if (code == BRDB_KEYVIOL) {
      EXPECT_NE(message.find("Duplicate key found in the index 'ByCode' of the table 'people'"), std::string::npos);
      EXPECT_EQ(c->DataFile().GetFirstFreeRecord(), freeBefore + appended);
    }
    if (code == BRDB_REQDERR) {
      EXPECT_NE(message.find("A value must be provided for the field 'Name' in the table 'people'"),
                std::string::npos);
    }
  }
  EXPECT_EQ(appended, 2);
  ExpectIndexesAgree(*c);

  // Boolean limits: a minimum of False rejects True, a maximum of True
  // rejects False.
  CreateTable("flags", "A:b:min=False,B:b:max=True");
  auto fc = Open(*db_, "flags");
  auto rec = [&](int a, int b) { return TTestRecord(*fc).Set("A", a).Set("B", b).bytes(); };
  auto ok = rec(0, 1), minFails = rec(1, 1), maxFails = rec(0, 0);
  EXPECT_EQ(CodeOf([&] { fc->AppendRecord(ok.data()); }), 0);
  EXPECT_EQ(CodeOf([&] { fc->AppendRecord(minFails.data()); }), BRDB_MINVALERR);
  EXPECT_EQ(CodeOf([&] { fc->AppendRecord(maxFails.data()); }), BRDB_MAXVALERR);
}

TEST_F(EditTest, AutoIncAndRecordIdWrapToOne) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  c->GetTable()->LockWrite();
  c->DataFile().SetLastAutoIncValue(2147483647u);
  c->DataFile().SetLastRecordID(2147483647u);
  c->GetTable()->FlushBuffers(false, true, false, false, false);
  c->GetTable()->UnlockWrite();
  auto r = Person(*c, "wrap", 1);
  c->AppendRecord(r.data());
  EXPECT_EQ(Current(*c).Int("Code"), 1);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 1u);
  EXPECT_EQ(c->DataFile().GetLastRecordID(), 1u);
  EXPECT_EQ(c->DataFile().GetLastAutoIncValue(), 1u);
  auto s = Person(*c, "next", 1);
  c->AppendRecord(s.data());
  EXPECT_EQ(Current(*c).Int("Code"), 2);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 2u);
  ExpectIndexesAgree(*c);
}

TEST_F(EditTest, ModifyDeleteFreeListAndCancel) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  for (const char* n : {"anna", "bert", "cleo"}) {
    auto r = Person(*c, n, 1);
    c->AppendRecord(r.data());
  }
  // A modify that changes no key field leaves the index file alone.
  ASSERT_TRUE(FindCode(*c, 2));
  auto edit = c->GetCurrentRecordBuffer();
  c->BeginRecordEdit(edit.data());
  const int32_t qty = 9;
  c->SetFieldData(3, edit.data(), &qty);
  const int32_t indexCounter = c->IndexFile().GetChangeCount();
  c->ModifyRecord(edit.data());
  EXPECT_EQ(c->IndexFile().GetChangeCount(), indexCounter);
  EXPECT_EQ(Current(*c).Int("Qty"), 9);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 2u);  // the RecordID stays
  EXPECT_FALSE(c->GetTable()->IsRecordLocked(2));              // released on post

  // A key change moves the record in that index only.
  ASSERT_TRUE(FindCode(*c, 2));
  edit = c->GetCurrentRecordBuffer();
  c->BeginRecordEdit(edit.data());
  c->SetFieldData(2, edit.data(), "zora");
  c->ModifyRecord(edit.data());
  ExpectIndexesAgree(*c);

  // Delete: the record goes on the free list and the next append reuses it.
  ASSERT_TRUE(FindCode(*c, 1));
  const int32_t phys = c->GetPhysicalPosition();
  auto del = c->GetCurrentRecordBuffer();
  c->DeleteRecord(del.data());
  EXPECT_EQ(c->GetRecordCount(), 2u);
  EXPECT_EQ(c->DataFile().GetFirstFreeRecord(), static_cast<uint32_t>(phys));
  EXPECT_FALSE(FindCode(*c, 1));
  ExpectIndexesAgree(*c);
  auto again = Person(*c, "dan", 2);
  c->AppendRecord(again.data());
  EXPECT_EQ(GetRecordLink(again.data()), static_cast<uint32_t>(phys));
  EXPECT_EQ(c->GetLastRecordNumber(), 3);
  ExpectIndexesAgree(*c);

  // Cancel under pessimistic locking releases the lock.
  ASSERT_TRUE(FindCode(*c, 3));
  edit = c->GetCurrentRecordBuffer();
  c->BeginRecordEdit(edit.data());
  EXPECT_TRUE(c->GetTable()->IsRecordLocked(c->GetPhysicalPosition()));
  c->CancelRecord();
  EXPECT_FALSE(c->GetTable()->IsRecordLocked(c->GetPhysicalPosition()));

  // A read-only cursor writes nothing.
  auto ro = std::make_unique<TDataCursor>(*db_);
  ro->SetTableName("people");
  {
    TCursorOpenOptions o = ro->GetOpenOptions();
    o.ReadOnly = true;
    ro->SetOpenOptions(o);
  }
  ro->OpenCursor();
  auto r = Person(*ro, "nope", 1);
  std::string message;
  try {
    ro->AppendRecord(r.data());
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_OSEACCES);
    message = e.what();
  }
  EXPECT_NE(message.find("Access denied to table or backup file 'people'"), std::string::npos);
}

TEST_F(EditTest, OptimisticAndPessimisticConflicts) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  for (const char* n : {"anna", "bert"}) {
    auto r = Person(*c, n, 1);
    c->AppendRecord(r.data());
  }
  TDataSession* s2 = engine_.CreateSession<TDataSession>();
  s2->SetLockRetryCount(1);
  s2->SetLockWaitTime(1);
  TDataDirectory* db2 = s2->OpenDatabase("db2", dir_.path(), false, false, false);
  auto other = Open(*db2);

  // Optimistic: both read the record; the second writer is refused.
  session_->SetLockProtocol(TLockProtocol::lpOptimistic);
  s2->SetLockProtocol(TLockProtocol::lpOptimistic);
  ASSERT_TRUE(FindCode(*c, 1));
  ASSERT_TRUE(FindCode(*other, 1));
  auto mine = c->GetCurrentRecordBuffer(), theirs = other->GetCurrentRecordBuffer();
  c->BeginRecordEdit(mine.data());
  other->BeginRecordEdit(theirs.data());
  const int32_t q1 = 11, q2 = 22;
  other->SetFieldData(3, theirs.data(), &q2);
  other->ModifyRecord(theirs.data());
  c->SetFieldData(3, mine.data(), &q1);
  std::string message;
  try {
    c->ModifyRecord(mine.data());
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_KEYORRECDELETED);
    message = e.what();
  }
  EXPECT_NE(message.find("Record has been changed or deleted by another user, session, or table cursor in the "
                         "table 'people'"),
            std::string::npos);
  c->CancelRecord();
  ASSERT_TRUE(FindCode(*c, 1));
  EXPECT_EQ(Current(*c).Int("Qty"), 22);  // the first write was kept

  // Pessimistic: the edit holds the record; the other session cannot edit
  // it until the first cancels, and then its stale copy is refused.
  session_->SetLockProtocol(TLockProtocol::lpPessimistic);
  s2->SetLockProtocol(TLockProtocol::lpPessimistic);
  ASSERT_TRUE(FindCode(*c, 2));
  ASSERT_TRUE(FindCode(*other, 2));
  auto stale = other->GetCurrentRecordBuffer();
  mine = c->GetCurrentRecordBuffer();
  c->BeginRecordEdit(mine.data());
  theirs = stale;
  EXPECT_EQ(CodeOf([&] { other->BeginRecordEdit(theirs.data()); }), BRDB_RECLOCKFAILED);
  c->SetFieldData(3, mine.data(), &q1);
  c->ModifyRecord(mine.data());
  EXPECT_EQ(CodeOf([&] { other->BeginRecordEdit(stale.data()); }), BRDB_KEYORRECDELETED);
  EXPECT_FALSE(other->GetTable()->IsRecordLocked(2));  // refused edit keeps no lock
  ASSERT_TRUE(FindCode(*other, 2));
  theirs = other->GetCurrentRecordBuffer();
  other->BeginRecordEdit(theirs.data());
  other->CancelRecord();

  // Deleting a record another cursor already deleted.
  ASSERT_TRUE(FindCode(*c, 2));
  ASSERT_TRUE(FindCode(*other, 2));
  auto d1 = c->GetCurrentRecordBuffer(), d2 = other->GetCurrentRecordBuffer();
  c->DeleteRecord(d1.data());
  EXPECT_EQ(CodeOf([&] { other->DeleteRecord(d2.data()); }), BRDB_KEYORRECDELETED);
  ExpectIndexesAgree(*other);
}

// Hooks: triggers in order, the error hook's fail, abort and retry.
struct HookLog {
  std::vector<int> triggers;
  std::vector<int> errors;
  uint8_t action = 0;
  std::function<void()> onError;
};

TEST_F(EditTest, TriggersAndRecordErrorActions) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  HookLog log;
  engine_.SetOnTrigger(
      [](void* u, int32_t kind, TEngineSession*, TDataDirectory*, IDatabaseCursor*, int32_t, const uint8_t*,
         const uint8_t*) { static_cast<HookLog*>(u)->triggers.push_back(kind); },
      &log);
  engine_.SetOnRecordError(
      [](void* u, int32_t kind, TEngineSession*, TDataDirectory*, IDatabaseCursor*, int32_t, const uint8_t*,
         const std::exception&, uint8_t& action) {
        auto* l = static_cast<HookLog*>(u);
        l->errors.push_back(kind);
        if (l->onError) l->onError();
        action = l->errors.size() > 5 ? 0 : l->action;  // never retry forever
      },
      &log);
  auto a = Person(*c, "anna", 1);
  c->AppendRecord(a.data());
  ASSERT_TRUE(FindCode(*c, 1));
  auto e = c->GetCurrentRecordBuffer();
  c->BeginRecordEdit(e.data());
  c->ModifyRecord(e.data());
  ASSERT_TRUE(FindCode(*c, 1));
  e = c->GetCurrentRecordBuffer();
  c->DeleteRecord(e.data());
  EXPECT_EQ(log.triggers, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  auto b = Person(*c, "bert", 1);
  c->AppendRecord(b.data());
  // Fail: the error propagates after the hook saw it.
  int32_t code = Current(*c).Int("Code");
  auto dup = Person(*c, "dup", 1);
  c->SetFieldData(1, dup.data(), &code);
  log.triggers.clear();
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(dup.data()); }), BRDB_KEYVIOL);
  EXPECT_EQ(log.errors, (std::vector<int>{0}));
  // Abort: the silent abort.
  log.action = 1;
  EXPECT_THROW(c->AppendRecord(dup.data()), EAbort);
  // Retry: the hook removes the conflict, the second attempt succeeds.
  log.action = 2;
  bool removed = false;
  log.onError = [&] {
    if (removed) return;
    removed = true;
    auto other = Open(*db_);
    ASSERT_TRUE(FindCode(*other, code));
    auto r = other->GetCurrentRecordBuffer();
    other->DeleteRecord(r.data());
  };
  log.triggers.clear();
  c->AppendRecord(dup.data());
  EXPECT_EQ(Current(*c).Text("Name"), "DUP");
  EXPECT_EQ(log.triggers, (std::vector<int>{0, 4, 5, 0, 1}));  // before-insert again on retry
  EXPECT_EQ(c->GetRecordCount(), 1u);

  // BulkAppend skips the hooks: errors propagate at once.
  c->SetBulkAppend(true);
  log.errors.clear();
  log.triggers.clear();
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(dup.data()); }), BRDB_KEYVIOL);
  EXPECT_TRUE(log.errors.empty());
  EXPECT_TRUE(log.triggers.empty());
}

// A modify that fails after it replaced some keys is undone: the record
// and every index are as before, and a retry can succeed.
TEST_F(EditTest, FailedModifyIsUndoneBeforeTheErrorHook) {
  CreateTable("people", kPeople);
  auto c = Open(*db_);
  for (const char* n : {"anna", "bert"}) {
    auto r = Person(*c, n, 1);
    c->AppendRecord(r.data());
  }
  ASSERT_TRUE(FindCode(*c, 1));
  const auto before = c->GetCurrentRecordBuffer();
  // Damage ByName: anna's key vanishes, so replacing it fails with BRDB_INDEXCORRUPT
  // after ByCode has already been changed.
  c->GetTable()->LockWrite();
  c->SetCurrentIndex(2);
  TKey key{};
  c->BuildKey(before.data(), key.data());
  TTableTree(*c, 2)->Delete(key.data());
  c->SetCurrentIndex(0);
  c->GetTable()->FlushBuffers(false, true, true, false, false);
  c->GetTable()->UnlockWrite();
  c->SaveChangeCounters();

  HookLog log;
  bool sawUndone = false;
  log.onError = [&] {
    auto probe = Open(*db_);
    sawUndone = FindCode(*probe, 1) && !FindCode(*probe, 7);
    if (sawUndone) sawUndone = probe->GetCurrentRecordBuffer() == before;
  };
  engine_.SetOnRecordError(
      [](void* u, int32_t, TEngineSession*, TDataDirectory*, IDatabaseCursor*, int32_t, const uint8_t*,
         const std::exception&, uint8_t& action) {
        auto* l = static_cast<HookLog*>(u);
        if (l->onError) l->onError();
        action = 0;
      },
      &log);
  auto edit = c->GetCurrentRecordBuffer();
  c->BeginRecordEdit(edit.data());
  const int32_t seven = 7;
  c->SetFieldData(1, edit.data(), &seven);
  c->SetFieldData(2, edit.data(), "xena");
  EXPECT_EQ(CodeOf([&] { c->ModifyRecord(edit.data()); }), BRDB_INDEXCORRUPT);
  EXPECT_TRUE(sawUndone);
  c->CancelRecord();
  ASSERT_TRUE(FindCode(*c, 1));
  EXPECT_EQ(c->GetCurrentRecordBuffer(), before);
  EXPECT_FALSE(FindCode(*c, 7));
}

// Several processes append, modify and delete rows of one table at once.
TEST_F(EditTest, ConcurrentWritersFromSeveralProcesses) {
  CreateTable("load", "Worker:i,Seq:i,Counter:i;ByKey:Worker+Seq:u,ByCounter:Counter");
  {
    auto c = Open(*db_, "load");
    TTestRecord(*c).Set("Worker", 0).Set("Seq", 0).Set("Counter", 0).Append();
  }
  constexpr int kWorkers = 3;
  std::vector<FILE*> pipes;
  for (int w = 1; w <= kWorkers; ++w) {
    const std::string cmd = std::string(EDIT_WORKER) + " '" + dir_.path() + "' " + std::to_string(w) + " 2500 " +
                            (w % 2 == 0 ? "1" : "0");
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    pipes.push_back(p);
  }
  std::map<std::pair<int, int>, int> expected;
  int64_t increments = 0;
  for (int w = 1; w <= kWorkers; ++w) {
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof line, pipes[w - 1]) != nullptr) out += line;
    const int status = ::pclose(pipes[w - 1]);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    std::istringstream in(out);
    std::string word;
    while (in >> word) {
      if (word == "row") {
        int seq, counter;
        in >> seq >> counter;
        expected[{w, seq}] = counter;
      } else if (word == "increments") {
        int64_t n;
        in >> n;
        increments += n;
      }
    }
  }
  auto c = Open(*db_, "load");
  std::map<std::pair<int, int>, int> found;
  int32_t shared = -1;
  for (int32_t n = 1; n <= c->GetLastRecordNumber(); ++n) {
    const std::vector<uint8_t> stored = StoredRecord(*c, n);
    if (GetRecordStatus(stored.data()) == kRecordDeleted) continue;
    const TTestRecord row = Rec(*c, stored);
    const int w = row.Int("Worker"), s = row.Int("Seq");
    const int counter = row.Int("Counter");
    if (w == 0) {
      shared = counter;
      continue;
    }
    EXPECT_TRUE(found.emplace(std::make_pair(w, s), counter).second) << "row twice: " << w << "/" << s;
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(shared, increments);  // no increment was lost
  EXPECT_GT(increments, 0);
  EXPECT_GT(expected.size(), 10u);
  ExpectIndexesAgree(*c);
}

}  // namespace
}  // namespace brdb
