/*
 * Carries a database's operations to the server as single request and reply exchanges. Each
 * operation holds a TRemoteRequestScope on the session's connection, begins a request with its
 * code and the server handle, adds its parameters, sends it, checks the reply for an error and
 * only then reads the reply's fields. While the exchange runs, the function from
 * DatabaseRemoteCallbacks answers the server's progress and log calls. Backup and restore share
 * RunLoggedRequest, which turns an exception into a logged false; listing tables and testing for
 * one let it reach the caller.
 */
#include "engine/storage/database_remote.h"

#include <algorithm>
#include <bit>
#include <exception>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/remote_connection.h"

namespace brdb {

namespace {

// Each name of a list reply is at least its 4-byte length.
constexpr size_t kMinNameParamBytes = 4;

// Sub-codes of the server's database callbacks.
constexpr uint16_t kCallbackProgress = 4;
constexpr uint16_t kCallbackLog = 5;

// Starts a request of the database: the code, then its handle.
TRemoteParamWriter& BeginDatabaseRequest(TRemoteConnection& remote, TDataDirectory& database,
                                         uint16_t code) {
  // The order matters: the handle goes in directly after the request is begun, so whatever the
  // caller adds through the returned writer lands behind it.
  remote.BeginRequest(code);
  remote.Request().WriteUInt32(database.RemoteHandle());
  return remote.Request();
}

// Writes the same layout that ReadRemoteNameList reads: a count, then the names. A name that trims
// to nothing is still written, so the count stays true.
void WriteNameList(TRemoteParamWriter& w, const std::vector<std::string>& names) {
  w.WriteUInt32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) w.WriteText(TrimBlanks(name));
}

}  // namespace

// A handler that fails makes the answer "stop" instead of breaking the
// exchange.
TRemoteCallbackFn DatabaseRemoteCallbacks(TDataDirectory& database) {
  // The database is captured by reference and must outlive the returned function; the operations
  // here pass it straight into SendAndReceive.
  return [&database](uint16_t subCode, TRemoteParamReader& params) -> bool {
    if (subCode == kCallbackProgress) {
      // The parameters are read outside the try: a callback that cannot be decoded raises out of
      // the exchange, while a failing handler only changes the answer.
      std::string text = params.ReadText();
      int32_t percent = params.ReadInt32();
      try {
        database.DoProgress(text, percent);
      } catch (...) {
        return false;
      }
      return true;
    }
    if (subCode == kCallbackLog) {
      std::string text = params.ReadText();
      try {
        database.DoLog(text);
      } catch (...) {
        return false;
      }
      return true;
    }
    return false;
  };
}

namespace {

// Swallows a failure of the log handler itself. RunLoggedRequest calls this from its catch block,
// where a second exception would escape to a caller that expects just true or false.
void LogQuietly(TDataDirectory& database, const std::string& text) {
  try {
    database.DoLog(text);
  } catch (...) {
  }
}

// One backup or restore request: the reply's one-byte result, or false
// after logging what went wrong.
template <class Fn>
bool RunLoggedRequest(TDataDirectory& database, uint16_t code, const char* what, Fn params) {
  try {
    TRemoteConnection& remote = database.Session().Remote();
    // The scope has to last until the result byte is read, because the reply is read from the same
    // connection.
    TRemoteRequestScope scope(remote);
    params(BeginDatabaseRequest(remote, database, code));
    remote.CheckReplyError(remote.SendAndReceive(DatabaseRemoteCallbacks(database)));
    return remote.Reply().ReadBool();
  } catch (const std::exception& e) {
    // The request scope has already been unwound here, so the log handler runs outside it.
    LogQuietly(database, std::string("Error during ") + what + " of database " +
                             database.GetDatabaseName() + " - " + e.what());
    return false;
  }
}

}  // namespace

// A u32 count followed by that many names; the count must fit the bytes
// left before anything is kept.
void ReadRemoteNameList(TRemoteParamReader& reply, std::vector<std::string>& list) {
  uint32_t count = reply.ReadUInt32();
  // Dividing the bytes left needs no product that could wrap. With 10 bytes left at most 10 / 4 =
  // 2 names fit, so a count of 3 raises before the reserve.
  if (count > reply.Remaining() / kMinNameParamBytes) RaiseEngineError(BRDB_UNCOMPRESS);
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(reply.ReadText());
  // The caller's list is replaced only once every name has been read; a raise in the loop leaves
  // it as it was.
  list = std::move(names);
}

TRemoteBackupInfo ReadRemoteBackupInfo(TRemoteParamReader& reply) {
  TRemoteBackupInfo info;
  info.Result = reply.ReadBool();
  if (!info.Result) return info;
  info.Description = reply.ReadText();
  // The eight bytes are the bits of a double, not a number to convert: 1.0 arrives as
  // 0x3FF0000000000000, which a numeric cast would turn into about 4.6e18.
  info.BackupTime = std::bit_cast<double>(reply.ReadInt64());
  ReadRemoteNameList(reply, info.Tables);
  return info;
}

void RemoteListTables(TDataDirectory& database, std::vector<std::string>& list) {
  TRemoteConnection& remote = database.Session().Remote();
  TRemoteRequestScope scope(remote);
  BeginDatabaseRequest(remote, database, REQUEST_GETTABLENAMES);
  remote.CheckReplyError(remote.SendAndReceive(DatabaseRemoteCallbacks(database)));
  ReadRemoteNameList(remote.Reply(), list);
}

bool RemoteTableExists(TDataDirectory& database, const std::string& name, bool temporary) {
  TRemoteConnection& remote = database.Session().Remote();
  TRemoteRequestScope scope(remote);
  TRemoteParamWriter& w = BeginDatabaseRequest(remote, database, REQUEST_TABLEEXISTS);
  w.WriteText(TrimBlanks(name));
  w.WriteBool(temporary);
  remote.CheckReplyError(remote.SendAndReceive(DatabaseRemoteCallbacks(database)));
  return remote.Reply().ReadBool();
}

bool RemoteBackup(TDataDirectory& database, const std::string& fileName,
                  const std::string& description, const std::vector<std::string>& tables,
                  int compressionLevel) {
  return RunLoggedRequest(database, REQUEST_BACKUP, "backup", [&](TRemoteParamWriter& w) {
    w.WriteText(fileName);
    w.WriteText(description);
    // Clamped before narrowing: -1 is sent as 0 and 12 as 9, whereas a bare cast would send -1 as
    // 255.
    w.WriteUInt8(static_cast<uint8_t>(std::clamp(compressionLevel, 0, 9)));
    WriteNameList(w, tables);
    w.WriteUInt8(0);  // two option bytes that only the server reads
    w.WriteUInt8(0);
  });
}

bool RemoteGetBackupInfo(TDataDirectory& database, const std::string& fileName,
                         std::string& description, std::vector<std::string>& tables,
                         TDateTime& backupTime) {
  try {
    TRemoteConnection& remote = database.Session().Remote();
    TRemoteRequestScope scope(remote);
    BeginDatabaseRequest(remote, database, REQUEST_BACKUPINFO).WriteText(fileName);
    remote.CheckReplyError(remote.SendAndReceive(DatabaseRemoteCallbacks(database)));
    TRemoteBackupInfo info = ReadRemoteBackupInfo(remote.Reply());
    if (!info.Result) return false;
    // The outputs are assigned after the whole reply has been read, so a false result or an
    // exception leaves the caller's values untouched.
    description = std::move(info.Description);
    tables = std::move(info.Tables);
    backupTime = info.BackupTime;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RemoteRestore(TDataDirectory& database, const std::string& fileName,
                   const std::vector<std::string>& tables) {
  return RunLoggedRequest(database, REQUEST_RESTORE, "restore", [&](TRemoteParamWriter& w) {
    w.WriteText(fileName);
    WriteNameList(w, tables);
    // As in a backup request, two zero bytes follow the name list; a restore sends no description
    // or level.
    w.WriteUInt8(0);
    w.WriteUInt8(0);
  });
}

}  // namespace brdb
