// Aggregates, GROUP BY and HAVING.
//
// Groups are collected in memory, keyed by the bytes their GROUP BY
// columns take in a result row, with one accumulator per aggregate call;
// only finished rows reach the result table. The table therefore holds
// exactly the visible columns (no helper columns for AVG and STDDEV),
// and its primary index -- the ORDER BY columns, else the GROUP BY
// columns -- gives the rows their order. Running sums are carried over the
// rows in that final order, and HAVING is applied after them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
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
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/sql/query/where_plan.h"

namespace brdb {
namespace {

constexpr size_t kMaxGroupByColumns = 1024;

bool IsAggregateCall(const TExpToken* t) {
  return t != nullptr && t->Kind == tokkind::Function && t->OpCode >= opcode::Sum && t->OpCode <= opcode::StdDev;
}

bool IsIntegerType(uint8_t type) {
  return type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord || type == kTypeLargeInt ||
         type == kTypeBoolean;
}

// Types whose sums are kept as 32-bit integers.
bool Is32BitSum(uint8_t type) {
  return type == kTypeInteger || type == kTypeDate || type == kTypeTime || type == kTypeSmallInt ||
         type == kTypeWord;
}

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

// The running state of one aggregate call over one group.
struct TAccumulator {
  bool HasValue = false;  // a non-null value was folded in
  int64_t Count = 0;
  int64_t Integer = 0;
  long double Float = 0;  // the sum, or for STDDEV the sum of squares
  long double Sum = 0;    // STDDEV: the sum of the values
  std::unique_ptr<TExpToken> Best;  // MIN / MAX
};

struct TGroup {
  std::vector<uint8_t> Row;
  std::vector<TAccumulator> Values;
};

void Fold(const TDataQuery::TAggregateCall& call, TAccumulator& acc, const TExpToken* value, uint32_t locale) {
  if (call.CountAll) {
    ++acc.Count;
    acc.HasValue = true;
    return;
  }
  if (value == nullptr || value->IsNull) return;
  ++acc.Count;
  switch (call.Kind) {
    case opcode::Count:
      break;
    case opcode::Sum:
    case opcode::RunSum:
    case opcode::Avg:
      if (Is32BitSum(call.ResultType))
        acc.Integer = static_cast<int32_t>(static_cast<uint32_t>(acc.Integer) + static_cast<uint32_t>(IntegerOf(*value)));
      else if (call.ResultType == kTypeLargeInt)
        acc.Integer = static_cast<int64_t>(static_cast<uint64_t>(acc.Integer) + static_cast<uint64_t>(IntegerOf(*value)));
      else
        acc.Float += FloatOfValue(*value);
      break;
    case opcode::StdDev: {
      const long double x = FloatOfValue(*value);
      acc.Float += x * x;
      acc.Sum += x;
      break;
    }
    case opcode::Min:
    case opcode::Max: {
      if (!acc.Best) {
        acc.Best = std::make_unique<TExpToken>();
        acc.Best->AssignValue(*value);
        break;
      }
      TExpToken result;
      result.DataType = kTypeBoolean;
      result.SetDataSize(2);
      BinaryOperation(call.Kind == opcode::Min ? opcode::Less : opcode::Greater, *value, *acc.Best, locale, result);
      if (OperandIsTrue(result)) acc.Best->AssignValue(*value);
      break;
    }
    default:
      break;
  }
  acc.HasValue = true;
}

// The finished value of a call, in its result type.
void Finish(const TDataQuery::TAggregateCall& call, const TAccumulator& acc, TExpToken& out) {
  out.IsNull = false;
  if (call.Kind == opcode::Count) {
    out.SetInt32Value(static_cast<int32_t>(acc.Count));
    return;
  }
  if (!acc.HasValue) {
    out.DataType = call.ResultType;
    out.SubType = call.ResultSubType;
    out.Scale = call.ResultScale;
    out.IsNull = true;
    return;
  }
  TExpToken raw;
  switch (call.Kind) {
    case opcode::Min:
    case opcode::Max:
      out.AssignValue(*acc.Best);
      return;
    case opcode::StdDev: {
      // A radicand that rounding leaves just below zero counts as zero.
      long double r = 0;
      if (acc.Count > 1) r = (acc.Float - acc.Sum * acc.Sum / acc.Count) / (acc.Count - 1);
      if (!(r > 0)) r = 0;
      out.SetFloatValue(static_cast<double>(std::sqrt(r)));
      return;
    }
    case opcode::Avg:
      if (Is32BitSum(call.ResultType)) {
        raw.SetInt32Value(acc.Count == 0 ? 0 : static_cast<int32_t>(static_cast<int32_t>(acc.Integer) / acc.Count));
      } else if (call.ResultType == kTypeLargeInt) {
        raw.SetInt64Value(acc.Count == 0 ? 0 : acc.Integer / acc.Count);
      } else {
        raw.SetFloatValue(acc.Count == 0 ? 0.0 : static_cast<double>(acc.Float / acc.Count));
      }
      break;
    default:
      if (Is32BitSum(call.ResultType)) raw.SetInt32Value(static_cast<int32_t>(acc.Integer));
      else if (call.ResultType == kTypeLargeInt) raw.SetInt64Value(acc.Integer);
      else raw.SetFloatValue(static_cast<double>(acc.Float));
  }
  if (raw.DataType == call.ResultType) {
    out.AssignValue(raw);
    return;
  }
  if ((call.ResultType == kTypeDate || call.ResultType == kTypeTime) && raw.DataType == kTypeInteger) {
    out.AssignValue(raw);
    out.DataType = call.ResultType;
    return;
  }
  if (call.ResultType == kTypeTimestamp && raw.DataType == kTypeFloat) {
    out.AssignValue(raw);
    out.DataType = kTypeTimestamp;
    return;
  }
  out.DataType = call.ResultType;
  out.SubType = call.ResultSubType;
  out.Scale = call.ResultScale;
  out.SetDataSize(std::max(FixedValueWidth(call.ResultType), 1));
  AssignConvertedValue(out, raw);
}

// Stores value into field fieldNo of row, converted to the field's type;
// a value that does not convert is stored as NULL.
void StoreInto(TDataCursor& cursor, uint16_t fieldNo, uint8_t* row, const TExpToken& value) {
  const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNo);
  if (value.IsNull || value.DataType == 0) {
    cursor.SetFieldData(fieldNo, row, nullptr);
    return;
  }
  const size_t have = static_cast<size_t>(std::clamp(value.DataSize, 0, value.ValueCapacity()));
  std::vector<uint8_t> buffer(std::max<size_t>({have, f.PhysicalSize, kConvertScratchSize}) + 1, 0);
  std::memcpy(buffer.data(), value.Value(), have);
  bool ok = true;
  if (value.DataType != f.DataType || (f.DataType == kTypeBCD && value.Scale != f.Scale)) {
    ok = ConvertFieldValue(value.DataType, static_cast<uint16_t>(std::min<size_t>(have, 0xFFFF)), value.Scale,
                           f.DataType, f.PhysicalSize, f.Scale, buffer.data(), buffer.size());
  } else if (f.DataType == kTypeString && have > f.PhysicalSize) {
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
    column.IsNull = r[f.Offset] == 0;
    const uint8_t* value = r + f.Offset + 1;
    if (f.DataType == kTypeString) {
      size_t length = column.IsNull ? 0 : strnlen(reinterpret_cast<const char*>(value), f.PhysicalSize);
      column.SetDataSize(static_cast<int32_t>(length + 1));
      if (length > 0) std::memcpy(column.Value(), value, length);
      column.Value()[length] = 0;
      return;
    }
    column.SetDataSize(f.PhysicalSize);
    if (column.IsNull) std::memset(column.Value(), 0, f.PhysicalSize);
    else std::memcpy(column.Value(), value, f.PhysicalSize);
  }

 private:
  TDataCursor& result_;
};

// Node-by-node equality of two trees (HAVING finds its aggregates among
// the select columns this way).
bool SameTree(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Kind != b->Kind || a->OpCode != b->OpCode) return false;
  if (CompareShortText(a->Name, b->Name) != 0) return false;
  if (a->Kind == tokkind::Column && !a->TableName.empty() && !b->TableName.empty() &&
      CompareShortText(a->TableName, b->TableName) != 0)
    return false;
  if (a->Kind == tokkind::Constant && (a->IsNull != b->IsNull || a->DataSize != b->DataSize ||
                                       std::memcmp(a->Value(), b->Value(), static_cast<size_t>(std::max(a->DataSize, 0))) != 0))
    return false;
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
  auto addCall = [&](TResultField& column, TExpToken* call, bool own) {
    TAggregateCall c;
    c.Kind = call->OpCode;
    TExpToken* argument = call->GetArgument(0);
    c.CountAll = c.Kind == opcode::Count && argument && argument->Kind == tokkind::Column && argument->Name == "*";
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
        c.OwnedArgument.reset(call->Arguments[0]);
        if (c.OwnedArgument) c.OwnedArgument->Parent = nullptr;
        for (size_t i = 1; i < call->Arguments.size(); ++i) FreeTokenTree(call->Arguments[i]);
        call->Arguments.clear();
      }
      c.Argument = c.OwnedArgument.get();
      call->Kind = tokkind::Constant;
      call->IsNull = true;
    } else {
      c.ResultNo = column.ResultNo;
      c.Argument = argument;
    }
    AggregateCalls.push_back(std::move(c));
  };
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
        continue;
      }
      if (t->Kind == tokkind::Column)
        verifier.RaiseTokenError(t, "Invalid use of non-aggregated column in expression");
      stack.push_back(t->Left);
      stack.push_back(t->Right);
      for (TExpToken* a : t->Arguments) stack.push_back(a);
    }
    for (TExpToken* call : calls) addCall(column, call, true);
  }
}

void TDataQuery::CheckGroupByColumns() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  if (GroupByFields.size() > kMaxGroupByColumns)
    verifier.RaiseTokenError(GroupByFields[kMaxGroupByColumns]->Expression.get(),
                             "Maximum number of GROUP BY columns (" + std::to_string(kMaxGroupByColumns) + ") exceeded");
  for (auto& item : GroupByFields) {
    TExpToken* e = item->Expression.get();
    const bool byNumber = item->ColumnNo != 0;
    int32_t n = 0;
    if (byNumber) {
      if (item->ColumnNo < 1 || item->ColumnNo > static_cast<int32_t>(ResultFields.size()))
        verifier.RaiseExpected(e, "column number");
      n = item->ColumnNo;
    } else {
      n = FindResultColumn(false, item->ColumnName, item->TableName);
      if (n == 0) verifier.RaiseExpected(e, "column name");
    }
    if (ResultFields[static_cast<size_t>(n - 1)]->ResultType == kTypeBlob)
      verifier.RaiseTokenError(e, byNumber ? "Invalid GROUP BY BLOB column number" : "Invalid GROUP BY BLOB column name");
    item->ResultNo = n;
  }
}

void TDataQuery::PrepareHaving() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  TExpToken* having = HavingCondition.get();
  HavingText = TokenTreeToText(having);
  // First pass: the arguments of aggregate calls are source columns; any
  // other column is taken as it stands (the second pass binds it).
  verifier.SetColumnLookup(this, [](void* owner, TExpToken& t) {
    auto* query = static_cast<TDataQuery*>(owner);
    if (t.Parent != nullptr && IsAggregateCall(t.Parent)) return query->RowSource->LookupColumn(t);
    int32_t n = query->FindResultColumn(true, t.Name, t.TableName);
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
      for (const auto& column : ResultFields)
        if (column->Aggregate && SameTree(column->Expression.get(), t)) {
          found = column.get();
          break;
        }
      if (!found) verifier.RaiseTokenError(t, "Expression in HAVING clause not found in source columns");
      for (TExpToken* a : t->Arguments) FreeTokenTree(a);
      t->Arguments.clear();
      t->Kind = tokkind::Column;
      t->OpCode = 0;
      t->Name = found->Alias;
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
    t.Source = nullptr;
    return true;
  });
  verifier.Verify(having, true, true);
  if (having->DataType != kTypeBoolean) verifier.RaiseExpected(having, "boolean expression");
}

bool TDataQuery::CheckIndexAggregate() {
  IndexAggregate = false;
  IndexAggregateIndex = -1;
  if (!SubQueries.empty() || SourceTables.size() != 1 || HasJoins || HasGroupBy || ResultFields.size() != 1 ||
      AggregateCalls.size() != 1)
    return false;
  const TResultField& column = *ResultFields.front();
  const TAggregateCall& call = AggregateCalls.front();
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
    if (index.IsEmpty() || index.KeyFieldCount == 0 || index.KeyFields[0] != argument->FieldNo) continue;
    IndexAggregate = true;
    IndexAggregateIndex = i;
    return true;
  }
  return false;
}

// --- Execution ---------------------------------------------------------------------------

void TDataQuery::GenerateIndexAggregate() {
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
  result.InitRecord(row.data());
  if (call.CountAll) {
    TExpToken count;
    count.SetInt32Value(static_cast<int32_t>(source.GetRecordCount()));
    StoreInto(result, 1, row.data(), count);
  } else {
    const TIndexDescriptor index = source.GetIndexDefinition(IndexAggregateIndex);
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
      if (call.Argument->IsNull) continue;
      StoreInto(result, 1, row.data(), *call.Argument);
      break;
    }
    source.SetCurrentIndex(kNaturalOrder);
  }
  // TOP 0 leaves no row (with set members TOP belongs to the merged
  // result).
  if (TopCount != 0 || !SetMembers.empty())
    result.AppendRecord(row.data(), TAppendOptions{.Resync = false, .KeepAutoInc = true});
  where.IndexAggregate = false;
}

bool TDataQuery::EvaluateHaving(const uint8_t* row) {
  if (!HasHaving || !HavingCondition) return true;
  TResultRowColumns columns(*ResultCursor);
  TEvaluationContext context = RowSource->Context(nullptr);
  context.Record = row;
  context.Columns = &columns;
  EvaluateExpression(HavingCondition.get(), context);
  return OperandIsTrue(*HavingCondition);
}

bool TDataQuery::GenerateGroupedRows() {
  FirstSourceTable()->Cursor->SetCurrentIndex(kNaturalOrder);
  TDataCursor& result = *ResultCursor;
  result.SetCurrentIndex(0);
  // Join ordering may make another table the driver.
  RowSource->StartScan();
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
  // Group key: the null flag and value bytes of each GROUP BY column.
  std::vector<std::pair<uint16_t, uint16_t>> keyParts;
  for (const auto& item : GroupByFields) {
    const TFieldDefinition& f = result.GetFieldDefinition(item->ResultNo);
    keyParts.emplace_back(f.Offset, static_cast<uint16_t>(f.PhysicalSize + 1));
  }
  std::map<std::vector<uint8_t>, size_t> index;
  std::vector<TGroup> groups;
  std::vector<uint8_t> key;
  int64_t taken = 0;
  while (!cancelled && !RowLimitReached(taken) && RowSource->NextRow(record)) {
    const int32_t physical = source.GetPhysicalRecordNo();
    if (physical != lastPhysical) {
      lastPhysical = physical;
      if (progress && total > 0) {
        const auto percent = static_cast<int32_t>(std::min<int64_t>(counter * 100 / total, 100));
        if (percent >= (lastReported < 0 ? 0 : lastReported) + step) {
          bool abort = false;
          Owner->ReportQueryProgress(percent, abort);
          lastReported = percent;
          cancelled = abort;
        }
      }
      ++counter;
    }
    ++taken;
    BuildResultRow(record, row);
    key.clear();
    for (const auto& [offset, size] : keyParts) key.insert(key.end(), row.begin() + offset, row.begin() + offset + size);
    auto [it, added] = index.try_emplace(key, groups.size());
    if (added) {
      groups.emplace_back();
      groups.back().Row = row;
      groups.back().Values.resize(AggregateCalls.size());
    }
    TGroup& group = groups[it->second];
    TEvaluationContext context = RowSource->Context(record.data());
    for (size_t i = 0; i < AggregateCalls.size(); ++i) {
      TAggregateCall& call = AggregateCalls[i];
      const TExpToken* value = nullptr;
      if (!call.CountAll && call.Argument) {
        EvaluateExpression(call.Argument, context);
        value = call.Argument;
      }
      Fold(call, group.Values[i], value, locale);
    }
    if (HasBlobColumns)
      for (auto& table : SourceTables) table->Cursor->FreeAllBlobs(false);
  }
  if (cancelled) return false;
  if (progress && lastReported != 100) {
    bool abort = false;
    Owner->ReportQueryProgress(100, abort);
  }
  if (oneRow && groups.empty()) {
    // No row at all: counts are 0, everything else stays NULL.
    groups.emplace_back();
    groups.back().Row.assign(row.size(), 0);
    result.InitRecord(groups.back().Row.data());
    groups.back().Values.resize(AggregateCalls.size());
  }

  // Finish each group: aggregate columns, then the expressions over them.
  TExpToken value;
  const TEvaluationContext noRow = RowSource->Context(nullptr);
  for (TGroup& group : groups) {
    for (size_t i = 0; i < AggregateCalls.size(); ++i) {
      TAggregateCall& call = AggregateCalls[i];
      Finish(call, group.Values[i], value);
      if (call.ResultNo != 0) StoreInto(result, call.ResultNo, group.Row.data(), value);
      else if (call.Node) {
        call.Node->AssignValue(value);
        call.Node->IsNull = value.IsNull;
      }
    }
    for (const auto& column : ResultFields) {
      if (!column->ContainsAggregates) continue;
      EvaluateExpression(column->Expression.get(), noRow);
      StoreInto(result, column->ResultNo, group.Row.data(), *column->Expression);
    }
    if (!HasRunningSum && !EvaluateHaving(group.Row.data())) continue;
    result.AppendRecord(group.Row.data(), TAppendOptions{.Resync = false, .KeepAutoInc = true});
  }

  if (HasRunningSum) {
    // Running sums follow the final order; HAVING sees the carried totals.
    std::vector<TAccumulator> totals(AggregateCalls.size());
    result.SetCurrentIndex(0);
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == TDataCursor::kReadOk) {
      for (size_t i = 0; i < AggregateCalls.size(); ++i) {
        TAggregateCall& call = AggregateCalls[i];
        if (call.Kind != opcode::RunSum || call.ResultNo == 0) continue;
        const TFieldDefinition& f = result.GetFieldDefinition(call.ResultNo);
        if (row[f.Offset] == 0) continue;
        TExpToken own;
        own.DataType = f.DataType;
        own.SetDataSize(f.PhysicalSize);
        std::memcpy(own.Value(), row.data() + f.Offset + 1, f.PhysicalSize);
        own.Scale = f.Scale;
        Fold(call, totals[i], &own, locale);
        Finish(call, totals[i], value);
        StoreInto(result, call.ResultNo, row.data(), value);
      }
      if (!EvaluateHaving(row.data())) {
        result.DeleteRecord(row.data(), false);
        continue;
      }
      result.BeginRecordEdit(row.data());
      result.ModifyRecord(row.data(), TModifyOptions{.Resync = false});
    }
  }

  if (TopCount >= 0 && SetMembers.empty()) {
    result.SetCurrentIndex(0);
    while (static_cast<int64_t>(result.GetTableRecordCount()) > TopCount) {
      result.SetToEnd();
      if (result.GetPriorRecord(row.data()) != TDataCursor::kReadOk) break;
      result.DeleteRecord(row.data(), false);
    }
  }
  return true;
}

}  // namespace brdb
