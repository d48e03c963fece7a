// The hash join's build side on small inputs: what a probe finds, NULL
// keys, duplicates in arrival order, and rows beyond the budget on disk.
#include "engine/sql/exec/hash_join.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/storage/base_file.h"
#include "platform/os/fault_env.h"
#include "support/test_dir.h"

namespace brdb::exec {
namespace {

using Key = std::optional<std::string>;

// A nullopt K stands for a NULL key. Bytes is the payload, and the tests tell rows apart by it
// alone.
struct Row {
  Key K;
  std::string Bytes;
};

// Find selects the key and Next is then drained until it returns false, so the result holds every
// match in the order the table gives them. NULL goes in as nullopt, which keeps it apart from the
// empty string.
std::vector<std::string> Probe(THashJoinTable& table, const Key& key) {
  table.Find(key ? std::optional<std::string_view>(*key) : std::nullopt);
  std::vector<std::string> found;
  std::vector<uint8_t> row;
  while (table.Next(row)) found.emplace_back(row.begin(), row.end());
  return found;
}

// Rows go in by vector order, and that order is the arrival order the expected lists count on.
void Build(THashJoinTable& table, const std::vector<Row>& rows) {
  for (const Row& r : rows)
    table.Add(r.K ? std::optional<std::string_view>(*r.K) : std::nullopt,
              reinterpret_cast<const uint8_t*>(r.Bytes.data()), r.Bytes.size());
}

// Counts directory entries, so an open file without a name does not show up here.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

struct Case {
  const char* Name;
  std::vector<Row> Build;
  bool NullKeysMatch;
  Key Probe;
  std::vector<std::string> Expected;
};

TEST(HashJoinTable, ProbesFindTheRowsOfTheirKeyOnly) {
  const std::vector<Row> some = {{"a", "row1"}, {"b", "row2"}, {std::nullopt, "null1"}, {"a", "row3"},
                                 {"ab", "row4"}, {std::nullopt, "null2"}, {"a", "row5"}};
  const Case cases[] = {
      {"empty build side", {}, false, "a", {}},
      {"empty build side, null probe", {}, true, std::nullopt, {}},
      {"duplicates in arrival order", some, false, "a", {"row1", "row3", "row5"}},
      {"a key that is a prefix of another is its own", some, false, "ab", {"row4"}},
      {"a key not there", some, false, "c", {}},
      {"NULL keys never match", some, false, std::nullopt, {}},
      {"NULL keys match when asked (NULL = NULL holds)", some, true, std::nullopt, {"null1", "null2"}},
      {"an empty key is a key", {{"", "e1"}, {std::nullopt, "n"}}, false, "", {"e1"}},
  };
  for (const Case& c : cases) {
    // With a null budget the table has no limit to pass, so Spilled must stay false for each case
    // below.
    THashJoinTable table(nullptr, c.NullKeysMatch);
    Build(table, c.Build);
    EXPECT_EQ(Probe(table, c.Probe), c.Expected) << c.Name;
    // Probing twice gives the same rows.
    EXPECT_EQ(Probe(table, c.Probe), c.Expected) << c.Name;
    EXPECT_FALSE(table.Spilled()) << c.Name;
  }
}

TEST(HashJoinTable, RowsBeyondTheBudgetGoToAFileThatNeverHasAName) {
  brask::os::testing::TestDir dir;
  auto budget = std::make_shared<TSpillBudget>();
  budget->Limit = 4096;
  budget->Directory = dir.path();
  std::vector<Row> rows;
  // 500 rows share 37 keys, so keys 0 to 18 get 14 rows and the others 13. The payloads alone come
  // to over 15000 bytes against a limit of 4096, which forces part of the rows to disk.
  for (int i = 0; i < 500; ++i)
    rows.push_back({std::to_string(i % 37), "row " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x')});
  {
    THashJoinTable table(budget, false);
    Build(table, rows);
    EXPECT_TRUE(table.Spilled());
    // Many rows follow after the limit is passed, yet the whole build counts as one spill.
    EXPECT_EQ(budget->Spills, 1);
    EXPECT_LE(budget->Held, budget->Limit + 500 * 96) << "only keys are counted past the limit";
    // Checked while the table is still alive and spilled, when a named file would be visible.
    EXPECT_EQ(FilesIn(dir.path()), 0u);
    // Every key finds its rows, from memory and from the file alike, in
    // the order they came.
    for (int k = 0; k < 37; ++k) {
      std::vector<std::string> expected;
      for (const Row& r : rows)
        if (*r.K == std::to_string(k)) expected.push_back(r.Bytes);
      EXPECT_EQ(Probe(table, std::to_string(k)), expected) << k;
    }
    // Clear has to hand the held bytes back to the shared budget and forget the spill, not just
    // drop the rows.
    table.Clear();
    EXPECT_EQ(budget->Held, 0);
    EXPECT_FALSE(table.Spilled());
    // Usable again after Clear.
    Build(table, {{"z", "again"}});
    EXPECT_EQ(Probe(table, "z"), std::vector<std::string>{"again"});
  }
  // The table was filled again after Clear, so this zero shows that the destructor returns its
  // bytes too.
  EXPECT_EQ(budget->Held, 0);
  EXPECT_EQ(FilesIn(dir.path()), 0u);
}

TEST(HashJoinTable, AFileThatCannotBeMadeOrWrittenIsAnErrorAndLeavesNothing) {
  brask::os::testing::TestDir dir;
  auto budget = std::make_shared<TSpillBudget>();
  budget->Limit = 1;
  budget->Directory = dir.path();
  brask::os::FaultInjectionEnv env(brask::os::Env::Default());
  const std::string big(70 * 1024, 'r');
  // The first pass refuses the file itself, the second lets it be made and refuses the write to
  // it.
  for (auto op : {brask::os::EnvOp::CreateTemporaryFile, brask::os::EnvOp::WriteFile}) {
    env.FailAlways(op, ENOSPC);
    {
      THashJoinTable table(budget, false, &env);
      EXPECT_THROW(Build(table, {{"a", big}}), EBRDBEngineError);
    }
    // FailAlways lasts until it is cleared. Without this the second pass would still fail at
    // creating the file and never reach the write. The table is already destroyed here, so the
    // checks below see what its destructor left.
    env.ClearFaults();
    EXPECT_EQ(budget->Held, 0);
    EXPECT_EQ(FilesIn(dir.path()), 0u);
  }
}

}  // namespace
}  // namespace brdb::exec
