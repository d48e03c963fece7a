/*
 * Checks the arithmetic under the date-time type: calendar dates to day numbers, and fractions of
 * a day to milliseconds.
 */
#include "engine/foundation/date_time.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

TEST(DateTime, DayNumbersRoundTripOverTheWholeCalendar) {
  EXPECT_EQ(*TryEncodeDayNumber(1, 1, 1), 1);
  EXPECT_EQ(*TryEncodeDayNumber(1899, 12, 30), kDateDelta);
  EXPECT_EQ(*TryEncodeDayNumber(9999, 12, 31), 3652059);
  // The step of 97 days samples the whole range without visiting each day.
  for (int32_t n = 1; n <= 3652059; n += 97) {
    int y, m, d;
    DecodeDayNumber(n, y, m, d);
    EXPECT_EQ(*TryEncodeDayNumber(y, m, d), n);
  }
  EXPECT_FALSE(TryEncodeDayNumber(2023, 2, 29));
  EXPECT_TRUE(TryEncodeDayNumber(2024, 2, 29));
  EXPECT_FALSE(TryEncodeDayNumber(1900, 2, 29));
  EXPECT_FALSE(TryEncodeDayNumber(0, 1, 1));
}

TEST(DateTime, NegativeDateTimesKeepTheirTimeOfDayForward) {
  auto ts = DateTimeToTimeStamp(-1.25);
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->Date, kDateDelta - 1);
  // -1.25 is day -1 plus a quarter day forward, so 6 hours, or 21600000 ms.
  EXPECT_EQ(ts->Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(*ts), -1.25);
  int h, mi, s, ms;
  DecodeTime(*TryEncodeTime(13, 45, 7, 9), h, mi, s, ms);
  // Packing the four parts into one number checks them together: 13, 45, 7 and 9 give 13450709.
  EXPECT_EQ(h * 1000000 + mi * 10000 + s * 100 + ms, 13450709);
  EXPECT_EQ(DayOfWeek(*TryEncodeDate(2021, 1, 3)), 1);  // a Sunday
}

}  // namespace
}  // namespace brdb
