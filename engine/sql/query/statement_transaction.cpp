/*
 * Groups a statement's row changes into commits and tracks how many of them to report. Start comes
 * first, RowChanged follows each change, and Finish or Cancel ends the work. own_ stays set after
 * the end, because it decides how rows are counted, while open_ tells whether a rollback is still
 * due.
 */
#include "engine/sql/query/statement_transaction.h"

#include <algorithm>
#include <climits>

#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace brdb {

TStatementTransaction::TStatementTransaction(TDataDirectory& database, TDataCursor& cursor, int32_t interval,
                                             bool intervalGiven, bool flush)
    : database_(database), cursor_(cursor), interval_(std::max(interval, 1)), intervalGiven_(intervalGiven),
      flush_(flush) {}

TStatementTransaction::~TStatementTransaction() { RollbackOwn(); }

void TStatementTransaction::Start(const std::string& tableName) {
  if (database_.InTransaction()) return;
  database_.StartTransaction(false, {tableName});
  own_ = open_ = database_.InTransaction();
}

namespace {
int32_t Clamp(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)); }
}  // namespace

void TStatementTransaction::RowChanged() {
  ++changed_;
  if (!own_) affected_ = Clamp(changed_);
  // With interval 100 in an own transaction, rows 1 to 99 report 0 affected and row 100 commits
  // and reports 100.
  if (changed_ % interval_ != 0) return;
  if (own_) {
    CommitStep();
    affected_ = Clamp(changed_);
  } else if (intervalGiven_ && database_.InTransaction()) {
    CommitStep();
  }
}

void TStatementTransaction::CommitStep() {
  database_.Commit(flush_, false);
  cursor_.SaveChangeCounters();
}

void TStatementTransaction::Finish() {
  if (open_) {
    // Cleared before the commit, so that the destructor does not roll back again after a failure.
    open_ = false;
    try {
      database_.Commit(flush_, true);
    } catch (...) {
      // A commit that failed part-way is still the transaction's to end.
      if (database_.InTransaction()) {
        try {
          database_.Rollback();
        } catch (...) {
        }
      }
      throw;
    }
    cursor_.SaveChangeCounters();
  }
  affected_ = Clamp(changed_);
}

void TStatementTransaction::Cancel() {
  // An own transaction keeps the count of its last commit: 250 rows changed at interval 100 report
  // 200.
  if (!own_) affected_ = Clamp(changed_);
  RollbackOwn();
}

void TStatementTransaction::RollbackOwn() noexcept {
  if (!open_) return;
  open_ = false;
  try {
    database_.Rollback();
  } catch (...) {
  }
  // The cursor finds its place again in the table as it was at the last
  // commit.
  try {
    cursor_.Resynchronize();
  } catch (...) {
  }
}

}  // namespace brdb
