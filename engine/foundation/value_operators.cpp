/*
 * Evaluates one operator of the expression language on token operands and writes the value into a
 * result token. UnaryOperation, BinaryOperation and PrefixCompare are the entry points; each
 * strips the operator code to seven bits and settles NULL before it looks at types. Arithmetic
 * passes through an intermediate Num, which the pair of operand types selects, and StoreNum then
 * converts it to the type the result token already has. Comparisons reduce to -1, 0 or 1 and end
 * in SetBooleanResult. An empty optional from a helper means the pair of types has no rule, which
 * yields zero or FALSE rather than an error.
 */
#include "engine/foundation/value_operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_conversion.h"

namespace brdb {

namespace {

namespace et = exptype;
using i128 = __int128;
// Date operands count days and Timestamp operands milliseconds, so a date is multiplied by this
// before the two meet.
constexpr double kDayMs = 86400000.0;

template <typename T>
T Load(const TExpToken& t) {
  // Starts as zero so that a buffer shorter than T leaves the remaining bytes zero instead of
  // undefined.
  T v{};
  if (t.IsNull) return v;  // a NULL operand reads as zero
  // A copy of a fixed size is a plain load; every operand is read this
  // way, once or twice per row a condition checks.
  const size_t room = static_cast<size_t>(std::max(t.ValueCapacity(), 0));
  if (room >= sizeof v) std::memcpy(&v, t.Value(), sizeof v);
  else std::memcpy(&v, t.Value(), room);
  return v;
}

template <typename T>
void Put(TExpToken& t, T v) {
  // Unlike Load, this does not look at the capacity: the result's buffer must already have room
  // for sizeof(T) bytes.
  std::memcpy(t.Value(), &v, sizeof v);
}

bool IsText(uint8_t t) { return t == et::String || t == et::Blob; }
// Word belongs here although it is unsigned, because 0..65535 fits a 32-bit integer. Date, Time,
// Timestamp and Boolean are in none of these classes, so each operator has to name them itself.
bool IsI32(uint8_t t) { return t == et::SmallInt || t == et::Integer || t == et::Word; }
bool IsInt(uint8_t t) { return IsI32(t) || t == et::LargeInt; }
bool IsNumber(uint8_t t) { return IsInt(t) || t == et::Float || t == et::BCD; }

// Widens to 64 bits so that callers can add or multiply 32-bit operands without overflow. Types
// not listed, among them text, Float, BCD and Timestamp, read as 0; IsZeroDivisor depends on that.
int64_t IntOf(const TExpToken& t) {
  switch (t.DataType) {
    case et::SmallInt: return Load<int16_t>(t);
    case et::Word: return Load<uint16_t>(t);
    case et::Integer: case et::Date: case et::Time: return Load<int32_t>(t);
    case et::LargeInt: return Load<int64_t>(t);
    case et::Boolean: return Load<uint16_t>(t);
    default: return 0;
  }
}

// Currency units (value * 10000) of a BCD operand; 0 for a malformed one.
int64_t CurrOf(const TExpToken& t) {
  if (t.IsNull) return 0;
  TBCD bcd;
  std::memcpy(&bcd, t.Value(), sizeof bcd);
  TCurrency c;
  return TryBCDValueToCurrency(bcd, c) ? c.Scaled : 0;
}

// A BCD operand goes through currency units, so 12500 units become 1.25; the remaining types go
// through IntOf.
double FloatOf(const TExpToken& t) {
  switch (t.DataType) {
    case et::Float: case et::Timestamp: return Load<double>(t);
    case et::BCD: return static_cast<double>(CurrOf(t)) / kCurrencyScale;
    default: return static_cast<double>(IntOf(t));
  }
}

// An arithmetic result before it is stored in the result's type.
struct Num {
  // k tells which one of i, f and c holds the value; the others stay zero. scale matters only for
  // Curr.
  enum Kind { Int, Float, Curr } k = Int;
  int64_t i = 0;
  double f = 0;
  i128 c = 0;  // currency units
  uint8_t scale = 0;
};
Num MakeInt(int64_t v) { return Num{Num::Int, v, 0, 0, 0}; }
Num MakeFloat(double v) { return Num{Num::Float, 0, v, 0, 0}; }
Num MakeCurr(i128 v, uint8_t scale) { return Num{Num::Curr, 0, 0, v, scale}; }
// Going through the unsigned type keeps the low 32 bits, so 2147483647 + 1 becomes -2147483648
// instead of being an error.
int64_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int64_t Wrap64(i128 v) { return static_cast<int64_t>(static_cast<uint64_t>(v)); }

// Quotient rounded half to even.
i128 DivRound(i128 n, i128 d) {
  // Division truncates toward zero, then the doubled remainder decides the rounding. 5 / 2 gives q
  // = 2 with a tie and stays 2; 7 / 2 gives q = 3, which is odd, and becomes 4. The direction
  // comes from the signs of n and d because q may be 0: -3 / 4 has to become -1. d must not be
  // zero.
  i128 q = n / d, r = n % d;
  i128 twice = (r < 0 ? -r : r) * 2, ad = d < 0 ? -d : d;
  if (twice > ad || (twice == ad && (q & 1) != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
  return q;
}

// Integer results wrap silently, but currency results raise: this is where 128-bit intermediates
// are narrowed to the 64 bits a TCurrency holds.
int64_t CheckedCurrency(i128 v) {
  if (v > INT64_MAX || v < INT64_MIN) RaiseConvertError(kValueOutOfRange, {"currency"});
  return static_cast<int64_t>(v);
}

void StoreBCD(TExpToken& r, int64_t scaled, uint8_t scale) {
  TBCD bcd;
  CurrencyToBCDValue(scale, bcd, TCurrency{scaled});
  std::memcpy(r.Value(), &bcd, sizeof bcd);
}

// The result's DataType alone picks the stored form, so any kind of Num may meet any result type;
// the two lambdas convert where they differ.
void StoreNum(TExpToken& r, const Num& n) {
  auto asInt = [&]() -> int64_t {
    if (n.k == Num::Int) return n.i;
    // Currency loses its fraction toward zero here: 19999 units (1.9999) store as 1.
    if (n.k == Num::Curr) return Wrap64(n.c / kCurrencyScale);
    int64_t v = 0;
    TryFloatToInt64(n.f, v);
    return v;
  };
  auto asFloat = [&]() -> double {
    if (n.k == Num::Float) return n.f;
    if (n.k == Num::Curr) return static_cast<double>(n.c) / kCurrencyScale;
    return static_cast<double>(n.i);
  };
  switch (r.DataType) {
    // Both 16-bit types share one store, since only the low 16 bits are kept: 70000 is stored as
    // 4464, and -1 as 65535 in a Word.
    case et::SmallInt: case et::Word: Put<uint16_t>(r, static_cast<uint16_t>(asInt())); break;
    case et::Integer: case et::Date: case et::Time:
      Put<uint32_t>(r, static_cast<uint32_t>(asInt()));
      break;
    case et::LargeInt: Put<int64_t>(r, asInt()); break;
    case et::Float: case et::Timestamp: Put<double>(r, asFloat()); break;
    case et::BCD: {
      int64_t c;
      // A currency result carries the scale of the BCD operand it came from; integers and floats
      // have none and take the scale of the result token.
      uint8_t scale = n.k == Num::Curr ? n.scale : r.Scale;
      if (n.k == Num::Curr) c = CheckedCurrency(n.c);
      else if (n.k == Num::Int) c = CheckedCurrency(static_cast<i128>(n.i) * kCurrencyScale);
      else c = FloatToCurrency(n.f).Scaled;
      StoreBCD(r, c, scale);
      break;
    }
    // Both forms are tested because asInt drops fractions: 5000 currency units (0.5) give 0 as an
    // integer but still count as TRUE.
    case et::Boolean: Put<uint16_t>(r, asInt() != 0 || asFloat() != 0 ? 1 : 0); break;
    default: break;
  }
}

void ZeroResult(TExpToken& r) {
  // The clamp keeps the clearing inside the buffer when DataSize is negative or larger than the
  // capacity.
  std::memset(r.Value(), 0, static_cast<size_t>(std::clamp(r.DataSize, 0, r.ValueCapacity())));
}

void SetNullResult(TExpToken& r) {
  r.IsNull = true;
  ZeroResult(r);
}

void Concatenate(const TExpToken& l, const TExpToken& rt, TExpToken& r) {
  // The text is joined in a string of its own before the result is resized or cleared. A NULL
  // operand adds an empty text, so 'ab' + NULL is 'ab' and not NULL.
  std::string text(OperandText(l));
  text += OperandText(rt);
  // The extra byte is for the terminating zero: 'ab' + 'cd' needs a DataSize of 5.
  if (r.DataSize < static_cast<int32_t>(text.size()) + 1)
    r.SetDataSize(static_cast<int32_t>(text.size()) + 1);
  // DataSize is read again after the resize, and the cut leaves its last byte free. Clearing the
  // whole value first provides the terminator and a zero tail.
  size_t n = Utf8CutPoint(text, static_cast<size_t>(r.DataSize) - 1);
  std::memset(r.Value(), 0, static_cast<size_t>(r.DataSize));
  std::memcpy(r.Value(), text.data(), n);
}

// The number pairs shared by + and -: sign is +1 or -1.
std::optional<Num> AddNumbers(const TExpToken& l, const TExpToken& r, int sign) {
  uint8_t a = l.DataType, b = r.DataType;
  if (IsI32(a) && IsI32(b)) return MakeInt(Wrap32(IntOf(l) + sign * IntOf(r)));
  // 64-bit operands are summed in 128 bits, so the overflow wraps in Wrap64 instead of being
  // undefined signed arithmetic.
  if (IsInt(a) && IsInt(b)) return MakeInt(Wrap64(static_cast<i128>(IntOf(l)) + sign * static_cast<i128>(IntOf(r))));
  if (a == et::Float || b == et::Float) {
    // With a Float and a BCD the sum is formed in currency units and divided once at the end: 1.25
    // + 0.5 is (12500 + 5000) / 10000 = 1.75.
    if (a == et::BCD)
      return MakeFloat((static_cast<double>(CurrOf(l)) + sign * FloatOf(r) * kCurrencyScale) / kCurrencyScale);
    if (b == et::BCD)
      return MakeFloat((FloatOf(l) * kCurrencyScale + sign * static_cast<double>(CurrOf(r))) / kCurrencyScale);
    if (IsNumber(a) && IsNumber(b)) return MakeFloat(FloatOf(l) + sign * FloatOf(r));
    return std::nullopt;
  }
  if ((a == et::BCD && (IsInt(b) || b == et::BCD)) || (b == et::BCD && IsInt(a))) {
    // An integer is raised to currency units first: 3 + 1.25 becomes 30000 + 12500 = 42500. If
    // both sides are BCD, the left one sets the scale.
    i128 x = a == et::BCD ? i128(CurrOf(l)) : i128(IntOf(l)) * kCurrencyScale;
    i128 y = b == et::BCD ? i128(CurrOf(r)) : i128(IntOf(r)) * kCurrencyScale;
    return MakeCurr(x + sign * y, a == et::BCD ? l.Scale : r.Scale);
  }
  return std::nullopt;
}

std::optional<Num> Add(const TExpToken& l, const TExpToken& r) {
  uint8_t a = l.DataType, b = r.DataType;
  if (auto n = AddNumbers(l, r, 1)) return n;
  auto low32 = [](const TExpToken& t) { return static_cast<int64_t>(FieldValueToInteger(t.DataType, t.Value())); };
  // The integer counts in the unit of the other operand: days for a Date, milliseconds for a Time
  // or, below, a Timestamp.
  if ((a == et::Date || a == et::Time) && IsInt(b)) return MakeInt(Wrap32(IntOf(l) + (r.IsNull ? 0 : low32(r))));
  if ((b == et::Date || b == et::Time) && IsInt(a)) return MakeInt(Wrap32(IntOf(r) + (l.IsNull ? 0 : low32(l))));
  if (a == et::Timestamp && IsInt(b)) return MakeFloat(FloatOf(l) + static_cast<double>(IntOf(r)));
  if (b == et::Timestamp && IsInt(a)) return MakeFloat(FloatOf(r) + static_cast<double>(IntOf(l)));
  return std::nullopt;
}

std::optional<Num> Subtract(const TExpToken& l, const TExpToken& r) {
  uint8_t a = l.DataType, b = r.DataType;
  if (auto n = AddNumbers(l, r, -1)) return n;
  auto low32 = [](const TExpToken& t) { return static_cast<int64_t>(FieldValueToInteger(t.DataType, t.Value())); };
  if (a == et::Date && b == et::Date) return MakeInt(Wrap32(IntOf(l) - IntOf(r)));
  if ((a == et::Date || a == et::Time) && IsInt(b)) return MakeInt(Wrap32(IntOf(l) - (r.IsNull ? 0 : low32(r))));
  if (a == et::Time && b == et::Time) return MakeInt(Wrap32(IntOf(l) - IntOf(r)));
  if (a == et::Timestamp) {
    // Everything is brought to milliseconds: a Date of 2 takes away 172800000, while a Time or an
    // integer is subtracted as it is.
    double ms = FloatOf(l);
    if (b == et::Date) return MakeFloat(ms - static_cast<double>(IntOf(r)) * kDayMs);
    if (b == et::Time || IsInt(b)) return MakeFloat(ms - static_cast<double>(IntOf(r)));
    if (b == et::Timestamp) return MakeFloat(ms - FloatOf(r));
  }
  return std::nullopt;
}

std::optional<Num> Multiply(const TExpToken& l, const TExpToken& r) {
  uint8_t a = l.DataType, b = r.DataType;
  // The product of two 32-bit operands fits 64 bits, so only Wrap32 can lose anything: 65536 *
  // 65536 ends as 0.
  if (IsI32(a) && IsI32(b)) return MakeInt(Wrap32(IntOf(l) * IntOf(r)));
  if (IsInt(a) && IsInt(b)) return MakeInt(Wrap64(static_cast<i128>(IntOf(l)) * IntOf(r)));
  if (a == et::Float || b == et::Float) {
    if (a == et::BCD) return MakeFloat(static_cast<double>(CurrOf(l)) * FloatOf(r) / kCurrencyScale);
    if (b == et::BCD) return MakeFloat(FloatOf(l) * static_cast<double>(CurrOf(r)) / kCurrencyScale);
    if (IsNumber(a) && IsNumber(b)) return MakeFloat(FloatOf(l) * FloatOf(r));
    return std::nullopt;
  }
  // Multiplying two currency values applies the factor 10000 twice, so one is divided out: 1.5 *
  // 2.25 is 15000 * 22500 / 10000 = 33750, or 3.375. With an integer on one side, as below, the
  // factor is there once and no division is needed.
  if (a == et::BCD && b == et::BCD)
    return MakeCurr(DivRound(i128(CurrOf(l)) * CurrOf(r), kCurrencyScale), l.Scale);
  if (a == et::BCD && IsInt(b)) return MakeCurr(i128(CurrOf(l)) * IntOf(r), l.Scale);
  if (b == et::BCD && IsInt(a)) return MakeCurr(i128(CurrOf(r)) * IntOf(l), r.Scale);
  return std::nullopt;
}

// Must run before Divide and Modulo, whose integer divisions have no check of their own. A
// malformed BCD, and a type IntOf does not read, such as text, count as zero too, so the result is
// NULL.
bool IsZeroDivisor(const TExpToken& r) {
  switch (r.DataType) {
    case et::Float: return FloatOf(r) == 0.0;
    case et::BCD: return CurrOf(r) == 0;
    default: return IntOf(r) == 0;
  }
}

std::optional<Num> Divide(const TExpToken& l, const TExpToken& r) {
  uint8_t a = l.DataType, b = r.DataType;
  if (!IsNumber(a) || !IsNumber(b)) return std::nullopt;
  // Two integers divide as doubles, so 7 / 2 is 3.5; any truncation comes from the result's type
  // in StoreNum.
  if ((IsInt(a) && IsInt(b)) || a == et::Float || b == et::Float)
    return MakeFloat(FloatOf(l) / FloatOf(r));
  // Wide intermediates: n * 10^8 and currency * 10^4 do not fit 64 bits.
  if (IsInt(a) && b == et::BCD)
    return MakeCurr(DivRound(i128(IntOf(l)) * 100000000, CurrOf(r)), r.Scale);
  // Dividing units by a plain integer keeps the factor 10000, as in 100000 / 3 = 33333 (3.3333).
  // Between two BCD values the factor cancels, so the last case multiplies it back in first: 1.5 /
  // 0.5 is 15000 * 10000 / 5000 = 30000.
  if (a == et::BCD && IsInt(b)) return MakeCurr(DivRound(CurrOf(l), IntOf(r)), l.Scale);
  return MakeCurr(DivRound(i128(CurrOf(l)) * kCurrencyScale, CurrOf(r)), l.Scale);
}

std::optional<Num> Modulo(const TExpToken& l, const TExpToken& r) {
  uint8_t a = l.DataType, b = r.DataType;
  if (!IsInt(a) || !IsInt(b)) return std::nullopt;
  int64_t x = IntOf(l), y = IntOf(r);
  if (y == -1) return MakeInt(0);  // also keeps the smallest value / -1 defined
  // The remainder takes the sign of the left operand: -7 MOD 3 is -1.
  if (IsI32(a) && IsI32(b)) return MakeInt(Wrap32(x % y));
  return MakeInt(x % y);
}

// -1, 0, 1 for the non-NULL pair, or nullopt when the pair has no order;
// equalityOnly is set for pairs that only = and <> compare.
std::optional<int> CompareValues(const TExpToken& l, const TExpToken& r, uint32_t locale,
                                 bool& equalityOnly) {
  uint8_t a = l.DataType, b = r.DataType;
  equalityOnly = false;
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (IsText(a) && IsText(b)) {
    // OperandText gives a view that need not end in a zero byte; the copies supply the terminator
    // c_str() needs.
    std::string x(OperandText(l)), y(OperandText(r));
    return NormalizeCompareResult(CompareLocaleStrings(locale, x.c_str(), y.c_str(), false, 0));
  }
  if ((a == et::Date && b == et::Date) || (a == et::Time && b == et::Time))
    return cmp(IntOf(l), IntOf(r));
  if (a == et::Timestamp && b == et::Timestamp) return cmp(FloatOf(l), FloatOf(r));
  if (a == et::Date && b == et::Timestamp)
    return cmp(static_cast<double>(IntOf(l)) * kDayMs, FloatOf(r));
  if (a == et::Timestamp && b == et::Date)
    return cmp(FloatOf(l), static_cast<double>(IntOf(r)) * kDayMs);
  if (IsNumber(a) && IsNumber(b)) {
    // Integers are compared as integers, because large 64-bit values that differ can become equal
    // as doubles.
    if (IsInt(a) && IsInt(b)) return cmp(IntOf(l), IntOf(r));
    if (a == et::BCD || b == et::BCD) {
      if (a == et::Float || b == et::Float)
        return cmp(a == et::BCD ? double(CurrOf(l)) : FloatOf(l) * kCurrencyScale,
                   b == et::BCD ? double(CurrOf(r)) : FloatOf(r) * kCurrencyScale);
      // An integer times 10000 may exceed 64 bits, hence the 128-bit comparison.
      i128 x = a == et::BCD ? i128(CurrOf(l)) : i128(IntOf(l)) * kCurrencyScale;
      i128 y = b == et::BCD ? i128(CurrOf(r)) : i128(IntOf(r)) * kCurrencyScale;
      return cmp(x, y);
    }
    return cmp(FloatOf(l), FloatOf(r));
  }
  // Pairs from here on can be equal or different but have no order; Comparison answers FALSE when
  // one meets <, >, <= or >=.
  equalityOnly = true;
  // Both sides are reduced to zero or non-zero, so a Boolean stored as 1 equals one stored as
  // 65535, and TRUE = 5 holds.
  if ((a == et::Boolean && (b == et::Boolean || IsInt(b))) || (b == et::Boolean && IsInt(a)))
    return cmp(IntOf(l) != 0, IntOf(r) != 0);
  if ((a == et::Bytes || a == et::VarBytes) && (b == et::Bytes || b == et::VarBytes)) {
    // The left operand's DataSize sets the number of bytes compared, limited by both buffers and
    // by the 16-bit length parameter.
    int32_t n = std::clamp(l.DataSize, 0, std::min({65535, l.ValueCapacity(), r.ValueCapacity()}));
    return CompareBuffers(l.Value(), r.Value(), static_cast<uint16_t>(n), false);
  }
  return std::nullopt;
}

bool FromCompare(uint8_t op, int c) {
  switch (op) {
    case opcode::Equal: return c == 0;
    case opcode::NotEqual: return c != 0;
    case opcode::Greater: return c > 0;
    case opcode::Less: return c < 0;
    case opcode::GreaterEqual: return c >= 0;
    case opcode::LessEqual: return c <= 0;
    default: return false;
  }
}

// The NULL table of the comparisons.
bool NullCompare(uint8_t op, bool leftNull, bool rightNull) {
  // Called with at least one NULL. If just one side is NULL, only <> is TRUE; if both are, =, >=
  // and <= are.
  bool both = leftNull && rightNull;
  switch (op) {
    case opcode::Equal: case opcode::GreaterEqual: case opcode::LessEqual: return both;
    case opcode::NotEqual: return !both;
    default: return false;
  }
}

void Comparison(uint8_t op, const TExpToken& l, const TExpToken& r, uint32_t locale,
                TExpToken& result) {
  // Ordering of texts has to come before the NULL test: here a NULL string takes part as an empty
  // text instead of going through NullCompare. An untyped NULL constant joins in only for >= and
  // <=.
  if (IsText(l.DataType) && op != opcode::Equal && op != opcode::NotEqual) {
    bool rightTakesPart = IsText(r.DataType) ||
                          ((op == opcode::GreaterEqual || op == opcode::LessEqual) &&
                           r.DataType == et::None);
    if (rightTakesPart) {
      std::string x(OperandText(l)), y(OperandText(r));
      int c = NormalizeCompareResult(CompareLocaleStrings(locale, x.c_str(), y.c_str(), false, 0));
      SetBooleanResult(result, FromCompare(op, c));
      return;
    }
  }
  if (l.IsNull || r.IsNull) {
    SetBooleanResult(result, NullCompare(op, l.IsNull, r.IsNull));
    return;
  }
  if (l.DataType == et::None || r.DataType == et::None) {
    // An untyped NULL constant met as a value: only NULL equals it.
    SetBooleanResult(result, op == opcode::NotEqual);
    return;
  }
  bool equalityOnly = false;
  std::optional<int> c = CompareValues(l, r, locale, equalityOnly);
  // A pair without a rule is FALSE for every operator, <> included.
  if (!c || (equalityOnly && op != opcode::Equal && op != opcode::NotEqual)) {
    SetBooleanResult(result, false);
    return;
  }
  SetBooleanResult(result, FromCompare(op, *c));
}

}  // namespace

std::string_view OperandText(const TExpToken& t) {
  // The view points into the token's buffer, so it is valid only while that buffer stays
  // unchanged.
  if (t.IsNull || t.DataSize <= 0) return {};
  size_t room = static_cast<size_t>(std::min(t.DataSize, t.ValueCapacity()));
  const char* p = reinterpret_cast<const char*>(t.Value());
  return std::string_view(p, strnlen(p, room));
}

bool OperandIsTrue(const TExpToken& t) {
  if (t.IsNull) return false;
  switch (t.DataType) {
    case et::Float: case et::Timestamp: return Load<double>(t) != 0.0;
    case et::BCD: return CurrOf(t) != 0;
    // A text is true when it is not empty, so '0' counts as true.
    case et::String: case et::Blob: return !OperandText(t).empty();
    default: return IntOf(t) != 0;
  }
}

void SetBooleanResult(TExpToken& result, bool value) {
  uint16_t v = value ? 0xFFFF : 0;
  // IsNull is not touched here, which is why the caller has to clear it beforehand.
  if (result.DataType == et::Boolean) v = NormalizeBoolean(v);
  Put<uint16_t>(result, v);
}

void UnaryOperation(uint8_t op, const TExpToken& operand, TExpToken& result) {
  op &= 0x7F;
  // NOT is settled before the NULL test: a NULL operand is not true, so NOT NULL gives TRUE.
  if (op == opcode::Not) {
    SetBooleanResult(result, !OperandIsTrue(operand));
    return;
  }
  if (op != opcode::Negate && op != opcode::Plus) return;
  if (operand.IsNull) {
    SetNullResult(result);
    return;
  }
  const bool neg = op == opcode::Negate;
  // The width written follows the operand's type, not the result's as in StoreNum, so the result
  // token must have a matching type.
  switch (operand.DataType) {
    case et::Date: case et::Integer: case et::Time: {
      // Negating as unsigned keeps the smallest value defined: -(-2147483648) wraps back to
      // itself. The 16-bit and 64-bit cases work the same way.
      uint32_t v = static_cast<uint32_t>(IntOf(operand));
      Put<uint32_t>(result, neg ? 0u - v : v);
      break;
    }
    case et::SmallInt: case et::Word: {
      uint16_t v = static_cast<uint16_t>(IntOf(operand));
      Put<uint16_t>(result, neg ? static_cast<uint16_t>(0u - v) : v);
      break;
    }
    case et::Float: case et::Timestamp: Put<double>(result, neg ? -FloatOf(operand) : FloatOf(operand)); break;
    case et::LargeInt: {
      uint64_t v = static_cast<uint64_t>(IntOf(operand));
      Put<uint64_t>(result, neg ? 0ull - v : v);
      break;
    }
    case et::BCD: StoreBCD(result, neg ? -CurrOf(operand) : CurrOf(operand), operand.Scale); break;
    default: break;
  }
}

void BinaryOperation(uint8_t op, const TExpToken& l, const TExpToken& r, uint32_t locale,
                     TExpToken& result) {
  op &= 0x7F;
  switch (op) {
    case opcode::Equal: case opcode::NotEqual: case opcode::Greater: case opcode::Less:
    case opcode::GreaterEqual: case opcode::LessEqual:
      Comparison(op, l, r, locale, result);
      return;
    case opcode::And: SetBooleanResult(result, OperandIsTrue(l) && OperandIsTrue(r)); return;
    case opcode::Or: SetBooleanResult(result, OperandIsTrue(l) || OperandIsTrue(r)); return;
    default: break;
  }
  // Stands ahead of the NULL test below; otherwise a text plus NULL would become NULL.
  if (op == opcode::Add && (IsText(l.DataType) || IsText(r.DataType))) {
    Concatenate(l, r, result);
    return;
  }
  // Only arithmetic gets here, so this is the one place where a NULL operand makes a binary result
  // NULL.
  if (l.IsNull || r.IsNull) {
    SetNullResult(result);
    return;
  }
  std::optional<Num> n;
  switch (op) {
    case opcode::Add: n = Add(l, r); break;
    case opcode::Subtract: n = Subtract(l, r); break;
    case opcode::Multiply: n = Multiply(l, r); break;
    case opcode::Divide:
    case opcode::Mod:
      if (IsZeroDivisor(r)) {
        result.IsNull = true;  // the value bytes are left as they were
        if (op == opcode::Mod) ZeroResult(result);
        return;
      }
      n = op == opcode::Divide ? Divide(l, r) : Modulo(l, r);
      break;
    default: return;
  }
  // A pair without a rule, such as Date * Integer, gives zero bytes and leaves IsNull alone.
  if (!n) {
    ZeroResult(result);
    return;
  }
  StoreNum(result, *n);
}

// The right operand comes before the left in the parameter list, the reverse of BinaryOperation.
void PrefixCompare(uint8_t op, uint16_t partialLength, bool caseInsensitive, uint32_t locale,
                   TExpToken& result, const TExpToken& right, const TExpToken& left) {
  op &= 0x7F;
  if (left.IsNull || right.IsNull) {
    SetBooleanResult(result, NullCompare(op, left.IsNull, right.IsNull));
    return;
  }
  if (left.DataType == et::None || right.DataType == et::None) {
    SetBooleanResult(result, op == opcode::NotEqual);
    return;
  }
  // As in Comparison, types that do not fit give FALSE even for <>.
  if (!IsText(left.DataType) || !IsText(right.DataType)) {
    SetBooleanResult(result, false);
    return;
  }
  std::string x(OperandText(left)), y(OperandText(right));
  int c = CompareLocaleStrings(locale, x.c_str(), y.c_str(), caseInsensitive, partialLength);
  // Only zero or non-zero matters, so the result needs no normalizing; every operator other than =
  // is treated as <>.
  SetBooleanResult(result, op == opcode::Equal ? c == 0 : c != 0);
}

}  // namespace brdb
