// Names of the program's objects: compared with ASCII letters in any case
// and every other byte exactly; ";"-lists read with blanks cut and empty
// names left out.
#include "platform/os/name_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brask::os {
namespace {

TEST(NameText, SameTextIgnoresTheCaseOfAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"CustNo", "custno", true},
      {"", "", true},
      {"Name", "Name ", false},           // a trailing blank counts
      {"a_b1", "A_B1", true},
      {"@", "`", false},                  // 0x40 and 0x60 differ by the case bit, but are no letters
      {"[", "{", false},
      {"Größe", "GRößE", true},           // the bytes of other letters compare exactly
      {"Größe", "GRÖSSE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(NameText, SplitNamesCutsBlanksAndLeavesOutEmptyNames) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" First Name ;Id", {"First Name", "Id"}},
      {"a; ;b;", {"a", "b"}},
      {";;", {}},
      {"x;y;z", {"x", "y", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitNames(c.text), c.names) << '"' << c.text << '"';
}

}  // namespace
}  // namespace brask::os
