/*
 * Walks a condition's token tree from the leaves up and gathers the distinct tables its columns
 * read, with a flag for parts that cannot be kept together. TablesOf recurses into the operands
 * and merges their sets, through Combine or, for operators under the Join rule, directly; a raised
 * flag survives every merge up to the root. HasCrossTableComparison is a separate walk, for
 * comparisons that link tables without raising that flag.
 */
#include "engine/sql/query/table_sets.h"

#include <algorithm>

#include "engine/foundation/token_tree.h"
#include "engine/sql/query/condition_tree.h"

namespace brdb {
namespace {

using namespace conditiontree;

bool Has(const std::vector<TSourceTable*>& list, const TSourceTable* t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// Order does not matter: {A, B} equals {B, A}.
bool SameTables(const std::vector<TSourceTable*>& a, const std::vector<TSourceTable*>& b) {
  return a.size() == b.size() && std::is_permutation(a.begin(), a.end(), b.begin());
}

bool Holds(const std::vector<TSourceTable*>& big, const std::vector<TSourceTable*>& small) {
  return std::all_of(small.begin(), small.end(), [&](TSourceTable* t) { return Has(big, t); });
}

void AddTables(TTableSet& to, const TTableSet& from) {
  for (TSourceTable* t : from.List)
    if (!Has(to.List, t)) to.List.push_back(t);
}

// Two parts read side by side (operands of an operator or a function).
TTableSet Combine(TTableSet a, const TTableSet& b, TTableSetRule rule) {
  // Read before the sets are merged, because under the Where rule the result may start as a copy
  // of one side and carry only that side's flag.
  const bool flagged = a.Flagged || b.Flagged;
  if (rule == TTableSetRule::Join) {
    for (TSourceTable* t : b.List)
      if (!Has(a.List, t)) {
        if (!a.List.empty()) a.Flagged = true;
        a.List.push_back(t);
      }
    a.Flagged = a.Flagged || flagged;
    return a;
  }
  TTableSet r;
  if (a.List.empty()) {
    r = b;
  } else if (b.List.empty()) {
    r = std::move(a);
  } else if (SameTables(a.List, b.List) || (a.List.size() > 1 && Holds(a.List, b.List))) {
    // {A, B} from A.x = B.y next to {A} from A.z = 1 stays {A, B}, unflagged.
    r = std::move(a);
  } else if (b.List.size() > 1 && Holds(b.List, a.List)) {
    r = b;
  } else {
    r = std::move(a);
    AddTables(r, b);
    // Neither side holds the other, as with {A} and {B}, or {A, B} and {B, C}.
    r.Flagged = true;
  }
  r.Flagged = r.Flagged || flagged;
  return r;
}

}  // namespace

TTableSet TablesOf(const TExpToken* n, const TTableOfColumn& tableOf, TTableSetRule rule) {
  TTableSet r;
  if (n == nullptr) return r;
  switch (n->Kind) {
    case tokkind::Column:
      if (TSourceTable* t = tableOf(*n)) r.List.push_back(t);
      return r;
    case tokkind::Constant:
      return r;
    case tokkind::Unary:
      return TablesOf(n->Left, tableOf, rule);
    case tokkind::Binary:
    case tokkind::Compare: {
      TTableSet l = TablesOf(n->Left, tableOf, rule), rt = TablesOf(n->Right, tableOf, rule);
      // A comparison of columns of two tables is a join candidate, not a
      // reason to give up on the tables.
      const bool join = IsComparison(n) && ContainsColumnReference(n->Left) && ContainsColumnReference(n->Right);
      if (rule == TTableSetRule::Where) {
        if (join && !l.Flagged && !rt.Flagged) {
          AddTables(l, rt);
          return l;
        }
        return Combine(std::move(l), rt, rule);
      }
      // Here {A, B} beside {A} is flagged, though the Where rule keeps it whole. A side without
      // tables, such as a constant, flags nothing.
      if (!join && !l.List.empty() && !rt.List.empty() && !SameTables(l.List, rt.List)) l.Flagged = true;
      AddTables(l, rt);
      l.Flagged = l.Flagged || rt.Flagged;
      return l;
    }
    default: {
      if (n->Kind == tokkind::Extended && (n->OpCode == opcode::InSelect || n->OpCode == opcode::NotInSelect)) {
        // The list stays empty whatever the outer operand reads, so callers must test the flag
        // before taking an empty list to mean no table.
        r.Flagged = true;
        return r;
      }
      ForEachChild(n, [&](TExpToken* c) { r = Combine(std::move(r), TablesOf(c, tableOf, rule), rule); });
      return r;
    }
  }
}

// Under the Where rule TablesOf leaves A.x = B.y OR A.z = 1 unflagged; this walk finds the
// comparison inside it, which lets SplitNode move the whole OR to the scan expression.
bool HasCrossTableComparison(const TExpToken* n, const TTableOfColumn& tableOf) {
  if (n == nullptr) return false;
  if (IsNode(n, tokkind::Unary, opcode::Not)) return HasCrossTableComparison(n->Left, tableOf);
  if (IsNode(n, tokkind::Binary, opcode::And) || IsNode(n, tokkind::Binary, opcode::Or))
    return HasCrossTableComparison(n->Left, tableOf) || HasCrossTableComparison(n->Right, tableOf);
  if (IsComparison(n) && ContainsColumnReference(n->Left) && ContainsColumnReference(n->Right)) {
    std::vector<TSourceTable*> l, r;
    ForEachColumn(n->Left, [&](TExpToken& c) {
      if (TSourceTable* t = tableOf(c); t != nullptr && !Has(l, t)) l.push_back(t);
    });
    ForEachColumn(n->Right, [&](TExpToken& c) {
      if (TSourceTable* t = tableOf(c); t != nullptr && !Has(r, t)) r.push_back(t);
    });
    // {A} against {A, B} counts as different; a side whose columns resolve to no table gives
    // false.
    return !l.empty() && !r.empty() && !SameTables(l, r);
  }
  return false;
}

}  // namespace brdb
