// Plan entries: the wrapping rule, headers, footers and the Result Set
// Generation section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/plan_text/plan_writer.h"

namespace brdb {
namespace {

// Ends each entry with a bare "\n", so entry ends can be told from the "\r\n" breaks that wrapping
// puts inside an entry.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Wrapping returns one string with "\r\n" between the pieces. A blank at the break disappears,
// while a comma or hyphen stays at the end of its piece.
TEST(PlanWriterTest, WrapsAtEightyCharactersOutsideQuotes) {
  // With 79 letters the next character is the 80th, so the cases below place a blank or comma
  // exactly on the limit.
  const std::string a79(79, 'a');
  struct Case {
    std::string in, out;
  };
  // Exactly 80 characters still fit. In the quoted case the literal is itself 80 characters long,
  // so the breaks fall before and after it, although it contains a blank.
  const Case cases[] = {
      {"", ""},
      {"short text", "short text"},
      {std::string(80, 'x'), std::string(80, 'x')},
      // The break follows the last blank, comma or hyphen before the limit.
      {a79 + " bb", a79 + "\r\nbb"},
      {a79 + ",bb", a79 + ",\r\nbb"},
      {std::string(70, 'a') + " x-" + std::string(20, 'b'), std::string(70, 'a') + " x-\r\n" + std::string(20, 'b')},
      // No break point: the run stays whole.
      {std::string(100, 'z'), std::string(100, 'z')},
      // Nothing breaks inside quotes.
      {"x = '" + std::string(76, 'q') + " q' AND y", "x =\r\n'" + std::string(76, 'q') + " q'\r\nAND y"},
      // Line breaks in the text always end a piece.
      {"one\r\ntwo\nthree", "one\r\ntwo\r\nthree"},
      // Several pieces.
      {std::string(60, 'a') + " " + std::string(60, 'b') + " " + std::string(60, 'c'),
       std::string(60, 'a') + "\r\n" + std::string(60, 'b') + "\r\n" + std::string(60, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TPlanWriter::WrapEntry(c.in), c.out);
  }
}

// A writer without a list must accept every call and do nothing; apart from Active, the test
// passes simply by getting through them.
TEST(PlanWriterTest, NoListWritesNothing) {
  TPlanWriter w(nullptr);
  EXPECT_FALSE(w.Active());
  w.StatementHeader("SELECT 1");
  w.Add("x");
  w.StatementFooter(1, 0.5);
}

TEST(PlanWriterTest, HeaderAndFooter) {
  std::vector<std::string> lines;
  TPlanWriter w(&lines);
  // The trailing blanks of the statement are expected to be trimmed from the header.
  w.StatementHeader("SELECT * FROM t   ");
  w.StatementFooter(3, 0.016);
  const std::string rule(80, '=');
  EXPECT_EQ(Joined(lines), rule + "\nSQL statement (Executed with 4.26 Build 3)\n" + rule + "\n\nSELECT * FROM t\n\n" +
                               rule + "\n>>>>> 3 rows affected in 0.016 seconds\n" + rule + "\n");
  // Whole seconds print without a decimal point, and fractions with up to 15 digits, as one third
  // shows.
  EXPECT_EQ(TPlanWriter::SecondsText(0), "0");
  EXPECT_EQ(TPlanWriter::SecondsText(2), "2");
  EXPECT_EQ(TPlanWriter::SecondsText(1.0 / 3), "0.333333333333333");

  // The writer keeps pointing at this vector, so clearing it leaves only the entries of the next
  // calls to compare.
  lines.clear();
  // The first argument selects the title: 2 gives "UNION ALL query".
  w.SetMemberHeader(2, "SELECT a FROM u");
  w.MemberFooter();
  const std::string dash(80, '-');
  EXPECT_EQ(Joined(lines), dash + "\nUNION ALL query\n" + dash + "\n\nSELECT a FROM u\n\n" + dash + "\n\n");
}

// The mask is eight asterisks whatever the password's length, so it does not reveal that length.
// The keywords match in any case and across line breaks, a doubled quote stays part of the
// literal, and an unclosed literal is masked to the end of the text.
TEST(PlanWriterTest, HeadersMaskPasswords) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"CREATE TABLE t (a INTEGER) ENCRYPTED WITH 'secret'", "CREATE TABLE t (a INTEGER) ENCRYPTED WITH '********'"},
      {"alter table t encrypted\n  with 'it''s' description 'x'",
       "alter table t encrypted\n  with '********' description 'x'"},
      {"ALTER TABLE t ENCRYPTED WITH 'open", "ALTER TABLE t ENCRYPTED WITH '********"},
      // Not the clause: quoted or bracketed words, other words.
      {"SELECT 'ENCRYPTED WITH ''x''' FROM [ENCRYPTED WITH 'y']",
       "SELECT 'ENCRYPTED WITH ''x''' FROM [ENCRYPTED WITH 'y']"},
      {"SELECT ENCRYPTEDX WITH 'a' FROM [open", "SELECT ENCRYPTEDX WITH 'a' FROM [open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TPlanWriter::MaskPasswords(c.in), c.out);
  }
  std::vector<std::string> lines;
  // Checks that the header itself applies the mask, not just the static function.
  TPlanWriter(&lines).StatementHeader("CREATE TABLE t (a INTEGER) ENCRYPTED WITH 'secret'");
  // Must be an ASSERT, since the next line reads index 4. The entries are rule, title, rule,
  // blank, statement, blank.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "CREATE TABLE t (a INTEGER) ENCRYPTED WITH '********'");
}

// Each plan starts as a copy of a simpler one and changes a few fields, so a difference in the
// expected text can be traced to those fields.
TEST(PlanWriterTest, ResultSetGeneration) {
  struct Case {
    const char* name;
    TResultSetPlan plan;
    std::string text;
  };
  const std::string head = "Result Set Generation\n---------------------\n\n";
  // IndexNo keeps its default here, which the expected text reports as the primary index.
  TResultSetPlan live;
  live.Live = true;
  live.TableName = "t";
  TResultSetPlan physical = live;
  // 255 stands for no index order: the text then speaks of physical record order.
  physical.IndexNo = 255;
  TResultSetPlan secondary = live;
  secondary.IndexNo = 2;
  secondary.IndexName = "byn";
  // Live is left unset, which makes the result canned; without an ORDER BY no ordering sentence is
  // written.
  TResultSetPlan plain;
  plain.TableName = "t";
  TResultSetPlan distinctOrdered = plain;
  distinctOrdered.Distinct = true;
  distinctOrdered.OrderBy = true;
  distinctOrdered.OrderByNoCase = true;
  // The flag beside each column means descending: true prints DESC and false ASC.
  distinctOrdered.OrderColumns = {{"a", true}, {"b", false}};
  // OrderBy stays off, yet an ordering sentence is expected, because the grouping's temporary
  // index already sets the order.
  TResultSetPlan grouped = plain;
  grouped.GroupBy = true;
  grouped.GroupByFields = {"a"};
  grouped.HasHaving = true;
  grouped.HavingText = "COUNT(*) > 1";
  grouped.HasSetMembers = true;
  // Aggregates without GROUP BY give exactly one row. The index order has no index name set, so
  // the primary index is reported.
  TResultSetPlan indexOrdered = plain;
  indexOrdered.AggregatesOnly = true;
  indexOrdered.OrderBy = true;
  indexOrdered.OrderByIndex = true;
  // The "\r\n" inside the texts comes from wrapping: "Duplicate result ... all of the" is 79
  // characters, so the blank after it is the 80th and becomes the break.
  const Case cases[] = {
      {"live", live,
       head + "Result set will be live\n\nResult set will consist of one or more rows\n\n"
              "Result set will be ordered by the primary index for the table t\n\n"},
      {"physical", physical,
       head + "Result set will be live\n\nResult set will consist of one or more rows\n\n"
              "Result set will be in physical record order for the table t\n\n"},
      {"secondary", secondary,
       head + "Result set will be live\n\nResult set will consist of one or more rows\n\n"
              "Result set will be ordered by the secondary index byn for the table t\n\n"},
      {"plain", plain, head + "Result set will be canned\n\nResult set will consist of one or more rows\n\n"},
      {"distinct ordered", distinctOrdered,
       head + "Result set will be canned\n\nResult set will consist of one or more distinct rows\n\n"
              "Duplicate result set rows will be removed using a temporary index on all of the\r\n"
              "result set columns\n\n"
              "Result set will be ordered by the following column(s) using a case-insensitive\r\n"
              "temporary index:\n\na DESC\nb ASC\n\n"},
      {"grouped", grouped,
       head + "Result set will be canned\n\nResult set will consist of one or more grouped rows\n\n"
              "Result set will be grouped by the following column(s) using a temporary index:\n\n"
              "a\n\nThe expression:\n\nCOUNT(*) > 1\n\n"
              "will be applied to each grouped row in the result set after the result set is\r\n"
              "generated\n\n"
              "Result set will be ordered by the temporary index created for the grouping\n\n"
              "Result set will be merged with another result set by the UNION, INTERSECT, or\r\n"
              "EXCEPT operations, and any distinct merging will use a temporary index\n\n"},
      {"aggregate, index order", indexOrdered,
       head + "Result set will be canned\n\nResult set will consist of one grouped row\n\n"
              "Result set will be ordered by the primary index for the table t\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    TPlanWriter(&lines).ResultSetGeneration(c.plan);
    EXPECT_EQ(Joined(lines), c.text);
  }
}

}  // namespace
}  // namespace brdb
