// TStatementTransaction: the transaction a row-changing statement (INSERT
// ... SELECT, UPDATE, DELETE) runs in, with its commit interval, its
// count of rows affected and its ending.
//
// When the target's database is not yet in a transaction, Start() opens
// one for the target table alone and the statement owns it: every
// interval rows it is committed without ending it, so that a cancel or a
// failure later keeps what was committed and loses the rest. Inside a
// transaction the caller started (START TRANSACTION) nothing is
// committed unless COMMIT INTERVAL was written, and nothing is undone:
// the caller's own COMMIT or ROLLBACK decides.
//
// RowsAffected() is what the statement reports: in its own transaction
// the rows committed so far (all of them after Finish()), in an outer
// one every row changed.
//
// An own transaction still open when the object goes (an error passed
// through the statement) is rolled back; the destructor never throws.
#pragma once

#include <cstdint>
#include <string>

namespace brdb {

class TDataDirectory;
class TDataCursor;

class TStatementTransaction {
 public:
  // cursor: the target table's cursor of the statement (its change
  // counters are saved after each commit). interval: rows between two
  // commits (at least 1). intervalGiven: COMMIT INTERVAL was written.
  // flush: commits force the changes to disk.
  TStatementTransaction(TDataDirectory& database, TDataCursor& cursor, int32_t interval, bool intervalGiven,
                        bool flush);
  TStatementTransaction(const TStatementTransaction&) = delete;
  TStatementTransaction& operator=(const TStatementTransaction&) = delete;
  ~TStatementTransaction();

  // Opens the own transaction on tableName unless the database is in one.
  void Start(const std::string& tableName);
  // After each changed row: counts it and commits when the interval is
  // reached.
  void RowChanged();
  // Normal end: the own transaction is committed and ended.
  void Finish();
  // End by a cancel: the own transaction is rolled back (what earlier
  // commits wrote stays).
  void Cancel();

  bool OwnTransaction() const { return own_; }
  int64_t RowsChanged() const { return changed_; }
  int32_t RowsAffected() const { return affected_; }

 private:
  void CommitStep();
  void RollbackOwn() noexcept;

  TDataDirectory& database_;
  TDataCursor& cursor_;
  int32_t interval_;
  bool intervalGiven_;
  bool flush_;
  bool own_ = false;
  bool open_ = false;  // the own transaction is still running
  int64_t changed_ = 0;
  int32_t affected_ = 0;
};

}  // namespace brdb
