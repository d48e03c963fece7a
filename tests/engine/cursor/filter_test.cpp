// Cursor filters over real table files: every case of a table returns the
// records a hand-written meaning of the filter accepts over the in-memory
// rows (never the engine's own parser or evaluator), on a
// table with indexes and on one without, with the optimisation level the
// optimiser should find; plus limits, callbacks, trailing filters, counts
// and locate through a filter.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/plan_texts.h"
#include "engine/foundation/token_tree.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::GoToRecord;

using brask::testing::TTestRecord;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Name VARCHAR(12), Qty INTEGER, Price FLOAT, City VARCHAR(8); with
// indexes also ByName (compressed), ByNameNoCase, ByQtyDesc and ByPrice.
TCreateTableArgs Definition(bool indexes) {
  TCreateTableArgs a = brask::testing::ParseTableDescription(
      indexes ? "Name:s12,Qty:i,Price:f,City:s8;ByName:Name,ByNameNoCase:Name,ByQtyDesc:Qty,ByPrice:Price"
              : "Name:s12,Qty:i,Price:f,City:s8");
  a.IndexPageSize = 1024;
  if (indexes) {
    a.Indexes[1].Compression = kCompressFull;
    a.Indexes[2].CaseInsensitive = 1;
    a.Indexes[3].DescendingFields[0] = 1;
  }
  return a;
}

struct Row {
  uint32_t number = 0;
  std::optional<std::string> name, city;
  std::optional<int32_t> qty;
  std::optional<double> price;
};

// The row's values in a record buffer of c; absent values are null.
TTestRecord RecordOf(TDataCursor& c, const Row& r) {
  TTestRecord rec(c, false);
  if (r.name) rec.Set("Name", *r.name);
  if (r.qty) rec.Set("Qty", *r.qty);
  if (r.price) rec.Set("Price", *r.price);
  if (r.city) rec.Set("City", *r.city);
  return rec;
}

// The oracle: what each filter means, written out by hand over the
// in-memory rows, so that the engine's parser and evaluator are checked
// against something other than themselves. A NULL number satisfies no
// comparison but <> (so NOT BETWEEN and NOT IN hold for it), and
// arithmetic on it is NULL; a NULL text equals nothing and reads as the
// empty text in an ordered comparison; texts compare byte-wise; a text
// ending in "*" compared with = or <> is a prefix unless partial compares
// are off.
using Pred = std::function<bool(const Row&)>;

std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }
std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
// "=" against a text constant, with the partial-compare rule.
bool TextEquals(const std::optional<std::string>& v, const std::string& k, bool caseInsensitive, bool noPartial) {
  if (!v) return false;
  std::string a = *v, b = k;
  if (caseInsensitive) a = Upper(a), b = Upper(b);
  if (!noPartial && !b.empty() && b.back() == '*') return StartsWith(a, b.substr(0, b.size() - 1));
  return a == b;
}

class FilterTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDataCursor> Create(const std::string& name, bool indexes) {
    db_.CreateTable(name, Definition(indexes));
    return db_.Open(name);
  }
  uint32_t Append(TDataCursor& c, const Row& row) {
    TTestRecord rec = RecordOf(c, row);
    rec.Append();
    return TDataCursor::GetRecordNumber(rec.data());
  }
  void Delete(TDataCursor& c, uint32_t number) {
    std::vector<uint8_t> rec = GoToRecord(c, static_cast<int32_t>(number));
    c.DeleteRecord(rec.data());
  }

  // The same rows in a table with indexes and in one without.
  void Fill(int count) {
    indexed_ = Create("indexed", true);
    plain_ = Create("plain", false);
    std::mt19937 rng(4711);
    const std::vector<std::string> names = {"Smith", "smith", "SMITH", "Smythe", "Jones", "Johnson", "Jo",
                                            "Miller", "Mueller", "Brown", "brown", "Zeta", "Adams", "Sm*"};
    const std::vector<std::string> cities = {"Rome", "Oslo", "Paris", "Bonn", "Lima"};
    for (int i = 0; i < count; ++i) {
      Row r;
      if (rng() % 13 != 0) r.name = names[rng() % names.size()];
      if (rng() % 11 != 0) r.qty = static_cast<int32_t>(rng() % 251) - 50;
      if (rng() % 9 != 0) r.price = static_cast<double>(rng() % 10000) / 100.0;
      if (rng() % 7 != 0) r.city = cities[rng() % cities.size()];
      r.number = Append(*indexed_, r);
      EXPECT_EQ(Append(*plain_, r), r.number);
      rows_.push_back(r);
    }
    // Some deleted records, whose slots must never pass.
    for (size_t i = 0; i < rows_.size(); i += 17) {
      Delete(*indexed_, rows_[i].number);
      Delete(*plain_, rows_[i].number);
      rows_[i].number = 0;
    }
  }

  // The live rows the oracle accepts.
  std::set<int32_t> Expected(const Pred& accepts) const {
    std::set<int32_t> out;
    for (const Row& r : rows_)
      if (r.number != 0 && accepts(r)) out.insert(static_cast<int32_t>(r.number));
    return out;
  }

  static std::set<int32_t> Members(const TRecordsBitmap& b) {
    std::set<int32_t> out;
    for (int32_t r = 0; b.FindNext(r);) out.insert(r);
    return out;
  }

  brask::testing::TTempDatabase db_;
  std::unique_ptr<TDataCursor> indexed_, plain_;
  std::vector<Row> rows_;
};

struct Case {
  const char* text;
  bool caseInsensitive;
  bool noPartial;
  int level;       // with indexes, without costs
  int plainLevel;  // without indexes
  Pred accepts;
};

const Case kCases[] = {
    {"Qty > 50", false, false, 2, 0, [](const Row& r) { return r.qty && *r.qty > 50; }},
    {"5 < Qty", false, false, 2, 0, [](const Row& r) { return r.qty && 5 < *r.qty; }},
    {"Qty >= 10 AND 20 > Qty", false, false, 1, 0, [](const Row& r) { return r.qty && *r.qty >= 10 && 20 > *r.qty; }},
    {"Qty <> 5", false, false, 2, 0, [](const Row& r) { return !r.qty || *r.qty != 5; }},
    {"Qty = 7 OR Price < 10", false, false, 2, 0,
     [](const Row& r) { return (r.qty && *r.qty == 7) || (r.price && *r.price < 10); }},
    {"Qty = 7 OR City = 'Rome'", false, false, 0, 0,
     [](const Row& r) { return (r.qty && *r.qty == 7) || TextEquals(r.city, "Rome", false, false); }},
    {"Qty > 100 AND City LIKE '%o%'", false, false, 1, 0,
     [](const Row& r) { return r.qty && *r.qty > 100 && r.city && r.city->find('o') != std::string::npos; }},
    {"Name = 'Sm*'", false, false, 2, 0, [](const Row& r) { return TextEquals(r.name, "Sm*", false, false); }},
    {"Name = 'Sm*'", false, true, 2, 0, [](const Row& r) { return TextEquals(r.name, "Sm*", false, true); }},
    {"Name = 'Smith'", false, false, 2, 0, [](const Row& r) { return TextEquals(r.name, "Smith", false, false); }},
    {"Name = 'smith'", true, false, 2, 0, [](const Row& r) { return TextEquals(r.name, "smith", true, false); }},
    {"UPPER(Name) = UPPER('smith')", false, false, 2, 0,
     [](const Row& r) { return r.name && Upper(*r.name) == "SMITH"; }},
    {"UPPER(Name) = 'SMITH'", false, false, 0, 0, [](const Row& r) { return r.name && Upper(*r.name) == "SMITH"; }},
    {"Name LIKE 'Jo%'", false, false, 2, 0, [](const Row& r) { return r.name && StartsWith(*r.name, "Jo"); }},
    {"Name <> 'Jo*'", false, false, 1, 0, [](const Row& r) { return !TextEquals(r.name, "Jo*", false, false); }},
    {"Name > 'M' AND Qty <= 20 AND Price >= 50", false, false, 2, 0,
     [](const Row& r) { return Text(r.name) > "M" && r.qty && *r.qty <= 20 && r.price && *r.price >= 50; }},
    {"Name < 'Jones'", false, false, 2, 0, [](const Row& r) { return Text(r.name) < "Jones"; }},
    {"NOT (Qty > 10)", false, false, 1, 0, [](const Row& r) { return !(r.qty && *r.qty > 10); }},
    {"NOT (Name = 'Smith' OR City = 'Rome')", false, false, 0, 0,
     [](const Row& r) { return !(TextEquals(r.name, "Smith", false, false) || TextEquals(r.city, "Rome", false, false)); }},
    {"Qty IN (1, 5, 9, -3)", false, false, 2, 0,
     [](const Row& r) { return r.qty && (*r.qty == 1 || *r.qty == 5 || *r.qty == 9 || *r.qty == -3); }},
    {"Qty NOT IN (1, 5, 9)", false, false, 2, 0,
     [](const Row& r) { return !(r.qty && (*r.qty == 1 || *r.qty == 5 || *r.qty == 9)); }},
    {"Name IN ('Jo', 'Brown', 'Zeta')", false, false, 2, 0,
     [](const Row& r) { return r.name && (*r.name == "Jo" || *r.name == "Brown" || *r.name == "Zeta"); }},
    {"Price BETWEEN 10 AND 20.5", false, false, 2, 0, [](const Row& r) { return r.price && *r.price >= 10 && *r.price <= 20.5; }},
    {"Qty NOT BETWEEN 0 AND 150", false, false, 2, 0, [](const Row& r) { return !(r.qty && *r.qty >= 0 && *r.qty <= 150); }},
    {"Qty IS NULL", false, false, 2, 0, [](const Row& r) { return !r.qty; }},
    {"Name IS NOT NULL AND Qty IS NOT NULL", false, false, 2, 0,
     [](const Row& r) { return r.name && r.qty; }},
    {"(Qty > 10 AND Qty < 20) OR (Name = 'Jones' AND City = 'Oslo')", false, false, 1, 0,
     [](const Row& r) {
       return (r.qty && *r.qty > 10 && *r.qty < 20) ||
              (TextEquals(r.name, "Jones", false, false) && TextEquals(r.city, "Oslo", false, false));
     }},
    {"Qty + 1 > 10", false, false, 0, 0, [](const Row& r) { return r.qty && *r.qty + 1 > 10; }},
    {"City = 'Rome'", false, false, 0, 0, [](const Row& r) { return TextEquals(r.city, "Rome", false, false); }},
    {"1 = 1", false, false, 2, 2, [](const Row&) { return true; }},
    {"1 = 0", false, false, 2, 2, [](const Row&) { return false; }},
    {"Name = 'Smithsonian-Institute'", false, false, 0, 0, [](const Row&) { return false; }},
};

TEST_F(FilterTest, EveryCaseMatchesTheOracleWithAndWithoutIndexes) {
  Fill(3000);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.text);
    const std::set<int32_t> expected = Expected(k.accepts);
    for (TDataCursor* c : {indexed_.get(), plain_.get()}) {
      for (bool withCosts : {false, true}) {
        TFilterArgs a;
        a.FilterText = k.text;
        a.CaseInsensitive = k.caseInsensitive;
        a.NoPartialCompare = k.noPartial;
        a.WithCosts = withCosts;
        TFilter* f = c->AddFilter(a);
        if (!withCosts) {
          const int want = c == indexed_.get() ? k.level : k.plainLevel;
          EXPECT_EQ(OptimizationLevelText(f->OptimizeLevel), OptimizationLevelText(want));
        }
        c->ActivateFilter(f);
        EXPECT_EQ(Members(c->GetFilterBitmap()), expected) << (c == plain_.get() ? "plain" : "indexed") << withCosts;
        EXPECT_EQ(c->GetFilteredCount(), static_cast<int32_t>(expected.size()));
        c->DropFilter(f);
        EXPECT_FALSE(c->IsFiltered());
      }
    }
  }
}

// A filter reads the records in runs from the file, past the cache: a
// change only the cache holds (made in a transaction, not written) wins
// over the file's bytes, an enciphered table's records are deciphered, and
// after a rollback the file's records count again.
TEST_F(FilterTest, RecordsReadPastTheCacheSeeChangesOnlyTheCacheHolds) {
  TCreateTableArgs secret = Definition(false);
  secret.Encrypted = true;
  secret.Password = "Open Sesame";
  db_.CreateTable("secret", secret);
  auto enciphered = db_.Open("secret");
  plain_ = Create("plain", false);
  for (TDataCursor* c : {plain_.get(), enciphered.get()}) {
    SCOPED_TRACE(c == plain_.get() ? "plain" : "enciphered");
    for (int i = 0; i < 700; ++i) {
      Row r;
      r.qty = i;
      r.city = i % 100 == 7 ? "Oslo" : "Rome";
      Append(*c, r);
    }
    TDataFile& data = c->DataFile();
    data.WriteBuffers(false);
    data.FreeAllBuffers();
    auto filtered = [&](const char* text) {
      TFilterArgs a;
      a.FilterText = text;
      TFilter* f = c->AddFilter(a);
      c->ActivateFilter(f);
      std::set<int32_t> members = Members(c->GetFilterBitmap());
      c->DropFilter(f);
      return members;
    };
    const std::set<int32_t> oslo = {8, 108, 208, 308, 408, 508, 608};
    EXPECT_EQ(filtered("City = 'Oslo'"), oslo);
    // Records moved between the towns in the cache only, one of them in
    // the middle of a run and one at the table's end.
    db_.Database().StartTransaction(false, {});
    for (int32_t n : {108, 350, 700}) {
      std::vector<uint8_t> edit = brdb::testing::GoToRecord(*c, n);
      c->BeginRecordEdit(edit.data());
      c->SetFieldData(4, edit.data(), n == 108 ? "Lima" : "Oslo");
      c->ModifyRecord(edit.data());
    }
    ASSERT_NE(data.FindCached(350), nullptr);
    ASSERT_TRUE(data.FindCached(350)->Dirty);
    EXPECT_EQ(filtered("City = 'Oslo'"), (std::set<int32_t>{8, 208, 308, 350, 408, 508, 608, 700}));
    EXPECT_EQ(filtered("City = 'Lima'"), std::set<int32_t>{108});
    EXPECT_EQ(filtered("Qty >= 349 AND Qty <= 351 AND City = 'Oslo'"), std::set<int32_t>{350});
    db_.Database().Rollback();
    EXPECT_EQ(filtered("City = 'Oslo'"), oslo);
    EXPECT_TRUE(filtered("City = 'Lima'").empty());
  }
}

TEST_F(FilterTest, NaturalOrderShowsOnlyTheRecordsThatPass) {
  Fill(300);
  TDataCursor& c = *plain_;
  c.SetIndexNo(kNaturalOrder);
  const std::set<int32_t> expected = Expected([](const Row& r) { return TextEquals(r.city, "Oslo", false, false); });
  ASSERT_FALSE(expected.empty());
  TFilterArgs a;
  a.FilterText = "City = 'Oslo'";
  TFilter* f = c.AddFilter(a);
  c.ActivateFilter(f);
  EXPECT_EQ(Members(c.GetFilterBitmap()), expected);
  EXPECT_EQ(c.GetRecordCount(), expected.size());
  std::set<int32_t> walked;
  c.SetToBegin();
  while (c.GetNextRecord(nullptr) == 0) walked.insert(c.GetPhysicalRecordNo());
  EXPECT_EQ(walked, expected);
  // A change of the table (a resynchronisation) keeps the filter.
  c.Resynchronize();
  EXPECT_EQ(c.GetRecordCount(), expected.size());
  c.DropFilter(f);
  EXPECT_EQ(c.GetRecordCount(), c.GetTableRecordCount());
}

TEST_F(FilterTest, CostsDemoteTheDearConditionAndPutTheCheapFirst) {
  Fill(1500);
  TFilterArgs a;
  a.FilterText = "Price > 0 AND Qty = 7";
  TFilter* f = indexed_->AddFilter(a);
  // Reading the few Qty = 7 records is cheaper than scanning Price > 0.
  EXPECT_EQ(f->OptimizeLevel, 1);
  EXPECT_TRUE(f->Reordered);
  ASSERT_EQ(f->Expression->Left->Kind, tokkind::Binary);
  EXPECT_EQ(f->Expression->Left->Left->FieldNo, 2);
  indexed_->ActivateFilter(f);
  EXPECT_EQ(Members(indexed_->GetFilterBitmap()), Expected([](const Row& r) { return r.price && *r.price > 0 && r.qty && *r.qty == 7; }));
  EXPECT_GE(indexed_->GetFilterTime(), 0.0);
}

TEST_F(FilterTest, CombiningCallbacksTrailingFiltersAndRanges) {
  Fill(800);
  TDataCursor& c = *indexed_;
  int calls = 0;
  TFilterArgs cb;
  cb.Trailing = true;
  cb.Callback = [&](void*, uint16_t size, const uint8_t* rec, int32_t) {
    ++calls;
    EXPECT_EQ(size, c.GetRecordSize());
    const TTestRecord r(c, rec);
    return !r.IsNull("Qty") && r.Int("Qty") % 2 == 0;
  };
  c.AddFilter(cb);
  TFilterArgs ex;
  ex.FilterText = "City = 'Oslo'";
  TFilter* oslo = c.AddFilter(ex);
  EXPECT_EQ(c.GetFilter(0), oslo);  // non-trailing filters stand first
  c.ActivateFilter(nullptr);
  EXPECT_TRUE(c.HasActiveCallbackFilter());
  const std::set<int32_t> osloSet = Expected([](const Row& r) { return TextEquals(r.city, "Oslo", false, false); });
  const std::set<int32_t> evenSet = Expected([](const Row& r) { return r.qty && *r.qty % 2 == 0; });
  std::set<int32_t> both;
  for (int32_t r : osloSet)
    if (evenSet.count(r)) both.insert(r);
  EXPECT_EQ(Members(c.GetFilterBitmap()), both);
  // The callback ran only on the Oslo records.
  EXPECT_EQ(calls, static_cast<int>(osloSet.size()));
  // Without the filter in front, the trailing one passes all its records.
  c.DeactivateFilter(oslo);
  EXPECT_EQ(Members(c.GetFilterBitmap()), evenSet);
  c.DeactivateFilter(nullptr);
  EXPECT_EQ(c.GetFilteredCount(), static_cast<int32_t>(c.GetRecordCount()));

  // A range on ByQtyDesc: Qty from 100 down to 20, and Name filter inside.
  c.SetCurrentIndex(3);
  Row hi, lo;
  hi.qty = 100;
  lo.qty = 20;
  const TTestRecord hiRec = RecordOf(c, hi), loRec = RecordOf(c, lo);
  TRangeBound s, e;
  s.Present = e.Present = true;
  s.Record = hiRec.data();
  e.Record = loRec.data();
  s.FieldCount = e.FieldCount = 1;
  c.SetRange(s, e);
  TFilterArgs nm;
  nm.FilterText = "Name = 'Jones'";
  TFilter* jones = c.AddFilter(nm);
  c.ActivateFilter(jones);
  EXPECT_EQ(Members(c.GetFilterBitmap()), Expected([](const Row& r) {
    return TextEquals(r.name, "Jones", false, false) && r.qty && *r.qty >= 20 && *r.qty <= 100;
  }));
  // Few records pass: index-order navigation gets the sorted key list.
  db_.Engine().Settings.TableFilterIndexThreshhold = 100;
  c.ResetRange();
  c.ActivateFilter(jones);
  EXPECT_EQ(c.GetFilterKeyList().size(), static_cast<size_t>(c.GetFilteredCount()));
  for (size_t i = 1; i < c.GetFilterKeyList().size(); ++i)
    EXPECT_LE(c.CompareKeys(c.GetFilterKeyList()[i - 1].data(), c.GetFilterKeyList()[i].data(), c.GetKeyLength()), 0);
  db_.Engine().Settings.TableFilterIndexThreshhold = 1;
  c.ActivateFilter(jones);
  EXPECT_TRUE(c.GetFilterKeyList().empty());
  c.DropFilter(nullptr);
  EXPECT_TRUE(c.GetFilterCount() == 0);
}

// When few records pass, steps go through the sorted list of their keys
// rather than over every key of the index: the same records in the same
// order both ways, with a few keys stepped over instead of all of them.
TEST_F(FilterTest, FewPassingRecordsAreReachedThroughTheKeyListNotAWalk) {
  Fill(1200);
  TDataCursor& c = *indexed_;
  c.SetCurrentIndex(4);  // ByPrice
  TFilterArgs a;
  a.FilterText = "Qty = 7 OR Qty = -7";
  TFilter* f = c.AddFilter(a);
  const std::set<int32_t> expected = Expected([](const Row& r) { return r.qty && (*r.qty == 7 || *r.qty == -7); });
  ASSERT_GE(expected.size(), 3u);
  struct Pass {
    std::vector<int32_t> forward, backward;
    uint64_t steps = 0;
  };
  auto walk = [&](uint8_t threshold) {
    db_.Engine().Settings.TableFilterIndexThreshhold = threshold;
    c.ActivateFilter(f);
    EXPECT_EQ(c.GetFilterKeyList().empty(), threshold == 0);
    Pass p;
    const uint64_t before = c.GetKeyStepCount();
    c.SetToBegin();
    while (c.GetNextRecord(nullptr) == TDataCursor::kReadOk) p.forward.push_back(c.GetPhysicalPosition());
    c.SetToEnd();
    while (c.GetPriorRecord(nullptr) == TDataCursor::kReadOk) p.backward.push_back(c.GetPhysicalPosition());
    p.steps = c.GetKeyStepCount() - before;
    return p;
  };
  const Pass list = walk(100), plain = walk(0);
  EXPECT_EQ(list.forward, plain.forward);
  EXPECT_EQ(std::set<int32_t>(list.forward.begin(), list.forward.end()), expected);
  EXPECT_EQ(std::vector<int32_t>(list.backward.rbegin(), list.backward.rend()), list.forward);
  EXPECT_EQ(list.backward, plain.backward);
  // The walk steps over every key at least twice; the list descends to
  // each record instead.
  EXPECT_GE(plain.steps, 2u * c.GetRecordCount());
  EXPECT_LT(list.steps, 4u * expected.size()) << list.steps;

  // A passing record deleted through another cursor: the list follows
  // when the change is seen, and the record is passed over.
  db_.Engine().Settings.TableFilterIndexThreshhold = 100;
  c.ActivateFilter(f);
  std::unique_ptr<TDataCursor> other = db_.Open("indexed");
  Delete(*other, static_cast<uint32_t>(plain.forward[1]));
  std::vector<int32_t> want = plain.forward, seen;
  want.erase(want.begin() + 1);
  c.SetToBegin();
  while (c.GetNextRecord(nullptr) == TDataCursor::kReadOk) seen.push_back(c.GetPhysicalPosition());
  EXPECT_EQ(seen, want);
  db_.Engine().Settings.TableFilterIndexThreshhold = 1;
}

TEST_F(FilterTest, LimitsErrorsAndEmptyTables) {
  auto c = Create("empty", true);
  TFilterArgs a;
  a.FilterText = "Qty > 1";
  TFilter* f = c->AddFilter(a);
  c->ActivateFilter(f);
  EXPECT_EQ(c->GetFilteredCount(), 0);
  c->DropFilter(f);
  for (size_t i = 0; i < kMaxCursorFilters; ++i) c->AddFilter(a);
  EXPECT_EQ(CodeOf([&] { c->AddFilter(a); }), BRDB_INTERNALLIMIT);
  c->DropFilter(c->GetFilter(c->GetFilterCount() - 1));
  EXPECT_EQ(CodeOf([&] { c->AddFilter(a); }), 0);
  c->DropFilter(nullptr);

  TFilter other(*c);
  EXPECT_EQ(CodeOf([&] { c->ActivateFilter(&other); }), BRDB_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { c->AddFilter(TFilterArgs()); }), BRDB_INVALIDFILTER);
  a.FilterText = "Qty + 1";
  EXPECT_EQ(CodeOf([&] { c->AddFilter(a); }), BRDB_INVALIDFILTER);
  a.FilterText = "Nope = 1";
  EXPECT_EQ(CodeOf([&] { c->AddFilter(a); }), BRDB_INVALIDFILTER);
  a.FilterText = "Qty > 1 )";
  EXPECT_EQ(CodeOf([&] { c->AddFilter(a); }), BRDB_INVALIDFILTER);
  EXPECT_TRUE(c->GetFilterCount() == 0);

  // Every record deleted: nothing passes, even a constant TRUE.
  Row r;
  r.qty = 5;
  const uint32_t n = Append(*c, r);
  Delete(*c, n);
  a.FilterText = "1 = 1";
  f = c->AddFilter(a);
  c->ActivateFilter(f);
  EXPECT_EQ(c->GetFilteredCount(), 0);
  EXPECT_TRUE(Members(c->GetFilterBitmap()).empty());

  // Natural order with filters defined but none active: the record count.
  Append(*c, r);
  c->DeactivateFilter(f);
  c->SetCurrentIndex(kNaturalOrder);
  c->DeactivateFilter(nullptr);
  EXPECT_TRUE(c->IsFiltered());
  EXPECT_EQ(c->GetFilteredCount(), 1);
}

TEST_F(FilterTest, LocateWithoutAnIndexUsesATemporaryFilter) {
  Fill(400);
  TDataCursor& c = *indexed_;
  c.SetCurrentIndex(3);  // ByQtyDesc
  Row want;
  want.city = "Lima";
  want.name = "Brown";
  const TTestRecord values = RecordOf(c, want);
  TLocateArgs args;
  args.FieldCount = 2;
  args.FieldNumbers = {4, 1};
  args.Values = values.data();
  args.CaseInsensitive = true;
  std::vector<uint8_t> out;
  args.OutRecord = &out;
  const std::set<int32_t> expected =
      Expected([](const Row& r) { return TextEquals(r.city, "Lima", false, false) && r.name && Upper(*r.name) == "BROWN"; });
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(c.Locate(args));
  EXPECT_TRUE(expected.count(c.GetPhysicalPosition()));
  // The first in the cursor's order: no passing record has a greater Qty.
  const TTestRecord found(c, out.data());
  const int64_t q = found.Int("Qty");
  for (const Row& r : rows_)
    if (r.number != 0 && expected.count(static_cast<int32_t>(r.number)) && r.qty && !found.IsNull("Qty")) {
      EXPECT_LE(*r.qty, q);
    }
  EXPECT_TRUE(c.GetFilterCount() == 0);
  EXPECT_FALSE(c.IsFiltered());

  const int32_t before = c.GetPhysicalPosition();
  want.city = "Nowhere";
  const TTestRecord none = RecordOf(c, want);
  args.Values = none.data();
  EXPECT_FALSE(c.Locate(args));
  EXPECT_EQ(c.GetPhysicalPosition(), before);
  EXPECT_TRUE(c.GetFilterCount() == 0);
}

}  // namespace
}  // namespace brdb
