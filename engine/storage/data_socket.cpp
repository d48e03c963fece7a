/*
 * Opens, probes and drives one TCP connection through plain system calls. Open resolves the
 * endpoint, tries the resolved addresses in order and keeps the first descriptor that connects in
 * fd_, which the other calls test before they touch the system. The descriptor is left in blocking
 * mode, so time limits come from poll: a caller uses WaitForData first and then Receive. Failures
 * of Open, WaitForData, Receive and Send go to lastError_, which Open alone resets, so after a
 * success it can still hold an older error.
 */
#include "engine/storage/data_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace brdb {
namespace {

// Connects fd to addr within timeout ms (below 1: blocking connect).
int ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t length, int32_t timeout) {
  if (timeout < 1) return ::connect(fd, addr, length) == 0 ? 0 : errno;
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int result = 0;
  if (::connect(fd, addr, length) != 0) {
    // EINPROGRESS means a non-blocking connect has started and its outcome comes later; other
    // codes are final.
    if (errno != EINPROGRESS) {
      result = errno;
    } else {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do {
        r = ::poll(&p, 1, timeout);
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        result = ETIMEDOUT;
      } else if (r < 0) {
        result = errno;
      } else {
        int error = 0;
        socklen_t size = sizeof(error);
        // Writable only says that the attempt has ended. A refused connection also wakes poll, and
        // SO_ERROR tells the two apart.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        result = error;
      }
    }
  }
  // Receive and Send count on a blocking descriptor, so the saved flags go back before the socket
  // is handed over.
  if (result == 0 && ::fcntl(fd, F_SETFL, flags) < 0) result = errno;
  return result;
}

}  // namespace

TDataSocket::~TDataSocket() { Close(); }

bool TDataSocket::Open(int32_t timeoutMilliseconds) {
  Close();
  lastError_ = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  std::string node = !Address.empty() ? Address : Host;
  if (!Address.empty()) hints.ai_flags |= AI_NUMERICHOST;
  if (Service.empty()) hints.ai_flags |= AI_NUMERICSERV;
  if (node.empty()) {
    lastError_ = EDESTADDRREQ;
    return false;
  }
  // Port matters only without a Service; 65535 passes and 65536 gives EINVAL before any lookup.
  if (Service.empty() && (Port < 0 || Port > 65535)) {
    lastError_ = EINVAL;
    return false;
  }
  std::string service = !Service.empty() ? Service : std::to_string(Port);
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(node.c_str(), service.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    // Resolver codes are not errno values, so only EAI_SYSTEM passes errno on; the rest become
    // EHOSTUNREACH.
    lastError_ = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return false;
  }
  int error = EHOSTUNREACH;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // Each address gets the full limit, and when all fail the last error is the one reported.
    error = ConnectWithTimeout(fd, a->ai_addr, a->ai_addrlen, timeoutMilliseconds);
    if (error == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  if (fd_ < 0) {
    lastError_ = error;
    return false;
  }
  return true;
}

void TDataSocket::Close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

bool TDataSocket::PeerClosed() {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  if (r <= 0) return r < 0;
  // A hang-up can arrive with data still queued; with POLLIN set, the peek below decides instead.
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) return true;
  char probe;
  ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return false;  // unread data: the connection is alive
}

int TDataSocket::WaitForData(int32_t milliseconds) {
  if (fd_ < 0) {
    lastError_ = ENOTCONN;
    return -1;
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    lastError_ = errno;
    return -1;
  }
  // poll also wakes for errors and hang-ups, so 1 can mean that the next Receive reports the end
  // or the failure.
  return r == 0 ? 0 : 1;
}

int64_t TDataSocket::Receive(void* buffer, size_t count) {
  if (fd_ < 0) {
    lastError_ = ENOTCONN;
    return -1;
  }
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, count, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) lastError_ = errno;
  return n;
}

int64_t TDataSocket::Send(const void* buffer, size_t count) {
  if (fd_ < 0) {
    lastError_ = ENOTCONN;
    return -1;
  }
  ssize_t n;
  do {
    // The count sent may be smaller than asked, so the caller has to send the remainder itself.
    n = ::send(fd_, buffer, count, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) lastError_ = errno;
  return n;
}

}  // namespace brdb
