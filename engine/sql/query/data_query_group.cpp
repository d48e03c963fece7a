// Aggregates, GROUP BY and HAVING.
//
// Groups are collected by the hash aggregate (exec/hash_aggregate.h),
// keyed by their GROUP BY columns, with one accumulator per aggregate
// call; only finished rows reach the result table, sorted into its
// primary order (the ORDER BY columns, else the GROUP BY columns) and
// written once. The table therefore holds exactly the visible columns (no
// helper columns for AVG and STDDEV). Running sums are carried over the
// rows in that final order, and HAVING is applied after them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_text.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/value_conversion.h"
#include "engine/foundation/value_operators.h"
#include "engine/sql/exec/hash_aggregate.h"
#include "engine/sql/exec/row_key.h"
#include "engine/sql/exec/set_rows.h"
#include "engine/sql/exec/sort_rows.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/result_rows.h"
#include "engine/storage/data_session.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/sql/query/where_plan.h"

namespace brdb {
namespace {

constexpr size_t kMaxGroupByColumns = 1024;

// Tests a range of opcodes, so the aggregates must stay contiguous from Sum to StdDev. A new
// aggregate placed outside it would be treated as an ordinary function everywhere in this part of
// the query.
bool IsAggregateCall(const TExpToken* t) {
  return t != nullptr && t->Kind == tokkind::Function && t->OpCode >= opcode::Sum && t->OpCode <= opcode::StdDev;
}

// Stores value into field fieldNo of row, converted to the field's type;
// a value that does not convert is stored as NULL.
void StoreInto(TDataCursor& cursor, uint16_t fieldNo, uint8_t* row, const TExpToken& value) {
  const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNo);
  // A value without a type cannot be converted and is stored as NULL, just like a NULL.
  if (value.IsNull || value.DataType == 0) {
    cursor.SetFieldData(fieldNo, row, nullptr);
    return;
  }
  const size_t have = static_cast<size_t>(std::clamp(value.DataSize, 0, value.ValueCapacity()));
  // Sized for the largest of the value, the field and the converter's scratch space, because the
  // conversion works in place. The zero fill and the extra byte leave text terminated and a short
  // value padded with zeros.
  std::vector<uint8_t> buffer(std::max<size_t>({have, f.PhysicalSize, kConvertScratchSize}) + 1, 0);
  std::memcpy(buffer.data(), value.Value(), have);
  bool ok = true;
  // Two BCD values of different scale need a conversion although their types agree; otherwise
  // their digits would be read with the wrong decimal point.
  if (value.DataType != f.DataType || (f.DataType == kTypeBCD && value.Scale != f.Scale)) {
    ok = ConvertFieldValue(value.DataType, static_cast<uint16_t>(std::min<size_t>(have, 0xFFFF)), value.Scale,
                           f.DataType, f.PhysicalSize, f.Scale, buffer.data(), buffer.size());
  } else if (f.DataType == kTypeString && have > f.PhysicalSize) {
    // Cuts a long text to the field and keeps room for the terminator: with a physical size of 11
    // and 20 bytes of text, byte 10 becomes 0 and ten characters remain.
    buffer[f.PhysicalSize > 0 ? f.PhysicalSize - 1 : 0] = 0;
  }
  cursor.SetFieldData(fieldNo, row, ok ? buffer.data() : nullptr);
}

// Reads the columns of a finished result row (HAVING names result
// columns by their numbers).
class TResultRowColumns : public IColumnSource {
 public:
  explicit TResultRowColumns(TDataCursor& result) : result_(result) {}
  void ReadColumn(const void* record, TExpToken& column) override {
    const TFieldDefinition& f = result_.GetFieldDefinition(column.FieldNo);
    const auto* r = static_cast<const uint8_t*>(record);
    // A field in a record starts with one flag byte, 0 for NULL, and its value follows directly.
    // GenerateGroupedRows reads running sums by the same layout.
    column.IsNull = r[f.Offset] == 0;
    const uint8_t* value = r + f.Offset + 1;
    if (f.DataType == kTypeString) {
      size_t length = column.IsNull ? 0 : strnlen(reinterpret_cast<const char*>(value), f.PhysicalSize);
      // The size includes the terminator and is set before the value is written, so that the token
      // has room for it. A text of 5 characters gives size 6, a NULL gives size 1.
      column.SetDataSize(static_cast<int32_t>(length + 1));
      if (length > 0) std::memcpy(column.Value(), value, length);
      column.Value()[length] = 0;
      return;
    }
    column.SetDataSize(f.PhysicalSize);
    // The bytes of a NULL are cleared, so nothing of the row read before stays in the token.
    if (column.IsNull) std::memset(column.Value(), 0, f.PhysicalSize);
    else std::memcpy(column.Value(), value, f.PhysicalSize);
  }

 private:
  TDataCursor& result_;
};

// Node-by-node equality of two trees (HAVING finds its aggregates among
// the select columns this way).
bool SameTree(const TExpToken* a, const TExpToken* b) {
  // Two missing nodes are equal; one missing node differs from any present one.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Kind != b->Kind || a->OpCode != b->OpCode) return false;
  if (CompareShortText(a->Name, b->Name) != 0) return false;
  // Table names are compared only if both sides have one, so SUM(Amount) in HAVING matches a
  // selected SUM(o.Amount).
  if (a->Kind == tokkind::Column && !a->TableName.empty() && !b->TableName.empty() &&
      CompareShortText(a->TableName, b->TableName) != 0)
    return false;
  if (a->Kind == tokkind::Constant && (a->IsNull != b->IsNull || a->DataSize != b->DataSize ||
                                       std::memcmp(a->Value(), b->Value(), static_cast<size_t>(std::max(a->DataSize, 0))) != 0))
    return false;
  // Operands are compared side by side in order, so a + b and b + a count as different trees.
  if (!SameTree(a->Left, b->Left) || !SameTree(a->Right, b->Right)) return false;
  if (a->ArgumentCount() != b->ArgumentCount()) return false;
  for (size_t i = 0; i < a->ArgumentCount(); ++i)
    if (!SameTree(a->Arguments[i], b->Arguments[i])) return false;
  return true;
}

}  // namespace

// --- Preparation -------------------------------------------------------------------------

void TDataQuery::PrepareAggregates() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  AggregateCalls.clear();
  HasRunningSum = false;
  // Walks the whole argument with a stack of its own. It starts at the argument, not at the call,
  // so the call does not report itself: SUM(MAX(x)) is refused, SUM(x) passes.
  auto checkNesting = [&](TExpToken* call) {
    TExpToken* argument = call->GetArgument(0);
    std::vector<TExpToken*> stack{argument};
    while (!stack.empty()) {
      TExpToken* t = stack.back();
      stack.pop_back();
      if (t == nullptr) continue;
      if (IsAggregateCall(t)) verifier.RaiseTokenError(t, "Invalid nesting of aggregate functions");
      stack.push_back(t->Left);
      stack.push_back(t->Right);
      for (TExpToken* a : t->Arguments) stack.push_back(a);
    }
  };
  // Records one call in either of two forms. If the column is the call itself, its value goes
  // straight to the result field ResultNo. If the call sits inside an expression, own is true and
  // its node becomes a place for the finished value, which the expression then reads.
  auto addCall = [&](TResultField& column, TExpToken* call, bool own) {
    TAggregateCall c;
    c.Kind = call->OpCode;
    TExpToken* argument = call->GetArgument(0);
    c.CountAll = c.Kind == opcode::Count && argument && argument->Kind == tokkind::Column && argument->Name == "*";
    // Type, size and scale are noted before the node may be turned into a constant, and later
    // decide how the accumulator delivers its value.
    c.ResultType = call->DataType;
    c.ResultSubType = call->SubType;
    c.ResultSize = call->DataSize;
    c.ResultScale = call->Scale;
    if (c.Kind == opcode::RunSum) HasRunningSum = true;
    if (own) {
      // The call becomes a constant of its type; its argument is kept
      // apart and evaluated on each source row.
      c.Node = call;
      if (!call->Arguments.empty()) {
        // Ownership of the first argument moves from the tree to the call record. The list is
        // cleared afterwards, so the tree no longer refers to it and it is not freed twice.
        c.OwnedArgument.reset(call->Arguments[0]);
        if (c.OwnedArgument) c.OwnedArgument->Parent = nullptr;
        for (size_t i = 1; i < call->Arguments.size(); ++i) FreeTokenTree(call->Arguments[i]);
        call->Arguments.clear();
      }
      c.Argument = c.OwnedArgument.get();
      call->Kind = tokkind::Constant;
      // NULL until GenerateGroupedRows assigns the group's value.
      call->IsNull = true;
    } else {
      c.ResultNo = column.ResultNo;
      c.Argument = argument;
    }
    AggregateCalls.push_back(std::move(c));
  };
  // The order in which calls are added is fixed from here on: forms, accumulators and totals are
  // matched to AggregateCalls by index.
  for (auto& columnPtr : ResultFields) {
    TResultField& column = *columnPtr;
    if (IsAggregateCall(column.Expression.get())) {
      checkNesting(column.Expression.get());
      addCall(column, column.Expression.get(), false);
      continue;
    }
    if (!column.ContainsAggregates) continue;
    // Walk through operators and functions: a column outside every
    // aggregate has no single value in a grouped row.
    std::vector<TExpToken*> calls;
    std::vector<TExpToken*> stack{column.Expression.get()};
    while (!stack.empty()) {
      TExpToken* t = stack.back();
      stack.pop_back();
      if (t == nullptr) continue;
      if (IsAggregateCall(t)) {
        checkNesting(t);
        calls.push_back(t);
        // The search stops at an aggregate, so source columns inside its argument do not reach the
        // test below.
        continue;
      }
      // In SUM(a) + b the column b is refused: one group may hold many values of b.
      if (t->Kind == tokkind::Column)
        verifier.RaiseTokenError(t, "Invalid use of non-aggregated column in expression");
      stack.push_back(t->Left);
      stack.push_back(t->Right);
      for (TExpToken* a : t->Arguments) stack.push_back(a);
    }
    // The calls are rewritten only after the walk, which would otherwise see nodes changed under
    // it.
    for (TExpToken* call : calls) addCall(column, call, true);
  }
}

void TDataQuery::CheckGroupByColumns() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  if (GroupByFields.size() > kMaxGroupByColumns)
    verifier.RaiseTokenError(GroupByFields[kMaxGroupByColumns]->Expression.get(),
                             "Maximum number of GROUP BY columns (" + std::to_string(kMaxGroupByColumns) + ") exceeded");
  // Binds each GROUP BY item to a column of the result row. The group key is later made from that
  // built row, not from the source record.
  for (auto& item : GroupByFields)
    item->ResultNo =
        ResolveClauseColumn(item->Expression.get(), item->ColumnNo, item->ColumnName, item->TableName, "GROUP BY");
}

// Verifies the condition twice. The first pass types it against source and result columns, then
// every aggregate is replaced by the select column that computes it, and the second pass binds all
// columns to the grouped row that EvaluateHaving reads.
void TDataQuery::PrepareHaving() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  TExpToken* having = HavingCondition.get();
  // Taken before the rewriting below, so the text still shows the aggregate calls as they were
  // written.
  HavingText = TokenTreeToText(having);
  // First pass: the arguments of aggregate calls are source columns; any
  // other column is taken as it stands (the second pass binds it).
  verifier.SetColumnLookup(this, [](void* owner, TExpToken& t) {
    auto* query = static_cast<TDataQuery*>(owner);
    if (t.Parent != nullptr && IsAggregateCall(t.Parent)) return query->RowSource->LookupColumn(t);
    int32_t n = query->FindResultColumn(true, t.Name, t.TableName);
    // A name that is no result column is looked up among the source tables; the second pass has no
    // such way out and refuses it.
    if (n == 0) return query->RowSource->LookupColumn(t);
    const TResultField& column = *query->ResultFields[static_cast<size_t>(n - 1)];
    t.DataType = column.ResultType;
    t.SubType = column.ResultSubType;
    t.SetDataSize(std::max(column.ResultSize, 1));
    t.Scale = column.ResultScale;
    return true;
  });
  verifier.Verify(having, true, true);
  if (having->DataType != kTypeBoolean) verifier.RaiseExpected(having, "boolean expression");

  // Each aggregate call met through operators must be a select column;
  // it then reads that column of the grouped row.
  std::vector<TExpToken*> stack{having};
  while (!stack.empty()) {
    TExpToken* t = stack.back();
    stack.pop_back();
    if (t == nullptr) continue;
    if (IsAggregateCall(t)) {
      const TResultField* found = nullptr;
      // Only columns that are an aggregate as a whole are candidates, because the grouped row
      // stores a value just for those.
      for (const auto& column : ResultFields)
        if (column->Aggregate && SameTree(column->Expression.get(), t)) {
          found = column.get();
          break;
        }
      if (!found) verifier.RaiseTokenError(t, "Expression in HAVING clause not found in source columns");
      // The node turns into a plain column, which has no arguments, so they are freed here.
      for (TExpToken* a : t->Arguments) FreeTokenTree(a);
      t->Arguments.clear();
      t->Kind = tokkind::Column;
      t->OpCode = 0;
      t->Name = found->Alias;
      // An empty table name together with the field number is what lets the second pass accept the
      // binding made here.
      t->TableName.clear();
      t->FieldNo = found->ResultNo;
      t->DataType = found->ResultType;
      t->SubType = found->ResultSubType;
      t->SetDataSize(std::max(found->ResultSize, 1));
      t->Scale = found->ResultScale;
      continue;
    }
    if (t->Kind == tokkind::Unary || t->Kind == tokkind::Binary) {
      stack.push_back(t->Left);
      stack.push_back(t->Right);
    }
  }
  // Second pass: every column is a column of the grouped row.
  verifier.SetColumnLookup(this, [](void* owner, TExpToken& t) {
    auto* query = static_cast<TDataQuery*>(owner);
    // The number may stem from the first pass and then count fields of a source table. It is
    // trusted only if the result column at that place also bears the name; else the column is
    // searched by name.
    int32_t n = t.FieldNo != 0 && t.TableName.empty() ? t.FieldNo : 0;
    if (n == 0 || n > static_cast<int32_t>(query->ResultFields.size()) ||
        CompareShortText(query->ResultFields[static_cast<size_t>(n - 1)]->Alias, t.Name) != 0)
      n = query->FindResultColumn(true, t.Name, t.TableName);
    if (n == 0) return false;
    const TResultField& column = *query->ResultFields[static_cast<size_t>(n - 1)];
    t.FieldNo = static_cast<uint16_t>(n);
    t.DataType = column.ResultType;
    t.SubType = column.ResultSubType;
    t.SetDataSize(column.ResultType == kTypeBlob ? 8 : std::max(column.ResultSize, 1));
    t.Scale = column.ResultScale;
    // Cuts the tie to the source table, so the value is read through the column reader of the
    // grouped row.
    t.Source = nullptr;
    return true;
  });
  verifier.Verify(having, true, true);
  if (having->DataType != kTypeBoolean) verifier.RaiseExpected(having, "boolean expression");
}

// Finds out whether the query can be answered without visiting all rows: a single COUNT(*) from
// the record count, a single MIN or MAX from one end of an index. On false the grouped scan does
// the work.
bool TDataQuery::CheckIndexAggregate() {
  IndexAggregate = false;
  IndexAggregateIndex = -1;
  if (!SubQueries.empty() || SourceTables.size() != 1 || HasJoins || HasGroupBy || ResultFields.size() != 1 ||
      AggregateCalls.size() != 1)
    return false;
  const TResultField& column = *ResultFields.front();
  const TAggregateCall& call = AggregateCalls.front();
  // The column must be the bare call. MAX(a) + 1 would need the expression evaluated after it,
  // which this short way does not do.
  if (!IsAggregateCall(column.Expression.get())) return false;
  if (call.CountAll) {
    IndexAggregate = true;
    return true;
  }
  if (call.Kind != opcode::Min && call.Kind != opcode::Max) return false;
  const TExpToken* argument = call.Argument;
  if (argument == nullptr || argument->Kind != tokkind::Column || column.SourceTable == nullptr) return false;
  TDataCursor& cursor = *FirstSourceTable()->Cursor;
  for (int32_t i = 0; i < cursor.IndexCount(); ++i) {
    const TIndexDescriptor index = cursor.GetIndexDefinition(i);
    // Only the first key column orders the whole index, so an index on (b, a) does not help
    // MAX(a).
    if (index.IsEmpty() || index.KeyFieldCount == 0 || index.KeyFields[0] != argument->FieldNo) continue;
    IndexAggregate = true;
    IndexAggregateIndex = i;
    return true;
  }
  return false;
}

// --- Execution ---------------------------------------------------------------------------

void TDataQuery::GenerateIndexAggregate(exec::TSetRows* set) {
  TDataCursor& source = *FirstSourceTable()->Cursor;
  TDataCursor& result = *ResultCursor;
  const TAggregateCall& call = AggregateCalls.front();
  TWherePlan& where = *WherePlan;
  TPlanWriter plan(Owner->PlanEntries());
  // Every WHERE condition is a filter of the table, so that the filtered
  // record count and the index ends answer the query.
  where.ResultIsLive = false;
  where.IndexAggregate = true;
  where.Reset();
  if (HasWhere) {
    where.WriteHeader(plan);
    where.Apply(1, plan);
    where.Apply(0, plan);
  }
  std::vector<uint8_t> row(std::max<size_t>(result.GetRecordBufferSize(), 1), 0);
  // Starts from an initialised record, so if no value is found below, MIN or MAX leaves the field
  // as a fresh record has it.
  result.InitRecord(row.data());
  if (call.CountAll) {
    TExpToken count;
    count.SetInt32Value(static_cast<int32_t>(source.GetRecordCount()));
    StoreInto(result, 1, row.data(), count);
  } else {
    const TIndexDescriptor index = source.GetIndexDefinition(IndexAggregateIndex);
    // MIN lies at the start of an ascending and at the end of a descending index, MAX the other
    // way round. For MAX on a descending key both comparisons are false, the two sides are equal,
    // and the walk begins at the start.
    const bool fromStart = (call.Kind == opcode::Min) == (index.DescendingFields[0] == 0);
    std::vector<uint8_t> record(std::max<size_t>(source.GetRecordBufferSize(), 1), 0);
    source.SetCurrentIndex(IndexAggregateIndex);
    if (fromStart) source.SetToBegin();
    else source.SetToEnd();
    TEvaluationContext context = RowSource->Context(record.data());
    for (;;) {
      int status = fromStart ? source.GetNextRecord(record.data()) : source.GetPriorRecord(record.data());
      if (status != TDataCursor::kReadOk) break;
      EvaluateExpression(call.Argument, context);
      // NULLs take no part in MIN and MAX, so the walk goes on to the first row with a value and
      // ends there.
      if (call.Argument->IsNull) continue;
      StoreInto(result, 1, row.data(), *call.Argument);
      break;
    }
    // Puts the source back into natural order, so that a later use does not inherit this index.
    source.SetCurrentIndex(kNaturalOrder);
  }
  // TOP 0 leaves no row (with set members TOP belongs to the merged
  // result).
  if (set != nullptr) {
    std::string key;
    // Among set members the row is handed over under a key made of its fields and not written to
    // the table here.
    exec::TRowKey(result).Make(row.data(), key);
    set->Add(key, row.data());
  } else if (TopCount != 0 || !SetMembers.empty()) {
    result.AppendRecord(row.data(), TAppendOptions{.Resync = false, .SkipUniqueCheck = true, .KeepAutoInc = true});
  }
  where.IndexAggregate = false;
}

bool TDataQuery::EvaluateHaving(const uint8_t* row) {
  // A query without HAVING lets every row pass, so callers need no test of their own.
  if (!HasHaving || !HavingCondition) return true;
  TResultRowColumns columns(*ResultCursor);
  TEvaluationContext context = RowSource->Context(nullptr);
  // The context starts without a source record; the finished row and its reader are put in its
  // place, as HAVING names result columns only.
  context.Record = row;
  context.Columns = &columns;
  EvaluateExpression(HavingCondition.get(), context);
  return OperandIsTrue(*HavingCondition);
}

// Reads all source rows into groups, then finishes the groups and puts them out. Returns false if
// the user stopped the scan, in which case no row has been passed on.
bool TDataQuery::GenerateGroupedRows(exec::TSetRows* set) {
  FirstSourceTable()->Cursor->SetCurrentIndex(kNaturalOrder);
  TDataCursor& result = *ResultCursor;
  result.SetCurrentIndex(0);
  // Join ordering may make another table the driver.
  RowSource->StartScan();
  // Fetched again because the record count and buffer size below must belong to the table that
  // drives the scan now.
  TDataCursor& source = *FirstSourceTable()->Cursor;
  const uint32_t locale = RowSource->Context(nullptr).Locale;
  const bool oneRow = !HasGroupBy;

  const int64_t total = source.GetRecordCount();
  const int32_t step = std::max(1, Owner->QueryProgressStep());
  const bool progress = Owner->HasQueryProgressCallback();
  int64_t counter = 1;
  int32_t lastPhysical = -1;
  int32_t lastReported = -1;
  bool cancelled = false;

  std::vector<uint8_t> record(std::max<size_t>(source.GetRecordBufferSize(), 1), 0);
  std::vector<uint8_t> row(std::max<size_t>(result.GetRecordBufferSize(), 1), 0);
  std::vector<exec::TAggregateForm> forms;
  for (const TAggregateCall& call : AggregateCalls)
    forms.push_back({call.Kind, call.CountAll, call.ResultType, call.ResultSubType, call.ResultScale});
  // Group key: the GROUP BY columns of a built result row (one group
  // without GROUP BY).
  std::optional<exec::TRowKey> groupKey;
  if (!oneRow) {
    std::vector<uint16_t> fields;
    for (const auto& item : GroupByFields) fields.push_back(static_cast<uint16_t>(item->ResultNo));
    groupKey.emplace(result, fields);
  }
  exec::THashAggregate groups(forms, locale, row.size(), result.GetSession().ResultBudget());
  std::string key;
  int64_t taken = 0;
  while (!cancelled && !RowLimitReached(taken) && RowSource->NextRow(record)) {
    const int32_t physical = source.GetPhysicalRecordNo();
    // A join can deliver the same driver record many times in a row; progress moves on only when
    // the driver does.
    if (physical != lastPhysical) {
      lastPhysical = physical;
      if (progress && total > 0) {
        const auto percent = static_cast<int32_t>(std::min<int64_t>(counter * 100 / total, 100));
        // With 200 records and a step of 5 the first report comes at the 10th record, 10 * 100 /
        // 200 = 5, the next at the 20th. Starting from 0 instead of -1 keeps the first step full.
        if (percent >= (lastReported < 0 ? 0 : lastReported) + step) {
          bool abort = false;
          Owner->ReportQueryProgress(percent, abort);
          lastReported = percent;
          cancelled = abort;
        }
      }
      ++counter;
    }
    // The row is built before the key, which is made from its GROUP BY columns.
    BuildResultRow(record, row);
    if (groupKey) groupKey->Make(row.data(), key);
    exec::TAccumulator* values = groups.Group(key, row.data(), static_cast<uint64_t>(taken));
    // Counts source rows, not groups. The number before the increment goes along with the group as
    // its sequence.
    ++taken;
    TEvaluationContext context = RowSource->Context(record.data());
    for (size_t i = 0; i < AggregateCalls.size(); ++i) {
      TAggregateCall& call = AggregateCalls[i];
      const TExpToken* value = nullptr;
      if (!call.CountAll && call.Argument) {
        EvaluateExpression(call.Argument, context);
        value = call.Argument;
      }
      exec::Fold(forms[i], values[i], value, locale);
    }
    if (HasBlobColumns)
      for (auto& table : SourceTables) table->Cursor->FreeAllBlobs(false);
  }
  if (cancelled) return false;
  // A scan that ends between two steps still reports its completion; the answer is ignored, as
  // there is nothing left to stop.
  if (progress && lastReported != 100) {
    bool abort = false;
    Owner->ReportQueryProgress(100, abort);
  }
  // Without GROUP BY there is always one result row, even over no rows. With GROUP BY an empty
  // source gives no groups and no rows.
  if (oneRow && taken == 0) {
    // No row at all: counts are 0, everything else stays NULL.
    std::vector<uint8_t> empty(row.size(), 0);
    result.InitRecord(empty.data());
    groups.Group(key, empty.data(), 0);
  }

  // Finish each group: aggregate columns, then the expressions over them;
  // the rows go out in the result's primary order, trimmed to TOP (which
  // belongs to the merged result when set members follow).
  const int64_t limit = TopCount >= 0 && SetMembers.empty() ? TopCount : -1;
  TResultRows out(result, set, true, limit, false);
  std::optional<exec::TCursorOrder> order;
  std::optional<exec::TSortRows> runOrder;
  if (HasRunningSum) {
    order.emplace(result);
    runOrder.emplace(*order, row.size(), result.GetSession().ResultBudget());
  }
  // One token is reused for every finished value, so it must be stored or assigned before the next
  // Finish overwrites it.
  TExpToken value;
  const TEvaluationContext noRow = RowSource->Context(nullptr);
  std::vector<exec::TAccumulator> values;
  uint64_t sequence = 0;
  while (groups.Next(row, sequence, values)) {
    for (size_t i = 0; i < AggregateCalls.size(); ++i) {
      TAggregateCall& call = AggregateCalls[i];
      exec::Finish(forms[i], values[i], value);
      // The two forms set up in PrepareAggregates part here: a bare call fills its result field, a
      // call inside an expression fills its node in the tree.
      if (call.ResultNo != 0) StoreInto(result, call.ResultNo, row.data(), value);
      else if (call.Node) {
        call.Node->AssignValue(value);
        call.Node->IsNull = value.IsNull;
      }
    }
    for (const auto& column : ResultFields) {
      if (!column->ContainsAggregates) continue;
      // Runs after all calls of the group are finished, because an expression may combine several
      // of them. It needs no source record, since only constants and aggregate values are left in
      // it.
      EvaluateExpression(column->Expression.get(), noRow);
      StoreInto(result, column->ResultNo, row.data(), *column->Expression);
    }
    if (runOrder) {
      // HAVING has to wait: a row it rejects must still add to the running sums of the rows after
      // it.
      runOrder->Add(row.data(), sequence);
      continue;
    }
    if (!EvaluateHaving(row.data())) continue;
    out.Put(row, sequence);
  }

  if (runOrder) {
    // Running sums follow the final order; HAVING sees the carried totals.
    std::vector<exec::TAccumulator> totals(AggregateCalls.size());
    while (runOrder->Next(row, &sequence)) {
      for (size_t i = 0; i < AggregateCalls.size(); ++i) {
        TAggregateCall& call = AggregateCalls[i];
        if (call.Kind != opcode::RunSum || call.ResultNo == 0) continue;
        const TFieldDefinition& f = result.GetFieldDefinition(call.ResultNo);
        // A group whose sum is NULL stays NULL and leaves the total alone: sums of 10, NULL and 5
        // come out as 10, NULL and 15.
        if (row[f.Offset] == 0) continue;
        TExpToken own;
        own.DataType = f.DataType;
        own.SetDataSize(f.PhysicalSize);
        // The group's own sum is copied out of the row first, as the carried total is written to
        // the same field.
        std::memcpy(own.Value(), row.data() + f.Offset + 1, f.PhysicalSize);
        own.Scale = f.Scale;
        exec::Fold(forms[i], totals[i], &own, locale);
        // Finishing does not end the accumulator; the next row is folded into the same total.
        exec::Finish(forms[i], totals[i], value);
        StoreInto(result, call.ResultNo, row.data(), value);
      }
      if (!EvaluateHaving(row.data())) continue;
      out.Put(row, sequence);
    }
  }
  // Called once after the last row, on both ways, to complete the output.
  out.Finish();
  return true;
}

}  // namespace brdb
