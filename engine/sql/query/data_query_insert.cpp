// Source tables and INSERT ... VALUES: the target columns are resolved
// against the target table, the values checked against them, and one row
// is built and appended.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/record_source.h"
#include "engine/foundation/value_conversion.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"

namespace brdb {

// Turns the target columns and values of an INSERT into one appended record, and shares its column
// binding, value checks and value storage with UPDATE. Preparation opens the tables, binds them to
// a row source, resolves UpdateFields against the first source table and checks the value types.
// Execution then evaluates each value, stores it in that table's RecordBuffer and appends the
// record. UpdateFields and UpdateValues are parallel lists joined by index alone, so the count
// check in ResolveUpdateColumns must pass before either is walked. PrepareInsert has to run before
// ExecuteInsertValues, which relies on the open cursor, the row source and the bound columns.
void TDataQuery::OpenSourceTables() {
  TDataDirectory* own = Owner ? Owner->OwnerDatabase() : nullptr;
  if (!own) Owner->RaiseExecutionError("Internal error: the statement has no database");
  for (auto& table : SourceTables) {
    if (table->Cursor) continue;
    bool ownDatabase = CompareShortText(table->DatabaseName, Owner->DefaultDatabaseName()) == 0;
    table->Database.Open(*own, ownDatabase ? std::string() : table->DatabaseName);
    auto cursor = std::make_unique<TDataCursor>(*table->Database.Get());
    TCursorOpenOptions options;
    options.SqlSource = true;
    options.Exclusive = table->ExclusiveOpen;
    // A SELECT that asked for no live result only reads.
    options.ReadOnly = StatementKind == stmtkind::Select && !LiveAllowed;
    cursor->SetOpenOptions(options);
    cursor->SetTableName(table->TableName);
    cursor->OpenCursor();
    // The table gets its cursor only after the open succeeded. A failed open leaves Cursor null,
    // so a later call tries again instead of skipping the table.
    table->Cursor = std::move(cursor);
  }
}

void TDataQuery::AllocSourceBuffers() {
  for (auto& table : SourceTables)
    if (table->Cursor) table->RecordBuffer.assign(table->Cursor->GetRecordBufferSize(), 0);
}

// Gives the number of rows per commit, using the statement's own figure if there is one. Otherwise
// it is as many records as fit in twice the table buffer, capped by the buffer count. With the
// fallback settings, 100-byte records give 65536 / 100 = 655, and 4-byte records give 16384, cut
// to 8192. A record size of 0 takes the count and avoids the division.
int32_t TDataQuery::StatementCommitInterval(uint32_t recordSize) const {
  int64_t interval = CommitInterval;
  if (!CommitIntervalGiven) {
    const TDataEngine* engine = GetDataEngine();
    int64_t size = engine ? engine->Settings.MaxTableDataBufferSize : 32768;
    int64_t count = engine ? engine->Settings.MaxTableDataBufferCount : 8192;
    interval = recordSize == 0 ? count : std::min<int64_t>(2 * size / recordSize, count);
  }
  // Records larger than twice the buffer divide to 0, and a given interval may be 0 or negative;
  // both become 1.
  return static_cast<int32_t>(std::clamp<int64_t>(interval, 1, INT32_MAX));
}

void TDataQuery::PrepareInsert() {
  OpenSourceTables();
  AllocSourceBuffers();
  // VALUES are evaluated with the statement's services like any other
  // expression of it (LASTAUTOINC, IDENT_CURRENT, custom functions).
  RowSource = std::make_unique<TSelectRowSource>(*this);
  RowSource->BindTables();
  // Comes before ResolveUpdateColumns, which compares the number of values with the number of
  // columns.
  if (!SubQueries.empty()) AddSelectValues();
  ResolveUpdateColumns(true);
  VerifyUpdateValues();
  // Comes last because the tables named by LASTAUTOINC and IDENT_CURRENT are known only once the
  // values have been verified.
  OpenIdentityTables();
}

namespace {

// Binds a column token to field position n (1-based) of cursor.
void BindColumn(TExpToken& column, const TFieldDefinition& f, uint16_t n, TDataCursor* cursor) {
  column.Name = f.Name;
  column.FieldNo = n;
  column.DataType = f.DataType;
  column.SubType = f.SubType;
  column.DataSize = f.PhysicalSize;
  column.Scale = f.Scale;
  // The token only points at the cursor, so the cursor must outlive the bound columns.
  column.Source = cursor;
}

// Position (1-based) of the field of that name, 0 when there is none.
uint16_t FindFieldPosition(TDataCursor& cursor, const std::string& name) {
  for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i)
    if (CompareShortText(cursor.GetFieldDefinition(i).Name, name) == 0) return static_cast<uint16_t>(i);
  return 0;
}

}  // namespace

void TDataQuery::ResolveUpdateColumns(bool allowStar) {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  TSourceTable* target = FirstSourceTable();
  TDataCursor& cursor = *target->Cursor;

  // No column list (or "*"): every field of the target in field order.
  bool star = UpdateFields.empty() ||
              (UpdateFields.size() == 1 && UpdateFields.front()->ColumnName == "*");
  if (star) {
    // Only a written "*" is refused here; a missing column list is accepted whatever allowStar
    // says.
    if (!UpdateFields.empty() && !allowStar) verifier.RaiseExpectedKind(UpdateFields.front()->Column.get(), kindflag::Column);
    UpdateFields.clear();
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
      const TFieldDefinition& f = cursor.GetFieldDefinition(i);
      auto field = std::make_unique<TUpdateField>(this);
      field->Column = TokenTreePtr(new TExpToken());
      field->Column->Kind = tokkind::Column;
      // These columns have no text of their own in the statement, so errors about them point at
      // the target table.
      field->Column->Line = target->Line;
      field->Column->Column = target->Column;
      field->ColumnName = f.Name;
      field->TableName = target->CorrelationName;
      field->Text = f.Name;
      BindColumn(*field->Column, f, static_cast<uint16_t>(i), &cursor);
      UpdateFields.push_back(std::move(field));
    }
  } else {
    for (auto& field : UpdateFields) {
      TSourceTable* owner = nullptr;
      uint16_t position = 0;
      if (!field->TableName.empty()) {
        owner = FindSourceTable(field->TableName);
        if (owner && owner->Cursor) position = FindFieldPosition(*owner->Cursor, field->ColumnName);
      } else {
        // An unqualified name belongs to the first open table that has it. If that table is not
        // the target, the column is refused below.
        for (auto& table : SourceTables) {
          if (!table->Cursor) continue;
          position = FindFieldPosition(*table->Cursor, field->ColumnName);
          if (position != 0) {
            owner = table.get();
            break;
          }
        }
      }
      if (!owner || position == 0) verifier.RaiseExpectedKind(field->Column.get(), kindflag::Column);
      if (owner != target)
        verifier.RaiseTokenError(field->Column.get(), "Only columns from the table being updated can be assigned a value");
      // The position was found in the owner's cursor; it is valid for this one because owner and
      // target are now known to be the same.
      const TFieldDefinition& f = cursor.GetFieldDefinition(position);
      field->ColumnName = f.Name;
      BindColumn(*field->Column, f, position, &cursor);
    }
  }

  if (UpdateFields.size() != UpdateValues.size()) {
    const char* message = "The number of columns must match match the number of values";
    if (UpdateValues.size() > UpdateFields.size()) {
      if (UpdateFields.empty()) verifier.RaiseErrorAt(target->Line, target->Column, message);
      verifier.RaiseTokenError(UpdateFields.back()->Column.get(), message);
    }
    // Points at the first column left without a value: with three columns and two values that is
    // index 2, the third column.
    verifier.RaiseTokenError(UpdateFields[UpdateValues.size()]->Column.get(), message);
  }
  HasBlobColumns = false;
  for (const auto& field : UpdateFields)
    if (field->Column->DataType == kTypeBlob) HasBlobColumns = true;
}

void TDataQuery::VerifyUpdateValues() {
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  // VALUES reach no column; UPDATE values read the source tables' columns;
  // the values of INSERT ... SELECT are the sub-select's result columns,
  // typed when they were made.
  const bool fromSelect = StatementKind == stmtkind::Insert && !SubQueries.empty();
  if (StatementKind == stmtkind::Update)
    verifier.SetColumnLookup(this, [](void* owner, TExpToken& t) {
      return static_cast<TDataQuery*>(owner)->RowSource->LookupColumn(t);
    });
  else
    verifier.SetColumnLookup(nullptr, nullptr);
  for (size_t i = 0; i < UpdateValues.size(); ++i) {
    TExpToken* value = UpdateValues[i]->Value.get();
    TExpToken* column = UpdateFields[i]->Column.get();
    if (!fromSelect) verifier.Verify(value, false, true);
    // Done before the compatibility check so that the check sees the value as coerced.
    verifier.CoerceDateConstant(column, value);
    verifier.ExpectCompatibleTypes(column, value, true);
  }
}

void TDataQuery::StoreUpdateValue(TDataCursor& cursor, uint8_t* record, size_t i, const TExpToken& value) {
  const TExpToken& column = *UpdateFields[i]->Column;
  const TFieldDefinition& f = cursor.GetFieldDefinition(column.FieldNo);
  const bool update = StatementKind == stmtkind::Update;
  // A value with no data type counts as NULL too.
  const bool isNull = value.IsNull || value.DataType == 0;
  if (f.DataType == kTypeBlob) {
    // A new row's BLOB starts empty; a changed row's BLOB is emptied
    // first, and a NULL leaves it empty.
    if (isNull && !update) {
      cursor.SetFieldData(column.FieldNo, record, nullptr);
      return;
    }
    std::string bytes;
    if (!isNull) {
      if (value.DataType == kTypeString || (value.DataType == kTypeBlob && value.SubType == kSubTypeMemo))
        bytes = value.GetStringValue();
      else
        bytes.assign(reinterpret_cast<const char*>(value.Value()),
                     static_cast<size_t>(std::max(0, std::min(value.DataSize, value.ValueCapacity()))));
    }
    const int32_t size = cursor.OpenBlob(column.FieldNo, record, {.Mode = kBlobReadWrite});
    // The new bytes are written from offset 0, so without this the tail of a longer old value
    // could remain behind a shorter one.
    if (update && size > 0) cursor.TruncateBlob(column.FieldNo, record, 0, false);
    if (!bytes.empty())
      cursor.PutBlob(column.FieldNo, record, 0, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    return;
  }
  if (isNull) {
    cursor.SetFieldData(column.FieldNo, record, nullptr);
    return;
  }
  // At most one value's worth of bytes is taken, converted to the
  // column's type when it differs.
  constexpr size_t kMaxValueBytes = 513;
  // Room for the larger of the column and the value, plus a spare zero byte: a 4-byte column gets
  // 514 bytes, a 1000-byte column 1001. The conversion works in place, so the buffer must hold
  // both forms.
  size_t capacity = std::max<size_t>(std::max<size_t>(f.PhysicalSize, kMaxValueBytes), 8) + 1;
  std::vector<uint8_t> buffer(capacity, 0);
  size_t taken = std::min<size_t>(kMaxValueBytes, static_cast<size_t>(std::max(0, value.ValueCapacity())));
  std::memcpy(buffer.data(), value.Value(), taken);
  // BCD values of different scale need converting even though their types agree.
  if (value.DataType != f.DataType || (f.DataType == kTypeBCD && value.Scale != f.Scale)) {
    uint16_t sourceSize = static_cast<uint16_t>(std::clamp<int32_t>(value.DataSize, 0, kMaxValueBytes));
    if (!ConvertFieldValue(value.DataType, sourceSize, value.Scale, f.DataType, f.PhysicalSize, f.Scale,
                           buffer.data(), buffer.size()))
      Owner->RaiseExecutionError("Internal error: type mismatch between column " + f.Name +
                                 " and constant value " + UpdateValues[i]->Text + " in " +
                                 (update ? "UPDATE" : "INSERT") + " statement");
  }
  cursor.SetFieldData(column.FieldNo, record, buffer.data());
}

void TDataQuery::ExecuteInsertValues() {
  TSourceTable* target = FirstSourceTable();
  TDataCursor& cursor = *target->Cursor;
  for (auto& table : FunctionSourceTables)
    if (!table->Cursor) Owner->RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
  // Parameter values can differ from one execution to the next, so the types are checked again
  // before the row is built.
  if (Owner->HasParameters()) VerifyUpdateValues();
  std::vector<uint8_t>& record = target->RecordBuffer;
  // The buffer is reused between executions; refilling it with zeros keeps bytes of an earlier row
  // out of this one.
  record.assign(cursor.GetRecordSize(), 0);
  cursor.InitRecord(record.data());
  // The statement's services, but no row: a column in VALUES is refused.
  TEvaluationContext context = RowSource->Context(nullptr);
  context.Columns = nullptr;
  try {
    for (size_t i = 0; i < UpdateValues.size(); ++i) {
      TExpToken* value = UpdateValues[i]->Value.get();
      EvaluateExpression(value, context);
      StoreUpdateValue(cursor, record.data(), i, *value);
    }
    cursor.AppendRecord(record.data());
  } catch (...) {
    // The BLOBs opened for the row are not kept open in the cursor.
    try {
      cursor.ReleaseRecordBlobs(record.data(), false);
    } catch (...) {
    }
    // Passes on the original error; one raised while releasing the BLOBs is swallowed so that it
    // cannot replace it.
    throw;
  }
  cursor.ReleaseRecordBlobs(record.data(), false);
  // Set only after the append and the release succeeded, so a failed run does not report a row.
  RowsAffected = 1;
}

}  // namespace brdb
