// The CSV reader: a table of texts and the rows they read as, the
// refusals, and a file read in small pieces.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/export/byte_sink.h"
#include "platform/export/csv_reader.h"
#include "support/test_dir.h"
#include "tests/platform/python_reader.h"

namespace brask::exchange {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Next refills the same row each time, so a copy is stored. The line number has to be taken before
// the following call to Next, because it belongs to the row just read.
Rows ReadAll(CsvReader& reader, std::vector<uint64_t>* lines = nullptr) {
  Rows rows;
  std::vector<std::string> row;
  while (reader.Next(row)) {
    rows.push_back(row);
    if (lines) lines->push_back(reader.LineNumber());
  }
  return rows;
}

// The name given here is only a label for error messages; no such file is opened.
Rows ReadText(const std::string& text, CsvOptions options = {}) {
  auto reader = CsvReader::OverText(text, "OUTIMP.CSV", options);
  return ReadAll(*reader);
}

TEST(CsvReader, Cases) {
  struct Case {
    const char* Name;
    std::string Text;
    Rows Expected;
  };
  // An empty line gives no row, but a line holding just "" gives a row with one empty value. Four
  // quotes in a row read as a single quote: the outer two enclose a doubled one. Quotes count only
  // at the start of a value, and text after the closing quote is added to it. Bytes that are not
  // valid UTF-8 are read as Windows-1252, so 0xE9 becomes the two bytes C3 A9.
  const Case cases[] = {
      {"plain CR LF", "a,b,c\r\nd,e,f\r\n", {{"a", "b", "c"}, {"d", "e", "f"}}},
      {"LF only", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"lone CR", "a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"no final newline", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"empty values", ",,\r\n", {{"", "", ""}}},
      {"one empty quoted value", "\"\"\r\n", {{""}}},
      {"quoted separator", "\"Acme, Ltd\",x\r\n", {{"Acme, Ltd", "x"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\r\n", {{"say \"hi\"", "\""}}},
      {"quoted CR LF spans lines", "\"1 Road\r\nTown\",b\r\nnext\r\n", {{"1 Road\r\nTown", "b"}, {"next"}}},
      {"quoted LF", "\"a\nb\"\n", {{"a\nb"}}},
      {"quote inside unquoted value", "ab\"c,d\r\n", {{"ab\"c", "d"}}},
      {"text after closing quote", "\"ab\"c,d\r\n", {{"abc", "d"}}},
      {"blanks kept", " a , b \r\n", {{" a ", " b "}}},
      {"ragged rows", "a,b,c\r\nd\r\ne,f,g,h\r\n", {{"a", "b", "c"}, {"d"}, {"e", "f", "g", "h"}}},
      {"empty lines are no rows", "\r\n\r\na\r\n\n\nb\r\n\r\n", {{"a"}, {"b"}}},
      {"nothing", "", {}},
      {"byte-order mark", "\xEF\xBB\xBFTitle,First Name\r\n", {{"Title", "First Name"}}},
      {"utf-8 kept", "M\xC3\xBCller\r\n", {{"M\xC3\xBCller"}}},
      {"windows-1252 read", "Caf\xE9,\x80\r\n", {{"Caf\xC3\xA9", "\xE2\x82\xAC"}}},
      {"trailing separator", "a,\r\n", {{"a", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadText(c.Text), c.Expected) << c.Name;
}

TEST(CsvReader, OptionsSeparatorAndCodePage) {
  CsvOptions tab;
  tab.Separator = '\t';
  // With a tab as separator a comma is ordinary text, and a quoted tab does not split the value.
  EXPECT_EQ(ReadText("a,b\t\"c\td\"\r\n", tab), (Rows{{"a,b", "c\td"}}));
  CsvOptions dos;
  dos.CodePage = "ibm-850";
  // Byte 0x82 is an e with an acute accent in code page 850.
  EXPECT_EQ(ReadText("Caf\x82\r\n", dos), (Rows{{"Caf\xC3\xA9"}}));
}

TEST(CsvReader, LineNumbers) {
  auto reader = CsvReader::OverText("a\r\n\"b\r\nc\"\r\n\r\nd", "X.CSV");
  std::vector<uint64_t> lines;
  ReadAll(*reader, &lines);
  EXPECT_EQ(lines, (std::vector<uint64_t>{1, 2, 5}));
}

TEST(CsvReader, Refusals) {
  // Limits small enough to hit with short texts. They are inclusive: "abcd" passes with 4 bytes
  // and "efghi" fails with 5.
  CsvOptions small;
  small.MaxFieldBytes = 4;
  small.MaxFields = 3;
  struct Case {
    std::string Text;
    bool Small;
    const char* Message;
  };
  // An unclosed quote is reported with two lines: the one where the text ran out and the one where
  // the value began. In the doubled-quote case the value itself is ab"cd, which is 5 bytes.
  const Case cases[] = {
      {"a,b\r\n\"open,\r\nstill open", false,
       "File OUTIMP.CSV, line 3: a quoted value that begins on line 2 is not closed"},
      {"\"", false, "File OUTIMP.CSV, line 1: a quoted value that begins on line 1 is not closed"},
      {"abcd,efghi\r\n", true, "File OUTIMP.CSV, line 1: a value is longer than 4 bytes"},
      {"x\r\n\"ab\"\"cd\"\r\n", true, "File OUTIMP.CSV, line 2: a value is longer than 4 bytes"},
      {"a,b,c,d\r\n", true, "File OUTIMP.CSV, line 1: a row has more than 3 values"},
  };
  for (const Case& c : cases) {
    try {
      ReadText(c.Text, c.Small ? small : CsvOptions{});
      ADD_FAILURE() << "read: " << c.Message;
    } catch (const ExchangeError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

// A file larger than the reader's buffer, written by Python's csv module
// with values that need quoting everywhere, including across the buffer's
// edges.
TEST(CsvReader, ReadsWhatPythonWrites) {
  os::testing::TestDir dir;
  // newline='' stops Python from translating line ends, so the CR LF inside the values reaches the
  // file unchanged. The escapes stand in a raw string and are resolved by Python, not by C++.
  const auto r = testing::RunPython(R"(
import csv, sys
with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:
    w = csv.writer(f)
    w.writerow(['Title', 'First Name', 'Street'])
    for i in range(3000):
        w.writerow(['Mr.', 'N%d "q"' % i, 'Line %d, Road\r\nTown \u00e9' % i])
)", {dir / "OUTIMP.CSV"});
  // Python's output is printed on failure, which shows a missing interpreter or a script error for
  // what it is.
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  CsvReader reader(dir / "OUTIMP.CSV");
  const Rows rows = ReadAll(reader);
  // 3000 rows and the heading. The file has about twice as many lines, since each data row holds a
  // quoted line break. At some 135 KB it has to be read in several pieces.
  ASSERT_EQ(rows.size(), 3001u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Title", "First Name", "Street"}));
  for (int i = 0; i < 3000; ++i) {
    const std::vector<std::string> expected = {"Mr.", "N" + std::to_string(i) + " \"q\"",
                                               "Line " + std::to_string(i) + ", Road\r\nTown \xC3\xA9"};
    // The 1 skips the heading. The first wrong row ends the test, so one slip does not produce
    // thousands of messages.
    ASSERT_EQ(rows[static_cast<size_t>(i) + 1], expected) << i;
  }
  // Once the last row is out, the count of bytes read has to reach the file size, including the
  // final line end.
  EXPECT_EQ(reader.BytesRead(), reader.TotalBytes());
}

// The file is opened in the constructor, so the error comes before the first call to Next and
// carries the system's own reason.
TEST(CsvReader, MissingFile) {
  try {
    CsvReader reader("/nonexistent-folder/OUTIMP.CSV");
    ADD_FAILURE();
  } catch (const ExchangeError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file /nonexistent-folder/OUTIMP.CSV: No such file or directory");
  }
}

}  // namespace
}  // namespace brask::exchange
