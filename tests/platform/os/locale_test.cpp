/*
 * Checks the table of known locales, the mapping from POSIX locale names to numeric ids, and the
 * collation and case mapping chosen by those ids. The tests are tables of cases run through free
 * functions, with no fixture or shared state. Id 0 has no entry in the locale table, yet the text
 * functions accept it and then work by bytes and ASCII letters alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/os/locale_ids.h"
#include "platform/os/locale_text.h"

namespace brask::os {
namespace {

TEST(LocaleIds, TableIsConsistentAndEveryLocaleHasACollator) {
  std::set<uint32_t> ids;
  for (const LocaleInfo& l : KnownLocales()) {
    SCOPED_TRACE(l.IcuName);
    // insert() reports false for an id already seen, so a duplicate in the table fails here.
    EXPECT_TRUE(ids.insert(l.Id).second);
    EXPECT_EQ(std::string(l.Abbreviation).size(), 3u);
    // Compares addresses: the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(FindLocale(l.Id), &l);
    EXPECT_TRUE(HasCollator(l.Id));
  }
  // A lower bound, so that adding locales does not break the test.
  EXPECT_GE(ids.size(), 40u);
  struct {
    uint32_t Id;
    const char* Icu;
    const char* Abbreviation;
  } expected[] = {{0x0409, "en-US", "ENU"}, {0x0809, "en-GB", "ENG"}, {0x0407, "de-DE", "DEU"},
                  {0x040C, "fr-FR", "FRA"}, {0x0C0A, "es-ES", "ESN"}, {0x0411, "ja-JP", "JPN"},
                  {0x041F, "tr-TR", "TRK"}, {0x0804, "zh-CN", "CHS"}};
  for (const auto& e : expected) {
    const LocaleInfo* l = FindLocale(e.Id);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->IcuName, e.Icu);
    EXPECT_STREQ(l->Abbreviation, e.Abbreviation);
  }
  EXPECT_EQ(FindLocale(0), nullptr);
  EXPECT_EQ(FindLocale(0x1234), nullptr);
}

TEST(LocaleIds, PosixNamesMapToIds) {
  // Encoding and modifier suffixes are dropped, and "_" and "-" both separate the region. A bare
  // language gets a default region ("en" gives 0x0409), and so does an unknown region ("fr_XX"
  // gives 0x040C); an unknown language gives 0.
  struct {
    const char* Name;
    uint32_t Id;
  } cases[] = {{"en_US.UTF-8", 0x0409}, {"en_GB.utf8", 0x0809}, {"de_DE@euro", 0x0407},
               {"de-AT", 0x0C07},       {"es", 0x0C0A},         {"en", 0x0409},
               {"fr_XX.UTF-8", 0x040C}, {"C", 0},               {"", 0},
               {"xx_YY", 0}};
  for (const auto& c : cases) EXPECT_EQ(LocaleIDFromName(c.Name), c.Id) << c.Name;
  // The value depends on the machine, so the test only asks that it be a known locale.
  EXPECT_NE(FindLocale(UserDefaultLocale()), nullptr);
}

TEST(LocaleText, CollationIgnoresAccentsAndMindsCaseUnlessAsked) {
  // kCase takes "e" and "é" as equal but "a" and "A" as different; kNames does the reverse, with
  // "Table" equal to "TABLE" and "e" before "é".
  constexpr auto kCase = CollationStrength::CaseSensitive;
  constexpr auto kNoCase = CollationStrength::IgnoreCase;
  constexpr auto kNames = CollationStrength::IgnoreCaseKeepAccents;
  struct {
    uint32_t Locale;
    const char* A;
    const char* B;
    CollationStrength Strength;
    // Compared for equality, so CollateUtf8 must return exactly -1, 0 or 1, not just a value of
    // the right sign.
    int Expected;
  } cases[] = {
      {0x0409, "a", "B", kCase, -1},        // alphabetical, not byte order
      {0, "a", "B", kCase, 1},              // byte order
      {0x0409, "a", "A", kCase, -1},        // lower case first
      {0x0409, "a", "A", kNoCase, 0},
      {0x0409, "e", "\xC3\xA9", kCase, 0},  // "é": non-spacing marks ignored
      {0x0409, "E", "\xC3\xA9", kCase, 1},
      {0x0409, "e", "\xC3\xA9", kNames, -1},
      {0x0409, "Table", "TABLE", kNames, 0},
      {0x0409, "co-op", "coop", kCase, -1}, // punctuation counts
      {0x041D, "\xC3\xA4", "z", kCase, 1},  // Swedish: "ä" after "z"
      {0x0407, "\xC3\xA4", "z", kCase, -1}, // German: "ä" with "a"
      {0x0C0A, "ch", "cz", kCase, -1},      // modern Spanish
      {0x040A, "ch", "cz", kCase, 1},       // traditional Spanish: "ch" after "c"
      {0, "abc", "ABC", kNoCase, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " / " + c.B + " @" + std::to_string(c.Locale));
    EXPECT_EQ(CollateUtf8(c.Locale, c.A, c.B, c.Strength), c.Expected);
    // Swapping the operands must negate the result; an order without this symmetry cannot be used
    // for sorting.
    EXPECT_EQ(CollateUtf8(c.Locale, c.B, c.A, c.Strength), -c.Expected);
  }
}

TEST(LocaleText, CaseMappingFollowsTheLanguage) {
  // Upper and Lower are both made from Text, not from each other. The mapping may change the
  // length: Turkish "i" goes from one byte to two. The literals with a sharp s are split before
  // the "e", which would otherwise be read as one more digit of the hex escape.
  struct {
    uint32_t Locale;
    const char* Text;
    const char* Upper;
    const char* Lower;
  } cases[] = {
      {0, "abc \xC3\xA9 XyZ", "ABC \xC3\xA9 XYZ", "abc \xC3\xA9 xyz"},    // ASCII only
      {0x0409, "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // "été" / "ÉTÉ"
      {0x0409, "i", "I", "i"},
      {0x041F, "i", "\xC4\xB0", "i"},                    // Turkish dotted capital I
      {0x041F, "I", "I", "\xC4\xB1"},                    // and dotless small i
      {0x0407, "stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},  // sharp s grows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(UpperCaseUtf8(c.Locale, c.Text), c.Upper);
    EXPECT_EQ(LowerCaseUtf8(c.Locale, c.Text), c.Lower);
  }
}

}  // namespace
}  // namespace brask::os
