/*
 * Rounds, truncates and raises floats and currency values to integral powers. Float results come
 * from scaling by powers of 10 or 0.1 and so carry binary rounding error, while the currency side
 * stays in scaled integers. Currency products and roundings are formed in 128 bits and pass one
 * range check before they become 64-bit again; truncation needs no check because it only moves
 * toward zero.
 */
#include "engine/foundation/numeric_rounding.h"

#include <cmath>

#include "engine/foundation/convert_error.h"

namespace brdb {
namespace {

constexpr uint8_t kMaxFloatDecimals = 20;
constexpr uint8_t kMaxCurrencyDecimals = 4;

// The scaled units in one step of the last kept decimal: 10000 for 0 decimals, 100 for 2, 1 for 4
// and above.
int64_t CurrencyFactor(uint8_t decimals) {
  int64_t factor = 1;
  for (int k = decimals > kMaxCurrencyDecimals ? kMaxCurrencyDecimals : decimals; k < 4; ++k) factor *= 10;
  return factor;
}

[[noreturn]] void RaiseCurrencyOverflow(__int128 value) {
  // The text names the value in whole units, as far as it can be written.
  double approx = static_cast<double>(value) / kCurrencyScale;
  RaiseConvertError(kValueOutOfRange, {FloatToStr(approx)});
}

TCurrency CheckedCurrency(__int128 scaled) {
  if (scaled > INT64_MAX || scaled < INT64_MIN) RaiseCurrencyOverflow(scaled);
  return TCurrency{static_cast<int64_t>(scaled)};
}

}  // namespace

double FloatPower(uint8_t n, double x) {
  if (n == 0) return 1;
  if (n == 1 || x == 0) return x;
  double r = x;
  for (uint8_t k = 1; k < n; ++k) r *= x;
  return r;
}

double FloatIntPart(double x) { return std::trunc(x); }

double TruncFloat(uint8_t decimals, double x) {
  if (x == 0) return 0;
  if (decimals > kMaxFloatDecimals) decimals = kMaxFloatDecimals;
  if (decimals == 0) return std::trunc(x);
  const double p = FloatPower(decimals, 10);
  return std::trunc(x * p) / p;
}

double RoundFloat(uint8_t decimals, double x) {
  if (x == 0) return 0;
  if (decimals > kMaxFloatDecimals) decimals = kMaxFloatDecimals;
  if (decimals == 0) return std::trunc(x < 0 ? x - 0.5 : x + 0.5);
  const double f = FloatPower(decimals, 0.1);
  const double q = x / f;
  return std::trunc(x < 0 ? q - 0.5 : q + 0.5) * f;
}

TCurrency CurrencyMultiply(TCurrency a, TCurrency b) {
  __int128 product = static_cast<__int128>(a.Scaled) * b.Scaled;
  __int128 q = product / kCurrencyScale;
  __int128 r = product % kCurrencyScale;
  if (r < 0) r = -r;
  // The sign comes from product because q may already be 0: -0.0001 * 0.6 gives product -6000 and
  // q 0, and must become -1. On a tie only an odd q moves, so 15000 gives 2 but 5000 gives 0.
  if (r * 2 > kCurrencyScale || (r * 2 == kCurrencyScale && (q & 1) != 0)) q += product < 0 ? -1 : 1;
  return CheckedCurrency(q);
}

TCurrency TruncCurrency(uint8_t decimals, TCurrency x) {
  const int64_t factor = CurrencyFactor(decimals);
  return TCurrency{x.Scaled / factor * factor};
}

TCurrency RoundCurrency(uint8_t decimals, TCurrency x) {
  const int64_t factor = CurrencyFactor(decimals);
  __int128 q = x.Scaled / factor;
  int64_t r = x.Scaled % factor;
  if (r < 0) r = -r;
  // With 2 decimals, 12350 gives q 123 and r 50, a tie that goes up to 12400.
  if (static_cast<__int128>(r) * 2 >= factor) q += x.Scaled < 0 ? -1 : 1;
  return CheckedCurrency(q * factor);
}

TCurrency CurrencyIntPart(TCurrency x) { return TCurrency{x.Scaled / kCurrencyScale * kCurrencyScale}; }

TCurrency CurrencyPower(uint8_t n, TCurrency x) {
  if (n == 0) return CurrencyFromInt(1);
  if (n == 1 || x.Scaled == 0) return x;
  TCurrency r = x;
  // Every step rounds to four decimals, so the rounding errors accumulate over the steps.
  for (uint8_t k = 1; k < n; ++k) r = CurrencyMultiply(r, x);
  return r;
}

}  // namespace brdb
