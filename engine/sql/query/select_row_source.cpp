/*
 * Feeds a SELECT with rows and with the column values its expressions need. BindTables copies the
 * field lists that LookupColumn searches, Prepare binds WHERE through that lookup and splits it,
 * and StartScan installs the filters and begins the scan, after which NextRow pulls candidates and
 * tests them. The object hands itself to the WHERE plan and to the evaluation context, so
 * evaluating a condition comes back into ReadColumn and the service methods. Once scanning_ is
 * false, no more rows come until the next StartScan.
 */
#include "engine/sql/query/select_row_source.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/join_plan.h"
#include "engine/sql/query/join_row_walk.h"
#include "engine/sql/query/where_plan.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_functions.h"

namespace brdb {

TSelectRowSource::TSelectRowSource(TDataQuery& query) : query_(query) {}

TSelectRowSource::~TSelectRowSource() = default;

void TSelectRowSource::BindTables() {
  tableFields_.clear();
  for (const auto& table : query_.SourceTables) {
    std::vector<TFieldDefinition> fields;
    if (table->Cursor)
      for (int32_t i = 1; i <= table->Cursor->GetFieldCount(); ++i) fields.push_back(table->Cursor->GetFieldDefinition(i));
    // The two system fields go after the table's own ones, so that field n of the table stays at
    // index n - 1 for TableField. A table without an open cursor gets just these two.
    fields.push_back(MakeRecordIDDefinition());
    fields.push_back(MakeRecordHashDefinition());
    tableFields_.emplace_back(table.get(), std::move(fields));
  }
}

void TSelectRowSource::Prepare() {
  // The plan is made even without a WHERE clause, because StartScan and ApplyToLiveCursor use it
  // unconditionally.
  query_.WherePlan = std::make_unique<TWherePlan>(query_);
  query_.WherePlan->Services = this;
  query_.WherePlan->RecordColumns = this;
  if (!query_.HasWhere || !query_.WhereCondition) return;
  TExpressionVerifier& verifier = *query_.Owner->OwnerVerifier();
  // The lookup owner is the query (the verifier hands it on as the query
  // that LASTAUTOINC and IDENT_CURRENT tables belong to).
  verifier.SetColumnLookup(&query_, [](void* owner, TExpToken& t) {
    return static_cast<TDataQuery*>(owner)->RowSource->LookupColumn(t);
  });
  TExpToken* where = query_.WhereCondition.get();
  verifier.Verify(where, true, true);
  if (where->DataType != kTypeBoolean) verifier.RaiseExpected(where, "boolean expression");
  query_.WherePlan->Split();
}

const TFieldDefinition* TSelectRowSource::TableField(const TSourceTable& table, uint16_t number) const {
  for (const auto& [owner, fields] : tableFields_) {
    if (owner != &table) continue;
    // The table's own fields are numbered from 1 in order: most columns
    // are found at once.
    if (number >= 1 && number <= fields.size() && fields[number - 1u].FieldNumber == number) return &fields[number - 1u];
    for (const TFieldDefinition& f : fields)
      if (f.FieldNumber == number) return &f;
  }
  return nullptr;
}

// A source that matches no source table's cursor is taken to mean the first table.
TSourceTable* TSelectRowSource::TableOfSource(const void* source) const {
  for (const auto& table : query_.SourceTables)
    if (table->Cursor.get() == source) return table.get();
  return query_.FirstSourceTable();
}

bool TSelectRowSource::LookupColumn(TExpToken& token) {
  // A subquery column is tried first and, when it matches, hides a table field of the same name.
  if (query_.LookupSubQueryColumn(token)) return true;
  // "RecordID" and "RecordHash" are the system fields of every table.
  auto find = [&](TSourceTable& table) -> const TFieldDefinition* {
    for (const auto& [owner, fields] : tableFields_) {
      if (owner != &table) continue;
      for (const TFieldDefinition& f : fields)
        if (CompareShortText(f.Name, token.Name) == 0) return &f;
    }
    return nullptr;
  };
  TSourceTable* owner = nullptr;
  const TFieldDefinition* f = nullptr;
  if (!token.TableName.empty()) {
    owner = query_.FindSourceTable(token.TableName);
    if (owner) f = find(*owner);
  } else {
    // Without a table name the search follows the list order and stops at the first table that has
    // the field.
    for (const auto& table : query_.SourceTables) {
      f = find(*table);
      if (f) {
        owner = table.get();
        break;
      }
    }
  }
  // Tested before the writes below, so a failed lookup binds nothing in part. A table without an
  // open cursor counts as a failure too.
  if (owner == nullptr || f == nullptr || !owner->Cursor) return false;
  token.FieldNo = f->FieldNumber;
  token.TableName = owner->CorrelationName;
  token.DataType = f->DataType;
  token.SubType = f->SubType;
  token.SetDataSize(f->DataType == kTypeBlob ? 8 : f->PhysicalSize);
  token.Scale = f->Scale;
  token.Source = owner->Cursor.get();
  return true;
}

void TSelectRowSource::ReadColumn(const void* record, TExpToken& column) {
  TSourceTable* table = TableOfSource(column.Source);
  const TFieldDefinition* f = table ? TableField(*table, column.FieldNo) : nullptr;
  const auto* r = static_cast<const uint8_t*>(record);
  if (query_.JoinPlan && table != nullptr && f != nullptr) {
    // Joined rows: each table's own current row.
    r = walk_ ? walk_->RowOf(*table) : nullptr;
    // A table on the null side has no row, so a zeroed value is built from the field definition: a
    // text gets one byte for its terminator, another type at least one byte.
    if (r == nullptr) {
      column.SetDataSize(f->DataType == kTypeString ? 1 : std::max<int32_t>(1, f->PhysicalSize));
      std::memset(column.Value(), 0, static_cast<size_t>(column.DataSize));
      column.IsNull = true;
      return;
    }
  }
  if (f == nullptr || r == nullptr)
    query_.Owner->RaiseExecutionError("Internal error: column " + column.Name + " cannot be read");
  if (f->DataType == kTypeBlob) {
    table->Cursor->ReadBlobColumn(*f, r, column);
    return;
  }
  // The system fields have no null flag, so their value starts at the offset itself and must be
  // copied before the flag logic below.
  if (f->FieldNumber == kRecordIDFieldNumber || f->FieldNumber == kRecordHashFieldNumber) {
    column.SetDataSize(f->PhysicalSize);
    std::memcpy(column.Value(), r + f->Offset, f->PhysicalSize);
    column.IsNull = false;
    return;
  }
  // One flag byte precedes the stored value, and 0 marks null: with Offset 10 the flag is byte 10
  // and the value starts at byte 11.
  column.IsNull = r[f->Offset] == 0;
  const uint8_t* value = r + f->Offset + 1;
  if (f->DataType == kTypeString) {
    // The search stops at PhysicalSize, so a text that fills its field without a terminator is not
    // read past its end. A text of 5 bytes gets data size 6, a null one size 1.
    size_t length = column.IsNull ? 0 : strnlen(reinterpret_cast<const char*>(value), f->PhysicalSize);
    column.SetDataSize(static_cast<int32_t>(length + 1));
    if (length > 0) std::memcpy(column.Value(), value, length);
    column.Value()[length] = 0;
    return;
  }
  column.SetDataSize(f->PhysicalSize);
  if (column.IsNull) std::memset(column.Value(), 0, f->PhysicalSize);
  else std::memcpy(column.Value(), value, f->PhysicalSize);
}

TEvaluationContext TSelectRowSource::Context(const uint8_t* record) {
  // A locale given in the query overrides the first table's, and 0 is used when there is neither.
  TSourceTable* first = query_.FirstSourceTable();
  uint32_t locale = first && first->Cursor ? first->Cursor->GetLocaleId() : 0;
  if (query_.LocaleGiven) locale = query_.LocaleId;
  return TEvaluationContext{record, this, locale, this};
}

bool TSelectRowSource::RowQualifies(const uint8_t* record) {
  if (!query_.WherePlan) return true;
  return query_.WherePlan->CandidateRowPasses(Context(record));
}

// The plan text is written as the steps run, so their order also shapes the plan. WHERE is applied
// in two passes with the join ordering between them, and both are done before the cursor or the
// walk is started.
void TSelectRowSource::StartScan() {
  TWherePlan& where = *query_.WherePlan;
  TPlanWriter plan(query_.Owner->PlanEntries());
  where.ResultIsLive = false;
  where.Reset();
  rowsRead_ = 0;
  if (walk_) walk_->Stop();
  if (query_.HasWhere) {
    where.WriteHeader(plan);
    where.Apply(1, plan);
  }
  if (query_.JoinPlan) {
    query_.JoinPlan->ResetEntries();
    // An index giving the ORDER BY order keeps its table as the driver.
    if (!query_.OrderByIndexMatched) query_.JoinPlan->OrderJoins(plan);
    else query_.JoinPlan->CombinedOptimizeLevel();
  }
  if (query_.HasWhere) where.Apply(0, plan);
  where.WriteScanExpression(plan);
  if (query_.JoinPlan) query_.JoinPlan->WriteJoinExecution(plan);
  TSourceTable* first = query_.FirstSourceTable();
  // A condition without columns that is false leaves no candidate row.
  scanning_ = !where.NoCandidateRows(Context(nullptr));
  if (query_.JoinPlan) {
    if (!walk_) walk_ = std::make_unique<TJoinRowWalk>(query_, *query_.JoinPlan, *this);
    walk_->Start();
    return;
  }
  first->Cursor->SetToBegin();
}

const uint8_t* TSelectRowSource::CurrentRecord(const TSourceTable& table) const {
  return walk_ ? walk_->RowOf(table) : nullptr;
}

bool TSelectRowSource::NextRow(std::vector<uint8_t>& record) {
  while (NextCandidate(record))
    if (CandidatePasses(record)) return true;
  return false;
}

bool TSelectRowSource::NextCandidate(std::vector<uint8_t>& record) {
  if (!scanning_) return false;
  TSourceTable* first = query_.FirstSourceTable();
  if (walk_ && query_.JoinPlan) {
    if (!walk_->Next()) {
      scanning_ = false;
      return false;
    }
    ++rowsRead_;
    record.assign(first->RecordBuffer.begin(), first->RecordBuffer.end());
    return true;
  }
  // The cursor writes straight into record, so the caller must have sized it for a whole record;
  // the join branch above resizes it itself. Any result but kReadOk ends the scan.
  if (first->Cursor->GetNextRecord(record.data()) != TDataCursor::kReadOk) {
    scanning_ = false;
    return false;
  }
  ++rowsRead_;
  return true;
}

bool TSelectRowSource::CandidatePasses(const std::vector<uint8_t>& record) {
  // A combination of joined rows is read from each table's own row.
  return RowQualifies(walk_ && query_.JoinPlan ? nullptr : record.data());
}

// Applies WHERE in a single pass and starts no scan, so scanning_ and rowsRead_ stay as they were.
void TSelectRowSource::ApplyToLiveCursor() {
  TWherePlan& where = *query_.WherePlan;
  TPlanWriter plan(query_.Owner->PlanEntries());
  where.ResultIsLive = true;
  where.Reset();
  if (query_.HasWhere) {
    where.WriteHeader(plan);
    where.Apply(0, plan);
  }
}

bool TSelectRowSource::TextSearch(void* source, uint16_t, const std::string& columnName, std::string_view words,
                                  std::string_view value) {
  return source != nullptr && static_cast<TDataCursor*>(source)->TextSearch(columnName, words, value);
}

int32_t TSelectRowSource::TextOccurs(void* source, uint16_t, const std::string& columnName, std::string_view words,
                                     std::string_view value) {
  return source != nullptr ? static_cast<TDataCursor*>(source)->TextOccurs(columnName, words, value) : 0;
}

int32_t TSelectRowSource::LastAutoIncValue(void* source) {
  // LASTAUTOINC and IDENT_CURRENT name a table of their own.
  auto* table = static_cast<TSourceTable*>(source);
  // The pointer is matched against the known tables before it is used; an unknown or unopened
  // table gives 0.
  for (const auto& t : query_.FunctionSourceTables)
    if (t.get() == table && t->Cursor) {
      t->Cursor->Refresh();
      return static_cast<int32_t>(t->Cursor->DataFile().GetLastAutoIncValue());
    }
  return 0;
}

int64_t TSelectRowSource::RunSubQuery(TDataQuery* subQuery, TExpToken& inToken) {
  return query_.RunSubQuery(subQuery, inToken);
}

// source may be a cursor, as LookupColumn stores in column tokens, or a source table, as
// LastAutoIncValue receives. No match gives an empty name.
std::string TSelectRowSource::SourceTableName(void* source) {
  for (const auto& t : query_.SourceTables)
    if (t->Cursor.get() == source || t.get() == source) return t->TableName;
  for (const auto& t : query_.FunctionSourceTables)
    if (t.get() == source) return t->TableName;
  return std::string();
}

void TSelectRowSource::CallCustomFunction(const TExpressionFunctionCall& call,
                                          std::optional<std::vector<uint8_t>>& result) {
  CallEngineFunction(call, result);
}

}  // namespace brdb
