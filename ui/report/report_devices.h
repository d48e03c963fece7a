// The devices a report document goes to: a PDF file, a printer, and the
// preview window; plus the two process-wide hooks through which the
// program (and tests) choose what a run on the screen or the printer does.
#pragma once

#include <functional>
#include <string>

class QPrinter;

namespace brask::ui::report {

class TReport;
class TReportDocument;

// Writes every page to path through a temporary file that replaces path
// only once all pages are written, so a failure leaves the old file.
// Throws std::runtime_error "Cannot write the file <path>: <reason>".
void WritePdf(TReportDocument& doc, const std::string& path);

// A print in progress that its caller may cancel between two pages (the
// cancel window, the preview's Close button).
class TPrintJob {
 public:
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  // After each page sent to the printer: (page from 1, page count).
  std::function<void(int page, int count)> OnPage;

 private:
  bool cancelled_ = false;
};

// Prints every page of doc (all pages are made first) on printer, whose
// paper is set from the template; window events are processed between
// pages, so a click may cancel. False when cancelled (the printer's job is
// aborted). Throws std::runtime_error when the printer cannot start.
bool PrintDocument(TReportDocument& doc, QPrinter& printer, TPrintJob& job);

// Readies the printer for a run: the print dialog, unless
// report.ShowPrintDialog is off. False cancels the run.
using TPrinterSetup = std::function<bool(QPrinter& printer, const TReport& report)>;
// Shows a run on the screen (the first page is already made): the preview
// window, modally.
using TPreviewer = std::function<void(TReport& report, TReportDocument& doc)>;

// Install a hook and get the one replaced; an empty hook is the default.
TPrinterSetup SetPrinterSetup(TPrinterSetup setup);
TPreviewer SetPreviewer(TPreviewer previewer);
const TPrinterSetup& PrinterSetup();
const TPreviewer& Previewer();

// Prints doc on a printer readied by the installed setup (used by
// TReport::Print and the preview's Print button), with a cancel window
// when showCancel; job may be given by a caller that wants to cancel.
// False when the setup or the user cancelled.
bool PrintOnPrinter(TReport& report, TReportDocument& doc, bool showCancel, TPrintJob* job = nullptr);

}  // namespace brask::ui::report
