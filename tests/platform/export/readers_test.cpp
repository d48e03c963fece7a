// A three-contact export in every format, read back by independent
// readers through /usr/bin/python3: the csv module for the tab and comma
// files, python3-dbf for the dBASE file, python3-xlrd for the workbook,
// and file(1) for the workbook's container.
#include <gtest/gtest.h>

#include "platform/export/export_writer.h"
#include "support/test_dir.h"
#include "tests/platform/python_reader.h"

namespace brask::exchange {
namespace {

// Each test goes the same way: Export writes the contacts to a file, Read runs a Python script on
// it, and what the script prints is compared as one string. The comparison is therefore exact down
// to blanks and the order of rows. GoogleTest builds a new fixture for each test, so each one has
// its own dir_.
class ExportWritersReaders : public ::testing::Test {
 protected:
  // Writes the three contacts in format into the test folder.
  std::string Export(ExportFormat format, const std::string& name) {
    // The third member is the width. The fields that are not text pass 0 and leave it to the
    // writer; the dBASE test below shows what results: 11 for the integer, 8 for the date and 1
    // for the boolean.
    const std::vector<Field> fields = {
        {"coname", FieldType::Text, 50},    {"cnname", FieldType::Text, 50},     {"cnemail", FieldType::Text, 50},
        {"copostcode", FieldType::Integer, 0}, {"cnbdate", FieldType::Date, 0}, {"processed", FieldType::Boolean, 0},
    };
    // Each row holds something a format can get wrong: a separator and quotes inside a text,
    // two-byte UTF-8 characters, nulls of three types, a line break, an empty text and a leap day.
    // A change here must be carried into kContactRows and into the expected strings of the dBASE
    // and workbook tests.
    const std::vector<std::vector<Value>> rows = {
        {Value::OfText("Acme, Ltd"), Value::OfText("John \"Jack\" Smith"), Value::OfText("john@acme.example"),
         Value::OfInteger(1234), Value::OfDate(1970, 1, 31), Value::OfBoolean(true)},
        {Value::OfText("M\xC3\xBCller GmbH"), Value::OfText("Anna M\xC3\xBCller"), Value::OfText("anna@mueller.example"),
         Value::Null(), Value::Null(), Value::OfBoolean(false)},
        {Value::OfText("Line\r\nBreak Co"), Value::OfText(""), Value::OfText("x@y.example"), Value::OfInteger(99999),
         Value::OfDate(2000, 2, 29), Value::Null()},
    };
    const std::string path = dir_ / name;
    ExportOptions options;
    options.DbfUpdateDate = {2024, 1, 2, 0, 0, 0};
    options.SheetName = "ADEXPORT";
    VectorRowSource source(fields, rows);
    // The count is of contacts alone: it is 3 even for the formats that also write a heading row.
    // The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(ExportToFile(format, path, source, options), 3);
    return path;
  }

  std::string Read(const std::string& script, const std::string& path) {
    // The file's path reaches the script as sys.argv[1]. Scripts can use json and sys without
    // importing them.
    const auto r = testing::RunPython("import json, sys\n" + script, {path});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
  }

  os::testing::TestDir dir_;
};

// The rows as JSON, without the opening bracket of the outer list but with its closing one. The
// tab test puts "[" and the heading row in front, the comma test only "[". Everything is a string
// because the csv module does not convert types: nulls come back as "", and the line break inside
// the third company name has become one blank.
const char* const kContactRows =
    R"(["Acme, Ltd", "John \"Jack\" Smith", "john@acme.example", "1234", "31/01/1970", "True"], )"
    R"(["Müller GmbH", "Anna Müller", "anna@mueller.example", "", "", "False"], )"
    R"(["Line Break Co", "", "x@y.example", "99999", "29/02/2000", ""]])";

TEST_F(ExportWritersReaders, TabReadByCsvModule) {
  // With newline='' Python leaves the CR LF line ends to the csv module. QUOTE_NONE makes quotes
  // ordinary characters, as the tab writer puts them in the file unchanged.
  const std::string out = Read(R"(
import csv
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f, delimiter='\t', quoting=csv.QUOTE_NONE)), ensure_ascii=False))
)", Export(ExportFormat::Tab, "ADEXPORT.TAB"));
  EXPECT_EQ(out, std::string(R"([["coname", "cnname", "cnemail", "copostcode", "cnbdate", "processed"], )") +
                     kContactRows + "\n");
}

TEST_F(ExportWritersReaders, CommaReadByCsvModule) {
  const std::string out = Read(R"(
import csv
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))
)", Export(ExportFormat::Comma, "ADEXPORT.TXT"));
  // Only the bracket goes in front, since the comma file has no heading row.
  EXPECT_EQ(out, std::string("[") + kContactRows + "\n");
}

TEST_F(ExportWritersReaders, DbfReadByPython3Dbf) {
  // Character fields come back padded to their width, so plain() strips trailing blanks; this test
  // therefore cannot notice blanks lost from the end of a value. Empty dates and logical values
  // are turned into None, which json prints as null.
  const std::string out = Read(R"(
import dbf
t = dbf.Table(sys.argv[1], codepage='utf8')
t.open(dbf.READ_ONLY)
print(t.field_names)
print([(chr(t.field_info(f)[0]), t.field_info(f)[1]) for f in t.field_names])
def plain(v):
    if isinstance(v, str):
        return v.rstrip(' ')
    if hasattr(v, 'isoformat'):
        return v.isoformat() if v else None
    if isinstance(v, (bool, int, float)) or v is None:
        return v
    return None if v is None or type(v).__name__ in ('NullType', 'Unknown') else bool(v)
for r in t:
    print(json.dumps([plain(r[f]) for f in t.field_names], ensure_ascii=False))
t.close()
)", Export(ExportFormat::Dbf, "ADEXPORT.DBF"));
  // Unlike the text formats, this one keeps the line break inside the company name and gives
  // numbers, dates and booleans back as such.
  EXPECT_EQ(out,
            "['coname', 'cnname', 'cnemail', 'copostcode', 'cnbdate', 'processed']\n"
            "[('C', 50), ('C', 50), ('C', 50), ('N', 11), ('D', 8), ('L', 1)]\n"
            R"(["Acme, Ltd", "John \"Jack\" Smith", "john@acme.example", 1234, "1970-01-31", true])" "\n"
            R"(["Müller GmbH", "Anna Müller", "anna@mueller.example", null, null, false])" "\n"
            R"(["Line\r\nBreak Co", "", "x@y.example", 99999, "2000-02-29", null])" "\n");
}

TEST_F(ExportWritersReaders, XlsReadByXlrd) {
  const std::string path = Export(ExportFormat::Xls, "ADEXPORT.XLS");
  // Without formatting_info=True xlrd does not load the formats and fonts that the script looks up
  // for each cell. Its warnings go into log and are printed on the first line, so the '' expected
  // there also proves that xlrd had no complaint.
  const std::string out = Read(R"(
import io, xlrd
log = io.StringIO()
book = xlrd.open_workbook(sys.argv[1], logfile=log, verbosity=0, formatting_info=True)
print(book.biff_version, book.nsheets, book.sheet_names(), repr(log.getvalue()))
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    row = []
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        v = cell.value
        if cell.ctype == xlrd.XL_CELL_DATE:
            v = list(xlrd.xldate_as_tuple(v, book.datemode))
        fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
        bold = book.font_list[book.xf_list[cell.xf_index].font_index].bold
        row.append([cell.ctype, v] + (['bold'] if bold else []) + ([fmt] if cell.ctype == xlrd.XL_CELL_DATE else []))
    print(json.dumps(row, ensure_ascii=False))
)", path);
  // Each cell is printed as its xlrd type and value: 0 empty, 1 text, 2 number, 3 date, 4 boolean.
  // A null and an empty text both come back as [0, ""], so the workbook does not tell them apart.
  EXPECT_EQ(out,
            "80 1 ['ADEXPORT'] ''\n"
            R"([[1, "coname", "bold"], [1, "cnname", "bold"], [1, "cnemail", "bold"], [1, "copostcode", "bold"], )"
            R"([1, "cnbdate", "bold"], [1, "processed", "bold"]])" "\n"
            R"([[1, "Acme, Ltd"], [1, "John \"Jack\" Smith"], [1, "john@acme.example"], [2, 1234.0], )"
            R"([3, [1970, 1, 31, 0, 0, 0], "dd/mm/yyyy"], [4, 1]])" "\n"
            R"([[1, "Müller GmbH"], [1, "Anna Müller"], [1, "anna@mueller.example"], [0, ""], [0, ""], [4, 0]])" "\n"
            R"([[1, "Line\r\nBreak Co"], [0, ""], [1, "x@y.example"], [2, 99999.0], )"
            R"([3, [2000, 2, 29, 0, 0, 0], "dd/mm/yyyy"], [0, ""]])" "\n");
  const auto file = testing::RunPython("import subprocess, sys\nprint(subprocess.run(['file', '-b', sys.argv[1]], "
                                       "capture_output=True, text=True).stdout.strip())",
                                       {path});
  // file(1) names the container ("CDFV2": compound document file, version
  // 2) and, from the root storage's class, the program.
  EXPECT_EQ(file.Output, "CDFV2 Microsoft Excel\n");
}

}  // namespace
}  // namespace brask::exchange
