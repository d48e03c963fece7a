/*
 * Sends a document's pages to a PDF file or a printer, painting both through PaintReportPage with
 * a scale taken from the device's resolution. PrintOnPrinter readies the printer by the installed
 * hook or the dialog, adds the cancel window when asked, and leaves the page loop to
 * PrintDocument. Cancelling is a flag in the job: the loop reads it before each page and handles
 * window events after each, which is when a click can set it.
 */
#include "ui/report/report_devices.h"

#include <QCoreApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>
#include <memory>
#include <stdexcept>

#include "ui/report/report.h"
#include "ui/report/report_document.h"
#include "ui/report/report_preview.h"

namespace brask::ui::report {

namespace {

// The hook is made on first use, so it can be installed at any point of the program's start.
TPrinterSetup& SetupHook() {
  static TPrinterSetup hook;
  return hook;
}

TPreviewer& PreviewHook() {
  static TPreviewer hook;
  return hook;
}

QPageSize PageSizeOf(const TPageSetup& page) {
  return QPageSize(page.Paper == TPaper::A4 ? QPageSize::A4 : QPageSize::Letter);
}

QPageLayout::Orientation OrientationOf(const TPageSetup& page) {
  return page.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
}

}  // namespace

void WritePdf(TReportDocument& doc, const std::string& path) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("Cannot write the file " + path + ": " + file.errorString().toStdString());
  doc.EnsurePage(0);
  const TPageSetup& page = doc.PageSetup();
  {
    // The writer and painter end with this block, so both are done with the file before it is
    // committed. A throw in here skips the commit, and QSaveFile then drops its temporary file.
    QPdfWriter writer(&file);
    writer.setCreator(QStringLiteral("QUILM Brask"));
    writer.setPageSize(PageSizeOf(page));
    writer.setPageOrientation(OrientationOf(page));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer)) throw std::runtime_error("Cannot write the file " + path + ": no PDF page");
    // Dots per inch over 25.4 mm per inch: at 300 dpi a millimetre is about 11.8 pixels.
    const double pxPerMm = writer.resolution() / 25.4;
    // Pages are made as they are written, until EnsurePage finds no page i. The painter starts on
    // the first page, so newPage is called only from the second on.
    for (int i = 0; doc.EnsurePage(i); ++i) {
      if (i > 0) writer.newPage();
      PaintReportPage(painter, doc, i, pxPerMm);
    }
    painter.end();
  }
  if (!file.commit())
    throw std::runtime_error("Cannot write the file " + path + ": " + file.errorString().toStdString());
}

bool PrintDocument(TReportDocument& doc, QPrinter& printer, TPrintJob& job) {
  const int count = doc.PageCount();
  const TPageSetup& page = doc.PageSetup();
  // Full page puts the origin at the paper's corner instead of the printable area's, matching the
  // zero margins of the PDF.
  printer.setFullPage(true);
  printer.setPageSize(PageSizeOf(page));
  printer.setPageOrientation(OrientationOf(page));
  QPainter painter;
  if (!painter.begin(&printer)) throw std::runtime_error("The printer cannot start printing");
  const double pxPerMm = printer.resolution() / 25.4;
  for (int i = 0; i < count; ++i) {
    // A click handled after page 2 stops the run before page 3; one handled after the last page
    // comes too late, and the result is true.
    if (job.Cancelled()) {
      printer.abort();
      painter.end();
      return false;
    }
    if (i > 0) printer.newPage();
    PaintReportPage(painter, doc, i, pxPerMm);
    if (job.OnPage) job.OnPage(i + 1, count);
    // Lets the cancel window and the preview's Close button be clicked.
    QCoreApplication::processEvents();
  }
  painter.end();
  return true;
}

TPrinterSetup SetPrinterSetup(TPrinterSetup setup) {
  std::swap(SetupHook(), setup);
  return setup;
}

TPreviewer SetPreviewer(TPreviewer previewer) {
  std::swap(PreviewHook(), previewer);
  return previewer;
}

const TPrinterSetup& PrinterSetup() { return SetupHook(); }
const TPreviewer& Previewer() { return PreviewHook(); }

bool PrintOnPrinter(TReport& report, TReportDocument& doc, bool showCancel, TPrintJob* job) {
  doc.EnsurePage(0);
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageSize(PageSizeOf(doc.PageSetup()));
  printer.setPageOrientation(OrientationOf(doc.PageSetup()));
  // An installed hook decides alone: ShowPrintDialog is not looked at here, though the hook gets
  // the report and may read it.
  if (const TPrinterSetup& setup = PrinterSetup()) {
    if (!setup(printer, report)) return false;
  } else if (report.ShowPrintDialog) {
    QPrintDialog dialog(&printer);
    if (dialog.exec() != QDialog::Accepted) return false;
  }
  TPrintJob own;
  TPrintJob& run = job != nullptr ? *job : own;
  // The caller's page hook is put back however the print ends.
  struct TRestore {
    TPrintJob& Job;
    std::function<void(int, int)> Saved;
    ~TRestore() { Job.OnPage = std::move(Saved); }
  } restore{run, run.OnPage};
  std::unique_ptr<QProgressDialog> cancel;
  if (showCancel) {
    const int count = doc.PageCount();
    cancel = std::make_unique<QProgressDialog>(QStringLiteral("Printing ..."), QStringLiteral("Cancel"), 0, count);
    cancel->setObjectName(QStringLiteral("dlgPrintCancel"));
    cancel->setWindowTitle(QStringLiteral("Printing"));
    cancel->setMinimumDuration(0);
    // Without these two the dialog would reset and hide itself on reaching its maximum, which is
    // the last page.
    cancel->setAutoClose(false);
    cancel->setAutoReset(false);
    QObject::connect(cancel.get(), &QProgressDialog::canceled, [&run] { run.Cancel(); });
    // The caller's hook is copied before being replaced, so it still runs after the window is
    // updated. The new hook refers to the local cancel, so it must not stay in the caller's job
    // after this function; restore sees to that.
    auto chained = run.OnPage;
    run.OnPage = [&cancel, chained](int page, int pages) {
      cancel->setValue(page);
      cancel->setLabelText(QStringLiteral("Printing page %1 of %2").arg(page).arg(pages));
      if (chained) chained(page, pages);
    };
    cancel->show();
  }
  return PrintDocument(doc, printer, run);
}

}  // namespace brask::ui::report
