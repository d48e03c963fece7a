// The scalar value types that datasets, fields and parameters share:
// currency, BCD, date-time and time stamp, with their conversions.
//
// TCurrency is a 64-bit integer counting ten-thousandths.
// TBcd is the 34-byte decimal of record and value buffers: a precision
// byte (number of digits, 0..64), a sign-and-places byte (bit 7 negative,
// bits 0..5 decimal places), then 32 bytes of packed digits, two per byte,
// high nibble first, most significant first. Precision 0 is the value 0.
// TDateTime counts days since 30 December 1899 (the fraction is the time
// of day; for days before that date the fraction still counts forward).
// TTimeStamp holds the day number (1 = 1 January of year 1, so 30 December
// 1899 is 693594) and the milliseconds since midnight.
#pragma once

#include <cstdint>
#include <string>

namespace brask::data {

struct TCurrency {
  int64_t Value = 0;  // ten-thousandths
  static TCurrency FromDouble(double v);  // rounded half away from zero; REQUIRES: in range
  static bool TryFromDouble(double v, TCurrency& out);
  double ToDouble() const { return static_cast<double>(Value) / 10000.0; }
  std::string ToString() const;  // "12.5", "-0.0001", "3"
  friend bool operator==(const TCurrency&, const TCurrency&) = default;
};

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "a BCD value is 34 bytes");

// The currency as a BCD of precision 32 with 4 decimal places.
TBcd CurrencyToBcd(TCurrency value);
// False for a malformed BCD (precision above 64, more places than digits,
// a digit above 9) or a value outside the currency range. Places beyond
// the fourth are cut toward zero.
bool TryBcdToCurrency(const TBcd& bcd, TCurrency& value);

using TDateTime = double;

inline constexpr int32_t kMSecsPerDay = 86400000;
inline constexpr int32_t kDateDelta = 693594;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number, 1 = 1 January of year 1
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
inline double TimeStampToMSecs(const TTimeStamp& ts) {
  return static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
}
TTimeStamp MSecsToTimeStamp(double msecs);

bool IsValidDate(int year, int month, int day);
// REQUIRES: IsValidDate(year, month, day).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Text forms, independent of the process locale: "dd/mm/yyyy",
// "dd/mm/yyyy hh:nn:ss" when there is a time, and "hh:nn:ss" for a time
// alone (day 0).
std::string DateTimeToText(TDateTime value);
std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);
// Reads "d/m/yyyy", "d/m/yyyy h:n[:s]" or "h:n[:s]"; false when the text is
// none of these or names no real date or time.
bool TryTextToDateTime(const std::string& text, TDateTime& value);

}  // namespace brask::data
