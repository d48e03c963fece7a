/*
 * These tests parse short expressions into token trees and check what the tree helpers answer or
 * change. Trees are queried, copied, compared, saved to a byte stream, loaded back and printed as
 * text, mostly starting from P, which hides the parser. Hostile input gets as much attention as
 * good input: cut, altered or too deep streams and too deeply nested text must be refused without
 * leaving a tree behind. Ownership matters throughout, since the helpers work on raw pointers
 * while TokenTreePtr frees what it holds.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_text.h"
#include "expr_test_util.h"

namespace brdb {
namespace {

using testing_expr::Dump;

// Uses a new parser for each call, so no parser state passes between expressions. The default of
// 63 sets the low six option bits.
TokenTreePtr P(const std::string& text, uint8_t options = 63) {
  TExpressionParser p;
  return testing_expr::Parse(p, text, options);
}

// The questions differ in how far they search. NOT is found at the root and inside the arguments
// of IF, but not below a unary minus. In SUM(a) + 1 the one column lies inside the aggregate, so
// "outside" is false; adding b instead makes it true.
TEST(TokenTree, Questions) {
  struct {
    const char* text;
    bool column, constant, notOp, outside, aggregate, textSearch;
  } cases[] = {
      {"a + 1", true, true, false, true, false, false},
      {"NOT a", true, false, true, true, false, false},
      {"-(NOT a)", true, false, false, true, false, false},
      {"SUM(a) + 1", true, true, false, false, true, false},
      {"SUM(a) + b", true, false, false, true, true, false},
      {"IF(NOT y, 1, 2)", true, true, true, true, false, false},
      {"TEXTSEARCH('a' IN b)", true, true, false, true, false, true},
      {"CURRENT_DATE", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TokenTreePtr t = P(c.text);
    EXPECT_EQ(ContainsColumnReference(t.get()), c.column);
    EXPECT_EQ(ContainsConstant(t.get()), c.constant);
    EXPECT_EQ(ContainsNotOperator(t.get()), c.notOp);
    EXPECT_EQ(HasColumnOutsideAggregate(t.get()), c.outside);
    EXPECT_EQ(ContainsAggregate(t.get()), c.aggregate);
    EXPECT_EQ(ContainsTextSearch(t.get()), c.textSearch);
  }
}

TEST(TokenTree, SmallOperations) {
  EXPECT_EQ(AggregateCode("sum"), 21);
  EXPECT_EQ(AggregateCode("StdDev"), 27);
  // The whole name must match: a known name with one more letter gives 0, the answer for no
  // aggregate.
  EXPECT_EQ(AggregateCode("SUMX"), 0);

  TokenTreePtr t = P("a >= 5");
  // The operands change places and the operator is mirrored, so a >= 5 becomes 5 <= a and keeps
  // its truth value.
  ReverseComparison(t.get());
  EXPECT_EQ(Dump(t.get()), "(<= 5 a)");

  TokenTreePtr l = P("1 + 2 * b");
  EXPECT_EQ(LastTokenInText(l.get())->Name, "b");
  EXPECT_EQ(FindColumnToken(l.get())->Name, "b");

  TExpToken* root = nullptr;
  // release() hands the condition over to the tree. An empty root becomes the condition itself; a
  // later call puts the old root and the new condition under an AND node.
  AppendAndCondition(root, P("a").release());
  EXPECT_EQ(Dump(root), "a");
  AppendAndCondition(root, P("b").release());
  EXPECT_EQ(Dump(root), "(AND a b)");
  FreeTokenTree(root);
  EXPECT_EQ(root, nullptr);
}

TEST(TokenTree, ExchangeNodesOfOneParent) {
  TokenTreePtr t = P("a - b");
  // The exchange receives only the two nodes, so it depends on their Parent links to reach the
  // slots that hold them. They are set here by hand.
  t->Left->Parent = t.get();
  t->Right->Parent = t.get();
  TExpToken* a = t->Left;
  TExpToken* b = t->Right;
  ExchangeTreeNodes(a, b);
  // B took A's slot first, so A goes back to the Left slot.
  EXPECT_EQ(t->Left, a);
  EXPECT_EQ(t->Right, b);
}

TEST(TokenTree, CopyAndCompare) {
  TokenTreePtr t = P("SUBSTRING(Name FROM 2 FOR 3) = 'ab'");
  TokenTreePtr c(CopyTokenTree(t.get()));
  EXPECT_TRUE(SameTokenTrees(t.get(), c.get()));
  // The copy has nodes of its own: changing a literal in it makes the two trees differ, which also
  // shows that constant values are compared.
  c->Right->SetStringValue("ac");
  EXPECT_FALSE(SameTokenTrees(t.get(), c.get()));

  TokenTreePtr like1 = P("a LIKE 'x'"), like2 = P("a LIKE 'x' ESCAPE '!'");
  // Operator and both operands agree here, so the comparison must also look at the ESCAPE text.
  EXPECT_FALSE(SameTokenTrees(like1.get(), like2.get()));
  EXPECT_TRUE(SameTokenTrees(nullptr, nullptr));
  EXPECT_FALSE(SameTokenTrees(like1.get(), nullptr));
}

TEST(TokenTree, StreamLayout) {
  TokenTreePtr t = P("SUBSTRING(Name FROM 2 FOR 3)");
  std::vector<uint8_t> buf;
  int32_t n = SaveTokenTree(t.get(), buf);
  EXPECT_EQ(n, static_cast<int32_t>(buf.size()));
  // Saving also records stream positions in the tokens. The first argument starts directly behind
  // the node's own record, and position 0 stands for an absent child.
  EXPECT_EQ(t->ArgsPos, t->RecordSize());
  EXPECT_EQ(t->LeftPos, 0);
  TExpToken* loaded = nullptr;
  EXPECT_EQ(LoadTokenTree(buf.data(), buf.size(), loaded), n);
  TokenTreePtr l(loaded);
  EXPECT_EQ(l->ArgumentCount(), 3u);
  EXPECT_TRUE(SameTokenTrees(t.get(), l.get()));
  // No buffer means an empty tree, whatever the length says. The old pointer in loaded must be
  // overwritten and not freed, because l owns that tree.
  EXPECT_EQ(LoadTokenTree(nullptr, 10, loaded), 0);
  EXPECT_EQ(loaded, nullptr);
  EXPECT_EQ(SaveTokenTree(nullptr, buf), 0);
}

TEST(TokenTree, StaleStreamPositionsAreNotWritten) {
  // A token that once had a Left keeps its old LeftPos; saving must not
  // announce a Left that is not there.
  TokenTreePtr t = P("a + b");
  std::vector<uint8_t> buf;
  SaveTokenTree(t.get(), buf);
  // The first save has filled in the position of Right. The child is then detached and given its
  // own owner, so it is freed once and the second save meets a position without a child.
  TExpToken* right = t->Right;
  t->Right = nullptr;
  TokenTreePtr r(right);
  int32_t n = SaveTokenTree(t.get(), buf);
  TExpToken* loaded = nullptr;
  ASSERT_EQ(LoadTokenTree(buf.data(), buf.size(), loaded), n);
  TokenTreePtr l(loaded);
  EXPECT_EQ(l->Right, nullptr);
}

TEST(TokenTree, MalformedStreamsAreRefused) {
  TokenTreePtr t = P("x IN (1, 2, 'abc')");
  std::vector<uint8_t> good;
  int32_t n = SaveTokenTree(t.get(), good);
  auto load = [](std::vector<uint8_t> b) {
    // A non-null start value proves that the loader itself clears the root when it fails; the
    // pointer is never followed.
    TExpToken* root = reinterpret_cast<TExpToken*>(1);
    int32_t r = LoadTokenTree(b.data(), b.size(), root);
    if (r < 0) {
      EXPECT_EQ(root, nullptr);
    }
    // Frees the tree of a successful load, so altered streams that still load do not leak.
    TokenTreePtr keep(r < 0 ? nullptr : root);
    return r;
  };
  EXPECT_EQ(load(good), n);
  // Every truncation fails cleanly.
  for (int32_t cut = 1; cut < n; ++cut) {
    std::vector<uint8_t> b(good.begin(), good.begin() + cut);
    EXPECT_EQ(load(b), -1) << cut;
  }
  // A huge item length.
  std::vector<uint8_t> b = good;
  // The value lies just below 2^32, so a bounds check that added an offset in 32 bits would wrap
  // round and pass.
  uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(b.data(), &huge, 4);
  EXPECT_EQ(load(b), -1);
  // Every single-byte change either loads a whole tree or fails.
  for (int32_t i = 0; i < n; ++i) {
    std::vector<uint8_t> m = good;
    // XOR with a nonzero value changes the byte at every position, so no round repeats the good
    // stream.
    m[i] ^= 0x5A;
    int32_t r = load(m);
    EXPECT_TRUE(r == -1 || (r > 0 && r <= n)) << i;
  }
}

TEST(TokenTree, DeepStreamIsRefused) {
  // A chain of unary nodes deeper than the limit, built by hand.
  TExpToken* root = nullptr;
  TExpToken** slot = &root;
  // Builds one node more than the limit, each hanging in the Left slot of the one before.
  for (int i = 0; i < kMaxTokenTreeDepth + 1; ++i) {
    *slot = new TExpToken;
    (*slot)->Kind = tokkind::Unary;
    (*slot)->OpCode = opcode::Negate;
    slot = &(*slot)->Left;
  }
  std::vector<uint8_t> buf;
  SaveTokenTree(root, buf);
  TExpToken* loaded = nullptr;
  EXPECT_EQ(LoadTokenTree(buf.data(), buf.size(), loaded), -1);
  EXPECT_EQ(loaded, nullptr);
  // One level less loads.
  TExpToken* top = root;
  // The link must be cut before top is freed, or the rest of the chain would go with it. What
  // remains is exactly kMaxTokenTreeDepth nodes.
  root = root->Left;
  top->Left = nullptr;
  FreeTokenTree(top);
  SaveTokenTree(root, buf);
  EXPECT_GT(LoadTokenTree(buf.data(), buf.size(), loaded), 0);
  FreeTokenTree(loaded);
  FreeTokenTree(root);
}

TEST(TokenTree, OldKindNumbering) {
  TokenTreePtr t = P("x IN (1, a) AND UPPER(b) = 'c'");
  TokenTreePtr c(CopyTokenTree(t.get()));
  // The kinds are rewritten in place, so the test works on a copy and keeps t to compare with
  // after the way back.
  ToOldTokenKinds(c.get());
  EXPECT_EQ(c->Right->Left->Kind, 10);  // function
  EXPECT_EQ(c->Left->Kind, 12);         // extended operator
  EXPECT_EQ(c->Left->Arguments[0]->Kind, 4);  // column
  FromOldTokenKinds(c.get());
  EXPECT_TRUE(SameTokenTrees(t.get(), c.get()));
}

TEST(TokenTree, ParserBoundsDepth) {
  std::string deep(300, '(');
  deep += "1" + std::string(300, ')');
  TExpressionParser p;
  try {
    testing_expr::Parse(p, deep, 4);
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.Message(), "Expression nested too deeply in filter expression");
  }
  std::string chain = "1";
  // Depth does not need parentheses: each + takes the sum so far as its operand, so a long flat
  // chain builds a deep tree too.
  for (int i = 0; i < 2000; ++i) chain += "+1";
  EXPECT_THROW(testing_expr::Parse(p, chain, 4), EBRDBEngineError);
  std::string ok(150, '(');
  ok += "1" + std::string(150, ')');
  EXPECT_NO_THROW(testing_expr::Parse(p, ok, 4));
}

// The text is meant for reading, not for parsing again. Parentheses for grouping are dropped, so
// (a + b) * c and a + b * c print alike although their trees differ.
TEST(ExpressionText, ReadingText) {
  struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"a + b * c", "a + b * c"},
      {"(a + b) * c", "a + b * c"},
      {"x IN (1, 2)", "x IN (1 , 2)"},
      {"x NOT BETWEEN 1 AND 5", "x NOT BETWEEN 1 AND 5"},
      {"x LIKE 'a%' ESCAPE '!'", "x LIKE 'a%' '!'"},
      {"EXTRACT(MONTH FROM d)", "EXTRACT(MONTH,d)"},
      // Not verified yet: the sizes come from the text's type arguments.
      {"CAST(x AS CHAR(10))", "CAST(x,CHAR(10))"},
      {"CAST(x AS VARBYTES(7))", "CAST(x,VARBYTES(7))"},
      {"CAST(x AS DECIMAL(10, 2))", "CAST(x,DECIMAL(0,2))"},
      {"CAST(x AS CHAR(n))", "CAST(x,CHAR(n))"},
      {"CURRENT_DATE", "CURRENT_DATE()"},
      {"NOT a = -5", "NOT a = -5"},
      {"ALLTRIM(n) + TRIM(LEADING 'x' FROM n)", "ALLTRIM(BOTH ' ',n) + TRIM(LEADING 'x',n)"},
      {"x IS NOT NULL", "x IS NOT NULL NULL"},
  };
  for (const auto& c : cases) {
    TokenTreePtr t = P(c.text);
    EXPECT_EQ(TokenTreeToText(t.get()), c.out) << c.text;
  }
  // Starting with other text shows that a null tree clears the string instead of leaving or
  // extending it.
  std::string s = "junk";
  TokenTreeToText(nullptr, s);
  EXPECT_EQ(s, "");
  // Once sized (by the verifier), CAST prints its type.
  TokenTreePtr cast = P("CAST(x AS CHAR(10))");
  // The size counts the terminator, so 11 prints as CHAR(10).
  cast->DataSize = 11;
  EXPECT_EQ(TokenTreeToText(cast.get()), "CAST(x,CHAR(10))");
}

}  // namespace
}  // namespace brdb
