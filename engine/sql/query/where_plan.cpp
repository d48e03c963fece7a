#include "engine/sql/query/where_plan.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_text.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/condition_tree.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/join_plan.h"

namespace brdb {
namespace {

using namespace conditiontree;

}  // namespace

TWherePlan::TWherePlan(TDataQuery& query) : query_(query) {}

TWherePlan::~TWherePlan() {
  // Record filters call back into the query's column source, which may
  // go before the cursors do.
  for (auto& [table, filter] : filters_) {
    try {
      if (table->Cursor) table->Cursor->DropFilter(filter);
    } catch (...) {
      // The cursor frees its filters when it closes.
    }
  }
}

// --- Tables of an expression ---------------------------------------------------------------------

TSourceTable* TWherePlan::TableOfColumn(const TExpToken& column) const {
  for (const auto& t : query_.SourceTables)
    if (column.Source != nullptr && (column.Source == t.get() || column.Source == t->Cursor.get())) return t.get();
  if (!column.TableName.empty()) {
    if (TSourceTable* t = query_.FindSourceTable(column.TableName)) return t;
    query_.Owner->RaiseExecutionError("Internal error: table correlation name " + column.TableName +
                                      " referenced in WHERE clause is not defined in the FROM clause");
  }
  return query_.FirstSourceTable();
}

TTableSet TWherePlan::TablesOf(const TExpToken* n) const {
  return brdb::TablesOf(n, ColumnTables(), TTableSetRule::Where);
}

bool TWherePlan::HasCrossTableComparison(const TExpToken* n) const {
  return brdb::HasCrossTableComparison(n, ColumnTables());
}

TTableOfColumn TWherePlan::ColumnTables() const {
  return [this](const TExpToken& c) -> TSourceTable* {
    // The placeholder of a sub-select's result names no table here.
    if (c.Query != nullptr && c.Query != &query_) return nullptr;
    return TableOfColumn(c);
  };
}

// --- Splitting ------------------------------------------------------------------------------------

void TWherePlan::MoveToScan(TExpToken*& slot) {
  TExpToken* moved = slot;
  slot = nullptr;
  moved->Parent = nullptr;
  TExpToken* root = scan_.release();
  AppendAndCondition(root, moved);
  scan_.reset(root);
}

bool TWherePlan::SplitNode(TExpToken*& slot) {
  TExpToken* n = slot;
  if (n == nullptr) return false;
  if (IsNode(n, tokkind::Unary, opcode::Not)) {
    // An operand that can be given to one table keeps its NOT.
    if (TablesOf(n).Flagged || HasCrossTableComparison(n->Left)) {
      MoveToScan(slot);
      return true;
    }
    return false;
  }
  if (IsNode(n, tokkind::Binary, opcode::And)) {
    const bool left = SplitNode(n->Left);
    const bool right = SplitNode(n->Right);
    if (!left && !right) return false;
    TExpToken* keep = left ? n->Right : n->Left;
    if (left && right) keep = nullptr;
    n->Left = n->Right = nullptr;
    TExpToken* parent = n->Parent;
    FreeTokenTree(n);
    slot = keep;
    if (keep != nullptr) keep->Parent = parent;
    return keep == nullptr;
  }
  if (IsNode(n, tokkind::Binary, opcode::Or)) {
    if (TablesOf(n).Flagged || HasCrossTableComparison(n)) {
      MoveToScan(slot);
      return true;
    }
    return false;
  }
  const TTableSet tables = TablesOf(n);
  if (IsComparison(n) && ContainsColumnReference(n->Left) && ContainsColumnReference(n->Right)) {
    if (tables.Flagged || tables.List.size() > 1) {
      // A comparison linking two tables joins them where the join tree
      // allows it; otherwise it is checked on each combination of rows.
      if (!tables.Flagged && query_.JoinPlan && query_.JoinPlan->TakeWhereCondition(slot)) return true;
      MoveToScan(slot);
      return true;
    }
    return false;
  }
  if (IsComparison(n) && ContainsColumnReference(n->Right) && !ContainsColumnReference(n->Left)) {
    ReverseComparison(n);
    // Plans print the operator's text, so it follows the mirrored code.
    switch (n->OpCode) {
      case opcode::Greater: n->Text = ">"; break;
      case opcode::Less: n->Text = "<"; break;
      case opcode::GreaterEqual: n->Text = ">="; break;
      case opcode::LessEqual: n->Text = "<="; break;
      default: break;
    }
  }
  if (IsComparison(n) || n->Kind == tokkind::Function || n->Kind == tokkind::Extended) {
    if (tables.Flagged || tables.List.size() > 1) {
      MoveToScan(slot);
      return true;
    }
  }
  return false;
}

void TWherePlan::Split() {
  scan_.reset();
  if (!query_.HasWhere || !query_.WhereCondition) return;
  TExpToken* root = query_.WhereCondition.release();
  try {
    SplitNode(root);
  } catch (...) {
    query_.WhereCondition.reset(root);
    throw;
  }
  query_.WhereCondition.reset(root);
  if (root != nullptr) root->Parent = nullptr;
  query_.HasWhere = root != nullptr;
}

// --- Execution ------------------------------------------------------------------------------------

void TWherePlan::Reset() {
  for (auto& [table, filter] : filters_)
    if (table->Cursor) table->Cursor->DropFilter(filter);
  filters_.clear();
  applied_.clear();
  rowConditions_.reset();
  costTotal_ = 0;
  tableCosts_.clear();
  rowsChecked_ = 0;
}

void TWherePlan::WriteTablesInvolved(TPlanWriter& plan) {
  if (plan.Active()) plan.Section("Tables Involved");
  for (const auto& t : query_.SourceTables) {
    if (!t->Cursor) continue;
    // The run positions every source again; a position kept from the last
    // run would be searched for again by each refresh and filter change.
    t->Cursor->ForgetPosition();
    t->Cursor->Refresh();
    plan.TableInvolved(t->TableName, t->CorrelationName, t->ExclusiveOpen, t->Cursor->GetTableRecordCount());
  }
  plan.Blank();
}

void TWherePlan::WriteHeader(TPlanWriter& plan) const {
  const TExpToken* where = query_.WhereCondition.get();
  plan.WhereHeader(where != nullptr && ContainsTextSearch(where), where != nullptr && ContainsNotOperator(where));
}

void TWherePlan::WriteScanExpression(TPlanWriter& plan) const {
  if (scan_) plan.ScanExpression(TokenTreeToText(scan_.get()));
}

void TWherePlan::Apply(int pass, TPlanWriter& plan) {
  if (query_.HasWhere && query_.WhereCondition) ApplyTree(query_.WhereCondition.get(), pass, plan);
}

void TWherePlan::ApplyTree(const TExpToken* node, int pass, TPlanWriter& plan) {
  const TTableSet tables = TablesOf(node);
  if (node->Kind == tokkind::Unary || node->Kind == tokkind::Binary) {
    if (!tables.Flagged && tables.List.size() <= 1) {
      ApplyTableCondition(node, tables.List.empty() ? nullptr : tables.List.front(), pass, plan);
      return;
    }
    // Only an AND can be taken apart safely: each side is a condition of
    // its own. Anything else that spans tables belongs to the scan
    // expression, which Split filled.
    if (IsNode(node, tokkind::Binary, opcode::And)) {
      if (node->Left != nullptr) ApplyTree(node->Left, pass, plan);
      if (node->Right != nullptr) ApplyTree(node->Right, pass, plan);
      return;
    }
    query_.Owner->RaiseExecutionError("Internal error: table filter error");
  }
  if (tables.Flagged || tables.List.size() > 1) query_.Owner->RaiseExecutionError("Internal error: table filter error");
  ApplyTableCondition(node, tables.List.empty() ? nullptr : tables.List.front(), pass, plan);
}

TokenTreePtr TWherePlan::BindToTable(const TExpToken* condition, TSourceTable& table) const {
  TDataCursor& cursor = *table.Cursor;
  TokenTreePtr copy(CopyTokenTree(condition));
  bool bindable = true;
  ForEachColumn(copy.get(), [&](TExpToken& column) {
    // The SQL lookup gave the column its table field number. The cursor's
    // filters read fields by the cursor's own numbers, which are the
    // table's until a result's field list is laid over the cursor; then
    // the column is the cursor's field that reads the same table field
    // (the cursor still finds its indexes through it). A table field the
    // list does not hold cannot be handed to the cursor.
    if (column.FieldNo == 0) {
      if (!cursor.LookupFilterColumn(column)) bindable = false;
      return;
    }
    const TFieldDefinition& stored = cursor.GetTableFieldDefinition(column.FieldNo);
    auto reads = [&](const TFieldDefinition* f) {
      const TFieldDefinition* t = f != nullptr ? cursor.TableFieldBehind(*f) : nullptr;
      return t != nullptr && t->Offset == stored.Offset && t->DataType == stored.DataType &&
             t->PhysicalSize == stored.PhysicalSize;
    };
    const TFieldDefinition* own = cursor.FieldByNumber(column.FieldNo);
    if (!reads(own)) {
      own = nullptr;
      for (int32_t i = 1; i <= cursor.GetCursorFieldCount() && own == nullptr; ++i)
        if (reads(&cursor.GetFieldDefinitionByIndex(i))) own = &cursor.GetFieldDefinitionByIndex(i);
    }
    if (own == nullptr) {
      bindable = false;
      return;
    }
    column.FieldNo = own->FieldNumber;
    column.Source = &cursor;
    column.TableName.clear();
  });
  if (!bindable) return nullptr;
  copy->Parent = nullptr;
  TEvaluationContext context{nullptr, &cursor, cursor.GetLocaleId(), Services};
  TokenTreePtr prepared(PrepareConditionTree(copy.get(), context, false, true));
  if (!prepared) query_.Owner->RaiseExecutionError("Internal error: table filter error");
  return prepared;
}

bool TWherePlan::IsOuterJoinTarget(const TSourceTable* table) const {
  // The table and every table that drives it through inner joins.
  std::vector<const TSourceTable*> chain{table};
  for (size_t i = 0; i < chain.size() && i <= query_.SourceTables.size(); ++i)
    for (const auto& t : query_.SourceTables)
      for (const auto& j : t->Joins)
        if (j->Kind == joinkind::Inner && j->TargetTable == chain[i] &&
            std::find(chain.begin(), chain.end(), t.get()) == chain.end())
          chain.push_back(t.get());
  for (const auto& t : query_.SourceTables)
    for (const auto& j : t->Joins)
      if (j->Kind == joinkind::LeftOuter && std::find(chain.begin(), chain.end(), j->TargetTable) != chain.end())
        return true;
  return false;
}

void TWherePlan::ApplyTableCondition(const TExpToken* condition, TSourceTable* table, int pass, TPlanWriter& plan) {
  // A condition is handled once per execution, whichever pass gets to it.
  if (applied_.count(condition) != 0) return;
  if (table == nullptr) table = query_.FirstSourceTable();
  if (table == nullptr || !table->Cursor) query_.Owner->RaiseExecutionError("Internal error: table filter error");
  TDataCursor& cursor = *table->Cursor;
  const std::string text = plan.Active() ? TokenTreeToText(condition) : std::string();
  // Whether the filter's counts are wanted (set below, before any filter
  // is added): the cursor then takes them again for the filter itself.
  bool withCosts = true;

  auto addFilter = [&](TokenTreePtr prepared) {
    TExpToken* tree = prepared.get();
    const int32_t rows = tree->OptimizeCount;
    const int64_t bytes = tree->OptimizeCost;
    TFilterArgs args;
    args.Expression = prepared.release();
    args.OwnsExpression = true;
    args.WithCosts = withCosts;
    TFilter* filter = cursor.AddFilter(args);
    filters_.emplace_back(table, filter);
    applied_.insert(condition);
    cursor.ActivateFilter(filter);
    costTotal_ += static_cast<uint64_t>(std::max<int64_t>(0, bytes));
    tableCosts_.emplace_back(table, static_cast<uint64_t>(std::max<int64_t>(0, bytes)));
    plan.ConditionAsFilter(text, cursor.FilterRewritten(filter), cursor.FilterOptimizeLevel(filter), rows, bytes,
                           table->TableName, table->CorrelationName);
  };
  auto addRecordFilter = [&] {
    if (RecordColumns == nullptr) query_.Owner->RaiseExecutionError("Internal error: table filter error");
    std::shared_ptr<TExpToken> tree(CopyTokenTree(condition), [](TExpToken* t) { FreeTokenTree(t); });
    IColumnSource* columns = RecordColumns;
    IExpressionServices* services = Services;
    const uint32_t locale = cursor.GetLocaleId();
    TFilterArgs args;
    args.Callback = [tree, columns, services, locale](void*, uint16_t, const uint8_t* record, int32_t) {
      return IsTrue(tree.get(), TEvaluationContext{record, columns, locale, services});
    };
    TFilter* filter = cursor.AddFilter(args);
    filters_.emplace_back(table, filter);
    applied_.insert(condition);
    cursor.ActivateFilter(filter);
    // Every record is read and checked.
    const int64_t rows = cursor.GetLastRecordNumber();
    const int64_t bytes = rows * static_cast<int64_t>(cursor.GetPhysicalRecordSize());
    costTotal_ += static_cast<uint64_t>(std::max<int64_t>(0, bytes));
    tableCosts_.emplace_back(table, static_cast<uint64_t>(std::max<int64_t>(0, bytes)));
    plan.ConditionAsFilter(text, false, 0, static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)), bytes,
                           table->TableName, table->CorrelationName);
  };
  auto perRow = [&](bool outerTarget) {
    applied_.insert(condition);
    TExpToken* root = rowConditions_.release();
    AppendAndCondition(root, CopyTokenTree(condition));
    rowConditions_.reset(root);
    if (outerTarget) plan.ConditionOnOuterJoinTarget(text, table->TableName, table->CorrelationName);
    else plan.ConditionPerRow(text, 0, table->TableName, table->CorrelationName);
  };

  TokenTreePtr prepared = BindToTable(condition, *table);
  if (!prepared) {
    // Columns the cursor cannot read by itself: the condition is checked
    // through the query's own column source, as a record filter where
    // the result is the cursor itself, else on each candidate row.
    if (ResultIsLive || IndexAggregate) addRecordFilter();
    else if (pass == 0) perRow(query_.HasJoins && IsOuterJoinTarget(table));
    return;
  }
  // The counts behind the costs take index searches of their own; they
  // are wanted for the plan, for weighing filters against joins and for
  // choosing the cheaper side of an AND or OR, not for one comparison.
  const TExpToken* top = prepared.get();
  const bool compound = top->Kind == tokkind::Unary ||
                        (top->Kind == tokkind::Binary && (top->OpCode == opcode::And || top->OpCode == opcode::Or));
  withCosts = plan.Active() || query_.HasJoins || compound;
  const uint8_t level = cursor.GetFilterOptimizeLevel(prepared.get(), withCosts);
  if (ResultIsLive || IndexAggregate) {
    addFilter(std::move(prepared));
    return;
  }
  const bool outer = query_.HasJoins && IsOuterJoinTarget(table);
  if (pass == 1) {
    if (level == 0) return;  // left to pass 0
    if (outer) perRow(true);
    else addFilter(std::move(prepared));
    return;
  }
  if (outer) {
    perRow(true);
    return;
  }
  if (level != 0) {
    // Pass 1 did not take it (or was not run): a condition the indexes
    // answer is a filter, never lost between the passes.
    addFilter(std::move(prepared));
    return;
  }
  if (!query_.HasJoins) {
    perRow(false);
    return;
  }
  // With joins a filter narrows the table's rows before they are joined
  // (an OR or IN list on one table is applied once to that table, not to
  // every combination of rows), unless it would cost more than the
  // filters its own table has so far together: then those few rows are
  // checked instead of a read of the whole table.
  const uint64_t cost = static_cast<uint64_t>(std::max<int64_t>(0, prepared->OptimizeCost));
  uint64_t own = 0;
  bool filtered = false;
  for (const auto& [t, c] : tableCosts_)
    if (t == table) {
      own += c;
      filtered = true;
    }
  if (filtered && cost > own) {
    perRow(false);
    return;
  }
  addFilter(std::move(prepared));
}

bool TWherePlan::IsTrue(TExpToken* tree, const TEvaluationContext& context) {
  EvaluateExpression(tree, context);
  return !tree->IsNull && tree->GetIntegerValue() != 0;
}

bool TWherePlan::NoCandidateRows(const TEvaluationContext& context) {
  if (scan_ && !ContainsColumnReference(scan_.get()) && !IsTrue(scan_.get(), context)) return true;
  if (rowConditions_ && !ContainsColumnReference(rowConditions_.get()) && !IsTrue(rowConditions_.get(), context))
    return true;
  return false;
}

bool TWherePlan::EvaluateScanExpression(const TEvaluationContext& context) {
  return !scan_ || IsTrue(scan_.get(), context);
}

bool TWherePlan::EvaluateRowConditions(const TEvaluationContext& context) {
  return !rowConditions_ || IsTrue(rowConditions_.get(), context);
}

bool TWherePlan::CandidateRowPasses(const TEvaluationContext& context) {
  ++rowsChecked_;
  return EvaluateRowConditions(context) && EvaluateScanExpression(context);
}

}  // namespace brdb
