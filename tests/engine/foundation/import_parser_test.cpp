/*
 * Checks how import text is split into tokens with their positions, what the parser's errors say,
 * and how the sorted string list searches. Scan drives the parser the way a caller must: set the
 * text, pull tokens until the end token, and announce each line break itself. The list test is
 * independent of the parser.
 */
#include <gtest/gtest.h>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/import_parser.h"
#include "engine/foundation/locale_string_list.h"

namespace brdb {
namespace {

// The tokens of text as "type:value" items.
std::string Scan(TImportParser& p, const std::string& text) {
  p.SetText(text);
  std::string out;
  for (;;) {
    int t = p.NextToken();
    if (!out.empty()) out += ' ';
    out += std::to_string(t) + ":" + p.GetTokenString() + "@" + std::to_string(p.Line()) + "." +
           std::to_string(p.TokenColumn());
    // Checked after the token is written, so the end token and its position are part of the
    // result.
    if (t == importtok::End) break;
    // The parser leaves the line count to its caller. Without this call the b in "a\r\nb" wouldn't
    // be reported at 2.1.
    if (t == '\n') p.NextLine();
  }
  return out;
}

// Separators carry their character code as type, 44 for a comma. Unquoted values lose leading
// blanks but keep trailing ones, and a doubled quote stands for one.
TEST(ImportParser, Tokens) {
  TImportParser p;
  EXPECT_EQ(Scan(p, "'a,b',,\"c\"\"d\""), "3:a,b@1.1 44:,@1.6 44:,@1.7 4:c\"d@1.8 0:@1.14");
  EXPECT_EQ(Scan(p, "  ab c  ,x"), "1:ab c  @1.3 44:,@1.9 1:x@1.10 0:@1.11");
  EXPECT_EQ(Scan(p, "a\r\nb"), "1:a@1.1 13:\r@1.2 10:\n@1.3 1:b@2.1 0:@2.2");
  EXPECT_EQ(Scan(p, "it''s \"\"x"), "1:it's \"x@1.1 0:@1.10");
  // The setting outlives SetText, and the comma is now ordinary text.
  p.Delimiter = '\t';
  EXPECT_EQ(Scan(p, "a,b\tc"), "1:a,b@1.1 9:\t@1.4 1:c@1.5 0:@1.6");
}

TEST(ImportParser, Errors) {
  TImportParser p;
  p.TableName = "cust";
  try {
    Scan(p, "x,'abc\ny");
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_IMPORTERROR);
    EXPECT_EQ(e.Message(), "Expected ' but instead found 'ab in import data");
    EXPECT_EQ(e.Line(), 1);
    // The column is that of the opening quote, not of the place where the text broke off.
    EXPECT_EQ(e.Column(), 3);
    EXPECT_STREQ(e.what(),
                 "BRDB Engine Error # 11309 An error occurred during the import into the table 'cust' - "
                 "Expected ' but instead found 'ab in import data");
  }
  p.SetText("abc");
  p.NextToken();
  try {
    p.RaiseParseError("Invalid number of fields");
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.Message(), "Invalid number of fields in import data");
  }
  try {
    p.InvalidTokenError();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.Message(), "Invalid expression abc found in import data");
  }
  // Moves past the only token, so there is nothing left to quote and the message says "Missing".
  p.NextToken();
  try {
    p.ExpectedCharError(',');
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.Message(), "Missing , in import data");
  }
}

TEST(LocaleStringList, SortedWithoutDuplicatesAndWildcards) {
  TLocaleStringList l;
  l.Add("pear");
  l.Add("Apple");
  l.Add("APPLE");
  l.Add("ABC*");
  // "APPLE" equals "Apple" apart from case and isn't added; the first spelling stays.
  ASSERT_EQ(l.Count(), 3u);
  EXPECT_EQ(l[0], "ABC*");
  EXPECT_EQ(l[1], "Apple");
  size_t i;
  EXPECT_TRUE(l.Find("apple", i));
  EXPECT_EQ(i, 1u);
  EXPECT_FALSE(l.Find("banana", i));
  // On a miss, i is the place where the string would belong: "banana" goes before "pear".
  EXPECT_EQ(i, 2u);
  EXPECT_TRUE(l.FindWildcard("abcdef", i));
  // The star may also match nothing.
  EXPECT_TRUE(l.FindWildcard("abc", i));
  EXPECT_FALSE(l.FindWildcard("ab", i));
  i = 0;
  // Compares only the first two characters, "PE". i is the lower bound on entry and the match on
  // return.
  EXPECT_TRUE(l.FindPrefix("PEACH", i, 2));
  EXPECT_EQ(i, 2u);
  i = 3;  // lower bound beyond the match
  EXPECT_FALSE(l.FindPrefix("PEACH", i, 2));
}

}  // namespace
}  // namespace brdb
