/*
 * Exercises a single expression token: its value buffer, argument list, copying, comparison and
 * binary record. Values go in through the typed setters, which also fix the data type and size
 * that comparison and records rely on. Tokens linked here are local variables, so the tests pass
 * plain pointers and compare identity.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/exp_token.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/token_tree.h"

namespace brdb {
namespace {

TEST(ExpToken, ValueCapacityGrowsAndShrinksBackTo1024) {
  TExpToken t;
  EXPECT_EQ(t.ValueCapacity(), 1024);
  t.SetDataSize(20);
  EXPECT_EQ(t.ValueCapacity(), 1024);
  t.SetDataSize(2000);
  EXPECT_EQ(t.ValueCapacity(), 2000);
  t.SetValueCapacity(1500);  // above 1024: never shrinks
  EXPECT_EQ(t.ValueCapacity(), 2000);
  // A small data size brings the buffer back to 1024, which the explicit request for 1500 did not
  // do.
  t.SetDataSize(20);
  EXPECT_EQ(t.ValueCapacity(), 1024);
  t.SetValueCapacity(0);
  EXPECT_EQ(t.ValueCapacity(), 0);
}

TEST(ExpToken, ArgumentsGrowWithNil) {
  TExpToken t, a;
  EXPECT_EQ(t.GetArgument(3), nullptr);
  // Setting index 2 in an empty list creates three entries, with 0 and 1 left null.
  t.SetArgument(2, &a);
  ASSERT_EQ(t.ArgumentCount(), 3u);
  EXPECT_EQ(t.GetArgument(0), nullptr);
  EXPECT_EQ(t.GetArgument(2), &a);
  // Locals are destroyed in reverse order, so a goes before t; emptying the list leaves t no
  // dangling pointer.
  t.Arguments.clear();
}

TEST(ExpToken, AssignCopiesAllButPositionAndLink) {
  TExpToken s, left, link;
  s.Text = "x";
  s.Kind = tokkind::Binary;
  s.OpCode = opcode::Add;
  s.Name = "n";
  s.SetInt32Value(7);
  s.Line = 3;
  s.Column = 4;
  s.Left = &left;
  s.Link = &link;
  TExpToken d;
  // Child pointers are copied as they are, so s and d now share the same left token.
  d.Assign(s);
  EXPECT_EQ(d.Text, "x");
  EXPECT_EQ(d.Left, &left);
  EXPECT_EQ(d.GetIntegerValue(), 7);
  EXPECT_EQ(d.Line, 0);
  EXPECT_EQ(d.Column, 0);
  EXPECT_EQ(d.Link, nullptr);
  EXPECT_TRUE(SameTokens(&s, &d));
}

TEST(ExpToken, SameTokensComparesNamesIgnoringCaseAndConstantBytes) {
  TExpToken a, b;
  a.Kind = b.Kind = tokkind::Column;
  a.Name = "Name";
  b.Name = "NAME";
  b.Text = "other text";
  EXPECT_TRUE(SameTokens(&a, &b));
  b.TableName = "t";
  EXPECT_FALSE(SameTokens(&a, &b));

  // Two NULL constants of the same type and size still compare their bytes.
  TExpToken n1, n2;
  n1.Kind = n2.Kind = tokkind::Constant;
  n1.SetInt32Value(1);
  n2.SetInt32Value(2);
  n1.IsNull = n2.IsNull = true;
  EXPECT_FALSE(SameTokens(&n1, &n2));
  n2.SetInt32Value(1);
  n2.IsNull = true;
  EXPECT_TRUE(SameTokens(&n1, &n2));
}

TEST(ExpToken, RecordTypeOfLongStringsAndBlobsIsMemo) {
  TExpToken t;
  uint8_t type, sub;
  int32_t size;
  // The size counts a terminating byte: 512 characters give 513 and stay a String, while one more
  // character turns the record type into a memo Blob of size 8.
  t.SetStringValue(std::string(512, 'a'));
  t.GetRecordType(type, sub, size);
  EXPECT_EQ(type, exptype::String);
  EXPECT_EQ(size, 513);
  t.SetStringValue(std::string(513, 'a'));
  t.GetRecordType(type, sub, size);
  EXPECT_EQ(type, exptype::Blob);
  EXPECT_EQ(sub, expsubtype::Memo);
  EXPECT_EQ(size, 8);
}

TEST(ExpToken, RecordRoundTripAndSize) {
  TExpToken t;
  t.Text = "'abc'";
  t.Kind = tokkind::Constant;
  t.Name = "nm";
  t.FieldNo = 5;
  t.SetStringValue("abc");
  t.PartialLength = 2;
  t.CaseInsensitive = true;
  t.Scale = 3;
  std::vector<uint8_t> buf;
  // The return value is the offset after the record, which equals its size because writing starts
  // at 0.
  int32_t end = t.WriteRecord(buf, 0);
  EXPECT_EQ(end, t.RecordSize());
  TExpToken r;
  EXPECT_EQ(r.ReadRecord(buf.data(), end, 0), end);
  EXPECT_EQ(r.Text, "'abc'");
  EXPECT_EQ(r.FieldNo, 5);
  EXPECT_EQ(r.GetStringValue(), "abc");
  EXPECT_TRUE(SameTokens(&t, &r));
  // Every truncation of the record is refused.
  for (int32_t n = 0; n < end; ++n) {
    TExpToken x;
    EXPECT_EQ(x.ReadRecord(buf.data(), n, 0), -1) << n;
  }
}

}  // namespace
}  // namespace brdb
