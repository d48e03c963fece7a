// Joins between source tables: merging, levels and cycles.
#include <gtest/gtest.h>

#include "engine/foundation/exp_token.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/source_alias_list.h"

namespace brdb {
namespace {

// Builds small join graphs and alias lists by hand, without parsing, and checks how they merge,
// number and search. The tables belong to a query made without a statement, and this helper
// supplies integer constants as join conditions.
TExpToken* Constant(int32_t v) {
  auto* t = new TExpToken;
  t->Kind = tokkind::Constant;
  t->SetInt32Value(v);
  return t;
}

TEST(QueryModel, AddJoinMergesSameTargetAndKindOrCartesian) {
  TDataQuery q(nullptr);
  TSourceTable a(&q), b(&q), c(&q);
  a.AddJoin(joinkind::Cartesian, nullptr, &b);
  a.AddJoin(joinkind::Inner, Constant(1), &b);  // takes over the cartesian join
  a.AddJoin(joinkind::Inner, Constant(2), &b);  // ANDed into it
  a.AddJoin(joinkind::LeftOuter, Constant(3), &b);
  a.AddJoin(joinkind::Inner, Constant(4), &c);
  // Five calls leave three joins: inner to b, left outer to b, and inner to c.
  ASSERT_EQ(a.Joins.size(), 3u);
  EXPECT_EQ(a.Joins[0]->Kind, joinkind::Inner);
  ASSERT_NE(a.Joins[0]->Condition, nullptr);
  EXPECT_EQ(a.Joins[0]->Condition->OpCode, opcode::And);
  EXPECT_TRUE(a.HasJoinTo(joinkind::LeftOuter, &b));
  EXPECT_FALSE(a.HasJoinTo(joinkind::LeftOuter, &c));
}

TEST(QueryModel, JoinLevelsFollowNonCartesianJoinsAndStopAtCycles) {
  TDataQuery q(nullptr);
  TSourceTable a(&q), b(&q), c(&q), d(&q);
  // The driver's level is set first; the others are counted up from it along the joins.
  a.JoinLevel = 1;
  a.AddJoin(joinkind::Inner, nullptr, &b);
  b.AddJoin(joinkind::LeftOuter, nullptr, &c);
  c.AddJoin(joinkind::Inner, nullptr, &a);  // a cycle back to the driver
  a.AddJoin(joinkind::Cartesian, nullptr, &d);
  a.SetJoinLevels();
  EXPECT_EQ(a.JoinLevel, 1);
  EXPECT_EQ(b.JoinLevel, 2);
  EXPECT_EQ(c.JoinLevel, 3);
  // Only a cartesian join leads to d, so it is never numbered.
  EXPECT_EQ(d.JoinLevel, 0);
}

}  // namespace
}  // namespace brdb

namespace brdb {
namespace {

TEST(QueryModel, AliasListFindsNamesIgnoringCaseAndTheFirstOfDuplicates) {
  TDataQuery q(nullptr);
  TSourceTable t1(&q), t2(&q), t3(&q), t4(&q);
  TSourceAliasStringList list;
  list.Add("orders", &t1);
  list.Add("Customers", &t2);
  list.Add("customers", &t3);
  list.Add("b", &t4);
  list.Sort();
  EXPECT_EQ(list[0].Name, "b");
  EXPECT_EQ(list[1].Table, &t2);  // stable among equal names
  size_t index = 99;
  EXPECT_FALSE(list.Find("a", index));
  // On a miss the index is where the name would be inserted: 0 for "a", before "b", and 4 for
  // "zz", past the last entry.
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(list.Find("zz", index));
  EXPECT_EQ(index, 4u);
  EXPECT_TRUE(list.Find("ORDERS", index));
  // The sorted order is b, Customers, customers, orders.
  EXPECT_EQ(index, 3u);
  list.AcceptDuplicates = true;
  EXPECT_TRUE(list.Find("CUSTOMERS", index));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(list[index].Table, &t2);
}

}  // namespace
}  // namespace brdb
