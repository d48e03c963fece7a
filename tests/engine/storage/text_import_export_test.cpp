#include "engine/storage/text_import_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/foundation/engine_error.h"
#include "engine/storage/file_registry.h"
#include "tests/engine/storage/memory_row_table.h"
#include "support/test_dir.h"
#include "support/field_layout.h"

namespace brdb {
namespace {

using brask::testing::LaidOutFields;
using test::MemoryRowTable;

constexpr const char* kContacts = "Name:s20,Age:i,Balance:n2,Rate:f,Born:d,Called:t,Active:b,Notes:m";

class TextImportExportTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_ / name; }
  std::string Read(const char* name) const { return dir_.Read(name); }
  uint64_t Import(MemoryRowTable& t, const std::string& text, std::vector<TFieldDefinition> fields,
                  const TTextTransferOptions& o = {}) {
    dir_.Write("in.txt", text);
    return ImportTableFile(t, registries_, Path("in.txt"), false, std::move(fields), o);
  }
  // The error an import raises: code, message, line, column.
  std::string ImportError(MemoryRowTable& t, const std::string& text, std::vector<TFieldDefinition> fields,
                          const TTextTransferOptions& o = {}) {
    try {
      Import(t, text, std::move(fields), o);
    } catch (const EBRDBEngineError& e) {
      std::ostringstream s;
      s << e.ErrorCode() << " " << (e.Message().empty() ? std::string(e.what()) : e.Message()) << " @" << e.Line() << ":" << e.Column();
      return s.str();
    }
    return "no error";
  }

  brask::os::testing::TestDir dir_;
  TFileRegistries registries_;
};

TEST_F(TextImportExportTest, ExportWritesQuotedStringsEmptyNullsAndFormatsThenImportsBack) {
  TTextTransferOptions o;
  o.Delimiter = ';';
  o.Headers = true;
  o.DateFormat = "dd/mm/yyyy";
  o.TimeFormat = "hh:mm:ss";
  o.DecimalSeparator = ",";
  const std::string text =
      "Name;Age;Balance;Rate;Born;Called;Active;Notes\r\n"
      "\"Say \"\"hi\"\"; bye\";42;12,5;0,25;05/03/2024;05/03/2024 13:04:05;True;\r\n"
      ";-7;;;;;False;\r\n";
  MemoryRowTable t("contacts", kContacts);
  EXPECT_EQ(2u, Import(t, text, {}, o));
  ASSERT_EQ(2u, t.Records.size());
  EXPECT_EQ("Say \"hi\"; bye", t.Text(t.Records[0], 0));
  EXPECT_EQ(42, t.Value<int32_t>(t.Records[0], 1));
  EXPECT_EQ(0.25, t.Value<double>(t.Records[0], 3));
  EXPECT_EQ("<null>", t.Text(t.Records[1], 0));
  EXPECT_EQ(1, t.Value<uint16_t>(t.Records[0], 6));

  EXPECT_EQ(2u, ExportTableFile(t, registries_, Path("out.txt"), false, t.Fields(), o));
  // Strings are quoted with inner quotes doubled; numbers, dates, names
  // are not; nulls and memos are empty.
  EXPECT_EQ(
      "Name;Age;Balance;Rate;Born;Called;Active;Notes\r\n"
      "\"Say \"\"hi\"\"; bye\";42;12,5;0,25;05/03/2024;05/03/2024 13:04:05;True;\r\n"
      ";-7;;;;;False;\r\n",
      Read("out.txt"));

  // A memo column is not imported: its field becomes null.
  MemoryRowTable m("m", kContacts);
  m.Defaults[7] = std::vector<uint8_t>(8, 0);  // present unless the import nulls it
  EXPECT_EQ(1u, Import(m, "Name;Notes\r\nx;some memo\r\n", {}, o));
  EXPECT_EQ("<null>", m.Text(m.Records[0], 7));

  // Without headers and with a field list of two entries.
  TTextTransferOptions plain;
  std::vector<TFieldDefinition> two = {t.Fields()[1], t.Fields()[0]};
  EXPECT_EQ(2u, ExportTableFile(t, registries_, Path("out.txt"), false, two, plain));
  EXPECT_EQ("42,\"Say \"\"hi\"\"; bye\"\r\n-7,\r\n", Read("out.txt"));
}

TEST_F(TextImportExportTest, ImportLineEndsQuotingAndEmptyColumns) {
  const std::vector<TFieldDefinition> three = LaidOutFields("A:s10,B:s10,C:s10");
  MemoryRowTable t("t", three);
  t.Defaults[1] = {'d', 'e', 'f', 0};
  // CR LF and a bare LF both end lines; the last line has no line end;
  // an empty middle column keeps the default; a quoted delimiter stays
  // in its value; single quotes work too; an empty line adds nothing.
  EXPECT_EQ(4u, Import(t, "x,,z\r\n\"a,b\",'c''d',e\n\r\n  lead,trail  ,\r\nlast,1,2", t.Fields()));
  ASSERT_EQ(4u, t.Records.size());
  EXPECT_EQ("x", t.Text(t.Records[0], 0));
  EXPECT_EQ("def", t.Text(t.Records[0], 1));
  EXPECT_EQ("z", t.Text(t.Records[0], 2));
  EXPECT_EQ("a,b", t.Text(t.Records[1], 0));
  EXPECT_EQ("c'd", t.Text(t.Records[1], 1));
  EXPECT_EQ("lead", t.Text(t.Records[2], 0));
  EXPECT_EQ("trail  ", t.Text(t.Records[2], 1));
  EXPECT_EQ("<null>", t.Text(t.Records[2], 2));  // a trailing delimiter: no value
  EXPECT_EQ("last", t.Text(t.Records[3], 0));

  // An empty entry skips its column; a too-long string is cut.
  MemoryRowTable u("u", three);
  std::vector<TFieldDefinition> skip = {three[0], TFieldDefinition{}, three[2]};
  EXPECT_EQ(1u, Import(u, "abcdefghijklmno,ignored,c\r\n", skip));
  EXPECT_EQ("abcdefghij", u.Text(u.Records[0], 0));
  EXPECT_EQ("<null>", u.Text(u.Records[0], 1));
  EXPECT_EQ("c", u.Text(u.Records[0], 2));
}

TEST_F(TextImportExportTest, ImportErrorsCarryTheirTextsAndPositions) {
  const std::vector<TFieldDefinition> two = LaidOutFields("Name:s10,Age:i");
  TTextTransferOptions headers;
  headers.Headers = true;
  struct Case {
    std::string text;
    bool headers;
    bool withFields;
    std::string expected;
  };
  const Case cases[] = {
      {"a,1,2\r\n", false, true, "11309 Invalid number of fields in import data @1:5"},
      {"a,1\r\nb,x1\r\n", false, true, "11309 Invalid expression x1 found in import data @2:3"},
      {"a,1\rb,2\r\n", false, true, "11309 Expected \n but instead found b in import data @1:5"},
      {"a,1\r", false, true, "11309 Missing \n in import data @1:5"},
      {"\"open,1\r\n", false, true, "11309 Expected \" but instead found \"open, in import data @1:1"},
      {"a,1\r\n", false, false, "11309 No fields specified in import data @1:1"},
      {"\r\nName\r\n", true, false, "11309 No fields specified in import data @1:2"},
      {"Name,Phone\r\n", true, false, "9985 BRDB Engine Error # 9985 Invalid field number or name 'Phone' specified for the table 't' @0:0"},
      {std::string("a,1\r\nb\0,2\r\n", 11), false, true, "11309 Invalid expression  found in import data @2:2"},
  };
  for (const Case& c : cases) {
    MemoryRowTable t("t", two);
    TTextTransferOptions o;
    o.Headers = c.headers;
    EXPECT_EQ(c.expected, ImportError(t, c.text, c.withFields ? two : std::vector<TFieldDefinition>{}, o))
        << c.text;
  }
  // Records before the failing line stay.
  MemoryRowTable t("t", two);
  ImportError(t, "a,1\r\nb,2\r\nc,x\r\n", two);
  EXPECT_EQ(2u, t.Records.size());
}

TEST_F(TextImportExportTest, LargeFilesAreReadInBlocksWithLinesCountedAcross) {
  const std::vector<TFieldDefinition> two = LaidOutFields("Name:s40,Age:i");
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += "\"name number " + std::to_string(i) + "\"," + std::to_string(i) + "\r\n";
  ASSERT_GT(text.size(), 4 * kTextBlockSize);
  MemoryRowTable t("t", two);
  std::vector<int> progress;
  TTextTransferOptions o;
  o.Progress = {[&](int p) { progress.push_back(p); }, 25};
  EXPECT_EQ(20000u, Import(t, text, two, o));
  EXPECT_EQ("name number 20000", t.Text(t.Records.back(), 0));
  EXPECT_EQ(20000, t.Value<int32_t>(t.Records.back(), 1));
  EXPECT_EQ(100, progress.back());

  // An error deep in the file names its line in the whole file.
  std::string bad = text + "x,bad\r\n";
  MemoryRowTable u("u", two);
  EXPECT_EQ("11309 Invalid expression bad found in import data @20001:3", ImportError(u, bad, two));

  // A line longer than a block is refused.
  MemoryRowTable v("v", two);
  EXPECT_EQ(0u, ImportError(v, std::string(kTextBlockSize + 10, 'a') + ",1\r\n", two)
                    .rfind("11309 Invalid expression ", 0));

  // Export of the same records writes more than one block, all of it.
  EXPECT_EQ(20000u, ExportTableFile(t, registries_, Path("out.txt"), false, two, {}));
  EXPECT_EQ(text, Read("out.txt"));
}

TEST_F(TextImportExportTest, ExportErrors) {
  MemoryRowTable t("t", "Name:s10");
  t.Add({"x"});
  try {
    ExportTableFile(t, registries_, Path("out.txt"), false, {}, {});
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(BRDB_EXPORTERROR, e.ErrorCode());
    EXPECT_EQ("No fields specified for export data", e.Message());
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
  try {
    ExportTableFile(t, registries_, Path("out.txt"), false, LaidOutFields("Other:s10"), {});
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(BRDB_OUTOFRANGE, e.ErrorCode());
  }
}

}  // namespace
}  // namespace brdb
