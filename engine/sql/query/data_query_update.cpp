// INSERT ... SELECT, UPDATE and DELETE: the statements that change many
// rows, each inside a statement transaction (statement_transaction.h).
//
// UPDATE and DELETE first walk the target table and note every row that
// satisfies WHERE, and only then change the noted rows, each one once.
// Changing rows during the walk would let a changed row move ahead of the
// walk in the order it follows (an index on a changed column, a filter's
// bitmap) and be met again, or move behind it and hide the rows it jumped
// over; the notes also make WHERE see the table as it was when the
// statement began, whatever the statement has changed since.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/join_plan.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/sql/query/statement_transaction.h"
#include "engine/sql/query/where_plan.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/format_io.h"
#include "engine/storage/index_file.h"

namespace brdb {

namespace {

// The query progress of a statement's row loop: a percentage is handed to
// the callback when it reached the last one reported plus the session's
// step; the callback may ask to stop.
class TRowProgress {
 public:
  TRowProgress(IQueryOwner& owner, int64_t total)
      : owner_(owner), total_(total), step_(std::max(1, owner.QueryProgressStep())),
        active_(owner.HasQueryProgressCallback()) {}

  // Position p (from 1) of total; true when the callback asked to stop.
  bool Report(int64_t position) {
    if (!active_ || total_ <= 0) return false;
    const auto percent = static_cast<int32_t>(
        std::min<int64_t>(std::llround(static_cast<double>(position) * 100 / static_cast<double>(total_)), 100));
    if (percent < last_ + step_) return false;
    bool abort = false;
    owner_.ReportQueryProgress(percent, abort);
    last_ = percent;
    return abort;
  }
  // The closing 100 percent, unless it was the last report.
  void Finish() {
    if (!active_ || last_ == 100) return;
    bool abort = false;
    owner_.ReportQueryProgress(100, abort);
    last_ = 100;
  }

 private:
  IQueryOwner& owner_;
  int64_t total_;
  int32_t step_;
  bool active_;
  int32_t last_ = 0;
};

// Clears the update-target flag of the target's cursor on every way out.
class TNoChangeCheckScope {
 public:
  explicit TNoChangeCheckScope(TDataCursor& cursor) : cursor_(cursor) { cursor_.SetNoChangeCheck(true); }
  TNoChangeCheckScope(const TNoChangeCheckScope&) = delete;
  TNoChangeCheckScope& operator=(const TNoChangeCheckScope&) = delete;
  ~TNoChangeCheckScope() { cursor_.SetNoChangeCheck(false); }

 private:
  TDataCursor& cursor_;
};

// The statement as the owner of INSERT's SELECT, without the query
// progress: the percentages and the cancel belong to the rows inserted,
// not to the copy taken before.
class TQuietOwner : public IQueryOwner {
 public:
  explicit TQuietOwner(IQueryOwner& owner) : owner_(owner) {}
  std::string DefaultDatabaseName() const override { return owner_.DefaultDatabaseName(); }
  std::string DataFileExtension() const override { return owner_.DataFileExtension(); }
  TDataDirectory* OwnerDatabase() const override { return owner_.OwnerDatabase(); }
  TExpressionVerifier* OwnerVerifier() override { return owner_.OwnerVerifier(); }
  std::vector<std::string>* PlanEntries() override { return owner_.PlanEntries(); }
  [[noreturn]] void RaiseExecutionError(const std::string& message) const override {
    owner_.RaiseExecutionError(message);
    std::abort();  // not reached: the owner's raise never returns
  }
  bool HasProgressCallback() const override { return owner_.HasProgressCallback(); }
  bool HasSteppedProgressCallback() const override { return owner_.HasSteppedProgressCallback(); }
  bool HasDataLostCallback() const override { return owner_.HasDataLostCallback(); }
  bool HasLogCallback() const override { return owner_.HasLogCallback(); }
  void ReportProgress(int32_t percent) override { owner_.ReportProgress(percent); }
  void ReportSteppedProgress(const std::string& step, int32_t percent) override {
    owner_.ReportSteppedProgress(step, percent);
  }
  void ReportDataLost(int32_t cause, const std::string& context, bool& goOn, bool& stopAsking) override {
    owner_.ReportDataLost(cause, context, goOn, stopAsking);
  }
  void ReportLog(const std::string& message) override { owner_.ReportLog(message); }
  bool HasParameters() const override { return owner_.HasParameters(); }

 private:
  IQueryOwner& owner_;
};

// The columns of one noted combination of joined rows: the target's from
// its row as it is now, every other table's from the copy taken when the
// combination was found (null for a table on the null side of an outer
// join). Columns are bound to their table's cursor by table field number.
class TCombinationColumns : public IColumnSource {
 public:
  void Set(const TDataCursor* cursor, const uint8_t* row) { rows_.emplace_back(cursor, row); }
  void Clear() { rows_.clear(); }
  void ReadColumn(const void*, TExpToken& column) override {
    for (const auto& [cursor, row] : rows_) {
      if (cursor != column.Source) continue;
      if (row != nullptr) {
        const_cast<TDataCursor*>(cursor)->ReadColumn(row, column);
        return;
      }
      break;
    }
    column.SetDataSize(std::max<int32_t>(1, column.DataSize));
    std::memset(column.Value(), 0, static_cast<size_t>(column.DataSize));
    column.IsNull = true;
  }

 private:
  std::vector<std::pair<const TDataCursor*, const uint8_t*>> rows_;
};

// The table lock a statement takes when it changes many rows, so that its
// rows need no record locks one by one (each costs a lock-file round and a
// header check, and another process's record locks wait behind them all
// the same). A statement that changes a few rows, or one that meets a
// record someone holds (a live editor here or in another process, or
// this transaction's own earlier changes), locks record by record as
// before: it fails at that record after the session's retries only if it
// has to change it. Released on every way out; inside a transaction the
// release waits for its end, as every lock of its changes does.
class TBulkTableLock {
 public:
  // More changed rows than this take the table lock.
  static constexpr int64_t kRecordLocksUpTo = 256;

  TBulkTableLock(TDataCursor& cursor, int64_t rows) : cursor_(cursor) {
    if (rows > kRecordLocksUpTo) held_ = cursor_.TryLockTable();
  }
  TBulkTableLock(const TBulkTableLock&) = delete;
  TBulkTableLock& operator=(const TBulkTableLock&) = delete;
  ~TBulkTableLock() {
    if (!held_) return;
    try {
      cursor_.UnlockTable();
    } catch (...) {
    }
  }

 private:
  TDataCursor& cursor_;
  bool held_ = false;
};

// Rows between commits: the stored record's length decides how many fit
// the engine's data buffers.
int32_t StoredRecordLength(TDataCursor& cursor) {
  const int32_t length = cursor.DataFile().GetBufferSize();
  return length > 0 ? length : cursor.GetRecordSize();
}

}  // namespace

// --- Preparation -------------------------------------------------------------------------

void TDataQuery::AddSelectValues() {
  TDataQuery& source = *SubQueries.front();
  if (!source.NotRunnable.empty()) Owner->RaiseExecutionError("Internal error: " + source.NotRunnable);
  if (!source.ResultCursor) Owner->RaiseExecutionError("Internal error: INSERT with this SELECT cannot be run");
  TDataCursor& result = *source.ResultCursor;
  UpdateValues.clear();
  for (const auto& column : source.ResultFields) {
    if (column->Hidden) continue;
    const TFieldDefinition& f = result.GetFieldDefinition(column->ResultNo);
    auto value = std::make_unique<TUpdateValue>(this);
    value->Text = column->ExpressionText.empty() ? column->Alias : column->ExpressionText;
    auto* token = new TExpToken();
    token->Kind = tokkind::Column;
    token->Name = f.Name;
    token->FieldNo = f.FieldNumber;
    token->DataType = f.DataType;
    token->SubType = f.SubType;
    token->SetDataSize(f.DataType == kTypeBlob ? 8 : f.PhysicalSize);
    token->Scale = f.Scale;
    token->Source = &result;
    token->Query = &source;
    token->Text = value->Text;
    if (const TExpToken* e = column->Expression.get()) {
      token->Line = e->Line;
      token->Column = e->Column;
    }
    value->Value.reset(token);
    UpdateValues.push_back(std::move(value));
  }
}

void TDataQuery::PrepareRowChange() {
  OpenSourceTables();
  if (!LocaleGiven)
    if (TSourceTable* first = FirstSourceTable(); first && first->Cursor) LocaleId = first->Cursor->GetLocaleId();
  AllocSourceBuffers();
  RowSource = std::make_unique<TSelectRowSource>(*this);
  RowSource->BindTables();
  if (StatementKind == stmtkind::Update) {
    ResolveUpdateColumns(false);
    VerifyUpdateValues();
  }
  if (!NotRunnable.empty()) Owner->RaiseExecutionError("Internal error: " + NotRunnable);
  if (SourceTables.size() > 1) {
    JoinPlan = std::make_unique<TJoinPlan>(*this);
    JoinPlan->BuildTree();
  }
  RowSource->Prepare();
  if (JoinPlan) JoinPlan->FinishTree();
  OpenIdentityTables();
}

// --- Execution ---------------------------------------------------------------------------

void TDataQuery::ExecuteInsertSelect() {
  Cancelled = false;
  TSourceTable* target = FirstSourceTable();
  TDataCursor& cursor = *target->Cursor;
  TDataQuery& source = *SubQueries.front();
  if (!source.NotRunnable.empty()) Owner->RaiseExecutionError("Internal error: " + source.NotRunnable);
  // The rows are read from a copy taken before anything is inserted.
  {
    TPlanWriter plan(Owner->PlanEntries());
    plan.SubQueryHeader(source.StatementText);
    TQuietOwner quiet(*Owner);
    IQueryOwner* own = source.Owner;
    source.Owner = &quiet;
    try {
      source.Execute();
    } catch (...) {
      source.Owner = own;
      throw;
    }
    source.Owner = own;
    plan.MemberFooter();
  }
  if (source.Cancelled) {
    Cancelled = true;
    return;
  }
  TDataCursor& rows = *source.ResultCursor;
  TStatementTransaction transaction(*target->Database.Get(), cursor, StatementCommitInterval(StoredRecordLength(cursor)),
                                    CommitIntervalGiven, CommitFlush);
  transaction.Start(target->TableName);

  std::vector<uint8_t>& record = target->RecordBuffer;
  record.assign(cursor.GetRecordSize(), 0);
  std::vector<uint8_t> row(std::max<size_t>(rows.GetRecordBufferSize(), 1), 0);
  rows.SetToBegin();
  TBulkTableLock tableLock(cursor, rows.GetRecordCount());
  TRowProgress progress(*Owner, rows.GetRecordCount());
  int64_t position = 0;
  bool cancelled = false;
  while (rows.GetNextRecord(row.data()) == TDataCursor::kReadOk) {
    if (progress.Report(++position)) {
      cancelled = true;
      break;
    }
    std::fill(record.begin(), record.end(), 0);
    cursor.InitRecord(record.data());
    try {
      for (size_t i = 0; i < UpdateValues.size(); ++i) {
        TExpToken& value = *UpdateValues[i]->Value;
        rows.ReadColumn(row.data(), value);
        StoreUpdateValue(cursor, record.data(), i, value);
      }
      cursor.AppendRecord(record.data(), TAppendOptions{.Resync = false});
    } catch (...) {
      try {
        cursor.ReleaseRecordBlobs(record.data(), false);
      } catch (...) {
      }
      throw;
    }
    cursor.ReleaseRecordBlobs(record.data(), false);
    transaction.RowChanged();
  }
  if (cancelled) {
    transaction.Cancel();
    Cancelled = true;
  } else {
    transaction.Finish();
    progress.Finish();
  }
  RowsAffected = transaction.RowsAffected();
}

bool TDataQuery::RowStillQualifies(const TEvaluationContext& context) {
  if (!WherePlan) return true;
  auto holds = [&](TExpToken* condition) {
    if (condition == nullptr) return true;
    EvaluateExpression(condition, context);
    return !condition->IsNull && condition->GetIntegerValue() != 0;
  };
  return holds(HasWhere ? WhereCondition.get() : nullptr) &&
         holds(const_cast<TExpToken*>(WherePlan->ScanCondition()));
}

void TDataQuery::UpdateCurrentRow(TDataCursor& cursor, std::vector<uint8_t>& record,
                                  const TEvaluationContext& context) {
  // The context reads the row as it was before this change (a copy), so
  // that SET a = b, b = a exchanges the two.
  cursor.GetCurrentRecord(record.data(), true);
  cursor.BeginRecordEdit(record.data());
  try {
    for (size_t i = 0; i < UpdateValues.size(); ++i) {
      TExpToken* value = UpdateValues[i]->Value.get();
      EvaluateExpression(value, context);
      StoreUpdateValue(cursor, record.data(), i, *value);
    }
    cursor.ModifyRecord(record.data(), TModifyOptions{.Resync = false});
  } catch (...) {
    try {
      cursor.CancelRecord();
      cursor.FreeUnmodifiedBlobs(record.data());
      cursor.ReleaseRecordBlobs(record.data(), false);
    } catch (...) {
    }
    throw;
  }
  cursor.ReleaseRecordBlobs(record.data(), false);
}

void TDataQuery::ExecuteRowChanges() {
  if (!NotRunnable.empty()) Owner->RaiseExecutionError("Internal error: " + NotRunnable);
  Cancelled = false;
  for (auto& table : FunctionSourceTables) {
    if (!table->Cursor) Owner->RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
  if (StatementKind == stmtkind::Update && Owner->HasParameters()) VerifyUpdateValues();
  const bool update = StatementKind == stmtkind::Update;
  TSourceTable* target = FirstSourceTable();
  TDataCursor& cursor = *target->Cursor;
  TPlanWriter plan(Owner->PlanEntries());
  // Refreshes every source table, with or without a plan.
  WherePlan->WriteTablesInvolved(plan);

  TStatementTransaction transaction(*target->Database.Get(), cursor, StatementCommitInterval(StoredRecordLength(cursor)),
                                    CommitIntervalGiven, CommitFlush);
  transaction.Start(target->TableName);

  // The rows WHERE selects, noted before any of them changes: physical
  // record, the walk's position for the progress, and the RecordHash the
  // row had. With joins UPDATE changes its row once per combination, so
  // each combination is noted with a copy of the other tables' rows;
  // DELETE deletes each row once.
  struct TNote {
    int32_t Physical;
    int64_t Position;
    std::array<uint8_t, kRecordHashSize> Hash;
    size_t Saved;  // offset of the other tables' rows in saved
  };
  std::vector<TNote> notes;
  std::vector<uint8_t> saved;
  std::vector<TSourceTable*> others;
  for (auto& table : SourceTables)
    if (table.get() != target) others.push_back(table.get());
  const bool joined = JoinPlan != nullptr;
  std::vector<uint8_t> record(std::max<size_t>(cursor.GetRecordBufferSize(), 1), 0);
  cursor.SetCurrentIndex(kNaturalOrder);
  const int64_t total = cursor.GetRecordCount();
  RowSource->StartScan();
  int64_t driverRows = 0;
  int32_t lastPhysical = 0;
  while (RowSource->NextRow(record)) {
    const int32_t physical = cursor.GetPhysicalRecordNo();
    const bool sameRow = physical == lastPhysical;
    if (!sameRow) ++driverRows;
    lastPhysical = physical;
    if (sameRow && !update) continue;
    TNote note{physical, joined ? driverRows : RowSource->RowsRead(), {}, saved.size()};
    std::memcpy(note.Hash.data(), record.data() + kRecordHashOffset, kRecordHashSize);
    if (joined && update)
      for (TSourceTable* table : others) {
        const uint8_t* row = RowSource->CurrentRecord(*table);
        saved.push_back(row != nullptr ? 1 : 0);
        if (row != nullptr) saved.insert(saved.end(), row, row + table->RecordBuffer.size());
      }
    notes.push_back(note);
  }
  WherePlan->Reset();
  cursor.SetCurrentIndex(kNaturalOrder);
  TBulkTableLock tableLock(cursor, static_cast<int64_t>(notes.size()));

  TRowProgress progress(*Owner, total);
  TCombinationColumns columns;
  bool cancelled = false;
  {
    TNoChangeCheckScope targetFlag(cursor);
    // The row this statement changed last and the RecordHash it left:
    // further combinations of that row find it so.
    int32_t changedPhysical = 0;
    std::array<uint8_t, kRecordHashSize> changedHash{};
    for (const TNote& note : notes) {
      if (progress.Report(note.Position)) {
        cancelled = true;
        break;
      }
      std::array<uint8_t, 4> bookmark{};
      fmt::PutU32(bookmark.data(), static_cast<uint32_t>(note.Physical));
      if (!cursor.SetToBookmark(bookmark.data())) continue;
      if (cursor.GetCurrentRecord(record.data(), false) != TDataCursor::kReadOk) continue;
      // The values and the checks read the row as it is now (a copy, since
      // the edit changes record) and the combination's other rows.
      const std::vector<uint8_t> current = record;
      TEvaluationContext context = RowSource->Context(current.data());
      if (joined) {
        columns.Clear();
        columns.Set(&cursor, current.data());
        size_t at = note.Saved;
        for (TSourceTable* table : others) {
          const bool present = update && saved[at++] != 0;
          columns.Set(table->Cursor.get(), present ? saved.data() + at : nullptr);
          if (present) at += table->RecordBuffer.size();
        }
        context.Columns = &columns;
      }
      // A row someone else changed since the walk (possible only when an
      // outer transaction left this table out) must still qualify. A
      // DELETE with joins keeps no copies of the other rows to check with.
      const uint8_t* hash = current.data() + kRecordHashOffset;
      const bool ours = note.Physical == changedPhysical && std::memcmp(changedHash.data(), hash, kRecordHashSize) == 0;
      if (!ours && !(joined && !update) && std::memcmp(note.Hash.data(), hash, kRecordHashSize) != 0 &&
          !RowStillQualifies(context))
        continue;
      if (update) {
        UpdateCurrentRow(cursor, record, context);
        changedPhysical = note.Physical;
        if (cursor.GetCurrentRecord(record.data(), false) == TDataCursor::kReadOk)
          std::memcpy(changedHash.data(), record.data() + kRecordHashOffset, kRecordHashSize);
      } else {
        cursor.DeleteRecord(record.data(), false);
      }
      transaction.RowChanged();
    }
  }
  if (cancelled) {
    transaction.Cancel();
    Cancelled = true;
  } else {
    transaction.Finish();
    progress.Finish();
  }
  RowsAffected = transaction.RowsAffected();
  cursor.Resynchronize();
  Executed = true;
}

}  // namespace brdb
