/*
 * Takes a report from its loaded template to its device: Print makes one document of the report
 * and hands it to the PDF writer, the printer or the preview. Handlers and extra sources sit in
 * maps whose keys are lower-cased on binding, and the handler lookups lower-case the name they are
 * given, so both ends must keep doing it. Binding a name again replaces what it held.
 */
#include "ui/report/report.h"

#include "ui/report/format/report_template_parser.h"
#include "ui/report/report_devices.h"
#include "ui/report/report_document.h"
#include "ui/report/report_preview.h"

namespace brask::ui::report {

namespace {

template <typename Map>
const typename Map::mapped_type* Find(const Map& map, const QString& name) {
  // The pointer returned leads into the map; binding the same name again changes the function
  // behind it instead of moving it.
  if (name.isEmpty() || map.empty()) return nullptr;
  auto it = map.find(name.toLower());
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void TReport::LoadTemplate() {
  // A throw here skips both assignments, so loaded_ is set only once template_ holds a whole
  // template.
  template_ = LoadReportTemplate(TemplateFileName);
  loaded_ = true;
}

void TReport::SetTemplate(TReportTemplate value) {
  template_ = std::move(value);
  loaded_ = true;
}

void TReport::SetSource(const QString& name, IReportData* source) { sources_[name.toLower()] = source; }

void TReport::OnBeforeGenerate(const QString& band, TReportHandler handler) {
  before_generate_[band.toLower()] = std::move(handler);
}

void TReport::OnGetText(const QString& element, TGetTextHandler handler) {
  get_text_[element.toLower()] = std::move(handler);
}

void TReport::OnPrint(const QString& element, TPrintHandler handler) { on_print_[element.toLower()] = std::move(handler); }

const TReportHandler* TReport::BeforeGenerateHandler(const QString& band) const { return Find(before_generate_, band); }
const TGetTextHandler* TReport::GetTextHandler(const QString& element) const { return Find(get_text_, element); }
const TPrintHandler* TReport::PrintHandler(const QString& element) const { return Find(on_print_, element); }

bool TReport::Print() {
  if (!loaded_) LoadTemplate();
  TReportDocument doc(*this);
  switch (Device) {
    case TReportDevice::PdfFile:
      WritePdf(doc, OutputFile);
      return true;
    case TReportDevice::Printer:
      return PrintOnPrinter(*this, doc, ShowCancelDialog);
    case TReportDevice::Screen:
      break;
  }
  // Page 0 is made before the previewer or the window runs, as both are given a document with its
  // first page ready.
  doc.EnsurePage(0);
  if (const TPreviewer& previewer = Previewer()) {
    previewer(*this, doc);
  } else {
    TfrmMyprevue preview(*this, doc);
    preview.exec();
  }
  return true;
}

}  // namespace brask::ui::report
