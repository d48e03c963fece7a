// The preview window driven with QTest keys and clicks offscreen: pages
// made on demand, the page edit, the percentage edit and the zoom
// buttons, the paging and scrolling keys, the wheel, and Close while the
// report prints. Writes report_preview.png into the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <string>

#include "tests/ui/report/report_test_support.h"
#include "ui/report/format/report_template_parser.h"
#include "ui/report/report.h"
#include "ui/report/report_data.h"
#include "ui/report/report_devices.h"
#include "ui/report/report_document.h"
#include "ui/report/report_preview.h"

namespace brask::ui::report {
namespace {

using namespace testing;
using data::TVariant;

// The page numbers in the tests rest on this layout: with the 100 rows of the fixture, a header of
// 14 and rows of 6 fill three pages. The header label occurs once a page, so its occurrences in a
// printed PDF count the pages.
const char kTemplate[] = R"({
  "report": "ppPages", "version": 1,
  "pageHeader": {"name": "hdr", "height": 14, "elements": [
    {"type": "label", "text": "Preview Test Report", "x": 0, "y": 0, "width": 120, "height": 8,
     "font": {"size": 16, "bold": true}},
    {"type": "label", "text": "Page:", "x": 150, "y": 0, "width": 12, "height": 5},
    {"type": "system", "value": "page", "x": 163, "y": 0, "width": 20, "height": 5},
    {"type": "line", "x": 0, "y": 12, "width": 195.9, "height": 0}]},
  "detail": {"name": "det", "height": 6, "elements": [
    {"type": "field", "field": "name", "x": 5, "y": 0, "width": 80, "height": 5},
    {"type": "field", "field": "amount", "format": "###,##0.00", "x": 100, "y": 0, "width": 40, "height": 5,
     "align": "right"}]}
})";

// Holds what the preview tests share: a report with its template and 100 rows in memory. A test
// builds a TReportDocument on the report, which makes the pages, and a TfrmMyprevue on both, which
// shows them. The two are local to the test, so they go before the report and its rows.
class ReportPreview : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (int i = 1; i <= 100; ++i) rows_.Add({TVariant("Row " + std::to_string(i)), TVariant(i * 1.5)});
    report_.SetTemplate(ParseReportTemplate(kTemplate, "pages.rtm"));
    report_.SetData(&rows_);
    // A maximized window would take its size from the screen, and the tests set 900 by 700
    // themselves.
    report_.PreviewMaximized = false;
  }
  void TearDown() override {
    // The printer setup is shared by the whole process and a test's lambda refers to its local
    // variables. Clearing it here also covers a test that an ASSERT ended early.
    SetPrinterSetup({});
    TempFolderTest::TearDown();
  }

  // The names are those of the template's fields, and Add gives the values in the same order.
  TMemoryReportData rows_{{"name", "amount"}};
  TReport report_{"ppPages"};
};

TEST_F(ReportPreview, OpensOnTheFirstPageAndTheKeysAndEditsMoveBetweenPages) {
  TReportDocument doc(report_);
  TfrmMyprevue preview(report_, doc);
  preview.resize(900, 700);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  // Only the page shown has been made.
  EXPECT_EQ(doc.PagesReady(), 1);
  EXPECT_EQ(preview.windowTitle(), "Print Preview");
  EXPECT_EQ(preview.mskPreviewPage->text(), "1");
  // The total is left out because the end of the report has not been reached. Once it has, the
  // text becomes "Page 3 of 3".
  EXPECT_EQ(preview.statusBar->currentMessage(), "Page 1");
  EXPECT_TRUE(preview.spbAutoSearch->isHidden());
  EXPECT_TRUE(preview.spbPreviewWidth->isChecked());

  // "3" and Enter in the page edit.
  preview.mskPreviewPage->setFocus();
  // Selects the "1" in the edit so that the typed digit replaces it instead of being added to it.
  preview.mskPreviewPage->selectAll();
  QTest::keyClicks(preview.mskPreviewPage, "3");
  QTest::keyClick(preview.mskPreviewPage, Qt::Key_Return);
  // PageIndex counts from 0 and the edit from 1, so "3" leads to index 2.
  EXPECT_EQ(preview.Viewer()->PageIndex(), 2);
  EXPECT_EQ(preview.mskPreviewPage->text(), "3");
  EXPECT_TRUE(preview.isVisible());  // Enter went to the edit, not to the window
  // Lets waiting layout and paint events run before the picture is taken.
  QApplication::processEvents();
  const std::string png = std::string(BRASK_BUILD_DIR) + "/report_preview.png";
  ASSERT_TRUE(preview.grab().save(QString::fromStdString(png)));

  // A page past the end goes to the last one.
  preview.mskPreviewPage->selectAll();
  QTest::keyClicks(preview.mskPreviewPage, "99");
  QTest::keyClick(preview.mskPreviewPage, Qt::Key_Enter);
  // To find that there is no page 99, the document has to be made to its end. The viewer then
  // stays on the last page, index 2.
  EXPECT_EQ(preview.Viewer()->PageIndex(), 2);
  EXPECT_EQ(doc.PageCount(), 3);
  EXPECT_EQ(preview.statusBar->currentMessage(), "Page 3 of 3");

  // The paging keys, from the window and from either edit.
  struct Step {
    QWidget* target;
    Qt::Key key;
    int page;
  };
  // The steps start from index 2 and build on each other. The third stays at 0 because there is no
  // page before the first, and the fifth stays at 2 because there is none after the last.
  for (const Step& s : {Step{preview.Viewer(), Qt::Key_PageUp, 1}, Step{preview.mskPreviewPercentage, Qt::Key_PageUp, 0},
                        Step{preview.mskPreviewPage, Qt::Key_PageUp, 0}, Step{preview.Viewer(), Qt::Key_End, 2},
                        Step{preview.Viewer(), Qt::Key_PageDown, 2}, Step{preview.mskPreviewPage, Qt::Key_Home, 0},
                        Step{preview.Viewer(), Qt::Key_PageDown, 1}}) {
    // Control makes these keys change pages. Without it, Page Up and Page Down scroll within the
    // page.
    QTest::keyClick(s.target, s.key, Qt::ControlModifier);
    EXPECT_EQ(preview.Viewer()->PageIndex(), s.page) << s.key;
    EXPECT_EQ(preview.mskPreviewPage->text().toInt(), s.page + 1);
  }
  // The buttons do the same.
  QTest::mouseClick(preview.spbPreviewLast, Qt::LeftButton);
  EXPECT_EQ(preview.Viewer()->PageIndex(), 2);
  QTest::mouseClick(preview.spbPreviewFirst, Qt::LeftButton);
  QTest::mouseClick(preview.spbPreviewNext, Qt::LeftButton);
  EXPECT_EQ(preview.Viewer()->PageIndex(), 1);
  QTest::mouseClick(preview.spbPreviewPrior, Qt::LeftButton);
  EXPECT_EQ(preview.Viewer()->PageIndex(), 0);

  // Esc closes.
  QTest::keyClick(preview.Viewer(), Qt::Key_Escape);
  EXPECT_FALSE(preview.isVisible());
}

TEST_F(ReportPreview, ZoomButtonsAndThePercentageEdit) {
  TReportDocument doc(report_);
  TfrmMyprevue preview(report_, doc);
  preview.resize(900, 700);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  // The percentage that fits the page's width depends on the window, so it is remembered for
  // comparison instead of being written as a number.
  const int width = preview.Viewer()->ZoomPercent();

  QTest::mouseClick(preview.spbPreviewWhole, Qt::LeftButton);
  // Showing the whole page means that its height must fit too, which in this window needs a
  // smaller zoom than fitting the width.
  EXPECT_LT(preview.Viewer()->ZoomPercent(), width);
  EXPECT_TRUE(preview.spbPreviewWhole->isChecked());
  EXPECT_FALSE(preview.spbPreviewWidth->isChecked());
  EXPECT_EQ(preview.mskPreviewPercentage->text(), QStringLiteral("%1 %").arg(preview.Viewer()->ZoomPercent()));

  QTest::mouseClick(preview.spbPreview100Percent, Qt::LeftButton);
  EXPECT_EQ(preview.mskPreviewPercentage->text(), "100 %");
  EXPECT_TRUE(preview.spbPreview100Percent->isChecked());
  EXPECT_FALSE(preview.spbPreviewWhole->isChecked());

  QTest::mouseClick(preview.spbPreviewWidth, Qt::LeftButton);
  EXPECT_EQ(preview.Viewer()->ZoomPercent(), width);

  // Typed percentages: a number, letters (100 %), out of range (kept within).
  struct Typed {
    const char* text;
    const char* shown;
  };
  // "abc" and the empty text hold no number and give 100. The percent sign after 75 is accepted,
  // and 3 is raised to the lowest zoom, 10.
  for (const Typed& t : {Typed{"250", "250 %"}, Typed{"abc", "100 %"}, Typed{"75 %", "75 %"}, Typed{"3", "10 %"},
                         Typed{"", "100 %"}}) {
    preview.mskPreviewPercentage->selectAll();
    // Clears the edit before typing. For the empty text keyClicks sends no keys, so without this
    // the previous percentage would still be there when Return is pressed.
    QTest::keyClick(preview.mskPreviewPercentage, Qt::Key_Delete);
    QTest::keyClicks(preview.mskPreviewPercentage, t.text);
    QTest::keyClick(preview.mskPreviewPercentage, Qt::Key_Return);
    EXPECT_EQ(preview.mskPreviewPercentage->text().toStdString(), t.shown) << t.text;
    // A typed percentage puts the viewer in Percent mode, and none of the three zoom buttons stays
    // checked, not even the 100 % button when the result is 100.
    EXPECT_EQ(preview.Viewer()->ZoomMode(), TZoomMode::Percent);
    EXPECT_FALSE(preview.spbPreviewWhole->isChecked() || preview.spbPreviewWidth->isChecked() ||
                 preview.spbPreview100Percent->isChecked());
  }
}

TEST_F(ReportPreview, KeysAndTheWheelScrollThePage) {
  TReportDocument doc(report_);
  TfrmMyprevue preview(report_, doc);
  preview.resize(900, 700);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  // Makes the page larger than the window in both directions. The two ASSERTs below confirm that
  // there is enough room to scroll.
  preview.Viewer()->SetZoomPercent(300);
  QScrollBar* v = preview.Viewer()->verticalScrollBar();
  QScrollBar* h = preview.Viewer()->horizontalScrollBar();
  const int height = preview.Viewer()->viewport()->height();
  const int width = preview.Viewer()->viewport()->width();
  // The keys go down as far as two viewport heights. A smaller range would stop them at the
  // maximum and the exact values below would not hold.
  ASSERT_GT(v->maximum(), 3 * height);
  ASSERT_GT(h->maximum(), width);

  QTest::keyClick(preview.Viewer(), Qt::Key_PageDown);
  EXPECT_EQ(v->value(), height);
  QTest::keyClick(preview.Viewer(), Qt::Key_Down);
  // The Down key moves a full viewport height, as Page Down does, and not a single line.
  EXPECT_EQ(v->value(), 2 * height);
  QTest::keyClick(preview.Viewer(), Qt::Key_Up);
  EXPECT_EQ(v->value(), height);
  QTest::keyClick(preview.Viewer(), Qt::Key_Right);
  EXPECT_EQ(h->value(), std::min(width, h->maximum()));
  QTest::keyClick(preview.Viewer(), Qt::Key_Left);
  EXPECT_EQ(h->value(), 0);
  QTest::keyClick(preview.Viewer(), Qt::Key_PageUp);
  EXPECT_EQ(v->value(), 0);

  // One notch down (delta -120) moves 24 pixels.
  const QPointF at(50, 50);
  // The pixel delta is empty, so the angle delta of -120 is what the viewer has to go by.
  QWheelEvent wheel(at, preview.Viewer()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Sent to the viewport, the child of a scroll area that receives the wheel. The bar stands at 0
  // after Page Up, so the value below is the whole movement.
  QApplication::sendEvent(preview.Viewer()->viewport(), &wheel);
  EXPECT_EQ(v->value(), 24);
  // The page stays where it is.
  EXPECT_EQ(preview.Viewer()->PageIndex(), 0);
}

// Close has two meanings: during a print it cancels the print and leaves the window open, and
// otherwise it closes the window. The test uses both on the same window, with a full print in
// between.
TEST_F(ReportPreview, CloseWhilePrintingCancelsThePrintAndKeepsTheWindow) {
  const std::string pdf = Path("printed.pdf");
  // Sends the print to a PDF file, so no printer is needed. Returning true lets the print go on.
  SetPrinterSetup([&](QPrinter& printer, const TReport&) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  TReportDocument doc(report_);
  TfrmMyprevue preview(report_, doc);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));

  int printed = 0;
  bool disabled = false;
  QString closeText;
  // Runs while the click on Print is still being handled. The edits and the caption are copied
  // here because they are back to normal once the print has ended.
  preview.OnPagePrinted = [&](int page, int) {
    printed = page;
    disabled = !preview.mskPreviewPage->isEnabled() && !preview.mskPreviewPercentage->isEnabled();
    closeText = preview.spbPreviewClose->text();
    QTest::mouseClick(preview.spbPreviewClose, Qt::LeftButton);
  };
  QTest::mouseClick(preview.spbPreviewPrint, Qt::LeftButton);
  // Close was clicked during the call for page 1, so no call for page 2 follows.
  EXPECT_EQ(printed, 1);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(closeText, "Cancel");
  EXPECT_TRUE(preview.isVisible());
  EXPECT_FALSE(preview.Printing());
  EXPECT_EQ(preview.spbPreviewClose->text(), "Close");
  EXPECT_TRUE(preview.mskPreviewPage->isEnabled());
  EXPECT_EQ(preview.statusBar->currentMessage(), "Printing cancelled");

  // Printed to the end, every page reaches the printer.
  preview.OnPagePrinted = [&](int page, int) { printed = page; };
  QTest::mouseClick(preview.spbPreviewPrint, Qt::LeftButton);
  EXPECT_EQ(printed, 3);
  EXPECT_EQ(Occurrences(PdfText(pdf), "Preview Test Report"), 3);

  QTest::mouseClick(preview.spbPreviewClose, Qt::LeftButton);
  EXPECT_FALSE(preview.isVisible());
}

TEST_F(ReportPreview, PrintingToTheScreenOpensThePreviewModally) {
  report_.Device = TReportDevice::Screen;
  // Differs on purpose from the zoom expected below: after MaximizePreview the window shows the
  // page width although the report asked for the whole page.
  report_.PreviewZoom = TZoomMode::WholePage;
  bool created = false;
  report_.OnPreviewFormCreate = [&](TfrmMyprevue& preview) {
    created = true;
    MaximizePreview(preview);
  };
  bool seen = false;
  // Queued before Print, which does not return while the modal window is open. The timer fires
  // inside that window's event loop and closes it, and without that the test would hang.
  QTimer::singleShot(0, [&] {
    auto* preview = dynamic_cast<TfrmMyprevue*>(QApplication::activeModalWidget());
    ASSERT_NE(preview, nullptr);
    // An ASSERT in a lambda leaves only the lambda, so the flag tells the test whether this point
    // was reached.
    seen = true;
    EXPECT_TRUE(preview->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(preview->Viewer()->ZoomMode(), TZoomMode::PageWidth);
    preview->spbPreviewClose->click();
  });
  EXPECT_TRUE(report_.Print());
  EXPECT_TRUE(created);
  EXPECT_TRUE(seen);

  // A previewer installed in its place gets the document with its first page.
  int pages = 0;
  // The installed function runs instead of the window, so this Print needs no timer to end it. The
  // value 1 shows that the first page is made before the previewer is called.
  TPreviewer old = SetPreviewer([&](TReport&, TReportDocument& doc) { pages = doc.PagesReady(); });
  EXPECT_TRUE(report_.Print());
  EXPECT_EQ(pages, 1);
  // Puts the earlier previewer back, since the one installed above refers to the local variable
  // pages.
  SetPreviewer(std::move(old));
}

// The two parsers treat bad text differently: a page that is no number gives an empty optional,
// while a percentage falls back to 100.
TEST(ReportPreviewText, PageAndPercentageTexts) {
  EXPECT_EQ(ParsePreviewPage("12"), 12);
  EXPECT_EQ(ParsePreviewPage(" 7 "), 7);
  EXPECT_FALSE(ParsePreviewPage("x").has_value());
  EXPECT_FALSE(ParsePreviewPage("").has_value());
  EXPECT_EQ(ParsePreviewPercentage("150 %"), 150);
  EXPECT_EQ(ParsePreviewPercentage("zoom"), 100);
  // 0 is a number, so it does not fall back to 100 but is raised to the minimum. The nine-digit
  // value below is cut to the maximum in the same way.
  EXPECT_EQ(ParsePreviewPercentage("0"), kMinZoomPercent);
  EXPECT_EQ(ParsePreviewPercentage("123456789"), kMaxZoomPercent);
}

}  // namespace
}  // namespace brask::ui::report
