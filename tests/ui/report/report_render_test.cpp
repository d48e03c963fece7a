// The renderer, read back from the PDF files it writes with pdftotext:
// group breaks with their counts and sums, the page header on every page,
// columns filled left to right, stretching memos, the events and what
// they may change, display masks, and the file and printer devices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ui/report/report_test_support.h"
#include "ui/report/display_format.h"
#include "ui/report/format/report_template_parser.h"
#include "ui/report/report.h"
#include "ui/report/report_data.h"
#include "ui/report/report_devices.h"
#include "ui/report/report_document.h"

namespace brask::ui::report {
namespace {

using namespace testing;

using data::TVariant;

// The element and band names are what the tests attach handlers to, so renaming one here
// disconnects its handler. Variables with reset "grp" start again for each group, varTotal has no
// reset and runs through the report, and varCount has no calc, so its value comes from the
// fixture's handler alone.
const char kListTemplate[] = R"({
  "report": "ppTest", "version": 1,
  "page": {"paper": "Letter"},
  "pageHeader": {"name": "hdr", "height": 14, "elements": [
    {"type": "field", "field": "prefer.coname", "x": 0, "y": 0, "width": 100, "height": 5},
    {"type": "label", "name": "lblTitle", "text": "Title", "x": 0, "y": 6, "width": 120, "height": 5},
    {"type": "label", "text": "Date:", "x": 150, "y": 0, "width": 12, "height": 5},
    {"type": "system", "value": "date", "x": 163, "y": 0, "width": 30, "height": 5},
    {"type": "label", "text": "Page:", "x": 150, "y": 6, "width": 12, "height": 5},
    {"type": "system", "value": "page", "x": 163, "y": 6, "width": 20, "height": 5}]},
  "groups": [{"name": "grp", "field": "coname",
    "header": {"name": "grphdr", "height": 7, "elements": [
      {"type": "field", "field": "coname", "x": 0, "y": 0, "width": 100, "height": 6, "font": {"bold": true}}]},
    "footer": {"name": "grpfot", "height": 7, "elements": [
      {"type": "variable", "name": "nContact", "calc": "count", "reset": "grp", "x": 5, "y": 0, "width": 60, "height": 5},
      {"type": "variable", "name": "calSum", "calc": "sum", "field": "amount", "reset": "grp", "format": "###,##0.00",
       "x": 100, "y": 0, "width": 40, "height": 5, "align": "right"}]}}],
  "detail": {"name": "det", "height": 6, "elements": [
    {"type": "field", "name": "dbtName", "field": "name", "x": 5, "y": 0, "width": 60, "height": 5},
    {"type": "label", "name": "lblStar", "text": "*", "x": 66, "y": 0, "width": 3, "height": 5},
    {"type": "field", "name": "dbtAmount", "field": "amount", "format": "###,##0.00", "x": 100, "y": 0, "width": 40,
     "height": 5, "align": "right"}]},
  "summary": {"name": "sum", "height": 12, "elements": [
    {"type": "variable", "name": "varCount", "x": 0, "y": 0, "width": 80, "height": 5},
    {"type": "variable", "name": "varTotal", "calc": "sum", "field": "amount", "format": "###,##0.00",
     "x": 100, "y": 0, "width": 40, "height": 5, "align": "right"}]}
})";

// Fixture for the list report. SetUp attaches the template, the two data sources and the handlers
// that count groups and word the counts. A test adds rows and calls Render, which prints to a PDF
// file and returns its text, and Lines cuts that text into trimmed lines. Tests with another
// template build a report of their own and use only the folder and Lines.
class ReportRender : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The single row behind the header field prefer.coname. It is a separate source, so the header
    // has its text even when the report has no rows.
    prefer_.Add({TVariant("Our Business Ltd")});
    report_.SetTemplate(ParseReportTemplate(kListTemplate, "list.rtm"));
    report_.SetData(&rows_);
    report_.SetSource("prefer", &prefer_);
    // Fixes the day that the report prints, so the header reads 01/03/2024 whenever the test runs.
    report_.Options.Today = data::EncodeDate(2024, 3, 1);
    // The count of groups, kept as the program's container keeps it.
    report_.OnBeforeGenerate("grpfot", [](TReportContext& c) { c.SetVariable("varCount", c.Variable("varCount") + 1); });
    // The handler replaces the printed text, not the variable. With two group footers the variable
    // is 2 and the text "2 groups listed.".
    report_.OnGetText("varCount", [](TReportContext& c, QString& text) {
      text = QStringLiteral("%1 groups listed.").arg(c.Variable("varCount"));
    });
    report_.OnGetText("nContact", [](TReportContext& c, QString& text) {
      text = QStringLiteral("%1 rows").arg(c.Variable("nContact"));
    });
  }
  // The values follow the column order of rows_. Tests add the rows company by company, so each
  // company forms one group.
  void Add(const char* company, const char* name, double amount) {
    rows_.Add({TVariant(company), TVariant(name), TVariant(amount)});
  }
  // Uses EXPECT because a function that returns a value cannot contain a fatal ASSERT. A test that
  // prints twice passes two names to keep the files apart.
  std::string Render(const std::string& name = "out.pdf") {
    report_.Device = TReportDevice::PdfFile;
    report_.OutputFile = Path(name);
    EXPECT_TRUE(report_.Print());
    return PdfText(Path(name));
  }
  // The lines of text holding something, trimmed.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The last line may have no newline. It then runs to the end of the text, and the start set
      // below lies past the end, which stops the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // pdftotext puts a form feed between pages, in front of the next page's first line. Skipping
      // it with the blanks lets that line compare like the others.
      const size_t a = line.find_first_not_of(" \f");
      // In "  T5 " the first character kept is at 2 and the last at 3, so the length is 3 - 2 + 1
      // = 2 and "T5" remains.
      if (a != std::string::npos) out.push_back(line.substr(a, line.find_last_not_of(' ') - a + 1));
      start = end + 1;
    }
    return out;
  }

  TMemoryReportData rows_{{"coname", "name", "amount"}};
  TMemoryReportData prefer_{{"coname"}};
  TReport report_{"ppTest"};
};

// Follows the sums through a group change: Alpha gives 10.50 + 1,000.00 = 1,010.50, Beta starts
// again and gives 2.00, and the summary adds both to 1,012.50.
TEST_F(ReportRender, GroupsBreakOnTheirFieldWithCountsAndSumsPerGroup) {
  Add("Alpha", "Ann", 10.5);
  Add("Alpha", "Bob", 1000);
  Add("Beta", "Cid", 2);
  const std::vector<std::string> lines = Lines(Render());
  const std::vector<std::string> expected = {
      "Our Business Ltd   Date: 01/03/2024", "Title   Page: 1",
      "Alpha",             "Ann   *   10.50",  "Bob   *   1,000.00", "2 rows   1,010.50",
      "Beta",              "Cid   *   2.00",   "1 rows   2.00",      "2 groups listed.   1,012.50"};
  // pdftotext spaces columns by their distance; compare with runs of blanks as one.
  auto squeeze = [](std::string s) {
    std::string out;
    for (char c : s)
      if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
  };
  std::vector<std::string> got;
  for (const std::string& l : lines) got.push_back(squeeze(l));
  std::vector<std::string> want;
  // The expected lines are squeezed too, so they can be written with wide gaps that are easier to
  // read.
  for (const std::string& l : expected) want.push_back(squeeze(l));
  EXPECT_EQ(got, want);
}

TEST_F(ReportRender, LongReportsBreakIntoPagesWithTheHeaderOnEach) {
  // Rows 0 to 69 are Alpha and 70 to 149 are Beta. The company changes once, so page breaks inside
  // a group must not raise the count above two.
  for (int i = 0; i < 150; ++i) Add(i < 70 ? "Alpha" : "Beta", ("Person " + std::to_string(i)).c_str(), i);
  const std::string text = Render();
  // pdftotext ends each page with a form feed, so counting them counts the pages.
  const int pages = Occurrences(text, "\f");
  EXPECT_GE(pages, 3);
  // The newline in the search text keeps "Page: 1" from also matching "Page: 10".
  for (int p = 1; p <= pages; ++p) EXPECT_EQ(Occurrences(text, "Page: " + std::to_string(p) + "\n"), 1) << p;
  EXPECT_EQ(Occurrences(text, "Our Business Ltd"), pages);
  // The blank after the number does the same for names: "Person 1 " does not match "Person 10".
  // One match for each row means that no row is lost or repeated at a page break.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(Occurrences(text, "Person " + std::to_string(i) + " "), 1) << i;
  EXPECT_NE(text.find("2 groups listed."), std::string::npos);

  // The document made on demand has the same pages.
  TReportDocument doc(report_);
  EXPECT_TRUE(doc.EnsurePage(0));
  EXPECT_EQ(doc.PagesReady(), 1);
  EXPECT_FALSE(doc.Complete());
  // Asking for the count makes the remaining pages, since the total is not known before the end.
  EXPECT_EQ(doc.PageCount(), pages);
  // Indexes start at 0, so this asks for the page after the last one and gets false.
  EXPECT_FALSE(doc.EnsurePage(pages));
}

// With no rows there is no group, so the footer's handler does not run and varCount prints as 0.
// The word "rows" comes from the group footer's text, so its absence shows that no footer was
// printed.
TEST_F(ReportRender, AnEmptyReportIsOnePageWithItsHeaderAndSummary) {
  const std::string text = Render();
  EXPECT_EQ(Occurrences(text, "\f"), 1);
  EXPECT_NE(text.find("Page: 1"), std::string::npos);
  EXPECT_NE(text.find("0 groups listed."), std::string::npos);
  EXPECT_EQ(text.find("rows"), std::string::npos);
}

// Handlers stay attached to the report between prints, while what BeforePrint hides applies to the
// run and not to the loaded template. BeforePrint is set after the first print, so the first
// output still has its detail rows.
TEST_F(ReportRender, HandlersSeeTheRowAndChangeOnlyTheirRun) {
  Add("Alpha", "Ann", 1);
  Add("Alpha", "Bob", 2);
  Add("Beta", "Cid", 3);
  // The star only on rows over 1; the title from the program; the detail
  // band hidden for the second run only.
  report_.OnPrint("lblStar", [](TReportContext& c, bool& visible) { visible = c.Value("amount").AsDouble() > 1; });
  report_.OnGetText("lblTitle", [](TReportContext&, QString& text) { text = QStringLiteral("Meeting Report"); });
  std::string text = Render("a.pdf");
  EXPECT_NE(text.find("Meeting Report"), std::string::npos);
  // The amounts are 1, 2 and 3, so Bob and Cid get a star and Ann does not.
  EXPECT_EQ(Occurrences(text, "*"), 2);
  EXPECT_NE(text.find("Ann"), std::string::npos);

  report_.BeforePrint = [](TReportContext& c) {
    // Hides the whole band, while the next line hides a single element inside a footer that is
    // still printed.
    c.Band("det")->Visible = false;
    c.Element("calSum")->Visible = false;
  };
  text = Render("b.pdf");
  EXPECT_EQ(text.find("Ann"), std::string::npos);
  // 3.00 would come from Cid's row and from both group sums, 1 + 2 and 3, so it disappears only if
  // the band and calSum are both hidden. The total 6.00 does not contain it.
  EXPECT_EQ(text.find("3.00"), std::string::npos);
  // Hidden rows are still counted.
  EXPECT_NE(text.find("2 rows"), std::string::npos);
  EXPECT_NE(text.find("6.00"), std::string::npos);  // the total stays visible
  // The loaded template is untouched by the run.
  EXPECT_TRUE(report_.Template().FindBand("det")->Visible);
}

// The two entries in columns place two labels side by side, and element positions count from the
// start of their own column. varMailname joins title and name into one text.
const char kLabelTemplate[] = R"({
  "report": "ppLabels", "version": 1,
  "page": {"paper": "A4", "margins": {"left": 10, "top": 10, "right": 10, "bottom": 10}},
  "detail": {"name": "det", "height": 30, "columns": [25, 115], "elements": [
    {"type": "label", "text": "Attn.:", "x": 0, "y": 0, "width": 12, "height": 5},
    {"type": "variable", "name": "varMailname", "calc": "value", "fields": ["title", "name"],
     "x": 13, "y": 0, "width": 60, "height": 5},
    {"type": "field", "field": "town", "x": 0, "y": 6, "width": 70, "height": 5}]}
})";

// Five records in two columns give the rows 1 and 2, 3 and 4, and 5 alone. Each label prints two
// lines, hence six lines in all. Filling down the columns first would put N1 and N2 below each
// other.
TEST_F(ReportRender, ColumnsAreFilledLeftToRight) {
  TMemoryReportData labels({"title", "name", "town"});
  for (int i = 1; i <= 5; ++i)
    labels.Add({TVariant(i == 2 ? "" : "Mr"), TVariant("N" + std::to_string(i)), TVariant("T" + std::to_string(i))});
  TReport report("ppLabels");
  report.SetTemplate(ParseReportTemplate(kLabelTemplate, "labels.rtm"));
  report.SetData(&labels);
  report.Device = TReportDevice::PdfFile;
  report.OutputFile = Path("labels.pdf");
  report.Print();
  const std::vector<std::string> lines = Lines(PdfText(Path("labels.pdf")));
  // Stops the test here on a wrong count, because the checks below index up to lines[5].
  ASSERT_EQ(lines.size(), 6u);
  auto row = [](const std::string& line, const std::string& left, const std::string& right) {
    const size_t l = line.find(left);
    const size_t r = line.find(right);
    // The left text must start the line and the right one must begin at least one character after
    // it ends. For "T1" that is position 3 or later.
    return l == 0 && r != std::string::npos && r > l + left.size();
  };
  // Record 2 has an empty title, and its label reads "Attn.: N2": the empty part is left out of
  // the joined text.
  EXPECT_TRUE(row(lines[0], "Attn.: Mr N1", "Attn.: N2")) << lines[0];
  EXPECT_TRUE(row(lines[1], "T1", "T2")) << lines[1];
  EXPECT_TRUE(row(lines[2], "Attn.: Mr N3", "Attn.: Mr N4")) << lines[2];
  // Comparing the whole line shows that the right column stays empty beside the fifth label.
  EXPECT_EQ(lines[4], "Attn.: Mr N5");
  EXPECT_EQ(lines[5], "T5");
}

// Both memos print the same field, and stretch is what sets them apart: memNotes grows with its
// text and memShort keeps its height of 5.
const char kMemoTemplate[] = R"({
  "report": "ppMemo", "version": 1,
  "detail": {"name": "det", "height": 6, "elements": [
    {"type": "field", "field": "name", "x": 0, "y": 0, "width": 40, "height": 5},
    {"type": "memo", "name": "memNotes", "field": "notes", "stretch": true, "x": 50, "y": 0, "width": 40, "height": 5},
    {"type": "memo", "name": "memShort", "field": "notes", "x": 120, "y": 0, "width": 60, "height": 5}]}
})";

TEST_F(ReportRender, AStretchingMemoPushesTheNextRowDownAndAFixedOneIsCut) {
  TMemoryReportData memo({"name", "notes"});
  // Mixes both kinds of line end with a last line too long for a width of 40, so fixed breaks and
  // wrapping are tested together.
  memo.Add({TVariant("First"), TVariant("one\r\ntwo\nthree words that need more than one line of forty millimetres")});
  memo.Add({TVariant("Second"), TVariant("")});
  TReport report("ppMemo");
  report.SetTemplate(ParseReportTemplate(kMemoTemplate, "memo.rtm"));
  report.SetData(&memo);
  report.Device = TReportDevice::PdfFile;
  report.OutputFile = Path("memo.pdf");
  report.Print();
  const std::string text = PdfText(Path("memo.pdf"));
  const std::vector<std::string> lines = Lines(text);
  // The first record needs at least four lines, "one", "two" and the long line over two or more.
  // "Second" is the fifth.
  ASSERT_GE(lines.size(), 5u) << text;
  // Line 1: the name, the first memo line in both memos; the fixed memo
  // shows no more than its height holds.
  EXPECT_EQ(Occurrences(text, "one"), 3);  // "one", "one" and "one line"
  // "two" comes from the stretching memo alone, as the fixed memo has no room for a second line.
  EXPECT_EQ(Occurrences(text, "two"), 1);
  EXPECT_EQ(lines.back(), "Second");
  EXPECT_NE(text.find("millimetres"), std::string::npos);
  // The last word of the memo comes before the next record's name, so the row below starts after
  // the stretched text and not beside it.
  EXPECT_LT(text.find("millimetres"), text.find("Second"));
}

// Covers the results that are easy to get wrong: 999.999 rounds up and gains a thousands
// separator, -0.001 rounds to zero and loses its minus, and "#.##" drops the zero before the
// point. Text around the digits is copied, a part after a semicolon is not used for -3, and a mask
// without digit places prints as itself.
TEST(ReportRenderFormat, NumberAndDateMasks) {
  struct Case {
    const char* mask;
    double value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{"###,##0.00", 1234.5, "1,234.50"},
                                         {"###,##0.00", 0, "0.00"},
                                         {"###,##0.00", -1234567.891, "-1,234,567.89"},
                                         {"###,##0.00", -0.001, "0.00"},
                                         {"###,##0.00", 999.999, "1,000.00"},
                                         {"0", 12.6, "13"},
                                         {"#.##", 0.5, ".5"},
                                         {"0.0#", 2, "2.0"},
                                         {"$#,##0 each", 1500, "$1,500 each"},
                                         {"0;(0)", -3, "-3"},
                                         {"none", 3, "none"}}) {
    EXPECT_EQ(FormatNumber(c.mask, c.value).toStdString(), c.text) << c.mask << " " << c.value;
  }
  const data::TDateTime d = data::EncodeDate(2024, 3, 1);
  EXPECT_EQ(FormatDate("dd/mm/yyyy", d).toStdString(), "01/03/2024");
  EXPECT_EQ(FormatDate("d mmmm yy", d).toStdString(), "1 March 24");
  EXPECT_EQ(FormatDate("mmm d, yyyy", d).toStdString(), "Mar 1, 2024");
  // Half a day added to the date is noon. The time is printed after the date although the mask has
  // no place for it.
  EXPECT_EQ(FormatValue(TVariant::Date(d + 0.5), "", "dd/mm/yyyy").toStdString(), "01/03/2024 12:00");
  EXPECT_EQ(FormatValue(TVariant(true), "", "").toStdString(), "True");
  // Null prints as nothing even with a number mask, so an absent value can be told from 0.00.
  EXPECT_EQ(FormatValue(TVariant::Null(), "0.00", "").toStdString(), "");
  EXPECT_EQ(FormatValue(TVariant(7), "", "").toStdString(), "7");
}

// The handler throws at the second record, when part of the report has already been made. The old
// file must still be whole, so the target may not be replaced until the run has succeeded.
TEST_F(ReportRender, AFailedRunLeavesTheFileThatWasThere) {
  Add("Alpha", "Ann", 1);
  Add("Beta", "Bob", 2);
  std::ofstream(Path("keep.pdf")) << "old";
  report_.OnGetText("dbtName", [](TReportContext& c, QString&) {
    if (c.Value("name").AsString() == "Bob") throw std::runtime_error("data failed");
  });
  report_.Device = TReportDevice::PdfFile;
  report_.OutputFile = Path("keep.pdf");
  EXPECT_THROW(report_.Print(), std::runtime_error);
  std::ifstream in(Path("keep.pdf"));
  // Compares the complete content, so a file that was emptied or partly overwritten fails as well.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");

  report_.OutputFile = Path("no/such/folder/out.pdf");
  try {
    // The handler that throws at Bob is still attached, yet the error expected is the one about
    // the file. The folder must therefore fail before the second record is reached.
    report_.Print();
    // Reached when Print returns normally, which would mean that the missing folder went
    // unnoticed.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write the file " + Path("no/such/folder/out.pdf") + ": ", 0), 0u);
  }
}

// Runs the printer device three times: to the end, cancelled after one page, and declined by the
// setup. The first two share a setup that writes to a PDF file.
TEST_F(ReportRender, ThePrinterGetsEveryPageAndACancelStopsIt) {
  for (int i = 0; i < 150; ++i) Add("Alpha", ("Person " + std::to_string(i)).c_str(), i);
  const std::string pdf = Path("printer.pdf");
  int setups = 0;
  // Keeps the setup that was there so the end of the test can restore it. The new one refers to
  // the local variables setups and pdf.
  TPrinterSetup old = SetPrinterSetup([&](QPrinter& printer, const TReport&) {
    ++setups;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  report_.Device = TReportDevice::Printer;
  EXPECT_TRUE(report_.Print());
  const std::string text = PdfText(pdf);
  EXPECT_GE(Occurrences(text, "\f"), 3);
  // Person 149 is the last row added, so finding it shows that the print ran to the end.
  EXPECT_NE(text.find("Person 149"), std::string::npos);

  // The cancel window's Cancel stops the print after the page in hand.
  report_.ShowCancelDialog = true;
  TReportDocument doc(report_);
  TPrintJob job;
  int printed = 0;
  job.OnPage = [&](int page, int) {
    printed = page;
    // PrintOnPrinter opens the cancel window itself, so the hook has to find it among the
    // application's windows by its object name and press its button as a user would.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QProgressDialog*>(w); d != nullptr && d->objectName() == "dlgPrintCancel")
        d->findChild<QPushButton*>()->click();
  };
  // False reports the cancel. The hook pressed Cancel during page 1, and page 2 is not printed.
  EXPECT_FALSE(PrintOnPrinter(report_, doc, true, &job));
  EXPECT_EQ(printed, 1);
  EXPECT_TRUE(static_cast<bool>(job.OnPage));  // the caller's hook is its own again

  // A setup that declines prints nothing.
  SetPrinterSetup([&](QPrinter&, const TReport&) { return false; });
  // The setup's false becomes the result of Print, the same result as for a cancelled print.
  EXPECT_FALSE(report_.Print());
  SetPrinterSetup(std::move(old));
  // The full print and the cancelled one each asked the setup once. The declining setup does not
  // count its call.
  EXPECT_EQ(setups, 2);
}

}  // namespace
}  // namespace brask::ui::report
