// TBRDBSession: a named scope of engine access. While active it owns one
// engine session, which holds the lock settings, the private directory,
// the progress granularity and the table passwords of everything opened
// through it. Database components and datasets name their session by
// SessionName; the session "Default" (made by InitializeComponents) is
// the session of every component that names none.
//
// When the engine opens an encrypted table that none of the session's
// passwords opens, it asks DoPassword: OnPassword when assigned, else the
// password dialog hook (the program's dialog; without one the open fails
// with the engine's insufficient-rights error).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/public/engine.h"
#include "platform/dataset/component.h"
#include "platform/dataset/custom_connection.h"

namespace brdb {
class TDataSession;
}

namespace brask::components {

using data::TComponent;
using data::TObject;

class TBRDBDatabase;
class TBRDBEngine;

enum class TLockProtocol { lpPessimistic, lpOptimistic };
enum class TSessionType { stLocal, stRemote };

using TPasswordEvent = std::function<void(TObject* sender, bool& doContinue)>;
// Shows the password dialog for session; true when it was closed with OK.
using TPasswordDialogHook = std::function<bool(class TBRDBSession* session)>;

class TBRDBSession : public TComponent, public brdb::TAttachedObject {
 public:
  // REQUIRES: the engine component exists. Fails with "This auto-session
  // already exists" when another session of the same owner is named
  // automatically.
  explicit TBRDBSession(TComponent* owner);
  ~TBRDBSession() override;
  std::string ClassName() const override { return "TBRDBSession"; }

  // The session named "Default"; nullptr before start-up made it.
  static TBRDBSession* DefaultSession();
  static void SetDefaultSession(TBRDBSession* session);
  // The program's password dialog (set by the windowing layer).
  static TPasswordDialogHook SetPasswordDialogHook(TPasswordDialogHook hook);

  bool Active() const { return dataSession_ != nullptr; }
  void SetActive(bool value);
  std::string EngineVersion() const;

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  void SetName(const std::string& name) override;

  // Copied into the KeepConnection of every temporary database.
  bool KeepConnections = true;
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  uint16_t ProgressSteps() const { return progressSteps_; }
  // A value above 100 keeps the old one.
  void SetProgressSteps(uint16_t value);
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);

  // Remote access settings: carried, never used by this program. The
  // marked ones change only while the session is inactive.
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);  // inactive only
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& value);  // inactive only
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t value);  // inactive only
  uint16_t RemoteTimeout() const { return remoteTimeout_; }
  void SetRemoteTimeout(uint16_t value);  // below 60 becomes 60
  uint16_t RemotePingInterval() const { return remotePingInterval_; }
  void SetRemotePingInterval(uint16_t value);  // below 30 becomes 30

  data::TNotifyEvent OnStartup, OnShutdown;
  TPasswordEvent OnPassword;

  // The session must be active ("Cannot perform this operation on an
  // inactive session"). Texts are cut to 255 bytes.
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();

  // Activates the session, finds the database or makes a temporary one
  // (owned by this session), opens it and counts one use.
  TBRDBDatabase* OpenDatabase(const std::string& name);
  // One use less; at 0 a database without KeepConnection closes, or is
  // freed when temporary.
  void CloseDatabase(TBRDBDatabase* database);
  TBRDBDatabase* FindDatabase(const std::string& name);
  TBRDBDatabase* LookupDatabase(const std::string& name);
  void AddDatabase(TBRDBDatabase* database);
  void RemoveDatabase(TBRDBDatabase* database);
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TBRDBDatabase* Databases(int index) const { return databases_[static_cast<size_t>(index)]; }

  // Represents an engine session this component does not own.
  void AttachDataSession(brdb::TDataSession* session);
  // True for the stand-in that an engine session owns (trigger handlers).
  bool OwnedByEngineSession() const { return ownedByEngineSession_; }
  void SetOwnedByEngineSession() { ownedByEngineSession_ = true; }

  // The engine session while active, else nullptr.
  brdb::TDataSession* DataSession() const { return dataSession_; }

  bool DoPassword();
  void CheckSessionActive() const;
  void CheckSessionInactive() const;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, data::TOperation operation) override;

 private:
  void Activate();
  void Deactivate();
  void UpdateAutoSessionNames();
  void SetAutoName();
  // Stores value in field and, while active, hands the new value to the
  // engine session through push.
  template <class T, class Push>
  void SetSetting(T& field, T value, Push push);

  brdb::TDataSession* dataSession_ = nullptr;
  bool attached_ = false;
  bool ownedByEngineSession_ = false;
  bool streamedActive_ = false;
  int autoNumber_ = -1;
  bool settingAutoName_ = false;
  std::vector<TBRDBDatabase*> databases_;

  std::string sessionName_;
  bool autoSessionName_ = false;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  TSessionType sessionType_ = TSessionType::stLocal;
  std::string remoteAddress_ = "127.0.0.1";
  int32_t remotePort_ = 12005;
  uint16_t remoteTimeout_ = 300;
  uint16_t remotePingInterval_ = 60;
};

// The rules of the password dialog, without a window: which buttons are
// enabled and what each button does to the session. The windowing layer
// binds its widgets to it.
class TBRDBPasswordDialogLogic {
 public:
  explicit TBRDBPasswordDialogLogic(TBRDBSession& session) : session_(session) {}

  // The edit box's text changed.
  void EditChange(const std::string& text);
  // Each button: what the dialog does; the edit box's new text is Text().
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  // Adds the text (an empty one adds nothing); the dialog then closes with OK.
  void OKButtonClick();

  const std::string& Text() const { return text_; }
  bool AddEnabled() const { return !text_.empty(); }
  bool RemoveEnabled() const { return !text_.empty(); }
  bool RemoveAllEnabled() const { return true; }
  bool OKEnabled() const { return !text_.empty() || added_; }

 private:
  TBRDBSession& session_;
  std::string text_;
  bool added_ = false;
};

}  // namespace brask::components
