// The database-level operations of a remote database (TDataDirectory on a
// remote session): each is one request to the server, which does the work.
//
// Requests carry the database's server handle first. Backup, backup
// information and restore wait for their reply while the server reports
// progress (callback sub-code 4: a text and a percentage, handed to the
// database's progress handler as it is) and log lines (sub-code 5: a text,
// handed to the log handler); both are answered with "go on" (1), or with
// 0 when the handler failed.
//
// Reply layouts the server and this client agree on:
//   REQUEST_GETTABLENAMES  -> u32 count, then count names (texts)
//   REQUEST_TABLEEXISTS    -> u8 found
//   REQUEST_BACKUP         -> u8 result
//   REQUEST_BACKUPINFO     -> u8 result, description (text), backup time
//                             (8 bytes: the date-time's IEEE bits), u32
//                             count, count names
//   REQUEST_RESTORE        -> u8 result
// Counts are checked against the bytes left before anything is allocated;
// a reply that does not fit raises BRDB_UNCOMPRESS.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/date_time.h"
#include "engine/storage/remote_connection.h"

namespace brdb {

class TDataDirectory;
class TRemoteParamReader;

// Reply readers (public for the fuzz target). Each raises BRDB_UNCOMPRESS when the
// reply does not hold what its counts announce; nothing is allocated for
// names the reply cannot hold.
void ReadRemoteNameList(TRemoteParamReader& reply, std::vector<std::string>& list);
struct TRemoteBackupInfo {
  bool Result = false;
  std::string Description;
  TDateTime BackupTime = 0;
  std::vector<std::string> Tables;
};
// The result byte; the rest only when it is set.
TRemoteBackupInfo ReadRemoteBackupInfo(TRemoteParamReader& reply);

// Serves the database's server callbacks of a request: 4 (progress text
// and percent) and 5 (log line) go to its handlers and are answered 1 (0
// when the handler failed); any other sub-code is answered 0.
TRemoteCallbackFn DatabaseRemoteCallbacks(TDataDirectory& database);

void RemoteListTables(TDataDirectory& database, std::vector<std::string>& list);
bool RemoteTableExists(TDataDirectory& database, const std::string& name, bool temporary);

// Like the local operations, these never raise: a refused request or a
// lost connection is logged as "Error during backup of database <name> -
// <message>" (restore: "Error during restore ...") and answers false;
// backup information answers false without logging.
bool RemoteBackup(TDataDirectory& database, const std::string& fileName,
                  const std::string& description, const std::vector<std::string>& tables,
                  int compressionLevel);
bool RemoteGetBackupInfo(TDataDirectory& database, const std::string& fileName,
                         std::string& description, std::vector<std::string>& tables,
                         TDateTime& backupTime);
bool RemoteRestore(TDataDirectory& database, const std::string& fileName,
                   const std::vector<std::string>& tables);

}  // namespace brdb
