// The execution operators on their own: sort and top-n, DISTINCT, the hash
// aggregate and the set operations, each over small inputs given as a
// table of cases (empty input, NULL keys, duplicates) and again with a
// budget so small that they spill to temporary files, which must give the
// same rows and leave no file behind, also after a failed write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/exec/distinct_rows.h"
#include "engine/sql/exec/hash_aggregate.h"
#include "engine/sql/exec/set_rows.h"
#include "engine/sql/exec/sort_rows.h"
#include "engine/storage/base_file.h"
#include "platform/os/fault_env.h"
#include "support/test_dir.h"

namespace brdb::exec {
namespace {

// Rows of the tests: a null flag and a 32-bit key, then the arrival
// number as payload, padded to 64 bytes.
constexpr size_t kRowSize = 64;
using Row = std::vector<uint8_t>;
using Key = std::optional<int32_t>;

// Byte 0 is 1 for a key and 0 for NULL, bytes 1 to 4 hold the key, bytes 5 to 8 the payload, and
// the rest stay zero. A NULL row keeps zeros in its key bytes, so all NULL rows agree in their
// first five bytes.
Row MakeRow(Key key, int32_t payload) {
  Row row(kRowSize, 0);
  row[0] = key ? 1 : 0;
  if (key) std::memcpy(row.data() + 1, &*key, 4);
  std::memcpy(row.data() + 5, &payload, 4);
  return row;
}
// The key starts at offset 1, which is not aligned for an int32_t, so it is copied out and not
// read through a cast pointer.
Key KeyOf(const Row& row) {
  if (row[0] == 0) return std::nullopt;
  int32_t k = 0;
  std::memcpy(&k, row.data() + 1, 4);
  return k;
}
int32_t PayloadOf(const Row& row) {
  int32_t p = 0;
  std::memcpy(&p, row.data() + 5, 4);
  return p;
}
// The first byte keeps NULL apart from every key: NULL is the single byte 0, while key 5 is the
// byte 1 followed by "5".
std::string KeyBytes(Key key) { return key ? "\1" + std::to_string(*key) : std::string(1, '\0'); }

// NULL first, then ascending keys (descending when asked).
class TKeyOrder : public IRowOrder {
 public:
  explicit TKeyOrder(bool descending = false) : descending_(descending) {}
  size_t KeyLength() const override { return 5; }
  // The key is the row's first five bytes unchanged. Compare reads no further than those five, so
  // it works on whole rows and on built keys alike.
  void BuildKey(const uint8_t* row, uint8_t* key) const override { std::memcpy(key, row, 5); }
  int Compare(const uint8_t* a, const uint8_t* b) const override {
    // Decided before descending_ is looked at, so NULL comes first in both directions.
    if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
    int32_t x = 0, y = 0;
    std::memcpy(&x, a + 1, 4);
    std::memcpy(&y, b + 1, 4);
    // Compared and not subtracted, because a difference of two int32_t values can overflow.
    const int r = x < y ? -1 : x > y ? 1 : 0;
    return descending_ ? -r : r;
  }

 private:
  bool descending_;
};

class ExecOperatorsTest : public ::testing::Test {
 protected:
  ExecOperatorsTest() : env_(brask::os::Env::Default()) {}

  // limit 0: no budget; otherwise that many bytes for the session.
  std::shared_ptr<TSpillBudget> Budget(int64_t limit) {
    // Each call makes a fresh budget, so bytes held by one operator never count against the next.
    // budgets_ keeps a reference to each until the fixture goes.
    auto b = std::make_shared<TSpillBudget>();
    b->Limit = limit;
    b->Directory = dir_.path();
    budgets_.push_back(b);
    return b;
  }
  bool DirectoryEmpty() const { return std::filesystem::is_empty(dir_.path()); }
  // The count runs over the whole test, so a check on a single operator has to compare it with a
  // value taken before that operator ran.
  int TemporaryFiles() const { return env_.CallCount(brask::os::EnvOp::CreateTemporaryFile); }
  int Closes() const { return env_.CallCount(brask::os::EnvOp::CloseFile); }

  brask::os::testing::TestDir dir_;
  brask::os::FaultInjectionEnv env_;
  std::vector<std::shared_ptr<TSpillBudget>> budgets_;
};

// Every input as a list of keys, the rows numbered by arrival.
struct TInput {
  const char* name;
  std::vector<Key> keys;
};
std::vector<TInput> Inputs() {
  std::vector<Key> many;
  // Every seventh key is NULL and the others fall in 0 to 5002, so keys repeat often and come
  // unsorted: i = 1 gives 7919 % 5003 = 2916. The largest product, 39999 * 7919, still fits in an
  // int.
  for (int i = 0; i < 40000; ++i) many.push_back(i % 7 == 0 ? Key() : Key((i * 7919) % 5003));
  return {{"empty", {}},
          {"one", {5}},
          {"nulls and duplicates", {3, std::nullopt, 1, 3, std::nullopt, 2, 1, 3}},
          {"all equal", {4, 4, 4, 4}},
          {"many, past a tiny budget", many}};
}

// What each operator must give: computed plainly.
std::vector<std::pair<Key, int32_t>> SortedByKeyThenArrival(const std::vector<Key>& keys, bool descending) {
  // Only the keys are compared, never the arrival numbers, so ties keep their order through the
  // stable sort alone.
  std::vector<std::pair<Key, int32_t>> rows;
  for (size_t i = 0; i < keys.size(); ++i) rows.emplace_back(keys[i], static_cast<int32_t>(i));
  std::stable_sort(rows.begin(), rows.end(), [descending](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return !a.first.has_value();
    // Two NULLs are equal, and the sort needs false for equal elements. Returning here also keeps
    // the next line from reading an empty optional.
    if (!a.first) return false;
    return descending ? *a.first > *b.first : *a.first < *b.first;
  });
  return rows;
}

TEST_F(ExecOperatorsTest, SortAndTopGiveTheOrderWithTiesInArrivalOrder) {
  for (const TInput& input : Inputs()) {
    for (bool descending : {false, true}) {
      // -1 means no limit and 0 means no rows at all. 30000 cuts the 40000 rows short but is still
      // too many to keep in memory under the tiny budget.
      for (int64_t limit : {int64_t{-1}, int64_t{0}, int64_t{3}, int64_t{30000}}) {
        for (int64_t budget : {int64_t{0}, int64_t{1}}) {
          SCOPED_TRACE(std::string(input.name) + (descending ? " desc" : " asc") + " limit " + std::to_string(limit) +
                       " budget " + std::to_string(budget));
          TKeyOrder order(descending);
          const int before = TemporaryFiles();
          std::vector<std::pair<Key, int32_t>> got;
          {
            TSortRows sort(order, kRowSize, Budget(budget), limit, &env_);
            // The row is a temporary that ends with this statement, so the sort cannot keep the
            // pointer and must take its bytes during Add.
            for (size_t i = 0; i < input.keys.size(); ++i) sort.Add(MakeRow(input.keys[i], static_cast<int32_t>(i)).data());
            Row row;
            while (sort.Next(row)) got.emplace_back(KeyOf(row), PayloadOf(row));
            // A tiny budget spills the many rows, unless a small TOP keeps
            // them in memory.
            const bool spills = budget > 0 && input.keys.size() > 20000 && (limit < 0 || limit > 1000);
            // Even a budget of one byte does not make the short inputs spill; only the 40000 rows
            // do, with limit -1 or 30000.
            EXPECT_EQ(sort.Spilled(), spills);
            EXPECT_EQ(TemporaryFiles() > before, spills);
          }
          auto want = SortedByKeyThenArrival(input.keys, descending);
          // The limit is tested for being negative first, since -1 cast to size_t would be a huge
          // number.
          if (limit >= 0 && want.size() > static_cast<size_t>(limit)) want.resize(static_cast<size_t>(limit));
          EXPECT_EQ(got, want);
        }
      }
    }
  }
  // Every temporary file was closed (and, being nameless, is gone).
  EXPECT_EQ(Closes(), TemporaryFiles());
  EXPECT_TRUE(DirectoryEmpty());
}

TEST_F(ExecOperatorsTest, DistinctPassesTheFirstRowOfEachKey) {
  for (const TInput& input : Inputs()) {
    for (int64_t budget : {int64_t{0}, int64_t{1}}) {
      SCOPED_TRACE(std::string(input.name) + " budget " + std::to_string(budget));
      // Rows come out in two phases, some at once from Offer and the others from NextKept. Keying
      // them by arrival number makes the result independent of which phase gave them.
      std::map<int32_t, Key> got;  // by arrival
      // Under the tiny budget a file is expected as soon as there is a second distinct key. "all
      // equal" has one key and needs none, while "nulls and duplicates" has four and does.
      const int filesBefore = TemporaryFiles();
      {
        TDistinctRows distinct(Budget(budget), &env_);
        for (size_t i = 0; i < input.keys.size(); ++i) {
          const Row row = MakeRow(input.keys[i], static_cast<int32_t>(i));
          // True means the row is already known to be the first of its key. False does not settle
          // it: the row is a duplicate, or it is decided later and may still come from NextKept.
          if (distinct.Offer(KeyBytes(input.keys[i]), row.data(), row.size(), i)) got[PayloadOf(row)] = KeyOf(row);
        }
        Row row;
        uint64_t sequence = 0;
        while (distinct.NextKept(row, sequence)) {
          EXPECT_EQ(sequence, static_cast<uint64_t>(PayloadOf(row)));
          // The emplace fails if the row was already passed by Offer or came out before, so a row
          // given twice is caught here.
          EXPECT_TRUE(got.emplace(PayloadOf(row), KeyOf(row)).second);
        }
      }
      std::map<int32_t, Key> want;
      std::map<std::string, bool> seen;
      for (size_t i = 0; i < input.keys.size(); ++i)
        if (seen.emplace(KeyBytes(input.keys[i]), true).second) want[static_cast<int32_t>(i)] = input.keys[i];
      // Past the tiny budget every further key is decided after the input.
      EXPECT_EQ(TemporaryFiles() > filesBefore, budget > 0 && want.size() > 1);
      EXPECT_EQ(got, want);
    }
  }
  EXPECT_EQ(Closes(), TemporaryFiles());
  EXPECT_TRUE(DirectoryEmpty());
}

TEST_F(ExecOperatorsTest, HashAggregateFoldsEachGroupOnceWhereverItsRowsWent) {
  // COUNT(*), COUNT(v), SUM(v) as a large integer, MIN(v), MAX(v), AVG(v)
  // over v = the arrival number, NULL for every fifth row.
  const std::vector<TAggregateForm> forms = {
      {opcode::Count, true, kTypeInteger, 0, 0},   {opcode::Count, false, kTypeInteger, 0, 0},
      {opcode::Sum, false, kTypeLargeInt, 0, 0},   {opcode::Min, false, kTypeInteger, 0, 0},
      {opcode::Max, false, kTypeInteger, 0, 0},    {opcode::Avg, false, kTypeLargeInt, 0, 0}};
  // First stays -1 until a row of the group is seen. Min, Max and Sum stay 0 for a group without
  // any value, and the reading side below maps a NULL result to the same 0.
  struct TWant {
    int32_t First = -1;
    int64_t All = 0, Count = 0, Sum = 0;
    int32_t Min = 0, Max = 0;
  };
  for (const TInput& input : Inputs()) {
    for (int64_t budget : {int64_t{0}, int64_t{1}}) {
      SCOPED_TRACE(std::string(input.name) + " budget " + std::to_string(budget));
      std::map<std::string, TWant> want;
      for (size_t i = 0; i < input.keys.size(); ++i) {
        TWant& w = want[KeyBytes(input.keys[i])];
        if (w.First < 0) w.First = static_cast<int32_t>(i);
        ++w.All;
        // Rows 4, 9, 14 and so on have a NULL v and add to All only. In "nulls and duplicates" the
        // NULL key has rows 1 and 4, so All is 2 while Count, Sum, Min and Max are all 1.
        if (i % 5 == 4) continue;
        const auto v = static_cast<int32_t>(i);
        if (w.Count == 0 || v < w.Min) w.Min = v;
        if (w.Count == 0 || v > w.Max) w.Max = v;
        ++w.Count;
        w.Sum += v;
      }
      std::map<std::string, TWant> got;
      {
        THashAggregate groups(forms, 0, kRowSize, Budget(budget), &env_);
        TExpToken value;
        for (size_t i = 0; i < input.keys.size(); ++i) {
          const Row row = MakeRow(input.keys[i], static_cast<int32_t>(i));
          // Group is called for each row, not just for the first of a group, and gives one
          // accumulator per form in the order of forms. They are folded into before the next call
          // to Group.
          TAccumulator* acc = groups.Group(KeyBytes(input.keys[i]), row.data(), i);
          value.SetInt32Value(static_cast<int32_t>(i));
          // The token is reused for all rows, so the flag is set on each pass; otherwise one NULL
          // could carry over to the rows after it.
          value.IsNull = i % 5 == 4;
          for (size_t c = 0; c < forms.size(); ++c) Fold(forms[c], acc[c], &value, 0);
        }
        Row row;
        uint64_t sequence = 0;
        std::vector<TAccumulator> values;
        while (groups.Next(row, sequence, values)) {
          // The lookup creates an entry with First at -1, so any other value here means the group
          // was already given once.
          TWant& g = got[KeyBytes(KeyOf(row))];
          EXPECT_EQ(g.First, -1) << "a group came out twice";
          g.First = PayloadOf(row);
          // The row and the sequence number must both be those of the group's first row, also when
          // its later rows were spilled.
          EXPECT_EQ(sequence, static_cast<uint64_t>(g.First));
          TExpToken out;
          Finish(forms[0], values[0], out);
          g.All = out.GetIntegerValue();
          Finish(forms[1], values[1], out);
          g.Count = out.GetIntegerValue();
          Finish(forms[2], values[2], out);
          g.Sum = out.IsNull ? 0 : out.GetIntegerValue();
          Finish(forms[3], values[3], out);
          g.Min = out.IsNull ? 0 : static_cast<int32_t>(out.GetIntegerValue());
          Finish(forms[4], values[4], out);
          g.Max = out.IsNull ? 0 : static_cast<int32_t>(out.GetIntegerValue());
          Finish(forms[5], values[5], out);
          // The average is taken in whole numbers: "all equal" has the values 0 to 3, so 6 / 4
          // gives 1. A group with no values must give NULL, not zero.
          if (g.Count > 0) EXPECT_EQ(out.GetIntegerValue(), g.Sum / g.Count);
          else EXPECT_TRUE(out.IsNull);
        }
        // Past the tiny budget the groups go out once they hold 64 KiB.
        EXPECT_EQ(groups.Spilled(), budget > 0 && input.keys.size() > 20000);
      }
      // The sizes are checked first because got[key] below would add a missing group. Such a group
      // then shows up by its First of -1.
      ASSERT_EQ(got.size(), want.size());
      for (const auto& [key, w] : want) {
        const TWant& g = got[key];
        EXPECT_EQ(g.First, w.First);
        EXPECT_EQ(g.All, w.All);
        EXPECT_EQ(g.Count, w.Count);
        EXPECT_EQ(g.Sum, w.Sum);
        EXPECT_EQ(g.Min, w.Min);
        EXPECT_EQ(g.Max, w.Max);
      }
    }
  }
  EXPECT_EQ(Closes(), TemporaryFiles());
  EXPECT_TRUE(DirectoryEmpty());
}

TEST_F(ExecOperatorsTest, SetOperationsCountDuplicatesAsTheirKindSays) {
  struct TCase {
    const char* name;
    std::vector<Key> first;
    // The steps apply from left to right, each to the result of the one before. In the chain of
    // intersects the first step removes 1, and the 1 in the last list does not bring it back.
    std::vector<std::pair<uint8_t, std::vector<Key>>> further;
    // Rows that survive keep their place from the first input, so the chain ends as 3, 4 although
    // its last list names 4 first. A UNION ALL adds new rows at the end, even for a key that an
    // earlier EXCEPT removed.
    std::vector<Key> want;  // in order of arrival
  };
  const Key N = std::nullopt;
  const TCase cases[] = {
      {"union of empties", {}, {{setkind::Union, {}}}, {}},
      {"union makes distinct", {1, 1, N, 2, N}, {{setkind::Union, {3, 2, 3}}}, {1, N, 2, 3}},
      {"union all keeps every row", {1, 1}, {{setkind::UnionAll, {1, N}}}, {1, 1, 1, N}},
      {"intersect all keeps the smaller count", {7, 7, 7, N}, {{setkind::IntersectAll, {7, 7, N, 9}}}, {7, 7, N}},
      {"intersect keeps one", {7, 7, 7}, {{setkind::Intersect, {7, 7}}}, {7}},
      {"except all takes one per row", {7, 7, 7}, {{setkind::ExceptAll, {7}}}, {7, 7}},
      {"except takes the key", {7, 7, 7, 8}, {{setkind::Except, {7}}}, {8}},
      {"except of a missing key keeps one", {7, 7}, {{setkind::Except, {8}}}, {7}},
      {"chain of intersects", {1, 2, 3, 4}, {{setkind::Intersect, {2, 3, 4}}, {setkind::Intersect, {4, 1, 3}}}, {3, 4}},
      {"union all after except", {1, 2}, {{setkind::Except, {1}}, {setkind::UnionAll, {2, 1}}}, {2, 2, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSetRows set(kRowSize, Budget(0));
    // The payload is 0 in every row, so the order of the result can be checked by the sequence
    // numbers only.
    for (size_t i = 0; i < c.first.size(); ++i) set.Add(KeyBytes(c.first[i]), MakeRow(c.first[i], 0).data());
    for (const auto& [kind, rows] : c.further) {
      // The first input goes in through Add before any Begin. Each further input is then enclosed
      // by its own Begin and End, and the rows are read only after the last End.
      set.Begin(kind);
      for (const Key& k : rows) set.Offer(KeyBytes(k), MakeRow(k, 0).data());
      set.End();
    }
    std::vector<Key> got;
    Row row;
    uint64_t sequence = 0, last = 0;
    while (set.Next(row, sequence)) {
      // Sequence numbers must rise strictly, which also rules out the same one twice. The first
      // row has nothing before it to compare with.
      if (!got.empty()) EXPECT_GT(sequence, last);
      last = sequence;
      got.push_back(KeyOf(row));
    }
    EXPECT_EQ(got, c.want);
    // Next has already handed out every row, and Count must still give the full number.
    EXPECT_EQ(set.Count(), c.want.size());
  }
}

TEST_F(ExecOperatorsTest, AFailedSpillRaisesAndLeavesNoFile) {
  TKeyOrder order;
  // Only the next write fails. The file has been created by then, so the sort has to close it
  // while the error passes through.
  env_.FailNext(brask::os::EnvOp::WriteFile, ENOSPC);
  try {
    TSortRows sort(order, kRowSize, Budget(1), -1, &env_);
    for (int i = 0; i < 40000; ++i) sort.Add(MakeRow(i % 100, i).data());
    // FAIL records the failure and returns from the test. It throws nothing, so the handler below
    // cannot hide it.
    FAIL() << "the spill did not fail";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_WRITEERR);
    EXPECT_EQ(e.OSError(), ENOSPC);
  }
  env_.ClearFaults();
  // This time the file itself is refused, so there is nothing to close.
  env_.FailNext(brask::os::EnvOp::CreateTemporaryFile, EACCES);
  try {
    TDistinctRows distinct(Budget(1), &env_);
    // Every key is different, so the one-byte budget is passed early and the remaining keys need
    // the file.
    for (int i = 0; i < 100000; ++i) {
      const Row row = MakeRow(i, i);
      distinct.Offer(KeyBytes(i), row.data(), row.size(), static_cast<uint64_t>(i));
    }
    FAIL() << "the spill did not fail";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.OSError(), EACCES);
  }
  EXPECT_GT(TemporaryFiles(), 0);
  // The refused creation is counted as a call but has no matching close. If the sort made one
  // file, there are two calls and one close.
  EXPECT_EQ(Closes(), TemporaryFiles() - 1);  // the refused one never opened
  EXPECT_TRUE(DirectoryEmpty());
}

}  // namespace
}  // namespace brdb::exec
