// The dialect's aggregates (SUM, RUNSUM, MIN, MAX, AVG, STDDEV, COUNT):
// the running state of one call over one group, folding a value in,
// combining two states of the same group, and the finished value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brdb {
class TExpToken;
}

namespace brdb::exec {

// One aggregate call: its kind (opcode::Sum ... opcode::StdDev), COUNT(*),
// and the type of its result.
struct TAggregateForm {
  uint8_t Kind = 0;
  bool CountAll = false;
  uint8_t ResultType = 0, ResultSubType = 0, ResultScale = 0;
};

// Sums of 32-bit types wrap as 32-bit integers, large integers as 64-bit,
// floats and BCD add as floating values; STDDEV keeps the sum of squares
// and the sum; MIN and MAX keep the best value's bytes.
struct TAccumulator {
  bool HasValue = false;  // a non-null value was folded in
  int64_t Count = 0;
  int64_t Integer = 0;
  long double Float = 0;  // the sum, or for STDDEV the sum of squares
  long double Sum = 0;    // STDDEV: the sum of the values
  // MIN / MAX: the value so far (empty Best: none yet).
  bool HasBest = false;
  uint8_t BestType = 0, BestSubType = 0, BestScale = 0;
  std::string Best;
};

// Folds value (nullptr or NULL: only COUNT(*) counts the row) into acc;
// MIN and MAX compare with locale.
void Fold(const TAggregateForm& form, TAccumulator& acc, const TExpToken* value, uint32_t locale);
// Folds the state of a later part of the same group into acc (MIN and MAX
// keep acc's value on a tie, as folding in arrival order does).
void Merge(const TAggregateForm& form, TAccumulator& acc, const TAccumulator& later, uint32_t locale);
// The finished value, in the call's result type (AVG of integers
// truncates; STDDEV uses the sample formula, a radicand rounding leaves
// below zero or a single row giving 0).
void Finish(const TAggregateForm& form, const TAccumulator& acc, TExpToken& out);

// A state as bytes and back (for groups that go to a temporary file).
void AppendAccumulator(const TAccumulator& acc, std::string& out);
// Reads a state at p (advanced past it); false when the bytes end early.
bool ReadAccumulator(const uint8_t*& p, const uint8_t* end, TAccumulator& acc);
// Bytes an accumulator holds in memory.
size_t AccumulatorBytes(const TAccumulator& acc);

}  // namespace brdb::exec
