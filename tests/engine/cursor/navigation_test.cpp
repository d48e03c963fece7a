// Navigation and record reading over real table files: every order in
// both directions across many leaf pages, ranges, record numbers,
// bookmarks, return codes, re-finding the position after another
// session changed the table, and expressions evaluated on real records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/os_services.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "tests/engine/foundation/expr_test_util.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::GoToRecord;

using brask::testing::TTestRecord;

constexpr int kRecords = 300;  // several 1 KB leaves in every index
constexpr int kByValue = 1, kByValueDesc = 2, kByName = 3, kByNameValue = 4;

// Name VARCHAR(10), Value INTEGER; ByName compressed in full, the second
// field of ByNameValue descending and compressed by duplicate bytes.
TCreateTableArgs ItemsDefinition() {
  TCreateTableArgs a = brask::testing::ParseTableDescription(
      "Name:s10,Value:i;ByValue:Value:u,ByValueDesc:Value:u,ByName:Name,ByNameValue:Name+Value");
  a.IndexPageSize = 1024;
  a.Indexes[2].DescendingFields[0] = 1;
  a.Indexes[3].Compression = kCompressFull;
  a.Indexes[4].DescendingFields[1] = 1;
  a.Indexes[4].Compression = kCompressDuplicateByte;
  return a;
}

int32_t ValueOf(TDataCursor& c, const uint8_t* r) { return static_cast<int32_t>(TTestRecord(c, r).Int("Value")); }

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return std::to_string(e.ErrorCode()) + " " + e.what();
  }
  return "no error";
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("items", ItemsDefinition());
    c_ = db_.Open("items");
  }
  static std::unique_ptr<TDataCursor> Open(TDataDirectory& db) {
    auto c = std::make_unique<TDataCursor>(db);
    c->SetTableName("items");
    c->OpenCursor();
    return c;
  }
  void Fill() {
    for (int i = 0; i < kRecords; ++i) {
      const int32_t value = (i * 37) % kRecords + 1;  // physical order differs from value order
      Append(*c_, "N" + std::to_string(value % 7), value);
    }
  }
  // Record editing by the writer w.
  static void Append(TDataCursor& w, const std::string& name, int32_t value) {
    TTestRecord(w, false).Set("Name", name).Set("Value", value).Append();
  }
  static void Delete(TDataCursor& w, uint32_t number) {
    std::vector<uint8_t> rec = GoToRecord(w, static_cast<int32_t>(number));
    w.DeleteRecord(rec.data());
  }
  static void Modify(TDataCursor& w, uint32_t number, int32_t newValue) {
    TTestRecord rec(w, GoToRecord(w, static_cast<int32_t>(number)).data());
    w.BeginRecordEdit(rec.data());
    rec.Set("Name", "Changed").Set("Value", newValue);
    w.ModifyRecord(rec.data());
  }
  static std::vector<uint8_t> Read(TDataCursor& w, uint32_t number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(
        w.DataFile().GetBuffer(&w, kNaturalOrder, static_cast<int32_t>(number), false, TReadDirection::None, buffer));
    std::vector<uint8_t> r(buffer->Data(), buffer->Data() + w.GetRecordSize());
    TBufferedFile::ReleaseBuffer(buffer);
    return r;
  }
  // The expected RecordIDs of an order: natural by physical number, else
  // by the index keys.
  std::vector<uint32_t> Model(TDataCursor& c, int32_t index) {
    struct Item {
      std::vector<uint8_t> key;
      uint32_t id;
    };
    std::vector<Item> items;
    const int32_t own = c.GetCurrentIndex();
    if (index != kNaturalOrder) c.SetCurrentIndex(index);
    for (int32_t n = 1; n <= c.GetLastRecordNumber(); ++n) {
      std::vector<uint8_t> r = Read(c, static_cast<uint32_t>(n));
      if (GetRecordStatus(r.data()) == kRecordDeleted) continue;
      Item it{std::vector<uint8_t>(kKeyBufferSize, 0), GetRecordIDOf(r.data())};
      if (index != kNaturalOrder) c.BuildKey(r.data(), it.key.data());
      items.push_back(std::move(it));
    }
    if (index != kNaturalOrder)
      std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        return c.CompareKeys(a.key.data(), b.key.data(), c.GetKeyLength()) < 0;
      });
    c.SetCurrentIndex(own);
    std::vector<uint32_t> ids;
    for (const Item& i : items) ids.push_back(i.id);
    return ids;
  }
  std::vector<uint32_t> WalkForward(TDataCursor& c) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> buf(c.GetRecordSize());
    c.SetToBegin();
    int code;
    while ((code = c.GetNextRecord(buf.data())) == 0) ids.push_back(GetRecordIDOf(buf.data()));
    EXPECT_EQ(code, TDataCursor::kReadEof);
    return ids;
  }
  std::vector<uint32_t> WalkBackward(TDataCursor& c) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> buf(c.GetRecordSize());
    c.SetToEnd();
    int code;
    while ((code = c.GetPriorRecord(buf.data())) == 0) ids.push_back(GetRecordIDOf(buf.data()));
    EXPECT_EQ(code, TDataCursor::kReadBof);
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  uint32_t CurrentId(TDataCursor& c) {
    std::vector<uint8_t> buf(c.GetRecordSize());
    return c.GetCurrentRecord(buf.data(), false) == 0 ? GetRecordIDOf(buf.data()) : 0;
  }

  brask::testing::TTempDatabase db_;
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(NavigationTest, EmptyTableAnswersCodesAndRaisesThemOnRequest) {
  for (int32_t index : {0, kByValue, static_cast<int>(kNaturalOrder)}) {
    SCOPED_TRACE(index);
    c_->SetIndexNo(index);
    std::vector<uint8_t> buf(c_->GetRecordSize(), 0xAB);
    c_->SetToBegin();
    EXPECT_TRUE(c_->IsBof() && c_->IsEof());
    EXPECT_EQ(c_->GetRecordCount(), 0u);
    EXPECT_EQ(c_->GetRecordNo(), 0);
    EXPECT_EQ(c_->GetPhysicalRecordNo(), 0);
    EXPECT_EQ(c_->GetNextRecord(buf.data()), 8706);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), static_cast<long>(buf.size())) << "buffer cleared";
    EXPECT_EQ(c_->GetPriorRecord(nullptr), 8705);
    EXPECT_EQ(c_->GetCurrentRecord(buf.data(), false), 8709);
    EXPECT_FALSE(c_->SetToRecordNo(1));
  }
  EXPECT_EQ(Message([&] { c_->RaiseIfError(8706); }),
            "8706 BRDB Engine Error # 8706 End of table 'items' unexpectedly encountered");
  EXPECT_EQ(Message([&] { c_->RaiseIfError(8705); }),
            "8705 BRDB Engine Error # 8705 Beginning of table 'items' unexpectedly encountered");
  EXPECT_EQ(Message([&] { c_->RaiseIfError(8709); }),
            "8709 BRDB Engine Error # 8709 No current record in the table 'items'");
  EXPECT_EQ(Message([&] { c_->RaiseIfError(0); }), "no error");
}

// Every order, both directions, across leaf boundaries; the turn at each
// end; record numbers along the way.
TEST_F(NavigationTest, EveryOrderWalksBothWaysAcrossPages) {
  Fill();
  for (int32_t index : {static_cast<int>(kNaturalOrder), 0, kByValue, kByValueDesc, kByName, kByNameValue}) {
    SCOPED_TRACE(index);
    c_->SetIndexNo(index);
    ASSERT_EQ(c_->GetCurrentIndex(), index);
    EXPECT_EQ(c_->GetRecordCount(), static_cast<uint32_t>(kRecords));
    EXPECT_EQ(c_->GetTableRecordCount(), static_cast<uint32_t>(kRecords));
    const std::vector<uint32_t> model = Model(*c_, index);
    ASSERT_EQ(model.size(), static_cast<size_t>(kRecords));
    EXPECT_EQ(WalkForward(*c_), model);
    // After the end: the prior record is the last one.
    std::vector<uint8_t> buf(c_->GetRecordSize());
    ASSERT_EQ(c_->GetPriorRecord(buf.data()), 0);
    EXPECT_EQ(GetRecordIDOf(buf.data()), model.back());
    EXPECT_EQ(WalkBackward(*c_), model);
    ASSERT_EQ(c_->GetNextRecord(buf.data()), 0);
    EXPECT_EQ(GetRecordIDOf(buf.data()), model.front());
    EXPECT_EQ(c_->GetRecordNo(), index == kNaturalOrder ? 0 : 1);
    // Record numbers at and around page boundaries.
    for (int n : {1, 59, 60, 61, 150, kRecords}) {
      ASSERT_TRUE(c_->SetToRecordNo(n)) << n;
      EXPECT_EQ(CurrentId(*c_), model[static_cast<size_t>(n - 1)]) << n;
      EXPECT_EQ(c_->GetRecordNo(), index == kNaturalOrder ? 0 : n);
      EXPECT_NE(c_->GetPhysicalRecordNo(), 0);
    }
    EXPECT_FALSE(c_->SetToRecordNo(kRecords + 1));
    EXPECT_TRUE(c_->IsEof());
    // Steps back from a record, then past the end: the position stays on
    // the last record with eof.
    ASSERT_TRUE(c_->SetToRecordNo(100));
    EXPECT_EQ(CurrentId(*c_), model[99]);
    for (int i = 0; i < 37; ++i) ASSERT_EQ(c_->GetPriorRecord(nullptr), 0) << i;
    EXPECT_EQ(GetRecordIDOf(c_->GetCurrentRecordBuffer().data()), model[62]);
    int steps = 0;
    while (c_->GetNextRecord(nullptr) == 0) ++steps;
    EXPECT_EQ(steps, kRecords - 63);
    EXPECT_TRUE(c_->IsEof());
    EXPECT_FALSE(c_->IsBof());
    EXPECT_EQ(GetRecordIDOf(c_->GetCurrentRecordBuffer().data()), model.back());
    EXPECT_EQ(c_->GetCurrentRecord(nullptr, false), 8706);
  }
}

TEST_F(NavigationTest, RangesBoundCountsWalksAndRecordNumbers) {
  Fill();
  c_->SetIndexNo(kByValue);
  TTestRecord lo(*c_, false), hi(*c_, false);
  lo.Set("Value", 100);
  hi.Set("Value", 150);
  TRangeBound s{true, false, nullptr, lo.data(), 0}, e{true, false, nullptr, hi.data(), 0};
  c_->SetRange(s, e);
  ASSERT_EQ(c_->GetRecordCount(), 51u);
  std::vector<int32_t> values;
  std::vector<uint8_t> buf(c_->GetRecordSize());
  c_->SetToBegin();
  while (c_->GetNextRecord(buf.data()) == 0) {
    values.push_back(ValueOf(*c_, buf.data()));
    EXPECT_EQ(c_->GetRecordNo(), static_cast<int32_t>(values.size()));
  }
  ASSERT_EQ(values.size(), 51u);
  EXPECT_EQ(values.front(), 100);
  EXPECT_EQ(values.back(), 150);
  EXPECT_EQ(WalkBackward(*c_).size(), 51u);
  ASSERT_TRUE(c_->SetToRecordNo(51));
  EXPECT_EQ(ValueOf(*c_, c_->GetCurrentRecordBuffer().data()), 150);
  EXPECT_FALSE(c_->SetToRecordNo(52));

  // A range without keys.
  lo.Set("Value", 1000);
  hi.Set("Value", 2000);
  s.Record = lo.data();
  e.Record = hi.data();
  c_->SetRange(s, e);
  EXPECT_EQ(c_->GetRecordCount(), 0u);
  c_->SetToBegin();
  EXPECT_TRUE(c_->IsBof() && c_->IsEof());
  EXPECT_EQ(c_->GetNextRecord(buf.data()), 8706);
  EXPECT_EQ(c_->GetCurrentRecord(buf.data(), false), 8709);
}

// The exact-key lookups show what a range on the same key shows, in the
// same order: every index kind (unique, descending, compressed with
// duplicates, a partial key over a descending second field), keys with
// one, many and no records, under a filter and inside an outer range.
TEST_F(NavigationTest, ExactKeyLookupsShowWhatARangeOnTheKeyShows) {
  Fill();
  Append(*c_, "N3", 1000);  // one more N3, appended last
  struct Case {
    int32_t index;
    std::string name;
    int32_t value;
    int fields;
  };
  const std::vector<Case> cases = {{kByValue, "", 42, 0},      {kByValue, "", 999, 0},   {kByValueDesc, "", 7, 0},
                                   {kByName, "N3", 0, 0},      {kByName, "N9", 0, 0},    {kByNameValue, "N5", 0, 1},
                                   {kByNameValue, "N5", 250, 0}, {kByNameValue, "N5", 251, 0}};
  TFilterArgs odd;
  odd.Callback = [](void*, uint16_t, const uint8_t*, int32_t recordNo) { return recordNo % 2 == 1; };
  TFilter* filter = c_->AddFilter(odd);
  std::vector<uint8_t> buf(c_->GetRecordSize());
  for (bool filtered : {false, true}) {
    if (filtered) c_->ActivateFilter(filter);
    for (bool outerRange : {false, true}) {
      for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << k.index << " " << k.name << "/" << k.value << " filtered "
                                        << filtered << " range " << outerRange);
        c_->SetIndexNo(k.index);
        TTestRecord key(*c_, false);
        if (!k.name.empty()) key.Set("Name", k.name);
        key.Set("Value", k.value);
        TRangeBound b{true, false, nullptr, key.data(), k.fields};
        // Expected: the range on the key, within an outer range on the
        // first field when asked (N4..N6 or values 30..300).
        std::vector<uint32_t> expected;
        c_->SetRange(b, b);
        c_->SetToBegin();
        while (c_->GetNextRecord(buf.data()) == 0) {
          const bool inOuter = k.index == kByName || k.index == kByNameValue
                                   ? TTestRecord(*c_, buf.data()).Text("Name") >= "N4" &&
                                         TTestRecord(*c_, buf.data()).Text("Name") <= "N6"
                                   : ValueOf(*c_, buf.data()) >= 30 && ValueOf(*c_, buf.data()) <= 300;
          if (!outerRange || inOuter) expected.push_back(GetRecordIDOf(buf.data()));
        }
        c_->ResetRange();
        if (outerRange) {
          TTestRecord lo(*c_, false), hi(*c_, false);
          lo.Set("Name", "N4").Set("Value", k.index == kByValueDesc ? 300 : 30);
          hi.Set("Name", "N6").Set("Value", k.index == kByValueDesc ? 30 : 300);
          TRangeBound s{true, false, nullptr, lo.data(), 1}, e{true, false, nullptr, hi.data(), 1};
          c_->SetRange(s, e);
        }
        std::vector<uint32_t> found;
        for (int code = c_->SeekEqualFirst(key.data(), k.fields, buf.data()); code == 0;
             code = c_->SeekEqualNext(buf.data()))
          found.push_back(GetRecordIDOf(buf.data()));
        EXPECT_EQ(found, expected);
        // The end clears the buffer and leaves Eof; the outer range stays.
        EXPECT_EQ(GetRecordIDOf(buf.data()), 0u);
        EXPECT_TRUE(c_->IsEof());
        EXPECT_EQ(c_->HasRange(), outerRange);
        EXPECT_EQ(c_->SeekEqualNext(buf.data()), TDataCursor::kReadEof);
        c_->ResetRange();
      }
    }
  }
  // Natural order finds nothing.
  c_->SetIndexNo(kNaturalOrder);
  TTestRecord key(*c_, false);
  key.Set("Value", 42);
  EXPECT_EQ(c_->SeekEqualFirst(key.data(), 0, buf.data()), TDataCursor::kReadEof);
}

TEST_F(NavigationTest, FilterBitmapIsHonouredInIndexOrder) {
  Fill();
  c_->SetIndexNo(kByValue);
  // Every even physical record passes.
  TFilterArgs even;
  even.Callback = [](void*, uint16_t, const uint8_t*, int32_t recordNo) { return recordNo % 2 == 0; };
  c_->ActivateFilter(c_->AddFilter(even));
  EXPECT_TRUE(c_->IsFiltered());
  EXPECT_EQ(c_->GetRecordCount(), static_cast<uint32_t>(kRecords / 2));
  std::vector<uint8_t> buf(c_->GetRecordSize());
  int seen = 0;
  int32_t last = 0;
  c_->SetToBegin();
  while (c_->GetNextRecord(buf.data()) == 0) {
    EXPECT_EQ(GetRecordLink(buf.data()) % 2, 0u);
    EXPECT_GT(ValueOf(*c_, buf.data()), last);
    last = ValueOf(*c_, buf.data());
    ++seen;
  }
  EXPECT_EQ(seen, kRecords / 2);
  EXPECT_EQ(WalkBackward(*c_).size(), static_cast<size_t>(kRecords / 2));
}

TEST_F(NavigationTest, BookmarksInBothModels) {
  Fill();
  for (int32_t index : {static_cast<int>(kNaturalOrder), kByValue, kByName}) {
    SCOPED_TRACE(index);
    c_->SetIndexNo(index);
    ASSERT_TRUE(c_->SetToRecordNo(77));
    const uint32_t id77 = CurrentId(*c_);
    const std::vector<uint8_t> b77 = c_->GetBookmark();
    ASSERT_TRUE(c_->SetToRecordNo(200));
    const std::vector<uint8_t> b200 = c_->GetBookmark();
    EXPECT_EQ(c_->CompareBookmarks(b77.data(), b200.data()), -1);
    EXPECT_EQ(c_->CompareBookmarks(b200.data(), b77.data()), 1);
    EXPECT_EQ(c_->CompareBookmarks(b77.data(), b77.data()), 0);
    EXPECT_TRUE(c_->SetToBookmark(b77.data()));
    EXPECT_EQ(CurrentId(*c_), id77);
    // A walk to either end first: the bookmark's record is current, not
    // an end.
    std::vector<uint8_t> record(c_->GetRecordBufferSize());
    c_->SetToEnd();
    EXPECT_NE(c_->GetNextRecord(record.data()), 0);
    ASSERT_TRUE(c_->SetToBookmark(b77.data()));
    EXPECT_EQ(c_->GetCurrentRecord(record.data(), false), 0);
    c_->SetToBegin();
    ASSERT_TRUE(c_->SetToBookmark(b200.data()));
    EXPECT_EQ(c_->GetCurrentRecord(record.data(), false), 0);
    std::vector<uint8_t> cleared(c_->GetBookmarkSize(), 1);
    c_->ClearBookmark(cleared.data());
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0), static_cast<long>(cleared.size()));
  }
  c_->SetIndexNo(kNaturalOrder);
  uint8_t five[4] = {5, 0, 0, 0}, nine[4] = {9, 0, 0, 0};
  EXPECT_EQ(c_->CompareBookmarks(five, nine), -1);
  ASSERT_TRUE(c_->SetToBookmark(nine));
  EXPECT_EQ(c_->GetPhysicalRecordNo(), 9);
  EXPECT_EQ(c_->GetRecordNo(), 0);
  EXPECT_EQ(c_->GetBookmark(), std::vector<uint8_t>(nine, nine + 4));

  // A cursor just opened, with no current record yet, goes to the record
  // a bookmark or a physical number names.
  for (const bool byBookmark : {true, false}) {
    SCOPED_TRACE(byBookmark ? "bookmark" : "physical number");
    auto fresh = db_.Open("items");
    fresh->SetIndexNo(kNaturalOrder);
    if (byBookmark) {
      EXPECT_TRUE(fresh->SetToBookmark(nine));
    } else {
      fresh->GoToPhysicalRecord(9);
    }
    std::vector<uint8_t> record(fresh->GetRecordBufferSize());
    ASSERT_EQ(fresh->GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(fresh->GetPhysicalRecordNo(), 9);
    EXPECT_EQ(GetRecordLink(record.data()), 9u);
  }
}

// Another session deletes, modifies and appends; this cursor re-finds its
// position and sees the changes.
TEST_F(NavigationTest, ChangesByAnotherSessionAreFoundAgain) {
  Fill();
  TDataSession* other = db_.Engine().CreateSession<TDataSession>();
  TDataDirectory* db2 = other->OpenDatabase("db", db_.Path(), false, false, false);
  auto w = Open(*db2);
  std::vector<uint8_t> buf(c_->GetRecordSize());
  int round = 0;
  for (int32_t index : {static_cast<int>(kNaturalOrder), kByValue}) {
    SCOPED_TRACE(index);
    c_->SetIndexNo(index);
    const int32_t late = 100000 + 1000 * ++round;
    // At the end, a record appended afterwards is the next one (natural
    // order first, while no deleted record can be reused).
    c_->SetToEnd();
    EXPECT_EQ(c_->GetNextRecord(buf.data()), 8706);
    Append(*w, "Late", late);
    ASSERT_EQ(c_->GetNextRecord(buf.data()), 0);
    EXPECT_EQ(ValueOf(*c_, buf.data()), late);
    EXPECT_EQ(c_->GetNextRecord(buf.data()), 8706);

    ASSERT_TRUE(c_->SetToRecordNo(50));
    const std::vector<uint32_t> model = Model(*c_, index);
    const std::vector<uint8_t> bookmark = c_->GetBookmark();
    ASSERT_EQ(c_->GetCurrentRecord(buf.data(), false), 0);
    // The record under the cursor goes: the cursor stands on its successor.
    Delete(*w, GetRecordLink(buf.data()));
    EXPECT_EQ(CurrentId(*c_), model[50]);
    EXPECT_EQ(c_->GetRecordCount(), static_cast<uint32_t>(model.size() - 1));
    EXPECT_FALSE(c_->SetToBookmark(bookmark.data()));
    EXPECT_EQ(CurrentId(*c_), model[50]);
    EXPECT_TRUE(c_->SetToBookmark(bookmark.data(), {.KeepBofEof = true}));

    // Changed after this cursor read it: no edit from the stale copy, and
    // a plain read sees the new contents.
    ASSERT_EQ(c_->GetCurrentRecord(buf.data(), false), 0);
    const uint32_t number = GetRecordLink(buf.data());
    Modify(*w, number, ValueOf(*c_, buf.data()));  // same key: the record stays put
    std::vector<uint8_t> stale = buf;
    EXPECT_EQ(Message([&] { c_->GetCurrentRecord(stale.data(), true); }).substr(0, 4), "8708");
    ASSERT_EQ(c_->GetCurrentRecord(buf.data(), false), 0);
    EXPECT_EQ(TTestRecord(*c_, buf.data()).Text("Name"), "Changed");
    std::vector<uint8_t> fresh = buf;
    EXPECT_EQ(c_->GetCurrentRecord(fresh.data(), true), 0);
    Delete(*w, number);  // back to distinct values for the next order

  }
}

TEST_F(NavigationTest, SetToCursorFindsTheOtherCursorsRecord) {
  Fill();
  auto other = db_.Open("items");
  other->SetIndexNo(kByName);
  ASSERT_TRUE(other->SetToRecordNo(123));
  const uint32_t id = CurrentId(*other);
  for (int32_t index : {static_cast<int>(kNaturalOrder), 0, kByValueDesc}) {
    c_->SetIndexNo(index);
    c_->SetToCursor(*other);
    EXPECT_EQ(CurrentId(*c_), id) << index;
  }
  Delete(*c_, GetRecordLink(other->GetCurrentRecordBuffer().data()));
  c_->SetIndexNo(kByValue);
  EXPECT_EQ(Message([&] { c_->SetToCursor(*other); }).substr(0, 4), "8710");
}

TEST_F(NavigationTest, ReadAheadCountsOverTheBitmap) {
  Fill();
  c_->SetIndexNo(kNaturalOrder);
  // The visible records are those of a callback filter; the records
  // beyond the members form a run of non-members longer than any bridge.
  TFilter* filter = nullptr;
  std::vector<int> visible;
  auto bitmap = [&](std::vector<int> members, int size) {
    ASSERT_LT(size + 5, kRecords);
    if (filter != nullptr) c_->DropFilter(filter);
    visible = members;
    TFilterArgs a;
    a.Callback = [&](void*, uint16_t, const uint8_t*, int32_t recordNo) {
      return std::find(visible.begin(), visible.end(), recordNo) != visible.end();
    };
    filter = c_->AddFilter(a);
    c_->ActivateFilter(filter);
    c_->GoToPhysicalRecord(1);
    ASSERT_EQ(c_->GetPhysicalPosition(), 1);
  };
  bitmap({1, 2, 4, 5}, 5);
  EXPECT_EQ(c_->GetReadAheadCount(8, TReadDirection::Forward), 4) << "the gap at 3 is bridged";
  bitmap({1, 6, 7}, 10);  // run of 4 non-members: bridged
  EXPECT_EQ(c_->GetReadAheadCount(8, TReadDirection::Forward), 3);
  bitmap({1, 7, 8}, 10);  // run of 5: the count ends
  EXPECT_EQ(c_->GetReadAheadCount(8, TReadDirection::Forward), 1);
  bitmap({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10);
  EXPECT_EQ(c_->GetReadAheadCount(4, TReadDirection::Forward), 4) << "never above count";
  c_->GoToPhysicalRecord(3);
  ASSERT_EQ(c_->GetPhysicalPosition(), 3);
  EXPECT_EQ(c_->GetReadAheadCount(8, TReadDirection::Backward), 3);
  EXPECT_EQ(c_->GetReadAheadCount(100, TReadDirection::Backward), 3);
}

// A walk whose next records lie one after the other in the file (the
// primary order here) reads them in runs, one read for many; a walk in an
// order that jumps around the file reads records one by one, as before.
TEST_F(NavigationTest, ForwardWalksReadRunsOfAdjacentRecordsInOneRead) {
  Fill();
  const std::vector<uint32_t> model = Model(*c_, 0);
  c_.reset();  // the table closes: its caches are gone
  c_ = db_.Open("items");
  c_->SetIndexNo(0);
  const int32_t readsBefore = c_->DataFile().Reads();
  EXPECT_EQ(WalkForward(*c_), model);
  const int32_t reads = c_->DataFile().Reads() - readsBefore;
  EXPECT_GT(c_->GetReadAheadRecords(), c_->GetReadAheadCalls());
  EXPECT_LT(reads, kRecords / 10);
  // Backwards too, after the cache was dropped again.
  c_.reset();
  c_ = db_.Open("items");
  c_->SetIndexNo(0);
  const int32_t backBefore = c_->DataFile().Reads();
  EXPECT_EQ(WalkBackward(*c_), model);
  EXPECT_LT(c_->DataFile().Reads() - backBefore, kRecords / 10);
}

// The cursor as the column source of an expression over real records.
TEST_F(NavigationTest, ExpressionsEvaluateOnRealRecords) {
  Fill();
  TExpressionParser parser;
  TokenTreePtr tree = testing_expr::Parse(parser, "(Value > 250 AND Name = 'N3') OR RecordID = 1", parseopt::Predicates);
  TExpressionVerifier verifier;
  verifier.SetColumnLookup(c_.get(), [](void* owner, TExpToken& t) {
    auto* c = static_cast<TDataCursor*>(owner);
    const TFieldDefinition* f = nullptr;
    if (CompareShortText(t.Name, "RecordID") == 0) f = c->FieldByNumber(kRecordIDFieldNumber);
    for (const TFieldDefinition& d : c->GetFieldDefinitions())
      if (CompareShortText(d.Name, t.Name) == 0) f = &d;
    if (f == nullptr) return false;
    t.DataType = f->DataType;
    t.SubType = f->SubType;
    t.FieldNo = f->FieldNumber;
    t.SetDataSize(f->PhysicalSize);
    return true;
  });
  verifier.Verify(tree.get(), false, true);

  std::vector<uint8_t> buf(c_->GetRecordSize());
  int matched = 0, expected = 0;
  c_->SetIndexNo(kByValue);
  c_->SetToBegin();
  while (c_->GetNextRecord(buf.data()) == 0) {
    const int32_t v = ValueOf(*c_, buf.data());
    const bool want = (v > 250 && v % 7 == 3) || GetRecordIDOf(buf.data()) == 1;
    expected += want;
    // From the caller's buffer and from the cursor's current record.
    TEvaluationContext ctx{buf.data(), c_.get(), 0, nullptr};
    EvaluateExpression(tree.get(), ctx);
    ASSERT_FALSE(tree->IsNull);
    EXPECT_EQ(tree->GetIntegerValue() != 0, want) << v;
    TEvaluationContext current{nullptr, c_.get(), 0, nullptr};
    EvaluateExpression(tree.get(), current);
    matched += tree->GetIntegerValue() != 0;
  }
  EXPECT_EQ(matched, expected);
  EXPECT_GT(expected, 1);
}

}  // namespace
}  // namespace brdb
