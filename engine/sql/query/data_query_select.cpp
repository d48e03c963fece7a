// SELECT over one table: the select list turned into typed and named
// result columns, ORDER BY and DISTINCT resolved against them, the choice
// between a live result (the source table's own cursor with the columns
// laid over it) and a canned one (a result table filled row by row), the
// result table's structure, and the plain and DISTINCT generation loops
// with TOP, the row limit, progress and cancelling.
//
// The rows themselves come from TSelectRowSource (the source table's rows
// that satisfy WHERE); nothing here looks at the WHERE clause.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_text.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/value_conversion.h"
#include "engine/sql/exec/distinct_rows.h"
#include "engine/sql/exec/result_store.h"
#include "engine/sql/exec/row_key.h"
#include "engine/sql/exec/set_rows.h"
#include "engine/sql/exec/top_rows.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/join_plan.h"
#include "engine/sql/query/kept_result_tables.h"
#include "engine/sql/query/result_rows.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/sql/query/where_plan.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace brdb {
namespace {

constexpr size_t kMaxResultColumns = 1024;
constexpr size_t kMaxOrderByColumns = 1024;
constexpr size_t kMaxResultNameLength = 60;
constexpr int32_t kMaxResultStringSize = 513;  // 512 characters and the terminator
constexpr int32_t kMaxResultBytesSize = 512;
constexpr size_t kMaxPrimaryOrderColumns = 127;

bool IsAggregateOp(uint8_t op) { return op >= opcode::Sum && op <= opcode::StdDev; }

bool IsAggregateNode(const TExpToken* t) {
  return t != nullptr && t->Kind == tokkind::Function && IsAggregateOp(t->OpCode);
}

bool IsSystemField(uint16_t number) {
  return number == kRecordIDFieldNumber || number == kRecordHashFieldNumber;
}

// True when the tree refers to a column outside every aggregate.
bool HasColumnOutsideAggregates(const TExpToken* t) {
  if (t == nullptr || IsAggregateNode(t)) return false;
  if (t->Kind == tokkind::Column) return true;
  if (HasColumnOutsideAggregates(t->Left) || HasColumnOutsideAggregates(t->Right)) return true;
  for (const TExpToken* a : t->Arguments)
    if (HasColumnOutsideAggregates(a)) return true;
  return false;
}

std::string AggregatePrefix(uint8_t op) {
  switch (op) {
    case opcode::Sum: return "Sum Of ";
    case opcode::RunSum: return "Running Sum Of ";
    case opcode::Min: return "Min Of ";
    case opcode::Max: return "Max Of ";
    case opcode::Avg: return "Average Of ";
    case opcode::StdDev: return "StdDev Of ";
    default: return "Count Of ";
  }
}

std::string LastCharacters(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// Stores an evaluated value into field fieldNo of a result row, converted
// to the field's type; a value that does not convert is stored as NULL.
void StoreValue(TDataCursor& cursor, uint16_t fieldNo, uint8_t* row, TExpToken& value) {
  const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNo);
  if (value.IsNull || value.DataType == 0) {
    cursor.SetFieldData(fieldNo, row, nullptr);
    return;
  }
  if (f.DataType == kTypeBlob) {
    std::string bytes;
    if (value.DataType == kTypeString || (value.DataType == kTypeBlob && value.SubType == kSubTypeMemo))
      bytes = value.GetStringValue();
    else
      bytes.assign(reinterpret_cast<const char*>(value.Value()),
                   static_cast<size_t>(std::max(0, std::min(value.DataSize, value.ValueCapacity()))));
    cursor.OpenBlob(fieldNo, row, {.Mode = kBlobReadWrite});
    if (!bytes.empty())
      cursor.PutBlob(fieldNo, row, 0, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    return;
  }
  const size_t have = static_cast<size_t>(std::clamp(value.DataSize, 0, value.ValueCapacity()));
  size_t capacity = std::max<size_t>({have, f.PhysicalSize, kConvertScratchSize}) + 1;
  std::vector<uint8_t> buffer(capacity, 0);
  std::memcpy(buffer.data(), value.Value(), have);
  bool ok = true;
  if (value.DataType != f.DataType || (f.DataType == kTypeBCD && value.Scale != f.Scale)) {
    uint16_t sourceSize = static_cast<uint16_t>(std::min<size_t>(have, 0xFFFF));
    ok = ConvertFieldValue(value.DataType, sourceSize, value.Scale, f.DataType, f.PhysicalSize, f.Scale,
                           buffer.data(), buffer.size());
  } else if (f.DataType == kTypeString && have > f.PhysicalSize) {
    // A longer text keeps what the column holds.
    buffer[f.PhysicalSize > 0 ? f.PhysicalSize - 1 : 0] = 0;
  }
  cursor.SetFieldData(fieldNo, row, ok ? buffer.data() : nullptr);
}

// The origin of a field as an open lays it into the field's cursor area:
// table and column name (at 486), source field number (587) and the
// database (591), each text a length byte and up to 100 bytes.
constexpr size_t kOriginText = 486 - 480, kOriginDatabase = 591 - 480, kOriginTextSize = 101;

// Gives a result field the origin texts of the source field it copies;
// its own source field number (its place in the result) stays.
void CopyOriginTexts(TFieldDefinition& to, const TFieldDefinition& from) {
  for (size_t at : {kOriginText, kOriginDatabase})
    std::copy_n(from.CursorArea.begin() + static_cast<std::ptrdiff_t>(at), kOriginTextSize,
                to.CursorArea.begin() + static_cast<std::ptrdiff_t>(at));
}

// Removes a password added for the creation of a table on every way out.
class TPasswordScope {
 public:
  TPasswordScope(TDataSession& session, const std::string& password, bool add)
      : session_(session), password_(password), added_(add) {
    if (added_) session_.AddPassword(password_);
  }
  ~TPasswordScope() {
    try {
      if (added_) session_.RemovePassword(password_);
    } catch (...) {
    }
  }
  TPasswordScope(const TPasswordScope&) = delete;
  TPasswordScope& operator=(const TPasswordScope&) = delete;

 private:
  TDataSession& session_;
  std::string password_;
  bool added_;
};

}  // namespace

TDataCursor* TDataQuery::GetResultCursor() const {
  if (StatementKind != stmtkind::Select) return nullptr;
  if (ResultIsSourceCursor) {
    TSourceTable* first = FirstSourceTable();
    return first ? first->Cursor.get() : nullptr;
  }
  return ResultCursor.get();
}

void TDataQuery::SaveResultToTable(const std::string& databaseName, const std::string& tableName,
                                   bool withProgress) {
  TDataCursor* result = GetResultCursor();
  if (result == nullptr || !Executed) Owner->RaiseExecutionError("Internal error: there is no result to save");
  bool progress = withProgress && Owner->HasProgressCallback();
  if (progress)
    result->SetProgressCallback(Owner, [](void* owner, int32_t percent) {
      static_cast<IQueryOwner*>(owner)->ReportProgress(percent);
    });
  // A canned result without INTO lives in the in-memory database, but
  // belongs to the session's private directory: that is where a copy
  // without a database of its own goes.
  std::string target = databaseName;
  if (TrimBlanks(target).empty() && !ResultIsSourceCursor && TargetName.empty() && ResultDatabase.Get() != nullptr &&
      ResultDatabase.Get()->IsInMemory()) {
    TDataDirectory* own = Owner->OwnerDatabase();
    const std::string dir = own != nullptr ? own->Session().GetPrivateDir() : std::string();
    if (!dir.empty()) target = StripTrailingPathDelimiters(dir);
  }
  try {
    result->CopyTable(target, tableName, true);
  } catch (...) {
    if (progress) result->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  if (progress) result->SetProgressCallback(nullptr, nullptr);
}

// --- Preparation -------------------------------------------------------------------------

void TDataQuery::PrepareSelect() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  RowSource = std::make_unique<TSelectRowSource>(*this);
  if (Identity) {
    CreateResultTable();
    return;
  }
  if (HasGroupBy) Distinct = false;
  OpenSourceTables();
  if (!LocaleGiven)
    if (TSourceTable* first = FirstSourceTable(); first && first->Cursor) LocaleId = first->Cursor->GetLocaleId();
  RowSource->BindTables();
  PrepareResultColumns();
  PrepareAggregates();

  if (!HasGroupBy) {
    if (HasHaving)
      verifier.RaiseTokenError(HavingCondition.get(), "A GROUP BY clause must exist in order to use the HAVING clause");
    AggregateOnly = HasAggregates && !HasColumnsOutsideAggregates;
  }
  if (HasGroupBy) CheckGroupByColumns();
  if (HasHaving) PrepareHaving();
  if (HasOrderBy) CheckOrderByColumns();
  MatchOrderByIndex();

  if (!NotRunnable.empty()) {
    if (ParentQuery == nullptr) Owner->RaiseExecutionError("Internal error: " + NotRunnable);
    return;
  }

  if (CanBeLive()) {
    ResultIsLive = ResultIsSourceCursor = true;
    RowSource->Prepare();
    // The index is chosen while the cursor still has the table's own
    // fields, whose numbers its key fields name.
    TDataCursor& cursor = *FirstSourceTable()->Cursor;
    if (SubQueryKind == subquerykind::InCondition || SetOperation != setop::None)
      cursor.SetCurrentIndex(kNaturalOrder);
    else
      cursor.SetCurrentIndex(OrderByIndexMatched ? OrderByIndexNo : 0);
    InstallLiveColumns();
    OpenIdentityTables();
    return;
  }
  ResultIsLive = ResultIsSourceCursor = false;
  AllocSourceBuffers();
  if (TopCount < 0) OrderByIndexMatched = false;
  if (SourceTables.size() > 1) {
    // The order of joined rows comes from the result table.
    OrderByIndexMatched = false;
    JoinPlan = std::make_unique<TJoinPlan>(*this);
    JoinPlan->BuildTree();
  }
  RowSource->Prepare();
  if (JoinPlan) JoinPlan->FinishTree();
  if (Distinct) CheckDistinctColumns();
  if (AggregateOnly) CheckIndexAggregate();
  CreateResultTable();
  OpenIdentityTables();
}

void TDataQuery::OpenIdentityTables() {
  // The tables LASTAUTOINC and IDENT_CURRENT name are known once every
  // expression was verified; they are only read.
  for (auto& table : FunctionSourceTables) {
    if (table->Cursor) continue;
    TDataDirectory* own = Owner->OwnerDatabase();
    bool ownDatabase = CompareShortText(table->DatabaseName, Owner->DefaultDatabaseName()) == 0;
    table->Database.Open(*own, ownDatabase ? std::string() : table->DatabaseName);
    auto cursor = std::make_unique<TDataCursor>(*table->Database.Get());
    TCursorOpenOptions options;
    options.ReadOnly = true;
    cursor->SetOpenOptions(options);
    cursor->SetTableName(table->TableName);
    cursor->OpenCursor();
    table->Cursor = std::move(cursor);
  }
}

void TDataQuery::PrepareResultColumns() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  // "*" and "t.*" become the columns of the tables, in the order the
  // tables were named.
  std::vector<std::unique_ptr<TResultField>> columns;
  for (auto& column : ResultFields) {
    TExpToken* e = column->Expression.get();
    bool star = e && e->Kind == tokkind::Column && e->Name == "*";
    if (!star) {
      columns.push_back(std::move(column));
      continue;
    }
    if (!column->AliasFollowsName)
      verifier.RaiseTokenError(column->AliasToken ? column->AliasToken.get() : e,
                               "Invalid use of column correlation name " + column->Alias);
    std::vector<TSourceTable*> tables;
    if (!e->TableName.empty()) {
      TSourceTable* table = FindSourceTable(e->TableName);
      if (!table) verifier.RaiseExpected(e, "column name");
      tables.push_back(table);
    } else {
      for (auto& table : SourceTables) tables.push_back(table.get());
      std::stable_sort(tables.begin(), tables.end(), LessBySequenceNo);
    }
    for (TSourceTable* table : tables) {
      if (!table->Cursor) continue;
      for (int32_t i = 1; i <= table->Cursor->GetFieldCount(); ++i) {
        const TFieldDefinition& f = table->Cursor->GetFieldDefinition(i);
        auto item = std::make_unique<TResultField>(this);
        item->ColumnName = f.Name;
        item->TableName = table->CorrelationName;
        item->Alias = f.Name;
        item->ExpressionText = f.Name;
        auto* token = new TExpToken();
        token->Kind = tokkind::Column;
        token->Name = f.Name;
        token->TableName = table->CorrelationName;
        token->Line = e->Line;
        token->Column = e->Column;
        token->Query = this;
        item->Expression.reset(token);
        columns.push_back(std::move(item));
      }
    }
  }
  ResultFields = std::move(columns);
  if (ResultFields.size() > kMaxResultColumns)
    verifier.RaiseTokenError(ResultFields[kMaxResultColumns]->Expression.get(),
                             "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") exceeded");

  // The lookup owner is the query: the verifier hands it on as the query
  // that LASTAUTOINC and IDENT_CURRENT tables belong to.
  verifier.SetColumnLookup(this, [](void* owner, TExpToken& t) {
    return static_cast<TDataQuery*>(owner)->RowSource->LookupColumn(t);
  });
  for (auto& column : ResultFields) TypeResultColumn(*column);

  TResultField* firstAggregate = nullptr;
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& column = *ResultFields[i];
    if (column.Aggregate) {
      HasAggregates = true;
      if (!firstAggregate) firstAggregate = &column;
    } else if (!column.Calculated || HasColumnOutsideAggregates(column.Expression.get())) {
      HasColumnsOutsideAggregates = true;
    }
    if (column.ContainsAggregates) {
      HasAggregates = true;
      if (!firstAggregate) firstAggregate = &column;
    }
    column.ResultNo = static_cast<uint16_t>(i + 1);
    column.Alias = MakeResultColumnName(column, i);
  }
  if (HasAggregates && HasColumnsOutsideAggregates && !HasGroupBy)
    verifier.RaiseTokenError(firstAggregate->Expression.get(),
                             "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  if (SubQueryKind == subquerykind::InCondition && ResultFields.size() > 1)
    verifier.RaiseTokenError(ResultFields[1]->Expression.get(),
                             "The number of columns in an IN sub-query cannot be more than 1");
  CheckSetMemberColumns();
}

void TDataQuery::TypeResultColumn(TResultField& column) {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  TExpToken* e = column.Expression.get();
  bool aggregate = IsAggregateNode(e);
  TExpToken* argument = aggregate ? e->GetArgument(0) : nullptr;
  if (aggregate) {
    column.Aggregate = true;
    column.AggregateKind = e->OpCode;
    column.Calculated = true;
    column.CountAll = e->OpCode == opcode::Count && argument && argument->Kind == tokkind::Column &&
                      argument->Name == "*";
  } else if (ContainsAggregate(e)) {
    column.ContainsAggregates = true;
    column.Calculated = true;
    CalculatedColumns = true;
    AggregateExpressions = true;
  } else if (column.Calculated) {
    CalculatedColumns = true;
  }
  verifier.Verify(e, false, true);

  if (column.CountAll) {
    // COUNT(*) counts rows of the first (or named) table, bound to its first field.
    TSourceTable* table = argument->TableName.empty() ? FirstSourceTable() : FindSourceTable(argument->TableName);
    if (!table) verifier.RaiseExpected(argument, "column name");
    column.SourceTable = table;
    column.FieldNo = 1;
    column.TableName = table->CorrelationName;
  } else if (!column.Calculated || (aggregate && argument && argument->Kind == tokkind::Column)) {
    const TExpToken* c = aggregate ? argument : e;
    for (auto& table : SourceTables)
      if (table->Cursor.get() == c->Source) column.SourceTable = table.get();
    column.FieldNo = c->FieldNo;
    column.TableName = c->TableName;
    if (!aggregate) column.ColumnName = c->Name;
  }

  const TExpToken* value = aggregate && argument && !column.CountAll ? argument : e;
  column.ValueType = value->DataType;
  column.ValueSubType = value->SubType;
  column.ValueSize = std::min(value->DataSize, kMaxResultStringSize);
  column.ValueScale = value->Scale;
  column.ResultType = e->DataType;
  column.ResultSubType = e->SubType;
  column.ResultSize = e->DataSize;
  column.ResultScale = e->Scale;
  switch (column.ResultType) {
    case kTypeString:
      if (column.ResultSize <= 1) column.ResultSize = kMaxResultStringSize;
      column.ResultSize = std::min(column.ResultSize, kMaxResultStringSize);
      break;
    case kTypeBytes:
    case kTypeVarBytes:
      if (column.ResultSize > kMaxResultBytesSize)
        verifier.RaiseTokenError(e, "Maximum field size (" + std::to_string(kMaxResultBytesSize) +
                                        ") exceeded for column expression " + column.ExpressionText);
      if (column.ResultSize == 0) column.ResultSize = kMaxResultBytesSize;
      break;
    case kTypeBlob:
      HasBlobColumns = true;
      if (column.Calculated) CalculatedBlobColumn = true;
      break;
    default:
      if (column.ResultType == 0) verifier.RaiseTokenError(e, "Invalid column expression");
  }
}

std::string TDataQuery::MakeResultColumnName(const TResultField& column, size_t position) const {
  std::string base;
  if (!column.AliasFollowsName) {
    base = LastCharacters(column.Alias, kMaxResultNameLength);
  } else if (column.Aggregate && column.AggregateKind != 0) {
    const TExpToken* argument = column.Expression->GetArgument(0);
    if (column.CountAll) base = "Count Of *";
    else if (argument && argument->Kind == tokkind::Column) base = AggregatePrefix(column.AggregateKind) + argument->Name;
    else base = AggregatePrefix(column.AggregateKind) + "Expr";
  } else if (!column.Calculated) {
    base = column.ColumnName;
  } else {
    base = "Expression";
  }
  std::string name = base;
  for (int32_t counter = 0;;) {
    bool clash = CompareShortText(name, "RecordID") == 0 || CompareShortText(name, "RecordHash") == 0;
    for (size_t j = 0; j < position && !clash; ++j)
      if (CompareShortText(ResultFields[j]->Alias, name) == 0) clash = true;
    if (!clash) return name;
    std::string suffix = "_" + std::to_string(++counter);
    std::string cut = base;
    if (cut.size() + suffix.size() > kMaxResultNameLength) cut = LastCharacters(cut, kMaxResultNameLength - suffix.size());
    name = cut + suffix;
  }
}

int32_t TDataQuery::FindResultColumn(bool includeAggregates, const std::string& name,
                                     const std::string& tableName) const {
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    const TResultField& column = *ResultFields[i];
    bool columnAllowed = (includeAggregates || !column.Aggregate) && !column.Calculated;
    if (!tableName.empty()) {
      if (columnAllowed && CompareShortText(column.TableName, tableName) == 0 &&
          CompareShortText(column.ColumnName, name) == 0)
        return static_cast<int32_t>(i + 1);
    } else if ((columnAllowed && CompareShortText(column.ColumnName, name) == 0) ||
               CompareShortText(column.Alias, name) == 0) {
      return static_cast<int32_t>(i + 1);
    }
  }
  return 0;
}

int32_t TDataQuery::ResolveClauseColumn(TExpToken* e, int32_t columnNo, const std::string& columnName,
                                        const std::string& tableName, const std::string& clause) const {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  const bool byNumber = columnNo != 0;
  int32_t n = 0;
  if (byNumber) {
    if (columnNo < 1 || columnNo > static_cast<int32_t>(ResultFields.size())) verifier.RaiseExpected(e, "column number");
    n = columnNo;
  } else {
    n = FindResultColumn(false, columnName, tableName);
    if (n == 0) verifier.RaiseExpected(e, "column name");
  }
  if (ResultFields[static_cast<size_t>(n - 1)]->ResultType == kTypeBlob)
    verifier.RaiseTokenError(e, "Invalid " + clause + (byNumber ? " BLOB column number" : " BLOB column name"));
  return n;
}

void TDataQuery::CheckOrderByColumns() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  if (OrderByFields.size() > kMaxOrderByColumns)
    verifier.RaiseTokenError(OrderByFields[kMaxOrderByColumns]->Expression.get(),
                             "Maximum number of ORDER BY columns (" + std::to_string(kMaxOrderByColumns) + ") exceeded");
  for (auto& item : OrderByFields)
    item->ResultNo =
        ResolveClauseColumn(item->Expression.get(), item->ColumnNo, item->ColumnName, item->TableName, "ORDER BY");
}

void TDataQuery::CheckDistinctColumns() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  if (ResultFields.size() > kMaxResultColumns)
    verifier.RaiseTokenError(ResultFields[kMaxResultColumns]->Expression.get(),
                             "Maximum number of DISTINCT columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
  for (auto& column : ResultFields)
    if (column->ResultType == kTypeBlob) verifier.RaiseTokenError(column->Expression.get(), "Invalid DISTINCT BLOB column");
}

void TDataQuery::CheckSetMemberColumns() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  for (auto& member : SetMembers) {
    size_t mine = ResultFields.size(), theirs = member->ResultFields.size();
    if (theirs == 0) continue;  // not prepared as a SELECT
    if (mine != theirs) {
      TExpToken* at = theirs > mine ? member->ResultFields[mine]->Expression.get()
                                    : member->ResultFields.back()->Expression.get();
      verifier.RaiseTokenError(
          at, "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match");
    }
    bool all = member->SetOperation == setop::UnionAll || member->SetOperation == setop::IntersectAll ||
               member->SetOperation == setop::ExceptAll;
    for (size_t i = 0; i < mine; ++i) {
      TResultField& a = *ResultFields[i];
      TResultField& b = *member->ResultFields[i];
      if (!all && (a.ResultType == kTypeBlob || b.ResultType == kTypeBlob))
        verifier.RaiseTokenError(b.Expression.get(),
                                 "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause "
                                 "on queries containing BLOB columns");
      verifier.ExpectCompatibleTypes(a.Expression.get(), b.Expression.get(), true);
      if ((a.ResultType == kTypeBlob) != (b.ResultType == kTypeBlob))
        verifier.RaiseExpected(b.Expression.get(), a.ResultType == kTypeBlob ? "BLOB" : "non-BLOB");
    }
  }
}

bool TDataQuery::CanBeLive() const {
  if (!LiveAllowed || !TargetName.empty() || Distinct || HasJoins || SourceTables.size() != 1) return false;
  if (HasGroupBy || AggregateOnly || HasAggregates || HasHaving) return false;
  if (HasOrderBy && (!OrderByIndexMatched || OrderByCalculated)) return false;
  if (CalculatedBlobColumn || TopCount >= 0 || !SetMembers.empty() || SetOperation != setop::None) return false;
  if (!SubQueries.empty()) return false;
  // The system fields live in the record header, where no field of a
  // cursor's own list may lie.
  for (const auto& column : ResultFields)
    if (!column->Calculated && IsSystemField(column->FieldNo)) return false;
  // An IN sub-query's rows are kept in a table of their own (see
  // sub_query.cpp).
  if (SubQueryKind == subquerykind::InCondition) return false;
  if (SubQueryKind == subquerykind::InsertSource && ParentQuery) {
    const TSourceTable* target = ParentQuery->FirstSourceTable();
    const TSourceTable* source = FirstSourceTable();
    if (target && source && CompareShortText(target->DatabaseName, source->DatabaseName) == 0 &&
        CompareShortText(target->TableName, source->TableName) == 0)
      return false;
  }
  return true;
}

void TDataQuery::MatchOrderByIndex() {
  OrderByIndexMatched = false;
  OrderByIndexNo = 0;
  OrderByCalculated = false;
  OrderByPrefixIndexNo = -1;
  OrderByPrefixFields = 0;
  if (!HasOrderBy) return;
  TSourceTable* first = FirstSourceTable();
  TIndexDescriptor wanted;
  size_t n = 0;
  for (const auto& item : OrderByFields) {
    if (item->ResultNo < 1 || item->ResultNo > static_cast<int32_t>(ResultFields.size())) return;
    const TResultField& column = *ResultFields[static_cast<size_t>(item->ResultNo - 1)];
    if (column.Calculated) {
      OrderByCalculated = true;
      return;
    }
    if (column.SourceTable != first || n >= kMaxIndexKeyFields) return;
    wanted.KeyFields[n] = column.FieldNo;
    wanted.DescendingFields[n] = item->Descending ? 1 : 0;
    if (item->Descending) wanted.Descending = 1;
    ++n;
  }
  if (!SetMembers.empty() || SetOperation != setop::None || !first || !first->Cursor) return;
  wanted.KeyFieldCount = static_cast<uint8_t>(n);
  wanted.CaseInsensitive = OrderByNoCase ? 1 : 0;
  TDataCursor& cursor = *first->Cursor;
  for (int32_t i = 0; i < cursor.IndexCount(); ++i) {
    TIndexDescriptor index = cursor.GetIndexDefinition(i);
    if (index.IsEmpty()) continue;
    // The implicit order of an IN sub-query takes an index of either case.
    if (ImplicitOrderBy) wanted.CaseInsensitive = index.CaseInsensitive;
    if (cursor.IndexMatchesFields(wanted, index, true, true)) {
      OrderByIndexMatched = true;
      OrderByIndexNo = i;
      return;
    }
  }
  if (TopCount < 0 || ImplicitOrderBy || SourceTables.size() != 1) return;
  // The longest leading part of the ORDER BY that an index starts with.
  for (size_t j = n - 1; j >= 1; --j) {
    TIndexDescriptor prefix = wanted;
    prefix.KeyFieldCount = static_cast<uint8_t>(j);
    prefix.Descending = 0;
    for (size_t k = 0; k < j; ++k)
      if (prefix.DescendingFields[k]) prefix.Descending = 1;
    for (int32_t i = 0; i < cursor.IndexCount(); ++i) {
      TIndexDescriptor index = cursor.GetIndexDefinition(i);
      if (index.IsEmpty() || index.FullText != 0) continue;
      if (cursor.IndexMatchesFields(prefix, index, true, true)) {
        OrderByPrefixIndexNo = i;
        OrderByPrefixFields = static_cast<int>(j);
        return;
      }
    }
  }
}

void TDataQuery::InstallLiveColumns() {
  TSourceTable* first = FirstSourceTable();
  TDataCursor& cursor = *first->Cursor;
  std::vector<TFieldDefinition> defs;
  std::vector<TokenTreePtr> expressions;
  for (const auto& column : ResultFields) {
    TFieldDefinition f;
    if (!column->Calculated) {
      f = cursor.GetFieldDefinition(column->FieldNo);
      expressions.emplace_back(nullptr);
    } else {
      f.DataType = column->ResultType;
      f.SubType = column->ResultSubType;
      if (column->ResultType == kTypeString) f.Size = static_cast<uint16_t>(std::max(column->ResultSize - 1, 1));
      if (column->ResultType == kTypeBytes || column->ResultType == kTypeVarBytes)
        f.Size = static_cast<uint16_t>(column->ResultSize);
      if (column->ResultType == kTypeBCD) f.Scale = column->ResultScale;
      f.PhysicalSize = static_cast<uint16_t>(ComputePhysicalSize(f));
      f.PhysicalScale = f.Scale;
      expressions.emplace_back(CopyTokenTree(column->Expression.get()));
    }
    f.FieldNumber = column->ResultNo;
    f.Name = column->Alias;
    defs.push_back(std::move(f));
  }
  cursor.SetCursorFieldDefinitions(std::move(defs), std::move(expressions));
}

void TDataQuery::CreateResultTable() {
  TDataDirectory* own = Owner->OwnerDatabase();
  if (!own) Owner->RaiseExecutionError("Internal error: the statement has no database");
  bool temporary = TargetName.empty();
  if (temporary) {
    // Beyond the session's result budget the result's files move to
    // temporary files in the private directory (exec/result_store.h).
    ResultKeep.reset();
    ResultCursor.reset();
    ResultDatabase.Open(*own, "Memory");
  } else {
    OpenResultTarget(TargetName);
  }

  std::vector<TFieldDefinition> fields;
  std::vector<TIndexDescriptor> indexes;
  // Per result field, the source field whose origin it shows (plain
  // columns only). Stored definitions carry no cursor state, so the
  // origins are laid over the opened result.
  std::vector<std::pair<uint16_t, TFieldDefinition>> origins;
  if (Identity) {
    TFieldDefinition f;
    f.FieldNumber = 1;
    f.Name = "Identity";
    f.DataType = kTypeInteger;
    fields.push_back(f);
  }
  for (const auto& column : ResultFields) {
    TFieldDefinition f;
    const TFieldDefinition* source = nullptr;
    if (!column->Calculated && column->SourceTable && column->SourceTable->Cursor && !IsSystemField(column->FieldNo))
      source = &column->SourceTable->Cursor->GetFieldDefinition(column->FieldNo);
    if (source) {
      f = *source;
      origins.emplace_back(column->ResultNo, *source);
    } else {
      f.DataType = column->ResultType;
      f.SubType = column->ResultSubType;
      if (column->ResultType == kTypeString) f.Size = static_cast<uint16_t>(std::max(column->ResultSize - 1, 1));
      if (column->ResultType == kTypeBytes || column->ResultType == kTypeVarBytes)
        f.Size = static_cast<uint16_t>(column->ResultSize);
      if (column->ResultType == kTypeBCD) f.Scale = column->ResultScale;
      if (column->FieldNo == kRecordHashFieldNumber && !column->Calculated) {
        f.DataType = kTypeBytes;
        f.SubType = 0;
        f.Size = 16;
      }
      if (f.DataType == kTypeInteger && f.SubType == kSubTypeAutoInc) f.SubType = 0;
    }
    f.FieldNumber = column->ResultNo;
    f.Name = column->Alias;
    f.Description.clear();
    f.DefaultValue.clear();
    f.MinValue.clear();
    f.MaxValue.clear();
    f.CharCase = 0;
    f.Required = 0;
    f.Compression = 0;
    f.Offset = 0;
    f.CursorArea.fill(0);
    fields.push_back(std::move(f));
  }

  // The primary index gives the final order and ends with RecordID, so
  // that rows with equal keys all stay.
  TIndexDescriptor primary;
  primary.Unique = 1;
  primary.Compression = 3;
  size_t n = 0;
  if (HasOrderBy) {
    bool allDescending = true;
    for (const auto& item : OrderByFields) {
      if (n >= kMaxPrimaryOrderColumns) break;
      primary.KeyFields[n] = static_cast<uint16_t>(item->ResultNo);
      primary.DescendingFields[n] = item->Descending ? 1 : 0;
      allDescending = allDescending && item->Descending;
      ++n;
    }
    primary.CaseInsensitive = OrderByNoCase ? 1 : 0;
    primary.Descending = allDescending ? 1 : 0;
  } else if (HasGroupBy) {
    // Grouped rows come out in group order.
    for (const auto& item : GroupByFields) {
      if (n >= kMaxPrimaryOrderColumns) break;
      primary.KeyFields[n++] = static_cast<uint16_t>(item->ResultNo);
    }
  } else if (TSourceTable* first = FirstSourceTable(); first && first->Cursor && !Identity) {
    TIndexDescriptor own = first->Cursor->GetIndexDefinition(0);
    for (size_t k = 0; k < own.KeyFieldCount && n + 1 < kMaxIndexKeyFields; ++k) {
      for (const auto& column : ResultFields) {
        if (column->Calculated || column->SourceTable != first || column->FieldNo != own.KeyFields[k] ||
            IsSystemField(column->FieldNo))
          continue;
        primary.KeyFields[n] = column->ResultNo;
        primary.DescendingFields[n] = own.DescendingFields[k];
        if (own.DescendingFields[k]) primary.Descending = 1;
        ++n;
        break;
      }
    }
  }
  primary.KeyFields[n++] = kRecordIDFieldNumber;
  primary.KeyFieldCount = static_cast<uint8_t>(n);
  // DISTINCT needs no index of its own: the distinct operator passes only
  // the first row of each key (exec/distinct_rows.h).
  indexes.push_back(primary);

  TCreateTableArgs args;
  args.LocaleId = LocaleId;
  args.Encrypted = Encrypted;
  args.Password = Password;
  args.Fields = fields;
  args.Indexes = indexes;
  args.FullText = MakeFullTextDescriptor();
  args.IndexPageSize = CalcIndexPageSize(fields, indexes);
  // BLOB blocks as large as the largest of the statement's own and those
  // of the tables the columns come from.
  uint32_t blockSize = static_cast<uint32_t>(std::max(BlobBlockSize, 1));
  for (const auto& table : SourceTables) {
    bool used = false;
    for (const auto& column : ResultFields) used = used || column->SourceTable == table.get();
    if (!used || !table->Cursor) continue;
    std::array<uint8_t, kDataHeaderSize> image{};
    std::string password;
    table->Cursor->ReadTableHeader(image, password, 255);
    blockSize = std::max(blockSize, TDataHeader::Decode(image.data()).BlobBlockSize);
  }
  args.BlobBlockSize = blockSize;
  // A result table of this layout kept from an earlier statement is taken
  // as it is (kept_result_tables.h); an encrypted one is always made anew.
  TKeptResultTables* kept = temporary && !Encrypted ? TKeptResultTables::Of(*own) : nullptr;
  std::unique_ptr<TKeptResultKey> keep;
  if (kept) {
    keep = std::make_unique<TKeptResultKey>();
    keep->Layout = TKeptResultTables::Layout(args.Fields, args.Indexes, args.FullText, args.LocaleId,
                                              args.IndexPageSize, args.BlobBlockSize);
    if (std::unique_ptr<TDataCursor> taken = kept->Take(keep->Layout, *keep)) {
      ResultCursor = std::move(taken);
      ResultTableName = ResultCursor->GetTableName();
      ResultCursor->SetDisplayName("query (" + ResultTableName + ")");
      ResultCursor->SetCursorFieldDefinitions(keep->OpenFields, {});
      ResultCursor->SetCurrentIndex(0);
      ResultKeep = std::move(keep);
      LayOriginsOverResult(origins);
      return;
    }
  }
  if (temporary) {
    // A result without INTO is a table of the in-memory database under a
    // name of its own: no file is made or removed for it, and its memory
    // counts against the session's result budget.
    std::string name = ResultDatabase.Get()->GetUniqueTableName();
    ResultTableName = ExtractBareFileName(name, Owner->DataFileExtension());
    ResultCursor = std::make_unique<TDataCursor>(*ResultDatabase.Get());
    ResultCursor->SetTableName(ResultTableName);
    ResultCursor->SetDisplayName("query (" + ResultTableName + ")");
  }
  TCursorOpenOptions options;
  options.Exclusive = true;
  options.Temporary = temporary;
  options.SqlResult = true;
  ResultCursor->SetOpenOptions(options);
  {
    TDataSession& session = ResultDatabase.Get()->Session();
    TPasswordScope password(session, Password, Encrypted && !Password.empty() && !session.HasPassword(Password));
    ResultCursor->CreateTable(args);
  }
  ResultCursor->OpenCursor();
  if (temporary) exec::CountAgainstResultBudget(*ResultCursor);
  if (keep && ResultCursor->GetBlobFieldCount() == 0) {
    keep->Shape = TKeptResultTables::Shape(*ResultCursor);
    keep->OpenFields = ResultCursor->GetFieldDefinitions();
    ResultKeep = std::move(keep);
  }
  LayOriginsOverResult(origins);
}

void TDataQuery::LayOriginsOverResult(const std::vector<std::pair<uint16_t, TFieldDefinition>>& origins) {
  if (origins.empty()) return;
  std::vector<TFieldDefinition> defs;
  for (int32_t i = 1; i <= ResultCursor->GetFieldCount(); ++i) defs.push_back(ResultCursor->GetFieldDefinition(i));
  for (const auto& [number, source] : origins)
    for (TFieldDefinition& f : defs)
      if (f.FieldNumber == number) CopyOriginTexts(f, source);
  ResultCursor->SetCursorFieldDefinitions(std::move(defs), {});
}

// --- Execution ---------------------------------------------------------------------------

void TDataQuery::ExecuteSelect() {
  if (!NotRunnable.empty()) Owner->RaiseExecutionError("Internal error: " + NotRunnable);
  Cancelled = false;
  for (auto& table : FunctionSourceTables) {
    if (!table->Cursor) Owner->RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
  TPlanWriter plan(Owner->PlanEntries());
  if (!Identity) {
    // Refreshes every source table, with or without a plan.
    WherePlan->WriteTablesInvolved(plan);
    if (plan.Active()) plan.ResultSetGeneration(ResultSetPlan());
  }
  if (Identity) {
    ResultCursor->EmptyTable();
    AppendIdentityRow();
  } else if (ResultIsSourceCursor) {
    TDataCursor& cursor = *FirstSourceTable()->Cursor;
    RowSource->ApplyToLiveCursor();
    cursor.SetToBegin();
  } else {
    TDataCursor& result = *ResultCursor;
    result.EmptyTable();
    try {
      // The rows of a chain of set operations are combined in memory and
      // written once; rows with BLOB columns go through the table.
      std::optional<exec::TSetRows> set;
      if (!SetMembers.empty() && !HasBlobColumns)
        set.emplace(std::max<size_t>(result.GetRecordBufferSize(), 1), result.GetSession().ResultBudget());
      exec::TSetRows* collect = set ? &*set : nullptr;
      if (IndexAggregate) GenerateIndexAggregate(collect);
      else if (HasGroupBy || AggregateOnly) Cancelled = !GenerateGroupedRows(collect);
      else Cancelled = !GenerateRows(Distinct, collect);
      if (!Cancelled) MergeSetOperations(collect);
      else if (collect) {
        // The rows so far stay, as a cancelled plain result's do.
        TResultRows out(result, nullptr, true, -1, false);
        std::vector<uint8_t> row;
        uint64_t sequence = 0;
        while (collect->Next(row, sequence)) out.Put(row, sequence);
        out.Finish();
      }
    } catch (...) {
      // A failed run leaves no rows behind: the memory, or the temporary
      // file a large result moved to, goes now rather than with the
      // statement.
      if (TargetName.empty()) {
        try {
          result.EmptyTable();
        } catch (...) {
        }
      }
      throw;
    }
    result.Resynchronize();
    result.SetCurrentIndex(0);
    result.SetToBegin();
  }
  TDataCursor* result = GetResultCursor();
  RowsAffected = static_cast<int32_t>(result->GetRecordCount());
  Executed = true;
}

TResultSetPlan TDataQuery::ResultSetPlan() const {
  TResultSetPlan p;
  const TSourceTable* first = FirstSourceTable();
  p.TableName = first ? first->TableName : std::string();
  p.Live = ResultIsSourceCursor;
  // The source index that gives the order: the ORDER BY index, the
  // primary index of a live result, or the record order of a live
  // sub-select or set member.
  p.IndexNo = OrderByIndexMatched ? OrderByIndexNo : 0;
  if (p.Live && (SubQueryKind == subquerykind::InCondition || SetOperation != setop::None)) p.IndexNo = 255;
  if (first && first->Cursor && p.IndexNo != 0 && p.IndexNo != 255)
    p.IndexName = first->Cursor->GetIndexDefinition(p.IndexNo).Name;
  p.AggregatesOnly = AggregateOnly;
  p.GroupBy = HasGroupBy && !AggregateOnly;
  if (p.GroupBy)
    for (const auto& g : GroupByFields)
      p.GroupByFields.push_back(g->ResultNo > 0 && static_cast<size_t>(g->ResultNo) <= ResultFields.size()
                                    ? ResultFields[static_cast<size_t>(g->ResultNo - 1)]->Alias
                                    : g->Text);
  p.HasHaving = HasHaving;
  if (HasHaving) p.HavingText = HavingText;
  p.Distinct = Distinct;
  p.OrderBy = HasOrderBy;
  p.OrderByIndex = OrderByIndexMatched;
  p.OrderByNoCase = OrderByNoCase;
  if (HasOrderBy && !OrderByIndexMatched && ResultCursor) {
    const TIndexDescriptor primary = ResultCursor->GetIndexDefinition(0);
    for (size_t i = 0; i < primary.KeyFieldCount && i < kMaxIndexKeyFields; ++i) {
      const uint16_t field = primary.KeyFields[i];
      if (field == kRecordIDFieldNumber || field == kRecordHashFieldNumber) continue;
      p.OrderColumns.push_back({ResultCursor->GetTableFieldDefinition(field).Name, primary.DescendingFields[i] != 0});
    }
  }
  p.HasSetMembers = !SetMembers.empty();
  return p;
}

bool TDataQuery::RowLimitReached(int64_t taken) const {
  if (MaxRowCount >= 0 && taken >= MaxRowCount) return true;
  return TopCount >= 0 && SetMembers.empty() && !HasHaving && !HasGroupBy && !Distinct &&
         (!HasOrderBy || OrderByIndexMatched) && taken == TopCount;
}

bool TDataQuery::GenerateRows(bool distinct, exec::TSetRows* set) {
  bool keepTop = TopCount >= 0 && SetMembers.empty() && !OrderByIndexMatched;
  // TOP over an order no index gives: the rows are kept in memory, at most
  // TopCount of them; with an index that leads with part of the order the
  // walk goes through it and stops as soon as no later row can be among
  // them.
  const bool inMemoryTop = keepTop && !distinct && !HasBlobColumns && !JoinPlan && SourceTables.size() == 1;
  const bool prefixWalk = inMemoryTop && OrderByPrefixIndexNo >= 0;
  FirstSourceTable()->Cursor->SetCurrentIndex(OrderByIndexMatched ? OrderByIndexNo
                                              : prefixWalk        ? OrderByPrefixIndexNo
                                                                  : kNaturalOrder);
  TDataCursor& result = *ResultCursor;
  result.SetCurrentIndex(0);
  // Join ordering may make another table the driver.
  RowSource->StartScan();
  TDataCursor& source = *FirstSourceTable()->Cursor;

  const int64_t total = source.GetRecordCount();
  const int32_t step = std::max(1, Owner->QueryProgressStep());
  const bool progress = Owner->HasQueryProgressCallback();
  int64_t counter = 1;
  int32_t lastPhysical = -1;
  int32_t lastReported = -1;
  int32_t reportedStart = 0;
  bool cancelled = false;

  std::vector<uint8_t> record(std::max<size_t>(source.GetRecordBufferSize(), 1), 0);
  std::vector<uint8_t> row(std::max<size_t>(result.GetRecordBufferSize(), 1), 0);
  std::optional<exec::TTopRows> top;
  if (inMemoryTop && prefixWalk) top.emplace(result, TopCount);
  // The bytes of the walked index's key that hold the leading ORDER BY
  // columns: a row whose key differs there comes after every row kept.
  int prefixLength = 0;
  if (prefixWalk)
    for (int i = 0; i < OrderByPrefixFields && i < source.GetKeyFieldCount(); ++i)
      prefixLength += source.GetKeyFieldSize(i) + 1;
  std::vector<uint8_t> sourceKey(prefixWalk ? kKeyBufferSize : 0, 0);
  // A result ordered by RecordID alone keeps the ids of the source
  // records, so that its rows name the records they came from.
  const TIndexDescriptor resultPrimary = result.GetIndexDefinition(0);
  const bool keepIds = SourceTables.size() == 1 && resultPrimary.KeyFieldCount == 1 &&
                       resultPrimary.KeyFields[0] == kRecordIDFieldNumber;
  // Rows that do not come in the result's order (an ORDER BY no index
  // gives, TOP over it, DISTINCT) are sorted, trimmed to TOP, and written
  // once at the end; rows with BLOB columns are appended as they come,
  // since their BLOBs are open until then.
  const bool sortRows = set == nullptr && !top && !HasBlobColumns &&
                        (distinct || keepTop || (HasOrderBy && !OrderByIndexMatched));
  TResultRows out(result, set, sortRows, sortRows && keepTop ? TopCount : -1, keepIds);
  std::optional<exec::TDistinctRows> unique;
  std::optional<exec::TRowKey> rowKey;
  std::string key;
  if (distinct) {
    unique.emplace(result.GetSession().ResultBudget());
    rowKey.emplace(result);
  }
  int64_t taken = 0;
  // Result rows skip the unique-key check: the result's one unique index
  // ends with RecordID, new for every row (or its source record's own).
  // The limit is tested before a row is fetched, so that an ordered TOP
  // served by an index reads no row beyond its last. Progress follows
  // every row the filters let through, also those the per-row
  // conditions then pass over, so that it reaches the end of the walk.
  // TOP 0 kept in memory needs no row at all.
  const bool nothingToKeep = (top || sortRows) && keepTop && TopCount == 0;
  while (!cancelled && !nothingToKeep && !RowLimitReached(taken) && RowSource->NextCandidate(record)) {
    int32_t physical = source.GetPhysicalRecordNo();
    if (physical != lastPhysical) {
      lastPhysical = physical;
      if (progress && total > 0) {
        int32_t percent = static_cast<int32_t>(std::min<int64_t>(counter * 100 / total, 100));
        if (percent >= (lastReported < 0 ? reportedStart : lastReported) + step) {
          bool abort = false;
          Owner->ReportQueryProgress(percent, abort);
          lastReported = percent;
          cancelled = abort;
        }
      }
      ++counter;
    }
    if (!RowSource->CandidatePasses(record)) continue;
    if (prefixWalk) {
      std::fill(sourceKey.begin(), sourceKey.end(), 0);
      source.BuildKey(record.data(), sourceKey.data());
      if (top->Count() > 0 && top->Full() && source.CompareKeys(sourceKey.data(), top->LastTag().data(), prefixLength) > 0)
        break;
    }
    BuildResultRow(record, row);
    if (keepIds) SetRecordIDOf(row.data(), GetRecordIDOf(record.data()));
    const auto sequence = static_cast<uint64_t>(taken);
    ++taken;
    if (top) {
      top->Offer(row, sourceKey.data(), static_cast<size_t>(prefixLength));
      continue;
    }
    if (unique) {
      rowKey->Make(row.data(), key);
      if (!unique->Offer(key, row.data(), row.size(), sequence)) continue;
    }
    if (keepTop && HasBlobColumns)
      KeepTopRows(row, keepIds);
    else
      out.Put(row, sequence);
    if (HasBlobColumns) {
      // The row's values are stored; its BLOBs stay open no longer, or a
      // result of more rows than a cursor may hold open BLOBs fails.
      result.ReleaseRecordBlobs(row.data(), false);
      for (auto& table : SourceTables) table->Cursor->FreeAllBlobs(false);
    }
  }
  if (unique) {
    // Rows held back once the keys filled the budget: the first of each
    // key, with the sequence they came with.
    uint64_t sequence = 0;
    while (unique->NextKept(row, sequence)) out.Put(row, sequence);
  }
  out.Finish();
  if (top) top->AppendTo(result, TAppendOptions{.Resync = false, .SkipUniqueCheck = true, .KeepAutoInc = true, .KeepRecordId = keepIds});
  if (!cancelled && progress && lastReported != 100) {
    bool abort = false;
    Owner->ReportQueryProgress(100, abort);
  }
  return !cancelled;
}

void TDataQuery::BuildResultRow(const std::vector<uint8_t>& source, std::vector<uint8_t>& row) {
  TDataCursor& result = *ResultCursor;
  result.InitRecord(row.data());  // zero-filled first
  TEvaluationContext context = RowSource->Context(source.data());
  for (const auto& column : ResultFields) {
    uint16_t n = column->ResultNo;
    // Aggregates get their values when the group is finished.
    if (column->Aggregate || column->ContainsAggregates) continue;
    if (column->Calculated) {
      EvaluateExpression(column->Expression.get(), context);
      StoreValue(result, n, row.data(), *column->Expression);
      continue;
    }
    const TFieldDefinition& f = result.GetFieldDefinition(n);
    if (IsSystemField(column->FieldNo) || f.DataType == kTypeBlob || JoinPlan) {
      // Read through the same column reading as expressions.
      TExpToken* e = column->Expression.get();
      RowSource->ReadColumn(source.data(), *e);
      StoreValue(result, n, row.data(), *e);
      continue;
    }
    const TFieldDefinition& s = FirstSourceTable()->Cursor->GetFieldDefinition(column->FieldNo);
    bool isNull = source[s.Offset] == 0;
    result.SetFieldData(n, row.data(), isNull ? nullptr : source.data() + s.Offset + 1);
  }
}

void TDataQuery::KeepTopRows(std::vector<uint8_t>& row, bool keepIds) {
  // The result's primary index is the ORDER BY order: a row past the
  // first TopCount is dropped again, so the table never holds more.
  TDataCursor& result = *ResultCursor;
  result.AppendRecord(row.data(), TAppendOptions{.Resync = false, .SkipUniqueCheck = true, .KeepAutoInc = true, .KeepRecordId = keepIds});
  if (static_cast<int64_t>(result.GetTableRecordCount()) <= TopCount) return;
  std::vector<uint8_t> last(row.size(), 0);
  result.SetCurrentIndex(0);
  result.SetToEnd();
  if (result.GetPriorRecord(last.data()) == TDataCursor::kReadOk) result.DeleteRecord(last.data(), false);
}

void TDataQuery::AppendIdentityRow() {
  TDataCursor& result = *ResultCursor;
  std::vector<uint8_t> row(std::max<size_t>(result.GetRecordBufferSize(), 1), 0);
  result.InitRecord(row.data());
  int32_t value = Owner->OwnerDatabase()->Session().GetLastAutoIncValue();
  result.SetFieldData(1, row.data(), &value);
  result.AppendRecord(row.data());
}

}  // namespace brdb
