/*
 * Checks helpers that cut, search, pad, split and unquote strings, along with character sets and a
 * wrapping counter. Positions start at 1 and count whole UTF-8 characters, with 0 meaning not
 * found, and multi-byte samples would expose byte counting. Some helpers return their result,
 * while the splitting ones write into arguments passed by reference.
 */
#include "engine/foundation/string_helpers.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

using List = std::vector<std::string>;

TEST(StringHelpers, PiecesCountWholeCharacters) {
  // "é" and "€" are multi-byte: counts and positions never split them.
  const std::string t = "aé€b";
  // The sample has 4 characters in 7 bytes. Counts of zero or less give an empty string, and
  // counts beyond the end give what is there.
  EXPECT_EQ(LeftSubString(t, 2), "aé");
  EXPECT_EQ(LeftSubString(t, 0), "");
  EXPECT_EQ(LeftSubString(t, -3), "");
  EXPECT_EQ(LeftSubString(t, 99), t);
  EXPECT_EQ(RightSubString(t, 2), "€b");
  EXPECT_EQ(RightSubString(t, 99), t);
  EXPECT_EQ(RightSubString(t, 0), "");
  EXPECT_EQ(MidSubString(t, 2, 2), "é€");
  // A start below 1 is moved to 1 without shortening the count, so two characters still come back.
  EXPECT_EQ(MidSubString(t, -5, 2), "aé");
  EXPECT_EQ(MidSubString(t, 3, 99), "€b");
  EXPECT_EQ(MidSubString(t, 9, 1), "");
  EXPECT_EQ(MidSubString(t, 1, -1), "");
  EXPECT_EQ(CharCount(t), 4u);
}

TEST(StringHelpers, FindFirstAndLast) {
  struct Case {
    std::string sub, text;
    // Matches may overlap: "aa" is last found at 3 in "aaaa". In "a€b€" the second hit is
    // character 4, although it is byte 6.
    int64_t first, last;
  } cases[] = {
      {"ab", "xabyab", 2, 5},
      {"aa", "aaaa", 1, 3},
      {"€", "a€b€", 2, 4},
      {"b", "é€b", 3, 3},
      {"zz", "abc", 0, 0},
      {"", "abc", 0, 0},
      {"abcd", "abc", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindSubString(c.sub, c.text), c.first) << c.sub << " in " << c.text;
    EXPECT_EQ(FindLastSubString(c.sub, c.text), c.last) << c.sub << " in " << c.text;
  }
  // A byte match that starts inside a character is no occurrence.
  std::string euro = "€";  // E2 82 AC
  EXPECT_EQ(FindSubString(euro.substr(1), euro), 0);
}

TEST(StringHelpers, RepeatAndPad) {
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  EXPECT_EQ(RepeatString("ab", -1), "");
  EXPECT_EQ(PadLeft("7", 3, "0"), "007");
  // The width counts characters, so two fillers bring "é" to 3. A text already wider is returned
  // uncut.
  EXPECT_EQ(PadLeft("é", 3, "·"), "··é");
  EXPECT_EQ(PadLeft("1234", 3, "0"), "1234");
}

TEST(StringHelpers, SplitStringToList) {
  struct Case {
    // A separator ends an item, so a trailing one adds no empty item after it: "," gives one empty
    // item, and empty text gives none.
    std::string text, sep;
    List items;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {",", ",", {""}},
      {"a::b", "::", {"a", "b"}},
      {"abc", ";", {"abc"}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone afterwards, as the list is replaced and not appended to.
    List list = {"stale"};
    SplitStringToList(c.text, c.sep, list);
    EXPECT_EQ(list, c.items) << c.text;
  }
  std::string text = "k=v=w", piece;
  CutNextPiece(text, "=", piece);
  EXPECT_EQ(piece, "k");
  EXPECT_EQ(text, "v=w");
  // Without a separator the whole remainder becomes the piece and text ends up empty.
  CutNextPiece(text, ";", piece);
  EXPECT_EQ(piece, "v=w");
  EXPECT_EQ(text, "");
}

TEST(StringHelpers, QuotesAndLineBreaks) {
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  struct Case {
    // A quote character halves only its own pairs, while '[' halves both kinds. Pairs are taken
    // once from the left, so three quotes become two.
    char quote;
    std::string in, out;
  } cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "say \"\"hi\"\" it''s", "say \"hi\" it''s"},
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {'[', "a''b\"\"c", "a'b\"c"},
      {'[', "''''", "''"},
      {'[', "'\"", "'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(UndoubleQuotes(c.quote, c.in), c.out) << c.in;
}

TEST(StringHelpers, CharSetsRoundTripAndKeepTheStoredLayout) {
  // Unordered input with a duplicate: the set lists each character once, in code order.
  TCharSet set = StringToCharSet("ba a\xff");
  EXPECT_TRUE(set.Contains('a'));
  EXPECT_TRUE(set.Contains(' '));
  EXPECT_FALSE(set.Contains('c'));
  EXPECT_EQ(set.Bits[' ' / 8], 1u << (' ' % 8));
  // Code 255 is byte 255 / 8 = 31, bit 7, hence 0x80.
  EXPECT_EQ(set.Bits[31], 0x80u);
  EXPECT_EQ(CharSetToString(set), std::string(" ab\xff"));
  EXPECT_EQ(StringToCharSet(""), TCharSet{});
  set.Include(0);  // code 0 is never listed
  EXPECT_EQ(CharSetToString(set), std::string(" ab\xff"));
  EXPECT_EQ(StringToCharSet(CharSetToString(set)).Contains(0), false);
}

TEST(StringHelpers, NextWrappedNumberWrapsToOne) {
  // The largest 32-bit signed value goes to 1, skipping 0 and avoiding overflow.
  EXPECT_EQ(NextWrappedNumber(2147483647), 1);
  EXPECT_EQ(NextWrappedNumber(0), 1);
  EXPECT_EQ(NextWrappedNumber(41), 42);
}

}  // namespace
}  // namespace brdb
