// The WHERE clause of a one-table query taken apart and applied through
// the table's cursor: which conditions become index filters, which are
// checked per row, what the plan says about each, and that no condition
// is applied twice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_text.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/where_plan.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

// The SQL side's column source: each column read from the current record
// of its source table's cursor.
class SourceColumns : public IColumnSource {
 public:
  void ReadColumn(const void*, TExpToken& column) override {
    static_cast<TSourceTable*>(column.Source)->Cursor->ReadColumn(nullptr, column);
  }
};

class WherePlanTest : public testing::TSqlTest {
 protected:
  // t (id, name, n, m): primary index on id, secondary "byn" on n; row i
  // (1-based) has id i, name "r<i>", n = i mod 100, m = i.
  void MakeTable(int32_t rows, bool secondary = true) {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), n INTEGER, m INTEGER, PRIMARY KEY (id))");
    TDataCursor c(*database_);
    c.SetExclusive(true);
    c.SetTableName("t");
    c.OpenCursor();
    std::vector<uint8_t> rec(c.GetRecordSize());
    for (int32_t i = 1; i <= rows; ++i) {
      c.InitRecord(rec.data());
      const std::string name = "r" + std::to_string(i);
      const int32_t n = i % 100;
      c.SetFieldData(1, rec.data(), &i);
      c.SetFieldData(2, rec.data(), name.c_str());
      c.SetFieldData(3, rec.data(), &n);
      c.SetFieldData(4, rec.data(), &i);
      c.AppendRecord(rec.data(), TAppendOptions{.Resync = false});
    }
    c.CloseCursor(false);
    if (secondary) Run("CREATE INDEX byn ON t (n)");
  }

  // Parses the SELECT, opens its table and verifies its WHERE clause with
  // columns bound to the source tables, as preparation does.
  TDataQuery& Prepare(TQueryStatement& s, const std::string& text) {
    s.Parse(text);
    TDataQuery& q = s.Query();
    q.OpenSourceTables();
    TExpressionVerifier v(&s);
    v.ErrorCode = BRDB_SQLPARSE;
    v.Context = "SELECT SQL statement";
    v.SetColumnLookup(&q, [](void* owner, TExpToken& t) {
      auto& query = *static_cast<TDataQuery*>(owner);
      if (t.Query != nullptr && t.Query != &query) return true;  // a sub-select's result
      TSourceTable* table = t.TableName.empty() ? query.FirstSourceTable() : query.FindSourceTable(t.TableName);
      if (table == nullptr || !table->Cursor->LookupFilterColumn(t)) return false;
      t.Source = table;
      t.TableName = table->CorrelationName;
      return true;
    });
    if (q.WhereCondition) v.Verify(q.WhereCondition.get(), true, false);
    q.WherePlan = std::make_unique<TWherePlan>(q);
    q.WherePlan->Split();
    return q;
  }

  // Runs passes 1 and 0 and walks the table, returning the ids that pass.
  std::vector<int32_t> Execute(TDataQuery& q, std::vector<std::string>* plan = nullptr, bool live = false) {
    TPlanWriter writer(plan);
    TWherePlan& w = *q.WherePlan;
    w.ResultIsLive = live;
    w.Reset();
    if (q.HasWhere) w.WriteHeader(writer);
    if (!live) w.Apply(1, writer);
    w.Apply(0, writer);
    std::vector<int32_t> ids;
    TDataCursor& c = *q.FirstSourceTable()->Cursor;
    SourceColumns columns;
    TEvaluationContext context{nullptr, &columns, 0, nullptr};
    if (w.NoCandidateRows(context)) return ids;
    std::vector<uint8_t> rec(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0) {
      if (!w.CandidateRowPasses(context)) continue;
      int32_t id = 0;
      bool isNull = false;
      c.GetFieldData(1, rec.data(), &id, isNull);
      ids.push_back(id);
    }
    return ids;
  }

  static std::vector<int32_t> Ids(std::initializer_list<int32_t> ids) { return ids; }

};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(WherePlanTest, ConditionsGoToIndexFiltersOrPerRowChecks) {
  MakeTable(300);
  struct Case {
    const char* where;
    std::vector<int32_t> ids;   // empty: only the count is checked
    size_t count;
    int32_t filters;            // table filters applied
    bool perRow;                // per-row conditions left
    bool scan;                  // scan expression left
  };
  const Case cases[] = {
      // Indexed: a filter, nothing checked per row.
      {"n = 7", {7, 107, 207}, 3, 1, false, false},
      {"7 = n", {7, 107, 207}, 3, 1, false, false},
      {"id BETWEEN 10 AND 12", {10, 11, 12}, 3, 1, false, false},
      {"n = 7 AND m > 100", {107, 207}, 2, 1, false, false},  // partly through the index
      // Not answerable through an index: checked per row.
      {"m + 1 = 13", {12}, 1, 0, true, false},
      {"UPPER(name) LIKE '%99'", {99, 199, 299}, 3, 0, true, false},
      // A condition with no column at all.
      {"1 = 0", {}, 0, 1, false, false},
      {"1 = 1 AND n = 250", {}, 0, 1, false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.where);
    TQueryStatement s(database_);
    TDataQuery& q = Prepare(s, std::string("SELECT * FROM t WHERE ") + tc.where);
    const std::vector<int32_t> ids = Execute(q);
    if (!tc.ids.empty()) {
      EXPECT_EQ(ids, tc.ids);
    }
    EXPECT_EQ(ids.size(), tc.count);
    EXPECT_EQ(q.WherePlan->FiltersApplied(), tc.filters);
    EXPECT_EQ(q.WherePlan->HasRowConditions(), tc.perRow);
    EXPECT_EQ(q.WherePlan->HasScanCondition(), tc.scan);
    // Executing again gives the same rows: filters and per-row conditions
    // are rebuilt, never stacked.
    EXPECT_EQ(Execute(q), ids);
    EXPECT_EQ(q.WherePlan->FiltersApplied(), tc.filters);
  }
}

TEST_F(WherePlanTest, SplitTurnsComparisonsRoundAndMovesConditionsOnTwoTables) {
  MakeTable(10);
  Run("CREATE TABLE u (k INTEGER)");
  TQueryStatement s(database_);
  TDataQuery& q = Prepare(s, "SELECT * FROM t, u WHERE 5 < t.n AND t.n = u.k AND (u.k = 1 OR t.m = 2)");
  ASSERT_TRUE(q.HasWhere);
  EXPECT_EQ(TokenTreeToText(q.WhereCondition.get()), "t.n > 5");
  ASSERT_TRUE(q.WherePlan->HasScanCondition());
  EXPECT_EQ(TokenTreeToText(q.WherePlan->ScanCondition()), "t.n = u.k AND u.k = 1 OR t.m = 2");

  // Nothing left for the tables.
  TQueryStatement s2(database_);
  TDataQuery& q2 = Prepare(s2, "SELECT * FROM t, u WHERE t.id = u.k");
  EXPECT_FALSE(q2.HasWhere);
  EXPECT_TRUE(q2.WherePlan->HasScanCondition());
}

TEST_F(WherePlanTest, PlanLinesForFiltersAndPerRowChecks) {
  MakeTable(300);
  TQueryStatement s(database_);
  TDataQuery& q = Prepare(s, "SELECT * FROM t WHERE n = 7");
  std::vector<std::string> plan;
  ASSERT_EQ(Execute(q, &plan).size(), 3u);
  EXPECT_EQ(Joined(plan),
            "WHERE Clause Execution\n"
            "----------------------\n"
            "\n"
            "The expression:\n"
            "\n"
            "n = 7\n"
            "\n"
            "is OPTIMIZED, covers 3 rows or index keys, costs 37 bytes, and will be applied\r\n"
            "to the t table (t) before any joins\n"
            "\n");

  TQueryStatement s2(database_);
  TDataQuery& q2 = Prepare(s2, "SELECT * FROM t WHERE NOT (m * 2 = 8)");
  plan.clear();
  EXPECT_EQ(Execute(q2, &plan).size(), 299u);
  EXPECT_EQ(Joined(plan),
            "WHERE Clause Execution\n"
            "----------------------\n"
            "\n"
            "NOTE: Using a NOT operator will force an optimized condition to be partially-\r\n"
            "optimized due to the need for an additional record scan to remove deleted\r\n"
            "records\n"
            "\n"
            "The expression:\n"
            "\n"
            "NOT m * 2 = 8\n"
            "\n"
            "is UN-OPTIMIZED and will be applied to each candidate row in the t table (t) as\r\n"
            "the result set is generated\n"
            "\n");
}

TEST_F(WherePlanTest, LiveResultTakesEveryConditionAsAFilterOnce) {
  MakeTable(300);
  TQueryStatement s(database_);
  TDataQuery& q = Prepare(s, "SELECT * FROM t WHERE m + 1 = 13");
  std::vector<std::string> plan;
  EXPECT_EQ(Execute(q, &plan, true), Ids({12}));
  EXPECT_EQ(q.WherePlan->FiltersApplied(), 1);
  EXPECT_FALSE(q.WherePlan->HasRowConditions());
  // Both passes over a live or index-aggregate plan still apply the
  // condition once: one filter, one plan entry.
  q.WherePlan->Reset();
  q.WherePlan->IndexAggregate = true;
  std::vector<std::string> lines;
  TPlanWriter writer(&lines);
  q.WherePlan->Apply(1, writer);
  q.WherePlan->Apply(0, writer);
  EXPECT_EQ(q.WherePlan->FiltersApplied(), 1);
  size_t expressions = 0;
  for (const std::string& l : lines) expressions += l == "The expression:";
  EXPECT_EQ(expressions, 1u);
}

TEST_F(WherePlanTest, IndexedConditionOverManyRowsReadsOnlyItsRows) {
  database_ = session_->OpenDatabase("Memory", "", false, false, false);
  MakeTable(100000, false);
  TQueryStatement s(database_);
  s.GeneratePlan = true;
  s.Prepare("SELECT name FROM t WHERE id BETWEEN 50001 AND 50010");
  TDataCursor* result = s.Execute();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(s.RowsAffected, 10);
  // The walk fetched exactly the rows the index filter let through.
  EXPECT_EQ(s.Query().RowSource->RowsRead(), 10);
  EXPECT_EQ(s.Query().WherePlan->RowsChecked(), 10);
  std::string plan;
  for (const std::string& l : s.PlanLines) plan += l + "\n";
  EXPECT_NE(plan.find("id BETWEEN 50001 AND 50010\n\nis OPTIMIZED, covers "), std::string::npos) << plan;

  // Without an index the same kind of condition reads every row.
  TQueryStatement scan(database_);
  scan.Prepare("SELECT name FROM t WHERE m BETWEEN 50001 AND 50010");
  scan.Execute();
  EXPECT_EQ(scan.RowsAffected, 10);
  EXPECT_EQ(scan.Query().RowSource->RowsRead(), 100000);
}

}  // namespace
}  // namespace brdb
