/*
 * Turns a report template and its rows into finished pages of positioned texts and lines, and
 * paints such a page. The first request runs Start; after that Step takes one row at a time,
 * printing the group footers and headers a key change calls for and then the detail band, until
 * Finish closes the run. PrintBand builds items in band coordinates, and Place picks the page and
 * shifts them there. Painting uses the font list and line breaks found while measuring, so it
 * breaks no text itself.
 */
#include "ui/report/report_document.h"

#include <QDate>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "ui/report/display_format.h"
#include "ui/report/report.h"
#include "ui/report/report_data.h"

namespace brask::ui::report {

namespace {

// Text is measured as printed at this resolution; no hinting, so that the
// widths hardly depend on the device that paints it later.
constexpr double kMeasureDpi = 1200;
constexpr double kPxPerMm = kMeasureDpi / 25.4;
constexpr double kEpsilon = 0.001;
// A memo longer than this many characters is cut before it is broken into
// lines; no page shows that much of it anyway.
constexpr qsizetype kMaxMemoChars = 100000;

// Used for measuring and for painting alike; a property set in only one of the two would make
// painted text differ from the widths its lines were broken at.
QFont MakeFont(const TFontSpec& spec, double pointSize) {
  QFont f(spec.Family);
  f.setPointSizeF(pointSize);
  f.setBold(spec.Bold);
  f.setItalic(spec.Italic);
  f.setUnderline(spec.Underline);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// What a Sum adds for a value. Text counts when all of it, apart from outer blanks, is a number
// with a decimal point: " 12.5 " gives 12.5, while "12,5" and "abc" give 0.
double NumberOf(const data::TVariant& v) {
  if (v.IsNumeric()) return v.AsDouble();
  if (v.Kind() == data::varString) {
    bool ok = false;
    const double d = QString::fromStdString(v.AsString()).trimmed().toDouble(&ok);
    return ok ? d : 0;
  }
  return 0;
}

QString Key(const QString& name) { return name.toLower(); }

struct TFontInfo {
  QFont Font;
  QFontMetricsF Metrics;
  double AscentMm;
  double LineMm;
};

// A page number waits for its band's place before its text is known.
struct TPendingPage {
  const TElement* Element;
};

}  // namespace

class TReportDocument::TGenerator final : public TReportContext {
 public:
  // The image is not painted on; it only gives the font metrics their resolution. Qt wants whole
  // dots per metre: 1200 / 0.0254 rounds to 47244.
  explicit TGenerator(TReport& report) : report_(report), measure_(1, 1, QImage::Format_RGB32) {
    const int dpm = static_cast<int>(std::lround(kMeasureDpi / 0.0254));
    measure_.setDotsPerMeterX(dpm);
    measure_.setDotsPerMeterY(dpm);
  }

  // --- TReportContext ---
  const TReport& Report() const override { return report_; }
  // This is the run's copy, so a handler's changes last for the rest of the run. The element lists
  // must not grow or shrink: PrintBand iterates over them and var_elements_ points into them.
  TReportTemplate& Template() override { return t_; }
  // A name with a dot, split at the first one, reads the single row kept from that source; any
  // other name reads the row cur_ points to. Unknown names, and columns beyond the end of a short
  // or still empty row, give Null.
  data::TVariant Value(const QString& field) const override {
    const qsizetype dot = field.indexOf(u'.');
    if (dot >= 0) {
      auto s = sources_.find(Key(field.left(dot)));
      if (s == sources_.end()) return data::TVariant::Null();
      auto f = s->second.Index.find(Key(field.mid(dot + 1)));
      if (f == s->second.Index.end() || f->second >= s->second.Row.size()) return data::TVariant::Null();
      return s->second.Row[f->second];
    }
    auto f = fields_.find(Key(field));
    if (f == fields_.end() || cur_ == nullptr || f->second >= cur_->size()) return data::TVariant::Null();
    return (*cur_)[f->second];
  }
  double Variable(const QString& name) const override {
    auto v = var_index_.find(Key(name));
    return v == var_index_.end() ? 0 : vars_[v->second].Value;
  }
  void SetVariable(const QString& name, double value) override {
    auto v = var_index_.find(Key(name));
    if (v != var_index_.end()) vars_[v->second].Value = value;
  }
  // The text stays for later prints of the memo until it is set again, and it takes precedence
  // over the memo's field.
  void SetMemoText(const QString& name, const QString& text) override { memo_text_[Key(name)] = text; }
  int PageNumber() const override { return page_no_; }

  // --- The walk ---
  bool EnsurePage(int index) {
    if (index < 0) return false;
    try {
      if (!started_) Start();
      while (static_cast<int>(pages_.size()) <= index && !complete_) Step();
    } catch (...) {
      // A failed walk is not resumed: the run counts as complete and the page in progress, if one
      // is open, becomes the last. Later requests go by the page count and do not raise the error
      // again.
      if (!complete_) {
        complete_ = true;
        ClosePage();
      }
      throw;
    }
    return index < static_cast<int>(pages_.size());
  }

  std::vector<TReportPage> pages_;
  TPageSetup page_;
  std::vector<TFontSpec> fonts_;
  bool complete_ = false;

 private:
  struct TSource {
    std::unordered_map<QString, size_t> Index;
    std::vector<data::TVariant> Row;
  };
  struct TVar {
    TCalc Calc;
    int Reset;  // group index, -1 for none
    QString Field;
    double Value = 0;
  };

  void Start() {
    started_ = true;
    t_ = report_.Template();
    page_ = t_.Page;
    options_ = report_.Options;
    today_ = options_.Today;
    if (today_ == 0) {
      const QDate d = QDate::currentDate();
      today_ = data::EncodeDate(d.year(), d.month(), d.day());
    }
    data_ = report_.Data();
    if (data_ != nullptr) {
      const std::vector<std::string> names = data_->FieldNames();
      for (size_t i = 0; i < names.size(); ++i) fields_.emplace(Key(QString::fromStdString(names[i])), i);
    }
    for (const auto& [name, source] : report_.Sources()) {
      TSource s;
      if (source != nullptr) {
        const std::vector<std::string> names = source->FieldNames();
        for (size_t i = 0; i < names.size(); ++i) s.Index.emplace(Key(QString::fromStdString(names[i])), i);
        if (source->First()) source->Read(s.Row);
      }
      sources_[Key(name)] = std::move(s);
    }
    // A Variable element gets an entry in vars_ and one at the same index in var_elements_. Its
    // reset is the index of the group it names, or -1 when no group matches, and then no break
    // resets it.
    for (const TBand* band : t_.Bands()) {
      for (const TElement& e : band->Elements) {
        if (e.Type != TElementType::Variable) continue;
        int reset = -1;
        for (size_t g = 0; g < t_.Groups.size(); ++g)
          if (t_.Groups[g].Name.compare(e.Reset, Qt::CaseInsensitive) == 0) reset = static_cast<int>(g);
        if (!e.Name.isEmpty()) var_index_[Key(e.Name)] = vars_.size();
        vars_.push_back({e.Calc, reset, e.Field, 0});
        var_elements_.push_back(&e);
      }
    }
    keys_.resize(t_.Groups.size());
    prev_keys_.resize(t_.Groups.size());

    // BeforePrint runs with sources and variables ready but before the first row is read, so row
    // fields are still Null there. The page is opened after the read, so the first page header can
    // show fields of the first row.
    cur_ = &row_;
    if (report_.BeforePrint) report_.BeforePrint(*this);
    have_row_ = data_ != nullptr && data_->First();
    if (have_row_) data_->Read(row_);
    any_rows_ = have_row_;
    OpenPage();
  }

  void Step() {
    if (!have_row_) {
      Finish();
      return;
    }
    const size_t groups = t_.Groups.size();
    for (size_t g = 0; g < groups; ++g) keys_[g] = Value(t_.Groups[g].BreakField).AsString();
    // A break in an outer group also breaks the groups inside it, so k is the first group whose
    // key changed. With groups 0, 1, 2 and a change in group 1, footers 2 and 1 print, then
    // headers 1 and 2. On the first row k is 0 and all headers print; without a change k equals
    // groups and none do.
    size_t k = first_ ? 0 : groups;
    if (!first_) {
      for (size_t g = 0; g < groups; ++g) {
        if (keys_[g] != prev_keys_[g]) {
          k = g;
          break;
        }
      }
    }
    if (!first_ && k < groups) {
      // Footers belong to the rows just finished, so fields are read from the previous row, and
      // the totals are reset only after the footers have shown them.
      cur_ = &prev_;
      for (size_t g = groups; g-- > k;) PrintBand(t_.Groups[g].Footer, false, false);
      for (TVar& v : vars_)
        if (v.Reset >= static_cast<int>(k)) v.Value = 0;
    }
    cur_ = &row_;
    for (size_t g = k; g < groups; ++g) PrintBand(t_.Groups[g].Header, false, false);
    // Adding between headers and detail makes a header see the totals without the new row, and a
    // detail see a running total that includes it.
    for (TVar& v : vars_) {
      if (v.Calc == TCalc::Count) v.Value += 1;
      if (v.Calc == TCalc::Sum) v.Value += NumberOf(Value(v.Field));
    }
    PrintBand(t_.Detail, true, false);

    // The printed row becomes prev_ for the footers that may follow, and the other buffer is
    // filled with the next row. cur_ leaves row_ while the data moves, since row_ then holds an
    // older row.
    std::swap(prev_, row_);
    std::swap(prev_keys_, keys_);
    cur_ = &prev_;
    first_ = false;
    have_row_ = data_->Next();
    if (have_row_) data_->Read(row_);
    cur_ = &row_;
  }

  void Finish() {
    // Without rows only the summary follows the page header, on the page Start opened. Otherwise
    // the last row is still in prev_ and all groups close, innermost first.
    cur_ = any_rows_ ? &prev_ : &row_;
    if (any_rows_)
      for (size_t g = t_.Groups.size(); g-- > 0;) PrintBand(t_.Groups[g].Footer, false, false);
    PrintBand(t_.Summary, false, false);
    complete_ = true;
    ClosePage();
  }

  // --- Pages ---
  void OpenPage() {
    current_ = TReportPage();
    page_no_ = static_cast<int>(pages_.size()) + 1;
    y_ = page_.MarginTop;
    col_ = 0;
    row_height_ = 0;
    body_started_ = false;
    page_open_ = true;
    PrintBand(t_.PageHeader, false, true);
  }

  void ClosePage() {
    if (!page_open_) return;
    page_open_ = false;
    pages_.push_back(std::move(current_));
  }

  void NewPage() {
    ClosePage();
    OpenPage();
  }

  void FlushColumns() {
    if (col_ == 0) return;
    y_ += row_height_;
    col_ = 0;
    row_height_ = 0;
  }

  // --- Bands ---
  void PrintBand(TBand& band, bool detail, bool header) {
    // A band that is already hidden does not run its handler. The second test is for a handler
    // that hides its own band, which then stays hidden for later prints too unless another handler
    // shows it again.
    if (!band.Visible) return;
    if (const TReportHandler* h = report_.BeforeGenerateHandler(band.Name)) (*h)(*this);
    if (!band.Visible) return;
    double height = band.Height;
    std::vector<TDrawItem> items;
    std::vector<TPendingPage> pending;
    for (const TElement& e : band.Elements) {
      if (!e.Visible) continue;
      bool visible = true;
      if (const TPrintHandler* h = report_.PrintHandler(e.Name)) (*h)(*this, visible);
      if (!visible) continue;
      switch (e.Type) {
        case TElementType::Line: {
          TDrawItem item;
          item.Kind = TDrawItem::TKind::Line;
          item.X = e.X;
          item.Y = e.Y;
          item.X2 = e.X + e.Width;
          item.Y2 = e.Y + e.Height;
          item.Weight = e.Weight;
          items.push_back(std::move(item));
          break;
        }
        case TElementType::Memo: {
          const double bottom = AddMemo(items, e, ElementText(e));
          if (e.Stretch) height = std::max(height, bottom);
          break;
        }
        case TElementType::System:
          if (e.System == TSystemValue::Page) {
            pending.push_back({&e});
            break;
          }
          [[fallthrough]];
        default:
          AddLine(items, e, ElementText(e), e.X, e.Y);
          break;
      }
    }
    Place(items, pending, height, detail && !band.Columns.empty() ? &band.Columns : nullptr, header);
  }

  // Chooses the position of a finished band and moves its items from band to page coordinates.
  // NewPage prints the page header through this same method; the header flag keeps that inner call
  // from starting yet another page and from marking the body as started.
  void Place(std::vector<TDrawItem>& items, const std::vector<TPendingPage>& pending, double height,
             const std::vector<double>* columns, bool header) {
    const double bottom = page_.Height() - page_.MarginBottom;
    double x0 = page_.MarginLeft;
    double y0 = y_;
    if (columns != nullptr) {
      // Only the first cell of a row may start a page, so a row stays together. body_started_
      // prevents a break while the page has no body band yet; a band taller than a page would
      // otherwise leave a page with nothing but its header before it.
      if (col_ == 0 && body_started_ && y_ + height > bottom + kEpsilon) NewPage();
      x0 = (*columns)[col_];
      y0 = y_;
      // With cells 10, 14 and 12 mm high in three columns, y_ stays put until the third cell is
      // placed and then moves down by 14.
      row_height_ = std::max(row_height_, height);
      if (++col_ == static_cast<int>(columns->size())) FlushColumns();
    } else {
      FlushColumns();
      if (!header && body_started_ && y_ + height > bottom + kEpsilon) NewPage();
      y0 = y_;
      y_ += height;
    }
    if (!header) body_started_ = true;
    for (const TPendingPage& p : pending) {
      QString text = FormatNumber(p.Element->Format.isEmpty() ? QStringLiteral("0") : p.Element->Format, page_no_);
      if (const TGetTextHandler* h = report_.GetTextHandler(p.Element->Name)) (*h)(*this, text);
      AddLine(items, *p.Element, text, p.Element->X, p.Element->Y);
    }
    // A band taller than the room left on a page of its own is cut.
    for (TDrawItem& item : items) {
      item.X += x0;
      item.Y += y0;
      item.X2 += x0;
      item.Y2 += y0;
      // Y is the baseline for text, so a text is kept whole or dropped; a line that starts above
      // the bottom is shortened to it.
      if (item.Y > bottom + kEpsilon) continue;
      if (item.Kind == TDrawItem::TKind::Line) item.Y2 = std::min(item.Y2, bottom);
      current_.Items.push_back(std::move(item));
    }
  }

  QString ElementText(const TElement& e) {
    QString text;
    switch (e.Type) {
      case TElementType::Label:
        text = e.Text;
        break;
      case TElementType::Field:
        text = FormatValue(Value(e.Field), e.Format, e.Format.isEmpty() ? options_.DateFormat : e.Format);
        break;
      case TElementType::Memo: {
        auto m = memo_text_.find(Key(e.Name));
        if (m != memo_text_.end())
          text = m->second;
        else if (!e.Field.isEmpty())
          text = FormatValue(Value(e.Field), {}, options_.DateFormat);
        break;
      }
      case TElementType::Variable:
        text = VariableText(e);
        break;
      case TElementType::System:
        text = FormatDate(e.Format.isEmpty() ? options_.DateFormat : e.Format, today_);
        break;
      case TElementType::Line:
        break;
    }
    if (const TGetTextHandler* h = report_.GetTextHandler(e.Name)) (*h)(*this, text);
    return text;
  }

  QString VariableText(const TElement& e) const {
    if (e.Calc == TCalc::Value) {
      QStringList parts;
      for (const QString& f : e.Fields) {
        const QString s = FormatValue(Value(f), e.Format, options_.DateFormat).trimmed();
        if (!s.isEmpty()) parts << s;
      }
      return parts.join(u' ');
    }
    double value = 0;
    for (size_t i = 0; i < var_elements_.size(); ++i)
      if (var_elements_[i] == &e) value = vars_[i].Value;
    if (!e.Format.isEmpty()) return FormatNumber(e.Format, value);
    // Whole totals print without decimals. For others 15 digits hide binary rounding, so that 0.1
    // + 0.2 shows as 0.3.
    if (value == std::floor(value) && std::fabs(value) < 1e15) return FormatNumber(QStringLiteral("0"), value);
    return QString::number(value, 'g', 15);
  }

  // --- Text ---
  int FontIndex(const TFontSpec& spec) {
    // fonts_ and info_ grow together and items store the index, so entries must not be removed or
    // reordered. The list can still grow while later pages are made.
    for (size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i] == spec) return static_cast<int>(i);
    fonts_.push_back(spec);
    QFont f = MakeFont(spec, spec.Size);
    QFontMetricsF m(f, &measure_);
    info_.push_back({f, m, m.ascent() / kPxPerMm, m.lineSpacing() / kPxPerMm});
    return static_cast<int>(fonts_.size() - 1);
  }

  // One line of text in the element's box: cut to its width, aligned.
  void AddLine(std::vector<TDrawItem>& items, const TElement& e, QString text, double x, double y) {
    if (text.isEmpty()) return;
    const int fi = FontIndex(e.Font);
    const TFontInfo& info = info_[fi];
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r' || text[i] == u'\n') {
        text.truncate(i);
        break;
      }
    }
    const double limit = e.Width * kPxPerMm;
    double width = info.Metrics.horizontalAdvance(text);
    if (width > limit) {
      qsizetype lo = 0, hi = text.size();
      // Finds the longest start that fits. Rounding mid up lets lo advance when hi is lo + 1;
      // otherwise the loop would not end. With 10 characters of which 6 fit, it tries 5, 8, 6 and
      // 7 and ends at 6.
      while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (info.Metrics.horizontalAdvance(text.left(mid)) <= limit)
          lo = mid;
        else
          hi = mid - 1;
      }
      if (lo > 0 && text[lo - 1].isHighSurrogate()) --lo;
      text.truncate(lo);
      width = info.Metrics.horizontalAdvance(text);
    }
    if (text.isEmpty()) return;
    TDrawItem item;
    item.Font = fi;
    item.X = x + AlignOffset(e.Align, e.Width, width / kPxPerMm);
    item.Y = y + info.AscentMm;
    item.Text = std::move(text);
    items.push_back(std::move(item));
  }

  static double AlignOffset(TAlign align, double box, double text) {
    if (align == TAlign::Right) return std::max(0.0, box - text);
    if (align == TAlign::Center) return std::max(0.0, (box - text) / 2);
    return 0;
  }

  // The memo broken into lines at word boundaries within its width; lines
  // beyond its height are left out unless it stretches (then as many as a
  // page holds). Its bottom edge within the band.
  double AddMemo(std::vector<TDrawItem>& items, const TElement& e, QString text) {
    if (text.size() > kMaxMemoChars) text.truncate(kMaxMemoChars);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    while (text.endsWith(u'\n')) text.chop(1);
    if (text.isEmpty()) return e.Y + e.Height;
    // QTextLayout breaks lines at this character but not at a newline.
    text.replace(u'\n', QChar::LineSeparator);
    const int fi = FontIndex(e.Font);
    const TFontInfo& info = info_[fi];
    // A fixed box keeps at least one line: 10 mm with lines of 4.5 mm gives 2, and 3 mm still
    // gives 1. kEpsilon saves the last line of a box that is an exact multiple of the line height.
    const int maxLines = e.Stretch ? static_cast<int>(page_.PrintableHeight() / info.LineMm) + 1
                                   : std::max(1, static_cast<int>((e.Height + kEpsilon) / info.LineMm));
    QTextLayout layout(text, info.Font, &measure_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (lines < maxLines) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(e.Width * kPxPerMm);
      QString part = text.mid(line.textStart(), line.textLength());
      while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator)) part.chop(1);
      if (!part.isEmpty()) {
        TDrawItem item;
        item.Font = fi;
        item.X = e.X + AlignOffset(e.Align, e.Width, line.naturalTextWidth() / kPxPerMm);
        item.Y = e.Y + lines * info.LineMm + info.AscentMm;
        item.Text = std::move(part);
        items.push_back(std::move(item));
      }
      // Blank lines make no item but still count, so the gap between paragraphs stays.
      ++lines;
    }
    layout.endLayout();
    return std::max(e.Y + e.Height, e.Y + lines * info.LineMm);
  }

  TReport& report_;
  QImage measure_;
  TReportTemplate t_;
  TRenderOptions options_;
  data::TDateTime today_ = 0;
  IReportData* data_ = nullptr;
  std::unordered_map<QString, size_t> fields_;
  std::unordered_map<QString, TSource> sources_;
  std::vector<TVar> vars_;
  std::vector<const TElement*> var_elements_;
  std::unordered_map<QString, size_t> var_index_;
  std::unordered_map<QString, QString> memo_text_;
  std::vector<TFontInfo> info_;

  std::vector<data::TVariant> row_, prev_;
  const std::vector<data::TVariant>* cur_ = nullptr;
  std::vector<std::string> keys_, prev_keys_;
  bool started_ = false;
  bool have_row_ = false;
  bool any_rows_ = false;
  bool first_ = true;

  TReportPage current_;
  bool page_open_ = false;
  int page_no_ = 0;
  double y_ = 0;
  int col_ = 0;
  double row_height_ = 0;
  bool body_started_ = false;
};

TReportDocument::TReportDocument(TReport& report) : generator_(std::make_unique<TGenerator>(report)) {}
TReportDocument::~TReportDocument() = default;

bool TReportDocument::EnsurePage(int index) { return generator_->EnsurePage(index); }

int TReportDocument::PageCount() {
  // No report reaches this index, so the walk runs to its end and the result does not matter.
  generator_->EnsurePage(std::numeric_limits<int>::max() - 1);
  return static_cast<int>(generator_->pages_.size());
}

int TReportDocument::PagesReady() const { return static_cast<int>(generator_->pages_.size()); }
bool TReportDocument::Complete() const { return generator_->complete_; }
const TReportPage& TReportDocument::Page(int index) const { return generator_->pages_.at(static_cast<size_t>(index)); }
const TPageSetup& TReportDocument::PageSetup() const { return generator_->page_; }
const std::vector<TFontSpec>& TReportDocument::Fonts() const { return generator_->fonts_; }

void PaintReportPage(QPainter& painter, const TReportDocument& doc, int index, double pixelsPerMm, QPointF origin) {
  const TReportPage& page = doc.Page(index);
  const std::vector<TFontSpec>& specs = doc.Fonts();
  // A point size that gives the text its printed size in millimetres
  // whatever the device's resolution.
  const double dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 96;
  // A font of p points is p * dpi / 72 pixels high, while p * 25.4 / 72 * pixelsPerMm are wanted,
  // which gives this factor. At 96 dpi and 7.56 pixels per millimetre, twice the screen's own
  // 3.78, it is 2.
  const double scale = 25.4 * pixelsPerMm / dpi;
  std::vector<QFont> fonts;
  fonts.reserve(specs.size());
  for (const TFontSpec& s : specs) fonts.push_back(MakeFont(s, std::max(0.01, s.Size * scale)));

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QPen pen(Qt::black);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  int font = -1;
  for (const TDrawItem& item : page.Items) {
    if (item.Kind == TDrawItem::TKind::Text) {
      if (item.Font != font && item.Font >= 0 && item.Font < static_cast<int>(fonts.size())) {
        font = item.Font;
        painter.setFont(fonts[font]);
      }
      painter.drawText(QPointF(origin.x() + item.X * pixelsPerMm, origin.y() + item.Y * pixelsPerMm), item.Text);
    } else {
      // At least one pixel wide, so that thin lines stay visible at a small scale.
      pen.setWidthF(std::max(1.0, item.Weight * pixelsPerMm));
      painter.setPen(pen);
      painter.drawLine(QPointF(origin.x() + item.X * pixelsPerMm, origin.y() + item.Y * pixelsPerMm),
                       QPointF(origin.x() + item.X2 * pixelsPerMm, origin.y() + item.Y2 * pixelsPerMm));
    }
  }
  painter.restore();
}

}  // namespace brask::ui::report
