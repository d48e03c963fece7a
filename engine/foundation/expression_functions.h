// The functions of the expression language (function nodes, kind 8):
// text functions, CAST, EXTRACT, interval conversions, conditionals,
// numeric functions, full-text and auto-increment functions, the current
// date, time and GUID, aggregates (which only pass their argument on) and
// custom functions through the engine's hook.
#pragma once

#include <cstdint>

#include "engine/foundation/exp_token.h"
#include "engine/foundation/record_source.h"

namespace brdb {

// The largest value a text function builds (REPEAT, REPLACE and
// concatenations): larger results are refused with BRDB_SQLPARSE
// rather than allocated.
inline constexpr int64_t kMaxExpressionValueSize = 16 * 1024 * 1024;

// Evaluates a function node: its arguments first (as each function says),
// then its value. Called by EvaluateExpression.
void EvaluateFunction(TExpToken* token, const TEvaluationContext& context);

// EXTRACT: the part of source's date, time or timestamp that result's
// OpCode names (YEAR .. MSECOND), as a 32-bit integer; NULL for NULL.
void ExtractDatePart(const TExpToken& source, TExpToken& result);

// A custom function: evaluates the arguments, builds the parameter
// descriptors and buffer, calls the services' hook and takes back the
// result; no result, or an exception of the hook, gives NULL.
void EvaluateCustomFunction(TExpToken* token, const TEvaluationContext& context);

}  // namespace brdb
