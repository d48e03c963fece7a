// TReportDocument: the pages of one run of a report. Pages are made on
// demand, in order, by one walk over the rows (the preview asks for the
// first page only, a printer or PDF file for each in turn); each page is a
// list of texts and lines placed in millimetres, painted on any device by
// PaintReportPage. Text is measured and broken into lines once, here, so
// every device shows the same lines.
//
// The run starts with the first request: the template is copied from the
// report, BeforePrint runs, the rows are walked from the first. Band
// events, text requests and print events run as their bands are made.
// REQUIRES: a QGuiApplication (fonts); the report and its data outlive the
// document, and the data is not moved by anyone else meanwhile.
#pragma once

#include <QPointF>
#include <QString>
#include <memory>
#include <vector>

#include "ui/report/format/report_template.h"

class QPainter;

namespace brask::ui::report {

class TReport;

struct TDrawItem {
  enum class TKind : uint8_t { Text, Line };
  TKind Kind = TKind::Text;
  int Font = 0;          // Text: index into the document's fonts
  double X = 0, Y = 0;   // Text: start of the baseline; Line: start
  double X2 = 0, Y2 = 0; // Line: end
  double Weight = 0;     // Line: thickness
  QString Text;
};

struct TReportPage {
  std::vector<TDrawItem> Items;
};

class TReportDocument {
 public:
  explicit TReportDocument(TReport& report);
  ~TReportDocument();
  TReportDocument(const TReportDocument&) = delete;
  TReportDocument& operator=(const TReportDocument&) = delete;

  // Makes pages until page index (from 0) exists; false when the report
  // has fewer pages. Exceptions from the data or a handler propagate; the
  // document is then complete with the pages made so far.
  bool EnsurePage(int index);
  // Makes every page; their number (at least 1).
  int PageCount();
  int PagesReady() const;
  bool Complete() const;
  // REQUIRES: index < PagesReady().
  const TReportPage& Page(int index) const;
  // Valid once the first page was asked for.
  const TPageSetup& PageSetup() const;
  const std::vector<TFontSpec>& Fonts() const;

 private:
  class TGenerator;
  std::unique_ptr<TGenerator> generator_;
};

// Paints page index of doc with its top-left corner at origin (device
// pixels), pixelsPerMm device pixels to the millimetre.
void PaintReportPage(QPainter& painter, const TReportDocument& doc, int index, double pixelsPerMm,
                     QPointF origin = {});

}  // namespace brask::ui::report
