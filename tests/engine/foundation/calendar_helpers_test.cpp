#include "engine/foundation/calendar_helpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace brdb {
namespace {

TDateTime D(int y, int m, int d) { return *TryEncodeDate(y, m, d); }

TEST(CalendarHelpers, IsoWeeksAndDays) {
  struct Case {
    int y, m, d;
    int isoDay, week;
    int64_t dayOfYear;
  } cases[] = {
      {2021, 1, 3, 7, 53, 3},     // a Sunday in the last week of 2020
      {2021, 1, 4, 1, 1, 4},
      {2020, 12, 31, 4, 53, 366},
      {2019, 12, 30, 1, 1, 364},  // week 1 of 2020 starts in 2019
      {2018, 12, 31, 1, 1, 365},
      {2024, 12, 29, 7, 52, 364},
      {2024, 12, 30, 1, 1, 365},
      {2015, 12, 31, 4, 53, 365},
      {2016, 1, 1, 5, 53, 1},
      {1899, 12, 30, 6, 52, 364},  // the zero date-time, a Saturday
      {1, 1, 1, 1, 1, 1},
      {9999, 12, 31, 5, 52, 365},
  };
  for (const auto& c : cases) {
    TDateTime dt = D(c.y, c.m, c.d);
    EXPECT_EQ(ISODayOfWeek(dt), c.isoDay) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(ISOWeekOfYear(dt), c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DayOfYear(dt), c.dayOfYear) << c.y << "-" << c.m << "-" << c.d;
    // The time of day is dropped.
    EXPECT_EQ(ISOWeekOfYear(dt + 0.75), c.week);
  }
  // Before the zero date the fraction still counts forward from midnight:
  // -1.25 is 1899-12-29 06:00, a Friday.
  EXPECT_EQ(ISODayOfWeek(-1.25), 5);
  EXPECT_EQ(DayOfYear(-1.25), 363);
  EXPECT_EQ(ISODayOfWeek(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(ISOWeekOfYear(1e12), 0);
}

TEST(CalendarHelpers, IsoWeekOneStart) {
  EXPECT_EQ(ISOWeekOneStart(2021), D(2021, 1, 4));
  EXPECT_EQ(ISOWeekOneStart(2020), D(2019, 12, 30));
  EXPECT_EQ(ISOWeekOneStart(2015), D(2014, 12, 29));
  EXPECT_EQ(ISOWeekOneStart(2018), D(2018, 1, 1));
  EXPECT_EQ(ISOWeekOneStart(2026), D(2025, 12, 29));
  // Every week-one start is a Monday between December 29 and January 4.
  for (int y = 1; y <= 9999; y += 7) {
    TDateTime s = ISOWeekOneStart(y);
    EXPECT_EQ(ISODayOfWeek(s), 1);
    EXPECT_LE(s, D(y, 1, 4));
    EXPECT_GT(s, D(y, 1, 4) - 7);
  }
}

TEST(CalendarHelpers, MillisecondParts) {
  struct Case {
    int64_t m;
    int64_t years, days, hours, mins, secs;
    int32_t msecs;
  } cases[] = {
      {31536000000, 1, 0, 0, 0, 0, 0},
      {-1500, 0, 0, 0, 0, -1, -500},
      {0, 0, 0, 0, 0, 0, 0},
      // 2 years, 3 days, 4 h, 5 min, 6 s, 7 ms
      {2 * 31536000000 + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000 + 6 * 1000 + 7, 2, 3, 4, 5, 6, 7},
      {-(31536000000 + 86400000LL + 1), -1, -1, 0, 0, 0, -1},
      {86399999, 0, 0, 23, 59, 59, 999},
      {std::numeric_limits<int64_t>::min(), -292471208, -247, -7, -12, -55, -808},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YearsFromMsecs(c.m), c.years) << c.m;
    EXPECT_EQ(DaysFromMsecs(c.m), c.days) << c.m;
    EXPECT_EQ(HoursFromMsecs(c.m), c.hours) << c.m;
    EXPECT_EQ(MinsFromMsecs(c.m), c.mins) << c.m;
    EXPECT_EQ(SecsFromMsecs(c.m), c.secs) << c.m;
    EXPECT_EQ(MsecsFromMsecs(c.m), c.msecs) << c.m;
  }
}

}  // namespace
}  // namespace brdb
