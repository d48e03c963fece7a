// The query component on real tables: scripts split at ";" (but not inside
// literals, bracketed names or comments) run as one execution, the last
// statement's result as the dataset, rows affected summed, error positions
// in the whole text, continue/retry/abort on error with the script's own
// transaction rolled back, parameters set by hand and taken from a master
// that scrolls, and the database component's Execute.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "engine/sql/query_statement.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/string_list.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

namespace fs = std::filesystem;

// Gives each test an items table of four rows, itself created by a query running a script, and
// helpers that work on it. Queries made by Query() stay alive in queries_ until TearDown, whereas
// Run() uses a query of its own that is gone when it returns.
class QueryTest : public TComponentTest {
 protected:
  void SetUp() override {
    TComponentTest::SetUp();
    // Only gear and axle share a quantity, so a filter on 2 finds two rows. The quantities 0, 1,
    // 5, 7 and 8 are free here; the tests give them to the rows they add or change and find those
    // rows again by them.
    Run("CREATE TABLE items (id INTEGER, name VARCHAR(20), qty INTEGER, PRIMARY KEY (id));\n"
        "INSERT INTO items VALUES (1, 'bolt', 10);\n"
        "INSERT INTO items VALUES (2, 'nut', 30);\n"
        "INSERT INTO items VALUES (3, 'gear', 2);\n"
        "INSERT INTO items VALUES (4, 'axle', 2)");
  }
  void TearDown() override {
    // The queries go before the base fixture is torn down, so none of them outlives what that
    // takes away.
    queries_.clear();
    TComponentTest::TearDown();
  }

  TBRDBQuery& Query(const std::string& sql) {
    // The vector holds pointers, so a reference returned earlier stays valid when a later call
    // makes the vector grow.
    queries_.push_back(std::make_unique<TBRDBQuery>(nullptr));
    TBRDBQuery& q = *queries_.back();
    q.SetDatabaseName(dir_);
    q.SQL().SetText(sql);
    return q;
  }
  int32_t Run(const std::string& sql) {
    TBRDBQuery q(nullptr);
    q.SetDatabaseName(dir_);
    q.SQL().SetText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  static std::string Column(TBRDBQuery& q, const std::string& field) {
    std::string s;
    // Moves the query's own cursor and leaves it at the end. An empty result gives "", and an
    // empty first value would get no comma after it.
    for (q.First(); !q.Eof(); q.Next()) s += (s.empty() ? "" : ",") + q.FieldByName(field)->AsString();
    return s;
  }
  std::string Names(const std::string& where = "") {
    // The condition is pasted straight after the table name, so it must begin with a space, as in
    // " WHERE qty = 1". A separate query reads the stored table, independent of the state of the
    // query under test.
    TBRDBQuery& q = Query("SELECT id, name FROM items" + where + " ORDER BY id");
    q.Open();
    std::string s = Column(q, "name");
    q.Close();
    return s;
  }

  std::vector<std::unique_ptr<TBRDBQuery>> queries_;
};

// --- Scripts --------------------------------------------------------------------------------------

TEST_F(QueryTest, SelectIntoScratchThenSelectFromItOpensAsOneScript) {
  // The second statement reads a table that only the first one creates, so it cannot be prepared
  // until the first has run.
  TBRDBQuery& q = Query(
      "SELECT name, qty INTO scratch FROM items WHERE qty = :q;\n"
      "SELECT name FROM scratch ORDER BY name");
  q.ParamByName("q")->SetAsInteger(2);
  q.Open();
  EXPECT_EQ(Column(q, "name"), "axle,gear");
  EXPECT_TRUE(fs::exists(dir_ + "/scratch.dat"));
  // Back at the first statement, its parameter kept.
  EXPECT_EQ(q.StatementText(), "SELECT name, qty INTO scratch FROM items WHERE qty = ?\n");
  // Two rows written to scratch and two read back from it: 2 + 2 = 4.
  EXPECT_EQ(q.RowsAffected(), 4);
  ASSERT_EQ(q.Params().Count(), 1);
  EXPECT_EQ(q.ParamByName("q")->AsInteger(), 2);
  // Each Open runs the whole script again.
  q.Close();
  // Open prepared the query by itself, so Close undoes that too. After an explicit Prepare the
  // statement would stay prepared, as MaxRowCountReachesAPreparedStatement shows.
  EXPECT_FALSE(q.Prepared());
  // With scratch gone, the next Open can succeed only if it runs the first statement again, and
  // cog can show up only if scratch is filled anew from items.
  Run("DROP TABLE scratch; INSERT INTO items VALUES (5, 'cog', 2)");
  q.Open();
  EXPECT_EQ(Column(q, "name"), "axle,cog,gear");
  // Setting the same text again changes nothing: the query stays open.
  data::TStringList same;
  same.SetText(q.SQL().Text());
  q.SetSQL(same);
  EXPECT_TRUE(q.Active());
}

TEST_F(QueryTest, RowsAffectedIsSummedOverTheScript) {
  TBRDBQuery& q = Query(
      "INSERT INTO items VALUES (5, 'a', 1);\n"
      "INSERT INTO items VALUES (6, 'b', 1);\n"
      "INSERT INTO items VALUES (7, 'c', 1)");
  q.ExecSQL();
  // One row for each INSERT: 1 + 1 + 1 = 3. Counting just the last statement would give 1.
  EXPECT_EQ(q.RowsAffected(), 3);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(Names(" WHERE qty = 1"), "a,b,c");
}

TEST_F(QueryTest, SemicolonsInsideLiteralsBracketsAndCommentsDoNotSplit) {
  // Only two semicolons separate here: the one after the first INSERT and the one that starts the
  // third line. Those in the literal and in the two comments before it do not, and the comment
  // left after the last separator must not count as a third, empty statement.
  TBRDBQuery& q = Query(
      "INSERT INTO items VALUES (5, 'semi;colon', 0); /* one; two */\n"
      "INSERT INTO [items] VALUES (6, 'x', 0) -- trailing; comment\n"
      ";  -- after the last statement\n");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Names(" WHERE qty = 0"), "semi;colon,x");
}

TEST_F(QueryTest, ExecSqlOfSelectLeavesItOpenAndOfInsertClosed) {
  TBRDBQuery& q = Query("SELECT id, name FROM items WHERE qty > 5 ORDER BY id");
  q.ExecSQL();
  // ExecSQL on a statement that yields rows leaves them open for reading, so the caller has to
  // close the query.
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(Column(q, "name"), "bolt,nut");
  q.Close();
  EXPECT_FALSE(q.Prepared());

  TBRDBQuery& i = Query("INSERT INTO items VALUES (9, 'pin', 1)");
  i.ExecSQL();
  EXPECT_FALSE(i.Active());
  EXPECT_EQ(i.RowsAffected(), 1);
}

TEST_F(QueryTest, OpenOfScriptEndingWithoutResultFailsAfterRunning) {
  TBRDBQuery& q = Query("SELECT name FROM items;\nINSERT INTO items VALUES (5, 'late', 7)");
  EXPECT_NE(ErrorText([&] { q.Open(); }).find("Error creating table handle"), std::string::npos);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  // The error comes after the script has run, and with no transaction around it the inserted row
  // stays.
  EXPECT_EQ(Names(" WHERE qty = 7"), "late");
}

TEST_F(QueryTest, ScriptEndingInUpdate) {
  // Open runs the whole script, then finds no rows to show.
  TBRDBQuery& q = Query("SELECT name FROM items;\nUPDATE items SET qty = 7 WHERE qty = 2");
  EXPECT_NE(ErrorText([&] { q.Open(); }).find("Error creating table handle"), std::string::npos);
  EXPECT_FALSE(q.Active());
  // A failed Open must also let go of the database, or the query would go on holding it without
  // showing anything.
  EXPECT_FALSE(q.HoldsDatabase());
  EXPECT_EQ(Names(" WHERE qty = 7"), "gear,axle");
  // ExecSQL of the same kind of script leaves it closed with the rows
  // counted (four read, two changed).
  TBRDBQuery& u = Query("SELECT name FROM items;\nUPDATE items SET qty = 8 WHERE qty = 7");
  u.ExecSQL();
  EXPECT_FALSE(u.Active());
  EXPECT_EQ(u.RowsAffected(), 6);
  EXPECT_EQ(Names(" WHERE qty = 8"), "gear,axle");
}

TEST_F(QueryTest, EmptySqlAndUnknownParameter) {
  TBRDBQuery& q = Query("");
  EXPECT_NE(ErrorText([&] { q.Open(); }).find("No SQL statement available"), std::string::npos);
  // Text of nothing but blanks counts as no statement, for ExecSQL just as for Open.
  q.SQL().SetText("   ");
  EXPECT_NE(ErrorText([&] { q.ExecSQL(); }).find("No SQL statement available"), std::string::npos);
  EXPECT_NE(ErrorText([&] { q.ParamByName("nope"); }).find("Parameter 'nope' not found"), std::string::npos);
}

TEST_F(QueryTest, ErrorPositionsCountInTheWholeText) {
  TBRDBQuery& q = Query(
      "INSERT INTO items VALUES (5, 'a', 1);\n"
      "\n"
      "  SELECT name FROM items WHERE nosuch = 1");
  const std::string e = ErrorText([&] { q.ExecSQL(); });
  EXPECT_NE(e.find("at line 3, column"), std::string::npos) << e;
  // The statement before the failure ran and counted.
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_FALSE(q.Active());
  // After the failure the query is back at its first statement. The separator itself is dropped,
  // while the blanks and line breaks up to the next statement belong to the one before it, so the
  // SELECT starts at its first word.
  EXPECT_EQ(q.StatementText(), "INSERT INTO items VALUES (5, 'a', 1)\n\n  ");
}

// --- Errors inside a script -----------------------------------------------------------------------

TEST_F(QueryTest, ContinueRunsTheRestOfTheScript) {
  TBRDBQuery& q = Query(
      "INSERT INTO items VALUES (5, 'a', 1);\n"
      "INSERT INTO items VALUES (1, 'duplicate', 1);\n"
      "INSERT INTO items VALUES (6, 'b', 1)");
  std::vector<std::string> errors;
  q.OnQueryError = [&](data::TObject* sender, const std::exception& e, TAbortAction& action) {
    EXPECT_EQ(sender, &q);
    // The action arrives already set to qaContinue, so a handler that leaves it alone asks for the
    // same as this one.
    EXPECT_EQ(action, qaContinue);
    errors.push_back(e.what());
    action = qaContinue;
  };
  int after = 0;
  q.AfterExecute = [&](data::TObject*) { ++after; };
  q.ExecSQL();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Duplicate key"), std::string::npos);
  // AfterExecute also fires for the failed statement when the script continues: two that succeeded
  // plus one passed over. The failed one adds nothing to the rows affected.
  EXPECT_EQ(after, 3);
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Names(" WHERE qty = 1"), "a,b");
}

TEST_F(QueryTest, RetryRunsTheSameStatementAgain) {
  TBRDBQuery& q = Query(
      "INSERT INTO items VALUES (5, 'a', 1);\n"
      "INSERT INTO later VALUES (1);\n"
      "SELECT id FROM later");
  int calls = 0;
  // The handler repairs the cause through another query before it asks for the retry. The second
  // attempt succeeds, so it is called only once.
  q.OnQueryError = [&](data::TObject*, const std::exception&, TAbortAction& action) {
    ++calls;
    // The missing table appears; the failing statement then succeeds.
    Run("CREATE TABLE later (id INTEGER)");
    action = qaRetry;
  };
  q.Open();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Column(q, "id"), "1");
  // Two inserts and the row the SELECT produced.
  EXPECT_EQ(q.RowsAffected(), 3);
}

TEST_F(QueryTest, AbortAndUnhandledErrorsRollBackTheScriptsTransaction) {
  // The duplicate key comes after one good INSERT inside the script's own transaction, so a
  // rollback can be told by row 5 being gone. Neither row 6 nor COMMIT is reached.
  const std::string script =
      "START TRANSACTION;\n"
      "INSERT INTO items VALUES (5, 'a', 1);\n"
      "INSERT INTO items VALUES (1, 'duplicate', 1);\n"
      "INSERT INTO items VALUES (6, 'b', 1);\n"
      "COMMIT";
  {
    TBRDBQuery& q = Query(script);
    int afterAbort = 0;
    q.OnQueryError = [&](data::TObject*, const std::exception&, TAbortAction& action) { action = qaAbort; };
    q.AfterExecute = [&](data::TObject*) { ++afterAbort; };
    EXPECT_THROW(q.ExecSQL(), data::EAbort);
    // START TRANSACTION and the first INSERT. Unlike a continued error, an aborted statement does
    // not fire AfterExecute.
    EXPECT_EQ(afterAbort, 2);
    EXPECT_FALSE(q.Active());
  }
  EXPECT_EQ(Names(" WHERE qty = 1"), "");
  {
    TBRDBQuery& q = Query(script);
    // Without a handler the engine's own error reaches the caller, where qaAbort gives EAbort
    // instead; the rollback is the same.
    EXPECT_NE(ErrorText([&] { q.ExecSQL(); }).find("Duplicate key"), std::string::npos);
  }
  EXPECT_EQ(Names(" WHERE qty = 1"), "");
  // A transaction the script did not start stays open for its owner.
  TBRDBDatabase* db = GetDefaultSession()->OpenDatabase(dir_);
  db->StartTransaction();
  {
    // The first INSERT joins the transaction begun on db. The error in the second must leave both
    // the transaction and that row alone, so that the owner's Commit keeps the row.
    TBRDBQuery& q = Query("INSERT INTO items VALUES (5, 'kept', 1);\nINSERT INTO items VALUES (1, 'dup', 1)");
    EXPECT_NE(ErrorText([&] { q.ExecSQL(); }).find("Duplicate key"), std::string::npos);
    EXPECT_TRUE(db->InTransaction());
  }
  db->Commit();
  GetDefaultSession()->CloseDatabase(db);
  EXPECT_EQ(Names(" WHERE qty = 1"), "kept");
}

// --- Parameters -----------------------------------------------------------------------------------

TEST_F(QueryTest, ParametersBoundByHandAndSharedByName) {
  TBRDBQuery& q = Query("SELECT id, name FROM items WHERE qty = :n OR id = :n ORDER BY id");
  ASSERT_EQ(q.Params().Count(), 2);
  // The name occurs twice in the text and makes two parameters, yet one assignment serves both:
  // nut matches by id 2, gear and axle by quantity 2.
  q.ParamByName("n")->SetAsInteger(2);
  q.Open();
  EXPECT_EQ(Column(q, "name"), "nut,gear,axle");
  q.Close();
  // A value set before an SQL change survives for the same name.
  q.SQL().SetText("SELECT name FROM items WHERE id = :n");
  q.Open();
  EXPECT_EQ(Column(q, "name"), "nut");
}

TEST_F(QueryTest, DetailQueryFollowsItsMaster) {
  TBRDBTable master(nullptr);
  master.SetDatabaseName(dir_);
  master.SetTableName("items");
  data::TDataSource source(nullptr);
  source.SetDataSet(&master);
  master.Open();

  TBRDBQuery& detail = Query("SELECT qty * 10 AS big FROM items WHERE id = :id");
  detail.SetDataSource(&source);
  // The detail already reads from this source, so making it the source's dataset would have it
  // follow itself. The refusal leaves master in place, as the steps below need. The search text
  // skips the first letter, so its case does not matter.
  EXPECT_NE(ErrorText([&] { source.SetDataSet(&detail); }).find("ircular"), std::string::npos);
  detail.Open();
  // The parameter id is never set by hand; it comes from the master's current record. Bolt gives
  // 10 * 10 = 100, then nut 30 * 10 = 300 and axle 2 * 10 = 20, with no reopening of the detail in
  // between.
  EXPECT_EQ(Column(detail, "big"), "100");
  master.Next();
  EXPECT_EQ(Column(detail, "big"), "300");
  master.Last();
  EXPECT_EQ(Column(detail, "big"), "20");
  std::vector<data::TField*> m, d;
  detail.GetDetailLinkFields(m, d);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->FieldName(), "id");
  EXPECT_TRUE(d.empty());
  detail.Close();
  master.Close();
}

TEST_F(QueryTest, MaxRowCountReachesAPreparedStatement) {
  TBRDBQuery& q = Query("SELECT id, name FROM items ORDER BY id");
  q.Prepare();
  ASSERT_TRUE(q.Prepared());
  // Set after Prepare, the limit has to be passed on to the statement that already exists, or Open
  // would return all four rows.
  q.SetMaxRowCount(2);
  EXPECT_EQ(q.Statement()->MaxRowCount(), 2);
  q.Open();
  EXPECT_EQ(Column(q, "name"), "bolt,nut");
  q.Close();
  EXPECT_TRUE(q.Prepared());
  q.Unprepare();
  EXPECT_FALSE(q.Prepared());
  // Closing keeps a statement that was prepared explicitly; Unprepare is what gives it up, and the
  // database with it.
  EXPECT_FALSE(q.HoldsDatabase());
}

// --- Transfers of the result -----------------------------------------------------------------------

TEST_F(QueryTest, ResultExportsStreamsAndImports) {
  TBRDBQuery& q = Query("SELECT id, name FROM items WHERE qty = 2 ORDER BY id");
  const std::string out = dir_ + "/out.txt";
  data::TMemoryStream stream;
  EXPECT_NE(ErrorText([&] { q.ExportTable(out); }).find("closed dataset"), std::string::npos);
  EXPECT_NE(ErrorText([&] { q.SaveToStream(stream); }).find("closed dataset"), std::string::npos);

  q.Open();
  // Starting on the last record shows that the export covers the whole result, not just the rows
  // from the cursor on, and that it puts the cursor back afterwards.
  q.Last();
  data::TStringList names;
  names.Add("name");
  // The list limits the export to one column, so id is missing from the file. Strings are quoted
  // and each line ends in CR LF.
  EXPECT_EQ(q.ExportTable(out, {}, &names), 2u);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), "\"gear\"\r\n\"axle\"\r\n");
  EXPECT_EQ(q.FieldByName("name")->AsString(), "axle");  // still where it was

  // A parameter carries the result as a table stream into a table.
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  p->Assign(&q);
  EXPECT_EQ(p->DataType(), data::ftBlob);
  Run("CREATE TABLE copy (id INTEGER, name VARCHAR(20))");
  TBRDBTable copy(nullptr);
  copy.SetDatabaseName(dir_);
  copy.SetTableName("copy");
  // The rows are loaded into an existing table that is still closed, whose columns match those of
  // the result.
  copy.Assign(p);
  copy.Open();
  std::string copied;
  for (copy.First(); !copy.Eof(); copy.Next()) copied += copy.FieldByName("name")->AsString() + ";";
  EXPECT_EQ(copied, "gear;axle;");

  // Rows read into the result show at once.
  std::ofstream(dir_ + "/in.txt") << "9,cam\n";
  // The temporary file stream above is destroyed at the end of its statement, so the line is on
  // disk before it is read here. Values go to the columns by position: 9 to id, cam to name.
  EXPECT_EQ(q.ImportTable(dir_ + "/in.txt"), 1u);
  EXPECT_EQ(Column(q, "name"), "gear,axle,cam");
  copy.SaveToStream(stream);
  // Loading adds to the rows already there instead of replacing them: gear and axle come in a
  // second time with ids 3 and 4, which the result accepts although id is the primary key of
  // items.
  q.LoadFromStream(stream);
  // The result keeps its order by id.
  EXPECT_EQ(Column(q, "name"), "gear,gear,axle,axle,cam");
}

// --- Database component ---------------------------------------------------------------------------

TEST_F(QueryTest, DatabaseExecuteRunsSqlWithParameters) {
  TBRDBDatabase* db = GetDefaultSession()->OpenDatabase(dir_);
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  p->SetName("n");
  p->SetAsString("wheel");
  EXPECT_EQ(db->Execute("INSERT INTO items VALUES (8, :n, 5)", &params), 1);
  TBRDBQuery own(nullptr);
  // A query handed in is the one that runs the script, and it takes on the database's name. As
  // with ExecSQL the rows are summed, 1 + 1 = 2.
  EXPECT_EQ(db->Execute("INSERT INTO items VALUES (9, 'spoke', 5); INSERT INTO items VALUES (10, 'rim', 5)",
                        nullptr, &own),
            2);
  EXPECT_EQ(own.DatabaseName(), db->DatabaseName());
  EXPECT_NE(ErrorText([&] { db->Execute("INSERT INTO items VALUES (8, 'again', 5)"); }).find("Duplicate key"),
            std::string::npos);
  GetDefaultSession()->CloseDatabase(db);
  EXPECT_EQ(Names(" WHERE qty = 5"), "wheel,spoke,rim");
}

}  // namespace
}  // namespace brask::components
