// The workbook writer at the format's edges: long and non-Latin texts
// across record boundaries, many distinct texts, early dates, the row
// limit of a sheet, and a container large enough to need more than the
// header's list of allocation-table sectors. Read back by python3-xlrd.
#include <gtest/gtest.h>

#include "platform/export/compound_file.h"
#include "platform/export/xls_writer.h"
#include "support/test_dir.h"
#include "tests/platform/python_reader.h"

namespace brask::exchange {
namespace {

// Reads every sheet with xlrd, insisting on a silent log, and prints per
// sheet its name, size and the values of the cells the script asks for.
const char* const kReadScript = R"(
import io, sys, json, xlrd
log = io.StringIO()
book = xlrd.open_workbook(sys.argv[1], logfile=log, verbosity=0)
if log.getvalue():
    print('LOG', log.getvalue())
for s in book.sheets():
    print(s.name, s.nrows, s.ncols)
)";

class ExportWritersXls : public ::testing::Test {
 protected:
  std::string Write(const std::vector<Field>& fields, const std::vector<std::vector<Value>>& rows,
                    const std::string& sheet = "Sheet1") {
    const std::string path = dir_ / "ADEXPORT.XLS";
    FileSink sink(path);
    XlsWriter writer(sink, sheet, true);
    VectorRowSource source(fields, rows);
    ExportRows(source, writer);
    return path;
  }
  std::string Read(const std::string& path, const std::string& extra = "") {
    const auto r = testing::RunPython(std::string(kReadScript) + extra, {path});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
  }
  os::testing::TestDir dir_;
};

TEST_F(ExportWritersXls, LongAndManyTextsReadBack) {
  // Texts of every kind: 8-bit, UTF-16 with a character beyond the basic
  // plane, longer than one record, and over the cell limit.
  std::vector<std::vector<Value>> rows;
  std::string latin(20000, 'a');
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\xE2\x82\xAC";  // euro signs
  wide += "\xF0\x9F\x98\x80";                            // beyond the basic plane
  std::string tooLong(40000, 'z');
  rows.push_back({Value::OfText(latin)});
  rows.push_back({Value::OfText(wide)});
  rows.push_back({Value::OfText(tooLong)});
  for (int i = 0; i < 5000; ++i) rows.push_back({Value::OfText("distinct " + std::to_string(i) + " \xC3\xA9")});
  rows.push_back({Value::OfText(latin)});  // shared with row 1
  const std::string out = Read(Write({{"t", FieldType::Text, 0}}, rows), R"(
s = book.sheet_by_index(0)
v = [s.cell_value(r, 0) for r in range(s.nrows)]
print(v[1] == 'a' * 20000, v[2] == '\u20ac' * 5000 + '\U0001F600', v[3] == 'z' * 32767)
print(all(v[4 + i] == 'distinct %d \u00e9' % i for i in range(5000)), v[-1] == v[1])
)");
  EXPECT_EQ(out, "Sheet1 5005 1\nTrue True True\nTrue True\n");
}

TEST_F(ExportWritersXls, EarlyDatesAndNumbers) {
  const std::string out =
      Read(Write({{"d", FieldType::Date, 0}, {"n", FieldType::Float, 0}},
                 {{Value::OfDate(1899, 12, 31), Value::OfFloat(-0.5)},
                  {Value::OfDate(1900, 2, 28), Value::OfInteger(int64_t{1} << 40)},
                  {Value::OfDate(1900, 3, 1), Value::OfInteger(-(int64_t{1} << 29))},
                  {Value::OfDateTime(2024, 12, 31, 23, 59, 59), Value::OfInteger((int64_t{1} << 29) - 1)}}),
           R"(
s = book.sheet_by_index(0)
for r in range(1, s.nrows):
    c = s.cell(r, 0)
    d = xlrd.xldate_as_tuple(c.value, 0) if c.ctype == xlrd.XL_CELL_DATE else c.value
    print(c.ctype, d, repr(s.cell_value(r, 1)))
)");
  EXPECT_EQ(out,
            "Sheet1 5 2\n"
            "1 31/12/1899 -0.5\n"
            "1 28/02/1900 1099511627776.0\n"
            "3 (1900, 3, 1, 0, 0, 0) -536870912.0\n"
            "3 (2024, 12, 31, 23, 59, 59) 536870911.0\n");
}

TEST_F(ExportWritersXls, RowsBeyondOneSheetGoOnTheNext) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 70000; ++i) rows.push_back({Value::OfInteger(i)});
  const std::string out = Read(Write({{"n", FieldType::Integer, 0}}, rows, "Contacts of the Sample Company"), R"(
a, b = book.sheet_by_index(0), book.sheet_by_index(1)
print(a.cell_value(0, 0), a.cell_value(65535, 0), b.cell_value(0, 0), b.cell_value(1, 0), b.cell_value(b.nrows - 1, 0))
)");
  EXPECT_EQ(out,
            "Contacts of the Sample Company 65536 1\n"
            "Contacts of the Sample Comp (2) 4466 1\n"
            "n 65534.0 n 65535.0 69999.0\n");
}

TEST_F(ExportWritersXls, Refusals) {
  StringSink sink;
  for (const char* name : {"", "a/b", "x[1]", "'quoted'", "1234567890123456789012345678901x"}) {
    XlsWriter writer(sink, name, true);
    EXPECT_THROW(writer.Begin({{"a", FieldType::Text, 0}}), ExchangeError) << name;
  }
  XlsWriter writer(sink, "Sheet1", true);
  try {
    writer.Begin(std::vector<Field>(257, Field{"a", FieldType::Text, 0, 0}));
    ADD_FAILURE();
  } catch (const ExchangeError& e) {
    EXPECT_STREQ(e.what(), "An Excel 97-2003 sheet holds at most 256 columns, not 257");
  }
}

// A stream of 9 MB needs 145 allocation-table sectors, more than the 109
// the header lists: the rest are found through a DIFAT sector.
TEST(ExportWritersCompound, LargeStreamReadByXlrdCompdoc) {
  os::testing::TestDir dir;
  std::string data(9 * 1000 * 1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 8);
  {
    FileSink sink(dir / "big.cfb");
    WriteCompoundFile(sink, {{"Workbook", {std::string_view(data).substr(0, 12345), std::string_view(data).substr(12345)}},
                             {"Other", {std::string_view(data).substr(0, 5000)}}},
                      kExcelWorkbookClassId);
    sink.Finish();
  }
  const auto r = testing::RunPython(R"(
import sys, io, hashlib
from xlrd import compdoc
log = io.StringIO()
doc = compdoc.CompDoc(open(sys.argv[1], 'rb').read(), logfile=log)
w = doc.get_named_stream('Workbook')
o = doc.get_named_stream('Other')
print(len(w), hashlib.md5(w).hexdigest(), len(o), hashlib.md5(o).hexdigest(), repr(log.getvalue()))
)", {dir / "big.cfb"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const auto expected = testing::RunPython(R"(
import sys, hashlib
d = bytes(((i * 7919) >> 8) & 0xFF for i in range(9000000))
print(len(d), hashlib.md5(d).hexdigest(), 5000, hashlib.md5(d[:5000]).hexdigest(), repr(''))
)");
  EXPECT_EQ(r.Output, expected.Output);
  EXPECT_THROW(
      {
        StringSink sink;
        WriteCompoundFile(sink, {{"Workbook", {std::string_view(data).substr(0, 100)}}}, kExcelWorkbookClassId);
      },
      ExchangeError);
}

}  // namespace
}  // namespace brask::exchange
