/*
 * Turns report values into text. FormatValue chooses by the variant's kind, handing dates to
 * FormatDate and masked numbers to FormatNumber. FormatNumber cuts the mask into prefix, digit
 * part and suffix and edits the digits as strings, while FormatDate replaces tokens in one scan
 * from left to right. Nothing is kept between calls.
 */
#include "ui/report/display_format.h"

#include <cmath>

namespace brask::ui::report {

namespace {

bool IsPlaceholder(QChar c) { return c == u'0' || c == u'#' || c == u'.' || c == u','; }

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

}  // namespace

QString FormatNumber(const QString& mask, double value) {
  const QString section = mask.section(u';', 0, 0);
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < section.size(); ++i) {
    if (IsPlaceholder(section[i])) {
      if (first < 0) first = i;
      last = i;
    }
  }
  // A mask without placeholders is shown as it is, and the value does not appear.
  if (first < 0) return section;
  const QString prefix = section.left(first);
  const QString suffix = section.mid(last + 1);
  const QString body = section.mid(first, last - first + 1);
  const qsizetype point = body.indexOf(u'.');
  const QString intMask = point < 0 ? body : body.left(point);
  const QString fracMask = point < 0 ? QString() : body.mid(point + 1);
  const bool grouping = intMask.contains(u',');
  const int minInt = static_cast<int>(intMask.count(u'0'));
  const int fracMax = static_cast<int>(fracMask.count(u'0') + fracMask.count(u'#'));
  const int fracMin = static_cast<int>(fracMask.count(u'0'));

  if (!std::isfinite(value)) return QString::number(value);
  // Rounds to the most decimals the mask allows; the sign is left out here and decided further
  // down.
  const QString digits = QString::number(std::fabs(value), 'f', fracMax);
  const qsizetype dot = digits.indexOf(u'.');
  // Zeros beyond the mask's "0" places are now trimmed on both sides: 0.5 under "#.##" goes from
  // "0.50" to ".5", under "0.00" it stays "0.50".
  QString intDigits = dot < 0 ? digits : digits.left(dot);
  QString fracDigits = dot < 0 ? QString() : digits.mid(dot + 1);
  while (fracDigits.size() > fracMin && fracDigits.endsWith(u'0')) fracDigits.chop(1);
  while (intDigits.size() > minInt && intDigits.startsWith(u'0')) intDigits.remove(0, 1);
  while (intDigits.size() < minInt) intDigits.prepend(u'0');
  if (grouping) {
    // Works from the right so that earlier insertions don't shift later ones: "1234567" becomes
    // "1234,567", then "1,234,567".
    for (qsizetype i = intDigits.size() - 3; i > 0; i -= 3) intDigits.insert(i, u',');
  }
  // True when every digit is 0 after rounding, so -0.001 under "0.00" shows "0.00" and not
  // "-0.00".
  const bool zero = digits.count(u'0') + (dot < 0 ? 0 : 1) == digits.size();
  QString out = (value < 0 && !zero) ? QStringLiteral("-") : QString();
  out += prefix + intDigits;
  if (!fracDigits.isEmpty()) out += u'.' + fracDigits;
  return out + suffix;
}

QString FormatDate(const QString& mask, data::TDateTime value) {
  int year = 0, month = 0, day = 0;
  data::DecodeDate(value, year, month, day);
  QString out;
  const QString lower = mask.toLower();
  for (qsizetype i = 0; i < mask.size();) {
    auto at = [&](const char* token) { return lower.mid(i).startsWith(QLatin1String(token)); };
    // Longer tokens are tried before shorter ones; otherwise "mmmm" would be read as four times
    // "m".
    if (at("yyyy")) {
      out += QStringLiteral("%1").arg(year, 4, 10, QChar(u'0'));
      i += 4;
    } else if (at("yy")) {
      out += QStringLiteral("%1").arg(((year % 100) + 100) % 100, 2, 10, QChar(u'0'));
      i += 2;
    } else if (at("mmmm")) {
      out += QLatin1String(kMonths[month - 1]);
      i += 4;
    } else if (at("mmm")) {
      out += QLatin1String(kMonths[month - 1]).left(3);
      i += 3;
    } else if (at("mm")) {
      out += QStringLiteral("%1").arg(month, 2, 10, QChar(u'0'));
      i += 2;
    } else if (at("m")) {
      out += QString::number(month);
      i += 1;
    } else if (at("dd")) {
      out += QStringLiteral("%1").arg(day, 2, 10, QChar(u'0'));
      i += 2;
    } else if (at("d")) {
      out += QString::number(day);
      i += 1;
    } else {
      out += mask[i];
      ++i;
    }
  }
  return out;
}

QString FormatValue(const data::TVariant& value, const QString& numberMask, const QString& dateMask) {
  switch (value.Kind()) {
    case data::varEmpty:
    case data::varNull:
      return {};
    case data::varDate: {
      const data::TDateTime v = value.AsDateTime();
      QString text = FormatDate(dateMask, v);
      int h = 0, m = 0, s = 0, ms = 0;
      data::DecodeTime(v, h, m, s, ms);
      // Seconds and milliseconds count here but are not printed, so a time of 00:00:30 adds "
      // 00:00".
      if (h != 0 || m != 0 || s != 0 || ms != 0)
        text += QStringLiteral(" %1:%2").arg(h, 2, 10, QChar(u'0')).arg(m, 2, 10, QChar(u'0'));
      return text;
    }
    case data::varBoolean:
      return value.AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    case data::varString:
      return QString::fromStdString(value.AsString());
    default:
      break;
  }
  if (value.IsNumeric() && !numberMask.isEmpty()) return FormatNumber(numberMask, value.AsDouble());
  return QString::fromStdString(value.AsString());
}

}  // namespace brask::ui::report
