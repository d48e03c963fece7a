/*
 * Keeps the running state of one aggregate call and turns it into a typed result. Fold takes in
 * one value at a time, Merge adds the state of a later part of the same group, and Finish reads
 * the state without changing it. For sums and averages the call's result type, not the value's
 * type, decides whether Integer or Float holds the total, and Fold, Merge and Finish must agree on
 * that choice. MIN and MAX keep a copy of the best value's bytes together with its type.
 * AppendAccumulator and ReadAccumulator move a state through a byte string and must keep the same
 * field order.
 */
#include "engine/sql/exec/aggregates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/exp_token.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/value_conversion.h"
#include "engine/foundation/value_operators.h"

namespace brdb::exec {
namespace {

// Date and time are left out although they are held as 32-bit integers: IntegerOf copies their
// bytes directly instead of calling GetIntegerValue.
bool IsIntegerType(uint8_t type) {
  return type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord || type == kTypeLargeInt ||
         type == kTypeBoolean;
}

// Types whose sums are kept as 32-bit integers.
bool Is32BitSum(uint8_t type) {
  return type == kTypeInteger || type == kTypeDate || type == kTypeTime || type == kTypeSmallInt ||
         type == kTypeWord;
}

// Other types go through a floating value and lose their fraction toward zero, so 2.9 gives 2 and
// -2.9 gives -2.
int64_t IntegerOf(const TExpToken& v) {
  if (IsIntegerType(v.DataType)) return v.GetIntegerValue();
  if (v.DataType == kTypeDate || v.DataType == kTypeTime) {
    int32_t x = 0;
    std::memcpy(&x, v.Value(), sizeof x);
    return x;
  }
  return static_cast<int64_t>(FieldValueToFloat(v.DataType, v.Value()));
}

long double FloatOfValue(const TExpToken& v) {
  if (v.DataType == kTypeFloat || v.DataType == kTypeTimestamp) {
    double x = 0;
    std::memcpy(&x, v.Value(), sizeof x);
    return x;
  }
  if (v.DataType == kTypeDate || v.DataType == kTypeTime) return static_cast<long double>(IntegerOf(v));
  if (IsIntegerType(v.DataType)) return static_cast<long double>(v.GetIntegerValue());
  return FieldValueToFloat(v.DataType, v.Value());
}

// The additions are done unsigned because signed overflow is undefined in C++. In a 32-bit sum
// 2147483647 + 1 thus becomes -2147483648. Only the argument that fits the result type is used;
// the other is ignored.
void AddSum(const TAggregateForm& form, TAccumulator& acc, int64_t integer, long double floating) {
  if (Is32BitSum(form.ResultType))
    acc.Integer = static_cast<int32_t>(static_cast<uint32_t>(acc.Integer) + static_cast<uint32_t>(integer));
  else if (form.ResultType == kTypeLargeInt)
    acc.Integer = static_cast<int64_t>(static_cast<uint64_t>(acc.Integer) + static_cast<uint64_t>(integer));
  else
    acc.Float += floating;
}

// Copies the bytes, so the caller may reuse its token afterwards. The size is held between 0 and
// the token's capacity so that the copy stays inside its buffer. A value of size 0 leaves Best
// empty, which is why HasBest, not the length of Best, tells whether a value is kept.
void KeepBest(TAccumulator& acc, const TExpToken& value) {
  acc.HasBest = true;
  acc.BestType = value.DataType;
  acc.BestSubType = value.SubType;
  acc.BestScale = value.Scale;
  const auto size = static_cast<size_t>(std::clamp(value.DataSize, 0, value.ValueCapacity()));
  acc.Best.assign(reinterpret_cast<const char*>(value.Value()), size);
}

void LoadBest(const TAccumulator& acc, TExpToken& token) {
  token.DataType = acc.BestType;
  token.SubType = acc.BestSubType;
  token.Scale = acc.BestScale;
  token.IsNull = false;
  token.SetDataSize(static_cast<int32_t>(acc.Best.size()));
  if (!acc.Best.empty()) std::memcpy(token.Value(), acc.Best.data(), acc.Best.size());
}

// value comes strictly before (MIN) or after (MAX) the kept one.
bool Better(uint8_t kind, const TExpToken& value, const TAccumulator& acc, uint32_t locale) {
  // Scratch tokens are reused by later calls on the same thread. A caller must not pass one of
  // them as value, since LoadBest overwrites best before the comparison.
  thread_local TExpToken best, result;
  if (value.DataType == acc.BestType && (IsIntegerType(value.DataType) || value.DataType == kTypeDate ||
                                         value.DataType == kTypeTime)) {
    // Same integer type: compared as integers, without the operator's
    // general path.
    TExpToken& kept = best;
    LoadBest(acc, kept);
    const int64_t a = IntegerOf(value), b = IntegerOf(kept);
    // The comparison is strict, so a tie answers false and the value that came first stays.
    return kind == opcode::Min ? a < b : a > b;
  }
  LoadBest(acc, best);
  result.DataType = kTypeBoolean;
  result.SetDataSize(2);
  BinaryOperation(kind == opcode::Min ? opcode::Less : opcode::Greater, value, best, locale, result);
  return OperandIsTrue(result);
}

}  // namespace

// A NULL leaves the state untouched. A group with nothing but NULLs therefore keeps HasValue
// false, and Finish gives 0 for COUNT and NULL for the other kinds.
void Fold(const TAggregateForm& form, TAccumulator& acc, const TExpToken* value, uint32_t locale) {
  if (form.CountAll) {
    ++acc.Count;
    acc.HasValue = true;
    return;
  }
  if (value == nullptr || value->IsNull) return;
  ++acc.Count;
  switch (form.Kind) {
    case opcode::Count:
      break;
    case opcode::Sum:
    case opcode::RunSum:
    case opcode::Avg:
      if (Is32BitSum(form.ResultType) || form.ResultType == kTypeLargeInt) AddSum(form, acc, IntegerOf(*value), 0);
      else AddSum(form, acc, 0, FloatOfValue(*value));
      break;
    case opcode::StdDev: {
      const long double x = FloatOfValue(*value);
      // Two sums and the count are enough for the sample formula, and they can be added across
      // parts of a group. The values 2, 4 and 6 leave Float 56, Sum 12 and Count 3.
      acc.Float += x * x;
      acc.Sum += x;
      break;
    }
    case opcode::Min:
    case opcode::Max:
      // The first value is kept without a comparison, because Better needs a kept value to load.
      if (!acc.HasBest || Better(form.Kind, *value, acc, locale)) KeepBest(acc, *value);
      break;
    default:
      break;
  }
  acc.HasValue = true;
}

// The order of the arguments matters for MIN and MAX: acc must hold the earlier part, since it
// wins ties.
void Merge(const TAggregateForm& form, TAccumulator& acc, const TAccumulator& later, uint32_t locale) {
  if (!later.HasValue) return;
  switch (form.Kind) {
    case opcode::Sum:
    case opcode::RunSum:
    case opcode::Avg:
      if (!form.CountAll) AddSum(form, acc, later.Integer, later.Float);
      break;
    case opcode::StdDev:
      acc.Float += later.Float;
      acc.Sum += later.Sum;
      break;
    case opcode::Min:
    case opcode::Max:
      if (later.HasBest) {
        // This token is separate from the scratch tokens in Better, which overwrites its own while
        // it still reads this one.
        thread_local TExpToken value;
        LoadBest(later, value);
        if (!acc.HasBest || Better(form.Kind, value, acc, locale)) KeepBest(acc, value);
      }
      break;
    default:
      break;
  }
  // Adding the counts keeps averages exact across parts: a sum of 10 over 2 values and 20 over 3
  // give 30 / 5 = 6, which averaging the two averages would not.
  acc.Count += later.Count;
  acc.HasValue = true;
}

void Finish(const TAggregateForm& form, const TAccumulator& acc, TExpToken& out) {
  out.IsNull = false;
  // COUNT is settled before the HasValue test, so an empty group gives 0 and not NULL.
  if (form.Kind == opcode::Count) {
    out.SetInt32Value(static_cast<int32_t>(acc.Count));
    return;
  }
  if (!acc.HasValue) {
    out.DataType = form.ResultType;
    out.SubType = form.ResultSubType;
    out.Scale = form.ResultScale;
    out.IsNull = true;
    return;
  }
  TExpToken raw;
  switch (form.Kind) {
    case opcode::Min:
    case opcode::Max:
      LoadBest(acc, out);
      return;
    case opcode::StdDev: {
      // A radicand that rounding leaves just below zero counts as zero.
      long double r = 0;
      // For 2, 4 and 6 this is (56 - 12 * 12 / 3) / 2 = 4, and the result is 2. A single value
      // skips the division by Count - 1, which would be zero.
      if (acc.Count > 1) r = (acc.Float - acc.Sum * acc.Sum / acc.Count) / (acc.Count - 1);
      // Written as a negation so that a NaN also becomes 0; the test r < 0 would let it through.
      if (!(r > 0)) r = 0;
      out.SetFloatValue(static_cast<double>(std::sqrt(r)));
      return;
    }
    case opcode::Avg:
      if (Is32BitSum(form.ResultType)) {
        // Integer division drops the fraction toward zero: -7 over 2 values gives -3.
        raw.SetInt32Value(acc.Count == 0 ? 0 : static_cast<int32_t>(static_cast<int32_t>(acc.Integer) / acc.Count));
      } else if (form.ResultType == kTypeLargeInt) {
        raw.SetInt64Value(acc.Count == 0 ? 0 : acc.Integer / acc.Count);
      } else {
        raw.SetFloatValue(acc.Count == 0 ? 0.0 : static_cast<double>(acc.Float / acc.Count));
      }
      break;
    default:
      if (Is32BitSum(form.ResultType)) raw.SetInt32Value(static_cast<int32_t>(acc.Integer));
      else if (form.ResultType == kTypeLargeInt) raw.SetInt64Value(acc.Integer);
      else raw.SetFloatValue(static_cast<double>(acc.Float));
  }
  if (raw.DataType == form.ResultType) {
    out.AssignValue(raw);
    return;
  }
  // The total was built from the raw 32-bit values of the dates or times, so only the type label
  // changes and no conversion runs.
  if ((form.ResultType == kTypeDate || form.ResultType == kTypeTime) && raw.DataType == kTypeInteger) {
    out.AssignValue(raw);
    out.DataType = form.ResultType;
    return;
  }
  // Timestamps were added up as raw doubles, so here too the bytes stay and the type is
  // relabelled.
  if (form.ResultType == kTypeTimestamp && raw.DataType == kTypeFloat) {
    out.AssignValue(raw);
    out.DataType = kTypeTimestamp;
    return;
  }
  out.DataType = form.ResultType;
  out.SubType = form.ResultSubType;
  out.Scale = form.ResultScale;
  // The remaining types are converted from the raw integer or floating total. The target's type
  // and size are set first, with a size of at least 1 for types that report no fixed width.
  out.SetDataSize(std::max(FixedValueWidth(form.ResultType), 1));
  AssignConvertedValue(out, raw);
}

// Numbers are written in the machine's own size and byte order, so the bytes suit only a reader
// built the same way. The flags byte holds HasValue in bit 0 and HasBest in bit 1; a MIN that has
// a value writes 3.
void AppendAccumulator(const TAccumulator& acc, std::string& out) {
  auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  const uint8_t flags = static_cast<uint8_t>((acc.HasValue ? 1 : 0) | (acc.HasBest ? 2 : 0));
  put(&flags, 1);
  put(&acc.Count, sizeof acc.Count);
  put(&acc.Integer, sizeof acc.Integer);
  put(&acc.Float, sizeof acc.Float);
  put(&acc.Sum, sizeof acc.Sum);
  put(&acc.BestType, 1);
  put(&acc.BestSubType, 1);
  put(&acc.BestScale, 1);
  const auto size = static_cast<uint32_t>(acc.Best.size());
  put(&size, sizeof size);
  out.append(acc.Best);
}

// Each field is checked against end before it is copied. On false, p may already stand past some
// fields and acc may be partly filled, so neither should be used further.
bool ReadAccumulator(const uint8_t*& p, const uint8_t* end, TAccumulator& acc) {
  auto get = [&p, end](void* to, size_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    std::memcpy(to, p, n);
    p += n;
    return true;
  };
  uint8_t flags = 0;
  uint32_t size = 0;
  if (!get(&flags, 1) || !get(&acc.Count, sizeof acc.Count) || !get(&acc.Integer, sizeof acc.Integer) ||
      !get(&acc.Float, sizeof acc.Float) || !get(&acc.Sum, sizeof acc.Sum) || !get(&acc.BestType, 1) ||
      !get(&acc.BestSubType, 1) || !get(&acc.BestScale, 1) || !get(&size, sizeof size) ||
      static_cast<size_t>(end - p) < size)
    return false;
  acc.HasValue = (flags & 1) != 0;
  acc.HasBest = (flags & 2) != 0;
  acc.Best.assign(reinterpret_cast<const char*>(p), size);
  p += size;
  return true;
}

size_t AccumulatorBytes(const TAccumulator& acc) { return sizeof acc + acc.Best.capacity(); }

}  // namespace brdb::exec
