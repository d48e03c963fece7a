// The dBASE writer byte for byte, its refusals, and the reader over our
// files, python3-dbf's files and damaged ones.
#include <gtest/gtest.h>

#include "platform/export/dbf_reader.h"
#include "platform/export/dbf_writer.h"
#include "support/test_dir.h"
#include "tests/platform/python_reader.h"

namespace brask::exchange {
namespace {

// A fixed date for the header, so that the bytes written do not depend on the day the test runs.
const DateParts kUpdate{2024, 3, 5, 0, 0, 0};

// Runs the same path as a real export, from a row source through ExportRows into the writer, but
// collects the bytes in memory. The result is a complete table file, which the reader tests below
// use as input.
std::string WriteDbf(const std::vector<Field>& fields, const std::vector<std::vector<Value>>& rows) {
  StringSink sink;
  DbfWriter writer(sink, kUpdate);
  VectorRowSource source(fields, rows);
  ExportRows(source, writer);
  return sink.data();
}

TEST(ExportWritersDbf, FileLayout) {
  // The names are given in lower case and stored in upper case. A width of 0 leaves the choice to
  // the writer, which gives an integer 11 characters.
  const std::string bytes = WriteDbf({{"coname", FieldType::Text, 4}, {"copostcode", FieldType::Integer, 0}},
                                     {{Value::OfText("Acme"), Value::OfInteger(1234)}});
  std::string expected;
  // The year is stored as its distance from 1900: 0x7C is 124, hence 2024.
  expected += std::string("\x03\x7C\x03\x05", 4);            // dBASE III, 2024-03-05
  expected += std::string("\x01\x00\x00\x00", 4);            // one record
  expected += std::string("\x61\x00", 2);                    // header: 32 + 2 * 32 + 1 = 97
  expected += std::string("\x10\x00", 2);                    // record: 1 + 4 + 11 = 16
  // The fields so far take 12 bytes; these 20 fill the fixed header up to 32.
  expected += std::string(20, '\0');
  // A field description has 32 bytes: 11 for the name padded with zeros, 1 for the type, 4 unused
  // here, then the width, the decimals and 14 more zeros. The lengths are passed explicitly
  // because the text contains zeros.
  expected += std::string("CONAME\0\0\0\0\0C\0\0\0\0\x04\0", 18) + std::string(14, '\0');
  expected += std::string("COPOSTCODE\0N\0\0\0\0\x0B\0", 18) + std::string(14, '\0');
  expected += "\x0D";
  // The leading blank marks a record that is not deleted. Text is aligned left and numbers right,
  // so 1234 stands behind 7 blanks in its 11 characters.
  expected += " Acme       1234";
  expected += "\x1A";
  EXPECT_EQ(bytes, expected);
}

// The bytes one value takes in its record.
std::string FieldBytes(const Field& field, const Value& value) {
  const std::string bytes = WriteDbf({field}, {{value}});
  // Skips the fixed header, one field description, the byte that ends the list and the deletion
  // mark, 66 bytes in all.
  const size_t start = 32 + 32 + 1 + 1;
  // The last byte is the end-of-file mark and is left out.
  return bytes.substr(start, bytes.size() - start - 1);
}

TEST(ExportWritersDbf, ValuesAsBytes) {
  using T = FieldType;
  struct Case {
    Field Fld;
    Value Val;
    std::string Expected;
  };
  // Widths count bytes, and a character is not split: the second letter of "M\xC3\xBCller" needs
  // two bytes where one is left, so a blank takes its place. Text wider than 254 is held to 254,
  // so "x" is followed by 253 blanks. A whole number in a field with decimals is written without
  // them. Null is blank in text, number and date fields but "?" in a logical one. A date field
  // drops the time of day.
  const Case cases[] = {
      {{"c", T::Text, 5}, Value::OfText("ab"), "ab   "},
      {{"c", T::Text, 3}, Value::OfText("abcdef"), "abc"},
      {{"c", T::Text, 2}, Value::OfText("M\xC3\xBCller"), "M "},
      {{"c", T::Text, 6}, Value::OfText("a\r\nb"), "a\r\nb  "},
      {{"c", T::Text, 3}, Value::Null(), "   "},
      {{"c", T::Text, 10}, Value::OfDate(2001, 2, 3), "03/02/2001"},
      {{"c", T::Text, 5}, Value::OfBoolean(false), "False"},
      {{"c", T::Text, 300}, Value::OfText("x"), "x" + std::string(253, ' ')},
      {{"n", T::Integer, 6}, Value::OfInteger(1234), "  1234"},
      {{"n", T::Integer, 0}, Value::OfInteger(-5), "         -5"},
      {{"n", T::Integer, 4}, Value::Null(), "    "},
      {{"n", T::Float, 8, 2}, Value::OfFloat(-3.14159), "   -3.14"},
      {{"n", T::Float, 6, 2}, Value::OfInteger(7), "     7"},
      {{"d", T::Date, 0}, Value::OfDate(1968, 7, 4), "19680704"},
      {{"d", T::DateTime, 0}, Value::OfDateTime(2020, 1, 2, 3, 4, 5), "20200102"},
      {{"d", T::Date, 0}, Value::Null(), "        "},
      {{"l", T::Boolean, 0}, Value::OfBoolean(true), "T"},
      {{"l", T::Boolean, 0}, Value::OfBoolean(false), "F"},
      {{"l", T::Boolean, 0}, Value::Null(), "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldBytes(c.Fld, c.Val), c.Expected) << c.Val.Text;
}

// The writer must throw and not store something close. Text made of digits is refused in a numeric
// field, where it would lose its leading zero, and a number that is too wide is not cut, unlike
// text.
TEST(ExportWritersDbf, Refusals) {
  using T = FieldType;
  struct Case {
    std::vector<Field> Fields;
    Value Val;
    const char* Message;
  };
  // "cnemailaddr" has 11 letters, one more than fits. Names are compared in upper case, so
  // "coname" and "CONAME" collide.
  const Case cases[] = {
      {{{"cnemailaddr", T::Text, 5}}, Value::Null(),
       "Field name cnemailaddr is not a valid dBASE name (1 to 10 letters, digits or underscores, beginning with a letter)"},
      {{{"1st", T::Text, 5}}, Value::Null(),
       "Field name 1st is not a valid dBASE name (1 to 10 letters, digits or underscores, beginning with a letter)"},
      {{{"a-b", T::Text, 5}}, Value::Null(),
       "Field name a-b is not a valid dBASE name (1 to 10 letters, digits or underscores, beginning with a letter)"},
      {{{"coname", T::Text, 5}, {"CONAME", T::Text, 5}}, Value::Null(), "Field name CONAME is used twice"},
      {{{"copostcode", T::Integer, 0}}, Value::OfText("01234"),
       "Field COPOSTCODE: only a number can be stored in a numeric field"},
      {{{"n", T::Integer, 3}}, Value::OfInteger(1234), "Field N: the value 1234 is wider than the field's 3 characters"},
      {{{"d", T::Date, 0}}, Value::OfText("01/02/2003"), "Field D: only a date can be stored in a date field"},
      {{{"l", T::Boolean, 0}}, Value::OfInteger(1), "Field L: only True or False can be stored in a logical field"},
  };
  for (const Case& c : cases) {
    try {
      // The same value goes into each field, which gives the case with two fields a full row.
      std::vector<Value> row(c.Fields.size(), c.Val);
      WriteDbf(c.Fields, {row});
      ADD_FAILURE() << "no error: " << c.Message;
    } catch (const ExchangeError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  Value bad;
  // 2023 had no 29 February. Setting such a date is accepted; the throw is expected from writing
  // it.
  bad.SetDate(2023, 2, 29);
  EXPECT_THROW(WriteDbf({{"d", T::Date, 0}}, {{bad}}), ExchangeError);
}

TEST(DbfReader, ReadsOurFiles) {
  using T = FieldType;
  const std::vector<Field> fields = {{"coname", T::Text, 20},  {"copostcode", T::Integer, 0},
                                     {"cnbdate", T::Date, 0},  {"selected", T::Boolean, 0},
                                     {"amount", T::Float, 10, 2}};
  // The second row shows what blanks turn into: an empty text stays an empty text, while blank
  // numbers, dates and a logical "?" come back as Null.
  const std::vector<std::vector<Value>> rows = {
      {Value::OfText("M\xC3\xBCller & Co"), Value::OfInteger(1234), Value::OfDate(1970, 1, 31), Value::OfBoolean(true),
       Value::OfFloat(12.5)},
      {Value::OfText(""), Value::Null(), Value::Null(), Value::Null(), Value::Null()},
  };
  // With two arguments the reader takes the table's bytes and a name for messages; with one it
  // takes a path.
  DbfReader reader(WriteDbf(fields, rows), "ADEXPORT.DBF");
  ASSERT_EQ(reader.Fields().size(), 5u);
  EXPECT_EQ(reader.Fields()[0].Name, "CONAME");
  // The lookup ignores case, and an unknown name gives -1, which must be checked before it is used
  // as an index.
  EXPECT_EQ(reader.FieldIndex("copostcode"), 1);
  EXPECT_EQ(reader.FieldIndex("nothere"), -1);
  EXPECT_EQ(reader.RecordCount(), 2u);
  EXPECT_EQ(reader.LastUpdate(), kUpdate);
  std::vector<Value> row;
  ASSERT_TRUE(reader.Next(row));
  // The blanks that pad the name to 20 characters are gone, and the type and decimals of each
  // field decide the kind of value: 12.5 is a float, 1234 an integer.
  EXPECT_EQ(row, (std::vector<Value>{Value::OfText("M\xC3\xBCller & Co"), Value::OfInteger(1234),
                                     Value::OfDate(1970, 1, 31), Value::OfBoolean(true), Value::OfFloat(12.5)}));
  ASSERT_TRUE(reader.Next(row));
  EXPECT_EQ(row, (std::vector<Value>{Value::OfText(""), Value::Null(), Value::Null(), Value::Null(), Value::Null()}));
  EXPECT_FALSE(reader.Next(row));
}

// A debtor table as the DOS bookkeeping program keeps it, made by an
// independent writer: mixed-case file name, a deleted record, a text in
// the DOS code page.
TEST(DbfReader, ReadsPython3DbfFiles) {
  os::testing::TestDir dir;
  // The script gets the target path as its first argument. It stores text in code page 850, so the
  // accented letters below show that the reader converts them to UTF-8.
  const auto r = testing::RunPython(R"(
import sys, datetime, dbf
t = dbf.Table(sys.argv[1], 'kzdcode C(10); kzdname C(40); kzdcp C(30); balance N(12,2); debtor L; since D',
              dbf_type='db3', codepage='cp850')
t.open(dbf.READ_WRITE)
t.append(('D001', 'Acme Trading', 'J. Smith', 1250.75, True, datetime.date(1999, 12, 31)))
t.append(('D002', 'Gone Ltd', '', 0, False, None))
t.append(('D003', 'Caf\u00e9 Noir', 'Ren\u00e9e', -3, True, datetime.date(2004, 2, 29)))
dbf.delete(t[1])
t.close()
import os
os.rename(sys.argv[1] + '.dbf', sys.argv[1])  # the module adds its own extension
)", {dir / "Morvin.dat"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  DbfReader reader(dir / "Morvin.dat");
  ASSERT_EQ(reader.Fields().size(), 6u);
  // The count comes from the header and includes the deleted record, so it can be higher than the
  // number of rows that Next returns.
  EXPECT_EQ(reader.RecordCount(), 3u);
  // Columns are found by name, in either case, so the checks below do not rest on their order.
  const int code = reader.FieldIndex("KZDCODE"), name = reader.FieldIndex("kzdname"), cp = reader.FieldIndex("kzdcp"),
            balance = reader.FieldIndex("balance"), debtor = reader.FieldIndex("debtor"),
            since = reader.FieldIndex("since");
  std::vector<Value> row;
  ASSERT_TRUE(reader.Next(row));
  EXPECT_EQ(row[code], Value::OfText("D001"));
  EXPECT_EQ(row[name], Value::OfText("Acme Trading"));
  EXPECT_EQ(row[cp], Value::OfText("J. Smith"));
  EXPECT_EQ(row[balance], Value::OfFloat(1250.75));
  EXPECT_EQ(row[debtor], Value::OfBoolean(true));
  EXPECT_EQ(row[since], Value::OfDate(1999, 12, 31));
  ASSERT_TRUE(reader.Next(row));  // D002 is deleted
  EXPECT_EQ(row[code], Value::OfText("D003"));
  EXPECT_EQ(row[name], Value::OfText("Caf\xC3\xA9 Noir"));
  // The literal is split because "e" is a hexadecimal digit and would otherwise be taken into the
  // escape before it.
  EXPECT_EQ(row[cp], Value::OfText("Ren\xC3\xA9" "e"));
  // The field has two decimals, so even a whole amount is read as a float.
  EXPECT_EQ(row[balance], Value::OfFloat(-3));
  EXPECT_EQ(row[since], Value::OfDate(2004, 2, 29));
  EXPECT_FALSE(reader.Next(row));
}

TEST(DbfReader, DamagedFilesAreRefused) {
  // The offsets below rest on this layout: a header of 32 + 2 * 32 + 1 = 97 bytes, two records of
  // 1 + 4 + 3 = 8 bytes and the end mark, 114 bytes together.
  const std::string good = WriteDbf({{"coname", FieldType::Text, 4}, {"n", FieldType::Integer, 3}},
                                    {{Value::OfText("Acme"), Value::OfInteger(1)}, {Value::Null(), Value::Null()}});
  // Overwrites bytes in a copy without changing its length, so each case differs from a readable
  // table only in the spot named.
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    std::string Bytes;
    const char* Message;
  };
  // Offset 4 holds the record count, 8 the header length, 10 the record length and 96 the end of
  // the field list. In the first field's description, which starts at 32, the type is at 43 and
  // the width at 48. Changing that type to "D" leaves a date 4 characters wide where one takes 8.
  // The largest count times 8 does not fit in 32 bits, so the size check needs wider arithmetic.
  const Case cases[] = {
      {"", "File T.DBF is not a dBASE table"},
      {good.substr(0, 40), "File T.DBF is not a dBASE table"},
      {patched(0, "P"), "File T.DBF is not a dBASE table"},
      {good.substr(0, good.size() - 5),
       "File T.DBF is damaged: it should hold 2 records of 8 bytes after its header but is only 109 bytes long"},
      {patched(4, std::string("\xFF\xFF\xFF\xFF", 4)),
       "File T.DBF is damaged: it should hold 4294967295 records of 8 bytes after its header but is only 114 bytes long"},
      {patched(8, std::string("\xFF\x7F", 2)), "File T.DBF is damaged: its header length 32767 does not fit the file"},
      {patched(8, std::string("\x10\x00", 2)), "File T.DBF is damaged: its header length 16 does not fit the file"},
      {patched(10, std::string("\x04\x00", 2)),
       "File T.DBF is damaged: its records of 4 bytes are shorter than their fields (8 bytes)"},
      {patched(96, "X"), "File T.DBF is damaged: its field list has no end"},
      {patched(32, std::string(11, '\0')), "File T.DBF is damaged: field 1 has no name"},
      {patched(48, std::string(1, '\0')), "File T.DBF is damaged: field CONAME has a length of 0"},
      {patched(43, "D"), "File T.DBF is damaged: field CONAME has a length of 4 for its type"},
  };
  for (const Case& c : cases) {
    try {
      DbfReader reader(c.Bytes, "T.DBF");
      std::vector<Value> row;
      // Reading to the end lets the refusal come either from the constructor or from Next.
      while (reader.Next(row)) {
      }
      ADD_FAILURE() << "read: " << c.Message;
    } catch (const ExchangeError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

// A bad value in a sound table costs only that value: it reads as Null and the row is still
// returned, whereas damage to the structure throws.
TEST(DbfReader, UnreadableValuesAreNull) {
  std::string bytes = WriteDbf({{"n", FieldType::Integer, 4}, {"d", FieldType::Date, 0}, {"l", FieldType::Boolean, 0}},
                               {{Value::OfInteger(1), Value::OfDate(2000, 1, 1), Value::OfBoolean(true)}});
  // The offset passes the header, three field descriptions, the list's end and the deletion mark.
  // The 13 bytes fill all three fields: asterisks for the number, month 13 for the date and "x"
  // for the logical.
  bytes.replace(32 * 4 + 1 + 1, 13, "****20001301x");
  DbfReader reader(bytes, "T.DBF");
  std::vector<Value> row;
  ASSERT_TRUE(reader.Next(row));
  EXPECT_EQ(row, (std::vector<Value>{Value::Null(), Value::Null(), Value::Null()}));
}

TEST(DbfReader, MissingFile) {
  try {
    // A single argument is a path, and the constructor itself reports that it cannot be opened.
    DbfReader reader("/nonexistent-folder/MORVIN.DAT");
    ADD_FAILURE();
  } catch (const ExchangeError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file /nonexistent-folder/MORVIN.DAT: No such file or directory");
  }
}

}  // namespace
}  // namespace brask::exchange
