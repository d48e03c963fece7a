// TReport: one report object. It holds the name of its template file and
// the template loaded from it, the data it walks (the main rows and named
// extra sources), the event handlers the program binds to the template's
// band and element names, and where the next run goes: the screen (the
// preview window), a printer, or a PDF file.
//
// A caller prints a report in four steps:
//   report.TemplateFileName = path;        // e.g. through CheckReportFile
//   report.LoadTemplate();                 // throws EReportTemplateError
//   report.SetData(&rows);                 // IReportData, e.g. a query's
//   report.Device = TReportDevice::PdfFile; report.OutputFile = "x.pdf";
//   report.Print();
// Event handlers see a run through TReportContext; what they change there
// (a band hidden, a height) lasts for that run only, so the template loaded
// stays as it was read.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <string>

#include "platform/dataset/value_types.h"
#include "platform/dataset/variant.h"
#include "ui/report/format/report_template.h"

namespace brask::ui::report {

class IReportData;
class TfrmMyprevue;
class TReport;

enum class TReportDevice { Screen, Printer, PdfFile };
enum class TZoomMode { WholePage, PageWidth, Percent };

// What an event handler may read and change while a report runs.
class TReportContext {
 public:
  virtual ~TReportContext() = default;
  virtual const TReport& Report() const = 0;
  // The run's own copy of the template.
  virtual TReportTemplate& Template() = 0;
  // By name, without regard to case; nullptr when the template has none.
  TElement* Element(const QString& name) { return Template().FindElement(name); }
  TBand* Band(const QString& name) { return Template().FindBand(name); }
  // A field of the row being printed ("name") or of an extra source
  // ("source.name"); Null when there is no such field.
  virtual data::TVariant Value(const QString& field) const = 0;
  // A variable element's value; 0 for a name that is no variable.
  virtual double Variable(const QString& name) const = 0;
  virtual void SetVariable(const QString& name, double value) = 0;
  // The text a memo element shows from now on (one line per "\n").
  virtual void SetMemoText(const QString& name, const QString& text) = 0;
  // The page being filled, from 1.
  virtual int PageNumber() const = 0;
};

using TReportHandler = std::function<void(TReportContext&)>;
// text holds what the element would show; the handler may change it.
using TGetTextHandler = std::function<void(TReportContext&, QString& text)>;
// visible is true; the handler may clear it for this one printing.
using TPrintHandler = std::function<void(TReportContext&, bool& visible)>;

struct TRenderOptions {
  QString DateFormat = QStringLiteral("dd/mm/yyyy");  // field dates and "Date:" when no mask
  data::TDateTime Today = 0;                          // 0: the current date when the run starts
};

class TReport {
 public:
  explicit TReport(std::string name) : name_(std::move(name)) {}
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  const std::string& Name() const { return name_; }

  // --- Template ---
  std::string TemplateFileName;
  // Reads TemplateFileName (LoadReportTemplate); on failure the template
  // held before stays.
  void LoadTemplate();
  void SetTemplate(TReportTemplate value);
  bool TemplateLoaded() const { return loaded_; }
  const TReportTemplate& Template() const { return template_; }

  // --- Data (not owned; they must outlive the runs) ---
  void SetData(IReportData* rows) { data_ = rows; }
  IReportData* Data() const { return data_; }
  // name (without regard to case) is what fields write before the ".".
  void SetSource(const QString& name, IReportData* source);
  const std::map<QString, IReportData*>& Sources() const { return sources_; }

  // --- Events, bound by band and element names ---
  TReportHandler BeforePrint;
  void OnBeforeGenerate(const QString& band, TReportHandler handler);
  void OnGetText(const QString& element, TGetTextHandler handler);
  void OnPrint(const QString& element, TPrintHandler handler);
  std::function<void(TfrmMyprevue&)> OnPreviewFormCreate;
  const TReportHandler* BeforeGenerateHandler(const QString& band) const;
  const TGetTextHandler* GetTextHandler(const QString& element) const;
  const TPrintHandler* PrintHandler(const QString& element) const;

  // --- Output ---
  TReportDevice Device = TReportDevice::Screen;
  std::string OutputFile;        // PdfFile
  bool ShowPrintDialog = true;   // Printer: ask which printer first
  bool ShowCancelDialog = false; // Printer: a window with Cancel while printing
  bool PreviewMaximized = true;
  TZoomMode PreviewZoom = TZoomMode::PageWidth;
  TRenderOptions Options;

  // Runs the report on Device (loading the template first when none is
  // loaded yet). Screen shows the preview until it is closed; Printer asks
  // for the printer (unless ShowPrintDialog is off) and prints; PdfFile
  // writes OutputFile whole or not at all. False when the user cancelled.
  // Failures (a bad template, a data error, a file that cannot be
  // written) throw; nothing is shown for them here.
  bool Print();

 private:
  std::string name_;
  TReportTemplate template_;
  bool loaded_ = false;
  IReportData* data_ = nullptr;
  std::map<QString, IReportData*> sources_;
  std::map<QString, TReportHandler> before_generate_;
  std::map<QString, TGetTextHandler> get_text_;
  std::map<QString, TPrintHandler> on_print_;
};

}  // namespace brask::ui::report
