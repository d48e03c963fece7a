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
#include "engine/sql/query/where_plan.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"

namespace brdb {

TSelectRowSource::TSelectRowSource(TDataQuery& query) : query_(query) {}

TSelectRowSource::~TSelectRowSource() = default;

void TSelectRowSource::BindTables() {
  tableFields_.clear();
  for (const auto& table : query_.SourceTables) {
    std::vector<TFieldDefinition> fields;
    if (table->Cursor)
      for (int32_t i = 1; i <= table->Cursor->GetFieldCount(); ++i) fields.push_back(table->Cursor->GetFieldDefinition(i));
    fields.push_back(MakeRecordIDDefinition());
    fields.push_back(MakeRecordHashDefinition());
    tableFields_.push_back(std::move(fields));
  }
}

void TSelectRowSource::Prepare() {
  query_.WherePlan = std::make_unique<TWherePlan>(query_);
  query_.WherePlan->Services = this;
  query_.WherePlan->RecordColumns = this;
  if (!query_.HasWhere || !query_.WhereCondition || !query_.SubQueries.empty()) return;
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
  for (size_t t = 0; t < query_.SourceTables.size() && t < tableFields_.size(); ++t) {
    if (query_.SourceTables[t].get() != &table) continue;
    for (const TFieldDefinition& f : tableFields_[t])
      if (f.FieldNumber == number) return &f;
  }
  return nullptr;
}

TSourceTable* TSelectRowSource::TableOfSource(const void* source) const {
  for (const auto& table : query_.SourceTables)
    if (table->Cursor.get() == source) return table.get();
  return query_.FirstSourceTable();
}

bool TSelectRowSource::LookupColumn(TExpToken& token) {
  // "RecordID" and "RecordHash" are the system fields of every table.
  auto find = [&](TSourceTable& table) -> const TFieldDefinition* {
    for (size_t t = 0; t < query_.SourceTables.size() && t < tableFields_.size(); ++t) {
      if (query_.SourceTables[t].get() != &table) continue;
      for (const TFieldDefinition& f : tableFields_[t])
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
    for (const auto& table : query_.SourceTables) {
      f = find(*table);
      if (f) {
        owner = table.get();
        break;
      }
    }
  }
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
  if (f == nullptr || r == nullptr)
    query_.Owner->RaiseExecutionError("Internal error: column " + column.Name + " cannot be read");
  if (f->DataType == kTypeBlob) {
    table->Cursor->ReadBlobColumn(*f, r, column);
    return;
  }
  if (f->FieldNumber == kRecordIDFieldNumber || f->FieldNumber == kRecordHashFieldNumber) {
    column.SetDataSize(f->PhysicalSize);
    std::memcpy(column.Value(), r + f->Offset, f->PhysicalSize);
    column.IsNull = false;
    return;
  }
  column.IsNull = r[f->Offset] == 0;
  const uint8_t* value = r + f->Offset + 1;
  if (f->DataType == kTypeString) {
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
  TSourceTable* first = query_.FirstSourceTable();
  uint32_t locale = first && first->Cursor ? first->Cursor->GetLocaleId() : 0;
  if (query_.LocaleGiven) locale = query_.LocaleId;
  return TEvaluationContext{record, this, locale, this};
}

bool TSelectRowSource::RowQualifies(const uint8_t* record) {
  if (!query_.WherePlan) return true;
  return query_.WherePlan->CandidateRowPasses(Context(record));
}

void TSelectRowSource::StartScan() {
  TSourceTable* first = query_.FirstSourceTable();
  TWherePlan& where = *query_.WherePlan;
  TPlanWriter plan(query_.Owner->PlanEntries());
  where.ResultIsLive = false;
  where.Reset();
  rowsRead_ = 0;
  if (query_.HasWhere) {
    where.WriteHeader(plan);
    where.Apply(1, plan);
    where.Apply(0, plan);
  }
  where.WriteScanExpression(plan);
  first->Cursor->SetToBegin();
  // A condition without columns that is false leaves no candidate row.
  scanning_ = !where.NoCandidateRows(Context(nullptr));
}

bool TSelectRowSource::NextRow(std::vector<uint8_t>& record) {
  while (NextCandidate(record))
    if (RowQualifies(record.data())) return true;
  return false;
}

bool TSelectRowSource::NextCandidate(std::vector<uint8_t>& record) {
  if (!scanning_) return false;
  TDataCursor& cursor = *query_.FirstSourceTable()->Cursor;
  if (cursor.GetNextRecord(record.data()) != TDataCursor::kReadOk) {
    scanning_ = false;
    return false;
  }
  ++rowsRead_;
  return true;
}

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
  for (const auto& t : query_.FunctionSourceTables)
    if (t.get() == table && t->Cursor) {
      t->Cursor->Refresh();
      return static_cast<int32_t>(t->Cursor->DataFile().GetLastAutoIncValue());
    }
  return 0;
}

std::string TSelectRowSource::SourceTableName(void* source) {
  for (const auto& t : query_.SourceTables)
    if (t->Cursor.get() == source || t.get() == source) return t->TableName;
  for (const auto& t : query_.FunctionSourceTables)
    if (t.get() == source) return t->TableName;
  return std::string();
}

void TSelectRowSource::CallCustomFunction(const TExpressionFunctionCall& call,
                                          std::optional<std::vector<uint8_t>>& result) {
  result.reset();
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) return;
  TCustomFunctionCall c;
  c.Name = call.Name;
  c.ParameterCount = call.ParameterCount;
  c.Parameters = call.Parameters;
  c.ParameterBuffer = call.ParameterBuffer;
  c.ParameterBufferSize = call.ParameterBufferSize;
  c.ResultType = call.ResultType;
  engine->DoCustomFunction(c, result);
}

}  // namespace brdb
