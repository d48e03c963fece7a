/*
 * Converts between calendar dates, day numbers, date-time doubles and time stamps. The decoding
 * routines and DayOfWeek first pass a date-time through DateTimeToTimeStamp, which rounds to a
 * millisecond and checks the range, and then work on integers alone. Encoding a date runs the
 * other way, through TryEncodeDayNumber and the kDateDelta offset.
 */
#include "engine/foundation/date_time.h"

#include <cmath>
#include <ctime>
#include <chrono>

namespace brdb {
namespace {

constexpr int kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kDaysPerMonth[IsLeapYear(year) ? 1 : 0][month - 1];
}

std::optional<int32_t> TryEncodeDayNumber(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  const int* days = kDaysPerMonth[IsLeapYear(year) ? 1 : 0];
  for (int m = 0; m < month - 1; ++m) day += days[m];
  int y = year - 1;
  // Adds the leap days of the finished years. For 1899-12-30, y is 1898 and day has become 364:
  // 692770 + 474 - 18 + 4 + 364 = 693594, which is kDateDelta.
  return y * 365 + y / 4 - y / 100 + y / 400 + day;
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int32_t t = dayNumber - 1;
  int y = 1;
  y += (t / D400) * 400;
  t %= D400;
  int32_t i = t / D100;
  int32_t d = t % D100;
  // The last day of a 400-year cycle divides into a fifth century, because D100 lacks the extra
  // leap day. Day 146097 has t = 146096, so i is 4 and d is 0; stepping back gives i = 3 and d =
  // 36524, and the date ends as 0400-12-31.
  if (i == 4) {
    --i;
    d += D100;
  }
  y += i * 100;
  i = d / D4;
  d %= D4;
  y += i * 4;
  i = d / D1;
  d %= D1;
  // The same happens to December 31 of a leap year, day 1460 of its four-year group counted from
  // 0.
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  const int* days = kDaysPerMonth[IsLeapYear(y) ? 1 : 0];
  int m = 0;
  while (d >= days[m]) {
    d -= days[m];
    ++m;
  }
  year = y;
  month = m + 1;
  day = d + 1;
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  auto n = TryEncodeDayNumber(year, month, day);
  if (!n) return std::nullopt;
  return static_cast<TDateTime>(*n - kDateDelta);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return std::nullopt;
  return (((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
}

std::optional<TTimeStamp> DateTimeToTimeStamp(TDateTime dt) {
  if (!std::isfinite(dt)) return std::nullopt;
  // Whole milliseconds, with negative date-times keeping their fraction as
  // a forward time of day.
  double ms = std::round(dt * kMSecsPerDay);
  // Bounds the value before the cast to int64_t, which is undefined for a double too large; an
  // infinity from the multiplication stops here too.
  if (std::fabs(ms) > 4.0e14) return std::nullopt;
  auto total = static_cast<int64_t>(ms);
  int64_t days = total / kMSecsPerDay;
  int64_t rest = total % kMSecsPerDay;
  // For -1.25, days is -1 and rest is -21600000; dropping the sign gives 06:00 on 1899-12-29.
  if (rest < 0) rest = -rest;
  int64_t date = days + kDateDelta;
  if (date < 1 || date > 3652059) return std::nullopt;
  return TTimeStamp{static_cast<int32_t>(rest), static_cast<int32_t>(date)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  double days = static_cast<double>(ts.Date) - kDateDelta;
  double frac = static_cast<double>(ts.Time) / kMSecsPerDay;
  return days < 0 ? days - frac : days + frac;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  auto ms = static_cast<int64_t>(msecs);
  return TTimeStamp{static_cast<int32_t>(ms % kMSecsPerDay), static_cast<int32_t>(ms / kMSecsPerDay)};
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) {
    year = month = day = 0;
    return;
  }
  DecodeDayNumber(ts->Date, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
  auto ts = DateTimeToTimeStamp(dt);
  int32_t t = ts ? ts->Time : 0;
  hour = t / 3600000;
  minute = t / 60000 % 60;
  second = t / 1000 % 60;
  msec = t % 1000;
}

int DayOfWeek(TDateTime dt) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) return 0;
  // Day 1 was a Monday, and 1 % 7 + 1 gives 2.
  return ts->Date % 7 + 1;
}

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  TDateTime d = *TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A leap second is read as 59, since TryEncodeTime refuses 60 and would leave no value to
  // dereference.
  return d + *TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59, ms);
}

TDateTime Date() { return std::floor(Now()); }

}  // namespace brdb
