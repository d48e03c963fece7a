/*
 * Checks the value operators one call at a time, on operands built in memory rather than read from
 * a table. Small factory helpers pack a typed value, or a NULL, into a token. The operator then
 * writes its answer into a result token whose type, size and scale the test sets beforehand, and
 * the answer is read back and compared. Result tokens start out filled with junk and NULL operands
 * often keep real bytes, so an operator that skips its write or ignores the NULL flag gives a
 * visibly wrong value.
 */
#include "engine/foundation/value_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/bcd.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/expr_types.h"

namespace brdb {
namespace {

namespace et = exptype;
using Tok = std::unique_ptr<TExpToken>;

// Copies sizeof(T) bytes whatever size says, so a caller that passes its own size must not go
// below sizeof(T). T must also match the width the type code is read with, for example a 16-bit
// value for Boolean and Word.
template <typename T>
Tok Make(uint8_t type, T v, int32_t size = sizeof(T)) {
  Tok t = std::make_unique<TExpToken>();
  t->DataType = type;
  t->SetDataSize(size);
  std::memcpy(t->Value(), &v, sizeof v);
  return t;
}
Tok Int(int32_t v) { return Make(et::Integer, v); }
Tok Small(int16_t v) { return Make(et::SmallInt, v); }
Tok Big(int64_t v) { return Make(et::LargeInt, v); }
Tok Flt(double v) { return Make(et::Float, v); }
Tok Date(int32_t day) { return Make(et::Date, day); }
// The copy includes the terminating zero, so s may have at most size - 1 characters: 20 with the
// default of 21.
Tok Str(const std::string& s, int32_t size = 21) {
  Tok t = std::make_unique<TExpToken>();
  t->DataType = et::String;
  t->SetDataSize(size);
  std::memcpy(t->Value(), s.c_str(), s.size() + 1);
  return t;
}
// The first argument counts ten-thousandths and scale is the number of decimals kept. Bcd(15000,
// 2) is 1.5, while Bcd(12345, 2) starts as 1.2345 and keeps 1.23, which reads back as 12300.
Tok Bcd(int64_t scaled, uint8_t scale) {
  Tok t = std::make_unique<TExpToken>();
  t->DataType = et::BCD;
  t->Scale = scale;
  t->SetDataSize(kBCDValueSize);
  TBCD b;
  CurrencyToBCDValue(scale, b, TCurrency{scaled});
  std::memcpy(t->Value(), &b, sizeof b);
  return t;
}
// Only the flag changes; the value bytes stay in the buffer. Null(Int(1)) therefore still holds a
// 1 that an operator must not use.
Tok Null(Tok t) {
  t->IsNull = true;
  return t;
}
// A NULL whose buffer still holds bytes from an earlier row.
Tok StaleNull(Tok t) { return Null(std::move(t)); }
// Sets neither a type nor a value, so an operator can rely only on the NULL flag and on the other
// operand.
Tok UntypedNull() {
  Tok t = std::make_unique<TExpToken>();
  t->IsNull = true;
  return t;
}
Tok Result(uint8_t type, int32_t size) {
  Tok t = std::make_unique<TExpToken>();
  t->DataType = type;
  t->SetDataSize(size);
  // Fills 16 bytes whatever size says, so the token's buffer must hold at least that many. An
  // unwritten Boolean would read as 0x5A5A, or 23130, and fail the range check in Cmp.
  std::memset(t->Value(), 0x5A, 16);
  return t;
}

// Also serves AND and OR, which give a Boolean too. Beyond the truth value it requires a result
// that is not NULL and is exactly 0 or 1, even when an operand holds another nonzero value such as
// 0xFFFF.
bool Cmp(uint8_t op, const Tok& l, const Tok& r) {
  Tok res = Result(et::Boolean, 2);
  BinaryOperation(op, *l, *r, 0, *res);
  EXPECT_FALSE(res->IsNull);
  uint16_t v;
  std::memcpy(&v, res->Value(), 2);
  EXPECT_LE(v, 1);
  return v != 0;
}

// Returns ten-thousandths, the unit Bcd takes, so 1.5 comes back as 15000. The token must hold a
// whole BCD value.
int64_t CurrencyOf(const TExpToken& t) {
  TBCD b;
  std::memcpy(&b, t.Value(), sizeof b);
  return BCDValueToCurrency(b).Scaled;
}

TEST(ValueOperators, ComparisonNullTable) {
  using namespace opcode;
  // Two NULLs count as equal, so =, >= and <= hold for them while <>, > and < do not. With a
  // single NULL, of the cases listed only <> holds.
  struct {
    uint8_t op;
    bool leftNull, rightNull, want;
  } cases[] = {
      {Equal, true, false, false},        {Equal, false, true, false},
      {Equal, true, true, true},          {NotEqual, true, false, true},
      {NotEqual, false, true, true},      {NotEqual, true, true, false},
      {GreaterEqual, true, false, false}, {GreaterEqual, true, true, true},
      {LessEqual, false, true, false},    {LessEqual, true, true, true},
      {Greater, true, false, false},      {Greater, true, true, false},
      {Less, false, true, false},         {Less, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.leftNull) + std::to_string(c.rightNull));
    // Both sides hold 5, so an operator that looked at the values despite a NULL flag would call
    // them equal and fail the one-sided cases.
    Tok l = Int(5), r = Int(5);
    l->IsNull = c.leftNull;
    r->IsNull = c.rightNull;
    EXPECT_EQ(Cmp(c.op, l, r), c.want);
  }
  // IS NULL / IS NOT NULL: against the untyped NULL constant.
  EXPECT_TRUE(Cmp(Equal, Null(Int(0)), UntypedNull()));
  EXPECT_FALSE(Cmp(Equal, Int(0), UntypedNull()));
  EXPECT_TRUE(Cmp(NotEqual, Int(0), UntypedNull()));
}

TEST(ValueOperators, StringOrderingTakesNullTextPart) {
  using namespace opcode;
  Tok s = Null(Str("zzz"));  // stale bytes in a NULL column read as empty
  // The stale "zzz" would sort after "B"; only an empty text makes this true.
  EXPECT_TRUE(Cmp(Less, s, Str("B")));
  EXPECT_FALSE(Cmp(Equal, s, Str("B")));
  EXPECT_TRUE(Cmp(GreaterEqual, Str("abc"), UntypedNull()));
  EXPECT_TRUE(Cmp(GreaterEqual, Str(""), UntypedNull()));
  EXPECT_FALSE(Cmp(Greater, Str("b"), Str("b")));
  EXPECT_TRUE(Cmp(Greater, Str("b"), Str("a")));
  EXPECT_TRUE(Cmp(NotEqual, Str("a"), Str("A")));
}

TEST(ValueOperators, ComparisonByTypePair) {
  using namespace opcode;
  // Cut to 16 bits, -1 would become 65535 and the two would look equal, so the comparison needs a
  // wider signed type.
  EXPECT_TRUE(Cmp(Less, Int(-1), Make<uint16_t>(et::Word, 65535)));
  // These neighbours round to the same double, so 64-bit integers must be compared as integers.
  EXPECT_TRUE(Cmp(Greater, Big(INT64_MAX), Big(INT64_MAX - 1)));
  EXPECT_TRUE(Cmp(Equal, Int(2), Flt(2.0)));
  EXPECT_TRUE(Cmp(Equal, Bcd(15000, 2), Flt(1.5)));
  EXPECT_TRUE(Cmp(Less, Int(1), Bcd(15000, 2)));
  EXPECT_TRUE(Cmp(Equal, Big(2), Bcd(20000, 2)));
  // A date counts days and a timestamp milliseconds, so the day is scaled by 86400000 before
  // comparing. The date stands for its midnight, and one millisecond more makes the timestamp
  // later.
  EXPECT_TRUE(Cmp(Equal, Date(738950), Make(et::Timestamp, 738950.0 * 86400000)));
  EXPECT_TRUE(Cmp(Less, Date(738950), Make(et::Timestamp, 738950.0 * 86400000 + 1)));
  // Against a Boolean, the integer counts by truth: 0xFFFF and 7 are both nonzero and so equal.
  EXPECT_TRUE(Cmp(Equal, Make<uint16_t>(et::Boolean, 0xFFFF), Int(7)));
  EXPECT_FALSE(Cmp(Greater, Make<uint16_t>(et::Boolean, 1), Int(0)));  // = and <> only
  EXPECT_TRUE(Cmp(NotEqual, Make<uint32_t>(et::Bytes, 1, 4), Make<uint32_t>(et::Bytes, 2, 4)));
}

TEST(ValueOperators, LogicAndNot) {
  using namespace opcode;
  EXPECT_TRUE(Cmp(And, Make<uint16_t>(et::Boolean, 0xFFFF), Make<uint16_t>(et::Boolean, 1)));
  EXPECT_FALSE(Cmp(Or, Make<uint16_t>(et::Boolean, 0), Make<uint16_t>(et::Boolean, 0)));
  Tok res = Result(et::Boolean, 2);
  // A NULL Boolean counts as false, so NOT gives 1.
  UnaryOperation(Not, *Null(Make<uint16_t>(et::Boolean, 0)), *res);
  EXPECT_EQ(res->GetIntegerValue(), 1);
  // A NULL operand never counts by stale buffer bytes.
  UnaryOperation(Not, *StaleNull(Make<uint16_t>(et::Boolean, 1)), *res);
  EXPECT_EQ(res->GetIntegerValue(), 1);
  EXPECT_FALSE(Cmp(And, StaleNull(Make<uint16_t>(et::Boolean, 1)), Make<uint16_t>(et::Boolean, 1)));
}

struct ArithCase {
  const char* name;
  uint8_t op;
  Tok l, r;
  uint8_t resultType;
  double want;  // value of the result as a number; NaN for NULL
};

// Brings each result type to a double so that one table can hold all expected values. Dates and
// times are read as raw 32-bit integers, and BCD is divided by 10000. Call it only for results
// that are not NULL.
double NumberOf(const TExpToken& t) {
  switch (t.DataType) {
    case et::Float: case et::Timestamp: return t.GetFloatValue();
    case et::BCD: return CurrencyOf(t) / 10000.0;
    case et::Date: case et::Time: { int32_t v; std::memcpy(&v, t.Value(), 4); return v; }
    default: return static_cast<double>(t.GetIntegerValue());
  }
}

TEST(ValueOperators, Arithmetic) {
  using namespace opcode;
  const double kNull = std::nan("");
  // The rows fix the edges of each result type. 30000 + 30000 needs more than 16 bits, while
  // 2147483647 + 1 stays 32-bit and wraps to -2147483648. A zero divisor gives NULL instead of an
  // error. The smallest 64-bit value mod -1 must be 0, although its quotient, 2^63, does not fit
  // and a plain C++ % would be undefined there.
  ArithCase cases[] = {
      {"small+small widens", Add, Small(30000), Small(30000), et::Integer, 60000},
      {"int wraps", Add, Int(2147483647), Int(1), et::Integer, -2147483648.0},
      {"large", Add, Big(1LL << 40), Int(1), et::LargeInt, 1099511627777.0},
      {"float", Add, Int(1), Flt(0.5), et::Float, 1.5},
      {"bcd+int", Add, Bcd(15000, 2), Int(2), et::BCD, 3.5},
      {"bcd+float", Add, Bcd(15000, 2), Flt(0.25), et::Float, 1.75},
      {"date+1", Add, Date(738950), Int(1), et::Date, 738951},
      {"1+date", Add, Int(1), Date(738950), et::Date, 738951},
      {"5+NULL", Add, Int(5), Null(Int(1)), et::Integer, kNull},
      {"date-date", Subtract, Date(738946), Date(738917), et::Integer, 29},
      {"date-int", Subtract, Date(738950), Int(5), et::Date, 738945},
      {"ts-date", Subtract, Make(et::Timestamp, 738950.0 * 86400000 + 5), Date(738950), et::Float, 5},
      {"float-bcd", Subtract, Flt(2.0), Bcd(5000, 2), et::Float, 1.5},
      {"7*6", Multiply, Int(7), Int(6), et::Integer, 42},
      {"bcd*bcd", Multiply, Bcd(15000, 2), Bcd(25000, 2), et::BCD, 3.75},
      {"bcd*int", Multiply, Bcd(15000, 2), Int(3), et::BCD, 4.5},
      {"7/2", Divide, Int(7), Int(2), et::Float, 3.5},
      {"7/0", Divide, Int(7), Int(0), et::Float, kNull},
      {"7/0.0", Divide, Flt(7), Flt(0), et::Float, kNull},
      {"bcd/0", Divide, Bcd(10000, 2), Bcd(0, 2), et::BCD, kNull},
      {"int/bcd", Divide, Int(1), Bcd(30000, 4), et::BCD, 0.3333},
      {"bcd/int", Divide, Bcd(10000, 4), Int(3), et::BCD, 0.3333},
      {"bcd/bcd", Divide, Bcd(10000, 4), Bcd(30000, 4), et::BCD, 0.3333},
      // Wide intermediates: 10^8 * 900000000 and 9 * 10^14 * 10^4 leave 64 bits.
      {"big int/bcd", Divide, Big(900000000), Bcd(20000, 2), et::BCD, 450000000},
      {"big bcd/bcd", Divide, Bcd(9000000000000000000LL, 2), Bcd(20000, 2), et::BCD, 450000000000000.0},
      {"7 mod 2", Mod, Int(7), Int(2), et::Integer, 1},
      {"-7 mod 2", Mod, Int(-7), Int(2), et::Integer, -1},
      {"7 mod 0", Mod, Int(7), Int(0), et::Integer, kNull},
      {"min mod -1", Mod, Big(INT64_MIN), Big(-1), et::LargeInt, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tok res = Result(c.resultType, c.resultType == et::BCD ? kBCDValueSize : 8);
    // Four decimals for BCD results, which is why 1 / 3 is expected as 0.3333.
    res->Scale = 4;
    // Cleared first, so a NULL seen afterwards was set by the operation.
    res->IsNull = false;
    BinaryOperation(c.op, *c.l, *c.r, 0, *res);
    // NaN compares unequal even to itself, so the marker has to be tested with isnan.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(res->IsNull);
    } else {
      EXPECT_FALSE(res->IsNull);
      EXPECT_DOUBLE_EQ(NumberOf(*res), c.want);
    }
  }
}

TEST(ValueOperators, Concatenation) {
  // Each operand has room for 20 characters and a terminator; the joined text needs only one
  // terminator, hence 41.
  Tok res = Result(et::String, 21 + 21 - 1);
  // Unlike numeric addition, where 5 + NULL is NULL, a NULL text adds nothing and the result is
  // not NULL.
  BinaryOperation(opcode::Add, *Str("abc"), *Null(Str("stale")), 0, *res);
  EXPECT_FALSE(res->IsNull);
  EXPECT_EQ(res->GetStringValue(), "abc");
  BinaryOperation(opcode::Add, *Str("ab"), *Str("cd"), 0, *res);
  EXPECT_EQ(res->GetStringValue(), "abcd");
  // A result size too small is grown rather than overrun.
  Tok small = Result(et::String, 3);
  BinaryOperation(opcode::Add, *Str("abc"), *Str("def"), 0, *small);
  EXPECT_EQ(small->GetStringValue(), "abcdef");
}

TEST(ValueOperators, UnarySigns) {
  Tok res = Result(et::SmallInt, 2);
  // 32768 does not fit in 16 bits, so the negated value wraps back to -32768.
  UnaryOperation(opcode::Negate, *Small(-32768), *res);
  EXPECT_EQ(res->GetIntegerValue(), -32768);
  Tok b = Result(et::BCD, kBCDValueSize);
  UnaryOperation(opcode::Negate, *Bcd(12345, 2), *b);
  EXPECT_EQ(CurrencyOf(*b), -12300);
  Tok f = Result(et::Float, 8);
  UnaryOperation(opcode::Plus, *Flt(2.5), *f);
  EXPECT_EQ(f->GetFloatValue(), 2.5);
  UnaryOperation(opcode::Negate, *Null(Flt(2.5)), *f);
  EXPECT_TRUE(f->IsNull);
  // The token still held 2.5 from the Plus above, so a NULL result must also clear the value.
  EXPECT_EQ(f->GetFloatValue(), 0.0);
}

TEST(ValueOperators, PrefixCompare) {
  Tok res = Result(et::Boolean, 2);
  // The 3 limits the comparison to the first three characters and the flag after it ignores case,
  // so "abc" matches "ABCdef". With the flag off, the next call does not match.
  PrefixCompare(opcode::Equal, 3, true, 0, *res, *Str("abc"), *Str("ABCdef"));
  EXPECT_EQ(res->GetIntegerValue(), 1);
  PrefixCompare(opcode::Equal, 3, false, 0, *res, *Str("abc"), *Str("ABCdef"));
  EXPECT_EQ(res->GetIntegerValue(), 0);
  PrefixCompare(opcode::NotEqual, 0, false, 0, *res, *Str("abc"), *Str("abc"));
  EXPECT_EQ(res->GetIntegerValue(), 0);
  // The NULL side still holds "ab", so a match here would mean its stale bytes were compared.
  PrefixCompare(opcode::Equal, 2, false, 0, *res, *Str("ab"), *Null(Str("ab")));
  EXPECT_EQ(res->GetIntegerValue(), 0);
  // Two NULLs are equal here as well, even when only one of them has a type.
  PrefixCompare(opcode::Equal, 0, false, 0, *res, *UntypedNull(), *Null(Str("")));
  EXPECT_EQ(res->GetIntegerValue(), 1);
}

}  // namespace
}  // namespace brdb
