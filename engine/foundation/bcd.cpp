/*
 * Converts between a 64-bit currency integer holding four decimals and packed decimal digits, and
 * reads an older integer form. Writing builds a string of 32 digits and packs it into nibbles;
 * reading accumulates the nibbles into a 128-bit integer, checking the range as it goes. The older
 * form is instead rewritten as text and handed to the currency parser. No state is kept between
 * calls.
 */
#include "engine/foundation/bcd.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

// Negates in unsigned arithmetic, so INT64_MIN gives 2^63 without signed overflow.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

uint8_t NibbleAt(const TBCD& bcd, unsigned k) {
  uint8_t b = bcd.Fraction[k / 2];
  return (k % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

}  // namespace

void CurrencyToBCDValue(uint8_t decimals, TBCD& bcd, TCurrency value) {
  const unsigned places = decimals > kBCDStorePrecision ? kBCDStorePrecision : decimals;
  uint64_t magnitude = Magnitude(value.Scaled);
  std::string intDigits, fracDigits;
  if (places < 4) {
    uint64_t factor = 1;
    for (unsigned k = places; k < 4; ++k) factor *= 10;
    uint64_t q = magnitude / factor;
    // Rounding acts on the magnitude, hence half away from zero: 12350 (1.2350) at 2 places gives
    // q = 123, remainder 50 of 100, so 124.
    if ((magnitude % factor) * 2 >= factor) ++q;
    uint64_t unit = 1;
    for (unsigned k = 0; k < places; ++k) unit *= 10;
    intDigits = std::to_string(q / unit);
    std::string frac = std::to_string(q % unit);
    fracDigits = std::string(places - (places ? frac.size() : 0), '0') + (places ? frac : "");
    // The sign test below needs the rounded value: -40 (-0.0040) at 2 places becomes 0 and must
    // not carry a sign.
    magnitude = q;
  } else {
    intDigits = std::to_string(magnitude / kCurrencyScale);
    std::string frac = std::to_string(magnitude % kCurrencyScale);
    fracDigits = std::string(4 - frac.size(), '0') + frac + std::string(places - 4, '0');
  }
  // A zero integral part takes up no digit, so 0.5 still fits when all 32 digits are decimals.
  if (intDigits == "0") intDigits.clear();
  if (intDigits.size() > kBCDStorePrecision - places) RaiseConvertError(kBcdOverflow);
  const std::string digits =
      std::string(kBCDStorePrecision - places - intDigits.size(), '0') + intDigits + fracDigits;
  // Nibbles are ORed in below, so old contents must be cleared first.
  bcd = TBCD{};
  bcd.Precision = kBCDStorePrecision;
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places | (value.Scaled < 0 && magnitude != 0 ? 0x80 : 0));
  for (unsigned k = 0; k < digits.size(); ++k) {
    uint8_t d = static_cast<uint8_t>(digits[k] - '0');
    bcd.Fraction[k / 2] |= (k % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
}

// Assigns value only on success; a false result leaves it untouched.
bool TryBCDValueToCurrency(const TBCD& bcd, TCurrency& value) {
  if (bcd.Precision == 0) {
    value = TCurrency{0};
    return true;
  }
  const unsigned precision = bcd.Precision;
  const unsigned places = bcd.SignSpecialPlaces & 0x3F;
  if (precision > kBCDMaxPrecision || places > precision) return false;
  const unsigned intCount = precision - places;
  unsigned __int128 scaled = 0;
  // 2^63, the magnitude of INT64_MIN. Testing against it after each digit also keeps the 128-bit
  // sum from overflowing on 64 digits.
  const unsigned __int128 cap = static_cast<unsigned __int128>(INT64_MAX) + 1;
  for (unsigned k = 0; k < precision; ++k) {
    uint8_t d = NibbleAt(bcd, k);
    if (d > 9) return false;
    // Comes after the nibble check, so a bad digit is rejected even among the decimals cut off.
    if (k >= intCount + 4) continue;  // beyond the fourth decimal: cut off
    scaled = scaled * 10 + d;
    if (scaled > cap) return false;
  }
  // Fewer than four decimals: scale up to four.
  for (unsigned k = places; k < 4; ++k) {
    scaled *= 10;
    if (scaled > cap) return false;
  }
  const bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  if (!negative && scaled > static_cast<unsigned __int128>(INT64_MAX)) return false;
  value.Scaled = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(scaled))
                          : static_cast<int64_t>(scaled);
  return true;
}

TCurrency BCDValueToCurrency(const TBCD& bcd) {
  TCurrency v;
  if (!TryBCDValueToCurrency(bcd, v)) RaiseConvertError(kBcdOverflow);
  return v;
}

TCurrency ScaledInt64ToCurrency(int64_t v) {
  const std::string all = std::to_string(Magnitude(v));
  const size_t places = static_cast<size_t>(all.back() - '0');
  // A view into all, without the scale digit; it is empty for a single-digit v.
  std::string_view digits(all.data(), all.size() - 1);
  // Left-pad to the number of decimals, put the point before them and a
  // "0" in front of a leading point.
  const size_t width = std::max(digits.size(), places);
  std::string text;
  if (v < 0) text.push_back('-');
  if (width == places) text.push_back('0');
  for (size_t k = 0; k < width; ++k) {
    if (k == width - places) text.push_back('.');
    // For -52, digits is "5" and places 2, so width is 2 and the text becomes "-0.05".
    text.push_back(k < width - digits.size() ? '0' : digits[k - (width - digits.size())]);
  }
  if (places == 0) text.push_back('.');
  return StrToCurr(text, DefaultFormatSettings());
}

}  // namespace brdb
