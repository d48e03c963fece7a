// TDataSocket: the blocking TCP client socket of a remote session, with
// time limits through poll. It never raises: failures answer false, -1 or
// a short count and leave the errno in LastError(); the remote connection
// records it as the engine's last socket error and raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brdb {

// What the frame reader needs of a byte stream; a socket, or a memory
// buffer in tests and fuzzing.
class TRemoteByteSource {
 public:
  virtual ~TRemoteByteSource() = default;
  // 1 when data (or the end of the stream) can be read, 0 when
  // milliseconds passed first, -1 on failure.
  virtual int WaitForData(int32_t milliseconds) = 0;
  // Reads at most count bytes: the number read, 0 at the end of the
  // stream, -1 on failure.
  virtual int64_t Receive(void* buffer, size_t count) = 0;
};

class TDataSocket final : public TRemoteByteSource {
 public:
  TDataSocket() = default;
  TDataSocket(const TDataSocket&) = delete;
  TDataSocket& operator=(const TDataSocket&) = delete;
  ~TDataSocket() override;  // closes

  // Where Open connects: Address (numeric) when set, else Host (a name
  // resolved by the system); Service (a port name or number) when set,
  // else Port.
  std::string Host;
  std::string Address;
  int32_t Port = 0;
  std::string Service;

  // Connects within timeoutMilliseconds (below 1: no limit). False with
  // LastError set when the endpoint cannot be resolved or reached.
  bool Open(int32_t timeoutMilliseconds);
  // Closes the connection; nothing when closed.
  void Close();
  bool Connected() const { return fd_ >= 0; }

  // True when the peer has closed its side or the connection failed while
  // idle: a non-blocking look finds the end of the stream or an error.
  // Unread data is left unread.
  bool PeerClosed();

  int WaitForData(int32_t milliseconds) override;
  int64_t Receive(void* buffer, size_t count) override;
  // Sends at most count bytes in one call (no SIGPIPE): the number sent,
  // -1 on failure.
  int64_t Send(const void* buffer, size_t count);

  // errno of the last failure (0 when none).
  int LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
};

}  // namespace brdb
