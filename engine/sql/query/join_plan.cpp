#include "engine/sql/query/join_plan.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_text.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/plan_texts.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/condition_tree.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/select_row_source.h"

namespace brdb {
namespace {

using namespace conditiontree;

void FixComparisonText(TExpToken* n) {
  // Plans print the operator's text, so it follows the mirrored code.
  switch (n->OpCode) {
    case opcode::Greater: n->Text = ">"; break;
    case opcode::Less: n->Text = "<"; break;
    case opcode::GreaterEqual: n->Text = ">="; break;
    case opcode::LessEqual: n->Text = "<="; break;
    default: break;
  }
}

void Reverse(TExpToken* n) {
  ReverseComparison(n);
  FixComparisonText(n);
}

bool Has(const std::vector<TSourceTable*>& list, const TSourceTable* t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

std::string TableText(const TSourceTable& t) { return t.TableName + " table (" + t.CorrelationName + ")"; }

}  // namespace

TJoinPlan::TJoinPlan(TDataQuery& query) : query_(query) {}

void TJoinPlan::RaiseAt(int32_t line, int32_t column, const std::string& message) const {
  query_.Owner->OwnerVerifier()->RaiseErrorAt(line, column, message);
}

void TJoinPlan::RaiseAtToken(TExpToken* token, const std::string& message) const {
  query_.Owner->OwnerVerifier()->RaiseTokenError(token, message);
}

// --- Tables of expressions ------------------------------------------------------------------------

TSourceTable* TJoinPlan::TableOfColumn(const TExpToken& column) const {
  // The placeholder of a sub-select's result names no table here.
  if (column.Query != nullptr && column.Query != &query_) return nullptr;
  for (const auto& t : query_.SourceTables)
    if (column.Source != nullptr && (column.Source == t.get() || column.Source == t->Cursor.get())) return t.get();
  if (!column.TableName.empty()) return query_.FindSourceTable(column.TableName);
  return nullptr;
}

std::vector<TSourceTable*> TJoinPlan::TablesRead(const TExpToken* node) const {
  std::vector<TSourceTable*> list;
  ForEachColumn(const_cast<TExpToken*>(node), [&](TExpToken& c) {
    TSourceTable* t = TableOfColumn(c);
    if (t != nullptr && !Has(list, t)) list.push_back(t);
  });
  return list;
}

TSourceTable* TJoinPlan::FirstTableOf(const TExpToken* node) const {
  TExpToken* c = FindColumnToken(const_cast<TExpToken*>(node));
  return c == nullptr ? nullptr : TableOfColumn(*c);
}

TTableSet TJoinPlan::TablesOf(const TExpToken* n) const {
  return brdb::TablesOf(n, [this](const TExpToken& c) { return TableOfColumn(c); }, TTableSetRule::Join);
}

bool TJoinPlan::HasCrossTableComparison(const TExpToken* n) const {
  return brdb::HasCrossTableComparison(n, [this](const TExpToken& c) { return TableOfColumn(c); });
}

// --- The tree -------------------------------------------------------------------------------------

TJoin* TJoinPlan::DriverJoin(const TSourceTable* table, uint8_t kind) const {
  for (const auto& t : query_.SourceTables)
    for (const auto& j : t->Joins)
      if (j->Kind == kind && j->TargetTable == table) return j.get();
  return nullptr;
}

TJoin* TJoinPlan::JoinTo(const TSourceTable* table) const {
  for (uint8_t kind : {joinkind::Inner, joinkind::LeftOuter, joinkind::RightOuter, joinkind::Cartesian})
    if (TJoin* j = DriverJoin(table, kind)) return j;
  return nullptr;
}

bool TJoinPlan::IsTargetOfKind(const TSourceTable* table, uint8_t kind) const {
  return DriverJoin(table, kind) != nullptr;
}

bool TJoinPlan::BelowOuterJoin(const TSourceTable* table) const {
  size_t steps = 0;
  for (const TSourceTable* t = table; t != nullptr && steps <= query_.SourceTables.size(); ++steps) {
    const TJoin* in = JoinTo(t);
    if (in == nullptr) return false;
    if (in->Kind == joinkind::LeftOuter || in->Kind == joinkind::RightOuter) return true;
    t = in->OwnerTable;
  }
  return false;
}

bool TJoinPlan::Reaches(const TSourceTable* from, const TSourceTable* to) const {
  std::vector<const TSourceTable*> pending{from}, seen;
  while (!pending.empty()) {
    const TSourceTable* t = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    for (const auto& j : t->Joins) {
      if (j->TargetTable == to) return true;
      pending.push_back(j->TargetTable);
    }
  }
  return false;
}

void TJoinPlan::Renumber() {
  // Depth-first from the driver, each table's joins in order; a table no
  // join reaches (there should be none) keeps its place at the end.
  std::vector<TSourceTable*> order;
  std::vector<TSourceTable*> pending{root_};
  while (!pending.empty()) {
    TSourceTable* t = pending.back();
    pending.pop_back();
    if (t == nullptr || Has(order, t)) continue;
    order.push_back(t);
    for (auto j = t->Joins.rbegin(); j != t->Joins.rend(); ++j) pending.push_back((*j)->TargetTable);
  }
  for (const auto& t : query_.SourceTables)
    if (!Has(order, t.get())) order.push_back(t.get());
  std::vector<std::unique_ptr<TSourceTable>> sorted;
  for (TSourceTable* t : order)
    for (auto& owned : query_.SourceTables)
      if (owned.get() == t) sorted.push_back(std::move(owned));
  query_.SourceTables = std::move(sorted);
  uint16_t level = 1;
  for (auto& t : query_.SourceTables) t->JoinLevel = level++;
}

TSourceTable* TJoinPlan::FindJoinExpressionTable(TExpToken* n, const TSourceTable* joined) {
  if (n == nullptr) return nullptr;
  if (IsNode(n, tokkind::Unary, opcode::Not)) return FindJoinExpressionTable(n->Left, joined);
  if (IsNode(n, tokkind::Binary, opcode::And) || IsNode(n, tokkind::Binary, opcode::Or)) {
    TSourceTable* l = FindJoinExpressionTable(n->Left, joined);
    TSourceTable* r = FindJoinExpressionTable(n->Right, joined);
    if (l != nullptr && r != nullptr) return l->JoinLevel > r->JoinLevel ? l : r;
    return l != nullptr ? l : r;
  }
  if (IsComparison(n) && ContainsColumnReference(n->Left) && ContainsColumnReference(n->Right)) {
    TSourceTable* l = FirstTableOf(n->Left);
    TSourceTable* r = FirstTableOf(n->Right);
    if (l != nullptr && l != joined) return l;
    if (r != nullptr && r != joined) {
      // The driver's column comes first.
      if (l == joined) Reverse(n);
      return r;
    }
    return nullptr;
  }
  if ((n->Kind == tokkind::Function || n->Kind == tokkind::Extended) && n->Arguments.size() >= 2 &&
      ContainsColumnReference(n->Arguments[0])) {
    for (const TExpToken* a : n->Arguments) {
      TSourceTable* t = FirstTableOf(a);
      if (t != nullptr && t != joined) return t;
    }
  }
  return nullptr;
}

bool TJoinPlan::ConditionReady(const TExpToken* n, uint16_t level) const {
  if (n == nullptr) return true;
  switch (n->Kind) {
    case tokkind::Constant:
      return true;
    case tokkind::Column: {
      if (n->Query != nullptr && n->Query != &query_) return true;
      const TSourceTable* t = TableOfColumn(*n);
      return t != nullptr && t->JoinLevel <= level;
    }
    default: {
      bool ready = true;
      ForEachChild(n, [&](TExpToken* c) { ready = ready && ConditionReady(c, level); });
      return ready;
    }
  }
}

bool TJoinPlan::AllJoinConditionsReady() const {
  // A row condition is checked where its table stands in the walk, also
  // when ordering made that table the driver.
  for (const auto& t : query_.SourceTables)
    if (t->RowCondition && !ConditionReady(t->RowCondition.get(), t->JoinLevel)) return false;
  for (const auto& t : query_.SourceTables)
    for (const auto& j : t->Joins) {
      if (j->Condition && !ConditionReady(j->Condition.get(), j->TargetTable->JoinLevel)) return false;
      if (j->TargetTable->RowCondition &&
          !ConditionReady(j->TargetTable->RowCondition.get(), j->TargetTable->JoinLevel))
        return false;
      // A deferred part is checked within the target's own tables.
      if (j->Deferred) {
        uint16_t last = j->TargetTable->JoinLevel;
        for (const auto& u : query_.SourceTables)
          if (u->JoinLevel > last && Reaches(j->TargetTable, u.get())) last = std::max(last, u->JoinLevel);
        if (!ConditionReady(j->Deferred.get(), last)) return false;
      }
    }
  return true;
}

void TJoinPlan::OrientCondition(TJoin& join) const {
  // Top-level comparisons read "owner side op target side".
  std::vector<TExpToken*> pending{join.Condition.get()};
  while (!pending.empty()) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (IsNode(n, tokkind::Binary, opcode::And)) {
      pending.push_back(n->Left);
      pending.push_back(n->Right);
      continue;
    }
    if (IsComparison(n) && ContainsColumnReference(n->Left) && ContainsColumnReference(n->Right)) {
      const auto l = TablesRead(n->Left), r = TablesRead(n->Right);
      if (Has(l, join.TargetTable) && !Has(r, join.TargetTable)) Reverse(n);
    }
  }
}

void TJoinPlan::RerootJoin(uint8_t kind, TSourceTable* table) {
  TJoin* found = DriverJoin(table, kind);
  if (found == nullptr && kind == joinkind::RightOuter) found = DriverJoin(table, joinkind::Inner);
  if (found == nullptr) found = DriverJoin(table, joinkind::Cartesian);
  if (found == nullptr) found = JoinTo(table);
  if (found == nullptr) return;
  TSourceTable* owner = found->OwnerTable;
  // The owner becomes the root first, so that it has no driver left.
  RerootJoin(joinkind::Inner, owner);
  std::unique_ptr<TJoin> join;
  for (auto it = owner->Joins.begin(); it != owner->Joins.end(); ++it)
    if (it->get() == found) {
      join = std::move(*it);
      owner->Joins.erase(it);
      break;
    }
  if (!join) query_.Owner->RaiseExecutionError("Internal error: join optimization error");
  join->OwnerTable = table;
  join->TargetTable = owner;
  if (join->Kind == joinkind::RightOuter) join->Kind = joinkind::LeftOuter;
  join->ConditionLogged = false;
  OrientCondition(*join);
  table->Joins.insert(table->Joins.begin(), std::move(join));
  root_ = table;
}

void TJoinPlan::RemoveCartesianInto(const TSourceTable* table) {
  for (auto& t : query_.SourceTables) {
    auto& list = t->Joins;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::unique_ptr<TJoin>& j) {
                                return j->Kind == joinkind::Cartesian && j->TargetTable == table;
                              }),
               list.end());
  }
}

TSourceTable* TJoinPlan::SegmentTop(TSourceTable* table) const {
  TSourceTable* t = table;
  for (size_t steps = 0; steps <= query_.SourceTables.size(); ++steps) {
    const TJoin* in = JoinTo(t);
    if (in == nullptr || in->Kind == joinkind::Cartesian) return t;
    t = in->OwnerTable;
  }
  return t;
}

TSourceTable* TJoinPlan::PreservedOwner(TSourceTable* table) const {
  TSourceTable* owner = table;
  TSourceTable* t = table;
  for (size_t steps = 0; steps <= query_.SourceTables.size(); ++steps) {
    const TJoin* in = JoinTo(t);
    if (in == nullptr || in->Kind == joinkind::Cartesian) break;
    if (in->Kind == joinkind::LeftOuter) owner = in->OwnerTable;
    t = in->OwnerTable;
  }
  return owner;
}

void TJoinPlan::RerootWithin(TSourceTable* table, TSourceTable* top) {
  std::vector<TSourceTable*> path{table};
  while (path.back() != top && path.size() <= query_.SourceTables.size()) {
    const TJoin* in = JoinTo(path.back());
    if (in == nullptr) break;
    path.push_back(in->OwnerTable);
  }
  // A placeholder of the FROM chain into a table of the path would give
  // it a second way in once its own join is turned round.
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (JoinTo(path[i])->Kind != joinkind::Cartesian) RemoveCartesianInto(path[i]);
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    TSourceTable* child = path[i];
    TSourceTable* parent = path[i + 1];
    std::unique_ptr<TJoin> join;
    for (auto it = parent->Joins.begin(); it != parent->Joins.end(); ++it)
      if ((*it)->TargetTable == child) {
        join = std::move(*it);
        parent->Joins.erase(it);
        break;
      }
    if (!join) query_.Owner->RaiseExecutionError("Internal error: join optimization error");
    join->OwnerTable = child;
    join->TargetTable = parent;
    join->ConditionLogged = false;
    OrientCondition(*join);
    child->Joins.insert(child->Joins.begin(), std::move(join));
  }
}

void TJoinPlan::TurnRightJoin(TSourceTable* target, TSourceTable* driver, TExpToken* condition) {
  // "L RIGHT JOIN t ON c" is "t LEFT JOIN (L) ON c": everything joined so
  // far in the FROM entry of the named table goes to the null side as it
  // stands. Its LEFT joins keep their direction; the inner joins on the
  // way from the named table up are turned round, so that the outer join
  // reaches the deepest table it can through inner joins alone (the
  // parts of c that read tables below that one are checked once those
  // tables stand on a row, see TJoin::Deferred).
  RemoveCartesianInto(target);
  TSourceTable* top = SegmentTop(driver);
  TSourceTable* inner = PreservedOwner(driver);
  TJoin* comma = top == root_ ? nullptr : JoinTo(top);
  RerootWithin(inner, top);
  if (comma != nullptr) {
    // Another FROM entry drives this one: t takes its place there.
    comma->TargetTable = target;
  } else {
    root_ = target;
  }
  target->Joins.insert(target->Joins.begin(),
                       std::make_unique<TJoin>(target, inner, condition, joinkind::LeftOuter));
}

void TJoinPlan::BuildTree() {
  TExpressionVerifier& verifier = *query_.Owner->OwnerVerifier();
  root_ = query_.FirstSourceTable();
  // While the clauses are attached, JoinLevel is the written position:
  // what a clause may name is decided by the written order.
  uint16_t level = 1;
  for (auto& t : query_.SourceTables) t->JoinLevel = level++;
  // Chaining: each table joins the next one of the list (a placeholder
  // for a table a JOIN clause joins, replaced by its clause).
  for (size_t i = 0; i + 1 < query_.SourceTables.size(); ++i)
    query_.SourceTables[i]->AddJoin(joinkind::Cartesian, nullptr, query_.SourceTables[i + 1].get());

  verifier.SetColumnLookup(&query_, [](void* owner, TExpToken& t) {
    return static_cast<TDataQuery*>(owner)->RowSource->LookupColumn(t);
  });
  // Each clause joins everything written before it in its FROM entry
  // (left to right, as standard SQL reads a chain of joins).
  for (auto& clause : query_.JoinExpressions) {
    TSourceTable* joined = clause->Table;
    TExpToken* condition = clause->Condition.get();
    if (condition == nullptr || joined == nullptr) continue;
    verifier.Verify(condition, true, true);
    if (condition->DataType != kTypeBoolean) verifier.RaiseExpected(condition, "boolean expression");
    TSourceTable* driver = FindJoinExpressionTable(condition, joined);
    if (driver == nullptr)
      RaiseAtToken(condition, "JOIN clause expression for table " + joined->CorrelationName + " is invalid");
    if (driver->JoinLevel >= joined->JoinLevel || !ConditionReady(condition, joined->JoinLevel)) {
      // Point at the column that names the table, where there is one.
      TExpToken* at = condition;
      ForEachColumn(condition, [&](TExpToken& c) {
        if (at == condition && TableOfColumn(c) == driver) at = &c;
      });
      RaiseAt(at->Line, at->Column,
              "Table correlation name " + driver->CorrelationName + " in JOIN clause expression is invalid");
    }
    if (clause->Kind == joinkind::RightOuter) {
      if (query_.StatementKind == stmtkind::Update || query_.StatementKind == stmtkind::Delete) {
        const TSourceTable* updated = query_.FirstSourceTable();
        RaiseAt(joined->Line, joined->Column,
                updated->TableName + " table cannot be the target of a RIGHT OUTER JOIN");
      }
      TurnRightJoin(joined, driver, clause->Condition.release());
      continue;
    }
    // An inner join whose condition names a table on the null side of a
    // LEFT join joins the whole LEFT join (its condition then sees that
    // table's null row); a LEFT join may hang under the named table, since
    // below a null row it would find no match either.
    TSourceTable* owner = clause->Kind == joinkind::Inner ? PreservedOwner(driver) : driver;
    if (owner != driver) RemoveCartesianInto(joined);
    owner->AddJoin(clause->Kind, clause->Condition.release(), joined);
  }
  query_.JoinExpressions.clear();
  Renumber();
}

bool TJoinPlan::TakeWhereCondition(TExpToken*& slot) {
  TExpToken* n = slot;
  if (!IsComparison(n)) return false;
  const auto lt = TablesRead(n->Left), rt = TablesRead(n->Right);
  if (lt.size() != 1 || rt.size() != 1 || lt[0] == rt[0]) return false;
  // An expression around a column (b.x + 1) is checked per row.
  if ((n->Right->Kind != tokkind::Column && ContainsConstant(n->Right)) ||
      (n->Left->Kind != tokkind::Column && ContainsConstant(n->Left)))
    return false;
  TSourceTable* a = lt[0];
  TSourceTable* b = rt[0];
  // A table on the inner side of an outer join may stand on its null row,
  // below which joined tables are null: a WHERE condition on it must see
  // every row of the other table, so it is checked per row instead.
  if (BelowOuterJoin(a) || BelowOuterJoin(b)) return false;
  if (b->JoinLevel < a->JoinLevel) {
    Reverse(n);
    std::swap(a, b);
  }
  auto dropIncomingCartesian = [&](TSourceTable* table) {
    TJoin* old = DriverJoin(table, joinkind::Cartesian);
    if (old == nullptr) return;
    auto& list = old->OwnerTable->Joins;
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == old) {
        list.erase(it);
        break;
      }
  };
  auto attach = [&](TSourceTable* owner, TSourceTable* target) {
    slot = nullptr;
    n->Parent = nullptr;
    // The table keeps one incoming join: the one with the condition.
    if (!owner->HasJoinTo(joinkind::Cartesian, target)) dropIncomingCartesian(target);
    owner->AddJoin(joinkind::Inner, n, target);
    query_.HasJoins = true;
    Renumber();
    return true;
  };
  if (a->HasJoinTo(joinkind::Inner, b)) return attach(a, b);
  if (a->HasJoinTo(joinkind::LeftOuter, b) || b->HasJoinTo(joinkind::LeftOuter, a)) return false;
  if (b->HasJoinTo(joinkind::Inner, a)) {
    Reverse(n);
    return attach(b, a);
  }
  const bool aJoined = IsTargetOfKind(a, joinkind::Inner) || IsTargetOfKind(a, joinkind::LeftOuter);
  if (IsTargetOfKind(b, joinkind::Inner) || IsTargetOfKind(b, joinkind::LeftOuter)) {
    // b is joined from elsewhere already: b may drive a instead, when a
    // is only in the FROM list and that leaves a tree.
    if (a == root_ || aJoined || Reaches(a, b) || Reaches(b, a)) return false;
    Reverse(n);
    return attach(b, a);
  }
  // b is in the walk after a, so b cannot reach a: no cycle.
  if (Reaches(b, a)) return false;
  return attach(a, b);
}

void TJoinPlan::CheckJoinTargets() {
  for (auto& t : query_.SourceTables) {
    for (size_t k = t->Joins.size(); k-- > 0;) {
      TJoin& j = *t->Joins[k];
      bool other = false;
      for (const auto& u : query_.SourceTables)
        for (const auto& i : u->Joins)
          if (i.get() != &j && i->TargetTable == j.TargetTable && i->Kind != joinkind::Cartesian) other = true;
      if (other && j.Kind != joinkind::Cartesian) {
        TExpToken* at = j.Condition ? j.Condition.get() : nullptr;
        const std::string message = "Table correlation name " + j.TargetTable->CorrelationName +
                                    " is the target of multiple join conditions in the WHERE or JOIN clause";
        if (at != nullptr) RaiseAtToken(at, message);
        RaiseAt(j.TargetTable->Line, j.TargetTable->Column, message);
      }
      if (j.Kind == joinkind::Cartesian && (other || j.TargetTable == root_))
        t->Joins.erase(t->Joins.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  // Every table but the driver is reached from the driver: one the
  // dropped joins left alone is joined to the driver again.
  for (size_t i = 0; i < query_.SourceTables.size(); ++i) {
    TSourceTable* t = query_.SourceTables[i].get();
    if (t != root_ && JoinTo(t) == nullptr && !Reaches(root_, t)) root_->AddJoin(joinkind::Cartesian, nullptr, t);
  }
}

void TJoinPlan::MoveToWhere(TExpToken*& slot) {
  TExpToken* moved = slot;
  slot = nullptr;
  moved->Parent = nullptr;
  TExpToken* root = query_.WhereCondition.release();
  AppendAndCondition(root, moved);
  query_.WhereCondition.reset(root);
  query_.HasWhere = true;
}

void TJoinPlan::MoveToRowCondition(TJoin& join, TExpToken*& slot) {
  TExpToken* moved = slot;
  slot = nullptr;
  moved->Parent = nullptr;
  TExpToken* root = join.TargetTable->RowCondition.release();
  AppendAndCondition(root, moved);
  join.TargetTable->RowCondition.reset(root);
}

bool TJoinPlan::SplitNode(TJoin& join, TExpToken*& slot, bool belowOr) {
  TExpToken* n = slot;
  if (n == nullptr) return false;
  // An inner join on the null side of an outer join (g LEFT JOIN h ...
  // JOIN k ON k.x = h.y AND k.z = 5, or a RIGHT join turned round) keeps
  // its single-table parts like an outer join: in WHERE they would be
  // checked on the joined row and drop the null row of the outer join.
  const bool inner = join.Kind == joinkind::Inner && !BelowOuterJoin(join.TargetTable);
  const bool flagged = TablesOf(n).Flagged;
  if (IsNode(n, tokkind::Unary, opcode::Not)) {
    if (flagged) MoveToRowCondition(join, slot);
    else if (inner && !belowOr) MoveToWhere(slot);
    else return false;
    return true;
  }
  const bool isAnd = IsNode(n, tokkind::Binary, opcode::And), isOr = IsNode(n, tokkind::Binary, opcode::Or);
  if (isOr && flagged) {
    MoveToRowCondition(join, slot);
    return true;
  }
  if (isAnd || isOr) {
    if (inner && !belowOr && !HasCrossTableComparison(n)) {
      MoveToWhere(slot);
      return true;
    }
    const bool left = SplitNode(join, n->Left, belowOr || isOr);
    const bool right = SplitNode(join, n->Right, belowOr || isOr);
    if (!left && !right) return false;
    TExpToken* keep = left ? n->Right : n->Left;
    if (left && right) keep = nullptr;
    TExpToken* parent = n->Parent;
    n->Left = n->Right = nullptr;
    FreeTokenTree(n);
    slot = keep;
    if (keep != nullptr) keep->Parent = parent;
    return keep == nullptr;
  }
  if (IsComparison(n) && ContainsColumnReference(n->Left) && ContainsColumnReference(n->Right)) {
    if (!flagged) return false;
    MoveToRowCondition(join, slot);
    return true;
  }
  if (IsComparison(n) && ContainsColumnReference(n->Right) && !ContainsColumnReference(n->Left)) Reverse(n);
  if (IsComparison(n) || n->Kind == tokkind::Function || n->Kind == tokkind::Extended) {
    if (flagged) MoveToRowCondition(join, slot);
    else if (inner && !belowOr) MoveToWhere(slot);
    else return false;
    return true;
  }
  return false;
}

void TJoinPlan::DeferUnready(TJoin& join) {
  // Top-level parts of the condition that read a table walked after the
  // target wait until that table stands on a row.
  TExpToken* root = join.Condition.release();
  std::vector<TExpToken*> parts, ready, later;
  std::vector<TExpToken*> stack{root};
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    if (IsNode(n, tokkind::Binary, opcode::And) && n->Left != nullptr && n->Right != nullptr) {
      stack.push_back(n->Right);
      stack.push_back(n->Left);
      continue;
    }
    parts.push_back(n);
  }
  for (TExpToken* p : parts) (ConditionReady(p, join.TargetTable->JoinLevel) ? ready : later).push_back(p);
  if (later.empty()) {
    join.Condition.reset(root);
    return;
  }
  // Take the AND nodes apart and rebuild both halves.
  std::vector<TExpToken*> ands{root};
  for (size_t i = 0; i < ands.size(); ++i) {
    TExpToken* n = ands[i];
    if (IsNode(n, tokkind::Binary, opcode::And) && n->Left != nullptr && n->Right != nullptr) {
      ands.push_back(n->Left);
      ands.push_back(n->Right);
    }
  }
  for (TExpToken* n : ands)
    if (std::find(parts.begin(), parts.end(), n) == parts.end()) {
      n->Left = n->Right = nullptr;
      FreeTokenTree(n);
    }
  auto rebuild = [](const std::vector<TExpToken*>& list) {
    TExpToken* r = nullptr;
    for (TExpToken* p : list) {
      p->Parent = nullptr;
      AppendAndCondition(r, p);
    }
    if (r != nullptr) r->Parent = nullptr;
    return r;
  };
  join.Condition.reset(rebuild(ready));
  TExpToken* deferred = join.Deferred.release();
  TExpToken* more = rebuild(later);
  AppendAndCondition(deferred, more);
  if (deferred != nullptr) deferred->Parent = nullptr;
  join.Deferred.reset(deferred);
}

void TJoinPlan::FinishTree() {
  CheckJoinTargets();
  Renumber();
  for (auto& t : query_.SourceTables)
    for (auto& j : t->Joins)
      if (j->Kind == joinkind::LeftOuter && j->Condition) DeferUnready(*j);
  for (auto& t : query_.SourceTables)
    for (auto& j : t->Joins) {
      if (!j->Condition) continue;
      OrientCondition(*j);
      TExpToken* root = j->Condition.release();
      SplitNode(*j, root, false);
      if (root != nullptr) root->Parent = nullptr;
      j->Condition.reset(root);
    }
}

// --- Join methods ---------------------------------------------------------------------------------

bool TJoinPlan::HashableType(uint8_t type) {
  return type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord || type == kTypeLargeInt;
}

TJoinMethod TJoinPlan::MethodOf(const TJoin& join) const {
  TJoinMethod method;
  TSourceTable& target = *join.TargetTable;
  if (!join.Condition || !target.Cursor) return method;
  TJoinMethod hash;
  std::vector<TExpToken*> pending{join.Condition.get()};
  while (!pending.empty()) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == tokkind::Binary && n->OpCode == opcode::And) {
      pending.push_back(n->Right);
      pending.push_back(n->Left);
      continue;
    }
    if (n->Kind != tokkind::Binary || n->OpCode != opcode::Equal) continue;
    for (int side = 0; side < 2; ++side) {
      TExpToken* column = side == 0 ? n->Left : n->Right;
      TExpToken* other = side == 0 ? n->Right : n->Left;
      if (column == nullptr || other == nullptr || column->Kind != tokkind::Column) continue;
      if (TableOfColumn(*column) != &target) continue;
      const auto read = TablesRead(other);
      if (read.empty() || Has(read, &target)) continue;
      const TFieldDefinition* f = target.Cursor->FieldByNumber(column->FieldNo);
      if (f == nullptr || f->DataType == kTypeBlob || column->FieldNo == kRecordIDFieldNumber ||
          column->FieldNo == kRecordHashFieldNumber)
        continue;
      int32_t index = -1;
      // String keys must compare as the condition does: case-sensitively.
      if (target.Cursor->FindIndexForFields(1, {column->FieldNo}, false, false, index)) {
        method.How = TJoinMethod::Seek;
        method.IndexNo = index;
        method.FieldNo = column->FieldNo;
        method.KeySide = other;
        return method;
      }
      if (hash.How == TJoinMethod::Scan && HashableType(f->DataType) && HashableType(other->DataType)) {
        hash.How = TJoinMethod::Hash;
        hash.FieldNo = column->FieldNo;
        hash.KeySide = other;
      }
    }
  }
  return hash.How == TJoinMethod::Hash ? hash : method;
}

// --- Ordering -------------------------------------------------------------------------------------

void TJoinPlan::SampleValue(TDataCursor& cursor, uint16_t fieldNo, TExpToken& constant) {
  const TFieldDefinition* f = cursor.FieldByNumber(fieldNo);
  if (f == nullptr || f->DataType != constant.DataType || f->DataType == kTypeBlob) return;
  std::vector<uint8_t> record(cursor.GetRecordBufferSize(), 0);
  cursor.SetToBegin();
  if (cursor.GetNextRecord(record.data()) != TDataCursor::kReadOk) return;
  if (static_cast<size_t>(f->Offset) + 1 + f->PhysicalSize > record.size() || record[f->Offset] == 0) return;
  const uint8_t* value = record.data() + f->Offset + 1;
  if (f->DataType == kTypeString) {
    const size_t length = strnlen(reinterpret_cast<const char*>(value), f->PhysicalSize);
    constant.SetDataSize(static_cast<int32_t>(length + 1));
    std::memcpy(constant.Value(), value, length);
    constant.Value()[length] = 0;
    return;
  }
  constant.SetDataSize(f->PhysicalSize);
  std::memcpy(constant.Value(), value, f->PhysicalSize);
}

uint8_t TJoinPlan::RateJoin(TJoin& join) {
  // The condition as a filter of the target alone: the other tables'
  // sides become constants (their values do not matter for the rating).
  TSourceTable& target = *join.TargetTable;
  if (!join.Condition || !target.Cursor) return 0;
  TDataCursor& cursor = *target.Cursor;
  TokenTreePtr copy(CopyTokenTree(join.Condition.get()));
  bool usable = true;
  const TEvaluationContext context = query_.RowSource->Context(nullptr);
  std::vector<TExpToken*> pending{copy.get()};
  while (!pending.empty() && usable) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (IsNode(n, tokkind::Binary, opcode::And) || IsNode(n, tokkind::Binary, opcode::Or) ||
        IsNode(n, tokkind::Unary, opcode::Not)) {
      pending.push_back(n->Left);
      pending.push_back(n->Right);
      continue;
    }
    const auto tables = TablesRead(n);
    if (tables.size() == 1 && tables[0] == &target) continue;
    if (IsComparison(n)) {
      const auto l = TablesRead(n->Left), r = TablesRead(n->Right);
      TExpToken** own = nullptr;
      TExpToken** other = nullptr;
      if (l.size() == 1 && l[0] == &target && !Has(r, &target)) own = &n->Left, other = &n->Right;
      if (r.size() == 1 && r[0] == &target && !Has(l, &target)) own = &n->Right, other = &n->Left;
      if (own != nullptr) {
        // A value of the column's own type that is not null: the level
        // does not depend on which value it is; the cost estimate is that
        // of a value the table holds (its first row's), where there is one.
        auto* constant = new TExpToken();
        constant->Kind = tokkind::Constant;
        constant->DataType = (*own)->DataType;
        constant->SubType = (*own)->SubType;
        constant->Scale = (*own)->Scale;
        constant->SetDataSize(std::max<int32_t>(1, (*own)->DataSize));
        std::fill(constant->Value(), constant->Value() + constant->ValueCapacity(), 0);
        if (constant->DataType == kTypeString) constant->Value()[0] = '0';
        if ((*own)->Kind == tokkind::Column) SampleValue(cursor, (*own)->FieldNo, *constant);
        constant->IsNull = false;
        constant->Text = "0";
        constant->Parent = n;
        const bool ownOnRight = own == &n->Right;
        FreeTokenTree(*other);
        *other = constant;
        // The filter builder wants the column first.
        if (ownOnRight) ReverseComparison(n);
        continue;
      }
    }
    usable = false;
  }
  join.OptimizeLevel = 0;
  int64_t cost = 0;
  if (usable) {
    ForEachColumn(copy.get(), [&](TExpToken& c) {
      c.Source = &cursor;
      c.TableName.clear();
    });
    copy->Parent = nullptr;
    TEvaluationContext own{nullptr, &cursor, cursor.GetLocaleId(), context.Services};
    TokenTreePtr prepared(PrepareConditionTree(copy.get(), own, false, true));
    if (prepared) {
      join.OptimizeLevel = cursor.GetFilterOptimizeLevel(prepared.get(), true);
      cost = prepared->OptimizeCost;
    }
  }
  auto it = std::find_if(costs_.begin(), costs_.end(), [&](const auto& p) { return p.first == &join; });
  if (it == costs_.end()) costs_.emplace_back(&join, cost);
  else it->second = cost;
  return join.OptimizeLevel;
}

uint8_t TJoinPlan::CombinedOptimizeLevel() {
  uint8_t level = 2;
  for (auto& t : query_.SourceTables)
    for (auto& j : t->Joins) {
      if (!j->Condition) continue;
      const uint8_t own = RateJoin(*j);
      if (level == 2 && own == 2) level = 2;
      else if (level != 0 || own != 0) level = 1;
      else level = 0;
    }
  return level;
}

TJoinPlan::TTreeShape TJoinPlan::Shape() const {
  TTreeShape shape;
  shape.Root = root_;
  for (const auto& t : query_.SourceTables)
    for (const auto& j : t->Joins) shape.Joins.push_back({j.get(), j->OwnerTable, j->TargetTable});
  return shape;
}

void TJoinPlan::Restore(const TTreeShape& shape) {
  std::vector<std::unique_ptr<TJoin>> pool;
  for (auto& t : query_.SourceTables) {
    for (auto& j : t->Joins) pool.push_back(std::move(j));
    t->Joins.clear();
  }
  for (const auto& [join, owner, target] : shape.Joins)
    for (auto& owned : pool)
      if (owned.get() == join) {
        owned->OwnerTable = owner;
        owned->TargetTable = target;
        OrientCondition(*owned);
        owner->Joins.push_back(std::move(owned));
        break;
      }
  root_ = shape.Root;
}

std::vector<TSourceTable*> TJoinPlan::EligibleDrivers() const {
  std::vector<TSourceTable*> list;
  if (query_.NoJoinOptimize || query_.StatementKind == stmtkind::Update || query_.StatementKind == stmtkind::Delete)
    return list;
  for (const auto& t : query_.SourceTables) {
    if (t.get() == root_ || !t->Cursor) continue;
    // Its path from the driver must pass inner and cartesian joins only:
    // the preserved side of an outer join stays in front.
    bool outer = false;
    size_t steps = 0;
    for (const TSourceTable* up = t.get(); up != nullptr && !outer && steps <= query_.SourceTables.size(); ++steps) {
      const TJoin* in = JoinTo(up);
      if (in == nullptr) break;
      if (in->Kind != joinkind::Inner && in->Kind != joinkind::Cartesian) outer = true;
      up = in->OwnerTable;
    }
    if (!outer) list.push_back(t.get());
  }
  return list;
}

double TJoinPlan::EstimateCost() const {
  // A left-deep pipeline in walk order: each table is joined once per
  // combination of the tables before it. Rows are the visible rows after
  // the WHERE filters; a join on an equality keeps the larger side's
  // count (a key meets as many rows as the target has per owner row).
  auto rowsOf = [](const TSourceTable* t) {
    return std::max<double>(1.0, t->Cursor ? static_cast<double>(t->Cursor->GetRecordCount()) : 1.0);
  };
  const TSourceTable* driver = query_.FirstSourceTable();
  if (driver == nullptr) return 0;
  double running = rowsOf(driver);
  double cost = running;
  for (const auto& t : query_.SourceTables) {
    if (t.get() == driver) continue;
    const TJoin* j = JoinTo(t.get());
    const double rows = rowsOf(t.get());
    if (j == nullptr) {
      cost += running * rows;
      running *= rows;
      continue;
    }
    const double fanout = std::max(1.0, rows / rowsOf(j->OwnerTable));
    const bool conditioned = j->Condition || j->Deferred || t->RowCondition;
    switch (conditioned ? MethodOf(*j).How : TJoinMethod::Scan) {
      case TJoinMethod::Seek:
        // A descent of the index per owner row, then the rows it finds.
        cost += running * (4.0 + fanout);
        running *= fanout;
        break;
      case TJoinMethod::Hash:
        // The target read once into memory, then one lookup per owner row.
        cost += 2.0 * rows + running * (1.0 + fanout);
        running *= fanout;
        break;
      default:
        cost += running * rows;
        running *= conditioned ? fanout : rows;
        break;
    }
  }
  return cost;
}

void TJoinPlan::OrderJoins(TPlanWriter& plan) {
  if (plan.Active()) {
    plan.Section("Join Ordering");
    plan.Add(Description());
    plan.Blank();
    if (!query_.NoJoinOptimize) {
      plan.Add("Optimizer will attempt to re-order the joins to a more optimal order");
      plan.Add("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the "
               "joins in their declared order");
      plan.Blank();
    }
  }
  // The driver is the table the cheapest walk starts from: the most
  // selective one, from which each next table is reached by an index
  // seek, else a hash join, and a whole read of a table only when nothing
  // else joins it. The written order does not count; a table replaces
  // the current driver only when its walk is clearly cheaper, so that
  // tables of like sizes keep their written order.
  const std::vector<TSourceTable*> candidates = EligibleDrivers();
  const bool tried = !candidates.empty();
  bool accepted = false;
  if (tried) {
    const uint8_t level0 = CombinedOptimizeLevel();
    const TTreeShape original = Shape();
    auto rowsOf = [](const TSourceTable* t) { return t->Cursor ? t->Cursor->GetRecordCount() : 0; };
    double best = EstimateCost();
    uint32_t bestRows = rowsOf(query_.FirstSourceTable());
    TSourceTable* chosen = nullptr;
    for (TSourceTable* candidate : candidates) {
      RerootJoin(joinkind::Inner, candidate);
      Renumber();
      const double cost = EstimateCost();
      // Of walks that cost alike, the smaller driver's, unless that makes
      // a join condition less optimised than the written order's.
      bool better = cost < best * 0.75;
      if (!better && cost <= best && rowsOf(candidate) < bestRows) {
        const uint8_t level = CombinedOptimizeLevel();
        better = level0 == 2 ? level == 2 : (level0 == 1 ? level >= 1 : true);
      }
      if (better && AllJoinConditionsReady()) {
        best = cost;
        bestRows = rowsOf(candidate);
        chosen = candidate;
      }
      Restore(original);
      Renumber();
    }
    if (chosen != nullptr) {
      RerootJoin(joinkind::Inner, chosen);
      Renumber();
      accepted = true;
    }
  }
  CombinedOptimizeLevel();
  if (!plan.Active()) return;
  if (accepted) {
    plan.Section("Optimized Join Ordering");
    plan.Add(Description());
    plan.Blank();
  } else if (!tried && query_.NoJoinOptimize) {
    plan.Add("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
    plan.Blank();
  } else {
    plan.Add("The joins are already in optimal order and cannot be optimized any further");
    plan.Blank();
  }
}

std::string TJoinPlan::Description() const {
  const TSourceTable* driver = query_.FirstSourceTable();
  if (driver == nullptr) return std::string();
  std::string text = "The driver table is the " + TableText(*driver);
  for (const auto& s : query_.SourceTables)
    for (const auto& j : s->Joins) {
      const TSourceTable& t = *j->TargetTable;
      text += "\r\n\r\nThe " + TableText(*s) + " is joined to the " + TableText(t);
      const TExpToken* row = t.RowCondition.get();
      if (!j->Condition && row == nullptr && !j->Deferred) {
        text += " with a " + JoinTypeText(joinkind::Cartesian);
        continue;
      }
      text += " with the " + JoinTypeText(j->Kind) + " expression:\r\n\r\n";
      std::string parts;
      for (const TExpToken* part : {static_cast<const TExpToken*>(j->Condition.get()), row, static_cast<const TExpToken*>(j->Deferred.get())})
        if (part != nullptr) parts += (parts.empty() ? "" : " AND ") + TokenTreeToText(part);
      text += parts;
    }
  return text;
}

void TJoinPlan::WriteJoinExecution(TPlanWriter& plan) const {
  if (!plan.Active()) return;
  plan.Section("Join Execution");
  if (query_.JoinOptimizeCosts) {
    plan.Add("Costs ARE being taken into account when executing this join");
    plan.Add("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
             "considering costs when optimizing this join");
  } else {
    plan.Add("Costs ARE NOT being taken into account when executing this join");
    plan.Add("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider "
             "costs when optimizing this join");
  }
  plan.Blank();
}

void TJoinPlan::ResetEntries() { entriesWritten_.clear(); }

void TJoinPlan::WriteJoinEntries(TJoin& join, TPlanWriter& plan) {
  if (!plan.Active() || std::find(entriesWritten_.begin(), entriesWritten_.end(), &join) != entriesWritten_.end())
    return;
  entriesWritten_.push_back(&join);
  if (const TExpToken* c = join.Condition.get()) {
    if (ContainsTextSearch(c)) {
      plan.Add("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
               "costs");
      plan.Blank();
    }
    if (ContainsNotOperator(c)) {
      plan.Add("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
               "need for an additional record scan to remove deleted records");
      plan.Blank();
    }
    plan.Add("The expression:");
    plan.Blank();
    plan.Add(TokenTreeToText(c));
    plan.Blank();
    std::string line = "is " + OptimizationLevelText(join.OptimizeLevel);
    if (query_.JoinOptimizeCosts) {
      int64_t cost = 0;
      for (const auto& [j, c2] : costs_)
        if (j == &join) cost = c2;
      line += " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row";
    }
    plan.Add(line);
    plan.Blank();
  }
  if (const TExpToken* later = join.Deferred.get()) {
    plan.Add("The expression:");
    plan.Blank();
    plan.Add(TokenTreeToText(later));
    plan.Blank();
    plan.Add("is " + OptimizationLevelText(0));
    plan.Blank();
  }
  if (const TExpToken* row = join.TargetTable->RowCondition.get()) {
    plan.Add("The expression:");
    plan.Blank();
    plan.Add(TokenTreeToText(row));
    plan.Blank();
    plan.Add("is " + OptimizationLevelText(0));
    plan.Blank();
  }
  // How the target's rows are found for each row of its owner.
  const TJoinMethod method = MethodOf(join);
  const std::string target = TableText(*join.TargetTable), owner = TableText(*join.OwnerTable);
  std::string column;
  if (method.How != TJoinMethod::Scan && join.TargetTable->Cursor)
    if (const TFieldDefinition* f = join.TargetTable->Cursor->FieldByNumber(method.FieldNo))
      column = join.TargetTable->CorrelationName + "." + f->Name;
  switch (method.How) {
    case TJoinMethod::Seek:
      plan.Add("The " + target + " is joined by a nested loop with an index seek on " + column +
               " for each row of the " + owner);
      break;
    case TJoinMethod::Hash:
      plan.Add("The " + target + " is joined by a hash join: its rows are read once into a hash table on " + column +
               ", looked up for each row of the " + owner);
      break;
    default:
      plan.Add("The " + target + " is joined by a nested loop reading all of its rows for each row of the " + owner);
      break;
  }
  plan.Blank();
}

}  // namespace brdb
