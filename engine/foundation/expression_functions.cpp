/*
 * Computes function nodes for the current row. EvaluateFunction clears the NULL flag and
 * dispatches by operation code to the text, numeric, interval, conditional, date or custom
 * function code; these evaluate the arguments they need and write the result into the node's own
 * buffer. The node's DataType is mostly taken as already set, so the width written has to agree
 * with it. Put, SetNull and SetText are the common ways to store a result, and only SetText and
 * SetNull touch the NULL flag. Work that needs tables, sub-queries or host handlers goes through
 * IExpressionServices, whose defaults here give neutral answers.
 */
#include "engine/foundation/expression_functions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/calendar_helpers.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/numeric_rounding.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/text_functions.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_conversion.h"
#include "engine/foundation/value_operators.h"
#include "platform/os/env.h"

namespace brdb {

// Neutral defaults of the higher layers' services.
int64_t IExpressionServices::RunSubQuery(TDataQuery*, TExpToken&) { return 0; }
// With this default a text search finds nothing and the function yields false rather than an
// error.
bool IExpressionServices::TextSearch(void*, uint16_t, const std::string&, std::string_view,
                                     std::string_view) {
  return false;
}
int32_t IExpressionServices::TextOccurs(void*, uint16_t, const std::string&, std::string_view,
                                        std::string_view) {
  return 0;
}
int32_t IExpressionServices::LastAutoIncValue(void*) { return 0; }
std::string IExpressionServices::SourceTableName(void*) { return {}; }
// Leaving the result without a value is how a handler reports NULL, so an unhandled custom
// function is NULL.
void IExpressionServices::CallCustomFunction(const TExpressionFunctionCall&,
                                             std::optional<std::vector<uint8_t>>& result) {
  result.reset();
}
const TFormatSettings& IExpressionServices::FormatSettings() { return DefaultFormatSettings(); }

namespace {

namespace et = exptype;

// Gives function code an object to call even if the context has none. The shared instance is built
// once and has no state of its own in these defaults.
IExpressionServices& Services(const TEvaluationContext& ctx) {
  static IExpressionServices neutral;
  return ctx.Services ? *ctx.Services : neutral;
}

// Takes the position from the function's node so that the message points at the call in the
// statement.
[[noreturn]] void RaiseTooLarge(const TExpToken* t, const char* what) {
  TErrorContext context;
  context.Code = BRDB_SQLPARSE;
  context.Message = std::string("Result of ") + what + " is too large";
  context.Line = t->Line;
  context.Column = t->Column;
  RaiseEngineError(context);
}

[[noreturn]] void RaiseFloatError(const char* what) { RaiseConvertError(what); }

// Stores the raw bytes of v without setting DataType, DataSize or IsNull. The caller picks T to
// match the node's type and must have cleared the NULL flag.
template <typename T>
void Put(TExpToken* t, T v) {
  // Buffers normally hold at least 1024 bytes, so this matters only after the buffer was freed by
  // a size of 0.
  if (t->ValueCapacity() < static_cast<int32_t>(sizeof v)) t->SetValueCapacity(sizeof v);
  std::memcpy(t->Value(), &v, sizeof v);
}

// DataSize is kept; the clamp stops the clearing at the end of the buffer when the two disagree.
void SetNull(TExpToken* t) {
  t->IsNull = true;
  std::memset(t->Value(), 0, static_cast<size_t>(std::clamp(t->DataSize, 0, t->ValueCapacity())));
}

// Writes a text result; an empty text gives NULL when emptyIsNull.
void SetText(TExpToken* t, std::string_view text, bool emptyIsNull = true) {
  if (text.empty() && emptyIsNull) {
    SetNull(t);
    return;
  }
  // Equality is refused too, because the terminating zero needs a byte of its own.
  if (static_cast<int64_t>(text.size()) >= kMaxExpressionValueSize) RaiseTooLarge(t, "function");
  // DataSize grows but does not shrink: a node of size 11 receiving "ab" stays at 11 and the
  // remaining bytes are zero.
  if (t->DataSize < static_cast<int32_t>(text.size()) + 1) t->SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memset(t->Value(), 0, static_cast<size_t>(t->DataSize));
  std::memcpy(t->Value(), text.data(), text.size());
  t->IsNull = false;
}

// A NULL or absent argument counts as 0, so a NULL length or count acts like zero and raises no
// error.
int32_t IntArg(const TExpToken* a) {
  return a == nullptr || a->IsNull ? 0 : FieldValueToInteger(a->DataType, a->Value());
}
long double FloatArg(const TExpToken* a) {
  return a == nullptr || a->IsNull ? 0 : FieldValueToFloat(a->DataType, a->Value());
}

// Expects a BCD value that is not NULL; NumericFunction has returned on NULL before it calls this.
TCurrency CurrencyArg(const TExpToken* a) {
  TBCD b;
  std::memcpy(&b, a->Value(), sizeof b);
  return BCDValueToCurrency(b);
}
// Enlarges the node to the size of a BCD value when it is smaller, before the bytes are copied.
void PutCurrency(TExpToken* t, TCurrency c, uint8_t scale) {
  TBCD b;
  CurrencyToBCDValue(scale, b, c);
  t->SetDataSize(std::max(t->DataSize, kBCDValueSize));
  std::memcpy(t->Value(), &b, sizeof b);
}

// Evaluates one argument and returns it, or nullptr when the call has fewer arguments; optional
// arguments are recognized this way.
TExpToken* Eval(TExpToken* t, size_t i, const TEvaluationContext& ctx) {
  TExpToken* a = t->GetArgument(i);
  if (a) EvaluateExpression(a, ctx);
  return a;
}

std::string Text(const TExpToken* a) { return a ? std::string(OperandText(*a)) : std::string(); }

// One engine per thread, seeded on that thread's first use, so drawing numbers needs no lock.
std::mt19937_64& RandomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// Math functions: tagged E ones give NULL on a floating-point error, the
// others raise it.
void MathResult(TExpToken* t, long double v, bool nullOnError) {
  // Infinity and NaN are caught here in one place, which is why the callers may pass NAN for an
  // argument outside a function's domain.
  if (!std::isfinite(v)) {
    if (nullOnError) {
      SetNull(t);
      return;
    }
    RaiseFloatError(std::isnan(v) ? "Invalid floating point operation" : "Floating point overflow");
  }
  Put<double>(t, static_cast<double>(v));
}

void NumericFunction(TExpToken* t, const TEvaluationContext& ctx) {
  const uint8_t op = t->OpCode;
  TExpToken* x = Eval(t, 0, ctx);
  // PI and RAND come before the NULL check because they work without an argument.
  if (op == opcode::Pi) {
    Put<double>(t, 3.141592653589793);
    return;
  }
  if (op == opcode::Rand) {
    if (x == nullptr || x->IsNull) {
      Put<double>(t, std::uniform_real_distribution<double>(0.0, 1.0)(RandomEngine()));
    } else {
      int32_t n = IntArg(x);
      // RAND(6) gives a whole number from 0 to 5. The distribution needs an upper bound of at
      // least 0, so a count of 0 or less returns 0 directly.
      double v = n <= 0 ? 0.0 : static_cast<double>(std::uniform_int_distribution<int32_t>(0, n - 1)(RandomEngine()));
      Put<double>(t, v);
    }
    return;
  }
  TExpToken* y = nullptr;
  // ROUND and TRUNCATE evaluate their second argument later, so a NULL number of decimals counts
  // as 0 and does not make the result NULL.
  if (op == opcode::ATan2 || op == opcode::Power) y = Eval(t, 1, ctx);
  if (x == nullptr || x->IsNull || (y && y->IsNull)) {
    SetNull(t);
    return;
  }
  const long double v = FloatArg(x);
  switch (op) {
    // An argument outside -1 to 1 produces NaN, which becomes NULL here.
    case opcode::ACos: MathResult(t, std::acos(v), true); return;
    case opcode::ASin: MathResult(t, std::asin(v), true); return;
    case opcode::ATan: MathResult(t, std::atan(v), false); return;
    case opcode::ATan2: MathResult(t, std::atan2(v, FloatArg(y)), false); return;
    case opcode::Cos: MathResult(t, std::cos(v), false); return;
    case opcode::Cot: MathResult(t, v == 0 ? NAN : 1.0L / std::tan(v), true); return;
    case opcode::Degrees: MathResult(t, v * 57.295779513082320877L, false); return;
    // Narrowed before the check: EXP(1000) fits a long double that is wider than double but is
    // infinite as a double, and must be caught as an overflow. POWER narrows early for the same
    // reason.
    case opcode::Exp: MathResult(t, static_cast<double>(std::exp(v)), true); return;
    case opcode::Log: MathResult(t, v <= 0 ? NAN : std::log(v), true); return;
    case opcode::Log10: MathResult(t, v <= 0 ? NAN : std::log10(v), true); return;
    case opcode::Power: MathResult(t, static_cast<double>(std::pow(v, FloatArg(y))), false); return;
    case opcode::Radians: MathResult(t, v * 0.017453292519943295769L, false); return;
    case opcode::Sin: MathResult(t, std::sin(v), false); return;
    // A negative argument raises an error, unlike the logarithms, which give NULL outside their
    // domain.
    case opcode::Sqrt: MathResult(t, v < 0 ? NAN : std::sqrt(v), false); return;
    case opcode::Tan: MathResult(t, std::tan(v), false); return;
    case opcode::Sign: Put<int32_t>(t, v < 0 ? -1 : (v > 0 ? 1 : 0)); return;
    case opcode::Ceiling:
    case opcode::Floor: {
      // The whole 64-bit result, not only its low 32 bits.
      long double r = op == opcode::Ceiling ? std::ceil(v) : std::floor(v);
      // The condition is negated so that NaN fails it as well. The upper bound is exclusive
      // because 2 to the power 63 is one more than the largest 64-bit integer.
      if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
        RaiseFloatError("Floating point overflow");
      Put<int64_t>(t, static_cast<int64_t>(r));
      return;
    }
    case opcode::Abs:
      switch (x->DataType) {
        // Negation is done in unsigned arithmetic, since negating the smallest signed value would
        // overflow. For -5 the 16-bit pattern is 65531, and 0 - 65531 wraps to 5. The wider
        // integer cases work alike.
        case et::SmallInt: { int16_t a; std::memcpy(&a, x->Value(), 2); Put<uint16_t>(t, static_cast<uint16_t>(a < 0 ? 0u - static_cast<uint16_t>(a) : a)); return; }
        case et::Integer: { int32_t a; std::memcpy(&a, x->Value(), 4); Put<uint32_t>(t, a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a)); return; }
        case et::LargeInt: { int64_t a; std::memcpy(&a, x->Value(), 8); Put<uint64_t>(t, a < 0 ? 0ull - static_cast<uint64_t>(a) : static_cast<uint64_t>(a)); return; }
        case et::Float: Put<double>(t, std::fabs(static_cast<double>(v))); return;
        case et::BCD: { TCurrency c = CurrencyArg(x); PutCurrency(t, TCurrency{c.Scaled < 0 ? -c.Scaled : c.Scaled}, x->Scale); return; }
        // A Word arrives here; it has no negative values, so its two bytes are copied unchanged.
        default: std::memcpy(t->Value(), x->Value(), 2); return;
      }
    case opcode::Round:
    case opcode::Truncate: {
      TExpToken* d = Eval(t, 1, ctx);
      uint8_t decimals = static_cast<uint8_t>(IntArg(d));
      const bool round = op == opcode::Round;
      switch (x->DataType) {
        case et::Float: {
          double f = static_cast<double>(v);
          Put<double>(t, round ? RoundFloat(decimals, f) : TruncFloat(decimals, f));
          return;
        }
        case et::BCD: {
          TCurrency c = CurrencyArg(x);
          if (round) PutCurrency(t, RoundCurrency(decimals, c), t->Scale);
          else PutCurrency(t, TruncCurrency(decimals, c), x->Scale);
          return;
        }
        default:
          // Integers have no decimals to drop and are copied at their own width. The lower bound
          // of 0 keeps a negative width from turning into a huge copy size.
          std::memcpy(t->Value(), x->Value(), static_cast<size_t>(std::max(FixedValueWidth(x->DataType), 0)));
          return;
      }
    }
    default: return;
  }
}

// Breaks a millisecond interval into one unit. The argument is read as a float and converted to a
// 64-bit count, so the unit helpers work on integers.
void IntervalFunction(TExpToken* t, const TEvaluationContext& ctx) {
  TExpToken* m = Eval(t, 0, ctx);
  if (m == nullptr || m->IsNull) {
    SetNull(t);
    return;
  }
  int64_t ms = FloatToInt64(static_cast<double>(FloatArg(m)));
  int64_t r = 0;
  switch (t->OpCode) {
    case opcode::YearsFromMSecs: r = YearsFromMsecs(ms); break;
    case opcode::DaysFromMSecs: r = DaysFromMsecs(ms); break;
    case opcode::HoursFromMSecs: r = HoursFromMsecs(ms); break;
    case opcode::MinsFromMSecs: r = MinsFromMsecs(ms); break;
    case opcode::SecsFromMSecs: r = SecsFromMsecs(ms); break;
    // The dispatcher sends six codes here, so the default stands for the milliseconds part.
    default: r = MsecsFromMsecs(ms); break;
  }
  Put<int32_t>(t, static_cast<int32_t>(r));
}

void TextFunction(TExpToken* t, const TEvaluationContext& ctx) {
  const uint8_t op = t->OpCode;
  switch (op) {
    case opcode::Upper:
    case opcode::Lower: {
      TExpToken* s = Eval(t, 0, ctx);
      if (s->IsNull) {
        SetNull(t);
        return;
      }
      std::string text(OperandText(*s));
      if (op == opcode::Upper) LocaleUpperCase(ctx.Locale, text);
      else LocaleLowerCase(ctx.Locale, text);
      // An empty argument stays an empty text here, while the other text functions turn an empty
      // result into NULL.
      SetText(t, text, false);
      return;
    }
    case opcode::Substring: {
      TExpToken* s = Eval(t, 0, ctx);
      TExpToken* p = Eval(t, 1, ctx);
      TExpToken* n = Eval(t, 2, ctx);
      std::string text = Text(s);
      // A start below 1, or a NULL start, means the first character.
      int64_t start = std::max<int64_t>(IntArg(p), 1);
      // Counts the characters up to the end: 'hello' from 4 leaves 5 - 4 + 1 = 2. A given length
      // can only lower this.
      int64_t count = static_cast<int64_t>(CharCount(text)) - start + 1;
      if (n) count = std::min<int64_t>(count, IntArg(n));
      // A start behind the end gives a negative count, for instance 5 - 9 + 1 = -3; it becomes 0
      // and the empty result is stored as NULL.
      count = std::max<int64_t>(count, 0);
      SetText(t, MidSubString(text, start, count));
      return;
    }
    case opcode::Replace: {
      // The arguments are the text to find, the replacement, and the text to search, in this
      // order.
      TExpToken* s = Eval(t, 2, ctx);
      TExpToken* b = Eval(t, 1, ctx);
      TExpToken* a = Eval(t, 0, ctx);
      std::string find = Text(a), with = Text(b), text = Text(s);
      // ReplacedLength cannot overflow here, but the size it gives may be
      // far beyond what an expression value may hold.
      int64_t hits = with.size() > find.size() ? StrOccurrences(find, text) : 0;
      // Compares the growth per hit with the room left divided by the hits, because multiplying
      // growth by hits could overflow. Replacements that are not longer than the text they replace
      // skip the check, as the result cannot grow.
      if (hits > 0 && static_cast<int64_t>(with.size() - find.size()) >
                          (kMaxExpressionValueSize - static_cast<int64_t>(text.size())) / hits)
        RaiseTooLarge(t, "REPLACE");
      SetText(t, StrReplaceAll(find, with, text));
      return;
    }
    case opcode::Position:
    case opcode::Occurs: {
      TExpToken* a = Eval(t, 0, ctx);
      TExpToken* s = Eval(t, 1, ctx);
      // The text to look for is the first argument, the text searched the second.
      std::string sub = Text(a), text = Text(s);
      int64_t r = op == opcode::Position ? StrPosition(sub, text) : StrOccurrences(sub, text);
      Put<int32_t>(t, static_cast<int32_t>(r));
      return;
    }
    case opcode::LTrim:
    case opcode::RTrim:
    case opcode::AllTrim: {
      // The trim character precedes the text in the argument list.
      TExpToken* c = t->GetArgument(0);  // a constant: read as it stands
      TExpToken* s = Eval(t, 1, ctx);
      std::string ch = Text(c), text = Text(s);
      if (op == opcode::LTrim) TrimLeadingChar(text, ch);
      else if (op == opcode::RTrim) TrimTrailingChar(text, ch);
      else TrimChar(text, ch);
      SetText(t, text);
      return;
    }
    case opcode::Length: {
      // Characters, not bytes: SUBSTRING, POSITION, LEFT and RIGHT count
      // UTF-8 characters, and LENGTH must agree with them.
      TExpToken* s = Eval(t, 0, ctx);
      Put<int32_t>(t, static_cast<int32_t>(CharCount(OperandText(*s))));
      return;
    }
    case opcode::Left:
    case opcode::Right: {
      TExpToken* s = Eval(t, 0, ctx);
      TExpToken* n = Eval(t, 1, ctx);
      // A negative count is treated as 0, and the resulting empty text becomes NULL in SetText.
      int64_t count = std::max<int64_t>(IntArg(n), 0);
      std::string text = Text(s);
      SetText(t, op == opcode::Left ? StrLeftCopy(text, count) : StrRightCopy(text, count));
      return;
    }
    case opcode::Repeat: {
      TExpToken* s = Eval(t, 0, ctx);
      TExpToken* n = Eval(t, 1, ctx);
      int64_t count = std::max<int64_t>(IntArg(n), 0);
      std::string text = Text(s);
      // Sized from the text actually held, in 64 bits, and refused beyond
      // the value-size limit.
      if (count > 0 && !text.empty() &&
          static_cast<int64_t>(text.size()) > (kMaxExpressionValueSize - 1) / count)
        RaiseTooLarge(t, "REPEAT");
      SetText(t, StrRepeat(text, count));
      return;
    }
    case opcode::Concat: {
      TExpToken* a = Eval(t, 0, ctx);
      TExpToken* b = Eval(t, 1, ctx);
      // Sizes the result by the same rule as the text + operator in EvaluateExpression; a change
      // to one needs the same change to the other, or the two spellings of a concatenation would
      // differ.
      int64_t size = int64_t{a->DataSize} + b->DataSize - 1;
      if (size > kMaxExpressionValueSize) RaiseTooLarge(t, "CONCAT");
      t->SetDataSize(static_cast<int32_t>(std::max<int64_t>(size, 1)));
      t->Scale = 0;
      BinaryOperation(opcode::Add, *a, *b, ctx.Locale, *t);
      return;
    }
    default: return;
  }
}

// Evaluates the test and then just the chosen branch, so an error in a branch not taken does not
// arise. Apart from NULLIF, results are converted to the type this node already has.
void Conditional(TExpToken* t, const TEvaluationContext& ctx) {
  const TFormatSettings& fs = Services(ctx).FormatSettings();
  auto assign = [&](size_t i) {
    TExpToken* a = Eval(t, i, ctx);
    if (a) AssignConvertedValue(*t, *a, fs);
    else SetNull(t);
  };
  switch (t->OpCode) {
    case opcode::If: {
      TExpToken* c = Eval(t, 0, ctx);
      assign(OperandIsTrue(*c) ? 1 : 2);
      return;
    }
    case opcode::IfNull: {
      TExpToken* x = Eval(t, 0, ctx);
      // The call has three arguments: the tested value, the result if it is NULL, and the result
      // if it is not.
      assign(x->IsNull ? 1 : 2);
      return;
    }
    case opcode::Coalesce:
      // Later arguments are not evaluated once one is found that is not NULL.
      for (size_t i = 0; i < t->ArgumentCount(); ++i) {
        TExpToken* a = Eval(t, i, ctx);
        if (a && !a->IsNull) {
          AssignConvertedValue(*t, *a, fs);
          return;
        }
      }
      SetNull(t);
      return;
    case opcode::NullIf: {
      TExpToken* a = Eval(t, 0, ctx);
      TExpToken* b = Eval(t, 1, ctx);
      // The optional third argument is a ready-made node for the comparison result and is not
      // evaluated. The comparison cannot use this function's own node, whose type and size belong
      // to the result.
      TExpToken* scratch = t->GetArgument(2);
      TExpToken local;
      if (scratch == nullptr) {
        local.DataType = et::Boolean;
        local.SetDataSize(2);
        scratch = &local;
      }
      // The node may be reused for each row, so a NULL flag from an earlier comparison must not
      // remain.
      scratch->IsNull = false;
      BinaryOperation(opcode::Equal, *a, *b, ctx.Locale, *scratch);
      // AssignValue copies type, size and NULL flag along with the value, so a NULL first argument
      // stays NULL.
      if (OperandIsTrue(*scratch)) SetNull(t);
      else t->AssignValue(*a);
      return;
    }
    case opcode::Case: {
      // Conditions and results are two parallel lists, each under its own node. The ELSE result
      // follows the last one: with two conditions it is results argument 2.
      TExpToken* conditions = t->GetArgument(0);
      TExpToken* results = t->GetArgument(1);
      size_t n = conditions ? conditions->ArgumentCount() : 0;
      size_t chosen = n;  // the ELSE result
      // The list node itself is not evaluated, since that would compute each condition; this loop
      // stops at the first true one.
      for (size_t i = 0; i < n; ++i) {
        TExpToken* c = conditions->Arguments[i];
        EvaluateExpression(c, ctx);
        if (OperandIsTrue(*c)) {
          chosen = i;
          break;
        }
      }
      // GetArgument returns nullptr beyond the end, so a CASE without ELSE gives NULL when no
      // condition holds.
      TExpToken* r = results ? results->GetArgument(chosen) : nullptr;
      if (r == nullptr) {
        SetNull(t);
        return;
      }
      EvaluateExpression(r, ctx);
      AssignConvertedValue(*t, *r, fs);
      return;
    }
    default: return;
  }
}

}  // namespace

// Writes one part of a date, time or timestamp as a 32-bit integer. A part the value does not have
// is 0, such as the hour of a date. The NULL flag of t is not cleared here, so the caller does
// that first, as EvaluateFunction does.
void ExtractDatePart(const TExpToken& x, TExpToken& t) {
  if (x.IsNull) {
    SetNull(&t);
    return;
  }
  int32_t day = 0, ms = 0;
  bool hasDate = false, hasTime = false;
  switch (x.DataType) {
    case et::Date: std::memcpy(&day, x.Value(), 4); hasDate = true; break;
    case et::Time: std::memcpy(&ms, x.Value(), 4); hasTime = true; break;
    case et::Timestamp: {
      double v;
      std::memcpy(&v, x.Value(), 8);
      v = std::nearbyint(v);
      // A timestamp outside this range, or one that is not finite, leaves both flags false and
      // each part 0, so the conversion below never sees it.
      if (std::isfinite(v) && v >= kMSecsPerDay && v < 3652060.0 * kMSecsPerDay) {
        TTimeStamp s = MSecsToTimeStamp(v);
        day = s.Date;
        ms = s.Time;
        hasDate = hasTime = true;
      }
      break;
    }
    default: break;
  }
  // Day numbers start at 1; a smaller one cannot be decoded and is treated as having no date.
  if (day < 1) hasDate = false;
  int32_t r = 0;
  int y = 0, mo = 0, d = 0;
  if (hasDate) DecodeDayNumber(day, y, mo, d);
  TDateTime dt = hasDate ? TimeStampToDateTime(TTimeStamp{0, day}) : 0;
  switch (t.OpCode) {
    case opcode::Year: r = hasDate ? y : 0; break;
    case opcode::Month: r = hasDate ? mo : 0; break;
    case opcode::Day: r = hasDate ? d : 0; break;
    case opcode::Week: r = hasDate ? ISOWeekOfYear(dt) : 0; break;
    case opcode::DayOfWeek: r = hasDate ? ISODayOfWeek(dt) : 0; break;
    case opcode::DayOfYear: r = hasDate ? static_cast<int32_t>(DayOfYear(dt)) : 0; break;
    // For 3723004 milliseconds the hour is 1, the minute 62 % 60 = 2, the second 3723 % 60 = 3 and
    // the millisecond 4.
    case opcode::Hour: r = hasTime ? ms / 3600000 : 0; break;
    case opcode::Minute: r = hasTime ? ms / 60000 % 60 : 0; break;
    case opcode::Second: r = hasTime ? ms / 1000 % 60 : 0; break;
    case opcode::MSecond: r = hasTime ? ms % 1000 : 0; break;
    default: break;
  }
  Put<int32_t>(&t, r);
}

// Packs the arguments into one record buffer with a field definition for each, calls the handler,
// and copies its answer into the node. Sizes are collected in a first pass so that the buffer is
// allocated once.
void EvaluateCustomFunction(TExpToken* t, const TEvaluationContext& ctx) {
  IExpressionServices& services = Services(ctx);
  // Arguments beyond the slot limit are neither evaluated nor passed on.
  const size_t count = std::min(t->ArgumentCount(), kCustomFunctionSlots);
  // Evaluation comes first because the record type of a string depends on the size of its current
  // value.
  for (size_t i = 0; i < count; ++i) EvaluateExpression(t->Arguments[i], ctx);

  // A memo argument travels as its length and the address of its text.
  constexpr int32_t kMemoSlotSize = 4 + static_cast<int32_t>(sizeof(const void*));
  // Sized up front because slots keeps pointers into it; growing it later would leave them
  // dangling.
  std::vector<std::array<uint8_t, kFieldDefinitionSize>> defs(count);
  std::array<const uint8_t*, kCustomFunctionSlots> slots{};
  std::vector<int32_t> sizes(count);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t type, sub;
    int32_t size;
    t->Arguments[i]->GetRecordType(type, sub, size);
    if (type == et::Blob) size = kMemoSlotSize;
    sizes[i] = std::max(size, 0);
    // The extra byte is the NULL indicator in front of each value. An integer of 4 bytes followed
    // by a string of 11 puts the fields at 0 and 5, 17 bytes in total.
    total += static_cast<size_t>(sizes[i]) + 1;
  }
  std::vector<uint8_t> buffer(total, 0);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* a = t->Arguments[i];
    uint8_t type, sub;
    int32_t size;
    a->GetRecordType(type, sub, size);
    auto& def = defs[i];
    def.fill(0);
    // Field numbers start at 1, and the same number ends the generated field name.
    const uint16_t fieldNo = static_cast<uint16_t>(i + 1);
    std::memcpy(&def[fielddef::FieldNo], &fieldNo, 2);
    std::string name;
    if (a->Kind == tokkind::Column) {
      std::string table = t->Source ? services.SourceTableName(t->Source) : a->TableName;
      name = table + "_" + a->Name + "_" + std::to_string(i + 1);
    } else {
      name = "Param_" + std::to_string(i + 1);
    }
    name = Utf8Cut(name, 60);
    // The name is stored as a length byte followed by its bytes; the cut to 60 keeps it within
    // that form.
    def[fielddef::Name] = static_cast<uint8_t>(name.size());
    std::memcpy(&def[fielddef::Name + 1], name.data(), name.size());
    def[fielddef::Type] = type;
    def[fielddef::SubType] = sub;
    const uint16_t physical = static_cast<uint16_t>(sizes[i]);
    std::memcpy(&def[fielddef::PhysicalSize], &physical, 2);
    def[fielddef::PhysicalScale] = a->Scale;
    const uint16_t at = static_cast<uint16_t>(std::min<size_t>(offset, 65535));
    std::memcpy(&def[fielddef::Offset], &at, 2);
    slots[i] = def.data();

    // An indicator of 0 means NULL. The buffer starts as zeros, so a NULL argument needs no
    // further writing.
    uint8_t* indicator = &buffer[offset];
    uint8_t* value = indicator + 1;
    if (!a->IsNull) {
      *indicator = 1;
      if (type == et::Blob) {
        uint32_t length = static_cast<uint32_t>(OperandText(*a).size());
        // This is the address of the argument's own buffer, not a copy, so the handler may use it
        // only until that argument is evaluated again.
        const void* p = a->Value();
        std::memcpy(value, &length, 4);
        std::memcpy(value + 4, &p, sizeof p);
      } else if (a->DataType == et::String) {
        std::string text(OperandText(*a));
        // Trailing spaces are dropped except for fixed-length strings. A text of spaces only
        // becomes empty and is passed as NULL.
        if (a->SubType != expsubtype::Fixed) {
          size_t end = text.find_last_not_of(' ');
          text.erase(end == std::string::npos ? 0 : end + 1);
          if (text.empty()) *indicator = 0;
        }
        std::memcpy(value, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(sizes[i])));
      } else {
        // Limited by both the slot and the source buffer, as DataSize and capacity are kept
        // separately.
        std::memcpy(value, a->Value(), std::min<size_t>(static_cast<size_t>(sizes[i]), static_cast<size_t>(a->ValueCapacity())));
      }
    }
    offset += static_cast<size_t>(sizes[i]) + 1;
  }

  TExpressionFunctionCall call;
  // Locale 0 is used instead of the expression's locale, so the same spelling gives the same name
  // whatever locale the expression has.
  call.Name = ShortText(LocaleUpperCase(0, std::string_view(t->Text)));
  call.ParameterCount = static_cast<uint16_t>(count);
  call.Parameters = slots.data();
  call.ParameterBuffer = buffer.data();
  call.ParameterBufferSize = buffer.size();
  call.ResultType = t->DataType;
  std::optional<std::vector<uint8_t>> result;
  try {
    services.CallCustomFunction(call, result);
  } catch (...) {
    result.reset();  // a failing handler gives NULL
  }
  if (!result) {
    SetNull(t);
    return;
  }
  if (static_cast<int64_t>(result->size()) > kMaxExpressionValueSize) RaiseTooLarge(t, "custom function");
  t->IsNull = false;
  // The size comes from the handler while DataType stays as declared, so the bytes must be laid
  // out as ResultType requires. An empty but present result is not NULL.
  t->SetDataSize(static_cast<int32_t>(result->size()));
  if (!result->empty()) std::memcpy(t->Value(), result->data(), result->size());
}

void EvaluateFunction(TExpToken* t, const TEvaluationContext& ctx) {
  // Cleared before dispatch because Put leaves the flag alone; otherwise a NULL from an earlier
  // row would stick.
  t->IsNull = false;
  const uint8_t op = t->OpCode;
  switch (op) {
    case opcode::Sum: case opcode::RunSum: case opcode::Count: case opcode::Min: case opcode::Max:
    case opcode::Avg: case opcode::StdDev: {
      // Aggregates only pass their argument's value on; no accumulation happens here. Without an
      // argument the node keeps the value it holds.
      TExpToken* a = Eval(t, 0, ctx);
      if (a) t->AssignValue(*a);
      return;
    }
    case opcode::Upper: case opcode::Lower: case opcode::Substring: case opcode::Replace:
    case opcode::Position: case opcode::Occurs: case opcode::LTrim: case opcode::RTrim:
    case opcode::AllTrim: case opcode::Length: case opcode::Left: case opcode::Right:
    case opcode::Repeat: case opcode::Concat:
      TextFunction(t, ctx);
      return;
    case opcode::Cast: {
      TExpToken* a = Eval(t, 0, ctx);
      // The target type is the one already stored on the CAST node.
      AssignConvertedValue(*t, *a, Services(ctx).FormatSettings());
      return;
    }
    case opcode::Year: case opcode::Month: case opcode::Week: case opcode::Day:
    case opcode::DayOfWeek: case opcode::DayOfYear: case opcode::Hour: case opcode::Minute:
    case opcode::Second: case opcode::MSecond:
      ExtractDatePart(*Eval(t, 0, ctx), *t);
      return;
    case opcode::YearsFromMSecs: case opcode::DaysFromMSecs: case opcode::HoursFromMSecs:
    case opcode::MinsFromMSecs: case opcode::SecsFromMSecs: case opcode::MSecsFromMSecs:
      IntervalFunction(t, ctx);
      return;
    case opcode::If: case opcode::Coalesce: case opcode::IfNull: case opcode::NullIf:
    case opcode::Case:
      Conditional(t, ctx);
      return;
    case opcode::CaseConditions:
    case opcode::CaseResults:
      // CASE reads the arguments of these list nodes directly, so this runs only when such a node
      // is evaluated by itself.
      for (TExpToken* a : t->Arguments) EvaluateExpression(a, ctx);
      return;
    case opcode::Mod: {
      TExpToken* a = Eval(t, 0, ctx);
      TExpToken* b = Eval(t, 1, ctx);
      BinaryOperation(opcode::Mod, *a, *b, ctx.Locale, *t);
      return;
    }
    case opcode::TextSearch:
    case opcode::TextOccurs: {
      TExpToken* words = Eval(t, 0, ctx);
      TExpToken* column = Eval(t, 1, ctx);
      // Without a resolved source there is no table to ask, so the search yields false or a count
      // of 0.
      void* source = column ? column->Source : nullptr;
      std::string_view value = column ? OperandText(*column) : std::string_view();
      std::string name = column ? column->Name : std::string();
      uint16_t fieldNo = column ? column->FieldNo : 0;
      if (op == opcode::TextSearch)
        SetBooleanResult(*t, source && Services(ctx).TextSearch(source, fieldNo, name, OperandText(*words), value));
      else
        Put<int32_t>(t, source ? Services(ctx).TextOccurs(source, fieldNo, name, OperandText(*words), value) : 0);
      return;
    }
    case opcode::LastAutoInc:
    case opcode::IdentCurrent:
      // Both functions use the same service and differ only in their code; a node without a source
      // gives 0.
      Put<int32_t>(t, t->Source ? Services(ctx).LastAutoIncValue(t->Source) : 0);
      return;
    case opcode::CustomFunction:
      EvaluateCustomFunction(t, ctx);
      return;
    case opcode::CurrentDate:
    case opcode::CurrentTime:
    case opcode::CurrentTimestamp: {
      auto now = DateTimeToTimeStamp(op == opcode::CurrentDate ? Date() : Now());
      // Used when the clock value cannot be converted: the day kDateDelta at time 0.
      TTimeStamp s = now.value_or(TTimeStamp{0, kDateDelta});
      if (op == opcode::CurrentDate) Put<int32_t>(t, s.Date);
      else if (op == opcode::CurrentTime) Put<int32_t>(t, s.Time);
      else Put<double>(t, TimeStampToMSecs(s));
      return;
    }
    case opcode::CurrentGuid:
      SetText(t, brask::os::Env::Default()->NewGUIDString(), false);
      return;
    default:
      // Codes not listed above are treated as numeric functions; one that NumericFunction does not
      // know leaves the buffer unchanged unless its first argument is NULL or absent, which gives
      // NULL.
      NumericFunction(t, ctx);
      return;
  }
}

}  // namespace brdb
