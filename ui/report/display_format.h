// Display masks of numbers and dates, independent of the process locale.
//
// Number masks: "0" a digit always shown, "#" a digit shown when
// significant, "," anywhere before the decimal point groups the integer
// digits by three with ",", "." the decimal point; text before the first
// and after the last placeholder is kept as it is. "###,##0.00" shows
// 1234.5 as "1,234.50" and 0 as "0.00". Only the first ";"-section is
// used; a negative value gets "-" in front.
//
// Date masks: "yyyy", "yy", "mmmm" (January), "mmm" (Jan), "mm", "m",
// "dd", "d"; every other character is kept. "dd/mm/yyyy" shows the first
// of March 2024 as "01/03/2024".
#pragma once

#include <QString>

#include "platform/dataset/value_types.h"
#include "platform/dataset/variant.h"

namespace brask::ui::report {

QString FormatNumber(const QString& mask, double value);
QString FormatDate(const QString& mask, data::TDateTime value);

// A value as a report shows it: dates by dateMask (the time of day
// "hh:mm" after it when there is one), numbers by numberMask when it is
// not empty, booleans "True"/"False", texts as they are, Null as "".
QString FormatValue(const data::TVariant& value, const QString& numberMask, const QString& dateMask);

}  // namespace brask::ui::report
