/*
 * Checks trimming, copying, searching and replacing on tables that include empty, overlapping and
 * multi-byte input. Trimming edits the string in place, while the other functions return their
 * result. An empty search or trim text matches nothing, so the input stays unchanged.
 */
#include "engine/foundation/text_functions.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

TEST(TextFunctions, Trims) {
  struct Case {
    std::string text, ch, leading, trailing, both;
  } cases[] = {
      {"  a b  ", " ", "a b  ", "  a b", "a b"},
      {"xxxx", "x", "", "", ""},
      {"", "x", "", "", ""},
      {"**a*", "*?", "a*", "**a", "a"},  // only the first character of ch counts
      {"€€a€", "€", "a€", "€€a", "a"},
      {"abc", "", "abc", "abc", "abc"},
  };
  for (const auto& c : cases) {
    // Each trim changes s, so it is reloaded from the row before the next one.
    std::string s = c.text;
    TrimLeadingChar(s, c.ch);
    EXPECT_EQ(s, c.leading) << c.text;
    s = c.text;
    TrimTrailingChar(s, c.ch);
    EXPECT_EQ(s, c.trailing) << c.text;
    s = c.text;
    TrimChar(s, c.ch);
    EXPECT_EQ(s, c.both) << c.text;
  }
}

TEST(TextFunctions, CopiesNeverReadOutsideTheSource) {
  EXPECT_EQ(StrLeftCopy("abcdef", 2), "ab");
  EXPECT_EQ(StrLeftCopy("ab", 10), "ab");
  EXPECT_EQ(StrRightCopy("abcdef", 2), "ef");
  EXPECT_EQ(StrRightCopy("ab", 10), "ab");
  // The count is in characters: both bytes of "é" are returned for 1.
  EXPECT_EQ(StrRightCopy("aé", 1), "é");
  EXPECT_EQ(StrRightCopy("", 3), "");
  EXPECT_EQ(StrRepeat("ab", 1), "ab");
  EXPECT_EQ(StrRepeat("ab", 3), "ababab");
}

TEST(TextFunctions, PositionOccurrencesAndReplace) {
  struct Case {
    std::string find, replace, text;
    // Occurrences do not overlap: "aaaaa" holds "aa" twice, and the leftover "a" is kept, giving
    // "bba". Positions count characters from 1, with 0 for none.
    int64_t position, occurrences;
    std::string replaced;
  } cases[] = {
      {"a", "xy", "banana", 2, 3, "bxynxynxy"},
      {"aa", "b", "aaaaa", 1, 2, "bba"},
      {"ana", "_", "banana", 2, 1, "b_na"},
      {"z", "y", "abc", 0, 0, "abc"},
      {"", "y", "abc", 0, 0, "abc"},
      {"abc", "", "abcabc", 1, 2, ""},
      {"é", "e", "café é", 4, 2, "cafe e"},
      {"b", "b", "abba", 2, 2, "abba"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrPosition(c.find, c.text), c.position) << c.find << " in " << c.text;
    EXPECT_EQ(StrOccurrences(c.find, c.text), c.occurrences) << c.find << " in " << c.text;
    std::string out = StrReplaceAll(c.find, c.replace, c.text);
    EXPECT_EQ(out, c.replaced) << c.find << " in " << c.text;
    // The predicted length is in bytes and must equal the real result: for "banana" with "a" to
    // "xy" it is 6 + 3 * (2 - 1) = 9.
    EXPECT_EQ(ReplacedLength(c.find, c.replace, c.text), out.size()) << c.find << " in " << c.text;
  }
}

}  // namespace
}  // namespace brdb
