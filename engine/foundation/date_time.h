// Calendar arithmetic on the engine's date and time representations.
//
// - A date-time value (TDateTime) is a double: whole days since 1899-12-30
//   plus the fraction of the day. Dates before 1899-12-30 are negative; the
//   fraction then still counts forward from midnight (-1.25 is 1899-12-29
//   06:00), as the stored format expects.
// - A time stamp splits a date-time into a day number (1 = 0001-01-01) and
//   the milliseconds of the day; date fields store the day number, time
//   fields the milliseconds, timestamp fields day number * 86400000 + ms.
#pragma once

#include <cstdint>
#include <optional>

namespace brdb {

using TDateTime = double;

inline constexpr int32_t kMSecsPerDay = 86400000;
// Day number (1 = 0001-01-01) of 1899-12-30, the zero date-time.
inline constexpr int32_t kDateDelta = 693594;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds of the day, 0 .. 86399999
  int32_t Date = 0;  // day number, 1 = 0001-01-01
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for an invalid month

// Calendar dates are 1..9999 years. Encode returns nullopt for an invalid
// date or time.
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);

// Day number (1 = 0001-01-01) of a calendar date; nullopt when invalid.
std::optional<int32_t> TryEncodeDayNumber(int year, int month, int day);
// Calendar date of a day number. REQUIRES: dayNumber >= 1.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

// Both directions round to the nearest millisecond. DateTimeToTimeStamp
// returns nullopt when the value is not finite or lies outside the years
// 1..9999.
std::optional<TTimeStamp> DateTimeToTimeStamp(TDateTime dt);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);

// Whole milliseconds of a time stamp: Date * 86400000 + Time.
inline double TimeStampToMSecs(const TTimeStamp& ts) {
  return static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
}
// REQUIRES: msecs >= 86400000 (day 1 or later).
TTimeStamp MSecsToTimeStamp(double msecs);

// A whole-day date plus a time of day (a fraction in 0..1). Dates before
// 1899-12-30 are negative and their time counts forward from midnight, so
// the time is subtracted there; a plain sum would move such a value into
// the following day.
inline TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime dt);

// Today and now in local time.
TDateTime Now();
TDateTime Date();

}  // namespace brdb
