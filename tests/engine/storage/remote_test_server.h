// A scripted database server for the remote client's tests: listens on
// 127.0.0.1 at an ephemeral port and runs a script on each accepted
// connection, one after the other, on its own thread. Every wait is
// bounded, so a client that misbehaves fails a test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/md5.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_connection.h"
#include "engine/storage/remote_frame.h"

namespace brdb::testing {

class TServerConnection : public TRemoteByteSource {
 public:
  TServerConnection(TDataEngine& engine, int fd, const std::string& encryptionPassword)
      : engine_(engine), fd_(fd) {
    TMD5Digest digest = MD5OfString(encryptionPassword);
    void* context = nullptr;
    int32_t size = 0;
    engine_.CryptoInit(digest.data(), 16, context, size);
    cipher_ = context;
  }
  ~TServerConnection() override {
    Close();
    std::free(cipher_);
  }

  int WaitForData(int32_t ms) override {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    return r < 0 ? -1 : (r == 0 ? 0 : 1);
  }
  int64_t Receive(void* buffer, size_t count) override { return ::recv(fd_, buffer, count, 0); }

  // Reads one request (5 s at most); false when the client closed, stalled
  // or sent a frame that does not decode. raw keeps the bytes as sent.
  bool Read(TRemoteFrame& frame, bool encrypted, std::vector<uint8_t>* raw = nullptr) {
    std::vector<uint8_t> bytes;
    if (ReceiveRemoteFrame(engine_, *this, 5000, TRemoteFrameLimits{}, {}, bytes) !=
        TRemoteReceiveResult::Received) {
      return false;
    }
    if (raw) *raw = bytes;
    try {
      DecodeRemoteFrame(engine_, bytes, encrypted ? cipher_ : nullptr, TRemoteFrameLimits{}, frame);
    } catch (...) {
      return false;
    }
    return true;
  }
  void Reply(uint16_t code, const TRemoteParamWriter& params = {}, bool encrypted = false,
             uint8_t compression = 0) {
    std::vector<uint8_t> frame;
    EncodeRemoteFrame(engine_, code, params.Data(), compression, 0, encrypted ? cipher_ : nullptr,
                      frame);
    SendRaw(frame);
  }
  void SendRaw(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Answers a handshake (connect or reconnect) as a 4.26 server would.
  bool Handshake(uint16_t* code = nullptr, uint32_t sessionID = 77) {
    TRemoteFrame frame;
    if (!Read(frame, false)) return false;
    if (code) *code = frame.Code;
    TRemoteParamWriter reply;
    reply.WriteUInt32(sessionID);
    reply.WriteInt64(42600);
    reply.WriteUInt32(5);
    reply.WriteUInt32(0);
    Reply(0, reply);
    return true;
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  void* Cipher() const { return cipher_; }

 private:
  TDataEngine& engine_;
  int fd_;
  void* cipher_ = nullptr;
};

class TScriptedServer {
 public:
  using Script = std::function<void(TServerConnection& connection, int index)>;

  TScriptedServer(TDataEngine& engine, Script script,
                  std::string encryptionPassword = std::string(kDefaultRemoteEncryptionPassword))
      : engine_(engine), script_(std::move(script)), password_(std::move(encryptionPassword)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_, 8) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof(addr);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TScriptedServer() {
    stop_.store(true);
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  // Connections whose script has ended and whose socket is closed.
  int Finished() const { return finished_.load(); }

 private:
  void Run() {
    while (!stop_.load()) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int index = accepted_.fetch_add(1);
      {
        TServerConnection connection(engine_, fd, password_);
        try {
          script_(connection, index);
        } catch (...) {
        }
      }
      finished_.fetch_add(1);  // the connection is closed: the client can see it
    }
  }

  TDataEngine& engine_;
  Script script_;
  std::string password_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t length = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace brdb::testing
