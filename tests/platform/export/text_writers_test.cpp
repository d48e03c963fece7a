// The tab, comma and fixed-width writers, byte for byte.
#include <gtest/gtest.h>

#include <limits>

#include "platform/export/export_writer.h"
#include "platform/export/text_writers.h"

namespace brask::exchange {
namespace {

// Writes one row of one field and answers the bytes of the row's line.
std::string OneValue(ExportFormat format, const Field& field, const Value& value) {
  StringSink sink;
  auto writer = MakeExportWriter(format, sink);
  writer->Begin({field});
  // Begin may already have written a heading, which is cut off below. For the tab format that is
  // "f" and CR LF, so the row starts at byte 3; the comma and fixed-width formats write none, so
  // it starts at 0.
  const uint64_t header = sink.Size();
  writer->WriteRow({value});
  writer->Finish();
  return sink.data().substr(header);
}

// A width of 0 leaves the choice to the writer. For a fixed-width integer that means 11 columns,
// just enough for -2147483648.
Field F(FieldType type, int width = 0, int decimals = 0) { return Field{"f", type, width, decimals}; }

struct Case {
  // Printed when the bytes differ, as the only sign of which line of the table failed.
  const char* Name;
  ExportFormat Format;
  Field Fld;
  Value Val;
  std::string Expected;
};

// In the fixed-width format the width counts bytes, but a character is never split: "Müller" cut
// to 2 gives "M" and a blank, because the ü would need bytes 2 and 3. Text is cut to fit, whereas
// a number that is too wide becomes asterisks, so that 123456 in 5 columns cannot be mistaken for
// 12345. Text is padded on the right, numbers on the left.
TEST(ExportWritersText, ValuesAsBytes) {
  using T = FieldType;
  const ExportFormat Tab = ExportFormat::Tab, Comma = ExportFormat::Comma, Sdf = ExportFormat::Sdf;
  // A CR LF pair becomes one blank and any other CR or LF a blank of its own, so "c\n\rd" gives
  // two. A tab is replaced only where it is the separator. Text in an integer field is written as
  // it stands, which keeps the leading zero of "01234". The smallest 32-bit integer is written as
  // a subtraction because 2147483648 does not fit an int before the minus is applied.
  const Case cases[] = {
      {"tab text", Tab, F(T::Text), Value::OfText("Acme Ltd"), "Acme Ltd\r\n"},
      {"tab quote unchanged", Tab, F(T::Text), Value::OfText("say \"hi\""), "say \"hi\"\r\n"},
      {"tab CR LF pair is one blank", Tab, F(T::Text), Value::OfText("a\r\nb"), "a b\r\n"},
      {"tab lone CR and LF", Tab, F(T::Text), Value::OfText("a\rb\nc\n\rd"), "a b c  d\r\n"},
      {"tab inner tab", Tab, F(T::Text), Value::OfText("a\tb"), "a b\r\n"},
      {"tab empty", Tab, F(T::Text), Value::OfText(""), "\r\n"},
      {"tab null", Tab, F(T::Text), Value::Null(), "\r\n"},
      {"tab utf-8", Tab, F(T::Text), Value::OfText("M\xC3\xBCller"), "M\xC3\xBCller\r\n"},
      {"tab integer", Tab, F(T::Integer), Value::OfInteger(-42), "-42\r\n"},
      {"tab postcode text keeps zeros", Tab, F(T::Integer), Value::OfText("01234"), "01234\r\n"},
      {"tab float", Tab, F(T::Float), Value::OfFloat(0.1), "0.1\r\n"},
      {"tab whole float", Tab, F(T::Float), Value::OfFloat(12), "12\r\n"},
      {"tab float no number", Tab, F(T::Float), Value::OfFloat(std::numeric_limits<double>::quiet_NaN()), "\r\n"},
      {"tab date", Tab, F(T::Date), Value::OfDate(2024, 2, 29), "29/02/2024\r\n"},
      {"tab early date", Tab, F(T::Date), Value::OfDate(5, 1, 2), "02/01/0005\r\n"},
      {"tab date time", Tab, F(T::DateTime), Value::OfDateTime(2003, 2, 1, 4, 5, 6), "01/02/2003 04:05:06\r\n"},
      {"tab true", Tab, F(T::Boolean), Value::OfBoolean(true), "True\r\n"},
      {"tab false", Tab, F(T::Boolean), Value::OfBoolean(false), "False\r\n"},

      {"comma text", Comma, F(T::Text), Value::OfText("Acme, Ltd"), "\"Acme, Ltd\"\r\n"},
      {"comma quotes doubled", Comma, F(T::Text), Value::OfText("say \"hi\""), "\"say \"\"hi\"\"\"\r\n"},
      {"comma only a quote", Comma, F(T::Text), Value::OfText("\""), "\"\"\"\"\r\n"},
      {"comma CR LF", Comma, F(T::Text), Value::OfText("1 Road\r\nTown\n"), "\"1 Road Town \"\r\n"},
      {"comma tab kept", Comma, F(T::Text), Value::OfText("a\tb"), "\"a\tb\"\r\n"},
      {"comma null", Comma, F(T::Text), Value::Null(), "\"\"\r\n"},
      {"comma empty", Comma, F(T::Text), Value::OfText(""), "\"\"\r\n"},
      {"comma integer", Comma, F(T::Integer), Value::OfInteger(7), "\"7\"\r\n"},
      {"comma date", Comma, F(T::Date), Value::OfDate(1999, 12, 31), "\"31/12/1999\"\r\n"},
      {"comma boolean", Comma, F(T::Boolean), Value::OfBoolean(true), "\"True\"\r\n"},

      {"sdf text padded right", Sdf, F(T::Text, 6), Value::OfText("abc"), "abc   \r\n"},
      {"sdf text cut", Sdf, F(T::Text, 3), Value::OfText("abcdef"), "abc\r\n"},
      {"sdf cut keeps characters whole", Sdf, F(T::Text, 2), Value::OfText("M\xC3\xBCller"), "M \r\n"},
      {"sdf quotes not added", Sdf, F(T::Text, 4), Value::OfText("a,\"b"), "a,\"b\r\n"},
      {"sdf line break", Sdf, F(T::Text, 4), Value::OfText("a\r\nb"), "a b \r\n"},
      {"sdf null text", Sdf, F(T::Text, 3), Value::Null(), "   \r\n"},
      {"sdf default text width", Sdf, F(T::Text), Value::OfText("x"), "x         \r\n"},
      {"sdf integer padded left", Sdf, F(T::Integer, 5), Value::OfInteger(42), "   42\r\n"},
      {"sdf default integer width", Sdf, F(T::Integer), Value::OfInteger(-2147483647 - 1), "-2147483648\r\n"},
      {"sdf number too wide", Sdf, F(T::Integer, 5), Value::OfInteger(123456), "*****\r\n"},
      {"sdf text in number field", Sdf, F(T::Integer, 6), Value::OfText("01234"), " 01234\r\n"},
      {"sdf null number", Sdf, F(T::Integer, 4), Value::Null(), "    \r\n"},
      {"sdf float decimals", Sdf, F(T::Float, 8, 2), Value::OfFloat(3.14159), "    3.14\r\n"},
      {"sdf float shortest", Sdf, F(T::Float, 6), Value::OfFloat(2.5), "   2.5\r\n"},
      {"sdf date", Sdf, F(T::Date), Value::OfDate(2024, 2, 29), "29/02/2024\r\n"},
      {"sdf boolean", Sdf, F(T::Boolean), Value::OfBoolean(true), "True \r\n"},
      {"sdf boolean false", Sdf, F(T::Boolean), Value::OfBoolean(false), "False\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OneValue(c.Format, c.Fld, c.Val), c.Expected) << c.Name;
}

TEST(ExportWritersText, WholeFiles) {
  // The widths matter to the fixed-width format alone; the tab and comma output below is neither
  // padded nor cut.
  const std::vector<Field> fields = {{"coname", FieldType::Text, 8}, {"cnemail", FieldType::Text, 6},
                                     {"copostcode", FieldType::Integer, 6}};
  const std::vector<std::vector<Value>> rows = {
      {Value::OfText("Acme"), Value::OfText("a@b.c"), Value::OfInteger(1234)},
      {Value::OfText("B \"C\""), Value::Null(), Value::Null()},
  };
  struct Expect {
    ExportFormat Format;
    std::string Bytes;
  };
  // Only the tab format starts with the field names. In the fixed-width file a line has 8 + 6 + 6
  // = 20 columns; the second row fills 5 of them with its name, and the two nulls and the padding
  // make up the other 15.
  const Expect expected[] = {
      {ExportFormat::Tab, "coname\tcnemail\tcopostcode\r\nAcme\ta@b.c\t1234\r\nB \"C\"\t\t\r\n"},
      {ExportFormat::Comma, "\"Acme\",\"a@b.c\",\"1234\"\r\n\"B \"\"C\"\"\",\"\",\"\"\r\n"},
      {ExportFormat::Sdf, "Acme    a@b.c   1234\r\nB \"C\"" + std::string(15, ' ') + "\r\n"},
  };
  for (const Expect& e : expected) {
    StringSink sink;
    // Made anew for each format, because an export reads its source to the end.
    VectorRowSource source(fields, rows);
    auto writer = MakeExportWriter(e.Format, sink);
    std::vector<int64_t> progress;
    // ExportRows drives the writer from Begin to Finish, so no Finish is called here and the sink
    // must still report that it is finished. The callback receives the running count of rows, 1
    // and then 2, and the total is returned.
    EXPECT_EQ(ExportRows(source, *writer, [&](int64_t n) { progress.push_back(n); }), 2);
    EXPECT_EQ(sink.data(), e.Bytes);
    EXPECT_TRUE(sink.finished());
    EXPECT_EQ(progress, (std::vector<int64_t>{1, 2}));
  }
}

TEST(ExportWritersText, NoRowsGivesTheHeaderOnly) {
  StringSink tab, comma;
  VectorRowSource source({{"coname", FieldType::Text, 0}}, {});
  // The writer is a temporary that lives until the end of this statement, which covers the whole
  // export.
  ExportRows(source, *MakeExportWriter(ExportFormat::Tab, tab));
  // The first export has used the source, so it is set back to the start before the second.
  source.Rewind();
  ExportRows(source, *MakeExportWriter(ExportFormat::Comma, comma));
  EXPECT_EQ(tab.data(), "coname\r\n");
  EXPECT_EQ(comma.data(), "");
}

TEST(ExportWritersText, InvalidDateIsAnError) {
  Value bad;
  // 2023 is not a leap year. SetDate takes the date without an error, and it is WriteRow that must
  // refuse it, in each of the text formats.
  bad.SetDate(2023, 2, 29);
  for (ExportFormat format : {ExportFormat::Tab, ExportFormat::Comma, ExportFormat::Sdf}) {
    StringSink sink;
    auto writer = MakeExportWriter(format, sink);
    writer->Begin({{"cnbdate", FieldType::Date, 0}});
    try {
      writer->WriteRow({bad});
      // Reached only if WriteRow did not throw. Without it the test would pass when no error came
      // at all.
      ADD_FAILURE() << "no error";
    } catch (const ExchangeError& e) {
      EXPECT_STREQ(e.what(), "Field cnbdate holds an invalid date");
    }
  }
}

TEST(ExportWritersText, FileSinkFailures) {
  try {
    // The folder is missing, so the constructor itself must throw; no row is needed to find out.
    FileSink sink("/nonexistent-folder/ADEXPORT.TAB");
    ADD_FAILURE() << "created";
  } catch (const ExchangeError& e) {
    // The end of the message is the system's own text for the error, here as Linux words it in
    // English.
    EXPECT_STREQ(e.what(), "Cannot create file /nonexistent-folder/ADEXPORT.TAB: No such file or directory");
  }
  // A full disk: the error comes at the latest when the file is finished.
  try {
    // On Linux this device can be opened like a file, but writing to it fails with "no space
    // left". Everything up to Finish stands inside the try, since a row this short may stay in a
    // buffer until then.
    FileSink sink("/dev/full");
    TabWriter writer(sink);
    writer.Begin({{"coname", FieldType::Text, 0}});
    writer.WriteRow({Value::OfText("Acme")});
    writer.Finish();
    ADD_FAILURE() << "written";
  } catch (const ExchangeError& e) {
    EXPECT_STREQ(e.what(), "Cannot write file /dev/full: No space left on device");
  }
}

}  // namespace
}  // namespace brask::exchange
