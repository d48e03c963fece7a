// Small walks over a parsed condition, shared by the WHERE plan and the
// join plan, which both take conditions apart by their comparisons and
// the columns they read.
#pragma once

#include <cstdint>

#include "engine/foundation/exp_token.h"

namespace brdb::conditiontree {

// A comparison: =, <>, >, >=, <, <=.
inline bool IsComparison(const TExpToken* n) {
  return n != nullptr && n->Kind == tokkind::Binary && n->OpCode >= opcode::Equal && n->OpCode <= opcode::LessEqual;
}

inline bool IsNode(const TExpToken* n, uint8_t kind, uint8_t op) {
  return n != nullptr && n->Kind == kind && n->OpCode == op;
}

// Calls f on each operand and argument of n.
template <typename F>
void ForEachChild(const TExpToken* n, F&& f) {
  if (n->Left != nullptr) f(n->Left);
  if (n->Right != nullptr) f(n->Right);
  for (TExpToken* a : n->Arguments)
    if (a != nullptr) f(a);
}

// Calls f on every column token of the tree below n (n included).
template <typename F>
void ForEachColumn(TExpToken* n, F&& f) {
  if (n == nullptr) return;
  if (n->Kind == tokkind::Column) f(*n);
  ForEachChild(n, [&](TExpToken* c) { ForEachColumn(c, f); });
}

}  // namespace brdb::conditiontree
