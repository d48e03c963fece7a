#include "engine/foundation/calendar_helpers.h"

#include <optional>

namespace brdb {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day number (1 = 0001-01-01, proleptic Gregorian) of January 1 of any
// year, also outside 1..9999.
int64_t January1DayNumber(int64_t year) {
  int64_t y = year - 1;
  return y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + 1;
}

// 1 Monday .. 7 Sunday of a day number (day 1 was a Monday).
int ISODayOfDayNumber(int64_t dayNumber) {
  int64_t r = (dayNumber - 1) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int64_t ISOWeekOneStartDay(int64_t year) {
  int64_t jan1 = January1DayNumber(year);
  int64_t monday = jan1 + (8 - ISODayOfDayNumber(jan1)) % 7;
  if (monday > jan1 + 3) monday -= 7;
  return monday;
}

std::optional<int32_t> DayNumberOf(TDateTime dt) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) return std::nullopt;
  return ts->Date;
}

}  // namespace

int ISODayOfWeek(TDateTime dt) {
  auto day = DayNumberOf(dt);
  return day ? ISODayOfDayNumber(*day) : 0;
}

int64_t DayOfYear(TDateTime dt) {
  auto day = DayNumberOf(dt);
  if (!day) return 0;
  int y, m, d;
  DecodeDayNumber(*day, y, m, d);
  return *day - January1DayNumber(y) + 1;
}

TDateTime ISOWeekOneStart(int year) {
  return static_cast<TDateTime>(ISOWeekOneStartDay(year) - kDateDelta);
}

int ISOWeekOfYear(TDateTime dt) {
  auto day = DayNumberOf(dt);
  if (!day) return 0;
  int y, m, d;
  DecodeDayNumber(*day, y, m, d);
  // The latest week-one start of the next, this or the previous year that
  // is not after the date.
  int64_t start = ISOWeekOneStartDay(y + 1);
  if (start > *day) start = ISOWeekOneStartDay(y);
  if (start > *day) start = ISOWeekOneStartDay(y - 1);
  int64_t days = *day - start + 1;
  return static_cast<int>(days / 7 + (days % 7 != 0 ? 1 : 0));
}

}  // namespace brdb
