/*
 * Feeds tables of inputs to the path helpers and compares the returned text or flag with the
 * expected one, streaming the input so that a failing row can be told apart. The expected results
 * follow from the text alone, and no files are created. Forward slash and backslash both count as
 * delimiters, so the tables mix them.
 */
#include "engine/foundation/path_helpers.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

TEST(PathHelpers, Delimiters) {
  EXPECT_EQ(GetPathDelimiter(), "/");
  EXPECT_EQ(GetAltPathDelimiter(), "\\");
  EXPECT_EQ(GetDriveDelimiter(), ":");
  EXPECT_EQ(GetExtensionSeparator(), ".");
  EXPECT_EQ(NormalizePathDelimiters("a\\b/c\\"), "a/b/c/");

  struct Case {
    // The fields ending in 1 expect one delimiter removed, those ending in All the whole run.
    // Outer blanks and tabs go first, which is why " /data/db \t" still has a trailing and a
    // leading delimiter to work on.
    std::string in, append, stripTrailing1, stripTrailingAll, stripLeading1, stripLeadingAll, trim;
  } cases[] = {
      {" /data/db \t", "/data/db/", "/data/db", "/data/db", "data/db", "data/db", "data/db"},
      {"\\\\x\\\\", "\\\\x\\\\", "\\\\x\\", "\\\\x", "\\x\\\\", "x\\\\", "x"},
      {"//x//", "//x//", "//x/", "//x", "/x//", "x//", "x"},
      {"", "", "", "", "", "", ""},
      {"  ", "", "", "", "", "", ""},
      {"/", "/", "", "", "", "", ""},
      {"a\\/", "a\\/", "a\\", "a", "a\\/", "a\\/", "a"},
  };
  for (const auto& c : cases) {
    // A delimiter of either kind at the end is enough, so "a\\/" gains nothing, and blank input
    // stays empty instead of turning into the root "/".
    EXPECT_EQ(AppendPathDelimiter(c.in), c.append) << c.in;
    EXPECT_EQ(StripTrailingPathDelimiter(c.in), c.stripTrailing1) << c.in;
    EXPECT_EQ(StripTrailingPathDelimiters(c.in), c.stripTrailingAll) << c.in;
    EXPECT_EQ(StripLeadingPathDelimiter(c.in), c.stripLeading1) << c.in;
    EXPECT_EQ(StripLeadingPathDelimiters(c.in), c.stripLeadingAll) << c.in;
    EXPECT_EQ(TrimPathDelimiters(c.in), c.trim) << c.in;
  }
}

TEST(PathHelpers, ResultsAreShortTexts) {
  std::string longPath(300, 'a');
  // Results are capped at 255 bytes, so 300 characters plus a delimiter come back cut.
  EXPECT_EQ(AppendPathDelimiter(longPath).size(), 255u);
  // 127 two-byte characters and a half: the cut never splits one.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  EXPECT_EQ(NormalizePathDelimiters(wide).size(), 254u);
}

TEST(PathHelpers, PathNamesAndTheMemoryDatabase) {
  struct Case {
    std::string name;
    // A drive colon or either slash makes a path, a dot alone does not. The memory name is matched
    // without regard to case or outer blanks, and may have delimiters around it but nothing after
    // them: "/memory/x" is an ordinary path.
    bool isPath, isMemory;
  } cases[] = {
      {"C:", true, false},         {"data\\tables", true, false}, {"data/tables", true, false},
      {"MyData", false, false},    {"my.data", false, false},     {"..\\up", true, false},
      {"\\memory\\", true, true},  {"/memory/", true, true},      {"MEMORY", false, true},
      {" Memory ", false, true},   {"Memory2", false, false},     {"/memory/x", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathName(c.name), c.isPath) << c.name;
    EXPECT_EQ(IsMemoryDatabase(c.name), c.isMemory) << c.name;
  }
}

TEST(PathHelpers, FileExtensions) {
  struct Case {
    // An empty ext strips whatever extension the name has; a given one is stripped only when it
    // matches, ignoring case. A dot in a directory, as in "/my.dir/table", starts no extension.
    std::string name, ext, stripped, bare;
  } cases[] = {
      {"c:\\my.dir\\table", "", "c:\\my.dir\\table", "table"},
      {"/my.dir/table", "", "/my.dir/table", "table"},
      {"/db/customer.dat", "", "/db/customer", "customer"},
      {"/db/customer.DAT", ".dat", "/db/customer", "customer"},
      {"/db/customer.idx", ".dat", "/db/customer.idx", "customer.idx"},
      {"d\\a.b.c", ".c", "d\\a.b", "a.b"},
      {"noext", ".dat", "noext", "noext"},
      {"trail.", "", "trail", "trail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripFileExt(c.name, c.ext), c.stripped) << c.name;
    EXPECT_EQ(ExtractBareFileName(c.name, c.ext), c.bare) << c.name;
  }
}

TEST(PathHelpers, ChangeTableFileExt) {
  struct Case {
    // Only the known extension is replaced. Any other is taken as part of the name, so "cust.old"
    // becomes "cust.old.idx".
    std::string name, known, newExt, out;
  } cases[] = {
      {"cust", ".dat", ".idx", "cust.idx"},
      {"cust.old", ".dat", ".idx", "cust.old.idx"},
      {"cust.dat", ".dat", ".idx", "cust.idx"},
      {"  cust.DAT \t", ".dat", ".idx", "cust.idx"},
      {"/db.v1/cust", ".dat", ".blb", "/db.v1/cust.blb"},
      {"\\db\\cust.dat", ".dat", ".blb", "\\db\\cust.blb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeTableFileExt(c.name, c.known, c.newExt), c.out) << c.name;
}

}  // namespace
}  // namespace brdb
