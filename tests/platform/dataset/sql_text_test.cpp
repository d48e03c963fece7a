// The table and the order a provider reads from an SQL text without a
// parser: only the outermost statement counts, and literals, quoted and
// bracketed names and comments never do.
#include "platform/dataset/sql_text.h"

#include <gtest/gtest.h>

namespace brask::data {
namespace {

// The name comes back without its quotes or brackets and in the case it was written in. A subquery
// in the select list does not hide the outer FROM, and text after a semicolon is ignored.
TEST(SqlTextTest, TableNameOfTheOuterSelect) {
  struct Case {
    const char* sql;
    // Empty when the text names no single table, as with a join, a derived table or an INSERT.
    const char* table;
  };
  const Case cases[] = {
      {"SELECT * FROM items", "items"},
      {"select id from Items i where id = 1", "Items"},
      {"SELECT * FROM items AS i ORDER BY id", "items"},
      {"SELECT * FROM \"my items\" WHERE x = 1", "my items"},
      {"SELECT * FROM [nc123.dat]", "nc123.dat"},
      {"SELECT * FROM nc123.dat; SELECT * FROM other", "nc123.dat"},
      {"SELECT (SELECT MAX(id) FROM other) FROM items", "items"},
      {"SELECT 'FROM x' AS t, /* FROM y */ a -- FROM z\n FROM items", "items"},
      // Several tables: no single one to apply changes to.
      {"SELECT * FROM a, b", ""},
      {"SELECT * FROM a x, b", ""},
      {"SELECT * FROM a INNER JOIN b ON a.id = b.id", ""},
      {"SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.id", ""},
      {"SELECT * FROM (SELECT id FROM a) s", ""},
      {"INSERT INTO items VALUES (1)", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table) << c.sql;
}

// The fields come back joined with semicolons, and those that sort downwards are listed again in
// the second list: "name DESC, id ASC" gives "name;id" and "name".
TEST(SqlTextTest, OrderOfTheOuterOrderBy) {
  struct Case {
    const char* sql;
    const char* fields;  // nullptr: no order
    const char* desc;
  };
  // A qualifier such as "i." is dropped. A position, an expression or a missing name after a comma
  // gives no index at all, not one with the remaining fields.
  const Case cases[] = {
      {"SELECT * FROM t ORDER BY name", "name", ""},
      {"SELECT * FROM t ORDER BY name DESC, id ASC", "name;id", "name"},
      {"SELECT * FROM t i ORDER BY i.name, [last name] DESC;", "name;last name", "last name"},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u ORDER BY id) ORDER BY qty", "qty", ""},
      {"SELECT * FROM t WHERE name = 'ORDER BY x'", nullptr, ""},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u ORDER BY id)", nullptr, ""},
      {"SELECT * FROM t ORDER BY 1", nullptr, ""},
      {"SELECT * FROM t ORDER BY UPPER(name)", nullptr, ""},
      {"SELECT * FROM t ORDER BY", nullptr, ""},
      {"SELECT * FROM t ORDER BY name,", nullptr, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TIndexDef> def = GetIndexForOrderBy(c.sql);
    // This case has to leave the loop early, as there is neither an index to look into nor a text
    // to compare with.
    if (c.fields == nullptr) {
      EXPECT_EQ(def, nullptr) << c.sql;
      continue;
    }
    ASSERT_NE(def, nullptr) << c.sql;
    EXPECT_EQ(def->Fields(), c.fields) << c.sql;
    EXPECT_EQ(def->DescFields(), c.desc) << c.sql;
  }
}

}  // namespace
}  // namespace brask::data
