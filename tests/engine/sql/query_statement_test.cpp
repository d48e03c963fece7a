// The statement object where a case file cannot reach: registration with
// its database, options, parameter markers and binding, the error text,
// statement texts of nested queries and the nesting limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expr_types.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"
#include "tests/engine/sql/sql_test.h"

namespace brdb {
namespace {

// Drives statement objects directly and looks at the state they leave behind. Most cases only
// parse, because preparing can open tables that these tests do not create. The parameter cases
// fill a TParamBlock with the Append functions, bind it to the parsed markers and read the values
// back from Params. Error cases catch the engine error and check its code, position and text.
class QueryStatementTest : public testing::TSqlTest {
 protected:
  // Returns a copy of the caught error so that the caller can check its parts. When nothing is
  // thrown it records a failure and returns an empty error, which lets the test go on.
  static EBRDBEngineError ErrorOf(TQueryStatement& s, const std::string& text) {
    try {
      s.Prepare(text);
    } catch (const EBRDBEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "no error for " << text;
    return EBRDBEngineError(TErrorContext{});
  }

};

TEST_F(QueryStatementTest, RegistersWithItsDatabaseUntilFreed) {
  {
    TQueryStatement a(database_);
    TQueryStatement b(database_);
    // Both statements are counted as soon as they are constructed, and the end of this block takes
    // them out again.
    EXPECT_EQ(database_->StatementCount(), 2u);
    EXPECT_TRUE(TSafeObject::IsValidObject(&a));
  }
  EXPECT_EQ(database_->StatementCount(), 0u);
  // A database freed with a statement still registered frees it.
  auto* orphan = new TQueryStatement(database_);
  orphan->Parse("SELECT a FROM t");
  // The database deletes the statement here, so the test must not delete it as well. Afterwards
  // the pointer is only passed to the validity check and never dereferenced.
  session_->CloseDatabase(database_);
  EXPECT_FALSE(TSafeObject::IsValidObject(orphan));
}

TEST_F(QueryStatementTest, ParseErrorCarriesDatabaseAndFullMessage) {
  TQueryStatement s(database_);
  EBRDBEngineError e = ErrorOf(s, "SELECT a\n  FROM t WHERE");
  EXPECT_EQ(e.ErrorCode(), BRDB_SQLPARSE);
  EXPECT_EQ(e.Line(), 2);
  // Positions count from 1. The second line has 14 characters, so column 15 is just past its end,
  // where the expression was expected.
  EXPECT_EQ(e.Column(), 15);
  EXPECT_EQ(e.Message(), "Missing expression in SELECT SQL statement");
  std::string what = e.what();
  EXPECT_NE(what.find("SQL parsing error - Missing expression in SELECT SQL statement at line 2, column 15"),
            std::string::npos)
      << what;

  TQueryStatement empty(database_);
  EBRDBEngineError none = ErrorOf(empty, "");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(none.Message().rfind("Missing SELECT, INSERT", 0), 0u);
}

TEST_F(QueryStatementTest, LiveRequestAndRowLimitApplyToSelectOnly) {
  struct Row {
    const char* text;
    bool live;
    int32_t rows;
  };
  // Each statement asks for a result that is not live and at most 25 rows. Only the SELECT takes
  // this over; the other two keep live allowed and a limit of -1.
  for (Row r : {Row{"SELECT a FROM t", false, 25}, Row{"DELETE FROM t", true, -1},
                Row{"CREATE TABLE t (a INTEGER)", true, -1}}) {
    TQueryStatement s(database_);
    s.RequestLive = false;
    s.SetMaxRowCount(25);
    s.Parse(r.text);
    EXPECT_EQ(s.Query().LiveAllowed, r.live) << r.text;
    EXPECT_EQ(s.Query().MaxRowCount, r.rows) << r.text;
  }
}

TEST_F(QueryStatementTest, NestedQueriesKeepTheirOwnStatementTexts) {
  TQueryStatement s(database_);
  s.Parse("SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = ?) UNION ALL (SELECT e FROM v) ;");
  const TDataQuery& q = s.Query();
  // The outer text is kept whole, with the nested queries and the closing semicolon.
  EXPECT_EQ(q.StatementText,
            "SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = ?) UNION ALL (SELECT e FROM v) ;");
  ASSERT_EQ(q.SubQueries.size(), 1u);
  EXPECT_EQ(q.SubQueries[0]->StatementText, "SELECT c FROM u WHERE d = ?");
  // The nested query points back to the very object that holds it in SubQueries.
  EXPECT_EQ(q.SubQueries[0]->ParentQuery, &q);
  ASSERT_EQ(q.SetMembers.size(), 1u);
  EXPECT_EQ(q.SetMembers[0]->StatementText, "SELECT e FROM v)");
  EXPECT_EQ(q.ResultFields[0]->ExpressionText, "a");
}

TEST_F(QueryStatementTest, SourceTablesKeepPositionsAndDatabases) {
  TQueryStatement s(database_);
  s.Parse("SELECT *\nFROM  t x,\n  Memory\\u JOIN \"/data/w.dat\" ON 1 = 1");
  const auto& tables = s.Query().SourceTables;
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0]->Line, 2);
  // The keyword takes columns 1 to 4 and two spaces follow, so t stands in column 7.
  EXPECT_EQ(tables[0]->Column, 7);
  // The expected name is the database path without its last character.
  EXPECT_EQ(tables[0]->DatabaseName, database_->Path().substr(0, database_->Path().size() - 1));
  EXPECT_EQ(tables[1]->Line, 3);
  // The position is that of the database qualifier, where the whole table reference starts.
  EXPECT_EQ(tables[1]->Column, 3);
  EXPECT_EQ(tables[1]->DatabaseName, "Memory");
  // A quoted file path is split: the folder becomes the database, and the file name without its
  // extension becomes the table.
  EXPECT_EQ(tables[2]->DatabaseName, "/data");
  EXPECT_EQ(tables[2]->TableName, "w");
  EXPECT_EQ(tables[2]->SequenceNo, 3);
}

// Sub-selects nest through the expression parser; without a limit of
// their own hostile text would exhaust the stack.
TEST_F(QueryStatementTest, DeeplyNestedSubSelectsAreRefused) {
  // One sub-select here and 200 from the loop are left open, 201 in all. The missing parentheses
  // must not be what is reported: the nesting limit has to strike first.
  std::string text = "SELECT a FROM t WHERE a IN (";
  for (int i = 0; i < 200; ++i) text += "SELECT a FROM t WHERE a IN (";
  text += "1";
  TQueryStatement s(database_);
  EBRDBEngineError e = ErrorOf(s, text);
  EXPECT_EQ(e.Message(), "SQL statement nested too deeply in SELECT SQL statement");

  // The counterpart stays within the limit: 21 sub-selects, each closed again. An exception from
  // Parse would fail the test.
  std::string fine = "SELECT a FROM t WHERE a IN (";
  for (int i = 0; i < 20; ++i) fine += "SELECT a FROM t WHERE a IN (";
  fine += "1" + std::string(21, ')');
  TQueryStatement ok(database_);
  ok.Parse(fine);
}

// Copies exactly the string's length, including embedded zero bytes, and adds no terminator.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(QueryStatementTest, BindsParametersInTextOrderUpToTheSmallerCount) {
  TQueryStatement s(database_);
  // Parsed only: preparing an UPDATE opens its tables.
  s.Parse("UPDATE t SET a = ?, b = ?, c = ? WHERE d IN (SELECT e FROM u WHERE f = ?)");
  // The marker inside the sub-select is numbered together with the outer ones and comes last, at
  // column 72.
  ASSERT_EQ(s.ParamCount, 4u);
  EXPECT_EQ(s.Params[0]->Column, 18);
  EXPECT_EQ(s.Params[3]->Column, 72);

  // The block gets three values for four markers. The markers have no names, so values are matched
  // by position.
  TParamBlock block;
  int32_t number = 42;
  ASSERT_TRUE(AppendParamValue(block, "a", exptype::Integer, 0, 0,
                               std::span(reinterpret_cast<const uint8_t*>(&number), 4), false));
  std::string memo(70000, 'm');  // longer than any 16-bit size
  ASSERT_TRUE(AppendParamBlob(block, "b", exptype::Blob, expsubtype::Memo, Bytes(memo), false));
  // The explicit length is needed because the first byte is zero; without it the string would be
  // empty.
  ASSERT_TRUE(AppendParamBlob(block, "c", exptype::Blob, 0, Bytes(std::string("\0\1\2", 3)), false));
  s.BindParameters(block);

  EXPECT_EQ(s.Params[0]->DataType, exptype::Integer);
  EXPECT_EQ(s.Params[0]->DataSize, 4);
  EXPECT_EQ(s.Params[0]->GetIntegerValue(), 42);
  EXPECT_FALSE(s.Params[0]->IsNull);
  EXPECT_EQ(s.Params[1]->SubType, expsubtype::Memo);
  // A memo is bound with one extra zero byte as terminator, 70000 + 1. The plain BLOB below keeps
  // its exact size of 3.
  EXPECT_EQ(s.Params[1]->DataSize, 70001);
  EXPECT_EQ(std::memcmp(s.Params[1]->Value(), memo.data(), memo.size()), 0);
  EXPECT_EQ(s.Params[1]->Value()[70000], 0);
  EXPECT_EQ(s.Params[2]->DataSize, 3);
  EXPECT_EQ(s.Params[2]->Value()[2], 2);
  // The fourth marker has no value in the block: untouched.
  EXPECT_EQ(s.Params[3]->DataType, 0);
  EXPECT_TRUE(s.Params[3]->IsNull);
}

TEST_F(QueryStatementTest, NullValuesAndEntriesOutsideTheBlock) {
  TQueryStatement s(database_);
  s.Parse("INSERT INTO t VALUES (?, ?)");
  TParamBlock block;
  // The null flag decides, even though ten bytes of data come with the value.
  ASSERT_TRUE(AppendParamValue(block, "a", exptype::String, 0, 0, Bytes(std::string(10, 0)), true));
  ASSERT_TRUE(AppendParamBlob(block, "b", exptype::Blob, expsubtype::Memo, {}, true));
  s.BindParameters(block);
  EXPECT_TRUE(s.Params[0]->IsNull);
  EXPECT_TRUE(s.Params[1]->IsNull);

  struct Damage {
    const char* what;
    void (*apply)(TParamBlock&);
  };
  // Each entry spoils one number in an otherwise valid block. Definitions[0] is the integer and
  // Definitions[1] the BLOB, whose entry in Values is changed at byte offsets counted from its
  // start. Raising byte 1 to 99, for instance, claims far more than the three bytes of "xyz".
  const Damage damages[] = {
      {"offset past the buffer", [](TParamBlock& b) { b.Definitions[1].Offset = 60000; }},
      {"size past the buffer", [](TParamBlock& b) { b.Definitions[0].PhysicalSize = 200; }},
      {"BLOB entry of the wrong size", [](TParamBlock& b) { b.Definitions[1].PhysicalSize = 8; }},
      {"BLOB reference out of range", [](TParamBlock& b) { b.Values[b.Definitions[1].Offset + 9] = 7; }},
      {"BLOB length beyond its bytes", [](TParamBlock& b) { b.Values[b.Definitions[1].Offset + 1] = 99; }},
      {"huge BLOB length", [](TParamBlock& b) { b.Values[b.Definitions[1].Offset + 8] = 0xff; }},
  };
  for (const Damage& d : damages) {
    // A new block for each case keeps one damage from hiding the next. The statement is shared, so
    // it must also keep refusing after an earlier refusal.
    TParamBlock bad;
    ASSERT_TRUE(AppendParamValue(bad, "a", exptype::Integer, 0, 0, Bytes("abcd"), false));
    ASSERT_TRUE(AppendParamBlob(bad, "b", exptype::Blob, 0, Bytes("xyz"), false));
    d.apply(bad);
    try {
      s.BindParameters(bad);
      ADD_FAILURE() << d.what << ": bound";
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), BRDB_SQLEXEC) << d.what;
      EXPECT_EQ(e.Message().rfind("Internal error: ", 0), 0u) << d.what;
    }
  }
}

TEST_F(QueryStatementTest, ParamBlockKeepsItsLimits) {
  TParamBlock block;
  std::vector<uint8_t> big(65000, 1);
  ASSERT_TRUE(AppendParamValue(block, "big", exptype::Bytes, 0, 0, big, false));
  // Values already holds 65001 bytes, the data plus one extra byte, and this would take it to
  // 65602. The refused call must leave both the count and the buffer as they were.
  EXPECT_FALSE(AppendParamValue(block, "more", exptype::Bytes, 0, 0, std::vector<uint8_t>(600, 1), false));
  EXPECT_EQ(block.Count(), 1u);
  EXPECT_EQ(block.Values.size(), 65001u);
  // The two functions do not overlap: BLOB types are refused by the value function, and other
  // types such as Integer by the BLOB function.
  EXPECT_FALSE(AppendParamValue(block, "blob", exptype::Blob, 0, 0, {}, false));
  EXPECT_FALSE(AppendParamBlob(block, "int", exptype::Integer, 0, {}, false));

  TParamBlock many;
  for (size_t i = 0; i < kMaxParams; ++i)
    ASSERT_TRUE(AppendParamValue(many, "p", exptype::Boolean, 0, 0, std::vector<uint8_t>{1, 0}, false));
  EXPECT_FALSE(AppendParamValue(many, "p", exptype::Boolean, 0, 0, std::vector<uint8_t>{1, 0}, false));
  EXPECT_EQ(many.Definitions.back().FieldNumber, kMaxParams);
  // Each Boolean takes 3 bytes, its two data bytes and one extra, so the last one starts after
  // kMaxParams - 1 such entries. Field numbers count from 1, offsets from 0.
  EXPECT_EQ(many.Definitions.back().Offset, (kMaxParams - 1) * 3);
}

TEST_F(QueryStatementTest, CallbacksAreSetClearedAndShareUserData) {
  TQueryStatement s(database_);
  int a = 0, b = 0;
  s.SetProgressCallback(&a, [](void*, int32_t) {});
  s.SetLogCallback(&a, [](void*, const std::string&) {});
  // Passing no function clears the callback and drops the user data too, although &a is given
  // here.
  s.SetLogCallback(&a, nullptr);
  // Replaces the user data of callbacks that are set. Log was cleared before this call, so its
  // pointer stays null.
  s.SetCallbackUserData(&b);
  EXPECT_EQ(s.Progress.UserData, &b);
  EXPECT_FALSE(s.Log);
  EXPECT_EQ(s.Log.UserData, nullptr);
  EXPECT_FALSE(s.QueryProgress);
}

TEST_F(QueryStatementTest, ExecutionErrorsNameTheDatabase) {
  TQueryStatement s(database_);
  try {
    // This call has to throw; returning normally would reach FAIL.
    s.RaiseExecutionError("Internal error: test");
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_SQLEXEC);
    EXPECT_NE(std::string(e.what()).find("SQL execution error - Internal error: test"), std::string::npos);
    EXPECT_EQ(e.Context().Database, database_->GetDatabaseName());
  }
}

}  // namespace
}  // namespace brdb
