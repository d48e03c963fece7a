// TBRDBDBDataSet: a dataset bound to a session and a database by name.
// The database is held (opened through its session and counted as used)
// only while the dataset needs it: each reason is one of 16 flags, and the
// database is handed back to its session when the last flag clears, also
// when the operation that set it fails.
//
// Flags in use: kFlagCursorOpen (the cursor is open or SQL runs),
// kFlagPrepared (a query is prepared), kFlagTableOperation (create,
// delete, empty, rename, import, export, streams, the existence test),
// kFlagFieldDefs and kFlagIndexDefs (definitions are being read),
// kFlagProvider (a provider statement or transaction).
//
// The progress, log and data-lost events of the engine's long operations
// are bridged here, so that the table and the query share them.
#pragma once

#include <bitset>
#include <type_traits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/brdb_dataset.h"

namespace brdb {
class TDataDirectory;
struct TFieldDefinition;
}

namespace brask::components {

class TBRDBDatabase;

using TProgressEvent = std::function<void(data::TObject* sender, uint16_t percentDone)>;
using TSteppedProgressEvent =
    std::function<void(data::TObject* sender, const std::string& step, uint16_t percentDone)>;
using TLogEvent = std::function<void(data::TObject* sender, const std::string& logMessage)>;
// Why the engine is about to drop a record (a rebuilt unique index found
// its key twice, or another failure).
enum class TDataLossCause : uint8_t { dlOtherFailure = 0, dlDuplicateKey = 1 };
using TDataLostEvent = std::function<void(data::TObject* sender, TDataLossCause cause,
                                          const std::string& contextInfo, bool& doContinue, bool& stopAsking)>;

class TBRDBDBDataSet : public TBRDBDataSet {
 public:
  static constexpr int kFlagCursorOpen = 0;
  static constexpr int kFlagPrepared = 1;
  static constexpr int kFlagTableOperation = 3;
  static constexpr int kFlagFieldDefs = 4;
  static constexpr int kFlagIndexDefs = 5;
  static constexpr int kFlagProvider = 6;

  explicit TBRDBDBDataSet(data::TComponent* owner);
  ~TBRDBDBDataSet() override;
  std::string ClassName() const override { return "TBRDBDBDataSet"; }

  // Closes the dataset; the database component calls it for each dataset
  // that holds it when it disconnects.
  virtual void Disconnect();
  // Sets or clears one reason to hold the database and returns its
  // previous value. The first flag opens the database through the session
  // ("Session name '%s' is not valid" for an unknown session); clearing
  // the last one hands it back. Flags above 15 are ignored (false).
  virtual bool SetDBFlag(int flag, bool value);
  bool DBFlag(int flag) const { return flag >= 0 && flag < 16 && db_flags_.test(static_cast<size_t>(flag)); }
  bool HoldsDatabase() const { return db_flags_.any(); }

  // The database while a flag is set, else nullptr (not owned).
  TBRDBDatabase* Database() const { return database_; }
  // Its engine database, or nullptr.
  brdb::TDataDirectory* EngineDatabase() const;

  // A database component's name or a directory, stored with "/" ("\" is
  // accepted). Changes only while inactive and while the database is not
  // held ("Cannot perform this operation on an open database").
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  // Empty: the default session.
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);

  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress,
      OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  // Engine callbacks (user data: the dataset). Each calls its event when
  // assigned and always lets the engine go on.
  static void ImportProgressBridge(void* self, int32_t percent);
  static void ExportProgressBridge(void* self, int32_t percent);
  static void LoadFromStreamProgressBridge(void* self, int32_t percent);
  static void SaveToStreamProgressBridge(void* self, int32_t percent);
  static void IndexProgressBridge(void* self, int32_t percent);
  static void OptimizeProgressBridge(void* self, int32_t percent);
  static void AlterProgressBridge(void* self, int32_t percent);
  static void VerifyProgressBridge(void* self, const std::string& step, int32_t percent);
  static void RepairProgressBridge(void* self, const std::string& step, int32_t percent);
  static void UpgradeProgressBridge(void* self, const std::string& step, int32_t percent);
  static void VerifyLogBridge(void* self, const std::string& line);
  static void RepairLogBridge(void* self, const std::string& line);
  static void UpgradeLogBridge(void* self, const std::string& line);
  static void DataLostBridge(void* self, int32_t cause, const std::string& context, bool& doContinue,
                             bool& stopAsking);

  // --- Provider support (brdb_db_dataset_provider.cpp) ----------------------------
  bool PSIsSQLBased() override { return false; }
  std::string PSGetQuoteChar() override { return "\""; }
  // Whether the database of DatabaseName in the session of SessionName
  // ("Session name '%s' is not valid") has a transaction running.
  bool PSInTransaction() override;
  // The database stays held until the transaction ends.
  void PSStartTransaction() override;
  // Commits (flushing) or rolls back, then lets the database go.
  void PSEndTransaction(bool commit) override;
  // Runs sql on the database through a query: params (empty: none) go to
  // the query's parameters; with resultSet a new query is handed back
  // there, open on the statement's rows when it returns some.
  int PSExecuteStatement(const std::string& sql, const data::TParams* params,
                         std::unique_ptr<data::TDataSet>* resultSet) override;
  // OnUpdateRecord first; then the update object's SQL for kind, its
  // ":name" parameters taking the delta's new values (old ones when the
  // field was not changed) and ":OLD_name" the old values. A statement
  // that changes no row means another user changed or removed the record:
  // "Record changed by another user".
  bool PSUpdateRecord(data::TUpdateKind kind, data::TDataSet* delta) override;

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  // A query drops its prepared statement before its names change.
  virtual void Unprepare() {}

  // The shared bodies of ImportTable, ExportTable, LoadFromStream and
  // SaveToStream on a cursor (brdb_db_dataset_transfer.cpp).
  uint64_t ImportOnCursor(brdb::TDataCursor& cursor, const std::string& fileName, const TTextFileOptions& options,
                          const data::TStringList* fields);
  uint64_t ExportOnCursor(brdb::TDataCursor& cursor, const std::string& fileName, const TTextFileOptions& options,
                          const data::TStringList* fields);
  void LoadStreamOnCursor(brdb::TDataCursor& cursor, data::TStream& stream);
  void SaveStreamOnCursor(brdb::TDataCursor& cursor, data::TStream& stream);
  // After an engine operation moved the cursor: position (and with
  // buffers, the buffers) read again around the record shown.
  void ResyncAfterTransfer(bool buffers);

  // Runs work with flag set, clearing it again afterwards (also on an
  // exception) unless it was set before.
  template <class Work>
  auto WithDBFlag(int flag, Work&& work) -> decltype(work());
  // Runs a transfer on the cursor, then ResyncAfterTransfer(resyncBuffers),
  // also when the transfer fails (it may have moved the cursor before);
  // a failing resync after a failed transfer gives way to the transfer's
  // error.
  template <class Work>
  auto TransferThenResync(bool resyncBuffers, Work&& work) -> decltype(work());

 private:
  std::vector<brdb::TFieldDefinition> TransferFields(brdb::TDataCursor& cursor, const data::TStringList* fields,
                                                     bool import);
  void AcquireDatabase();
  void ReleaseDatabase();

  std::bitset<16> db_flags_;
  TBRDBDatabase* database_ = nullptr;
  std::string database_name_;
  std::string session_name_;
};

template <class Work>
auto TBRDBDBDataSet::WithDBFlag(int flag, Work&& work) -> decltype(work()) {
  const bool was = SetDBFlag(flag, true);
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      if (!was) SetDBFlag(flag, false);
    } else {
      auto result = work();
      if (!was) SetDBFlag(flag, false);
      return result;
    }
  } catch (...) {
    if (!was) {
      try {
        SetDBFlag(flag, false);
      } catch (...) {
      }
    }
    throw;
  }
}

template <class Work>
auto TBRDBDBDataSet::TransferThenResync(bool resyncBuffers, Work&& work) -> decltype(work()) {
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      ResyncAfterTransfer(resyncBuffers);
    } else {
      auto result = work();
      ResyncAfterTransfer(resyncBuffers);
      return result;
    }
  } catch (...) {
    try {
      ResyncAfterTransfer(resyncBuffers);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace brask::components
