// Record editing over real table files: defaults, field rules,
// constraints, AutoInc and RecordID, unique keys, optimistic and
// pessimistic conflicts, hooks, undo of a half-done write, and several
// real processes writing the same table at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/edit_abort.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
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

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

struct FieldSpec {
  const char* name;
  uint8_t type;
  uint8_t subType = 0;
  uint16_t size = 0;
  bool required = false;
  const char* min = "";
  const char* max = "";
  const char* def = "";
  uint8_t charCase = 0;
};

// Fields laid out one after the other from offset 25.
std::vector<TFieldDefinition> Layout(const std::vector<FieldSpec>& specs) {
  std::vector<TFieldDefinition> out;
  uint16_t offset = kRecordHeaderSize;
  uint16_t number = 1;
  for (const FieldSpec& s : specs) {
    TFieldDefinition f;
    f.FieldNumber = number++;
    f.Name = s.name;
    f.DataType = s.type;
    f.SubType = s.subType;
    f.Size = s.size;
    SetFieldPhysicalSize(f);
    f.Offset = offset;
    f.Required = s.required ? 1 : 0;
    f.MinValue = s.min;
    f.MaxValue = s.max;
    f.DefaultValue = s.def;
    f.CharCase = s.charCase;
    offset = static_cast<uint16_t>(offset + 1 + f.PhysicalSize);
    out.push_back(f);
  }
  return out;
}

TIndexDescriptor Index(const char* name, std::vector<uint16_t> fields, bool unique, uint16_t keySize) {
  TIndexDescriptor d;
  d.Name = name;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  d.Unique = unique ? 1 : 0;
  d.KeySize = keySize;
  return d;
}

// people: 1 Code AUTOINC, 2 Name VARCHAR(10) required upper-case, 3 Qty
// INTEGER 0..100, 4 Big LARGEINT max 3000000000, 5 City VARCHAR(10) min
// 'B' default 'Paris', 6 Tag CHAR(6), 7 Born DATE default 2000-01-02,
// 8 Ok BOOLEAN default True.
// Indexes: primary (RecordID), 1 ByCode unique, 2 ByName non-unique.
TFormatTableDefinition PeopleDefinition() {
  TFormatTableDefinition def;
  def.Fields = Layout({{"Code", kTypeInteger, kSubTypeAutoInc},
                       {"Name", kTypeString, 0, 10, true, "", "", "", kCharCaseUpper},
                       {"Qty", kTypeInteger, 0, 0, false, "0", "100"},
                       {"Big", kTypeLargeInt, 0, 0, false, "", "3000000000"},
                       {"City", kTypeString, 0, 10, false, "B", "", "Paris"},
                       {"Tag", kTypeString, kSubTypeFixedChar, 6},
                       {"Born", kTypeDate, 0, 0, false, "", "", "2000-01-02"},
                       {"Ok", kTypeBoolean, 0, 0, false, "", "", "True"}});
  def.Indexes = {MakeDefaultPrimaryIndex(), Index("ByCode", {1}, true, 5), Index("ByName", {2}, false, 16)};
  return def;
}

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(1);
    db_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
  }
  void TearDown() override {
    engine_.SetOnTrigger(nullptr, nullptr);
    engine_.SetOnRecordError(nullptr, nullptr);
  }
  void CreateTable(const std::string& name, const TFormatTableDefinition& def) {
    TDataTable* t = db_->CreateTable(name, name, false, def);
    db_->CloseTable(t, false, false);
  }
  std::unique_ptr<TDataCursor> Open(TDataDirectory& db, const std::string& name = "people") {
    auto c = std::make_unique<TDataCursor>(db);
    c->SetTableName(name);
    c->OpenCursor();
    return c;
  }
  // A new people record with name and qty (other fields default).
  std::vector<uint8_t> Person(TDataCursor& c, const char* name, int32_t qty) {
    std::vector<uint8_t> r(c.GetRecordSize());
    c.InitRecord(r.data());
    c.SetFieldData(2, r.data(), name);
    c.SetFieldData(3, r.data(), &qty);
    return r;
  }
  int32_t Int(TDataCursor& c, const std::vector<uint8_t>& r, int field, bool* isNull = nullptr) {
    int32_t v = 0;
    bool n = false;
    c.GetFieldData(field, r.data(), &v, n);
    if (isNull) *isNull = n;
    return v;
  }
  std::string Text(TDataCursor& c, const std::vector<uint8_t>& r, int field) {
    char buf[64] = {};
    bool n = false;
    c.GetFieldData(field, r.data(), buf, n);
    return n ? "<null>" : std::string(buf);
  }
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
      c.ReadPhysicalRecord(n);
      if (GetRecordStatus(c.GetCurrentRecordBuffer().data()) == kRecordDeleted) continue;
      live.push_back(c.GetCurrentRecordBuffer());
      numbers.push_back(static_cast<uint32_t>(n));
    }
    ASSERT_EQ(live.size(), c.GetRecordCount());
    const int32_t own = c.GetCurrentIndex();
    for (int32_t i = 0; i < c.IndexCount(); ++i) {
      c.SetCurrentIndex(i);
      std::string why;
      EXPECT_TRUE(c.VerifyIndex(&why)) << "index " << i << ": " << why;
      int64_t keys = 0;
      for (bool ok = c.SeekFirst(); ok; ok = c.StepNextKey()) ++keys;
      EXPECT_EQ(keys, static_cast<int64_t>(live.size())) << "index " << i;
      for (size_t k = 0; k < live.size(); ++k) {
        TKey key{};
        c.BuildKey(live[k].data(), key.data());
        ASSERT_TRUE(c.SeekKey(key.data(), false)) << "index " << i << " record " << numbers[k];
        EXPECT_EQ(static_cast<uint32_t>(c.GetPhysicalPosition()), numbers[k]);
      }
    }
    c.SetCurrentIndex(own);
  }

  TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
};

TEST_F(EditTest, DefaultsFieldRulesAndAppend) {
  CreateTable("people", PeopleDefinition());
  auto c = Open(*db_);
  std::vector<uint8_t> r(c->GetRecordSize());
  c->InitRecord(r.data());
  EXPECT_EQ(Text(*c, r, 5), "Paris");
  bool isNull = false;
  Int(*c, r, 1, &isNull);
  EXPECT_TRUE(isNull);  // AutoInc has no default
  int32_t born = Int(*c, r, 7);
  EXPECT_EQ(born, 730121);  // 2000-01-02 as day number (1 = 0001-01-01)
  EXPECT_EQ(Int(*c, r, 8) & 0xFFFF, 1);

  // Strings: trailing blanks dropped (kept for CHAR), upper-case rule,
  // "" is null, cut to the declared size.
  c->SetFieldData(2, r.data(), "ab c   ");
  EXPECT_EQ(Text(*c, r, 2), "AB C");
  c->SetFieldData(6, r.data(), "x  ");
  EXPECT_EQ(Text(*c, r, 6), "x  ");
  c->SetFieldData(6, r.data(), "");
  EXPECT_EQ(Text(*c, r, 6), "<null>");
  c->SetFieldData(5, r.data(), "abcdefghijklmnop");
  EXPECT_EQ(Text(*c, r, 5), "abcdefghij");
  // A cut never splits a UTF-8 character: a 3-byte character that would
  // straddle the 10-byte limit is dropped whole, one that ends on it kept.
  const struct {
    const char* in;
    const char* stored;
  } cuts[] = {{"日本語日", "日本語"}, {"a日本語日", "a日本語"}, {"ab日本語日", "ab日本"}, {"aé日本語", "aé日本"}};
  for (const auto& k : cuts) {
    c->SetFieldData(5, r.data(), k.in);
    EXPECT_EQ(Text(*c, r, 5), k.stored) << k.in;
  }
  uint16_t yes = 7;
  c->SetFieldData(8, r.data(), &yes);
  EXPECT_EQ(Int(*c, r, 8) & 0xFFFF, 1);
  EXPECT_EQ(CodeOf([&] { c->SetFieldData(9, r.data(), nullptr); }), BRDB_OUTOFRANGE);

  // Two appends get consecutive AutoInc values and RecordIDs.
  auto a = Person(*c, "anna", 1), b = Person(*c, "bert", 2);
  c->AppendRecord(a.data());
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 1), 1);
  EXPECT_EQ(GetRecordLink(a.data()), static_cast<uint32_t>(c->GetPhysicalPosition()));
  c->AppendRecord(b.data());
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 1), 2);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 2u);
  EXPECT_EQ(Text(*c, c->GetCurrentRecordBuffer(), 2), "BERT");
  // An explicit value above the last raises the last to it.
  auto d = Person(*c, "dora", 3);
  int32_t fifty = 50;
  c->SetFieldData(1, d.data(), &fifty);
  c->AppendRecord(d.data());
  auto e = Person(*c, "emil", 4);
  c->AppendRecord(e.data());
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 1), 51);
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
  EXPECT_EQ(Text(*c2, c2->GetCurrentRecordBuffer(), 2), "EMIL");
}

TEST_F(EditTest, ConstraintsAndUniqueKeysLeaveTheTableUnchanged) {
  CreateTable("people", PeopleDefinition());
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
  TFormatTableDefinition flags;
  flags.Fields = Layout({{"A", kTypeBoolean, 0, 0, false, "False"}, {"B", kTypeBoolean, 0, 0, false, "", "True"}});
  flags.Indexes = {MakeDefaultPrimaryIndex()};
  CreateTable("flags", flags);
  auto fc = Open(*db_, "flags");
  auto rec = [&](uint16_t a, uint16_t b) {
    std::vector<uint8_t> r(fc->GetRecordSize());
    fc->InitRecord(r.data());
    fc->SetFieldData(1, r.data(), &a);
    fc->SetFieldData(2, r.data(), &b);
    return r;
  };
  auto ok = rec(0, 1), minFails = rec(1, 1), maxFails = rec(0, 0);
  EXPECT_EQ(CodeOf([&] { fc->AppendRecord(ok.data()); }), 0);
  EXPECT_EQ(CodeOf([&] { fc->AppendRecord(minFails.data()); }), BRDB_MINVALERR);
  EXPECT_EQ(CodeOf([&] { fc->AppendRecord(maxFails.data()); }), BRDB_MAXVALERR);
}

TEST_F(EditTest, AutoIncAndRecordIdWrapToOne) {
  CreateTable("people", PeopleDefinition());
  auto c = Open(*db_);
  c->GetTable()->LockWrite();
  c->DataFile().SetLastAutoIncValue(2147483647u);
  c->DataFile().SetLastRecordID(2147483647u);
  c->GetTable()->FlushBuffers(false, true, false, false, false);
  c->GetTable()->UnlockWrite();
  auto r = Person(*c, "wrap", 1);
  c->AppendRecord(r.data());
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 1), 1);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 1u);
  EXPECT_EQ(c->DataFile().GetLastRecordID(), 1u);
  EXPECT_EQ(c->DataFile().GetLastAutoIncValue(), 1u);
  auto s = Person(*c, "next", 1);
  c->AppendRecord(s.data());
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 1), 2);
  EXPECT_EQ(GetRecordIDOf(c->GetCurrentRecordBuffer().data()), 2u);
  ExpectIndexesAgree(*c);
}

TEST_F(EditTest, ModifyDeleteFreeListAndCancel) {
  CreateTable("people", PeopleDefinition());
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
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 3), 9);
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
  CreateTable("people", PeopleDefinition());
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
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), 3), 22);  // the first write was kept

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
  CreateTable("people", PeopleDefinition());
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
  int32_t code = Int(*c, c->GetCurrentRecordBuffer(), 1);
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
  EXPECT_EQ(Text(*c, c->GetCurrentRecordBuffer(), 2), "DUP");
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
  CreateTable("people", PeopleDefinition());
  auto c = Open(*db_);
  for (const char* n : {"anna", "bert"}) {
    auto r = Person(*c, n, 1);
    c->AppendRecord(r.data());
  }
  ASSERT_TRUE(FindCode(*c, 1));
  const auto before = c->GetCurrentRecordBuffer();
  // Damage ByName: anna's key vanishes, so replacing it fails with 8965
  // after ByCode has already been changed.
  c->GetTable()->LockWrite();
  c->SetCurrentIndex(2);
  TKey key{};
  c->BuildKey(before.data(), key.data());
  c->DeleteKey(key.data());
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
  TFormatTableDefinition def;
  def.Fields = Layout({{"Worker", kTypeInteger}, {"Seq", kTypeInteger}, {"Counter", kTypeInteger}});
  def.Indexes = {MakeDefaultPrimaryIndex(), Index("ByKey", {1, 2}, true, 10), Index("ByCounter", {3}, false, 9)};
  CreateTable("load", def);
  {
    auto c = Open(*db_, "load");
    std::vector<uint8_t> r(c->GetRecordSize());
    c->InitRecord(r.data());
    const int32_t zero = 0;
    for (int f = 1; f <= 3; ++f) c->SetFieldData(f, r.data(), &zero);
    c->AppendRecord(r.data());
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
    c->ReadPhysicalRecord(n);
    if (GetRecordStatus(c->GetCurrentRecordBuffer().data()) == kRecordDeleted) continue;
    const int w = Int(*c, c->GetCurrentRecordBuffer(), 1), s = Int(*c, c->GetCurrentRecordBuffer(), 2);
    const int counter = Int(*c, c->GetCurrentRecordBuffer(), 3);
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
