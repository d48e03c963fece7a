// TBRDBEngine: the one engine component of the process.
//
// It owns the storage engine object, carries the engine's settings (each
// change checked, clamped where the setting has a floor, and written into
// the engine object at once), keeps the registry of session components
// with the numbers of automatically named sessions, and turns the engine's
// hooks (cipher, compression, full-text filters, triggers, record errors)
// into component events.
//
// Singleton: Acquire() creates the engine component the first time and
// hands out the same object once more; a third reference fails with "An
// engine component already exists". Release() drops a reference; the last
// one deactivates the engine, frees every registered session and the
// engine object. The program's references are made by
// InitializeComponents (components_unit.h).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/custom_connection.h"
#include "platform/dataset/variant.h"

namespace brdb {
struct TCustomFunctionCall;
struct TCustomFunctionDef;
class TDataEngine;
class IDatabaseCursor;
class TDataCursor;
class TDataDirectory;
class TEngineSession;
}  // namespace brdb

namespace brask::components {

using data::TComponent;
using data::TObject;

class TBRDBSession;
class TBRDBDatabase;
class TBRDBRecord;
class TBRDBFunctions;
class TBRDBParams;

enum class TEngineType { etClient, etServer };

// What a record-error event answers: fail raises the error, abort stops
// silently, retry tries the write again.
enum class TDataAction : uint8_t { daFail = 0, daAbort = 1, daRetry = 2 };

using TNotifyEvent = data::TNotifyEvent;
using TCryptoInitEvent =
    std::function<void(TObject* sender, const void* key, int32_t keyLength, void*& outData, int32_t& outDataBytes)>;
using TCryptoBlockEvent = std::function<void(TObject* sender, void* data, uint8_t* block)>;
using TCryptoResetEvent = std::function<void(TObject* sender, void* data)>;
using TCompressEvent = std::function<void(TObject* sender, const void* in, int32_t inBytes, uint8_t level,
                                          std::vector<uint8_t>& out)>;
using TDecompressEvent =
    std::function<void(TObject* sender, const void* in, int32_t inBytes, std::vector<uint8_t>& out)>;
using TTextIndexFilterEvent = std::function<void(TObject* sender, const std::string& tableName,
                                                 const std::string& fieldName, std::string& textToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TObject* sender, const std::string& tableName, const std::string& fieldName,
                       const std::string& token, bool& include)>;
using TTriggerEvent = std::function<void(TObject* sender, TBRDBSession* session, TBRDBDatabase* database,
                                         const std::string& tableName, TBRDBRecord* record)>;
// Computes a custom function: params holds the arguments (named by the
// engine), result starts Null; a Null or unassigned result is SQL NULL.
using TCustomFunctionEvent = std::function<void(TObject* sender, const std::string& functionName,
                                                TBRDBParams& params, data::TVariant& result)>;
using TErrorEvent =
    std::function<void(TObject* sender, TBRDBSession* session, TBRDBDatabase* database, const std::string& tableName,
                       TBRDBRecord* record, const std::exception& error, TDataAction& action)>;

// A server event: the engine's arguments, passed on as they come.
using TServerEvent = std::function<void(TObject* sender, void* arguments)>;

class TBRDBEngine : public TComponent {
 public:
  // The engine version every component reports.
  static constexpr const char* kEngineVersion = "4.26 Build 3";

  // The engine component: created on the first call, shared on the
  // second, "An engine component already exists" on a third while two
  // references are held.
  static TBRDBEngine* Acquire();
  // Drops one reference; the last one frees the component.
  static void Release(TBRDBEngine* engine);
  // The program-wide engine component, or nullptr.
  static TBRDBEngine* Instance();

  std::string ClassName() const override { return "TBRDBEngine"; }
  brdb::TDataEngine& Engine() { return *engine_; }

  // --- Settings ----------------------------------------------------------------------------
  bool Active() const;
  void SetActive(bool value);
  std::string EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  TEngineType EngineType() const { return engineType_; }
  void SetEngineType(TEngineType value);
  std::string EngineSignature() const { return signature_; }
  void SetEngineSignature(const std::string& value);
  bool LargeFileSupport() const { return largeFileSupport_; }
  void SetLargeFileSupport(bool value);
  // A plain value the datasets read when they count records under a filter.
  bool FilterRecordCounts = true;
  std::string LockFileName() const { return lockFileName_; }
  void SetLockFileName(const std::string& value);

  int32_t MaxTableDataBufferSize() const;
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t MaxTableDataBufferCount() const;
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t MaxTableIndexBufferSize() const;
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t MaxTableIndexBufferCount() const;
  void SetMaxTableIndexBufferCount(int32_t value);
  int32_t MaxTableBlobBufferSize() const;
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t MaxTableBlobBufferCount() const;
  void SetMaxTableBlobBufferCount(int32_t value);

  // The twelve file extensions, by kind.
  enum class TExtension {
    Data, Index, Blob,
    DataBackup, IndexBackup, BlobBackup,
    DataUpgrade, IndexUpgrade, BlobUpgrade,
    DataTemp, IndexTemp, BlobTemp,
  };
  std::string Extension(TExtension kind) const;
  // A "." is put in front when the text does not start with one.
  void SetExtension(TExtension kind, const std::string& value);

  bool CreateTempTablesInDatabase() const;
  void SetCreateTempTablesInDatabase(bool value);
  uint8_t TableFilterIndexThreshhold() const;
  // A value above 100 keeps the old one.
  void SetTableFilterIndexThreshhold(uint8_t value);

  enum class TLockSetting {
    ReadWaitTime, WriteWaitTime, TransWaitTime,
    ReadRetryCount, WriteRetryCount, TransRetryCount,
    MaxReadLockCount,
  };
  uint16_t LockSetting(TLockSetting which) const;
  // MaxReadLockCount ignores 0.
  void SetLockSetting(TLockSetting which, uint16_t value);

  // Every setting and event back to its default (OnStartup and OnShutdown
  // stay); the engine object keeps its own values, which are the same.
  void ResetEngineDefaults();

  // --- Server settings ---------------------------------------------------------------------
  // Carried for a server engine, which this program never starts: each
  // changes only while the engine is inactive and is kept as a short text
  // (255 bytes). The two passwords are secrets of the deployment with no
  // built-in value; they are never logged or shown.
  enum class TServerText {
    Name, Description, MainAddress, AdminAddress, EncryptionPassword, ConfigPassword, ConfigFileName,
  };
  std::string ServerText(TServerText which) const;
  void SetServerText(TServerText which, const std::string& value);
  enum class TServerNumber { MainPort, MainThreadCacheSize, AdminPort, AdminThreadCacheSize };
  int32_t ServerNumber(TServerNumber which) const;
  void SetServerNumber(TServerNumber which, int32_t value);
  bool ServerEncryptedOnly() const { return serverEncryptedOnly_; }
  void SetServerEncryptedOnly(bool value);

  // --- Events ------------------------------------------------------------------------------
  TNotifyEvent OnStartup, OnShutdown;
  void SetOnCryptoInit(TCryptoInitEvent event);
  void SetOnEncryptBlock(TCryptoBlockEvent event);
  void SetOnDecryptBlock(TCryptoBlockEvent event);
  void SetOnCryptoReset(TCryptoResetEvent event);
  void SetOnCompress(TCompressEvent event);
  void SetOnDecompress(TDecompressEvent event);
  void SetOnTextIndexFilter(TTextIndexFilterEvent event);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event);
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger,
      BeforeDeleteTrigger, AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  // The engine calls it only while it is assigned.
  void SetOnCustomFunction(TCustomFunctionEvent event);
  // The server's events, forwarded unchanged from the engine's server
  // hooks (which a client engine never calls).
  TServerEvent OnServerStart, OnServerStop, OnServerLogEvent, OnServerLogCount, OnServerLogRecord,
      OnServerConnect, OnServerReconnect, OnServerLogin, OnServerLogout, OnServerDisconnect,
      OnServerScheduledEvent, OnServerProcedure;

  // --- Custom function declarations --------------------------------------------------------
  // Handed to the engine as its function table when it starts.
  TBRDBFunctions& Functions() { return *functions_; }
  void SetFunctions(const TBRDBFunctions& value);
  // The value bytes of result for an engine value of resultType (empty
  // optional: NULL). Raises when a text result does not fit.
  void CustomFunctionResult(const std::string& functionName, const data::TVariant& result, uint8_t resultType,
                            std::optional<std::vector<uint8_t>>& out) const;

  // --- Session registry --------------------------------------------------------------------
  void AddSession(TBRDBSession* session);
  void RemoveSession(TBRDBSession* session);
  // Active False on every registered session, the last first.
  void DeactivateSessions();
  // Frees every registered session the component layer owns, the last first.
  void FreeSessions();
  // The default session for an empty name, else the first session of that
  // name (case-insensitive), else nullptr.
  TBRDBSession* FindSession(const std::string& name);
  // FindSession, raising "Session name '%s' is not valid" when none.
  TBRDBSession* GetSession(const std::string& name);
  int SessionCount();
  TBRDBSession* Sessions(int index);
  int AllocAutoSessionNumber();
  void FreeAutoSessionNumber(int number);

  // The component stand-ins of engine objects, made once and kept with
  // them (used by the trigger and record-error handlers).
  TBRDBSession* SessionFor(brdb::TEngineSession* session);
  TBRDBDatabase* DatabaseFor(brdb::TDataDirectory* database);
  TBRDBRecord* RecordFor(brdb::TDataCursor* cursor);

 protected:
  void Loaded() override;

 private:
  TBRDBEngine();
  ~TBRDBEngine() override;
  void CheckInactive();
  void InstallHandlers();
  void Trigger(int32_t kind, brdb::TEngineSession* session, brdb::TDataDirectory* database,
               brdb::TDataCursor* cursor, const uint8_t* newRecord);
  void RecordError(int32_t kind, brdb::TEngineSession* session, brdb::TDataDirectory* database,
                   brdb::TDataCursor* cursor, const uint8_t* record, const std::exception& error,
                   uint8_t& action);
  static void GetFunctionsBridge(void* self, std::vector<brdb::TCustomFunctionDef>& functions, size_t capacity);
  static void CustomFunctionBridge(void* self, const brdb::TCustomFunctionCall& call,
                                   std::optional<std::vector<uint8_t>>& result);
  static void TriggerBridge(void* self, int32_t kind, brdb::TEngineSession* session,
                            brdb::TDataDirectory* database, brdb::IDatabaseCursor* cursor, int32_t recordNumber,
                            const uint8_t* newRecord, const uint8_t* oldRecord);
  template <size_t N>
  static void ServerEventBridge(void* self, void* arguments);
  template <size_t... N>
  void InstallServerBridges(std::index_sequence<N...>);
  TServerEvent* ServerEventOf(size_t event);
  static void RecordErrorBridge(void* self, int32_t kind, brdb::TEngineSession* session,
                                brdb::TDataDirectory* database, brdb::IDatabaseCursor* cursor,
                                int32_t recordNumber, const uint8_t* record, const std::exception& error,
                                uint8_t& action);

  std::unique_ptr<brdb::TDataEngine> engine_;
  int references_ = 0;
  bool streamedActive_ = false;
  TEngineType engineType_ = TEngineType::etClient;
  std::string signature_;
  bool largeFileSupport_ = false;
  std::string lockFileName_ = "brdb.lck";
  std::string serverTexts_[7];
  int32_t serverNumbers_[4] = {};
  bool serverEncryptedOnly_ = false;

  TCryptoInitEvent onCryptoInit_;
  TCryptoBlockEvent onEncryptBlock_, onDecryptBlock_;
  TCryptoResetEvent onCryptoReset_;
  TCompressEvent onCompress_;
  TDecompressEvent onDecompress_;
  TTextIndexFilterEvent onTextIndexFilter_;
  TTextIndexTokenFilterEvent onTextIndexTokenFilter_;
  TCustomFunctionEvent onCustomFunction_;
  std::unique_ptr<TBRDBFunctions> functions_;

  std::recursive_mutex registryLock_;
  std::vector<TBRDBSession*> sessions_;
  std::vector<bool> autoNumbers_;
};

}  // namespace brask::components
