// TRemoteConnection: the client side of a remote session. A session whose
// type is remote owns one and sends every engine operation through it as a
// request answered by a reply.
//
// It owns the socket, the handshake (connect and reconnect), login and
// logout, the request and reply framing with compression and encryption
// (remote_frame.h), the keep-alive ping thread, the server callbacks that
// arrive during a reply, and the trace records handed to the application.
//
// Typical use by the session, one operation:
//
//   TRemoteRequestScope scope(connection);        // the request lock
//   connection.BeginRequest(REQUEST_OPENDATADIR);
//   connection.Request().WriteText(name);
//   connection.CheckReplyError(connection.SendAndReceive());
//   uint32_t handle = connection.Reply().ReadUInt32();
//
// Threads: the owner's thread and the ping thread share the connection;
// every exchange runs inside the request lock (re-entrant), so a ping never
// interleaves with a request.
//
// Secrets: RemotePassword and the encryption password never appear in
// traces, logs or error messages; the login block carrying the password is
// enciphered and wiped after use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/thread_timer.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_socket.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_params.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {

class TDataEngine;
class TPingThread;

// The encryption password client and server use unless told otherwise. It
// is only a default that both sides share, not a secret: a deployment that
// wants private traffic sets its own RemoteEncryptionPassword on both.
inline constexpr std::string_view kDefaultRemoteEncryptionPassword = "quilmremote";
static_assert(kDefaultRemoteEncryptionPassword.size() == 11);

// The remote settings of a session, with their defaults.
struct TRemoteSettings {
  std::string RemoteHost;                    // a name; used when RemoteAddress is empty
  std::string RemoteAddress = "127.0.0.1";   // numeric IPv4 or IPv6 address
  int32_t RemotePort = 12005;
  std::string RemoteService;                 // a service name or number; overrides the port
  bool RemoteEncryption = false;
  std::string RemoteEncryptionPassword{kDefaultRemoteEncryptionPassword};
  uint8_t RemoteCompression = 0;             // 0-9
  uint16_t RemoteTimeout = 300;              // seconds; 0 waits without limit
  bool RemotePing = false;
  uint16_t RemotePingInterval = 60;          // seconds
  std::string RemoteUser;
  std::string RemotePassword;
  bool RemoteTrace = false;
  // Percent distance between two progress reports (the session's progress
  // step; 100 div ProgressSteps).
  int32_t ProgressStep = 5;
  // Bounds on what the server may send: a frame's total length and a
  // reply's data after inflating.
  TRemoteFrameLimits Limits;
};

// One trace record (kind 0 connect, 1 reconnect, 2 disconnect, 3 request,
// 4 reply).
struct TRemoteTrace {
  double Time = 0;  // date-time (days since 1899-12-30), UTC
  uint8_t Kind = 0;
  int32_t ElapsedMilliseconds = 0;
  bool Encryption = false;
  uint8_t Compression = 0;
  std::string Host;
  std::string Address;
  int32_t Port = 0;
  std::string Service;
  std::string User;
  uint16_t RequestCode = 0;
  std::string RequestName;
  int32_t RequestSize = 0;
  uint16_t ReplyCode = 0;
  std::string ReplyName;
  int32_t ReplySize = 0;
};

// The settings the session sends with REQUEST_SESSIONPARAMS.
struct TRemoteSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetryCount = 15;
  uint16_t LockWaitTime = 100;
  uint8_t LockProtocol = 0;
  uint16_t ProgressSteps = 20;
};

// Raised when the user declined to wait or to reconnect: the operation
// ends without an error message (the component layer swallows it).
class ERemoteAbort : public std::runtime_error {
 public:
  ERemoteAbort() : std::runtime_error("Operation aborted") {}
};

// Handlers: a routine plus the user data passed back as its first
// argument. A handler that throws makes the operation fail with that
// exception, except the trace handler, whose failures are ignored.
// Fills in user and password (they arrive with the current settings).
using TRemoteLoginHandler = void (*)(void* userData, std::string& user, std::string& password);
// Set stop to end the wait (it arrives false).
using TRemoteTimeoutHandler = void (*)(void* userData, bool& stop);
using TRemoteProgressHandler = void (*)(void* userData, int64_t bytes, int32_t percent);
using TRemoteTraceHandler = void (*)(void* userData, const TRemoteTrace& trace);
// reconnect arrives true; doNotAskAgain may be set to decline every later
// reconnect without asking.
using TRemoteReconnectHandler = void (*)(void* userData, bool& reconnect, bool& doNotAskAgain);
// continueFlag arrives with the server's value and is the answer.
using TRemoteProcedureProgressHandler = void (*)(void* userData, const std::string& text,
                                                 int32_t percent, bool& continueFlag);
// The server needs a table password: answer true after adding one to the
// session (the session's password handler).
using TRemotePasswordHandler = void (*)(void* userData, bool& again);

// Server callbacks other than 0 (table password) and 7 (procedure
// progress), for the request that is waiting: the sub-code and a reader
// positioned after it; returns the one-byte answer.
using TRemoteCallbackFn = std::function<bool(uint16_t subCode, TRemoteParamReader& params)>;

class TRemoteConnection {
 public:
  explicit TRemoteConnection(TDataEngine& engine);
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;
  // Stops the ping and closes the connection (no logout is sent).
  ~TRemoteConnection();

  // --- Settings ---------------------------------------------------------------
  TRemoteSettings Settings() const;
  // Replaces the settings; while connected the encryption flag and
  // password keep their values. Starts or stops the ping to match.
  // REQUIRES: not called from a handler running on the ping thread.
  void SetSettings(const TRemoteSettings& settings);
  // Ignored while connected.
  void SetRemoteEncryption(bool on);
  void SetRemoteEncryptionPassword(const std::string& password);
  // Starts or stops the ping.
  void SetRemotePing(bool on);
  // Stores a changed interval; a running ping restarts with it.
  void SetRemotePingInterval(uint16_t seconds);
  // RemoteHost when set, else RemoteAddress; names the server in every
  // connection error.
  std::string GetRemoteServerName() const;

  // --- Handlers (a null routine clears the slot) ------------------------------
  void SetOnRemoteLogin(void* userData, TRemoteLoginHandler handler);
  void SetOnRemoteTimeout(void* userData, TRemoteTimeoutHandler handler);
  void SetOnRemoteSendProgress(void* userData, TRemoteProgressHandler handler);
  void SetOnRemoteReceiveProgress(void* userData, TRemoteProgressHandler handler);
  void SetOnRemoteTrace(void* userData, TRemoteTraceHandler handler);
  void SetOnRemoteReconnect(void* userData, TRemoteReconnectHandler handler);
  void SetOnProcedureProgress(void* userData, TRemoteProcedureProgressHandler handler);
  void SetOnPassword(void* userData, TRemotePasswordHandler handler);

  // --- State ------------------------------------------------------------------
  bool Connected() const { return connected_.load(); }
  bool LoggedIn() const { return loggedIn_.load(); }
  uint32_t SessionID() const { return sessionID_; }
  int64_t ServerVersion() const { return serverVersion_; }
  uint32_t ServerValue() const { return serverValue_; }  // servers 4.23 and later
  bool PingRunning() const;

  // --- Connection -------------------------------------------------------------
  // Nothing when connected. Opens the socket, builds the remote cipher
  // context and runs the handshake (REQUEST_CONNECTPARAMS, never
  // enciphered). Raises BRDB_REMOTECONNECT when the socket cannot be opened; a refused
  // handshake closes the connection and raises the server's code.
  void Connect();
  // After a lost connection: asks the reconnect handler (declined, or
  // do-not-ask-again set: ERemoteAbort), opens a new socket and resumes
  // the server session with REQUEST_RECONNECT. The pending request is
  // untouched.
  void Reconnect();
  // Reconnects when not connected.
  void CheckConnected();
  // Stops the ping and closes the connection; the session is no longer
  // logged in. Never raises.
  void Disconnect();
  // Logs in with RemoteUser and RemotePassword, or what the login handler
  // supplies; at most three attempts. Raises BRDB_REMOTEINVLOGIN (after disconnecting)
  // when no login is supplied or the server refuses three; another
  // refusal disconnects and raises its code. Starts the ping.
  void Login();
  // Stops the ping, sends REQUEST_LOGOUT (no reply), closes the
  // connection. Never raises; nothing when not logged in.
  void Logout();
  // REQUEST_SESSIONPARAMS; raises the reply's error.
  void SendSettings(const TRemoteSessionParams& params);
  // Starts the ping when logged in and RemotePing is on; StopPing ends it.
  // REQUIRES: StopPing is not called from the ping thread's handlers.
  void StartPing();
  void StopPing();

  // --- Requests ---------------------------------------------------------------
  // The request lock; leaving it shrinks the buffers back to 65536 bytes.
  void LockRequest();
  void UnlockRequest();
  // Starts a request: no parameters, the code given.
  void BeginRequest(uint16_t code);
  void SetRequestCode(uint16_t code) { requestCode_ = code; }
  uint16_t GetRequestCode() const { return requestCode_; }
  TRemoteParamWriter& Request() { return request_; }
  void WriteRequestParam(const void* data, size_t length) { request_.WriteParam(data, length); }
  // The value of a BLOB field for WriteFieldValues (empty for none).
  using TBlobValueSource = std::function<std::string_view(const TFieldDefinition& field)>;
  // Appends field values to the pending request: the 16-bit field count,
  // each field's 768-byte definition, then per field its value slot (null
  // flag and physical-size value bytes taken from record at the field's
  // offset), a BLOB field's slot followed by the BLOB's data as a further
  // parameter (from blobValue; empty without one). Each item is one
  // parameter. Raises BRDB_OUTOFRANGE for a field whose slot lies outside the
  // recordSize bytes of record, and BRDB_COMPRESS for more than 65535 fields.
  void WriteFieldValues(const std::vector<TFieldDefinition>& fields, const uint8_t* record, size_t recordSize,
                        const TBlobValueSource& blobValue = {});
  // Builds the frame of the pending request (compressed, enciphered unless
  // a handshake is in progress). Returns it for inspection.
  const std::vector<uint8_t>& FinishRequest();
  // Finishes and sends the pending request without waiting for a reply.
  // Raises BRDB_REMOTECOMMLOST (after disconnecting) when not all of it went out.
  void SendRequest();
  // Waits for the reply, answering server callbacks on the way (sub-codes
  // 0 and 7 here, others through callback). A stalled server asks the
  // time-out handler (none: failure; stop: ERemoteAbort); a failure
  // disconnects and raises BRDB_REMOTECOMMLOST. A callback that cannot be read or whose
  // handler raises closes the connection (the server awaits its answer)
  // and passes the error on. Returns the reply code.
  uint16_t ReceiveReply(const TRemoteCallbackFn& callback = {});
  // Sends the pending request and receives its reply. A connection found
  // closed before sending is reconnected first; when sending fails before
  // any byte went out, the request is sent once more on a new connection.
  // Once any byte has gone out it is never sent again: a failure then
  // disconnects and raises BRDB_REMOTECOMMLOST, since the server may have run it.
  uint16_t SendAndReceive(const TRemoteCallbackFn& callback = {});
  uint16_t GetReplyCode() const { return reply_.Code; }
  // From a callback routine: one more answer byte that the callback
  // response carries after the routine's own answer (a callback that
  // answers two flags). Cleared after each response.
  void AddCallbackAnswer(bool answer) { extraAnswers_.push_back(answer ? 1 : 0); }
  // The reply's parameters, positioned at the first.
  TRemoteParamReader& Reply() { return replyReader_; }
  size_t ReadReplyParam(std::vector<uint8_t>& buffer) { return replyReader_.ReadReplyParam(buffer); }
  // Nothing for 0; otherwise RaiseReplyError.
  void CheckReplyError(uint16_t code);
  // Raises the reply code as an engine error with the server name and the
  // context the reply carries (eight texts, then line and column from
  // servers 4.09 on); parameters the reply lacks stay empty.
  [[noreturn]] void RaiseReplyError(uint16_t code);

 private:
  friend class TPingThread;

  int32_t TimeoutMilliseconds() const;
  void* RequestCipher() const;
  void OpenSocket(uint8_t traceKind);
  void CloseConnection();
  [[noreturn]] void RaiseConnectionError(uint16_t code);
  bool SendFrame(const std::vector<uint8_t>& frame, size_t& sent);
  void SendFrameOrRaise(const std::vector<uint8_t>& frame);
  uint16_t Handshake(uint16_t code, TRemoteParamWriter& params);
  void AnswerCallback(bool answer);
  void Trace(uint8_t kind, uint16_t requestCode, int32_t requestSize, uint16_t replyCode,
             int32_t replySize, uint8_t compression);
  void DoPing();
  void ShrinkBuffers();

  TDataEngine& engine_;
  mutable std::recursive_timed_mutex requestLock_;
  TRemoteSettings settings_;
  TDataSocket socket_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> loggedIn_{false};
  bool connecting_ = false;
  bool doNotAskAgain_ = false;
  uint32_t sessionID_ = 0;
  int64_t serverVersion_ = 0;
  uint32_t serverValue_ = 0;
  std::unique_ptr<void, void (*)(void*)> cipher_{nullptr, nullptr};

  uint16_t requestCode_ = 0;
  std::vector<uint8_t> extraAnswers_;
  TRemoteParamWriter request_;
  std::vector<uint8_t> requestFrame_;
  std::vector<uint8_t> rawReply_;
  TRemoteFrame reply_;
  TRemoteParamReader replyReader_;
  std::chrono::steady_clock::time_point requestStart_{};

  template <class Fn>
  struct Slot {
    Fn Handler = nullptr;
    void* UserData = nullptr;
  };
  Slot<TRemoteLoginHandler> onLogin_;
  Slot<TRemoteTimeoutHandler> onTimeout_;
  Slot<TRemoteProgressHandler> onSendProgress_;
  Slot<TRemoteProgressHandler> onReceiveProgress_;
  Slot<TRemoteTraceHandler> onTrace_;
  Slot<TRemoteReconnectHandler> onReconnect_;
  Slot<TRemoteProcedureProgressHandler> onProcedureProgress_;
  Slot<TRemotePasswordHandler> onPassword_;

  std::atomic<bool> pinging_{false};       // a ping is due or running
  std::atomic<bool> pingInProgress_{false};  // the ping thread holds the request lock
  std::unique_ptr<TPingThread> pingThread_;
  TThreadTimer timer_;
};

// Holds the request lock of a connection for a scope.
class TRemoteRequestScope {
 public:
  explicit TRemoteRequestScope(TRemoteConnection& connection) : connection_(connection) {
    connection_.LockRequest();
  }
  ~TRemoteRequestScope() { connection_.UnlockRequest(); }
  TRemoteRequestScope(const TRemoteRequestScope&) = delete;
  TRemoteRequestScope& operator=(const TRemoteRequestScope&) = delete;

 private:
  TRemoteConnection& connection_;
};

}  // namespace brdb
