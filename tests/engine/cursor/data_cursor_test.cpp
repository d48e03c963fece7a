// Cursors over real table files: life cycle, the index tree against a
// sorted model under random inserts and deletes, find key, locate and
// ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_tree.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::testing::ParseTableDescription;
using brask::testing::TTestRecord;

// Returns 0 when f throws nothing, so a test can compare the result with 0 to mean success.
// Exceptions other than EBRDBEngineError pass through and fail the test. An ASSERT inside f
// returns from f alone, after which this function still reports 0.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Name VARCHAR(10), Value INTEGER; ByName compressed in full, the second
// field of ByNameValue descending and compressed by duplicate bytes.
TCreateTableArgs ItemsDefinition() {
  TCreateTableArgs a = ParseTableDescription(
      "Name:s10,Value:i;ByValue:Value:u,ByValueDesc:Value:u,ByName:Name,ByNameValue:Name+Value,ByNameNoCase:Name");
  a.IndexPageSize = 1024;
  // Indexes follows the order of the description, but slot 0 is left to the primary index, so slot
  // 2 is ByValueDesc. DescendingFields counts an index's own fields from 0, which makes entry 1 of
  // slot 4 the Value part of Name+Value.
  a.Indexes[2].DescendingFields[0] = 1;
  a.Indexes[3].Compression = kCompressFull;
  a.Indexes[4].DescendingFields[1] = 1;
  a.Indexes[4].Compression = kCompressDuplicateByte;
  a.Indexes[5].CaseInsensitive = 1;
  return a;
}

// Code VARCHAR(200) and a unique index over it: four keys per 1 KB page.
TCreateTableArgs WideDefinition(bool descending) {
  TCreateTableArgs a = ParseTableDescription("Code:s200;ByCode:Code:u");
  a.IndexPageSize = 1024;
  a.Indexes[1].DescendingFields[0] = descending ? 1 : 0;
  return a;
}

// These numbers must keep the order of the indexes in ItemsDefinition's description, with 0 being
// the primary index that is not listed there. Adding or moving an index there means changing them
// here.
constexpr int kByValue = 1, kByValueDesc = 2, kByName = 3, kByNameValue = 4, kByNameNoCase = 5;

// A record buffer of the items table.
struct Row {
  uint32_t id = 0;
  bool nameNull = false;
  std::string name;
  bool valueNull = false;
  int32_t value = 0;
};

// The row in a record buffer of c, its RecordID included.
std::vector<uint8_t> MakeRecord(TDataCursor& c, const Row& r) {
  TTestRecord rec(c, false);
  // The RecordID goes into the buffer because keys of non-unique indexes end with it. Without it,
  // rows with equal names would build equal keys.
  SetRecordIDOf(rec.data(), r.id);
  if (!r.nameNull) rec.Set("Name", r.name);
  if (!r.valueNull) rec.Set("Value", r.value);
  return rec.bytes();
}

class CursorTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDataCursor> OpenItems() { return db_.Open("items"); }
  std::unique_ptr<TDataCursor> OpenWide(bool descending) {
    db_.CreateTable("wide", WideDefinition(descending));
    auto c = db_.Open("wide");
    c->SetCurrentIndex(1);
    return c;
  }
  // row.id is not used here: the append gives the record its number, and that number is read back
  // from the buffer afterwards. Rows appended to an empty table are thus numbered 1, 2, 3 and so
  // on, which the ItemsTest cases count on.
  static uint32_t Append(TDataCursor& c, const Row& row) {
    TTestRecord rec(c, false);
    if (!row.nameNull) rec.Set("Name", row.name);
    if (!row.valueNull) rec.Set("Value", row.value);
    rec.Append();
    return TDataCursor::GetRecordNumber(rec.data());
  }
  static std::string NameOf(TDataCursor& c) {
    const TTestRecord r(c, c.GetCurrentRecordBuffer().data());
    // The marker keeps a null name apart from an empty one, which Text alone would not show.
    return r.IsNull("Name") ? "<null>" : r.Text("Name");
  }
  static int32_t ValueOf(TDataCursor& c) {
    return static_cast<int32_t>(TTestRecord(c, c.GetCurrentRecordBuffer().data()).Int("Value"));
  }

  brask::testing::TTempDatabase db_;
};

TEST_F(CursorTest, LifeCycleNamesAndOpenState) {
  db_.CreateTable("items", ItemsDefinition());
  TDataCursor c(db_.Database());
  c.SetTableName(db_.Path() + "/items.DAT");
  EXPECT_EQ(c.GetTableName(), "items");
  EXPECT_EQ(c.GetDisplayName(), "items");
  // Names are cut to 60 characters, so 40 and 60 characters would pass whole while these 70 lose
  // the last ten.
  c.SetTableName(std::string(70, 'x'));
  EXPECT_EQ(c.GetTableName().size(), 60u);
  c.SetTableName("items");
  c.OpenCursor();
  c.OpenCursor();  // already open: nothing
  EXPECT_TRUE(c.IsCursorOpen());
  EXPECT_EQ(c.GetCurrentIndex(), 0);
  EXPECT_EQ(c.GetFieldDefinitions().size(), 2u);
  EXPECT_EQ(c.GetCurrentRecordBuffer().size(), c.GetRecordSize());
  EXPECT_EQ(CodeOf([&] { c.SetTableName("other"); }), BRDB_TABLEOPEN);
  c.CloseCursor(false);
  c.CloseCursor(false);  // closed: nothing
  EXPECT_FALSE(c.IsCursorOpen());
  // The database drops its table object once the last cursor on it is closed.
  EXPECT_EQ(db_.Database().TableCount(), 0u);

  TDataCursor s(db_.Database());
  s.SetTableName("items");
  {
    // The options are taken as a copy, changed and set back before OpenCursor, which is when they
    // decide the order the cursor starts in.
    TCursorOpenOptions o = s.GetOpenOptions();
    o.SqlSource = true;
    s.SetOpenOptions(o);
  }
  s.OpenCursor();
  EXPECT_TRUE(s.IsNaturalOrder());
}

// The randomised check: every index against a sorted model after each
// batch of inserts and deletes, then again after the files are reopened.
TEST_F(CursorTest, RandomInsertsAndDeletesMatchASortedModel) {
  // The trees are written directly through TTableTree, with no data records behind them. That lets
  // one row go into all indexes under a made-up id, and limits the comparison with the model to
  // keys, order and ranks.
  db_.CreateTable("items", ItemsDefinition());
  auto c = OpenItems();
  // A fixed seed gives the same sequence of operations on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  std::vector<Row> live;
  uint32_t nextId = 1;
  std::vector<int32_t> usedValues;
  auto fresh = [&] {
    Row r;
    r.id = nextId++;
    r.nameNull = rng() % 10 == 0;
    // Eight names with seven possible digits give 56 texts, so the name indexes fill with
    // duplicates told apart by RecordID. "Smith" and "smith" differ in the case-sensitive indexes
    // and fall together in ByNameNoCase.
    static const char* names[] = {"Smith", "smith", "Jones", "Adams", "Brown", "Zed", "A", ""};
    r.name = std::string(names[rng() % 8]) + std::to_string(rng() % 7);
    r.valueNull = false;
    // The two Value indexes are unique, so values must not repeat. 7919 and 100003 share no
    // factor, so ids below 100003 give different remainders: id 1 gives 7919 - 50000 = -42081, id
    // 13 gives 102947 % 100003 - 50000 = -47056.
    r.value = static_cast<int32_t>(r.id * 7919 % 100003) - 50000;  // distinct per id
    return r;
  };
  const int indexes = c->IndexCount();
  // Rebuilds the expected keys of each index from live, sorts them, and walks the tree beside
  // them. The ASSERTs return from this lambda and not from the test, so after a failure the
  // following batches still run.
  auto check = [&](const char* when) {
    for (int32_t idx = 0; idx < indexes; ++idx) {
      // GetKeyLength, BuildKey and CompareKeys are not told which index to use and work on the
      // current one, so it has to be set before the model is built.
      c->SetCurrentIndex(idx);
      TTableTree t(*c, idx);
      std::vector<std::vector<uint8_t>> model;
      for (const Row& r : live) {
        std::vector<uint8_t> rec = MakeRecord(*c, r);
        std::vector<uint8_t> key(c->GetKeyLength());
        c->BuildKey(rec.data(), key.data());
        model.push_back(key);
      }
      // Plain byte order would be wrong for descending fields, so the model is sorted with the
      // cursor's own comparison. The walk then compares bytes, which also shows that compressed
      // keys are restored exactly.
      std::sort(model.begin(), model.end(),
                [&](const auto& a, const auto& b) { return c->CompareKeys(a.data(), b.data(), c->GetKeyLength()) < 0; });
      std::string why;
      ASSERT_TRUE(t->Verify(&why)) << when << " index " << idx << ": " << why;
      size_t n = 0;
      // On an empty tree SeekFirst returns false, n stays 0 and must match an empty model.
      if (t->SeekFirst()) {
        do {
          ASSERT_LT(n, model.size());
          ASSERT_EQ(std::memcmp(t->EntryKey(), model[n].data(), c->GetKeyLength()), 0) << when << " index " << idx;
          ASSERT_EQ(t->Rank(), static_cast<int64_t>(n + 1));
          ++n;
        } while (t->Step(true));
      }
      ASSERT_EQ(n, model.size()) << when << " index " << idx;
      // Each probe goes from position to key and back from key to position. Positions count from 1
      // and the model from 0, hence k + 1. The test for an empty model also keeps rng() % 0 from
      // being evaluated.
      for (int probe = 0; probe < 20 && !model.empty(); ++probe) {
        const size_t k = rng() % model.size();
        TLeafPos at = t->Find(TIndexTree::TFind::Position, nullptr, 0, static_cast<int64_t>(k + 1));
        ASSERT_TRUE(at.valid);
        t->MoveTo(at);
        ASSERT_EQ(std::memcmp(t->EntryKey(), model[k].data(), c->GetKeyLength()), 0);
        ASSERT_TRUE(t->SeekEqual(model[k].data(), c->GetKeyLength()));
        ASSERT_EQ(t->Rank(), static_cast<int64_t>(k + 1));
        ASSERT_TRUE(t->Contains(model[k].data()));
      }
    }
  };
  // Insert and delete build the key from the same Row, so a row in live must stay unchanged until
  // it is deleted; otherwise the delete would look for a key that was not inserted.
  auto apply = [&](const Row& r, bool insert) {
    std::vector<uint8_t> rec = MakeRecord(*c, r);
    for (int32_t idx = 0; idx < indexes; ++idx) {
      c->SetCurrentIndex(idx);
      TTableTree t(*c, idx);
      TKey key{};
      c->BuildKey(rec.data(), key.data());
      if (insert) t->Insert(key.data(), r.id);
      else t->Delete(key.data());
    }
  };
  // The first seven batches insert three times out of four and grow the trees by about 300 rows
  // each, to some 2100. The other five reverse the odds and shrink them to around 600, so both
  // splitting and merging of pages get exercised.
  for (int batch = 0; batch < 12; ++batch) {
    const bool growing = batch < 7;
    const int ops = 600;
    for (int i = 0; i < ops; ++i) {
      // An empty model forces an insert, since there is no row to pick for deletion and rng() %
      // live.size() would divide by zero.
      const bool insert = live.empty() || (growing ? rng() % 4 != 0 : rng() % 4 == 0);
      if (insert) {
        Row r = fresh();
        apply(r, true);
        live.push_back(r);
      } else {
        const size_t k = rng() % live.size();
        apply(live[k], false);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    check(("batch " + std::to_string(batch)).c_str());
  }
  // Empty every index completely: all pages go back, roots become 0.
  while (!live.empty()) {
    apply(live.back(), false);
    live.pop_back();
  }
  check("emptied");
  for (int32_t idx = 0; idx < indexes; ++idx) EXPECT_EQ(c->IndexFile().GetRootPage(static_cast<size_t>(idx)), 0u);
  for (int i = 0; i < 3000; ++i) {
    Row r = fresh();
    apply(r, true);
    live.push_back(r);
  }
  // The flush needs the write lock and comes before the close, so that the reopened cursor finds
  // all 3000 entries in the files.
  c->GetTable()->LockWrite();
  c->GetTable()->FlushBuffers(false, true, true, false, false);
  c->GetTable()->UnlockWrite();
  c->CloseCursor(false);
  // The lambdas hold c by reference, so check works on the new cursor from here on. Its trees are
  // created inside the loop, so none of them refers to the closed one.
  c = OpenItems();
  check("reopened");
}

// Four keys per page: a deep tree whose leaves empty often, so that nodes
// are merged and redistributed and the root collapses.
TEST_F(CursorTest, DeepTreeRebalancesUnderRandomDeletes) {
  auto wide = OpenWide(true);
  TDataCursor& c = *wide;
  TTableTree t(c, 1);
  std::mt19937 rng(7);
  // Builds the key by hand in the layout of the Code index: one leading byte, then the text, then
  // zeros. Adding 100000 gives every value six digits, so text order equals number order: 9
  // becomes 100009 and 10 becomes 100010.
  auto keyOf = [&](int v) {
    TKey k{};
    k[0] = 1;
    const std::string s = std::to_string(100000 + v);
    std::memcpy(&k[1], s.data(), s.size());
    return k;
  };
  std::vector<int> live;
  std::vector<bool> present(5000, false);
  for (int round = 0; round < 8; ++round) {
    const bool grow = round % 2 == 0;
    // A growing round adds at most 700 keys, fewer when values repeat, and the next round has 700
    // turns to delete them. The tree is thus emptied or nearly so, and once it is empty the turns
    // alternate between one insert and one delete.
    for (int i = 0; i < 700; ++i) {
      if (grow || live.empty()) {
        int v = static_cast<int>(rng() % 5000);
        // The index is unique, so a value already present is skipped; the turn still counts.
        if (present[static_cast<size_t>(v)]) continue;
        // Record numbers start at 1, so value 0 is stored with record 1.
        t->Insert(keyOf(v).data(), static_cast<uint32_t>(v + 1));
        present[static_cast<size_t>(v)] = true;
        live.push_back(v);
      } else {
        const size_t k = rng() % live.size();
        t->Delete(keyOf(live[k]).data());
        present[static_cast<size_t>(live[k])] = false;
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    std::string why;
    ASSERT_TRUE(t->Verify(&why)) << "round " << round << ": " << why;
    std::vector<int> sorted = live;
    std::sort(sorted.rbegin(), sorted.rend());  // the field is descending
    size_t n = 0;
    if (t->SeekFirst()) {
      do {
        ASSERT_LT(n, sorted.size());
        ASSERT_EQ(std::memcmp(t->EntryKey(), keyOf(sorted[n]).data(), c.GetKeyLength()), 0);
        ++n;
      } while (t->Step(true));
    }
    ASSERT_EQ(n, sorted.size());
  }
  while (!live.empty()) {
    t->Delete(keyOf(live.back()).data());
    live.pop_back();
    if (live.size() % 97 == 0) {
      std::string why;
      ASSERT_TRUE(t->Verify(&why)) << live.size() << ": " << why;
    }
  }
  EXPECT_EQ(c.IndexFile().GetRootPage(1), 0u);
}

TEST_F(CursorTest, LeafSplitsAndEmptyIndexRoot) {
  auto wide = OpenWide(false);
  TDataCursor& c = *wide;
  TTableTree t(c, 1);
  auto key = [&](int i) {
    TKey k{};
    k[0] = 1;
    std::string s = "k" + std::to_string(10 + i);
    std::memcpy(&k[1], s.data(), s.size());
    return k;
  };
  // Returns a pin on the current root, looked up anew on each call because splits and deletes
  // change the root page. Used within one expression the pin ends with the statement; the block
  // below holds it for several checks and lets it go before the next insert.
  auto root = [&] { return std::make_unique<TPin>(t->Fetch(t->Root(), 1, false)); };
  for (int i = 1; i <= 4; ++i) t->Insert(key(i).data(), static_cast<uint32_t>(i));
  const uint32_t first = c.IndexFile().GetRootPage(1);
  EXPECT_EQ((*root())->GetPageType(), kPageRootLeaf);
  t->Insert(key(5).data(), 5);  // the fifth key overflows: 3 stay, 2 move
  ASSERT_NE(c.IndexFile().GetRootPage(1), first);
  {
    auto page = root();
    EXPECT_EQ((*page)->GetPageType(), kPageRootNode);
    EXPECT_EQ((*page)->GetKeyCount(), 2);
    // Entries of a node count from 1, and each carries the number of keys beneath it: 3 + 2 are
    // the five keys inserted. Positions and ranks depend on these counts.
    EXPECT_EQ((*page)->GetSubtreeKeyCount(1), 3u);
    EXPECT_EQ((*page)->GetSubtreeKeyCount(2), 2u);
  }
  // A key below every key changes the separators on the leftmost path.
  TKey low = key(0);
  // "k10" sorts before "k11" and fills the left leaf to four keys, k10 to k13, without another
  // split. The root's first separator must follow, as it is the lowest key below that entry.
  t->Insert(low.data(), 6);
  EXPECT_EQ(std::memcmp((*root())->GetKey(1), low.data(), c.GetKeyLength()), 0);
  // Deleting the right leaf's keys unlinks it: stepping from the left leaf
  // reaches the end.
  t->Delete(key(4).data());
  t->Delete(key(5).data());
  std::string why;
  EXPECT_TRUE(t->Verify(&why)) << why;
  ASSERT_TRUE(t->SeekLast());
  EXPECT_EQ(std::memcmp(t->EntryKey(), key(3).data(), c.GetKeyLength()), 0);
  EXPECT_FALSE(t->Step(true));
  for (int i : {0, 1, 2, 3}) t->Delete(key(i).data());
  EXPECT_EQ(c.IndexFile().GetRootPage(1), 0u);
  // Deleting from an index without a root is reported as damage and not passed over silently. The
  // insert that follows must still be able to start a new tree with a single root leaf.
  EXPECT_EQ(CodeOf([&] { t->Delete(key(1).data()); }), BRDB_INDEXCORRUPT);
  t->Insert(key(7).data(), 7);
  EXPECT_EQ((*root())->GetPageType(), kPageRootLeaf);
}

// A duplicate key names its index, the primary one as "Primary"; nothing
// is written.
TEST_F(CursorTest, DuplicateKeysNameTheirIndex) {
  TCreateTableArgs a = ParseTableDescription("Code:s20,Other:s20;ByOther:Other:u");
  // The copy brings ByOther's unique flag along with its name and key field, so the last two are
  // replaced. Key fields count from 1, which makes 1 the Code field.
  a.Indexes[0] = a.Indexes[1];  // a unique primary index on Code (same key size)
  a.Indexes[0].Name.clear();
  a.Indexes[0].KeyFields[0] = 1;
  db_.CreateTable("uniq", a);
  auto c = db_.Open("uniq");
  auto append = [&](const char* code, const char* other) {
    TTestRecord rec(*c, false);
    rec.Set("Code", std::string(code));
    rec.Set("Other", std::string(other));
    rec.Append();
  };
  append("a", "x");
  struct Case {
    const char* index;  // the index the duplicate falls in
    const char* code;
    const char* other;
  };
  // Each case repeats just one value of the row ("a", "x"), so a single index can object: "a", "y"
  // clashes on Code, and "b", "x" on Other. The count of 1 at the end shows that neither row was
  // kept.
  for (const Case& k : {Case{"Primary", "a", "y"}, Case{"ByOther", "b", "x"}}) {
    try {
      append(k.code, k.other);
      ADD_FAILURE() << k.index << ": no error";
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), BRDB_KEYVIOL);
      EXPECT_NE(std::string(e.what()).find(k.index), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(c->GetRecordCount(), 1u);
}

TEST_F(CursorTest, DamagedPagePointersRaiseInsteadOfLooping) {
  auto wide = OpenWide(false);
  TDataCursor& c = *wide;
  TTableTree t(c, 1);
  // At four keys per page, 20 keys need at least five leaves, so the root is a node and its first
  // pointer names a child page that can be damaged.
  for (int i = 1; i <= 20; ++i) {
    TKey k{};
    k[0] = 1;
    std::string s = "k" + std::to_string(10 + i);
    std::memcpy(&k[1], s.data(), s.size());
    t->Insert(k.data(), static_cast<uint32_t>(i));
  }
  // Returns the old pointer so that the caller can put it back. The damage has to be undone before
  // the leaf checks below, which need a working descent.
  auto setChild = [&](uint32_t child) {
    TPin root(t->Fetch(t->Root(), 1, false));
    const uint32_t before = root->GetKeyPointer(1);
    root->SetKeyPointer(1, child);
    return before;
  };
  const uint32_t saved = setChild(c.IndexFile().GetRootPage(1));  // a child that is the root itself
  EXPECT_EQ(CodeOf([&] { t->SeekFirst(); }), BRDB_INDEXCORRUPT);
  setChild(999999);  // beyond the file
  EXPECT_EQ(CodeOf([&] { t->SeekFirst(); }), BRDB_INDEXCORRUPT);
  setChild(saved);
  EXPECT_TRUE(t->SeekFirst());

  // A leaf chain that leads back to an earlier leaf (or to itself) ends in
  // BRDB_INDEXCORRUPT instead of returning the same keys again and again.
  ASSERT_TRUE(t->SeekFirst());
  const uint32_t firstLeaf = t->PageNo();
  ASSERT_TRUE(t->SeekLast());
  const uint32_t lastLeaf = t->PageNo();
  ASSERT_NE(firstLeaf, lastLeaf);
  struct LinkCase {
    const char* what;
    bool forward;      // direction of the walk; the link of that direction is damaged
    uint32_t damaged;  // leaf whose link is changed
    uint32_t target;
  };
  const LinkCase cases[] = {{"last leaf back to the first", true, lastLeaf, firstLeaf},
                            {"first leaf to itself", true, firstLeaf, firstLeaf},
                            {"first leaf's prior is the last", false, firstLeaf, lastLeaf},
                            {"last leaf's prior is itself", false, lastLeaf, lastLeaf}};
  // Sets the link that the walk of this case follows and returns the previous one. Calling it
  // again with that value mends the chain, so each case starts from an undamaged tree.
  auto link = [&](const LinkCase& k, uint32_t target) {
    TPage* raw = nullptr;
    EXPECT_TRUE(t->GetPage(k.damaged, raw));
    TPin page(raw);
    const uint32_t before = k.forward ? page->GetNextPage() : page->GetPriorPage();
    if (k.forward) page->SetNextPage(target);
    else page->SetPriorPage(target);
    return before;
  };
  for (const LinkCase& k : cases) {
    SCOPED_TRACE(k.what);
    const uint32_t before = link(k, k.target);
    int steps = 0;
    // The bound of 100 steps ends the walk even if the loop is not noticed; code is then 0 and the
    // check below fails instead of hanging.
    const uint16_t code = CodeOf([&] {
      ASSERT_TRUE(k.forward ? t->SeekFirst() : t->SeekLast());
      while (t->Step(k.forward) && steps < 100) ++steps;
    });
    EXPECT_EQ(code, BRDB_INDEXCORRUPT) << steps << " steps";
    // After the seek, 19 successful steps visit all 20 keys, so a twentieth would have returned
    // some key twice.
    EXPECT_LT(steps, 20);
    link(k, before);
  }
  // Starts at 1 for the key SeekFirst stands on; Step counts the others.
  int keys = 1;
  ASSERT_TRUE(t->SeekFirst());
  while (t->Step(true)) ++keys;
  EXPECT_EQ(keys, 20) << "the mended chain walks every key once";
}

class ItemsTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    db_.CreateTable("items", ItemsDefinition());
    c_ = OpenItems();
    // Values equal record numbers, and the cases below rely on that. Records 1 to 3 are "Smith", 4
    // and 5 "Smithers", 6 to 30 "N6" to "N30"; record 31 has both fields null.
    for (int v = 1; v <= 30; ++v) {
      Row r;
      r.name = v <= 3 ? "Smith" : (v <= 5 ? "Smithers" : "N" + std::to_string(v));
      r.value = v;
      Append(*c_, r);
    }
    Row nulls;
    nulls.nameNull = true;
    nulls.valueNull = true;
    Append(*c_, nulls);  // record 31
  }
  // A field count of 0 means all fields of the current index, and partial is the number of
  // characters to compare. FindKey receives a plain pointer, so rec has to live until the call
  // returns.
  bool Find(int fields, int partial, bool nearest, const Row& r) {
    std::vector<uint8_t> rec = MakeRecord(*c_, r);
    TFindKeyArgs a;
    a.Record = rec.data();
    a.FieldCount = fields;
    a.PartialLength = partial;
    a.Nearest = nearest;
    return c_->FindKey(a);
  }
  // One record on in the current order (its values then in the current
  // record buffer); false at the end.
  bool Next() { return c_->GetNextRecord(nullptr) == TDataCursor::kReadOk; }
  bool Prior() { return c_->GetPriorRecord(nullptr) == TDataCursor::kReadOk; }
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(ItemsTest, FindKeyExactPartialNearestAndNulls) {
  Row r;
  // Non-unique index, all fields given: the suffix is left out and the
  // first duplicate is found.
  c_->SetCurrentIndex(kByName);
  r.name = "Smith";
  ASSERT_TRUE(Find(0, 0, false, r));
  EXPECT_EQ(c_->GetPhysicalPosition(), 1);
  EXPECT_EQ(NameOf(*c_), "Smith");
  // First field partially given: every key starting with "Smi".
  r.name = "Smi";
  ASSERT_TRUE(Find(0, 3, false, r));
  EXPECT_EQ(NameOf(*c_), "Smith");
  r.name = "Smithe";
  // Six characters are compared, so the three "Smith" rows, having just five, do not match and the
  // search stops at record 4.
  ASSERT_TRUE(Find(0, 6, false, r));
  EXPECT_EQ(NameOf(*c_), "Smithers");
  r.name = "Zzz";
  EXPECT_FALSE(Find(0, 0, false, r));
  // Nulls sort first ascending...
  c_->SetToBegin();
  // SetToBegin stands before the first record, so one Next is needed to read it. SetToEnd stands
  // after the last in the same way and needs a Prior.
  ASSERT_TRUE(Next());
  EXPECT_EQ(NameOf(*c_), "<null>");
  // ...and last descending.
  c_->SetIndexNo(kByValueDesc);
  c_->SetToBegin();
  ASSERT_TRUE(Next());
  EXPECT_EQ(ValueOf(*c_), 30);
  c_->SetToEnd();
  ASSERT_TRUE(Prior());
  EXPECT_EQ(c_->GetPhysicalPosition(), 31);
  // Unique index: exact and nearest.
  c_->SetCurrentIndex(kByValue);
  r.value = 17;
  ASSERT_TRUE(Find(0, 0, false, r));
  EXPECT_EQ(ValueOf(*c_), 17);
  r.value = 1000;
  const int32_t before = c_->GetIndexPosition();
  {
    TKey k{};
    // With FromRawKey the search takes a finished key, so the caller builds it for the index that
    // is current at the time. The temporary record lives until the end of this statement, long
    // enough for BuildKey.
    c_->BuildKey(MakeRecord(*c_, r).data(), k.data());
    TFindKeyArgs a;
    a.FromRawKey = true;
    a.Key = k.data();
    EXPECT_FALSE(c_->FindKey(a));
  }
  EXPECT_EQ(c_->GetIndexPosition(), before) << "a failed exact search on a unique index does not move";
  // A nearest search returns true just for an exact match, yet it moves the cursor either way. For
  // 1000 it settles on the last key; for 0, which falls between the null and 1, it goes to the
  // next higher key.
  EXPECT_FALSE(Find(0, 0, true, r));
  EXPECT_EQ(ValueOf(*c_), 30) << "nearest above every key: the last key";
  r.value = 0;
  EXPECT_FALSE(Find(0, 0, true, r));
  EXPECT_EQ(ValueOf(*c_), 1);
  // An exact search on a non-unique index ignores the RecordID suffix.
  c_->SetCurrentIndex(kByName);
  Row s;
  s.id = 999;
  s.name = "Smithers";
  TKey k{};
  c_->BuildKey(MakeRecord(*c_, s).data(), k.data());
  ASSERT_TRUE(c_->FindKeyExact(MakeRecord(*c_, s).data(), nullptr));
  EXPECT_EQ(c_->GetPhysicalPosition(), 4);
  EXPECT_FALSE(TTableTree(*c_, kByName)->Contains(k.data())) << "the whole key names RecordID 999";
  // FindNearestKey over the first of two fields.
  c_->SetCurrentIndex(kByNameValue);
  s.name = "Smithers";
  // With one field given, s.value plays no part. Records 4 and 5 both match, and the descending
  // Value puts 5 before 4.
  EXPECT_TRUE(c_->FindNearestKey(MakeRecord(*c_, s).data(), 1));
  EXPECT_EQ(NameOf(*c_), "Smithers");
  EXPECT_EQ(ValueOf(*c_), 5) << "second field descending";
}

TEST_F(ItemsTest, RangesAndTheirPositions) {
  c_->SetCurrentIndex(kByValue);
  Row lo, hi;
  lo.value = 10;
  hi.value = 20;
  std::vector<uint8_t> a = MakeRecord(*c_, lo), b = MakeRecord(*c_, hi);
  c_->SetRange({true, false, nullptr, a.data(), 0}, {true, false, nullptr, b.data(), 0});
  // The null value is the first key: 10..20 are positions 11..21.
  EXPECT_EQ(c_->GetRangeFirstPos(), 11);
  EXPECT_EQ(c_->GetRangeLastPos(), 21);
  c_->SetToBegin();
  ASSERT_TRUE(Next());
  EXPECT_EQ(ValueOf(*c_), 10);
  // Starts at 1 because the row with value 10 has already been read.
  int n = 1;
  int32_t last = 0;
  for (; Next(); ++n) last = ValueOf(*c_);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(last, 20);
  // Record numbers count within the range: number 3 is value 10 + 2 = 12. The range holds 11 rows,
  // so number 12 fails and leaves the cursor at the end.
  ASSERT_TRUE(c_->SetToRecordNo(3));
  EXPECT_EQ(ValueOf(*c_), 12);
  EXPECT_FALSE(c_->SetToRecordNo(12));
  EXPECT_TRUE(c_->IsEof());
  // A key outside the range goes to the nearest bound.
  Row r;
  r.value = 25;
  EXPECT_FALSE(Find(0, 0, true, r));
  EXPECT_EQ(c_->GetPhysicalPosition(), 20) << "record n holds value n";
  // Start above end: empty.
  lo.value = 25;
  a = MakeRecord(*c_, lo);
  c_->SetRange({true, false, nullptr, a.data(), 0}, {true, false, nullptr, b.data(), 0});
  EXPECT_EQ(c_->GetRangeFirstPos(), 0);
  EXPECT_EQ(c_->GetRangeLastPos(), 0);
  c_->SetToBegin();
  EXPECT_FALSE(Next());
  c_->ResetRange();
  EXPECT_FALSE(c_->IsRangeActive());
  EXPECT_EQ(c_->GetRangeLastPos(), 31);
  // A range on a non-unique index covers every duplicate.
  c_->SetCurrentIndex(kByName);
  Row s;
  s.name = "Smith";
  a = MakeRecord(*c_, s);
  // One record serves as both bounds. The bounds must ignore the RecordID at the end of the key,
  // or they would not take in all three "Smith" rows.
  c_->SetRange({true, false, nullptr, a.data(), 0}, {true, false, nullptr, a.data(), 0});
  EXPECT_EQ(c_->GetRangeLastPos() - c_->GetRangeFirstPos() + 1, 3);
  // Open-ended: only a start.
  c_->SetCurrentIndex(kByValueDesc);
  c_->SetRange({true, false, nullptr, b.data(), 0}, {});
  EXPECT_EQ(c_->GetRangeLastPos() - c_->GetRangeFirstPos() + 1, 21) << "20 down to 1, and the null";
}

TEST_F(ItemsTest, LocateThroughIndexOrScan) {
  std::vector<uint8_t> out;
  Row r;
  r.value = 7;
  std::vector<uint8_t> v = MakeRecord(*c_, r);
  TLocateArgs a;
  a.FieldCount = 1;
  a.FieldNumbers = {2};
  a.Values = v.data();
  a.OutRecord = &out;
  ASSERT_TRUE(c_->Locate(a));
  EXPECT_EQ(c_->GetCurrentIndex(), 0) << "the cursor stays on its own index";
  EXPECT_EQ(c_->GetPhysicalPosition(), 7);
  EXPECT_EQ(out, c_->GetCurrentRecordBuffer());
  // Case-insensitive on a case-insensitive index, and by scan with the
  // case-sensitive option when no such index fits the partial key.
  r.name = "SMITHERS";
  v = MakeRecord(*c_, r);
  a.FieldNumbers = {1};
  // Assigning a new record to v may replace its buffer, so Values has to be set again after each
  // assignment, here and below.
  a.Values = v.data();
  a.CaseInsensitive = true;
  int32_t idx = -1;
  ASSERT_TRUE(c_->FindIndexForFields(1, {1}, true, false, idx));
  EXPECT_EQ(idx, kByNameNoCase);
  ASSERT_TRUE(c_->Locate(a));
  EXPECT_EQ(c_->GetPhysicalPosition(), 4);
  a.CaseInsensitive = false;
  EXPECT_FALSE(c_->Locate(a)) << "the case-sensitive index holds no upper-case key";
  // A range on another index sends locate to the scan, which stays inside it.
  c_->SetCurrentIndex(kByValue);
  Row lo, hi;
  lo.value = 10;
  hi.value = 20;
  std::vector<uint8_t> s = MakeRecord(*c_, lo), e = MakeRecord(*c_, hi);
  c_->SetRange({true, false, nullptr, s.data(), 0}, {true, false, nullptr, e.data(), 0});
  r.name = "Smith";
  v = MakeRecord(*c_, r);
  a.Values = v.data();
  // Number 4 of the range 10 to 20 is value 13 in record 13, the place a failed Locate must return
  // to.
  ASSERT_TRUE(c_->SetToRecordNo(4));
  EXPECT_FALSE(c_->Locate(a)) << "records 1-3 lie outside the range";
  EXPECT_EQ(c_->GetPhysicalPosition(), 13) << "a failed scan leaves the cursor where it was";
  r.name = "N15";
  v = MakeRecord(*c_, r);
  a.Values = v.data();
  ASSERT_TRUE(c_->Locate(a));
  EXPECT_EQ(ValueOf(*c_), 15);
}

TEST_F(ItemsTest, ConditionEstimatesAndAdjacentRecords) {
  c_->SetCurrentIndex(kByValue);
  Row r;
  r.value = 10;
  std::vector<uint8_t> v = MakeRecord(*c_, r);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Equal, v.data(), 0), 1);
  // The null row sorts below 10 but is not counted as less: values 1 to 9 give 9. Greater covers
  // 11 to 30 and gives 20, while NotEqual does count the null: 31 rows less one make 30.
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Less, v.data(), 0), 9);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::LessOrEqual, v.data(), 0), 10);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Greater, v.data(), 0), 20);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::GreaterOrEqual, v.data(), 0), 21);
  // "<>" without a prefix counts the keys below (the null included) and above.
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::NotEqual, v.data(), 0), 30);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Greater, nullptr, 0), 0);
  // Mirrored on the descending index.
  c_->SetCurrentIndex(kByValueDesc);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Less, v.data(), 0), 9);
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Greater, v.data(), 0), 20);
  // Partial string prefix.
  c_->SetCurrentIndex(kByName);
  r.name = "Smi";
  v = MakeRecord(*c_, r);
  // Three "Smith" and two "Smithers" rows share the prefix "Smi".
  EXPECT_EQ(c_->EstimateConditionCount(TConditionOp::Equal, v.data(), 3), 5);

  TPageImage page;
  TPageLayout layout;
  layout.KeySize = 5;
  page.Clear(layout);
  page.SetPageType(kPageRootLeaf);
  TKey k{};
  int pos = 0;
  for (uint32_t rec : {7u, 8u, 9u, 12u}) {
    page.InsertEntry(k.data(), pos);
    page.SetKeyPointer(pos, rec);
  }
  // Counts neighbouring entries whose record numbers follow one another, up to the given limit.
  // Forward from entry 1 it takes 7, 8, 9 and stops at 12; a limit of 2 cuts that short; backward
  // from entry 3 it takes 9, 8, 7.
  EXPECT_EQ(TIndexTree::CountAdjacentRecords(page, 10, true, 1), 3);
  EXPECT_EQ(TIndexTree::CountAdjacentRecords(page, 2, true, 1), 2);
  EXPECT_EQ(TIndexTree::CountAdjacentRecords(page, 10, false, 3), 3);
}

TEST_F(ItemsTest, OtherWritersAreSeenAndMissingIndexIsRebuilt) {
  // A second session has its own table object over the same files.
  TDataSession* other = db_.Engine().CreateSession<TDataSession>();
  TDataDirectory* db2 = other->OpenDatabase("db", db_.Path(), false, false, false);
  TDataCursor c2(*db2);
  c2.SetTableName("items");
  c2.OpenCursor();
  Row r;
  r.name = "Late";
  r.value = 99;
  Append(c2, r);
  c_->SetCurrentIndex(kByValue);
  EXPECT_EQ(c_->GetRecordCount(), 31u) << "not yet re-read";
  // Notices the other session's append and reads the table's state again. It returns holding the
  // read lock, which the next line gives back.
  c_->CheckTableChanges();
  c_->UnlockRead();
  EXPECT_EQ(c_->GetRecordCount(), 32u);
  c_->SetToEnd();
  ASSERT_TRUE(Prior());
  EXPECT_EQ(ValueOf(*c_), 99);
  // Both cursors are closed before the index file is removed, so the next open has to start from
  // the files and not from a table still in memory.
  c2.CloseCursor(false);
  c_->CloseCursor(false);

  std::remove((db_.Dir() / "items.idx").c_str());
  auto c = OpenItems();
  // The definitions of the five other indexes went with the index file. The rows are all there,
  // and the rebuilt primary index lists them in record order, so number 32 is physical record 32.
  EXPECT_EQ(c->IndexCount(), 1) << "only the default primary index";
  EXPECT_EQ(c->GetRecordCount(), 32u);
  std::string why;
  EXPECT_TRUE(c->VerifyIndex(&why)) << why;
  ASSERT_TRUE(c->SetToRecordNo(32));
  EXPECT_EQ(c->GetPhysicalPosition(), 32);
}

}  // namespace
}  // namespace brdb
