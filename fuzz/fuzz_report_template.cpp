// Any bytes as a report template file: the reader either refuses them with
// its own error or returns a layout whose every band fits the page below
// the page header and whose every element fits its band, so the renderer
// can place it. Any other exception, or a layout that breaks those
// bounds, is a finding.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/report/format/report_template_parser.h"

using namespace brask::ui::report;

namespace {

constexpr double kSlack = 0.01;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckBand(const TReportTemplate& t, const TBand& band, bool header) {
  const double room = t.Page.PrintableHeight() - (header ? 0 : t.PageHeader.Height);
  Check(band.Height >= 0 && band.Height <= room + kSlack);
  double width = t.Page.PrintableWidth();
  for (size_t i = 0; i < band.Columns.size(); ++i) {
    Check(band.Columns[i] >= t.Page.MarginLeft - kSlack);
    const double next = i + 1 < band.Columns.size() ? band.Columns[i + 1] : t.Page.Width() - t.Page.MarginRight;
    Check(next > band.Columns[i]);
    width = i == 0 ? next - band.Columns[i] : std::min(width, next - band.Columns[i]);
  }
  Check(band.Elements.size() <= static_cast<size_t>(kMaxBandElements));
  for (const TElement& e : band.Elements) {
    Check(e.X >= 0 && e.Y >= 0 && e.Width >= 0 && e.Height >= 0);
    Check(e.X + e.Width <= width + kSlack);
    Check(e.Y + e.Height <= band.Height + kSlack);
    Check(e.Font.Size >= kMinFontSize && e.Font.Size <= kMaxFontSize);
    Check(e.Name.size() <= kMaxNameLength && e.Text.size() <= kMaxTextLength);
    Check(e.Fields.size() <= static_cast<qsizetype>(kMaxValueFields));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const TReportTemplate t =
        ParseReportTemplate(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), "fuzz.rtm");
    Check(t.Page.PrintableWidth() > 0 && t.Page.PrintableHeight() > 0);
    Check(t.Groups.size() <= static_cast<size_t>(kMaxGroups));
    size_t elements = 0;
    for (const TBand* band : t.Bands()) {
      CheckBand(t, *band, band == &t.PageHeader);
      elements += band->Elements.size();
    }
    Check(elements <= static_cast<size_t>(kMaxReportElements));
    for (const TGroup& g : t.Groups) Check(!g.BreakField.isEmpty());
  } catch (const EReportTemplateError&) {
  }
  return 0;
}
