// Calendar and millisecond arithmetic behind the expression language's
// date functions (EXTRACT and the ...FROMMSECS functions).
//
// Date-time values are TDateTime (date_time.h). A value that is not finite
// or lies outside the years 1..9999 has no calendar date: the routines
// that need one return 0 for it.
#pragma once

#include <cstdint>

#include "engine/foundation/date_time.h"

namespace brdb {

// 1 Monday .. 7 Sunday; 0 for a value without a calendar date.
int ISODayOfWeek(TDateTime dt);
// Whole days since January 1 of the value's year, plus 1 (1..366).
int64_t DayOfYear(TDateTime dt);
// The Monday of the week that holds January 4 of year: the first Monday on
// or after January 1, or the Monday seven days before it when that Monday
// falls after January 4. Any year of the proleptic Gregorian calendar.
TDateTime ISOWeekOneStart(int year);
// ISO week number 1..53 of the value's date.
int ISOWeekOfYear(TDateTime dt);

// Splitting a signed count of milliseconds into 365-day years, days,
// hours, minutes, seconds and milliseconds. Divisions truncate toward
// zero, so a negative count gives parts that are zero or negative; each
// part is computed from m afresh.
inline constexpr int64_t kMSecsPerYear = 31536000000;
inline constexpr int64_t YearsFromMsecs(int64_t m) { return m / kMSecsPerYear; }
inline constexpr int64_t DaysFromMsecs(int64_t m) { return (m % kMSecsPerYear) / 86400000; }
inline constexpr int64_t HoursFromMsecs(int64_t m) { return (m % kMSecsPerYear % 86400000) / 3600000; }
inline constexpr int64_t MinsFromMsecs(int64_t m) { return (m % kMSecsPerYear % 86400000 % 3600000) / 60000; }
inline constexpr int64_t SecsFromMsecs(int64_t m) {
  return (m % kMSecsPerYear % 86400000 % 3600000 % 60000) / 1000;
}
inline constexpr int32_t MsecsFromMsecs(int64_t m) {
  return static_cast<int32_t>(m % kMSecsPerYear % 86400000 % 3600000 % 60000 % 1000);
}

}  // namespace brdb
