// TBRDBDatabase: one database of a session, a directory of table files or
// the in-memory database "Memory". While connected it holds an open engine
// database of its session's engine session; datasets that name it use that
// database, and transactions start, commit and roll back here.
//
// Paths are shown with "/"; "\" is accepted wherever a name or directory
// is given and stored as "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/public/engine.h"
#include "platform/dataset/custom_connection.h"

namespace brdb {
class TDataDirectory;
}

namespace brask::components {

class TBRDBSession;
class TBRDBParams;
class TBRDBQuery;

class TBRDBDatabase : public data::TCustomConnection, public brdb::TAttachedObject {
 public:
  // Binds to owner when it is a session, else to the default session.
  explicit TBRDBDatabase(data::TComponent* owner);
  ~TBRDBDatabase() override;
  std::string ClassName() const override { return "TBRDBDatabase"; }

  std::string EngineVersion() const;
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& value);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);

  // Only the database the session made for a name no component declared.
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  int UseCount() const { return useCount_; }
  void SetUseCount(int value) { useCount_ = value < 0 ? 0 : value; }
  TBRDBSession* Session() const { return session_; }
  // The engine database while connected, else nullptr.
  brdb::TDataDirectory* Handle() const { return handle_; }

  // Tables empty: the whole database; otherwise only those tables.
  void StartTransaction(const std::vector<std::string>& tables = {});
  void Commit(bool forceFlush = true);
  void Rollback();
  bool InTransaction() const;

  // Opens the database and runs sql through query (a query of its own,
  // freed afterwards, when none is given), with params' parameters when
  // given. Answers the rows the SQL affected.
  int32_t Execute(const std::string& sql, const TBRDBParams* params = nullptr, TBRDBQuery* query = nullptr);

  // Disconnects every attached dataset, the last first.
  void CloseDataSets();
  // True while CloseDataSets runs: a dataset that lets go of the database
  // then must not close or free it.
  bool ClosingDataSets() const { return closingDataSets_ > 0; }
  // Represents an engine database this component did not open.
  void AttachDirectory(brdb::TDataDirectory* database);

  // Binds to the session named SessionName (required: it must exist, and
  // it is activated).
  void ValidateSession(bool required);
  void CheckDuplicateName(const std::string& name);
  void CheckDatabaseName() const;
  void CheckDatabaseOpen() const;
  void CheckDatabaseClosed() const;

  // Called by the session that is going away.
  void SessionDestroyed();

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() override { return handle_ != nullptr; }
  void Loaded() override;
  void Notification(data::TComponent* component, data::TOperation operation) override;

 private:
  void BindSession(TBRDBSession* session);

  brdb::TDataDirectory* handle_ = nullptr;
  bool attached_ = false;
  int closingDataSets_ = 0;
  bool temporary_ = false;
  int useCount_ = 0;
  TBRDBSession* session_ = nullptr;
  std::string databaseName_;
  std::string directory_;
  bool keepConnection_ = true;
  bool keepTablesOpen_ = false;
  std::string sessionName_;
};

}  // namespace brask::components
