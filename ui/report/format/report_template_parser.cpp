/*
 * Reads a JSON report template into a TReportTemplate and stops at the first broken rule with an
 * EReportTemplateError that tells the place and the problem. LoadReportTemplate reads the file,
 * ParseReportTemplate gives the bytes to a new TReader, and its Read goes down through Band and
 * Element to small getters that check each value. The order counts: page and page header are read
 * first because they limit the height of the other bands. Names and reset groups are collected on
 * the way, and the reset groups are checked at the end.
 */
#include "ui/report/format/report_template_parser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <initializer_list>
#include <set>

namespace brask::ui::report {

namespace {

// Positions may touch a band's edge; this much past it is rounding.
constexpr double kEpsilon = 0.001;

// Writes a limit for a message with up to three decimals: 259.4 goes from "259.400" to "259.4",
// and 10 from "10.000" to "10". The point stops the trimming, so zeros of the whole part stay.
std::string Num(double v) {
  QString s = QString::number(v, 'f', 3);
  while (s.endsWith(u'0')) s.chop(1);
  if (s.endsWith(u'.')) s.chop(1);
  return s.toStdString();
}

// Only ASCII letters, digits and "_" pass, so an accented letter makes a name invalid.
bool IsIdentifier(const QString& s) {
  if (s.isEmpty() || s.size() > kMaxNameLength) return false;
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    const bool digit = c >= u'0' && c <= u'9';
    if (!(letter || (digit && i > 0))) return false;
  }
  return true;
}

// "name" or "source.name".
bool IsFieldName(const QString& s) {
  // Splits at the first point, so "a.b.c" fails because "b.c" is no identifier.
  const qsizetype dot = s.indexOf(u'.');
  if (dot < 0) return IsIdentifier(s);
  return IsIdentifier(s.left(dot)) && IsIdentifier(s.mid(dot + 1));
}

// The state of one parse. names_, resets_ and total_elements_ grow during Read and are not
// cleared, so a second Read on the same object would report the first one's names as used twice.
class TReader {
 public:
  explicit TReader(const std::string& file) : file_(file) {}

  TReportTemplate Read(const QByteArray& bytes) {
    // Checked before parsing, so the JSON parser never gets a larger input.
    if (bytes.size() > kMaxTemplateFileSize)
      Fail("file", "larger than " + std::to_string(kMaxTemplateFileSize) + " bytes");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
      Fail("offset " + std::to_string(error.offset), error.errorString().toStdString());
    if (!doc.isObject()) Fail("file", "must hold one JSON object");
    const QJsonObject root = doc.object();
    const std::string at = "report";
    Keys(root, {"report", "version", "page", "pageHeader", "groups", "detail", "summary"}, at);

    TReportTemplate t;
    t.Name = Name(root, "report", at, true);
    // Required, with 1 as both lowest and highest value: any other version fails here, and the
    // number itself is not needed afterwards.
    const double version = Number(root, "version", at, 1, 1, true, 1);
    (void)version;
    // Has to come before the first Band call, which takes the printable size from t.Page. Without
    // a "page" the defaults of TPageSetup hold.
    if (root.contains("page")) t.Page = Page(Obj(root["page"], "page"), "page");

    // The page header first: every other band has to fit below it.
    if (root.contains("pageHeader")) t.PageHeader = Band(Obj(root["pageHeader"], "pageHeader"), "pageHeader", t, false);
    if (root.contains("groups")) {
      const QJsonArray groups = Arr(root["groups"], "groups", 0, kMaxGroups);
      for (qsizetype i = 0; i < groups.size(); ++i) {
        const std::string gat = "groups[" + std::to_string(i) + "]";
        const QJsonObject g = Obj(groups[i], gat);
        Keys(g, {"name", "field", "header", "footer"}, gat);
        TGroup group;
        group.Name = Name(g, "name", gat, true);
        // Groups, bands and elements share one set of names, so a group can't have the name of an
        // element either.
        Unique(group.Name, gat + ".name");
        group.BreakField = Field(g, "field", gat, true);
        if (g.contains("header")) group.Header = Band(Obj(g["header"], gat + ".header"), gat + ".header", t, false);
        if (g.contains("footer")) group.Footer = Band(Obj(g["footer"], gat + ".footer"), gat + ".footer", t, false);
        t.Groups.push_back(std::move(group));
      }
    }
    if (!root.contains("detail")) Fail(at, "has no \"detail\"");
    t.Detail = Band(Obj(root["detail"], "detail"), "detail", t, true);
    if (root.contains("summary")) t.Summary = Band(Obj(root["summary"], "summary"), "summary", t, false);

    // A variable's reset group must be one of the report's groups.
    for (const auto& [where, group] : resets_) {
      bool found = false;
      for (const TGroup& g : t.Groups) found = found || g.Name.compare(group, Qt::CaseInsensitive) == 0;
      if (!found) Fail(where, "names no group of the report: \"" + group.toStdString() + "\"");
    }
    return t;
  }

 private:
  // Always throws, so callers go on after a check as if it had passed, and Choice needs no return
  // after its last call.
  [[noreturn]] void Fail(const std::string& where, const std::string& problem) const {
    throw EReportTemplateError(file_, where, problem);
  }

  // Refuses keys outside the list, so a misspelt optional key is an error and does not silently
  // leave the default in place. The message cuts the key to kMaxNameLength characters.
  void Keys(const QJsonObject& o, std::initializer_list<const char*> allowed, const std::string& at) const {
    for (auto it = o.begin(); it != o.end(); ++it) {
      bool ok = false;
      for (const char* k : allowed) ok = ok || it.key() == QLatin1String(k);
      if (!ok) Fail(at, "unknown key \"" + it.key().left(kMaxNameLength).toStdString() + "\"");
    }
  }

  QJsonObject Obj(const QJsonValue& v, const std::string& at) const {
    if (!v.isObject()) Fail(at, "must be an object");
    return v.toObject();
  }

  QJsonArray Arr(const QJsonValue& v, const std::string& at, int min, int max) const {
    if (!v.isArray()) Fail(at, "must be an array");
    const QJsonArray a = v.toArray();
    if (a.size() < min || a.size() > max)
      Fail(at, "must hold " + std::to_string(min) + " to " + std::to_string(max) + " items");
    return a;
  }

  // A missing optional key gives fallback without a range check; both limits are allowed values.
  double Number(const QJsonObject& o, const char* key, const std::string& at, double min, double max, bool required,
                double fallback) const {
    const std::string where = at + "." + key;
    if (!o.contains(QLatin1String(key))) {
      if (required) Fail(at, std::string("has no \"") + key + "\"");
      return fallback;
    }
    const QJsonValue v = o[QLatin1String(key)];
    if (!v.isDouble()) Fail(where, "must be a number");
    const double d = v.toDouble();
    // The isfinite test is needed beside the comparisons, since NaN is neither below min nor above
    // max.
    if (!std::isfinite(d) || d < min || d > max) Fail(where, "must lie between " + Num(min) + " and " + Num(max));
    return d;
  }

  bool Bool(const QJsonObject& o, const char* key, const std::string& at, bool fallback) const {
    if (!o.contains(QLatin1String(key))) return fallback;
    const QJsonValue v = o[QLatin1String(key)];
    if (!v.isBool()) Fail(at + "." + key, "must be true or false");
    return v.toBool();
  }

  // A missing optional text and one given as "" both come back empty; Name and Field look at the
  // key itself to tell them apart.
  QString Text(const QJsonObject& o, const char* key, const std::string& at, int maxLength, bool required) const {
    if (!o.contains(QLatin1String(key))) {
      if (required) Fail(at, std::string("has no \"") + key + "\"");
      return {};
    }
    const QJsonValue v = o[QLatin1String(key)];
    if (!v.isString()) Fail(at + "." + key, "must be a text");
    const QString s = v.toString();
    if (s.size() > maxLength) Fail(at + "." + key, "longer than " + std::to_string(maxLength) + " characters");
    return s;
  }

  // One of choices (exactly as written); its index.
  int Choice(const QJsonObject& o, const char* key, const std::string& at, std::initializer_list<const char*> choices,
             bool required, int fallback) const {
    if (!o.contains(QLatin1String(key)) && !required) return fallback;
    // A missing required key fails inside Text, so the search below only sees a value that is
    // there.
    const QString s = Text(o, key, at, kMaxNameLength, required);
    int i = 0;
    for (const char* c : choices) {
      if (s == QLatin1String(c)) return i;
      ++i;
    }
    std::string list;
    for (const char* c : choices) list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
    Fail(at + "." + key, "must be one of " + list);
  }

  QString Name(const QJsonObject& o, const char* key, const std::string& at, bool required) const {
    const QString s = Text(o, key, at, kMaxNameLength, required);
    // An optional name may be left out, but once the key is there it must hold a valid name; "" is
    // refused.
    if ((required || o.contains(QLatin1String(key))) && !IsIdentifier(s))
      Fail(at + "." + key, "must be a name of letters, digits and \"_\" not starting with a digit");
    return s;
  }

  QString Field(const QJsonObject& o, const char* key, const std::string& at, bool required) const {
    // Room for two names of full length and the point between them.
    const QString s = Text(o, key, at, 2 * kMaxNameLength + 1, required);
    if ((required || o.contains(QLatin1String(key))) && !IsFieldName(s))
      Fail(at + "." + key, "must be a field name, or a source name, \".\" and a field name");
    return s;
  }

  void Unique(const QString& name, const std::string& where) {
    if (name.isEmpty()) return;
    // Stored in lower case because FindElement and FindBand ignore case: "Total" and "total" would
    // be the same name to them. insert() reports false when the name is already there.
    if (!names_.insert(name.toLower().toStdString()).second)
      Fail(where, "the name \"" + name.toStdString() + "\" is used twice");
  }

  TPageSetup Page(const QJsonObject& o, const std::string& at) const {
    Keys(o, {"paper", "orientation", "margins"}, at);
    TPageSetup p;
    // Index 1 is "A4"; a missing key gives fallback 0 and so Letter.
    p.Paper = Choice(o, "paper", at, {"Letter", "A4"}, false, 0) == 1 ? TPaper::A4 : TPaper::Letter;
    p.Landscape = Choice(o, "orientation", at, {"portrait", "landscape"}, false, 0) == 1;
    if (o.contains("margins")) {
      const std::string mat = at + ".margins";
      const QJsonObject m = Obj(o["margins"], mat);
      Keys(m, {"left", "top", "right", "bottom"}, mat);
      // The value already in p is the fallback, so a margin left out keeps its default of 10 mm
      // while the others change.
      p.MarginLeft = Number(m, "left", mat, 0, kMaxMargin, false, p.MarginLeft);
      p.MarginTop = Number(m, "top", mat, 0, kMaxMargin, false, p.MarginTop);
      p.MarginRight = Number(m, "right", mat, 0, kMaxMargin, false, p.MarginRight);
      p.MarginBottom = Number(m, "bottom", mat, 0, kMaxMargin, false, p.MarginBottom);
    }
    return p;
  }

  TFontSpec Font(const QJsonObject& o, const std::string& at) const {
    Keys(o, {"family", "size", "bold", "italic", "underline"}, at);
    TFontSpec f;
    if (o.contains("family")) {
      f.Family = Text(o, "family", at, kMaxNameLength, true);
      if (f.Family.trimmed().isEmpty()) Fail(at + ".family", "must not be blank");
    }
    f.Size = Number(o, "size", at, kMinFontSize, kMaxFontSize, false, f.Size);
    f.Bold = Bool(o, "bold", at, false);
    f.Italic = Bool(o, "italic", at, false);
    f.Underline = Bool(o, "underline", at, false);
    return f;
  }

  // Reads one band with its elements. t must already hold the page and, for every band but the
  // page header, the page header too. detail allows the "columns" key.
  TBand Band(const QJsonObject& o, const std::string& at, const TReportTemplate& t, bool detail) {
    if (detail)
      Keys(o, {"name", "height", "visible", "columns", "elements"}, at);
    else
      Keys(o, {"name", "height", "visible", "elements"}, at);
    TBand band;
    band.Name = Name(o, "name", at, false);
    Unique(band.Name, at + ".name");
    const bool isHeader = at == "pageHeader";
    // The tallest this band may be. Letter upright with the default margins has 279.4 - 20 = 259.4
    // mm; a page header of 30 mm leaves 229.4 mm for each other band. Bands are measured one by
    // one, not as a sum.
    const double room = t.Page.PrintableHeight() - (isHeader ? 0 : t.PageHeader.Height);
    if (room < 0) Fail(at, "the page header leaves no room on the page");
    band.Height = Number(o, "height", at, 0, room, true, 0);
    band.Visible = Bool(o, "visible", at, true);

    double width = t.Page.PrintableWidth();
    if (detail && o.contains("columns")) {
      const std::string cat = at + ".columns";
      const QJsonArray cols = Arr(o["columns"], cat, 1, kMaxColumns);
      const double right = t.Page.Width() - t.Page.MarginRight;
      for (qsizetype i = 0; i < cols.size(); ++i) {
        const std::string iat = cat + "[" + std::to_string(i) + "]";
        if (!cols[i].isDouble()) Fail(iat, "must be a number");
        const double x = cols[i].toDouble();
        // The first column may start at the left margin, each later one at least 1 mm right of the
        // one before, which keeps the edges ascending. The upper limit leaves the last column 1 mm
        // as well.
        const double min = band.Columns.empty() ? t.Page.MarginLeft : band.Columns.back() + 1;
        if (!std::isfinite(x) || x < min - kEpsilon || x > right - 1)
          Fail(iat, "must lie between " + Num(min) + " and " + Num(right - 1));
        band.Columns.push_back(x);
      }
      // Elements have to fit the narrowest column.
      width = right - band.Columns.back();
      // Takes the smallest distance between neighbours, starting from the last column's width.
      // Edges 10, 80 and 150 on upright Letter with a right margin of 10 give 205.9 - 150 = 55.9
      // against gaps of 70, so elements get 55.9 mm.
      for (size_t i = 1; i < band.Columns.size(); ++i) width = std::min(width, band.Columns[i] - band.Columns[i - 1]);
    }

    if (o.contains("elements")) {
      const std::string eat = at + ".elements";
      const QJsonArray elements = Arr(o["elements"], eat, 0, kMaxBandElements);
      for (qsizetype i = 0; i < elements.size(); ++i) {
        // Counts over all bands of the report, beside the limit for a single band, and fails
        // before the surplus element is read.
        if (++total_elements_ > kMaxReportElements)
          Fail(eat, "the report holds more than " + std::to_string(kMaxReportElements) + " elements");
        const std::string iat = eat + "[" + std::to_string(i) + "]";
        band.Elements.push_back(Element(Obj(elements[i], iat), iat, width, band.Height));
      }
    }
    return band;
  }

  // Reads one element: first its type, then the keys that only this type has, then the common
  // ones. bandWidth is the narrowest column's width for a detail band in columns.
  TElement Element(const QJsonObject& o, const std::string& at, double bandWidth, double bandHeight) {
    TElement e;
    const int type = Choice(o, "type", at, {"label", "field", "memo", "line", "variable", "system"}, true, 0);
    // The cast relies on the choices standing in the order of TElementType; a new type has to go
    // to the same place in both.
    e.Type = static_cast<TElementType>(type);
    // Each type has its own list of keys, so a key that means nothing for it is refused: a line
    // takes no "font", a label no "format".
    switch (e.Type) {
      case TElementType::Label:
        Keys(o, {"type", "name", "x", "y", "width", "height", "visible", "font", "align", "text"}, at);
        e.Text = Text(o, "text", at, kMaxTextLength, true);
        break;
      case TElementType::Field:
        Keys(o, {"type", "name", "x", "y", "width", "height", "visible", "font", "align", "field", "format"}, at);
        e.Field = Field(o, "field", at, true);
        break;
      case TElementType::Memo:
        Keys(o, {"type", "name", "x", "y", "width", "height", "visible", "font", "align", "field", "stretch"}, at);
        // Optional for a memo, whose lines may also be set by an event; e.Field then stays empty.
        e.Field = Field(o, "field", at, false);
        e.Stretch = Bool(o, "stretch", at, false);
        break;
      case TElementType::Line:
        Keys(o, {"type", "name", "x", "y", "width", "height", "visible", "weight"}, at);
        e.Weight = Number(o, "weight", at, kMinLineWeight, kMaxLineWeight, false, e.Weight);
        break;
      case TElementType::Variable: {
        Keys(o, {"type", "name", "x", "y", "width", "height", "visible", "font", "align", "calc", "field", "fields",
                 "reset", "format"},
             at);
        // As with the type, the choices must keep the order of TCalc.
        e.Calc = static_cast<TCalc>(Choice(o, "calc", at, {"none", "count", "sum", "value"}, false, 0));
        if (e.Calc == TCalc::Sum) {
          e.Field = Field(o, "field", at, true);
        } else if (o.contains("field")) {
          // "field" is in the key list of every variable, so its use without a sum has to be
          // refused here.
          Fail(at + ".field", "is only for a variable that sums");
        }
        if (e.Calc == TCalc::Value) {
          if (!o.contains("fields")) Fail(at, "has no \"fields\"");
          const QJsonArray fields = Arr(o["fields"], at + ".fields", 1, kMaxValueFields);
          for (qsizetype i = 0; i < fields.size(); ++i) {
            const std::string fat = at + ".fields[" + std::to_string(i) + "]";
            if (!fields[i].isString() || !IsFieldName(fields[i].toString())) Fail(fat, "must be a field name");
            e.Fields << fields[i].toString();
          }
        } else if (o.contains("fields")) {
          Fail(at + ".fields", "is only for a variable that shows values");
        }
        if (o.contains("reset")) {
          e.Reset = Name(o, "reset", at, true);
          // Only noted, together with its place for the message; the groups may not all be known
          // yet.
          resets_.emplace_back(at + ".reset", e.Reset);
        }
        break;
      }
      case TElementType::System:
        Keys(o, {"type", "name", "x", "y", "width", "height", "visible", "font", "align", "value", "format"}, at);
        e.System = Choice(o, "value", at, {"date", "page"}, true, 0) == 1 ? TSystemValue::Page : TSystemValue::Date;
        break;
    }
    // The same three types whose key lists above contain "format".
    if (e.Type == TElementType::Field || e.Type == TElementType::Variable || e.Type == TElementType::System)
      e.Format = Text(o, "format", at, kMaxFormatLength, false);
    e.Name = Name(o, "name", at, false);
    Unique(e.Name, at + ".name");
    e.Visible = Bool(o, "visible", at, true);
    if (e.Type != TElementType::Line) {
      if (o.contains("font")) e.Font = Font(Obj(o["font"], at + ".font"), at + ".font");
      e.Align = static_cast<TAlign>(Choice(o, "align", at, {"left", "center", "right"}, false, 0));
    }

    // Text needs room; a line may be flat in one direction.
    const double minSize = e.Type == TElementType::Line ? 0 : 0.5;
    // Position and size are first limited one by one; whether they fit together is tested below.
    e.X = Number(o, "x", at, 0, bandWidth, true, 0);
    e.Y = Number(o, "y", at, 0, bandHeight, true, 0);
    e.Width = Number(o, "width", at, minSize, bandWidth, true, 0);
    // In a band lower than 0.5 mm the upper limit would fall below the lower one, so it is raised
    // to minSize. The bottom check still measures against the real height: 0.5 mm in a band of 0.2
    // mm fails there.
    e.Height = Number(o, "height", at, minSize, std::max(minSize, bandHeight), true, 0);
    // The tolerance takes up rounding in the sum. In a width of 195.9 mm, x 100 with width 95.9
    // fits, while width 96 gives 196 and fails.
    if (e.X + e.Width > bandWidth + kEpsilon)
      Fail(at, "reaches past the band's right edge (x + width > " + Num(bandWidth) + ")");
    if (e.Y + e.Height > bandHeight + kEpsilon)
      Fail(at, "reaches past the band's bottom (y + height > " + Num(bandHeight) + ")");
    return e;
  }

  // A reference, not a copy: the string must outlive the reader.
  const std::string& file_;
  std::set<std::string> names_;
  // Place in the file and group name of each variable's "reset", in reading order.
  std::vector<std::pair<std::string, QString>> resets_;
  int total_elements_ = 0;
};

}  // namespace

// Joins the parts into one message, such as "Invalid report template list.json: detail.height:
// must be a number", and keeps each part by itself too.
EReportTemplateError::EReportTemplateError(const std::string& file, const std::string& where,
                                           const std::string& problem)
    : std::runtime_error("Invalid report template " + file + ": " + where + ": " + problem),
      file_(file),
      where_(where),
      problem_(problem) {}

// fileName only appears in error messages; nothing is opened under it.
TReportTemplate ParseReportTemplate(const QByteArray& bytes, const std::string& fileName) {
  return TReader(fileName).Read(bytes);
}

TReportTemplate LoadReportTemplate(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw EReportTemplateError(path, "file", file.errorString().toStdString());
  // One byte more than allowed tells a file that is too large.
  const QByteArray bytes = file.read(kMaxTemplateFileSize + 1);
  // A read that breaks off can return fewer bytes. Without this check the cut text would be
  // reported as a JSON error at some offset and hide the real cause.
  if (file.error() != QFileDevice::NoError)
    throw EReportTemplateError(path, "file", file.errorString().toStdString());
  return ParseReportTemplate(bytes, path);
}

}  // namespace brask::ui::report
