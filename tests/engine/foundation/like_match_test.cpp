/*
 * Exercises two text matchers: MatchesLike, which follows SQL LIKE with a locale argument, and
 * MatchesWildcard, which switches between file-style "*" and SQL "%" and "_". Tables of
 * hand-picked cases settle the odd corners, such as an empty text, a trailing escape and
 * multi-byte characters. Reference then spells out the matching rules as a plain recursion, and
 * both matchers are compared with it on short random inputs. A last test uses long texts to show
 * that the running time stays manageable.
 */
#include "engine/foundation/like_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brdb {
namespace {

// The surprising rows concern a used-up text: it is matched by an empty pattern or by one single
// "%", but not by two. So "%%" fails on "" yet matches "abc", where the first "%" can match
// nothing while text is still left, and the second takes the rest. "abc%%" fails on "abc" because
// both are still unread when the text ends.
TEST(MatchesLike, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    // A string_view and not a C string, so that one row can pass an escape consisting of a single
    // zero byte; as a C string that would be empty.
    std::string_view escape;
    bool match;
  } cases[] = {
      {"abc", "a%", "", true},
      {"abc", "%c", "", true},
      {"abc", "a_c", "", true},
      {"ab", "a_c", "", false},
      {"abc", "abc", "", true},
      {"abc", "ABC", "", false},  // case-sensitive
      {"abc", "ab", "", false},
      {"ab", "abc", "", false},
      {"", "", "", true},
      {"", "%", "", true},
      {"", "%%", "", false},
      {"", "_", "", false},
      {"abc", "abc%", "", true},
      {"abc", "abc%%", "", false},
      {"abc", "%%", "", true},
      {"abc", "%", "", true},
      {"abc", "%b%", "", true},
      {"abcbd", "%b_", "", true},
      {"abcbd", "a%b", "", false},
      {"mississippi", "%iss%pi", "", true},
      {"mississippi", "m%ss%ss%", "", true},
      {"mississippi", "m%ss%ss%ss%", "", false},
      {"a%c", "a\\%c", "\\", true},
      {"abc", "a\\%c", "\\", false},
      {"a_c", "a\\_c", "\\", true},
      {"abc", "a\\_c", "\\", false},
      {"a\\c", "a\\\\c", "\\", true},
      {"ab", "ab\\", "\\", false},  // an escape as the last pattern character matches nothing
      {"ab\\", "ab\\", "\\", false},
      {"abx", "ab%\\", "\\", false},
      {"", "\\", "\\", false},
      {"a\\c", "a\\c", "", true},  // no escape given: backslash is ordinary
      {"a%c", "a!%c", "!", true},
      {"a\\c", "a\\c", std::string_view("\0", 1), true},
      {"é€x", "__x", "", true},  // "_" is one whole character
      {"é€x", "é%", "", true},
      {"é€x", "_€_", "", true},
      {"aé", "a\xc3", "", false},  // half a character never matches
      {"50%", "50§%", "§", true},  // a multi-byte escape
      {"50x", "50§%", "§", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesLike(0, c.text, c.pattern, c.escape), c.match)
        << "'" << c.text << "' LIKE '" << c.pattern << "' ESCAPE '" << c.escape << "'";
}

TEST(MatchesLike, StopsAtAZeroByte) {
  // The explicit length of 5 keeps the bytes after the zero in the strings. The matcher must still
  // see only "ab" and "a%".
  std::string text("ab\0cd", 5), pattern("a%\0zz", 5);
  EXPECT_TRUE(MatchesLike(0, text, pattern, ""));
  EXPECT_FALSE(MatchesLike(0, text, "abcd", ""));
}

// Two rules differ from LIKE: a trailing escape stands for itself, and case can be ignored. The
// wildcard of the other mode is an ordinary character, so "a_c" does not match "abc" in file mode
// and "a*c" does not match it in SQL mode. An escape of two characters is treated as none: with
// "\\\\" given in the source, the pattern a\*c reads its backslash literally and "*" takes the x
// of a\xc.
TEST(MatchesWildcard, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    bool sql, caseSensitive;
    const char* escape;
    bool match;
  } cases[] = {
      {"CUSTOMER", "cust*", false, false, "", true},
      {"CUSTOMER", "cust*", false, true, "", false},
      {"customer", "cust*", false, true, "", true},
      {"50%", "50%", false, false, "", true},
      {"50x", "50%", false, false, "", false},
      {"a?c", "a?c", false, false, "", true},
      {"abc", "a?c", false, false, "", false},
      {"a_c", "a_c", false, false, "", true},
      {"abc", "a_c", false, false, "", false},
      {"abc", "a_c", true, false, "", true},
      {"a*c", "a*c", true, false, "", true},  // "*" is ordinary in SQL mode
      {"abc", "a*c", true, false, "", false},
      {"", "", false, false, "", true},
      {"", "*", false, false, "", true},
      {"", "**", false, false, "", false},
      {"", "%", true, false, "", true},
      {"", "%%", true, false, "", false},
      {"abc", "abc*", false, false, "", true},
      {"abc", "abc**", false, false, "", false},
      {"abc", "**", false, false, "", true},
      {"abc", "abc%%", true, false, "", false},
      {"abc", "%%", true, false, "", true},
      {"abc", "a**c", false, false, "", true},
      {"abc", "", false, false, "", false},
      {"a*c", "a\\*c", false, true, "\\", true},
      {"abc", "a\\*c", false, true, "\\", false},
      {"aBc", "a\\bc", false, false, "\\", true},  // the escaped character compares ignoring case too
      {"ab\\", "ab\\", false, true, "\\", true},   // a trailing escape stands for itself
      {"a*c", "a\\*c", false, true, "\\\\", false}, // an escape of two characters is no escape
      {"a\\xc", "a\\*c", false, true, "\\\\", true},
      {"a%c", "a!%c", true, true, "!", true},
      {"abc", "a!%c", true, true, "!", false},
      {"tëst.dat", "t_st.*", true, true, "", false},
      {"tëst.dat", "t_st.%", true, true, "", true},  // "_" is one whole character
      {"x€", "x_", true, true, "", true},
      {"50%", "50§%", true, true, "§", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesWildcard(c.text, c.pattern, c.sql, c.caseSensitive, c.escape), c.match)
        << "'" << c.text << "' vs '" << c.pattern << "' sql=" << c.sql << " cs=" << c.caseSensitive
        << " escape='" << c.escape << "'";
}

// The matchers' defining recursion, written out directly (exponential on
// purpose: it is the reference, not an implementation). Single-byte
// alphabet only. likeEscape: an escape as the last pattern character
// matches nothing, as in LIKE, instead of standing for itself.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool Reference(std::string_view t, std::string_view p, bool sql, bool cs, std::string_view esc,
               bool likeEscape = false) {
  const char star = sql ? '%' : '*';
  // Folding both sides covers the escaped character too, since the escape branch compares through
  // the same function.
  auto same = [cs](char a, char b) { return cs ? a == b : Upper(a) == Upper(b); };
  // This has to come before the empty-text test, or a lone wildcard would fail on an empty text.
  // It also comes before the escape test, so a lone "%" matches anything even when "%" is the
  // escape.
  if (p.size() == 1 && p[0] == star) return true;
  // With the text used up, whatever is left of the pattern fails, even a row of wildcards.
  if (t.empty()) return p.empty();
  // The escape is tested before the wildcards, so an escape that is itself a wildcard character
  // makes the next character literal. An empty or two-character escape never gets in here.
  if (esc.size() == 1 && !p.empty() && p[0] == esc[0]) {
    if (p.size() >= 2) return same(p[1], t[0]) && Reference(t.substr(1), p.substr(2), sql, cs, esc, likeEscape);
    // Without likeEscape a trailing escape falls through and is compared as an ordinary character
    // at the end.
    if (likeEscape) return false;
  }
  // The wildcard either matches nothing and is dropped, or takes one character and stays. For "ab"
  // against "*b", dropping it fails at once on a, taking the a leaves "b" against "*b", and
  // dropping it then succeeds. Each call shortens the text or the pattern, so the recursion ends.
  if (!p.empty() && p[0] == star)
    return Reference(t, p.substr(1), sql, cs, esc, likeEscape) ||
           Reference(t.substr(1), p, sql, cs, esc, likeEscape);
  if (sql && !p.empty() && p[0] == '_') return Reference(t.substr(1), p.substr(1), sql, cs, esc, likeEscape);
  if (p.empty()) return false;
  return same(p[0], t[0]) && Reference(t.substr(1), p.substr(1), sql, cs, esc, likeEscape);
}

std::string RandomText(std::mt19937& rng, std::string_view alphabet, int maxLen) {
  // The alphabet must not be empty, since the highest index is its size minus one. Lengths from 0
  // to maxLen are equally likely, so empty strings come up regularly.
  std::uniform_int_distribution<int> len(0, maxLen), pick(0, static_cast<int>(alphabet.size()) - 1);
  std::string s;
  for (int n = len(rng); n > 0; --n) s.push_back(alphabet[static_cast<size_t>(pick(rng))]);
  return s;
}

TEST(MatchesWildcard, AgreesWithTheRecursiveDefinition) {
  std::mt19937 rng(20240611);
  const std::string_view escapes[] = {"", "\\", "*", "%", "ab"};
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    // The low two bits of i choose the mode and the case rule, and the rest chooses the escape, so
    // 20 steps go through each combination once. For example, i = 7 gives SQL mode,
    // case-sensitive, with the backslash as escape.
    bool sql = i & 1, cs = i & 2;
    std::string_view esc = escapes[(i >> 2) % 5];
    // The alphabet holds both modes' wildcards, the backslash and one letter in two cases, so
    // matches and near misses are frequent. Seven characters at most keeps the exponential
    // recursion affordable.
    std::string t = RandomText(rng, "abA%*_\\", 7);
    std::string p = RandomText(rng, "abA%*_\\", 7);
    bool expected = Reference(t, p, sql, cs, esc);
    matches += expected;
    ASSERT_EQ(MatchesWildcard(t, p, sql, cs, esc), expected)
        << "'" << t << "' vs '" << p << "' sql=" << sql << " cs=" << cs << " escape='" << esc << "'";
  }
  EXPECT_GT(matches, 5000);  // the random cases exercise both outcomes
}

TEST(MatchesLike, AgreesWithTheRecursiveDefinition) {
  // Without a locale LIKE is the SQL-mode recursion, case-sensitive, except
  // that a trailing escape matches nothing.
  std::mt19937 rng(7);
  // "%" and "_" as escapes check that the escape meaning wins over the wildcard meaning.
  const std::string_view escapes[] = {"", "\\", "%", "_"};
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string_view esc = escapes[i % 4];
    std::string t = RandomText(rng, "ab%_\\", 7);
    std::string p = RandomText(rng, "ab%_\\", 7);
    bool expected = Reference(t, p, true, true, esc, true);
    matches += expected;
    ASSERT_EQ(MatchesLike(0, t, p, esc), expected) << "'" << t << "' LIKE '" << p << "' ESCAPE '" << esc << "'";
  }
  EXPECT_GT(matches, 5000);
}

TEST(Matchers, ManyWildcardsStayPolynomial) {
  // Exponential backtracking would never finish on these.
  const std::string many(20000, 'a');
  // The text has no b, so the match can only fail, and naive backtracking would first try each way
  // of spreading the letters over the wildcards.
  EXPECT_FALSE(MatchesWildcard(many, "*a*a*a*a*a*a*a*a*b", false, true, ""));
  EXPECT_FALSE(MatchesWildcard(many, "*a*a*a*a*a*a*a*a*b", false, false, ""));
  // One b at the end turns the same pattern into a match, which shows that a quick failure is not
  // simply giving up early.
  EXPECT_TRUE(MatchesWildcard(many + "b", "*a*a*a*a*a*a*a*a*b", false, true, ""));
  EXPECT_FALSE(MatchesWildcard(many, "%a%a%a%a%a%a%a%a%b", true, true, ""));
  EXPECT_FALSE(MatchesLike(0, many, "%a%a%a%a%a%a%a%a%b", ""));
  EXPECT_TRUE(MatchesLike(0, many + "b", "%a%a%a%a%a%a%a%a%b", ""));
}

}  // namespace
}  // namespace brdb
