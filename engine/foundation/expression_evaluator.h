// Evaluation of verified expression trees for the current row, and the
// one-time preparation of a condition tree (constant folding, prefix
// comparisons for trailing wildcards).
//
// Every node leaves its result in its own value buffer and NULL flag; the
// root's value is the answer. Column values come from the context's
// IColumnSource. Trees are not shared between threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/exp_token.h"
#include "engine/foundation/record_source.h"

namespace brdb {

// Evaluates the tree under token. Errors of the column source, the
// services and the operators propagate; a column node without a column
// source raises BRDB_SQLPARSE ("Internal error: Column "name"
// specified illegally").
void EvaluateExpression(TExpToken* token, const TEvaluationContext& context);

// A new prepared copy of a verified condition tree (the input is not
// changed; the caller frees both with FreeTokenTree); nullptr for a node
// of kind 0, 3 or 7. Subtrees without a column are computed once and
// replaced by constants in the type of what they are compared with;
// string = and <> against a constant ending in "*" wildcards (unless
// noPartialCompare) and LIKE against a pattern ending in "%" become
// prefix comparisons. caseInsensitive makes string = and <> against a
// constant ignore case. The SQL engine passes false and true.
TExpToken* PrepareConditionTree(const TExpToken* token, const TEvaluationContext& context,
                                bool caseInsensitive, bool noPartialCompare);

// A new constant holding subtree's value (evaluated now) in target's type:
// strings and values of target's type as they are, others converted with
// clamping (Clamped set when clamped).
TExpToken* EvaluateConstantToken(const TExpToken* target, TExpToken* subtree,
                                 const TEvaluationContext& context);

// True when pattern is a prefix pattern: not empty, and either all
// wildcard characters, or not starting with a wildcard (unless escape
// equals wildcard) with all its unescaped wildcards in one run at the end
// whose first character is not escaped. escape 0 means none.
bool EndsWithWildcardsOnly(std::string_view pattern, char wildcard, char escape);

}  // namespace brdb
