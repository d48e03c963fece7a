/*
 * Runs the client side of a request and reply session with a database server over one socket. A
 * request is collected in a shared buffer, encoded into a frame and sent; the reply is decoded
 * into a shared frame that the caller then reads, and server callbacks are answered in between.
 * Requests, replies, settings and cipher are guarded by one recursive lock, so methods can call
 * each other while holding it. A lost connection is replaced by Reconnect, which resumes the
 * session under the id received from Connect. After a login, a timer and a background thread send
 * pings under the same lock.
 */
#include "engine/storage/remote_connection.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"
#include "platform/os/env.h"
#include "platform/os/signal_event.h"

namespace brdb {

// The keep-alive thread: waits on its event; when the timer wakes it, it
// sends one REQUEST_PING inside the request lock. Failures are ignored.
class TPingThread {
 public:
  explicit TPingThread(TRemoteConnection& owner) : owner_(owner) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TPingThread() { Stop(); }
  void Wake() { event_.Set(); }
  // Ends the thread and waits for it; never lost, also mid-ping.
  void Stop() {
    // The flag is set before the event, so the thread finds it set when it wakes.
    terminated_.store(true);
    event_.Set();
    // The check lets Stop run twice, as it does when StopPing calls it and the destructor follows.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    while (!terminated_.load()) {
      if (event_.Wait(brask::os::SignalEvent::kInfinite) != brask::os::SignalEvent::kSignalled) break;
      if (terminated_.load()) break;
      // A Stop that lands between the check above and this Reset loses its signal, but terminated_
      // is already set by then and ends the loop before the next wait.
      event_.Reset();
      bool locked = false;
      // Waits in slices of 50 ms, looking at terminated_ between them. With a plain lock, a thread
      // that holds requestLock_ and calls Stop would wait for this one for ever.
      while (!terminated_.load() &&
             !(locked = owner_.requestLock_.try_lock_for(std::chrono::milliseconds(50)))) {
      }
      if (locked) {
        // Keeps the send and receive progress handlers quiet while a ping uses the connection.
        owner_.pingInProgress_.store(true);
        try {
          owner_.DoPing();
        } catch (...) {
          // a failed ping shows itself on the next request
        }
        owner_.pingInProgress_.store(false);
        owner_.requestLock_.unlock();
      }
      // Lets the next timer tick wake the thread again; ticks that came during this ping were
      // dropped.
      owner_.pinging_.store(false);
    }
  }

  TRemoteConnection& owner_;
  brask::os::SignalEvent event_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

namespace {

// Compared with the server's version to decide whether a reply carries additional fields: line and
// column of an error from the first, one more connect value from the second.
constexpr int64_t kServer409 = 40900;
constexpr int64_t kServer423 = 42300;

void FreeContext(void* context) { std::free(context); }
// Deleter for a cipher context that CryptoInit returned with size 0: this class must not free it.
void KeepContext(void*) {}

// "<computer name><process id>", as the server identifies the client.
std::string ClientName() {
  auto* env = brask::os::Env::Default();
  return env->ComputerName() + std::to_string(env->ProcessID());
}

double NowDateTime() {
  int64_t ms = brask::os::Env::Default()->UTCNowMilliseconds();
  // Turns milliseconds into days and shifts them to the day count used for the trace time:
  // 43200000 ms gives 25569.5.
  return static_cast<double>(ms) / 86400000.0 + 25569.0;
}

}  // namespace

TRemoteConnection::TRemoteConnection(TDataEngine& engine) : engine_(engine) {
  replyReader_ = reply_.Reader();
}

TRemoteConnection::~TRemoteConnection() {
  // An exception leaving a destructor would end the program. Disconnect also joins the ping
  // thread, which uses this object, before the members go away.
  try {
    Disconnect();
  } catch (...) {
  }
}

// --- Settings -----------------------------------------------------------------

TRemoteSettings TRemoteConnection::Settings() const {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  return settings_;
}

// While connected, the encryption flag and password keep their old values: the server was told the
// flag during the handshake and cipher_ was built from that password. The other settings are
// replaced at once.
void TRemoteConnection::SetSettings(const TRemoteSettings& settings) {
  bool restartPing;
  {
    std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
    bool encryption = settings_.RemoteEncryption;
    std::string password = settings_.RemoteEncryptionPassword;
    restartPing = settings.RemotePing != settings_.RemotePing ||
                  settings.RemotePingInterval != settings_.RemotePingInterval;
    settings_ = settings;
    if (connected_.load()) {
      settings_.RemoteEncryption = encryption;
      settings_.RemoteEncryptionPassword = password;
    }
  }
  if (restartPing) {
    // Stopping comes first, because StartPing does nothing while a thread exists. StartPing also
    // checks for itself whether a login and the ping setting call for one.
    StopPing();
    StartPing();
  }
}

void TRemoteConnection::SetRemoteEncryption(bool on) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  if (!connected_.load()) settings_.RemoteEncryption = on;
}

void TRemoteConnection::SetRemoteEncryptionPassword(const std::string& password) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  if (!connected_.load()) settings_.RemoteEncryptionPassword = password;
}

void TRemoteConnection::SetRemotePing(bool on) {
  {
    std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
    if (settings_.RemotePing == on) return;
    settings_.RemotePing = on;
  }
  // Done after the lock is released, so a ping waiting for that lock can finish before StopPing
  // joins its thread.
  if (on) {
    StartPing();
  } else {
    StopPing();
  }
}

void TRemoteConnection::SetRemotePingInterval(uint16_t seconds) {
  {
    std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
    if (settings_.RemotePingInterval == seconds) return;
    settings_.RemotePingInterval = seconds;
  }
  // The interval is read only in StartPing, so a running timer takes the new value through a
  // restart.
  if (PingRunning()) {
    StopPing();
    StartPing();
  }
}

std::string TRemoteConnection::GetRemoteServerName() const {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  return !settings_.RemoteHost.empty() ? settings_.RemoteHost : settings_.RemoteAddress;
}

// --- Handlers -------------------------------------------------------------------

void TRemoteConnection::SetOnRemoteLogin(void* u, TRemoteLoginHandler h) { onLogin_ = {h, u}; }
void TRemoteConnection::SetOnRemoteTimeout(void* u, TRemoteTimeoutHandler h) { onTimeout_ = {h, u}; }
void TRemoteConnection::SetOnRemoteSendProgress(void* u, TRemoteProgressHandler h) {
  onSendProgress_ = {h, u};
}
void TRemoteConnection::SetOnRemoteReceiveProgress(void* u, TRemoteProgressHandler h) {
  onReceiveProgress_ = {h, u};
}
void TRemoteConnection::SetOnRemoteTrace(void* u, TRemoteTraceHandler h) { onTrace_ = {h, u}; }
void TRemoteConnection::SetOnRemoteReconnect(void* u, TRemoteReconnectHandler h) { onReconnect_ = {h, u}; }
void TRemoteConnection::SetOnProcedureProgress(void* u, TRemoteProcedureProgressHandler h) {
  onProcedureProgress_ = {h, u};
}
void TRemoteConnection::SetOnPassword(void* u, TRemotePasswordHandler h) { onPassword_ = {h, u}; }

// --- Internals --------------------------------------------------------------------

int32_t TRemoteConnection::TimeoutMilliseconds() const {
  // A setting of 0 becomes -1 instead of a zero timeout; otherwise seconds become milliseconds,
  // 180 giving 180000.
  return settings_.RemoteTimeout == 0 ? -1 : static_cast<int32_t>(settings_.RemoteTimeout) * 1000;
}

void* TRemoteConnection::RequestCipher() const {
  // Null means the frame travels unencrypted. That holds for the whole handshake, whatever the
  // setting says. cipher_ keeps ownership of the pointer.
  return settings_.RemoteEncryption && !connecting_ ? cipher_.get() : nullptr;
}

void TRemoteConnection::RaiseConnectionError(uint16_t code) {
  TErrorContext context;
  context.Code = code;
  context.Server = GetRemoteServerName();
  engine_.RaiseError(context);
}

// The callers here use kind 0 for connect, 1 for reconnect, 2 for close, 3 for a frame sent and 4
// for a reply. The elapsed time counts from requestStart_, which is set when a connection is
// opened and again before each request is sent.
void TRemoteConnection::Trace(uint8_t kind, uint16_t requestCode, int32_t requestSize,
                              uint16_t replyCode, int32_t replySize, uint8_t compression) {
  if (!settings_.RemoteTrace || onTrace_.Handler == nullptr) return;
  try {
    TRemoteTrace t;
    t.Time = NowDateTime();
    t.Kind = kind;
    t.ElapsedMilliseconds = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - requestStart_)
                                                     .count());
    t.Encryption = settings_.RemoteEncryption;
    t.Compression = compression;
    t.Host = ShortText(settings_.RemoteHost);
    t.Address = ShortText(settings_.RemoteAddress);
    t.Port = settings_.RemotePort;
    t.Service = ShortText(settings_.RemoteService);
    t.User = ShortText(settings_.RemoteUser);
    t.RequestCode = requestCode;
    t.RequestName = GetRequestName(requestCode);
    t.RequestSize = requestSize;
    t.ReplyCode = replyCode;
    if (kind == 4) t.ReplyName = TDataEngine::GetErrorName(replyCode);
    t.ReplySize = replySize;
    onTrace_.Handler(onTrace_.UserData, t);
  } catch (...) {
    // a failing trace handler never disturbs the exchange
  }
}

void TRemoteConnection::OpenSocket(uint8_t traceKind) {
  CloseConnection();
  requestStart_ = std::chrono::steady_clock::now();
  socket_.Host = settings_.RemoteHost;
  socket_.Address = settings_.RemoteAddress;
  socket_.Port = settings_.RemotePort;
  socket_.Service = settings_.RemoteService;
  if (!socket_.Open(TimeoutMilliseconds())) {
    engine_.SetLastSocketError(socket_.LastError());
    RaiseConnectionError(BRDB_REMOTECONNECT);
  }
  connected_.store(true);
  Trace(traceKind, 0, 0, 0, 0, 0);
  bool failed = false;
  try {
    // The context is built anew for each connection from the MD5 digest of the password. A frame
    // encrypted before a reconnect therefore has to be encoded again.
    cipher_.reset();
    TMD5Digest digest = MD5OfString(settings_.RemoteEncryptionPassword);
    void* context = nullptr;
    int32_t size = 0;
    engine_.CryptoInit(digest.data(), static_cast<int32_t>(digest.size()), context, size);
    // A size above 0 marks a context allocated for this object, to be released with free;
    // otherwise the deleter does nothing.
    cipher_ = std::unique_ptr<void, void (*)(void*)>(context, size > 0 ? FreeContext : KeepContext);
    std::memset(digest.data(), 0, digest.size());
  } catch (...) {
    // Only noted here, so that whatever went wrong reaches the caller as BRDB_REMOTECONNECT after
    // the socket has been closed.
    failed = true;
  }
  if (failed) {
    CloseConnection();
    RaiseConnectionError(BRDB_REMOTECONNECT);
  }
}

void TRemoteConnection::CloseConnection() {
  // Closing twice is harmless, and the close is traced once per connection.
  if (!socket_.Connected() && !connected_.load()) return;
  socket_.Close();
  connected_.store(false);
  Trace(2, 0, 0, 0, 0, 0);
}

// Sends the frame in pieces and reports through sent how much went out, also on failure.
// SendAndReceive needs that number to decide whether the request may be sent again.
bool TRemoteConnection::SendFrame(const std::vector<uint8_t>& frame, size_t& sent) {
  sent = 0;
  const size_t total = frame.size();
  const bool report = onSendProgress_.Handler != nullptr && !pingInProgress_.load();
  // A step below 1 is taken as 100, which leaves only the final report.
  const int32_t step = settings_.ProgressStep < 1 ? 100 : settings_.ProgressStep;
  int32_t lastPercent = 0;
  while (sent < total && socket_.Connected()) {
    int64_t n = socket_.Send(frame.data() + sent, std::min(kRemoteBufferStep, total - sent));
    if (n <= 0) {
      engine_.SetLastSocketError(socket_.LastError());
      return false;
    }
    sent += static_cast<size_t>(n);
    if (report) {
      // Multiplied in 64 bits, since a large frame's size times 100 would not fit in 32.
      int32_t percent = static_cast<int32_t>(static_cast<uint64_t>(sent) * 100 / total);
      // With a step of 25 and pieces ending at 30, 50 and 100 percent, the handler hears of 30 and
      // 100: 50 is only 20 past the last report, and 100 is always told.
      if (percent == 100 || percent - lastPercent >= step) {
        lastPercent = percent;
        onSendProgress_.Handler(onSendProgress_.UserData, static_cast<int64_t>(sent), percent);
      }
    }
  }
  return sent == total;
}

void TRemoteConnection::SendFrameOrRaise(const std::vector<uint8_t>& frame) {
  size_t sent = 0;
  if (!SendFrame(frame, sent)) {
    // The server may have got part of a frame, and anything sent after it would be read as the
    // rest, so the connection cannot be used further.
    CloseConnection();
    RaiseConnectionError(BRDB_REMOTECOMMLOST);
  }
}

// Clearing a vector keeps its memory, so one large request or reply would hold it for the life of
// the connection. The two raw frames lose their contents here; the request parameters are copied
// and stay.
void TRemoteConnection::ShrinkBuffers() {
  auto shrink = [](std::vector<uint8_t>& v) {
    if (v.capacity() > kRemoteBufferStep) {
      std::vector<uint8_t>().swap(v);
      v.reserve(kRemoteBufferStep);
    }
  };
  shrink(requestFrame_);
  shrink(rawReply_);
  if (request_.Data().capacity() > kRemoteBufferStep) {
    std::vector<uint8_t> keep(request_.Data());
    request_.Data().swap(keep);
  }
}

// --- Requests ---------------------------------------------------------------------

void TRemoteConnection::LockRequest() { requestLock_.lock(); }

void TRemoteConnection::UnlockRequest() {
  // Runs while the lock is still held, because the buffers are shared with other threads.
  ShrinkBuffers();
  requestLock_.unlock();
}

// The lock taken here ends with the call. A caller that goes on to write parameters must hold it
// through LockRequest, or another thread could clear request_ in between.
void TRemoteConnection::BeginRequest(uint16_t code) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  requestCode_ = code;
  request_.Clear();
}

const std::vector<uint8_t>& TRemoteConnection::FinishRequest() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  EncodeRemoteFrame(engine_, requestCode_, request_.Data(), settings_.RemoteCompression,
                    serverVersion_, RequestCipher(), requestFrame_);
  return requestFrame_;
}

// Sends without waiting for an answer and without a second try; Logout uses it.
void TRemoteConnection::SendRequest() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  FinishRequest();
  requestStart_ = std::chrono::steady_clock::now();
  SendFrameOrRaise(requestFrame_);
  // The last argument is the compression shown in the trace, the units digit of byte 20 of the
  // frame: a value of 16 is traced as 6.
  Trace(3, requestCode_, static_cast<int32_t>(requestFrame_.size()), 0, 0, requestFrame_[20] % 10);
}

void TRemoteConnection::AnswerCallback(bool answer) {
  TRemoteParamWriter params;
  params.WriteBool(answer);
  for (uint8_t extra : extraAnswers_) params.WriteUInt8(extra);
  extraAnswers_.clear();
  // Uses its own buffers, because the original request is still open and its frame size is needed
  // for the trace when the reply arrives.
  std::vector<uint8_t> frame;
  EncodeRemoteFrame(engine_, REQUEST_CALLBACKRESPONSE, params.Data(), settings_.RemoteCompression,
                    serverVersion_, RequestCipher(), frame);
  SendFrameOrRaise(frame);
  Trace(3, REQUEST_CALLBACKRESPONSE, static_cast<int32_t>(frame.size()), 0, 0, 0);
}

// Waits until a reply arrives that is not a callback, and returns its code, which may be an error
// code for the caller to check. Timeouts the handler accepts and answered callbacks go round the
// loop again.
uint16_t TRemoteConnection::ReceiveReply(const TRemoteCallbackFn& callback) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  const bool report = onReceiveProgress_.Handler != nullptr && !pingInProgress_.load();
  const int32_t step = settings_.ProgressStep < 1 ? 100 : settings_.ProgressStep;
  for (;;) {
    int32_t lastPercent = 0;
    TRemoteProgressFn progress;
    if (report) {
      progress = [&](int64_t bytes, int32_t percent) {
        if (percent - lastPercent >= step) {
          lastPercent = percent;
          onReceiveProgress_.Handler(onReceiveProgress_.UserData, bytes, percent);
        }
      };
    }
    TRemoteReceiveResult result = ReceiveRemoteFrame(engine_, socket_, TimeoutMilliseconds(),
                                                     settings_.Limits, progress, rawReply_);
    if (result == TRemoteReceiveResult::Received) {
      try {
        DecodeRemoteFrame(engine_, rawReply_, RequestCipher(), settings_.Limits, reply_);
      } catch (...) {
        // A frame that arrives but cannot be decoded is handled like a lost connection, as nothing
        // after it could be relied on.
        result = TRemoteReceiveResult::Failed;
      }
    }
    if (result == TRemoteReceiveResult::TimedOut) {
      if (onTimeout_.Handler == nullptr) {
        // Without a timeout handler nobody can decide to wait longer, so a timeout ends the
        // connection.
        result = TRemoteReceiveResult::Failed;
      } else {
        bool stop = false;
        onTimeout_.Handler(onTimeout_.UserData, stop);
        if (stop) {
          CloseConnection();
          throw ERemoteAbort();
        }
        // Each further wait gets the full timeout again.
        continue;
      }
    }
    if (result == TRemoteReceiveResult::Failed) {
      // Drops the previous reply and points the reader at the empty frame, so nobody reads old
      // data after the error.
      reply_ = TRemoteFrame{};
      replyReader_ = reply_.Reader();
      if (socket_.LastError() != 0) engine_.SetLastSocketError(socket_.LastError());
      CloseConnection();
      RaiseConnectionError(BRDB_REMOTECOMMLOST);
    }
    if (report) onReceiveProgress_.Handler(onReceiveProgress_.UserData, reply_.TotalLength, 100);
    Trace(4, requestCode_, static_cast<int32_t>(requestFrame_.size()), reply_.Code,
          static_cast<int32_t>(reply_.TotalLength), reply_.Compression);
    replyReader_ = reply_.Reader();
    if (reply_.Code != BRDB_REMOTECALLBACK) return reply_.Code;

    // A server callback: answer it and wait on. A callback that cannot be
    // read, or whose handler fails, is never answered: the server still
    // waits for the answer and may have sent more after it, so the
    // connection ends here, or the next request would read frames meant
    // for this one. The next request reconnects.
    bool answer = false;
    extraAnswers_.clear();
    try {
      uint16_t subCode = replyReader_.ReadUInt16();
      if (subCode == 0) {
        // Without a password handler the answer stays false.
        if (onPassword_.Handler != nullptr) onPassword_.Handler(onPassword_.UserData, answer);
      } else if (subCode == 7) {
        std::string text = replyReader_.ReadText();
        int32_t percent = replyReader_.ReadInt32();
        // The answer starts as the value the server sent. The handler can change it, and without a
        // handler it goes back as it came.
        answer = replyReader_.ReadBool();
        if (onProcedureProgress_.Handler != nullptr) {
          onProcedureProgress_.Handler(onProcedureProgress_.UserData, text, percent, answer);
        }
      } else if (callback) {
        answer = callback(subCode, replyReader_);
      }
    } catch (...) {
      extraAnswers_.clear();
      CloseConnection();
      throw;
    }
    AnswerCallback(answer);
  }
}

uint16_t TRemoteConnection::SendAndReceive(const TRemoteCallbackFn& callback) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  FinishRequest();
  // At most two rounds: the second happens only when the first send failed before a single byte
  // went out.
  for (int attempt = 0;; ++attempt) {
    // A connection the server closed while idle is replaced before any
    // byte of the request goes out.
    if (connected_.load() && socket_.PeerClosed()) CloseConnection();
    if (!connected_.load()) {
      Reconnect();
      FinishRequest();  // the cipher context was rebuilt
    }
    requestStart_ = std::chrono::steady_clock::now();
    size_t sent = 0;
    if (!SendFrame(requestFrame_, sent)) {
      CloseConnection();
      // Nothing reached the server: sending it on a new connection cannot
      // run it twice. Anything more and the server may have run it.
      if (sent == 0 && attempt == 0) continue;
      RaiseConnectionError(BRDB_REMOTECOMMLOST);
    }
    Trace(3, requestCode_, static_cast<int32_t>(requestFrame_.size()), 0, 0, requestFrame_[20] % 10);
    return ReceiveReply(callback);
  }
}

void TRemoteConnection::CheckReplyError(uint16_t code) {
  if (code != 0) RaiseReplyError(code);
}

void TRemoteConnection::RaiseReplyError(uint16_t code) {
  TErrorContext context;
  context.Code = code;
  context.Server = GetRemoteServerName();
  // The reply carries these texts in exactly this order and may stop after any of them. Changing
  // the order would put names into the wrong fields.
  std::string* texts[] = {&context.User,  &context.Database, &context.Table,
                          &context.Field, &context.Index,    &context.Message,
                          &context.Procedure, &context.Event};
  try {
    for (std::string* text : texts) {
      if (replyReader_.AtEnd()) break;
      *text = replyReader_.ReadText();
    }
    if (serverVersion_ >= kServer409 && !replyReader_.AtEnd()) {
      context.Line = replyReader_.ReadInt32();
      context.Column = replyReader_.ReadInt32();
    }
  } catch (const EBRDBEngineError&) {
    // a reply short of its context still raises its own code
  }
  engine_.RaiseError(context);
}

// --- Connection ----------------------------------------------------------------------

uint16_t TRemoteConnection::Handshake(uint16_t code, TRemoteParamWriter& params) {
  // While this is set, RequestCipher answers null, so ReceiveReply reads the reply as plainly as
  // the frame below is sent. It is cleared on both ways out, as later requests would otherwise go
  // out unencrypted.
  connecting_ = true;
  uint16_t replyCode = 0;
  try {
    std::vector<uint8_t> frame;
    EncodeRemoteFrame(engine_, code, params.Data(), settings_.RemoteCompression, serverVersion_,
                      nullptr, frame);
    SendFrameOrRaise(frame);
    Trace(3, code, static_cast<int32_t>(frame.size()), 0, 0, frame[20] % 10);
    // ReceiveReply traces requestCode_, so it is swapped for the handshake and put back. With the
    // local frame and parameters, this lets a waiting request survive a reconnect in the middle of
    // SendAndReceive.
    uint16_t saved = requestCode_;
    requestCode_ = code;
    try {
      replyCode = ReceiveReply();
    } catch (...) {
      requestCode_ = saved;
      throw;
    }
    requestCode_ = saved;
  } catch (...) {
    connecting_ = false;
    throw;
  }
  connecting_ = false;
  return replyCode;
}

void TRemoteConnection::Connect() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  if (connected_.load()) return;
  doNotAskAgain_ = false;
  OpenSocket(0);
  auto* env = brask::os::Env::Default();
  TRemoteParamWriter params;
  params.WriteInt64(kRemoteClientVersion);
  params.WriteBool(settings_.RemoteEncryption);
  params.WriteText(ClientName());
  params.WriteUInt32(env->ThreadID());
  uint16_t code = Handshake(REQUEST_CONNECTPARAMS, params);
  if (code != 0) {
    // Closing leaves reply_ and its reader alone, so the server's error details can still be read
    // afterwards.
    CloseConnection();
    RaiseReplyError(code);
  }
  try {
    sessionID_ = replyReader_.ReadUInt32();
    serverVersion_ = replyReader_.ReadInt64();
    // Read last, because the version just before it tells whether the server sent this value at
    // all.
    serverValue_ = serverVersion_ >= kServer423 ? replyReader_.ReadUInt32() : 0;
  } catch (...) {
    CloseConnection();
    throw;
  }
}

void TRemoteConnection::Reconnect() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  // Set by the handler along with a refusal, it makes later calls abort without asking again.
  // Accepting a reconnect, or a new Connect, clears it.
  if (doNotAskAgain_) throw ERemoteAbort();
  bool reconnect = true;
  if (onReconnect_.Handler != nullptr) {
    onReconnect_.Handler(onReconnect_.UserData, reconnect, doNotAskAgain_);
  }
  if (!reconnect) throw ERemoteAbort();
  doNotAskAgain_ = false;
  OpenSocket(1);
  auto* env = brask::os::Env::Default();
  TRemoteParamWriter params;
  params.WriteInt64(kRemoteClientVersion);
  // The id from Connect tells the server which session this new socket belongs to.
  params.WriteUInt32(sessionID_);
  params.WriteBool(settings_.RemoteEncryption);
  params.WriteText(ClientName());
  params.WriteUInt32(env->ThreadID());
  uint16_t code = Handshake(REQUEST_RECONNECT, params);
  if (code != 0) {
    CloseConnection();
    RaiseReplyError(code);
  }
}

void TRemoteConnection::CheckConnected() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  if (!connected_.load()) Reconnect();
}

void TRemoteConnection::Disconnect() {
  // DoPing reconnects when it finds the connection closed, so a ping still running after the close
  // could open it again.
  StopPing();
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  loggedIn_.store(false);
  CloseConnection();
}

void TRemoteConnection::Login() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  // The stored name and password are tried first. A refusal clears them, so the next round asks
  // the handler; without a handler the loop ends there and the login error is raised.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string user = settings_.RemoteUser;
    std::string password = settings_.RemotePassword;
    if ((user.empty() || password.empty()) && onLogin_.Handler != nullptr) {
      onLogin_.Handler(onLogin_.UserData, user, password);
    }
    if (user.empty() || password.empty()) break;
    user = ShortText(user);
    password = ShortText(password);
    // The block holds a length byte and the name, a length byte and the password, then zeros up to
    // a multiple of 8. A name of 3 and a password of 5 bytes need 10, and (10 + 7) / 8 * 8 gives
    // 16.
    size_t size = (2 + user.size() + password.size() + 7) / 8 * 8;
    std::vector<uint8_t> block(size, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    std::fill(password.begin(), password.end(), '\0');
    // Must come before the encryption below, because a reconnect builds a new cipher_.
    if (!connected_.load()) CheckConnected();
    // Uses cipher_ directly and not RequestCipher, so the login block is encrypted even when
    // RemoteEncryption is off.
    engine_.EncryptBuffer(cipher_.get(), block.data(), static_cast<int64_t>(block.size()));
    BeginRequest(REQUEST_LOGIN);
    request_.WriteUInt32(static_cast<uint32_t>(size));
    request_.WriteParam(block.data(), block.size());
    uint16_t code = SendAndReceive();
    request_.Clear();
    if (code == 0) {
      settings_.RemoteUser = user;
      loggedIn_.store(true);
      // Has to follow the loggedIn_ change, without which StartPing returns at once.
      StartPing();
      return;
    }
    // Other errors have nothing to do with the name or password, so asking again would not help.
    if (code != BRDB_REMOTEINVLOGIN) {
      CloseConnection();
      RaiseReplyError(code);
    }
    settings_.RemoteUser.clear();
    settings_.RemotePassword.clear();
  }
  CloseConnection();
  RaiseConnectionError(BRDB_REMOTEINVLOGIN);
}

void TRemoteConnection::Logout() {
  if (!loggedIn_.load()) return;
  StopPing();
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  // Tries twice and swallows both failures: whatever happens, the client ends up logged out and
  // disconnected.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!connected_.load()) Reconnect();
      BeginRequest(REQUEST_LOGOUT);
      SendRequest();
      break;
    } catch (...) {
      // Closing makes the second round reconnect.
      CloseConnection();
    }
  }
  loggedIn_.store(false);
  CloseConnection();
}

void TRemoteConnection::SendSettings(const TRemoteSessionParams& params) {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  // The values carry no names, so the order and widths of the writes below are part of the
  // protocol.
  BeginRequest(REQUEST_SESSIONPARAMS);
  request_.WriteBool(params.ForceBufferFlush);
  request_.WriteBool(params.StrictChangeDetection);
  request_.WriteUInt8(params.LockRetryCount);
  request_.WriteUInt16(params.LockWaitTime);
  request_.WriteUInt8(params.LockProtocol);
  request_.WriteUInt16(params.ProgressSteps);
  CheckReplyError(SendAndReceive());
}

// --- Ping -------------------------------------------------------------------------------

bool TRemoteConnection::PingRunning() const {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  return pingThread_ != nullptr;
}

void TRemoteConnection::StartPing() {
  std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
  if (!loggedIn_.load() || !settings_.RemotePing || pingThread_ != nullptr) return;
  pingThread_ = std::make_unique<TPingThread>(*this);
  TPingThread* thread = pingThread_.get();
  // The timer keeps a bare pointer to the thread object. It stays valid because StopPing switches
  // the timer off before the object is destroyed.
  timer_.SetOnTimer([this, thread](TThreadTimer*) {
    // exchange lets a tick through only when no ping is pending, so slow pings do not pile up.
    if (!pinging_.exchange(true)) thread->Wake();
  });
  // The interval is given in seconds: 60 becomes 60000, and even the largest 16-bit value fits in
  // 32 bits after the multiplication.
  timer_.SetInterval(static_cast<int32_t>(settings_.RemotePingInterval) * 1000);
  timer_.SetEnabled(true);
}

void TRemoteConnection::StopPing() {
  // The timer first: once it is off, nothing wakes the thread any more.
  timer_.SetEnabled(false);
  std::unique_ptr<TPingThread> thread;
  {
    std::lock_guard<std::recursive_timed_mutex> lock(requestLock_);
    // Moved out under the lock and joined outside it, so the thread can still get the lock to
    // finish a ping. Of two callers at once, only one receives the thread.
    thread.swap(pingThread_);
  }
  if (thread) thread->Stop();
  // A thread stopped after being woken can leave this set, and then no tick would ever wake the
  // next thread.
  pinging_.store(false);
}

// Runs on the ping thread, which already holds requestLock_. It only sends, using a local frame so
// that a request being built is left alone.
void TRemoteConnection::DoPing() {
  if (!connected_.load()) Reconnect();
  TRemoteParamWriter none;
  std::vector<uint8_t> frame;
  EncodeRemoteFrame(engine_, REQUEST_PING, none.Data(), settings_.RemoteCompression, serverVersion_,
                    RequestCipher(), frame);
  size_t sent = 0;
  if (SendFrame(frame, sent)) return;
  CloseConnection();
  Reconnect();
  // Encoded again because the reconnect replaced the cipher context. Unlike a request, a ping is
  // repeated even when part of it had gone out.
  EncodeRemoteFrame(engine_, REQUEST_PING, none.Data(), settings_.RemoteCompression, serverVersion_,
                    RequestCipher(), frame);
  // Raises nothing; the next request finds the connection closed and reconnects.
  if (!SendFrame(frame, sent)) CloseConnection();
}

}  // namespace brdb
