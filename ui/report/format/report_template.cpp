/*
 * Works out sheet sizes and finds a template's parts by name. Bands() sets the order, and both
 * Find functions search along it, so the first match in printing order wins. The const forms share
 * the code of the others through a cast. The pointers lead into the template itself, so adding
 * groups or elements can invalidate them.
 */
#include "ui/report/format/report_template.h"

namespace brask::ui::report {

double PaperWidth(TPaper paper) { return paper == TPaper::A4 ? 210.0 : 215.9; }
double PaperHeight(TPaper paper) { return paper == TPaper::A4 ? 297.0 : 279.4; }

double TPageSetup::Width() const { return Landscape ? PaperHeight(Paper) : PaperWidth(Paper); }
double TPageSetup::Height() const { return Landscape ? PaperWidth(Paper) : PaperHeight(Paper); }

std::vector<TBand*> TReportTemplate::Bands() {
  std::vector<TBand*> out{&PageHeader};
  for (TGroup& g : Groups) out.push_back(&g.Header);
  out.push_back(&Detail);
  // Runs backwards so that inner groups close first: groups A and B give headers A, B, then
  // footers B, A.
  for (auto g = Groups.rbegin(); g != Groups.rend(); ++g) out.push_back(&g->Footer);
  out.push_back(&Summary);
  return out;
}

std::vector<const TBand*> TReportTemplate::Bands() const {
  std::vector<const TBand*> out;
  for (TBand* b : const_cast<TReportTemplate*>(this)->Bands()) out.push_back(b);
  return out;
}

TElement* TReportTemplate::FindElement(const QString& name) {
  // Unnamed elements would otherwise match an empty name.
  if (name.isEmpty()) return nullptr;
  for (TBand* band : Bands())
    for (TElement& e : band->Elements)
      if (e.Name.compare(name, Qt::CaseInsensitive) == 0) return &e;
  return nullptr;
}

const TElement* TReportTemplate::FindElement(const QString& name) const {
  return const_cast<TReportTemplate*>(this)->FindElement(name);
}

TBand* TReportTemplate::FindBand(const QString& name) {
  if (name.isEmpty()) return nullptr;
  for (TBand* band : Bands())
    if (band->Name.compare(name, Qt::CaseInsensitive) == 0) return band;
  return nullptr;
}

const TBand* TReportTemplate::FindBand(const QString& name) const {
  return const_cast<TReportTemplate*>(this)->FindBand(name);
}

}  // namespace brask::ui::report
