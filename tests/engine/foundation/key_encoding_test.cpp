/*
 * Checks that stored field values turn into fixed-width byte keys whose memcmp order is the order
 * of the values. KeyOf encodes a value from its raw object bytes, and ExpectKeysSortLikeValues
 * sorts a batch of such keys and compares neighbours with the values behind them. Some tests pin
 * exact key bytes, others run seeded random values together with the extremes of their type. The
 * last two cover plain copies, size checks and the counters for shared prefixes and trailing
 * zeros.
 */
#include "engine/foundation/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/os_services.h"

namespace brdb {
namespace {

constexpr uint8_t kString = 1, kDate = 2, kBoolean = 4, kSmallInt = 5, kInteger = 6, kFloat = 7,
                  kBCD = 8, kBytes = 9, kTime = 10, kTimestamp = 11, kWord = 12, kLargeInt = 18;

using Key = std::vector<uint8_t>;

// The value is passed as its in-memory bytes, the form EncodeValueKey takes as its stored input. A
// failed encoding is reported by EXPECT_TRUE but the key is still returned, so the caller goes on
// to compare it.
template <class T>
Key KeyOf(uint8_t type, const T& value, size_t width) {
  std::vector<uint8_t> stored(sizeof(T));
  std::memcpy(stored.data(), &value, sizeof(T));
  Key key(width);
  EXPECT_TRUE(EncodeValueKey(type, stored, key));
  return key;
}

int Sign(int v) { return (v > 0) - (v < 0); }
// Both keys must have the same width, because the length is taken from the first one alone. Sign
// reduces memcmp's result to -1, 0 or 1, since only its sign is defined.
int KeyCompare(const Key& a, const Key& b) { return Sign(std::memcmp(a.data(), b.data(), a.size())); }

// Sorts the values by their keys (memcmp) and checks that the keys order
// exactly as the values do: a key below the next means a value below it,
// equal keys mean equal values.
template <class T, class Compare>
void ExpectKeysSortLikeValues(uint8_t type, const std::vector<T>& values, size_t width, Compare compare) {
  std::vector<Key> keys;
  for (const T& v : values) keys.push_back(KeyOf(type, v, width));
  // Indexes are sorted instead of the keys themselves, so that a key and the value it came from
  // stay paired.
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return KeyCompare(keys[a], keys[b]) < 0; });
  // Checking neighbours is enough: if each adjacent pair agrees in sign, transitivity carries the
  // agreement to the whole list. The order std::sort leaves among equal keys does not matter,
  // because equal keys must come from equal values.
  for (size_t k = 1; k < order.size(); ++k) {
    size_t a = order[k - 1], b = order[k];
    // A failing ASSERT leaves only this helper, so a caller looping over several types still goes
    // on to the next one.
    ASSERT_EQ(KeyCompare(keys[a], keys[b]), Sign(compare(values[a], values[b])))
        << "type " << int(type) << " item " << k;
  }
}

template <class T>
int Three(const T& a, const T& b) {
  // Two values of which neither is less count as equal. That makes 0.0 equal to -0.0, but it would
  // also make a NaN equal to everything.
  return a < b ? -1 : (b < a ? 1 : 0);
}

TEST(KeyEncoding, DocumentedByteForms) {
  uint8_t k[8];
  auto bytes = [&](size_t n) { return Key(k, k + n); };
  // Signed integers are stored high byte first with the sign bit flipped. -1 is 0xFFFFFFFF and
  // becomes 7F FF FF FF, just below the 80 00 00 00 of zero; without the flip, negatives would
  // sort above positives.
  IntegerToIndexKey(-1, k);
  EXPECT_EQ(bytes(4), (Key{0x7F, 0xFF, 0xFF, 0xFF}));
  IntegerToIndexKey(0, k);
  EXPECT_EQ(bytes(4), (Key{0x80, 0, 0, 0}));
  IntegerToIndexKey(1, k);
  EXPECT_EQ(bytes(4), (Key{0x80, 0, 0, 1}));
  // An unsigned word has no sign bit to flip, so 65535 stays FF FF.
  WordToIndexKey(65535, k);
  EXPECT_EQ(bytes(2), (Key{0xFF, 0xFF}));
  // -32768 is 0x8000, and flipping the sign bit gives 00 00, the lowest two-byte key.
  SmallIntToIndexKey(-32768, k);
  EXPECT_EQ(bytes(2), (Key{0x00, 0x00}));
  LargeIntToIndexKey(k, 1);
  EXPECT_EQ(bytes(8), (Key{0x80, 0, 0, 0, 0, 0, 0, 1}));
  // A positive double only gets its sign bit set: 1.0 is 0x3FF0000000000000 and becomes BF F0 and
  // zeros.
  FloatToIndexKey(k, 1.0);
  EXPECT_EQ(bytes(8), (Key{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // A negative double has all its bits inverted, so that a larger magnitude sorts lower: -1.0 is
  // 0xBFF0000000000000 and becomes 40 0F FF and so on.
  FloatToIndexKey(k, -1.0);
  EXPECT_EQ(bytes(8), (Key{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The two zeros compare equal as doubles but differ in the sign bit. Inverting -0.0 like other
  // negatives would give 7F FF and so on, so it has to share the key of 0.0.
  Key plus(8), minus(8);
  FloatToIndexKey(plus.data(), 0.0);
  FloatToIndexKey(minus.data(), -0.0);
  EXPECT_EQ(plus, minus);
  EXPECT_EQ(plus, (Key{0x80, 0, 0, 0, 0, 0, 0, 0}));
  // Every NaN gives one key, above +infinity.
  Key nan1(8), nan2(8), inf(8);
  FloatToIndexKey(nan1.data(), std::numeric_limits<double>::quiet_NaN());
  // This NaN differs from the first in both sign and payload. Treated as an ordinary negative it
  // would become 00 0F FF FF FF FF FF FE, one below the key of -infinity.
  FloatToIndexKey(nan2.data(), -std::bit_cast<double>(0x7FF0000000000001ull));
  FloatToIndexKey(inf.data(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(nan1, nan2);
  EXPECT_GT(KeyCompare(nan1, inf), 0);

  EXPECT_EQ(NegateInteger(5), -5);
  EXPECT_EQ(NegateInteger(NegateInteger(123)), 123);
  EXPECT_EQ(NegateInteger(INT32_MIN), INT32_MIN);  // wraps, no overflow
}

TEST(KeyEncoding, FloatKeysOfTheDocumentedSeries) {
  // The series crosses zero, where the two encodings meet: the keys start 40 0F, 40 1F, 80 00, BF
  // E0 and BF F0.
  const double series[] = {-1.0, -0.5, 0.0, 0.5, 1.0};
  for (size_t k = 1; k < std::size(series); ++k)
    EXPECT_LT(KeyCompare(KeyOf(kFloat, series[k - 1], 8), KeyOf(kFloat, series[k], 8)), 0) << series[k];
}

TEST(KeyEncoding, KeysOfRandomValuesSortAsTheValues) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240305);
  const int n = 20000;
  {
    std::vector<int32_t> v = {INT32_MIN, INT32_MAX, -1, 0, 1};
    // Shifting right by 0 to 31 bits varies the magnitude while keeping the sign. Unshifted 32-bit
    // draws would almost never land near zero.
    for (int k = 0; k < n; ++k) v.push_back(static_cast<int32_t>(rng()) >> (rng() % 32));
    for (uint8_t type : {kInteger, kDate, kTime}) ExpectKeysSortLikeValues(type, v, 4, Three<int32_t>);
  }
  {
    std::vector<int16_t> v = {INT16_MIN, INT16_MAX, -1, 0, 1};
    // With about 20000 draws from 65536 possible values, repeats are practically certain, so the
    // rule that equal keys mean equal values is exercised too.
    for (int k = 0; k < n; ++k) v.push_back(static_cast<int16_t>(rng()));
    ExpectKeysSortLikeValues(kSmallInt, v, 2, Three<int16_t>);
  }
  {
    // 32767 and 32768 lie on either side of the top bit, where an encoding that wrongly treated
    // the word as signed would reverse them.
    std::vector<uint16_t> v = {0, 1, 32767, 32768, 65535};
    for (int k = 0; k < n; ++k) v.push_back(static_cast<uint16_t>(rng()));
    for (uint8_t type : {kWord, kBoolean}) ExpectKeysSortLikeValues(type, v, 2, Three<uint16_t>);
  }
  {
    std::vector<int64_t> v = {INT64_MIN, INT64_MAX, -1, 0, 1};
    for (int k = 0; k < n; ++k) v.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
    ExpectKeysSortLikeValues(kLargeInt, v, 8, Three<int64_t>);
  }
  {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {-inf, inf, 0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(), 1.0, -1.0};
    std::uniform_real_distribution<double> small(-1000, 1000);
    while (v.size() < static_cast<size_t>(n)) {
      double d = std::bit_cast<double>(rng());
      // NaN is left out because Three would call it equal to any number while its key is distinct.
      // Random bit patterns reach extreme exponents, and the uniform draws below add ordinary
      // magnitudes.
      if (!std::isnan(d)) v.push_back(d);
      v.push_back(small(rng));
      v.push_back(std::round(small(rng)) * (rng() % 2 ? 1 : -1) * 0.0);  // signed zeros
    }
    for (uint8_t type : {kFloat, kTimestamp}) ExpectKeysSortLikeValues(type, v, 8, Three<double>);
  }
  {
    // BCD values of every stored scale: the key orders as the currency.
    std::vector<TBCD> v;
    std::vector<TCurrency> values;
    for (int k = 0; k < n; ++k) {
      TCurrency c{static_cast<int64_t>(rng()) >> (rng() % 64)};
      // Every third amount is brought below 1000000 in magnitude, that is under 100 currency units
      // at four decimals, so small amounts are well represented.
      if (k % 3 == 0) c.Scaled %= 1000000;
      TBCD b;
      // The first argument runs from 4 to 13, never below the four decimals a currency holds.
      CurrencyToBCDValue(static_cast<uint8_t>(4 + rng() % 10), b, c);
      v.push_back(b);
    }
    // The expected order comes from converting the BCD values back to currency, because the key
    // keeps no more than that.
    ExpectKeysSortLikeValues(kBCD, v, 8, [](const TBCD& a, const TBCD& b) {
      return Three(BCDValueToCurrency(a), BCDValueToCurrency(b));
    });
  }
}

TEST(KeyEncoding, BcdKeysAreTheCurrencyInEightBytes) {
  TBCD zeroPrecision;
  zeroPrecision.Fraction[0] = 0x12;  // ignored: precision 0 means 0
  TBCD zero;
  CurrencyToBCDValue(2, zero, TCurrency{0});
  EXPECT_EQ(KeyOf(kBCD, zeroPrecision, 8), KeyOf(kBCD, zero, 8));
  EXPECT_EQ(KeyOf(kBCD, zero, 8), (Key{0x80, 0, 0, 0, 0, 0, 0, 0}));

  // 1.00004 and 1.00009 (six decimals) differ only beyond the fourth.
  TBCD a{32, 6, {}}, b{32, 6, {}};
  // Digits are counted from 0 with two to a byte, high half first, so byte 12 holds digits 24 and
  // 25 and byte 15 holds 30 and 31. With 32 digits and 6 decimals, the integer part ends at digit
  // 25.
  a.Fraction[12] = 0x01;  // digit 25 is the units digit, digit 30 the fifth decimal
  a.Fraction[15] = 0x40;
  b.Fraction[12] = 0x01;
  b.Fraction[15] = 0x90;
  EXPECT_EQ(BCDValueToCurrency(a).Scaled, 10000);
  // Equal keys show that further decimals are cut off, not rounded: rounding would take 1.00009 to
  // 1.0001 and give b a different key.
  EXPECT_EQ(KeyOf(kBCD, a, 8), KeyOf(kBCD, b, 8));

  TBCD malformed{32, 0, {}};
  // 0xA in the high half is not a decimal digit, so the encoding must fail.
  malformed.Fraction[0] = 0xA0;
  std::vector<uint8_t> stored(34);
  std::memcpy(stored.data(), &malformed, 34);
  // The 0xEE filler proves that a failed encoding clears the whole key and does not leave old
  // bytes in it.
  Key key(8, 0xEE);
  EXPECT_FALSE(EncodeValueKey(kBCD, stored, key));
  EXPECT_EQ(key, Key(8, 0));
}

TEST(KeyEncoding, StringKeys) {
  auto stringKey = [](std::string_view text, size_t width, bool upper) {
    std::vector<uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    // Filling with 0xEE first shows that the padding after the text is really written as zeros.
    Key key(width, 0xEE);
    EXPECT_TRUE(EncodeValueKey(kString, value, key, 0, upper));
    return key;
  };
  EXPECT_EQ(stringKey("ab", 5, false), (Key{'a', 'b', 0, 0, 0}));
  EXPECT_EQ(stringKey("ab", 5, true), (Key{'A', 'B', 0, 0, 0}));
  // Cut to the width on a character boundary: "é" (2 bytes) does not fit.
  EXPECT_EQ(stringKey("a\xC3\xA9", 3, false), (Key{'a', 0, 0}));

  // Case-insensitive keys compare under the locale as their values do
  // ignoring case; byte-wise keys of locale 0 sort with memcmp.
  std::mt19937 rng(3);
  std::vector<std::string> values;
  for (int k = 0; k < 3000; ++k) {
    std::string s;
    // Bytes are picked singly, so the two halves of "é" can also turn up apart from each other.
    for (size_t n = rng() % 8; n > 0; --n) s.push_back("aAbBzZ09_\xC3\xA9"[rng() % 11]);
    // A lead byte at the end has no second byte to complete it, so it is dropped.
    if (!s.empty() && (static_cast<unsigned char>(s.back()) == 0xC3)) s.pop_back();
    values.push_back(s);
  }
  for (size_t k = 1; k < values.size(); ++k) {
    const std::string &x = values[k - 1], &y = values[k];
    Key kx = stringKey(x, 20, false), ky = stringKey(y, 20, false);
    ASSERT_EQ(KeyCompare(kx, ky), Sign(CompareLocaleStrings(0, x.c_str(), y.c_str(), false, 0))) << x << " " << y;
    Key ux = stringKey(x, 20, true), uy = stringKey(y, 20, true);
    // The keys can be read as C strings here because the texts have at most 7 bytes and the width
    // is 20, which always leaves a zero after the text.
    ASSERT_EQ(Sign(CompareLocaleStrings(0, reinterpret_cast<char*>(ux.data()), reinterpret_cast<char*>(uy.data()),
                                        false, 0)),
              Sign(CompareLocaleStrings(0, x.c_str(), y.c_str(), true, 0)))
        << x << " " << y;
  }
}

TEST(KeyEncoding, OtherTypesCopyAndSizesAreChecked) {
  std::vector<uint8_t> raw = {1, 2, 3};
  Key key(5, 0xEE);
  EXPECT_TRUE(EncodeValueKey(kBytes, raw, key));
  // A value shorter than the key is padded with zeros.
  EXPECT_EQ(key, (Key{1, 2, 3, 0, 0}));
  Key small(2);
  EXPECT_FALSE(EncodeValueKey(kInteger, raw, small));
  // Here the key has the right width but only two bytes are stored, so the length of the value is
  // checked as well.
  Key four(4);
  EXPECT_FALSE(EncodeValueKey(kInteger, std::vector<uint8_t>{1, 2}, four));
  // A BCD value of 34 bytes shrinks to the 8-byte currency key, while the string and word fields
  // keep their stored size.
  EXPECT_EQ(ValueKeySize(kBCD, 34), 8);
  EXPECT_EQ(ValueKeySize(kString, 21), 21);
  EXPECT_EQ(ValueKeySize(kWord, 2), 2);
}

TEST(KeyEncoding, CompressionCounters) {
  std::vector<uint8_t> a(300, 7), b(300, 7);
  // The count stops at 254 even though all 300 bytes agree.
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
  b[10] = 8;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 10);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 4), 4);
  std::vector<uint8_t> zeros(300, 0);
  // The pointer addresses the last byte and the count runs backwards from it. With byte 296 set,
  // only 297, 298 and 299 remain, giving 3.
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254);
  zeros[296] = 1;
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 3);
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 2), 2);
  ZeroBytes(a.data(), 5);
  // The first five bytes of a are now zero and a[5] is still 7, so the shared prefix is 5.
  EXPECT_EQ(CommonPrefixLength(a.data(), zeros.data(), 10), 5);
}

}  // namespace
}  // namespace brdb
