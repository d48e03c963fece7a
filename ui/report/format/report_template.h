// TReportTemplate: one report layout as read from a template file. A
// report is a page set-up, an optional page header printed at the top of
// every page, groups (outermost first) that break on a field and print a
// header before and a footer after each run of equal values, a detail
// band printed once per data row (optionally in columns, as labels are),
// and a summary printed once after the last row.
//
// Every position and size is in millimetres. A band's elements are placed
// relative to the band's top-left corner, which lies on the page's left
// margin (or on a column's left edge for a detail band in columns).
//
// Names bind a template to the program: the event handlers a report
// carries are looked up by the names of bands and elements (compared
// without regard to case), so a template may change the layout freely as
// long as it keeps the names.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace brask::ui::report {

enum class TPaper { Letter, A4 };
enum class TAlign { Left, Center, Right };

enum class TElementType {
  Label,     // fixed text
  Field,     // a data field of the current row
  Memo,      // multi-line text: a field, or lines set by an event
  Line,      // a line from (x, y) to (x + width, y + height)
  Variable,  // a value the report keeps: counted, summed, set by events
  System,    // the current date or the page number
};

// What a variable computes from the rows.
enum class TCalc {
  None,   // only what event handlers set
  Count,  // rows so far (since its reset group began)
  Sum,    // total of a numeric field
  Value,  // the current row's fields joined by one blank (empty ones left out)
};

enum class TSystemValue { Date, Page };

struct TFontSpec {
  QString Family = QStringLiteral("DejaVu Sans");
  double Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool operator==(const TFontSpec&) const = default;
};

struct TElement {
  TElementType Type = TElementType::Label;
  QString Name;  // may be empty (nothing binds to it)
  double X = 0, Y = 0, Width = 0, Height = 0;
  TFontSpec Font;
  TAlign Align = TAlign::Left;
  bool Visible = true;
  QString Text;          // Label: the text
  QString Field;         // Field, Memo, Variable (Sum): "name" or "source.name"
  QStringList Fields;    // Variable (Value)
  QString Format;        // display mask of numbers and dates
  bool Stretch = false;  // Memo: the band grows to show every line
  double Weight = 0.2;   // Line: thickness
  TCalc Calc = TCalc::None;
  QString Reset;  // Variable: the group whose new run sets it back to 0
  TSystemValue System = TSystemValue::Date;
};

struct TBand {
  QString Name;
  double Height = 0;
  bool Visible = true;
  // Detail band only: the left edges of the columns, in millimetres from
  // the page's left edge; rows are filled left to right. Empty: one column
  // on the left margin.
  std::vector<double> Columns;
  std::vector<TElement> Elements;
};

struct TGroup {
  QString Name;
  QString BreakField;  // a new run begins where its text changes
  TBand Header;
  TBand Footer;
};

struct TPageSetup {
  TPaper Paper = TPaper::Letter;
  bool Landscape = false;
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;

  double Width() const;   // of the sheet as printed (orientation applied)
  double Height() const;
  double PrintableWidth() const { return Width() - MarginLeft - MarginRight; }
  double PrintableHeight() const { return Height() - MarginTop - MarginBottom; }
};

struct TReportTemplate {
  QString Name;  // the report object it was made for ("ppList")
  TPageSetup Page;
  TBand PageHeader;
  std::vector<TGroup> Groups;
  TBand Detail;
  TBand Summary;

  // By name, without regard to case; nullptr when there is none.
  TElement* FindElement(const QString& name);
  TBand* FindBand(const QString& name);
  const TElement* FindElement(const QString& name) const;
  const TBand* FindBand(const QString& name) const;
  // Every band in printing order: page header, group headers (outermost
  // first), detail, group footers (innermost first), summary.
  std::vector<TBand*> Bands();
  std::vector<const TBand*> Bands() const;
};

// Sheet sizes in millimetres (portrait).
double PaperWidth(TPaper paper);
double PaperHeight(TPaper paper);

}  // namespace brask::ui::report
